// SPDX-License-Identifier: GPL-3.0-or-later
// vistrel-cli watch: a logger station. Polls the device library once a second; every logger that
// appears with a record not handled yet is downloaded as export downloads it, judged, written in
// the formats chosen, archived, re-armed when asked (only once the archive holds its record),
// and reported step by step. Stop signals are held while a step runs and end the station
// between two steps.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "analysis/alarm_profile.h"
#include "analysis/clock_check.h"
#include "analysis/profile_file.h"
#include "archive/sqlite_store.h"
#include "cli/commands.h"
#include "cli/desktop_notice.h"
#include "cli/export_formats.h"
#include "cli/record_json.h"
#include "cli/station_rules.h"
#include "cli/verdict_report.h"
#include "device/download.h"
#include "export/history_export.h"
#include "info/device_record.h"
#include "ops/messages.h"
#include "platform/locations.h"
#include "viewer/clock_texts.h"

extern char** environ;

namespace cli {
namespace {

using station::Priority;
using station::Sighting;

constexpr auto kPollInterval = std::chrono::seconds(1);
// How long the command of --exec may run before it is stopped.
constexpr auto kExecTimeLimit = std::chrono::seconds(60);

struct WatchOptions {
    std::string profile = analysis::kDefaultProfileName;
    std::vector<std::string> exports{"pdf"};
    std::string output;  // a path template or a folder; empty: where the workbooks go
    std::string rearm;
    std::string exec;
    bool json = false;
    bool once = false;
};

// SIGTERM, SIGINT and SIGHUP are held from the start: one that arrives while a step runs waits
// for the step's end (a file written whole, a record committed, a Set verified), and the station
// ends before the next step. Commands run by --exec start with them unblocked.
class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Requested() { return WaitFor(std::chrono::milliseconds(0)); }

    // Waits until one arrives or the time has passed; whether one did.
    bool WaitFor(std::chrono::milliseconds time) {
        if (m_nSignal != 0) return true;
        const auto deadline = std::chrono::steady_clock::now() + time;
        for (;;) {
            const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                                       deadline - std::chrono::steady_clock::now());
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            const timespec wait{static_cast<std::time_t>(seconds.count()),
                                static_cast<long>((left - seconds) / std::chrono::nanoseconds(1))};
            const int got = sigtimedwait(&m_set, nullptr, &wait);
            if (got > 0) {
                m_nSignal = got;
                return true;
            }
            if (errno != EINTR) return false;  // EAGAIN: the time passed
        }
    }

    int Signal() const { return m_nSignal; }

  private:
    sigset_t m_set;
    int m_nSignal = 0;
};

// The station's lines: "SERIAL: text" for people (with the journal's priority when standard
// output is the journal's stream), or one JSON object a line under --json.
class Reporter {
  public:
    explicit Reporter(bool json) : m_bJson(json), m_bJournal(!json && StdoutIsJournal()) {}

    void Line(Priority priority, const std::string& serial, const std::string& event,
              const std::string& text, Json fields = Json::object()) const {
        if (!m_bJson) {
            const std::string line = Printable(serial.empty() ? text : serial + ": " + text);
            PrintOut(station::JournalLine(line, priority, m_bJournal));
            return;
        }
        Json out = {{"time", archive::IsoUtc(std::time(nullptr))}, {"event", event}};
        if (!serial.empty()) out["serial"] = serial;
        for (auto& [key, value] : fields.items()) out[key] = value;
        out["message"] = text;
        PrintOut(JsonText(out, -1));
    }

  private:
    static bool StdoutIsJournal() {
        const char* stream = std::getenv("JOURNAL_STREAM");
        struct stat st {};
        return stream != nullptr && ::fstat(STDOUT_FILENO, &st) == 0 &&
               station::IsJournalStream(stream, st.st_dev, st.st_ino);
    }

    bool m_bJson;
    bool m_bJournal;
};

std::string SerialText(const device::SettingsBlock& block) {
    return device::SerialText(block.serialDigits);
}

