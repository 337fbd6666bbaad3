// vistrel-cli archive: the record archive from a terminal. list and show read it, export writes
// an archived record in any export format as if it had just been downloaded, check gives an
// integrity verdict. None of them makes an archive that is not there yet. With --archive URL
// they read the shared archive on that server instead of this PC's, changing nothing there.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/profile_file.h"
#include "archive/signature.h"
#include "archive/sqlite_store.h"
#include "cli/commands.h"
#include "cli/export_formats.h"
#include "cli/record_json.h"
#include "cli/server_module.h"
#include "cli/verdict_report.h"
#include "export/history_export.h"
#include "info/device_texts.h"

namespace cli {
namespace {

struct ArchiveOptions {
    std::string serial;
    std::string since;
    bool json = false;
    std::int64_t id = 0;
    std::string format = "xls";
    std::string output;
    std::string url;   // --archive: the shared archive's server
    std::string from;  // recover: the damaged archive to read
    // list --verdict pass|alarm and --profile: each record judged by the profile (the default
    // one when only --verdict is given), only those with that verdict listed.
    std::string verdict;
    std::string profile;
    ServerTimes times;
    // list: at most this many records (-1: 1,000 for text, all for JSON; 0: all), and only
    // those started before a time (the next page).
    long long limit = -1;
    std::string before;
    std::string timeZone;  // --time-zone
    std::string zone;      // the offset the logger's times carry ("" unknown)
};

// The archive for reading: none (with nothing printed) when there is no archive yet, so that a
// list of a fresh machine is empty rather than an error.
struct OpenedArchive {
    std::unique_ptr<archive::Store> store;
    bool missing = false;
    bool damaged = false;  // the log is damaged: what SQLite cannot read of it is missing
    int status = kExitOk;
};

// The shared archive on the server of url, read only; a refused address is a usage error.
OpenedArchive OpenServerForReading(const std::string& url, const ServerTimes& times) {
    OpenedArchive result;
    const ServerModule* module = LoadServerModule();
    if (module == nullptr) {
        result.status = kExitFailed;
        return result;
    }
    const archive::pg::ConfiguredServer server = module->findConfiguredServer(url, {}, {});
    if (!server.usable()) {
        PrintError("--archive: " + server.error);
        result.status = kExitUsage;
        return result;
    }
    if (!server.address.warning.empty()) PrintError("warning: " + server.address.warning);
    archive::Error error;
    result.store = module->openForReading(server.address, error, times.Step(), times.Limit());
    if (!result.store) {
        PrintError("archive: " + error.Message());
        result.status = kExitFailed;
    }
    return result;
}

// The local archive is opened read-only: no command here creates, migrates, checkpoints or
// changes it. Damage found in its log is printed as a warning (check reports it as a problem).
OpenedArchive OpenForReading(const ArchiveOptions& o, bool warn = true) {
    if (!o.url.empty()) return OpenServerForReading(o.url, o.times);
    OpenedArchive result;
    archive::SqliteOptions options;
    options.readOnly = true;
    auto opened = archive::OpenSqliteStore(archive::DefaultArchivePath(), options);
    if (opened.error.status == archive::Status::NoArchive) {
        result.missing = true;
        return result;
    }
    if (!opened.error.ok()) {
        PrintError("archive: " + opened.error.Message());
        result.status = kExitFailed;
        return result;
    }
    if (warn) {
        for (const std::string& w : opened.warnings) PrintError("warning: archive damaged: " + w);
    }
    result.damaged = !opened.warnings.empty();
    result.store = std::move(opened.store);
    return result;
}

Json SummaryJson(const archive::RecordSummary& s, std::string_view zone) {
    Json entry = {{"id", s.id},
                  {"serial", archive::SerialTextOf(s)},
                  {"type", TypeCode(s.type)},
                  {"language", LanguageCode(s.language)},
                  {"time_zone", ZoneJson(zone)}};
    AddTimeJson(entry, "start", s.startTime, zone);
    AddTimeJson(entry, "stop", s.stopTime, zone);
    entry["samples"] = s.sampleCount;
    entry["excursions"] = s.excursions ? Json(*s.excursions) : Json(nullptr);
    entry["downloaded"] = archive::IsoUtc(s.lastDownloaded);
    entry["first_downloaded"] = archive::IsoUtc(s.firstDownloaded);
    // What the archive keeps: the verdict of the logger's own limits (null from an archive of
    // an older schema) and that of the profile named at the download (null when none was).
    entry["limits_verdict"] = s.alarm ? Json(*s.alarm ? "alarm" : "pass") : Json(nullptr);
    entry["profile_verdict"] = s.profileVerdict
                                   ? Json{{"profile", s.profileVerdict->profile},
                                          {"verdict", s.profileVerdict->alarm ? "alarm" : "pass"}}
                                   : Json(nullptr);
    return entry;
}

// Whether the profile of that name is the built-in default, whose verdict the archive keeps
// (no user's or system file of its name stands in for it).
bool IsStoredProfile(const std::string& name) {
    if (name != analysis::kDefaultProfileName) return false;
    for (const analysis::ListedProfile& listed :
         analysis::ListProfiles(analysis::ProfileFolders())) {
        if (listed.name == name) return listed.origin == analysis::ProfileOrigin::Builtin;
    }
    return false;
}

std::string SummaryLine(const archive::RecordSummary& s, std::string_view zone) {
    return std::to_string(s.id) + "  " + archive::SerialTextOf(s) + "  " +
           info::TypeName(s.type, info::kEnglish, info::DecodeVariant::PageRead) + "  " +
           LoggerTimeText(s.startTime, zone) + "  " + LoggerTimeText(s.stopTime, zone) + "  " +
           std::to_string(s.sampleCount) + " samples  " +
           (s.excursions ? std::to_string(*s.excursions) : std::string("-")) +
           " excursions  downloaded " + archive::IsoUtc(s.lastDownloaded);
}

// Text lists stop here unless --limit says otherwise; JSON gives every record.
constexpr std::size_t kTextListLimit = 1000;

// Hands group the records of filter newest first, all records of one start time at once, reading
// the store a page at a time so that neither a large archive nor a large answer sits in memory.
// Every page starts before the last one (progress on every page, whatever the store answers).
// group returns false to end the walk.
archive::Error ForEachStartTime(
    archive::Store& store, archive::ListFilter filter,
    const std::function<bool(const std::vector<archive::RecordSummary>&)>& group) {
    std::size_t page = 1000;
    for (;;) {
        filter.limit = page;
        auto list = store.List(filter);
        if (!list.error.ok()) return list.error;
        std::vector<archive::RecordSummary>& r = list.records;
        const bool full = r.size() >= page;
        // The last start time of a full page may go on beyond it: the next page reads it whole.
        std::size_t end = r.size();
        if (full) {
            while (end > 0 && r[end - 1].startTime == r.back().startTime) --end;
            if (end == 0) {  // one start time fills the page
                page *= 2;
                continue;
            }
        }
        for (std::size_t i = 0; i < end;) {
            std::size_t j = i;
            while (j < end && r[j].startTime == r[i].startTime) ++j;
            std::vector<archive::RecordSummary> one(r.begin() + static_cast<std::ptrdiff_t>(i),
                                                    r.begin() + static_cast<std::ptrdiff_t>(j));
            if (!group(one)) return {};
            i = j;
        }
        if (!full) return {};
        const std::uint64_t next = archive::TimeKey(r[end - 1].startTime);
        if (filter.before && archive::TimeKey(*filter.before) <= next) {
            return {archive::Status::Failed, "the list did not move on: its order is damaged"};
        }
        filter.before = r[end - 1].startTime;
    }
}

int RunList(const ArchiveOptions& o) {
    archive::ListFilter filter;
    if (!o.serial.empty()) {
        filter.serial = device::ParseSerialText(o.serial);
        if (!filter.serial) {
            PrintError("--serial: not a serial number: " + Printable(o.serial));
            return kExitUsage;
        }
    }
    if (!o.since.empty()) {
        filter.since = archive::ParseIsoDate(o.since);
        if (!filter.since) {
            PrintError("--since: not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]): " + o.since);
            return kExitUsage;
        }
    }
    if (!o.before.empty()) {
        filter.before = archive::ParseIsoDate(o.before);
        if (!filter.before) {
            PrintError("--before: not a time (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]): " + o.before);
            return kExitUsage;
        }
    }
    std::optional<analysis::AlarmProfile> profile;
    if (!o.verdict.empty() || !o.profile.empty()) {
        profile = LoadProfile(o.profile.empty() ? analysis::kDefaultProfileName : o.profile);
        if (!profile) return kExitUsage;
    }
    OpenedArchive opened = OpenForReading(o);
    if (opened.status != kExitOk) return opened.status;
    // The default profile's verdict is the one the archive keeps: filtered in the database and
    // read from the list. Any other profile, or an archive of an older schema, judges each
    // record read back.
    const bool stored =
        profile && opened.store && opened.store->KeepsVerdicts() && IsStoredProfile(profile->name);
    if (stored && !o.verdict.empty()) filter.alarm = o.verdict == "alarm";
    const std::size_t limit =
        o.limit >= 0 ? static_cast<std::size_t>(o.limit) : (o.json ? 0u : kTextListLimit);
    std::size_t shown = 0;
    std::optional<device::LoggerTime> lastShown;
    bool more = false;
    archive::Error failure;
    const auto emit = [&](const std::vector<archive::RecordSummary>& group) {
        // With a verdict or a profile asked for, each record is read back and judged.
        std::vector<std::pair<archive::RecordSummary, std::optional<bool>>> kept;
        for (const archive::RecordSummary& s : group) {
            std::optional<bool> alarm;
            if (stored && s.alarm) {
                alarm = s.alarm;
            } else if (profile) {
                auto got = opened.store->Get(s.id);
                if (!got.error.ok()) {
                    failure = got.error;
                    return false;
                }
                alarm = analysis::Judge(*profile, archive::ToDownloaded(got.record)).alarm;
                if (!o.verdict.empty() && *alarm != (o.verdict == "alarm")) continue;
            }
            kept.emplace_back(s, alarm);
        }
        if (kept.empty()) return true;
        // A page ends between two start times, so that the next one (--before) misses none.
        if (limit > 0 && shown > 0 && shown + kept.size() > limit) {
            more = true;
            return false;
        }
        for (const auto& [s, alarm] : kept) {
            if (o.json) {
                Json entry = SummaryJson(s, o.zone);
                if (alarm) entry["verdict"] = *alarm ? "alarm" : "pass";
                std::fputs(shown == 0 ? "[\n  " : ",\n  ", stdout);
                std::fputs(JsonText(entry, -1).c_str(), stdout);
            } else {
                PrintOut(SummaryLine(s, o.zone) +
                         (alarm ? std::string("  ") + analysis::VerdictText(*alarm) : ""));
            }
            ++shown;
        }
        lastShown = kept.back().first.startTime;
        return true;
    };
    archive::Error error;
    if (opened.store) error = ForEachStartTime(*opened.store, filter, emit);
    if (error.ok()) error = failure;
    // JSON: an array even when it is empty; what was written stays valid after a failure.
    if (o.json && (shown > 0 || error.ok())) std::fputs(shown == 0 ? "[]\n" : "\n]\n", stdout);
    std::fflush(stdout);
    if (!error.ok()) {
        PrintError("archive: " + error.Message());
        return kExitFailed;
    }
    if (more) {
        PrintError(std::to_string(shown) + " records shown, more in the archive: --before " +
                   archive::IsoLoggerTime(*lastShown) + " lists the next ones, --limit 0 all");
    }
    // A damaged log may hide records: the list is what could be read, and says so.
    return opened.damaged ? kExitFailed : kExitOk;
}

// The record of id, or the exit status with its message printed.
int Load(const ArchiveOptions& o, archive::ArchivedRecord& record) {
    const std::int64_t id = o.id;
    OpenedArchive opened = OpenForReading(o);
    if (opened.status != kExitOk) return opened.status;
    if (!opened.store) {
        PrintError("archive: no archive yet at " + archive::DefaultArchivePath());
        return kExitFailed;
    }
    auto got = opened.store->Get(id);
    if (!got.error.ok()) {
        PrintError("archive: " + got.error.Message());
        return kExitFailed;
    }
    record = std::move(got.record);
    return kExitOk;
}

int RunShow(const ArchiveOptions& o) {
    archive::ArchivedRecord record;
    if (const int status = Load(o, record); status != kExitOk) return status;
    const archive::RecordSummary& s = record.summary;
    if (o.json) {
        Json out = SummaryJson(s, o.zone);
        if (!s.alarm) {
            out["limits_verdict"] =
                archive::LoggerLimitsAlarm(archive::ToDownloaded(record)) ? "alarm" : "pass";
        }
        out["host"] = record.host;
        out["program_version"] = record.programVersion;
        out["record"] = RecordJson(archive::ToDownloaded(record), o.zone);
        PrintOut(JsonText(out, 2));
        return kExitOk;
    }
    const device::DownloadedRecord download = archive::ToDownloaded(record);
    PrintOut("id                " + std::to_string(s.id));
    PrintOut("serial            " + archive::SerialTextOf(s));
    PrintOut("type              " +
             info::TypeName(s.type, info::kEnglish, info::DecodeVariant::PageRead));
    PrintOut(std::string("language          ") + LanguageText(s.language));
    PrintOut("note              " + Printable(info::NoteText(download.noteBytes)));
    PrintOut("start             " + LoggerTimeText(s.startTime, o.zone));
    PrintOut("stop              " + LoggerTimeText(s.stopTime, o.zone));
    PrintOut("samples           " + std::to_string(s.sampleCount));
    PrintOut("excursions        " +
             (s.excursions ? std::to_string(*s.excursions) : std::string("-")));
    PrintOut("first downloaded  " + archive::IsoUtc(s.firstDownloaded));
    PrintOut("last downloaded   " + archive::IsoUtc(s.lastDownloaded));
    const bool alarm = s.alarm ? *s.alarm : archive::LoggerLimitsAlarm(download);
    PrintOut(std::string("verdict           ") + analysis::VerdictText(alarm) +
             " (the logger's limits)");
    if (s.profileVerdict) {
        PrintOut(std::string("profile verdict   ") +
                 analysis::VerdictText(s.profileVerdict->alarm) + " (" +
                 Printable(s.profileVerdict->profile) + ", when downloaded)");
    }
    PrintOut("host              " + Printable(record.host));
    PrintOut("program version   " + Printable(record.programVersion));
    // This PC's trail: the record's earlier versions and its signatures, each judged.
    if (o.url.empty()) {
        const archive::AuditListResult trail =
            archive::ListAudit({}, {.recordId = s.id, .kind = std::nullopt});
        const archive::Sha256Digest sha = archive::RecordSha256(record);
        const auto trusted = archive::ReadTrustedKeys(archive::TrustedKeyFiles());
        PrintOut("sha256            " + archive::Hex(sha));
        for (const archive::AuditEntry& e : trail.entries) {
            if (e.kind != archive::audit_kind::kArchived) continue;
            const auto details = nlohmann::json::parse(e.details, nullptr, false);
            if (details.contains("version")) {
                PrintOut("earlier version   " + details["version"].dump() + ", replaced " +
                         archive::IsoUtc(e.at) + " (entry " + std::to_string(e.seq) + ")");
            }
        }
        for (const archive::JudgedSignature& j :
             archive::JudgeSignatures(trail.entries, sha, trusted)) {
            const archive::SignedStatement& st = j.signature.statement;
            PrintOut("signed            " + st.meaning + " by " + Printable(st.signer) + " (" +
                     archive::Fingerprint(j.signature.publicKey) + ") " + archive::IsoUtc(st.at) +
                     ": " +
                     (j.check.problem.empty() ? "valid, trusted" : Printable(j.check.problem)));
        }
    }
    return kExitOk;
}

int RunExportArchived(const ArchiveOptions& o, const std::vector<ExportFormat>& formats) {
    const ExportFormat* format = nullptr;
    for (const ExportFormat& f : formats) {
        if (f.name == o.format) format = &f;
    }
    if (format == nullptr) return kExitUsage;
    archive::ArchivedRecord archived;
    if (const int status = Load(o, archived); status != kExitOk) return status;
    // As if just downloaded: the same page the export's download leaves behind.
    const device::DownloadedRecord record = archive::ToDownloaded(archived);
    info::DeviceRecord page;
    history::StoreDownloadIntoPage(page, record, device::DownloadStatus::Ok);
    ExportJob job{record, page, o.output};
    job.zoneOffset = o.zone;
    job.archiveId = archived.summary.id;
    job.sharedArchive = !o.url.empty();
    return format->write(job);
}

int RunCheck(const ArchiveOptions& o) {
    OpenedArchive opened = OpenForReading(o, false);
    if (opened.status != kExitOk) return opened.status;
    // Archives a writer set aside as damaged wait for recovery: not clean until recovered.
    std::vector<std::string> setAside;
    if (o.url.empty()) setAside = archive::SetAsideArchives(archive::DefaultArchivePath());
    if (!opened.store && setAside.empty()) {
        PrintOut("archive check: no archive yet at " + archive::DefaultArchivePath());
        return kExitOk;
    }
    archive::CheckResult check;
    if (opened.store) check = opened.store->Check();
    if (!check.error.ok()) {
        PrintError("archive check: " + check.error.Message());
        return kExitFailed;
    }
    for (const std::string& path : setAside) {
        check.problems.push_back("a damaged archive waits for vistrel-cli archive recover: " +
                                 path);
    }
    for (const std::string& problem : check.problems) PrintError("archive check: " + problem);
    if (!check.clean()) {
        PrintOut("archive check: " + std::to_string(check.problems.size()) + " problems in " +
                 std::to_string(check.records) + " records: damaged");
        return kExitFailed;
    }
    PrintOut("archive check: " + std::to_string(check.records) + " records, clean");
    return kExitOk;
}

// Opens this PC's archive as a writer (a damaged one is set aside first) and copies into it every
// intact record of the archives set aside, or of the one named; those set aside are renamed as
// recovered once read, and kept.
int RunRecover(const ArchiveOptions& o) {
    const std::string path = archive::DefaultArchivePath();
    auto opened = archive::OpenSqliteStore(path);
    if (!opened.error.ok()) {
        PrintError("archive recover: " + opened.error.Message());
        return kExitFailed;
    }
    for (const std::string& w : opened.warnings) PrintError("archive recover: " + w);
    const std::vector<std::string> damaged =
        o.from.empty() ? archive::SetAsideArchives(path) : std::vector<std::string>{o.from};
    if (damaged.empty()) {
        PrintOut("archive recover: no damaged archive to recover");
        return kExitOk;
    }
    int status = kExitOk;
    for (const std::string& from : damaged) {
        const archive::RecoverResult r = archive::RecoverArchive(from, *opened.store);
        if (!r.error.ok()) {
            PrintError("archive recover: " + from + ": " + r.error.Message());
            status = kExitFailed;
            continue;
        }
        for (const std::string& p : r.problems) PrintError("archive recover: " + from + ": " + p);
        std::string line =
            "archive recover: " + std::to_string(r.recovered) + " records recovered from " + from;
        if (!r.problems.empty()) {
            line += ", " + std::to_string(r.problems.size()) + " problems";
            status = kExitFailed;
        }
        if (o.from.empty()) {
            const std::string kept = archive::MarkRecovered(from);
            if (!kept.empty()) line += "; kept as " + kept;
        }
        PrintOut(line);
    }
    return status;
}

}  // namespace

int LoadArchivedRecord(const std::string& url, std::int64_t id, archive::ArchivedRecord& record) {
    ArchiveOptions o;
    o.url = url;
    o.id = id;
    return Load(o, record);
}

void AddArchiveCommand(CLI::App& app, Context& context) {
    auto o = std::make_shared<ArchiveOptions>();
    auto formats = std::make_shared<std::vector<ExportFormat>>(ExportFormats());
    CLI::App* command = app.add_subcommand(
        "archive", "The record archive: every downloaded record, listed, shown, exported, checked");
    // The same text on every machine (it goes into the manual page): the rule, not this
    // user's path.
    command->footer(
        "The archive is $XDG_DATA_HOME/vistrel/archive.sqlite3 "
        "(~/.local/share/vistrel/archive.sqlite3 when XDG_DATA_HOME is not set).");
    command->require_subcommand(1);

    CLI::App* list = command->add_subcommand("list", "List archived records, newest start first");
    list->add_option("--serial", o->serial,
                     "only this logger's records, its serial as `list` shows it")
        ->check(SerialNumberText());
    list->add_option("--since", o->since, "only records started on or after DATE (YYYY-MM-DD)");
    list->add_flag("--json", o->json, "print a JSON array instead, every record unless --limit");
    list->add_option("--limit", o->limit,
                     "at most N records (default 1000 in text, all in JSON; 0: all); when more "
                     "are left, standard error names the --before that lists the next ones")
        ->check(CLI::NonNegativeNumber);
    list->add_option("--before", o->before,
                     "only records started before TIME (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)");
    list->add_option("--verdict", o->verdict,
                     "only the records that pass or alarm under the profile (each is read back "
                     "and judged)")
        ->check(CLI::IsMember({"pass", "alarm"}));
    list->add_option("--profile", o->profile,
                     "judge each record by this alarm profile (default " +
                         std::string(analysis::kDefaultProfileName) + ") and show its verdict");
    list->callback([&context, o] {
        context.run = [o] {
            o->zone = LoggerZoneOffset(o->timeZone);
            return RunList(*o);
        };
    });

    CLI::App* show = command->add_subcommand("show", "Show one archived record");
    show->add_option("ID", o->id, "the record's id, as list shows it")->required();
    show->add_flag("--json", o->json, "print JSON instead, with every sample");
    show->callback([&context, o] {
        context.run = [o] {
            o->zone = LoggerZoneOffset(o->timeZone);
            return RunShow(*o);
        };
    });

    CLI::App* exp = command->add_subcommand(
        "export", "Write an archived record in an export format, as if just downloaded");
    exp->add_option("ID", o->id, "the record's id, as list shows it")->required();
    std::vector<std::string> names;
    std::string help = "the output format:";
    for (const ExportFormat& f : *formats) {
        names.push_back(f.name);
        help += "\n  " + f.name + ": " + f.description;
    }
    exp->add_option("--format", o->format, help)->check(CLI::IsMember(names));
    exp->add_option("--output", o->output,
                    "the file to write, or - for standard output (default: as the format says)");
    exp->callback([&context, o, formats] {
        context.run = [o, formats] {
            o->zone = LoggerZoneOffset(o->timeZone);
            return RunExportArchived(*o, *formats);
        };
    });

    CLI::App* check = command->add_subcommand(
        "check", "Check the archive's integrity: the database, and every record's bytes");
    for (CLI::App* reader : {list, show, exp}) AddLoggerZoneOption(*reader, o->timeZone);
    for (CLI::App* reader : {list, show, exp, check}) {
        reader->add_option("--archive", o->url,
                           "read the shared archive on this PostgreSQL server instead "
                           "(postgresql://HOST/DATABASE; passwords from ~/.pgpass)");
        AddServerTimeOptions(*reader, o->times);
    }
    check->callback([&context, o] { context.run = [o] { return RunCheck(*o); }; });

    CLI::App* recover = command->add_subcommand(
        "recover",
        "Copy every intact record of the damaged archives set aside (or of FILE) into the archive");
    recover->add_option("FILE", o->from,
                        "a damaged archive file to read (default: those set aside)");
    recover->callback([&context, o] { context.run = [o] { return RunRecover(*o); }; });
}

}  // namespace cli
