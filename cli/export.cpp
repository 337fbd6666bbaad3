// vistrel-cli export: the window's download of the record, then one of the export formats
// (cli/export_formats.h) writes it.
#include <unistd.h>

#include <memory>

#include "archive/pg/shared_archive.h"
#include "archive/pg/sync.h"
#include "archive/sqlite_store.h"
#include "cli/commands.h"
#include "cli/export_formats.h"
#include "cli/verdict_report.h"
#include "config/settings_file.h"
#include "device/download.h"
#include "device/logger_session.h"
#include "export/history_export.h"
#include "ops/messages.h"

namespace cli {
namespace {

struct ExportOptions {
    LoggerChoice choice;
    std::string format = "xls";
    std::string output;
    std::string profile;  // --profile: judge the record by it (JSON and PDF show the verdict)
};

// With a shared archive named in the settings file, what waits for its server goes there after
// each download. Only warnings: the export's result is the export's alone, and a record the
// server did not confirm stays pending for the next download, start or `archive sync`.
void UploadToSharedArchive() {
    const std::string settings = config::SettingsPath();
    const archive::pg::ConfiguredServer server =
        archive::pg::FindConfiguredServer({}, settings, config::SettingsDefaultsBeneath(settings));
    if (!server.named) return;
    if (!server.usable()) {
        PrintError("warning: not uploaded: " + server.error);
        return;
    }
    archive::SqliteOptions options;
    options.create = false;
    archive::SqliteOpen local = archive::OpenSqliteStore(archive::DefaultArchivePath(), options);
    if (!local.error.ok()) return;  // the archiving above has warned already
    const archive::pg::SyncReport report = archive::pg::Sync(
        *local.store, server.address, archive::pg::LedgerPathBeside({}, server.address));
    if (!report.error.ok() || report.pending != 0) {
        PrintError("warning: " + std::to_string(report.pending) +
                   " records waiting for the server " + server.address.shown +
                   (report.error.ok() ? std::string() : ": " + report.error.Message()));
    }
}

int RunExport(Context& context, const ExportOptions& o, const std::vector<ExportFormat>& formats) {
    const ExportFormat* format = nullptr;
    for (const ExportFormat& f : formats) {
        if (f.name == o.format) format = &f;
    }
    if (format == nullptr) return kExitUsage;  // the parser allows only the formats listed
    std::optional<analysis::AlarmProfile> profile;
    if (!o.profile.empty() && !(profile = LoadProfile(o.profile))) return kExitUsage;
    device::DownloadedRecord record;
    info::DeviceRecord page;
    if (const int status = DownloadForCommand(context, o.choice, record, page); status != kExitOk)
        return status;
    ExportJob job{record, page, o.output};
    job.profile = profile ? &*profile : nullptr;
    return format->write(job);
}

}  // namespace

int DownloadForCommand(Context& context, const LoggerChoice& choice,
                       device::DownloadedRecord& record, info::DeviceRecord& page) {
    const device::DeviceApi* api = context.Api();
    if (api == nullptr) return kExitFailed;

    // The download's transfers and messages are the window's; a failure's message is printed
    // while the logger is still held, as the window shows its box.
    int chosen = kExitOk;
    const auto index = ChosenIndex(*api, choice, chosen);
    if (!index) return chosen;
    device::LoggerSession logger(*api);
    if (!logger.Open(*index)) {
        PrintError(ops::MessageOf(ops::ExportStatus::OpenFailed));
        return kExitNoLogger;
    }
    device::DownloadStatus status;
    {
        ProgressBar bar("Downloading");
        status = device::DownloadRecord(
            logger, record,
            [&bar](std::size_t done, std::size_t total) { bar.Update(done, total); });
    }
    history::StoreDownloadIntoPage(page, record, status);
    if (status != device::DownloadStatus::Ok) {
        PrintError(ops::MessageOf(history::ExportStatusOf(status)));
        return kExitFailed;
    }
    logger.Close();

    // Every successful download goes into the archive; the archive's failure is a warning and
    // never the command's result.
    if (const archive::PutResult archived = archive::ArchiveDownload(record);
        !archived.error.ok()) {
        PrintError("warning: not archived: " + archived.error.Message());
    } else {
        UploadToSharedArchive();
    }
    return kExitOk;
}

void AddExportCommand(CLI::App& app, Context& context) {
    auto o = std::make_shared<ExportOptions>();
    auto formats = std::make_shared<std::vector<ExportFormat>>(ExportFormats());
    CLI::App* command =
        app.add_subcommand("export", "Download a logger's record as a workbook, CSV or JSON");
    command->footer(
        "The download is the window's: the same transfers and the same message for the first "
        "failure. A progress bar shows on standard error when it is a terminal.");
    AddLoggerChoice(*command, o->choice);
    std::vector<std::string> names;
    std::string help = "the output format:";
    for (const ExportFormat& f : *formats) {
        names.push_back(f.name);
        help += "\n  " + f.name + ": " + f.description;
    }
    command->add_option("--format", o->format, help)->check(CLI::IsMember(names));
    command->add_option("--output", o->output,
                        "the file to write, or - for standard output (default: as the format "
                        "says)");
    command->add_option("--profile", o->profile,
                        "judge the record by this alarm profile (a name as `profiles` lists it, "
                        "or a .toml file): json gains a \"verdict\" object, pdf a verdict "
                        "section; csv and xls are unchanged");
    command->callback([&context, o, formats] {
        context.run = [&context, o, formats] { return RunExport(context, *o, *formats); };
    });
}

}  // namespace cli