// What the logger at index shows: its serial and its record's trip, from the settings block and
// the history header; none when no logger answers at index.
std::optional<Sighting> LookAt(const device::DeviceApi& api, std::int32_t index) {
    device::LoggerSession logger(api);
    if (!logger.Open(index)) return std::nullopt;
    Sighting s;
    s.index = index;
    s.serial = "#" + std::to_string(index);
    device::SettingsBytes block{};
    if (!logger.ReadSettings(block)) {
        s.failure = ops::MessageOf(ops::ExportStatus::SettingsReadFailed);
        return s;
    }
    const auto settings = device::DecodeSettingsBlock(block);
    if (!settings) {
        s.failure = ops::MessageOf(ops::ExportStatus::NoSettings);
        return s;
    }
    s.serial = SerialText(*settings);
    s.serialDigits = settings->serialDigits;
    device::HeaderBytes header{};
    if (!logger.ReadMemory(device::kHistoryHeaderAddress, header)) {
        s.failure = ops::MessageOf(ops::ExportStatus::HeaderReadFailed);
        return s;
    }
    const auto decoded = device::DecodeHistoryHeader(header);
    s.hasRecord = decoded && decoded->HasRecord();
    if (s.hasRecord) {
        s.start = decoded->startTime;
        s.samples = decoded->sampleCount;
    }
    return s;
}

std::vector<Sighting> LookAtAll(const device::DeviceApi& api) {
    std::vector<Sighting> present;
    for (std::int32_t index = 0;; ++index) {
        auto s = LookAt(api, index);
        if (!s) break;
        present.push_back(std::move(*s));
    }
    return present;
}

// The archived record of the trip, when the local archive holds one with at least its samples.
std::optional<archive::RecordSummary> ArchivedTrip(const Sighting& s) {
    archive::SqliteOptions options;
    options.readOnly = true;
    archive::SqliteOpen open = archive::OpenSqliteStore(archive::DefaultArchivePath(), options);
    if (!open.error.ok()) return std::nullopt;
    archive::ListFilter filter;
    filter.serial = s.serialDigits;
    filter.since = s.start;
    filter.before = archive::FromTimeKey(archive::TimeKey(s.start) + 1);
    filter.limit = 1;
    const archive::ListResult list = open.store->List(filter);
    if (!list.error.ok() || list.records.empty()) return std::nullopt;
    if (list.records.front().sampleCount < static_cast<std::uint32_t>(s.samples))
        return std::nullopt;
    return list.records.front();
}

// The --exec command through /bin/sh, with the logger's outcome in its environment, its output
// on standard error (standard output is the station's), in a process group of its own that is
// stopped after kExecTimeLimit. The failure, or none.
std::optional<std::string> RunUserCommand(const std::string& command,
                                          const std::vector<std::string>& variables) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const std::string& v : variables)
            replaced = replaced || entry.substr(0, v.find('=') + 1) == v.substr(0, v.find('=') + 1);
        if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), variables.begin(), variables.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string shell = "/bin/sh", dashC = "-c", text = command;
    char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    std::fflush(stdout);
    const int spawned = posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return std::string("cannot start /bin/sh: ") + std::strerror(spawned);

    const auto deadline = std::chrono::steady_clock::now() + kExecTimeLimit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return std::string("lost: ") + std::strerror(errno);
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return "stopped after " + std::to_string(kExecTimeLimit.count()) + " s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "ended by signal " + std::to_string(WTERMSIG(status));
}

class Station {
  public:
    Station(const WatchOptions& o, const device::DeviceApi& api, analysis::AlarmProfile profile,
            std::vector<ExportFormat> formats, std::string pathTemplate,
            std::optional<config::SetInputs> rearm)
        : m_o(o),
          m_api(api),
          m_profile(std::move(profile)),
          m_formats(std::move(formats)),
          m_template(std::move(pathTemplate)),
          m_rearm(std::move(rearm)),
          m_report(o.json) {}

