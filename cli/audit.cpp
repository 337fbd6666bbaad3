// vistrel-cli audit: the local archive's audit trail. list shows its entries, verify checks the
// chain of hashes, its head and every archived record's bytes against it. Both read the archive
// read-only; verify --record then adds its verdict to the trail as an entry of its own. With
// --archive URL both read the trails that every host uploaded to the shared archive instead.
#include <charconv>
#include <cstdio>
#include <ctime>

#include "archive/sqlite_store.h"
#include "cli/commands.h"
#include "cli/record_json.h"
#include "cli/server_module.h"

namespace cli {
namespace {

struct AuditOptions {
    std::string serial;
    std::string since;
    bool json = false;
    bool record = false;
    std::string comment;
    std::string url;  // --archive: the shared archive's server
    ServerTimes times;
};

// A UTC date or time ("2026-12-24", "2026-12-24T18:00[:00]", a trailing Z allowed) as Unix
// seconds.
std::optional<archive::UnixSeconds> ParseUtc(std::string text) {
    if (text.ends_with('Z')) text.pop_back();
    const auto t = archive::ParseIsoDate(text);
    if (!t) return std::nullopt;
    std::tm tm{};
    tm.tm_year = 1980 + t->year - 1900;
    tm.tm_mon = t->month - 1;
    tm.tm_mday = t->day;
    tm.tm_hour = t->hour;
    tm.tm_min = t->minute;
    tm.tm_sec = t->second;
    return static_cast<archive::UnixSeconds>(timegm(&tm));
}

std::string EntryLine(const archive::AuditEntry& e) {
    std::string line = std::to_string(e.seq) + "  " + archive::IsoUtc(e.at) + "  " + e.kind;
    if (e.serial) line += "  logger " + *e.serial;
    if (e.recordId) line += "  record " + std::to_string(*e.recordId);
    line += "  " + e.user + "@" + e.host + "  " + e.programVersion + "  " + e.details;
    if (!e.comment.empty()) line += "  comment: " + e.comment;
    return Printable(std::move(line));
}

// A trail on the server as a list and a verdict name it: its host and its first entry's hash.
std::string TrailText(const archive::pg::ServerTrail& t) {
    return t.host + "/" + archive::Hex(t.origin).substr(0, 16);
}
Json TrailJson(const archive::pg::ServerTrail& t) {
    return {{"host", t.host}, {"first_entry", archive::Hex(t.origin)}};
}

// The server of --archive, or the exit status when it cannot be used (its message printed).
const ServerModule* FindServer(const AuditOptions& o, archive::pg::ServerAddress& address,
                               int& status) {
    const ServerModule* module = LoadServerModule();
    if (module == nullptr) {
        status = kExitFailed;
        return nullptr;
    }
    const archive::pg::ConfiguredServer server = module->findConfiguredServer(o.url, {}, {});
    if (!server.usable()) {
        PrintError("--archive: " + server.error);
        status = kExitUsage;
        return nullptr;
    }
    if (!server.address.warning.empty()) PrintError("warning: " + server.address.warning);
    address = server.address;
    return module;
}

int ListServerTrails(const AuditOptions& o, const archive::AuditFilter& filter) {
    archive::pg::ServerAddress address;
    int status = kExitOk;
    const ServerModule* module = FindServer(o, address, status);
    if (module == nullptr) return status;
    const archive::pg::ServerTrails list =
        module->listTrails(address, filter, o.times.Step(), o.times.Limit());
    if (!list.error.ok()) {
        PrintError("audit: " + list.error.Message());
        return kExitFailed;
    }
    if (o.json) {
        Json entries = Json::array();
        for (const archive::pg::TrailEntry& t : list.entries) {
            Json entry = archive::EntryJson(t.entry);
            entry["trail"] = TrailJson(list.trails[t.trail]);
            entries.push_back(std::move(entry));
        }
        PrintOut(JsonText(entries, 2));
    } else {
        for (const archive::pg::TrailEntry& t : list.entries) {
            PrintOut(Printable(TrailText(list.trails[t.trail])) + "  " + EntryLine(t.entry));
        }
    }
    return kExitOk;
}

std::string Counts(const archive::AuditVerdict& v) {
    return std::to_string(v.entries) + " entries, " + std::to_string(v.records) +
           " record contents";
}

int VerifyServerTrails(const AuditOptions& o) {
    archive::pg::ServerAddress address;
    int status = kExitOk;
    const ServerModule* module = FindServer(o, address, status);
    if (module == nullptr) return status;
    const archive::pg::ServerTrailCheck check =
        module->verifyTrails(address, o.times.Step(), o.times.Limit());
    if (!check.error.ok()) {
        PrintError("audit: " + check.error.Message());
        return kExitFailed;
    }
    bool intact = true;
    Json trails = Json::array();
    for (const archive::pg::TrailVerdict& t : check.trails) {
        const archive::AuditVerdict& v = t.verdict;
        intact = intact && v.intact();
        if (o.json) {
            Json out = {{"trail", TrailJson(t.trail)},
                        {"intact", v.intact()},
                        {"entries", v.entries},
                        {"problems", v.problems}};
            out["first_broken"] = v.firstBroken ? Json(*v.firstBroken) : Json(nullptr);
            trails.push_back(std::move(out));
        } else if (v.intact()) {
            PrintOut(Printable("host " + TrailText(t.trail) +
                               ": intact: " + std::to_string(v.entries) + " entries"));
        } else {
            PrintOut(Printable(
                "host " + TrailText(t.trail) + ": broken" +
                (v.firstBroken ? " from entry " + std::to_string(*v.firstBroken) : std::string()) +
                ": " + std::to_string(v.entries) + " entries"));
            for (const std::string& p : v.problems) PrintOut(Printable("  " + p));
        }
    }
    if (o.json) {
        PrintOut(
            JsonText(Json{{"server", address.shown}, {"intact", intact}, {"trails", trails}}, 2));
    } else if (check.trails.empty()) {
        PrintOut(Printable(address.shown + ": no audit trail uploaded yet"));
    }
    return intact ? kExitOk : kExitFailed;
}

int RunAuditList(const AuditOptions& o) {
    archive::AuditFilter filter;
    if (!o.serial.empty()) {
        const auto digits = device::ParseSerialText(o.serial);
        if (!digits) {
            PrintError("--serial: not a serial number: " + o.serial);
            return kExitUsage;
        }
        filter.serial = device::SerialText(*digits);
    }
    if (!o.since.empty()) {
        filter.since = ParseUtc(o.since);
        if (!filter.since) {
            PrintError("--since: not a UTC date (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]): " + o.since);
            return kExitUsage;
        }
    }
    if (!o.url.empty()) return ListServerTrails(o, filter);
    const archive::AuditListResult list = archive::ListAudit({}, filter);
    for (const std::string& w : list.warnings) PrintError("warning: archive damaged: " + w);
    if (!list.error.ok()) {
        PrintError("audit: " + list.error.Message());
        return kExitFailed;
    }
    if (o.json) {
        Json entries = Json::array();
        for (const archive::AuditEntry& e : list.entries) entries.push_back(archive::EntryJson(e));
        PrintOut(JsonText(entries, 2));
    } else {
        for (const archive::AuditEntry& e : list.entries) PrintOut(EntryLine(e));
    }
    return kExitOk;
}

int RunAuditVerify(const AuditOptions& o) {
    if (!o.url.empty()) return VerifyServerTrails(o);
    const archive::AuditVerifyResult result = archive::VerifyAudit();
    for (const std::string& w : result.warnings) PrintError("warning: archive damaged: " + w);
    if (!result.error.ok()) {
        PrintError("audit: " + result.error.Message());
        return kExitFailed;
    }
    const archive::AuditVerdict& v = result.verdict;
    const std::string counts = Counts(v);
    if (o.json) {
        Json out = {{"intact", v.intact()},
                    {"entries", v.entries},
                    {"records", v.records},
                    {"problems", v.problems}};
        out["first_broken"] = v.firstBroken ? Json(*v.firstBroken) : Json(nullptr);
        PrintOut(JsonText(out, 2));
    } else if (v.intact()) {
        PrintOut("intact: " + counts);
    } else {
        PrintOut("broken" +
                 (v.firstBroken ? " from entry " + std::to_string(*v.firstBroken) : std::string()) +
                 ": " + counts);
        for (const std::string& p : v.problems) PrintOut("  " + p);
    }
    if (o.record) {
        archive::AuditEvent event;
        event.kind = std::string(archive::audit_kind::kChecked);
        event.details = {{"what", "audit trail"},
                         {"intact", v.intact()},
                         {"entries", v.entries},
                         {"problems", v.problems}};
        event.comment = o.comment;
        RecordInTrail(event, false);
    }
    return v.intact() ? kExitOk : kExitFailed;
}

CLI::Option* AddArchiveOption(CLI::App& command, AuditOptions& o) {
    CLI::Option* archive = command.add_option(
        "--archive", o.url,
        "read the trails every host uploaded to the shared archive on this PostgreSQL server "
        "instead (postgresql://HOST/DATABASE; passwords from ~/.pgpass)");
    AddServerTimeOptions(command, o.times);
    return archive;
}

}  // namespace

void RecordInTrail(const archive::AuditEvent& event, bool create) {
    std::string warning;
    const archive::Error error = archive::RecordAudit(event, {}, nullptr, &warning, create);
    if (!warning.empty()) PrintError("warning: " + warning);
    if (!error.ok()) PrintError("warning: not in the audit trail: " + error.Message());
}

CLI::Option* AddCommentOption(CLI::App& command, std::string& comment) {
    return command.add_option("--comment", comment, "a comment for the audit trail's entry");
}

void AddAuditCommand(CLI::App& app, Context& context) {
    auto o = std::make_shared<AuditOptions>();
    CLI::App* audit = app.add_subcommand(
        "audit",
        "Show and verify the archive's audit trail of configurations, downloads, "
        "exports, reports, signatures and checks");
    audit->require_subcommand(1);
    audit->footer(
        "Each entry names its UTC time, the user, the host, the program version, what was done "
        "and an optional comment, and carries a SHA-256 hash over its content and the previous "
        "entry's hash. Entries are only ever added. Both commands read the archive and change "
        "nothing unless --record is given.");

    CLI::App* list = audit->add_subcommand("list", "List the trail's entries, oldest first");
    list->add_option("--serial", o->serial, "only the entries about this logger");
    list->add_option("--since", o->since, "only the entries from this UTC date or time on");
    list->add_flag("--json", o->json, "print a JSON array of the entries");
    AddArchiveOption(*list, *o);
    list->footer(
        "With --archive each line begins with the trail the entry belongs to: the host that "
        "uploaded it and the start of its first entry's hash. "
        "Exit status: 0 listed; 1 the archive cannot be read; 2 a bad flag.\n"
        "\n"
        "Examples:\n"
        "  vistrel-cli audit list --serial 20230001\n"
        "  vistrel-cli audit list --since 2026-12-01 --json\n"
        "  vistrel-cli audit list --archive postgresql://archive.example/vistrel");
    list->callback([&context, o] { context.run = [o] { return RunAuditList(*o); }; });

    CLI::App* verify = audit->add_subcommand(
        "verify", "Check the trail's chain of hashes and every archived record against it");
    verify->add_flag("--json", o->json, "print the verdict as JSON");
    CLI::Option* record =
        verify->add_flag("--record", o->record, "add the verdict to the trail as an entry");
    AddCommentOption(*verify, o->comment)->needs(record);
    AddArchiveOption(*verify, *o)->excludes(record);
    verify->footer(
        "Every entry's hash is computed again and its link to the one before checked, the "
        "trail's end against its head (a trail cut short), and each record's bytes and each "
        "earlier version against the SHA-256 the entry that archived it recorded. The first "
        "broken entry is named. With --archive every host's uploaded trail is checked the same "
        "way against the head the server took last (the records there are checked by archive "
        "check), each broken one named with its host. Exit status: 0 intact; 1 broken, or the "
        "archive cannot be read; 2 a bad flag.\n"
        "\n"
        "Examples:\n"
        "  vistrel-cli audit verify\n"
        "  vistrel-cli audit verify --archive postgresql://archive.example/vistrel");
    verify->callback([&context, o] { context.run = [o] { return RunAuditVerify(*o); }; });
}

}  // namespace cli
