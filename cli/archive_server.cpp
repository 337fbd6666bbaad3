// vistrel-cli archive sync and archive serve-check: the shared archive on a PostgreSQL server,
// named by --archive URL or the settings file's Archive/Url.
#include <chrono>
#include <memory>

#include "archive/sqlite_store.h"
#include "cli/commands.h"
#include "cli/record_json.h"
#include "cli/server_module.h"
#include "config/settings_file.h"

namespace cli {
namespace {

struct ServerOptions {
    std::string url;
    bool json = false;
    ServerTimes times;
};

// The server to use, or the exit status when there is none (its message printed).
bool FindServer(const ServerOptions& options, archive::pg::ServerAddress& address, int& status) {
    const std::string settings = config::SettingsPath();
    const archive::pg::ConfiguredServer server =
        FindConfiguredServer(options.url, settings, config::SettingsDefaultsBeneath(settings));
    if (!server.named) {
        PrintError(
            "no shared archive named: give --archive URL, or set Url in the section "
            "Archive of the settings file " +
            settings);
        status = kExitUsage;
        return false;
    }
    if (!server.usable()) {
        PrintError(server.error);
        status = options.url.empty() ? kExitFailed : kExitUsage;
        return false;
    }
    address = server.address;
    if (!address.warning.empty()) PrintError("warning: " + address.warning);
    return true;
}

const char* OutcomeText(archive::PutOutcome outcome) {
    switch (outcome) {
        case archive::PutOutcome::Added:
            return "added";
        case archive::PutOutcome::Updated:
            return "updated";
        case archive::PutOutcome::Kept:
            return "kept (the server holds more samples)";
    }
    return "";
}

std::string TripText(const archive::RecordSummary& s) {
    return archive::SerialTextOf(s) + " " + archive::IsoLoggerTime(s.startTime);
}

int RunSync(const ServerOptions& options) {
    archive::pg::ServerAddress address;
    int status = kExitOk;
    // The client first: a program without it fails, whatever the address.
    const ServerModule* module = LoadServerModule();
    if (module == nullptr) return kExitFailed;
    if (!FindServer(options, address, status)) return status;
    archive::SqliteOptions local;
    local.readOnly = true;
    archive::SqliteOpen opened = archive::OpenSqliteStore(archive::DefaultArchivePath(), local);
    if (!opened.error.ok()) {
        if (opened.error.status == archive::Status::NoArchive) {
            PrintOut("nothing archived on this PC yet: nothing to upload");
            return kExitOk;
        }
        PrintError(opened.error.Message());
        return kExitFailed;
    }
    Json items = Json::array();
    const archive::pg::SyncReport report = module->sync(
        *opened.store, address, module->ledgerPathBeside({}, address), options.times.Step(),
        [&](const archive::pg::SyncItem& item) {
            const bool ok = item.result.error.ok();
            if (options.json) {
                Json entry = {{"id", item.local.id},
                              {"serial", archive::SerialTextOf(item.local)},
                              {"start", archive::IsoLoggerTime(item.local.startTime)},
                              {"uploaded", ok}};
                if (ok) {
                    entry["server_id"] = item.result.id;
                    entry["outcome"] = item.result.outcome == archive::PutOutcome::Added ? "added"
                                       : item.result.outcome == archive::PutOutcome::Updated
                                           ? "updated"
                                           : "kept";
                } else {
                    entry["error"] = item.result.error.Message();
                }
                items.push_back(std::move(entry));
            } else if (ok) {
                PrintOut("uploaded " + TripText(item.local) + ": " +
                         OutcomeText(item.result.outcome));
            } else {
                PrintError("not uploaded " + TripText(item.local) + ": " +
                           item.result.error.Message());
            }
        },
        options.times.Limit());
    if (options.json) {
        Json result = {{"server", address.shown},
                       {"uploaded", report.uploaded},
                       {"pending", report.pending},
                       {"audit_entries", report.trailUploaded},
                       {"records", std::move(items)}};
        if (!report.error.ok()) result["error"] = report.error.Message();
        PrintOut(JsonText(result, 2));
    } else {
        if (report.trailUploaded > 0) {
            PrintOut("audit trail: " + std::to_string(report.trailUploaded) +
                     (report.trailUploaded == 1 ? " entry" : " entries") + " uploaded");
        }
        PrintOut(std::to_string(report.uploaded) + " uploaded to " + address.shown + ", " +
                 std::to_string(report.pending) + " waiting for the server");
    }
    if (!report.error.ok()) {
        PrintError(report.error.Message());
        return kExitFailed;
    }
    return report.pending == 0 ? kExitOk : kExitFailed;
}

int RunServeCheck(const ServerOptions& options) {
    archive::pg::ServerAddress address;
    int status = kExitOk;
    // The client first: a program without it fails, whatever the address.
    const ServerModule* module = LoadServerModule();
    if (module == nullptr) return kExitFailed;
    if (!FindServer(options, address, status)) return status;
    const archive::pg::ServerCheck check =
        module->checkServer(address, options.times.Step(), options.times.Limit());
    const int known = archive::kSchemaVersion;
    std::string verdict;
    bool current = false;
    if (!check.error.ok()) {
        verdict = "unreachable";
    } else if (check.schema.verdict == archive::pg::SchemaVerdict::Current) {
        verdict = "current";
        current = true;
    } else if (check.schema.verdict == archive::pg::SchemaVerdict::Older) {
        verdict = check.schema.version == 0 ? "empty" : "older";
    } else {
        verdict = "newer";
    }
    if (options.json) {
        Json result = {{"server", address.shown},
                       {"reachable", check.error.ok()},
                       {"schema_version", check.schema.version},
                       {"program_schema_version", known},
                       {"schema", verdict},
                       {"records", check.records}};
        if (!check.error.ok()) result["error"] = check.error.Message();
        PrintOut(JsonText(result, 2));
    } else if (!check.error.ok()) {
        PrintError(check.error.Message());
    } else if (verdict == "current") {
        PrintOut(address.shown + ": reachable, schema version " +
                 std::to_string(check.schema.version) + " (current), " +
                 std::to_string(check.records) + " records");
    } else if (verdict == "empty") {
        PrintOut(address.shown + ": reachable, no archive yet; the first upload creates it");
    } else if (verdict == "older") {
        PrintOut(address.shown + ": reachable, schema version " +
                 std::to_string(check.schema.version) + ", older than " + std::to_string(known) +
                 "; the next upload brings it up to date");
    } else {
        PrintOut(address.shown + ": reachable, schema version " +
                 std::to_string(check.schema.version) + ", newer than this program knows (" +
                 std::to_string(known) + "): uploads are refused until the program is updated");
    }
    return current ? kExitOk : kExitFailed;
}

void AddServerOptions(CLI::App& command, ServerOptions& options) {
    command.add_option("--archive", options.url,
                       "the shared archive's URL (postgresql://[user@]host[:port]/database); "
                       "default: Url in the section Archive of the settings file. Passwords "
                       "come from ~/.pgpass, never from the URL");
    AddServerTimeOptions(command, options.times);
    command.add_flag("--json", options.json, "print the result as JSON");
}

}  // namespace

void AddArchiveServerCommands(CLI::App& app, Context& context) {
    // The archive's own commands (list, show, export, check) may have made it already.
    const auto found =
        app.get_subcommands([](CLI::App* command) { return command->get_name() == "archive"; });
    CLI::App* archive = found.empty() ? nullptr : found.front();
    if (archive == nullptr) {
        archive = app.add_subcommand("archive", "The record archive");
        archive->require_subcommand(1);
    }
    auto sync = std::make_shared<ServerOptions>();
    CLI::App* syncCommand = archive->add_subcommand(
        "sync",
        "Upload the audit trail's new entries and the records that wait for the shared "
        "archive's server, each reported");
    AddServerOptions(*syncCommand, *sync);
    syncCommand->callback([&context, sync] { context.run = [sync] { return RunSync(*sync); }; });

    auto check = std::make_shared<ServerOptions>();
    CLI::App* checkCommand = archive->add_subcommand(
        "serve-check",
        "Tell whether the shared archive's server answers and its schema is current");
    AddServerOptions(*checkCommand, *check);
    checkCommand->callback(
        [&context, check] { context.run = [check] { return RunServeCheck(*check); }; });
}

}  // namespace cli