    int Run() {
        std::string formats;
        Json names = Json::array();
        for (const ExportFormat& f : m_formats) {
            formats += (formats.empty() ? "" : ",") + f.name;
            names.push_back(f.name);
        }
        m_report.Line(
            Priority::Info, {}, "watching",
            "watching for loggers: profile " + m_profile.name + ", " +
                (formats.empty() ? std::string("no files") : formats + " as " + m_template) +
                (m_rearm ? ", re-armed from " + m_o.rearm : std::string()),
            {{"profile", m_profile.name},
             {"formats", names},
             {"template", m_template},
             {"rearm", m_o.rearm.empty() ? Json(nullptr) : Json(m_o.rearm)}});
        bool failed = false;
        bool anyLogger = false;
        while (!m_stop.Requested()) {
            const std::vector<Sighting> present = LookAtAll(m_api);
            anyLogger = anyLogger || !present.empty();
            const station::BusWatch::Change change = m_bus.Poll(present);
            for (const Sighting& s : change.gone)
                m_report.Line(Priority::Info, s.serial, "unplugged", "unplugged");
            for (const Sighting& s : change.fresh) {
                if (m_stop.Requested()) break;
                if (!Handle(s)) failed = true;
            }
            if (m_o.once || m_stop.WaitFor(kPollInterval)) break;
        }
        if (m_stop.Signal() != 0) {
            m_report.Line(Priority::Info, {}, "stopped",
                          std::string("stopped by ") + sigabbrev_np(m_stop.Signal()),
                          {{"signal", m_stop.Signal()}});
        }
        if (m_o.once && !anyLogger) {
            m_report.Line(Priority::Warning, {}, "none", "no logger present");
            return kExitNoLogger;
        }
        return failed ? kExitFailed : kExitOk;
    }

