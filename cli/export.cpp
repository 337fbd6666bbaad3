// vistrel-cli export: the window's download of the record, then one of the export formats
// (cli/export_formats.h) writes it.
#include <unistd.h>

#include <future>
#include <memory>
#include <optional>

#include "archive/sqlite_store.h"
#include "cli/commands.h"
#include "cli/export_formats.h"
#include "cli/server_module.h"
#include "cli/verdict_report.h"
#include "config/settings_file.h"
#include "device/download.h"
#include "device/logger_session.h"
#include "export/cell_map.h"
#include "export/history_export.h"
#include "ops/messages.h"
#include "platform/locations.h"

namespace cli {
namespace {

struct ExportOptions {
    LoggerChoice choice;
    bool all = false;
    std::string format = "xls";
    std::string output;
    std::string outputDir;
    bool quiet = false;
    std::string url;      // --archive: the shared archive's server, in place of the settings file's
    std::string profile;  // --profile: judge the record by it (JSON and PDF show the verdict)
    std::string comment;  // --comment: the audit entry's
    std::string timeZone;  // --time-zone: the offset the CSV's and the JSON's times carry
};

// The window's download of the logger at index: the same transfers, and a failure's message
// printed while the logger is still held, as the window shows its box. The exit status.
int DownloadFrom(const device::DeviceApi& api, std::int32_t index, device::DownloadedRecord& record,
                 info::DeviceRecord& page) {
    device::LoggerSession logger(api);
    if (!logger.Open(index)) {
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
    return kExitOk;
}

// The verdict of the profile named, when one was, that the archive keeps beside the record.
std::optional<archive::ProfileVerdict> VerdictOf(const device::DownloadedRecord& record,
                                                 const analysis::AlarmProfile* profile) {
    if (profile == nullptr) return std::nullopt;
    return archive::ProfileVerdict{profile->name, analysis::Judge(*profile, record).alarm};
}

// The archive's answer as the command reports it: its failure is a warning and never the
// command's result. The record's id in the archive, none when it did not go.
std::optional<std::int64_t> Reported(const archive::PutResult& put, const std::string& damaged) {
    if (!damaged.empty()) PrintError("warning: " + damaged);
    if (!put.error.ok()) {
        PrintError("warning: not archived: " + put.error.Message());
        return std::nullopt;
    }
    return put.id;
}

// Every successful download goes into the archive, with the verdict of the profile named (when
// one was). The record's id in the archive, none when it did not go.
std::optional<std::int64_t> Archive(const device::DownloadedRecord& record,
                                    const analysis::AlarmProfile* profile) {
    std::string damaged;
    const archive::PutResult put =
        archive::ArchiveDownload(record, {}, true, &damaged, VerdictOf(record, profile));
    return Reported(put, damaged);
}

// The archiving of a download, on a thread of its own once the output is being flushed: the
// archive is opened and the record converted and checked while the output's disk writes are
// waited for, and the record's transaction begins once the output is done (Finish), so that the
// record and the file's entry in the trail still go in one commit after the file is in place.
// Not started (or where no thread can be made), it all runs in Finish. The record must stay
// unchanged until Finish; nothing is printed before it.
class ArchiveMeanwhile {
  public:
    ArchiveMeanwhile(const device::DownloadedRecord& record, const analysis::AlarmProfile* profile,
                     const archive::Sha256Digest& digest)
        : m_record(record),
          m_profile(profile),
          m_digest(digest),
          m_path(archive::DefaultArchivePath()),
          m_waiting(m_entry.get_future()) {}
    ~ArchiveMeanwhile() { (void)Finish(std::nullopt); }
    ArchiveMeanwhile(const ArchiveMeanwhile&) = delete;
    ArchiveMeanwhile& operator=(const ArchiveMeanwhile&) = delete;

    void Start() noexcept {
        try {
            if (!m_put.valid()) m_put = Launch(std::launch::async | std::launch::deferred);
        } catch (...) {
            // Left to Finish.
        }
    }

    // Hands over the written file's entry in the trail (none when nothing was written), waits
    // for the archiving and reports it. The record's id in the archive, none when it did not go
    // (or when already finished).
    std::optional<std::int64_t> Finish(std::optional<archive::AuditEvent> entry) {
        if (m_finished) return std::nullopt;
        m_finished = true;
        m_entry.set_value(std::move(entry));
        if (!m_put.valid()) m_put = Launch(std::launch::deferred);
        return Reported(m_put.get(), m_damaged);
    }

  private:
    std::future<archive::PutResult> Launch(std::launch how) {
        return std::async(how, [this] {
            return archive::ArchiveDownloadAwaiting(m_record, m_path, &m_damaged,
                                                    VerdictOf(m_record, m_profile), &m_digest,
                                                    [this] { return m_waiting.get(); });
        });
    }

    const device::DownloadedRecord& m_record;
    const analysis::AlarmProfile* m_profile;
    const archive::Sha256Digest& m_digest;
    const std::string m_path;
    std::promise<std::optional<archive::AuditEvent>> m_entry;
    std::future<std::optional<archive::AuditEvent>> m_waiting;
    std::string m_damaged;  // written by the archiving, read after it
    std::future<archive::PutResult> m_put;
    bool m_finished = false;
};

// One logger's download and output; the record goes into the archive meanwhile, committed after
// the output is written (archived tells whether it went). With folder given (--all) the file is
// named there as the window names it and its path printed. The exit status.
int ExportOne(const device::DeviceApi& api, std::int32_t index, const ExportFormat& format,
              const ExportOptions& o, const analysis::AlarmProfile* profile,
              const std::string& folder, bool& archived) {
    device::DownloadedRecord record;
    info::DeviceRecord page;
    if (const int status = DownloadFrom(api, index, record, page); status != kExitOk) {
        return status;
    }
    const std::string zone = LoggerZoneOffset(o.timeZone);
    if (record.clockReading) record.clockReading->zoneOffsetSeconds = ZoneOffsetSeconds(zone);
    const archive::Sha256Digest digest = archive::RecordSha256(record);
    // From here on the record is only read, by the output and the archiving alike. Nothing of
    // the archive's holds the output up.
    ArchiveMeanwhile archiving(record, profile, digest);
    ExportJob job{record, page, o.output};
    job.zoneOffset = zone;
    job.profile = profile;
    job.quiet = o.quiet || !folder.empty();
    job.flushing = [&archiving] { archiving.Start(); };
    if (!folder.empty()) {
        job.output = history::WorkbookFileName(folder, page.m_serialDigits);
        job.output.replace(job.output.size() - 4, 4, "." + format.name);
    }
    const int written = format.write(job);
    if (written == kExitOk && !folder.empty()) PrintOut(job.output);
    // The record and the file's entry in the trail go in one transaction; the entry alone when
    // the record could not be archived.
    std::optional<archive::AuditEvent> event;
    if (written == kExitOk) {
        event = archive::FileWrittenEvent(format.name, job.written, record, std::nullopt, &digest,
                                          job.writtenFile ? &*job.writtenFile : nullptr);
        event->comment = o.comment;
    }
    const std::optional<std::int64_t> id = archiving.Finish(event);
    if (id) archived = true;
    if (event && !id) RecordInTrail(*event);
    return written;
}

int RunExport(Context& context, const ExportOptions& o, const std::vector<ExportFormat>& formats) {
    const ExportFormat* format = nullptr;
    for (const ExportFormat& f : formats) {
        if (f.name == o.format) format = &f;
    }
    if (format == nullptr) return kExitUsage;  // the parser allows only the formats listed
    std::optional<analysis::AlarmProfile> profile;
    if (!o.profile.empty() && !(profile = LoadProfile(o.profile))) return kExitUsage;
    const analysis::AlarmProfile* judged = profile ? &*profile : nullptr;
    const device::DeviceApi* api = context.Api();
    if (api == nullptr) return kExitFailed;

    bool archived = false;
    int result = kExitOk;
    if (!o.all) {
        const auto index = ChosenIndex(*api, o.choice, result);
        if (!index) return result;
        result = ExportOne(*api, *index, *format, o, judged, {}, archived);
    } else {
        const std::vector<FoundLogger> loggers = FindLoggers(*api);
        if (loggers.empty()) {
            PrintError(ops::MessageOf(ops::ExportStatus::OpenFailed));
            return kExitNoLogger;
        }
        // One file per logger, named as the window names it, in the folder given or where the
        // workbooks go.
        std::string folder = o.outputDir.empty() ? platform::OutputFolder() : o.outputDir;
        if (folder.back() != '/') folder += '/';
        std::size_t failed = 0;
        for (const FoundLogger& logger : loggers) {
            if (ExportOne(*api, logger.index, *format, o, judged, folder, archived) != kExitOk) {
                PrintError(LoggerName(logger) + ": not exported");
                ++failed;
            }
        }
        if (failed != 0) {
            PrintError(std::to_string(failed) + " of " + std::to_string(loggers.size()) +
                       " loggers not exported");
            result = kExitFailed;
        }
    }
    if (archived) UploadToSharedArchive(o.url);
    return result;
}

}  // namespace

// With a shared archive named (--archive, or the settings file), what waits for its server goes
// there after the downloads. Only warnings: the export's result is the export's alone, and a
// record the server did not confirm stays pending for the next download, start or
// `archive sync`. Each of its queries has the server's timeout.
void UploadToSharedArchive(const std::string& url) {
    const std::string settings = config::SettingsPath();
    const archive::pg::ConfiguredServer server =
        FindConfiguredServer(url, settings, config::SettingsDefaultsBeneath(settings));
    if (!server.named) return;
    if (!server.usable()) {
        PrintError("warning: not uploaded: " + server.error);
        return;
    }
    archive::SqliteOptions options;
    options.readOnly = true;
    archive::SqliteOpen local = archive::OpenSqliteStore(archive::DefaultArchivePath(), options);
    if (!local.error.ok()) return;  // the archiving has warned already
    const ServerModule* module = LoadServerModule();
    if (module == nullptr) return;
    const archive::pg::SyncReport report =
        module->sync(*local.store, server.address, module->ledgerPathBeside({}, server.address),
                     archive::pg::kDefaultTimeout, {}, {});
    if (!report.error.ok() || report.pending != 0) {
        PrintError("warning: " + std::to_string(report.pending) +
                   " records waiting for the server " + server.address.shown +
                   (report.error.ok() ? std::string() : ": " + report.error.Message()));
    }
}

int DownloadForCommand(Context& context, const LoggerChoice& choice,
                       device::DownloadedRecord& record, info::DeviceRecord& page,
                       const analysis::AlarmProfile* profile) {
    const device::DeviceApi* api = context.Api();
    if (api == nullptr) return kExitFailed;
    int status = kExitOk;
    const auto index = ChosenIndex(*api, choice, status);
    if (!index) return status;
    if ((status = DownloadFrom(*api, *index, record, page)) != kExitOk) return status;
    if (Archive(record, profile)) UploadToSharedArchive({});
    return kExitOk;
}

void AddExportCommand(CLI::App& app, Context& context) {
    auto o = std::make_shared<ExportOptions>();
    auto formats = std::make_shared<std::vector<ExportFormat>>(ExportFormats());
    CLI::App* command = app.add_subcommand(
        "export", "Download a logger's record as a workbook, CSV, JSON or a PDF report");
    command->footer(
        "The download is the window's: the same transfers and the same message for the first "
        "failure. The output is written first, then the record goes into the local archive and, "
        "when a server is named (--archive or the settings file's Archive/Url), to the shared "
        "archive; their failures are warnings. Every output follows one rule: a file is "
        "replaced whole (never a read-only file or a folder; a symbolic link in a sticky "
        "world-writable folder is followed only when its owner is you or the folder's), while "
        "-, /dev/stdout, a FIFO or a device is written to as a stream. A progress bar shows on "
        "standard error when it is a terminal. Exit status: 0 written; 1 a download or a write "
        "failed; 2 a bad flag; 3 no logger.\n"
        "\n"
        "Examples:\n"
        "  vistrel-cli export --format csv --output - | head\n"
        "  vistrel-cli export --serial 20230001 --format pdf --output trip.pdf\n"
        "  vistrel-cli export --all --format json --output-dir trips/");
    CLI::Option* index = AddLoggerChoice(*command, o->choice);
    std::vector<std::string> names;
    std::string help = "the output format:";
    for (const ExportFormat& f : *formats) {
        names.push_back(f.name);
        help += "\n  " + f.name + ": " + f.description;
    }
    command->add_option("--format", o->format, help)->check(CLI::IsMember(names));
    CLI::Option* output =
        command->add_option("--output", o->output,
                            "the file to write, or - for standard output (default: as the "
                            "format says)");
    CLI::Option* all =
        command
            ->add_flag("--all", o->all,
                       "export every logger present, one file each named as the window names "
                       "it (<serial>.xls, .csv, .json, .pdf), each file's path printed")
            ->excludes(index)
            ->excludes(command->get_option("--serial"))
            ->excludes(output);
    command
        ->add_option("--output-dir", o->outputDir,
                     "with --all: the folder for the files (default: where the workbooks go)")
        ->needs(all);
    command->add_flag("--quiet,-q", o->quiet, "do not name the file written");
    command->add_option("--profile", o->profile,
                        "judge the record by this alarm profile (a name as `profiles` lists it, "
                        "or a .toml file): json gains a \"verdict\" object, pdf a verdict "
                        "section; csv and xls are unchanged");
    command->add_option("--archive", o->url,
                        "the shared archive's server to upload to (a PostgreSQL URL), in place "
                        "of the settings file's");
    AddCommentOption(*command, o->comment);
    AddLoggerZoneOption(*command, o->timeZone);
    command->callback([&context, o, formats] {
        context.run = [&context, o, formats] { return RunExport(context, *o, *formats); };
    });
}

}  // namespace cli