  private:
    // One logger, step by step; whether every step it needed succeeded.
    bool Handle(const Sighting& s) {
        Json where = {{"index", s.index}};
        if (!s.failure.empty()) {
            m_report.Line(Priority::Error, s.serial, "unreadable", "cannot be read: " + s.failure,
                          where);
            return false;
        }
        if (!s.hasRecord) {
            m_report.Line(Priority::Info, s.serial, "no-record", "holds no record; left alone",
                          where);
            return true;
        }
        const std::string trip = archive::IsoLoggerTime(s.start);
        where["start"] = trip;
        if (const auto archived = ArchivedTrip(s)) {
            where["archive_id"] = archived->id;
            m_report.Line(Priority::Info, s.serial, "already-archived",
                          "record of " + trip + " already archived as " +
                              std::to_string(archived->id) + "; left alone",
                          where);
            return true;
        }

        // The download, as export makes it.
        device::DownloadedRecord record;
        info::DeviceRecord page;
        device::DownloadStatus status;
        {
            device::LoggerSession logger(m_api);
            status = logger.Open(s.index) ? device::DownloadRecord(logger, record)
                                          : device::DownloadStatus::OpenFailed;
            history::StoreDownloadIntoPage(page, record, status);
        }
        if (status != device::DownloadStatus::Ok) {
            m_report.Line(
                Priority::Error, s.serial, "download-failed",
                "download failed: " + std::string(ops::MessageOf(history::ExportStatusOf(status))) +
                    "; nothing written (plug it in again to retry)",
                where);
            return false;
        }
        if (!record.settings || SerialText(*record.settings) != s.serial || !record.header ||
            !(record.header->startTime == s.start)) {
            // Another logger took the index between the poll and the download.
            m_bus.Forget(s);
            m_report.Line(Priority::Warning, s.serial, "changed",
                          "changed during the download; nothing written, looked at again", where);
            return true;
        }
        // The logger's zone as this PC knows it (the settings file's), for its clock's drift.
        if (record.clockReading) {
            record.clockReading->zoneOffsetSeconds = ZoneOffsetSeconds(LoggerZoneOffset({}));
        }
        where["samples"] = record.sampleCount();
        where["stop"] = archive::IsoLoggerTime(record.header->stopTime);
        m_report.Line(Priority::Info, s.serial, "downloaded",
                      "downloaded " + std::to_string(record.sampleCount()) + " samples, " + trip +
                          " - " + archive::IsoLoggerTime(record.header->stopTime),
                      where);

        const analysis::ClockCheck clock = analysis::CheckClock(record);
        if (!clock.flags.empty()) {
            Json fields = where;
            fields["clock"] = ClockJson(clock, record.clockReading);
            m_report.Line(Priority::Warning, s.serial, "clock",
                          viewer::ClockWarningText(clock, device::Language::English), fields);
        }
        const analysis::Verdict verdict = analysis::Judge(m_profile, record);
        const std::string verdictName = verdict.alarm ? "alarm" : "pass";
        {
            Json fields = where;
            fields["profile"] = m_profile.name;
            fields["verdict"] = VerdictJson(m_profile, verdict, record);
            std::string text = std::string("verdict ") + (verdict.alarm ? "ALARM" : "PASS") + " (" +
                               m_profile.name + ")";
            m_report.Line(verdict.alarm ? Priority::Warning : Priority::Info, s.serial, "verdict",
                          text, fields);
        }

        bool ok = true;
        std::vector<std::string> files;
        for (const ExportFormat& format : m_formats) {
            if (m_stop.Requested()) return Stopped(s, where, "the " + format.name + " file");
            std::string path;
            if (!WriteFile(s, record, page, verdictName, format, where, path)) {
                ok = false;
                continue;
            }
            files.push_back(path);
        }
        if (m_stop.Requested()) return Stopped(s, where, "the archive");

        std::string damaged;
        const archive::PutResult put = archive::ArchiveDownload(
            record, {}, true, &damaged, archive::ProfileVerdict{m_profile.name, verdict.alarm});
        if (!damaged.empty())
            m_report.Line(Priority::Warning, s.serial, "archive-warning", damaged, where);
        Json done = where;
        done["verdict"] = verdictName;
        done["files"] = files;
        done["archive_id"] = put.error.ok() ? Json(put.id) : Json(nullptr);
        std::string archiveId;
        if (put.error.ok()) {
            archiveId = std::to_string(put.id);
            where["archive_id"] = put.id;
            m_report.Line(Priority::Info, s.serial, "archived", "archived as " + archiveId, where);
        } else {
            ok = false;
            m_report.Line(Priority::Error, s.serial, "archive-failed",
                          "not archived: " + put.error.Message() + "; not re-armed", where);
        }

        bool rearmed = false;
        if (m_rearm && put.error.ok()) {
            if (!ok) {
                m_report.Line(Priority::Warning, s.serial, "rearm-skipped",
                              "not re-armed: its files were not all written", where);
            } else if (m_stop.Requested()) {
                return Stopped(s, where, "the re-arm");
            } else {
                rearmed = Rearm(s, where);
                ok = ok && rearmed;
            }
        }
        if (put.error.ok()) Upload(s, where);
        if (verdict.alarm) Notify(s, trip, files);
        if (!m_o.exec.empty()) {
            std::string list;
            for (const std::string& f : files) list += (list.empty() ? "" : "\n") + f;
            const auto failure = RunUserCommand(
                m_o.exec, {"VISTREL_SERIAL=" + s.serial, "VISTREL_VERDICT=" + verdictName,
                           "VISTREL_FILES=" + list, "VISTREL_ARCHIVE_ID=" + archiveId});
            if (failure) {
                Json fields = where;
                fields["reason"] = *failure;
                m_report.Line(Priority::Warning, s.serial, "exec-failed",
                              "--exec command failed: " + *failure, fields);
            }
        }
        done["rearmed"] = rearmed;
        done["ok"] = ok;
        m_report.Line(ok ? Priority::Info : Priority::Error, s.serial, "done",
                      ok ? std::string("done") : std::string("done, with failures"), done);
        return ok;
    }

    bool WriteFile(const Sighting& s, const device::DownloadedRecord& record,
                   info::DeviceRecord& page, const std::string& verdict, const ExportFormat& format,
                   const Json& where, std::string& path) {
        station::TripFields fields{s.serial,
                                   record.header->startTime,
                                   record.header->stopTime,
                                   std::string(station::TypeField(record.type())),
                                   verdict,
                                   format.name};
        const char* home = std::getenv("HOME");
        path = station::ExpandTemplate(m_template, fields, home != nullptr ? home : "");
        Json fieldsOut = where;
        fieldsOut["format"] = format.name;
        fieldsOut["path"] = path;
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash != 0 &&
            !platform::MakeDirectories(path.substr(0, slash), 0755)) {
            const std::string reason =
                "cannot make its folder: " + std::string(errno == EEXIST || errno == ENOTDIR
                                                             ? "a file stands in the way"
                                                             : std::strerror(errno));
            fieldsOut["reason"] = reason;
            m_report.Line(Priority::Error, s.serial, "write-failed",
                          "not written: " + path + ": " + reason, fieldsOut);
            return false;
        }
        ErrorLines errors;
        ExportJob job{record, page, path};
        job.profile = &m_profile;
        job.quiet = true;
        const int written = format.write(job);
        const std::string reason = errors.Take();
        if (written != kExitOk) {
            fieldsOut["reason"] = reason;
            m_report.Line(Priority::Error, s.serial, "write-failed",
                          "not written: " + path + (reason.empty() ? "" : ": " + reason),
                          fieldsOut);
            return false;
        }
        m_report.Line(Priority::Info, s.serial, "written", "wrote " + path, fieldsOut);
        return true;
    }

    // The Set of --rearm on the same logger: looked at again first, so that a logger that took
    // its index since is never configured in its place.
    bool Rearm(const Sighting& s, const Json& where) {
        const auto now = LookAt(m_api, s.index);
        if (!now || now->serial != s.serial || !now->failure.empty()) {
            m_report.Line(
                Priority::Error, s.serial, "rearm-failed",
                "not re-armed: the logger is no longer at index " + std::to_string(s.index), where);
            return false;
        }
        BoxLines boxes(BoxLines::Mode::Collect);
        const config::SetStatus status = config::RunSet(m_api, *m_rearm, s.index);
        const std::vector<std::string> texts = boxes.Take();
        const std::string message = texts.empty() ? std::string() : texts.front();
        if (status != config::SetStatus::Ok) {
            Json fields = where;
            fields["reason"] = message;
            m_report.Line(Priority::Error, s.serial, "rearm-failed", "not re-armed: " + message,
                          fields);
            return false;
        }
        m_report.Line(Priority::Info, s.serial, "rearmed", "re-armed from " + m_o.rearm, where);
        // A logger that starts a new record on its Set shows a new trip: that one is the
        // station's own doing, not a logger to handle.
        if (const auto after = LookAt(m_api, s.index); after && after->serial == s.serial)
            m_bus.MarkSeen(*after);
        return true;
    }

    void Upload(const Sighting& s, const Json& where) {
        ErrorLines errors;
        UploadToSharedArchive({});
        if (const std::string warning = errors.Take(); !warning.empty())
            m_report.Line(Priority::Warning, s.serial, "upload-warning", warning, where);
    }

    void Notify(const Sighting& s, const std::string& trip, const std::vector<std::string>& files) {
        if (!SessionBusPresent()) return;
        std::string body = "Record of " + trip + " under " + m_profile.name + ".";
        if (!files.empty()) body += "\n" + files.front();
        if (const auto failure = NotifyDesktop("Logger " + s.serial + ": ALARM", body))
            m_report.Line(Priority::Warning, s.serial, "notice-failed",
                          "no desktop notification: " + *failure);
    }

    // A stop between two steps: what is written is whole, and a record not archived is handled
    // again at the next start. Not a failure of the station.
    bool Stopped(const Sighting& s, const Json& where, const std::string& what) {
        m_report.Line(Priority::Warning, s.serial, "abandoned",
                      "stopped before " + what + "; nothing half written", where);
        return true;
    }

    const WatchOptions& m_o;
    const device::DeviceApi& m_api;
    const analysis::AlarmProfile m_profile;
    const std::vector<ExportFormat> m_formats;
    const std::string m_template;
    const std::optional<config::SetInputs> m_rearm;
    const Reporter m_report;
    StopSignals m_stop;
    station::BusWatch m_bus;
};

int RunWatch(Context& context, const WatchOptions& o) {
    // Everything that can be refused before any logger is touched.
    const std::optional<analysis::AlarmProfile> profile = LoadProfile(o.profile);
    if (!profile) return kExitUsage;
    std::vector<ExportFormat> formats;
    for (const std::string& name : o.exports) {
        for (ExportFormat& f : ExportFormats()) {
            if (f.name == name) formats.push_back(std::move(f));
        }
    }
    const std::string pathTemplate = station::PathTemplateOf(
        o.output.empty() ? platform::CurrentLocations().outputDir : o.output);
    if (const auto error = station::CheckTemplate(pathTemplate)) {
        PrintError("watch: --output-dir: " + *error);
        return kExitUsage;
    }
    std::optional<config::SetInputs> rearm;
    if (!o.rearm.empty()) {
        std::string usage;
        rearm = SetInputsFromFile(o.rearm, usage);
        if (!rearm) {
            PrintError("watch: --rearm: " + usage);
            return kExitUsage;
        }
    }
    const device::DeviceApi* api = context.Api();
    if (api == nullptr) return kExitFailed;
    Station station(o, *api, *profile, std::move(formats), pathTemplate, std::move(rearm));
    return station.Run();
}

}  // namespace

void AddWatchCommand(CLI::App& app, Context& context) {
    auto o = std::make_shared<WatchOptions>();
    CLI::App* watch = app.add_subcommand(
        "watch",
        "A logger station: download, judge, file, archive and re-arm each logger plugged in");
    watch->footer(
        "Polls the loggers once a second. Each logger that appears with a record not archived "
        "yet (its serial and start time) is downloaded as export downloads it, judged by the "
        "profile, written in each format chosen, archived (and sent to the shared archive when "
        "one is named), and with --rearm configured again from the settings file, as `set "
        "--from` does, once the archive holds its record and its files are written. A record "
        "already archived is reported once and left alone; a logger unplugged during its "
        "download leaves nothing written and is handled again when it comes back. Each step is "
        "a line on standard output (JSON with --json). An alarm shows a desktop notification "
        "when a session bus is there. SIGTERM, SIGINT or SIGHUP ends the station after the "
        "step under way: a file is written whole or not at all, a Set is finished with its "
        "verification. Path template fields: {serial}, {start}, {stop} (with a format: "
        "{start:%Y-%m-%d_%H%M}), {type} (D, TI, T, TH), {verdict} (pass, alarm), {ext}. Exit "
        "status (with --once, or when stopped): 0 every logger handled; 1 a step failed; 2 a bad "
        "flag, profile, template or settings file; 3 (--once) no logger present.\n"
        "\n"
        "Examples:\n"
        "  vistrel-cli watch --export pdf,csv --profile vaccine-fridge-2-8\n"
        "  vistrel-cli watch --output-dir '/srv/trips/{serial}/{start:%Y%m%d}-{verdict}.{ext}'\n"
        "  vistrel-cli watch --rearm QuendalVistrel.ini --exec 'mail-trip \"$VISTREL_SERIAL\"'");
    watch->add_option("--profile", o->profile,
                      "the alarm profile of the verdict (default " +
                          std::string(analysis::kDefaultProfileName) +
                          ": the logger's own limits)");
    watch
        ->add_option("--export", o->exports,
                     "the files to write, comma-separated: pdf, csv, xls, json (default pdf)")
        ->delimiter(',')
        ->check(CLI::IsMember({"pdf", "csv", "xls", "json"}));
    watch->add_option("--output-dir", o->output,
                      "where the files go: a path template with {ext}, or a folder in which "
                      "they go as " +
                          std::string(station::kDefaultFileTemplate) +
                          " (default: where the workbooks go, ~/Documents/Vistrel when installed)");
    watch
        ->add_option("--rearm", o->rearm,
                     "configure each logger again from this settings file (QuendalVistrel.ini), as "
                     "`set --from` does, once its record is archived")
        ->check(CLI::ExistingFile);
    watch->add_option("--exec", o->exec,
                      "run this shell command after each logger, with VISTREL_SERIAL, "
                      "VISTREL_VERDICT, VISTREL_FILES (one path a line) and VISTREL_ARCHIVE_ID in "
                      "its environment; its output goes to standard error, its failure is "
                      "reported");
    watch->add_flag("--json", o->json, "one JSON object a line instead");
    watch->add_flag("--once", o->once, "handle the loggers present now, then end");
    watch->callback(
        [&context, o] { context.run = [&context, o] { return RunWatch(context, *o); }; });
}

}  // namespace cli
