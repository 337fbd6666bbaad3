#include "archive/sqlite_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>

#include "archive/audit.h"
#include "archive/sqlite.h"
#include "archive/sqlite_files.h"
#include "platform/locations.h"

namespace archive {
namespace {

using sqlite::Database;
using sqlite::Statement;
using sqlite::Transaction;

// The statements of each schema step, in the order of kSchemaSteps. The summary columns live
// apart from the bytes, so that a list reads small rows only.
constexpr std::array<std::string_view, kSchemaVersion> kMigrations = {
    // 1
    "CREATE TABLE records ("
    " id INTEGER PRIMARY KEY,"
    " serial INTEGER NOT NULL,"
    " start_key INTEGER NOT NULL,"  // TimeKey of the header's start time
    " stop_key INTEGER NOT NULL,"
    " type INTEGER NOT NULL,"
    " language INTEGER NOT NULL,"  // 0 Chinese, 1 English
    " sample_count INTEGER NOT NULL,"
    " excursions INTEGER,"
    " first_downloaded INTEGER NOT NULL,"  // Unix seconds
    " last_downloaded INTEGER NOT NULL,"
    " host TEXT NOT NULL,"
    " program_version TEXT NOT NULL,"
    " UNIQUE (serial, start_key));"
    "CREATE INDEX records_newest ON records (start_key DESC, id DESC);"
    "CREATE TABLE record_bytes ("
    " id INTEGER PRIMARY KEY REFERENCES records (id) ON DELETE CASCADE,"
    " settings BLOB NOT NULL,"
    " header BLOB NOT NULL,"
    " note BLOB NOT NULL,"
    " temperature BLOB NOT NULL,"
    " humidity BLOB NOT NULL,"
    " digest INTEGER NOT NULL);",
    // 2: verdict 0 pass, 1 alarm (the logger's own limits; filled in for the records there by
    // FillVerdicts); profile and profile_verdict, the profile named at a download, or NULL.
    "ALTER TABLE records ADD COLUMN verdict INTEGER;"
    "ALTER TABLE records ADD COLUMN profile TEXT;"
    "ALTER TABLE records ADD COLUMN profile_verdict INTEGER;"
    "CREATE INDEX records_verdict ON records (verdict, start_key DESC, id DESC);",
    // 3
    "CREATE TABLE audit ("
    " seq INTEGER PRIMARY KEY,"  // 1, 2 ... without gaps
    " at INTEGER NOT NULL,"      // Unix seconds, UTC
    " kind TEXT NOT NULL,"
    " serial TEXT,"  // the logger's serial as its text
    " record_id INTEGER,"
    " user TEXT NOT NULL,"
    " host TEXT NOT NULL,"
    " program_version TEXT NOT NULL,"
    " details TEXT NOT NULL,"  // a JSON object
    " comment TEXT NOT NULL,"
    " previous BLOB NOT NULL,"  // the hash of entry seq - 1
    " hash BLOB NOT NULL);"
    "CREATE INDEX audit_serial ON audit (serial, seq);"
    // The last entry written, so that a trail cut short is found.
    "CREATE TABLE audit_head ("
    " one INTEGER PRIMARY KEY CHECK (one = 1),"
    " seq INTEGER NOT NULL,"
    " hash BLOB NOT NULL);"
    "CREATE TRIGGER audit_no_update BEFORE UPDATE ON audit"
    " BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END;"
    "CREATE TRIGGER audit_no_delete BEFORE DELETE ON audit"
    " BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END;"
    // The earlier contents of a trip, each as it was before a download replaced it.
    "CREATE TABLE record_versions ("
    " record_id INTEGER NOT NULL REFERENCES records (id),"
    " version INTEGER NOT NULL,"  // 1 the first content, 2 the next ...
    " replaced_at INTEGER NOT NULL,"
    " stop_key INTEGER NOT NULL,"
    " sample_count INTEGER NOT NULL,"
    " last_downloaded INTEGER NOT NULL,"
    " host TEXT NOT NULL,"
    " program_version TEXT NOT NULL,"
    " settings BLOB NOT NULL,"
    " header BLOB NOT NULL,"
    " note BLOB NOT NULL,"
    " temperature BLOB NOT NULL,"
    " humidity BLOB NOT NULL,"
    " digest INTEGER NOT NULL,"
    " PRIMARY KEY (record_id, version));"
    "CREATE TRIGGER record_versions_no_update BEFORE UPDATE ON record_versions"
    " BEGIN SELECT RAISE(ABORT, 'earlier versions are kept as they are'); END;"
    "CREATE TRIGGER record_versions_no_delete BEFORE DELETE ON record_versions"
    " BEGIN SELECT RAISE(ABORT, 'earlier versions are kept as they are'); END;",
    // 4: the trail's chains on a server; a local archive holds one trail already.
    "",
    // 5: clock_read_at, the PC's UTC clock (Unix seconds) when the settings block was read;
    // zone_offset, the logger's zone east of UTC in seconds (NULL: unknown); clock_drift, the
    // logger's clock less the PC's in seconds (NULL: unknown). All NULL before this step.
    "ALTER TABLE records ADD COLUMN clock_read_at INTEGER;"
    "ALTER TABLE records ADD COLUMN zone_offset INTEGER;"
    "ALTER TABLE records ADD COLUMN clock_drift INTEGER;"
    "ALTER TABLE record_versions ADD COLUMN clock_read_at INTEGER;"
    "ALTER TABLE record_versions ADD COLUMN zone_offset INTEGER;"
    "ALTER TABLE record_versions ADD COLUMN clock_drift INTEGER;",
};
// The step that starts the trail: the records archived before it enter the trail as adopted.
constexpr int kAuditStep = 3;
static_assert(kMigrations.size() == kSchemaSteps.size());

// The first schema version that keeps verdicts.
constexpr int kVerdictVersion = 2;
// The first that keeps the clock's reading at the download.
constexpr int kClockVersion = 5;

// The summary's columns of an archive of version, each prefixed (a table's alias and a dot, or
// nothing); an older archive gives NULL for what it lacks. The first kCheckedColumns are what a
// record's bytes are checked against (CheckRecord); all kSummaryColumns make the whole summary.
constexpr int kCheckedColumns = 8;
constexpr int kSummaryColumns = 13;
std::string SummaryColumns(int version, std::string_view prefix = {}, int count = kSummaryColumns) {
    struct Column {
        std::string_view name;
        bool verdicts;  // kept from the first version that keeps verdicts on
    };
    static constexpr std::array<Column, kSummaryColumns> kColumns = {{
        {"id", false},
        {"serial", false},
        {"start_key", false},
        {"stop_key", false},
        {"type", false},
        {"language", false},
        {"sample_count", false},
        {"verdict", true},
        {"excursions", false},
        {"first_downloaded", false},
        {"last_downloaded", false},
        {"profile", true},
        {"profile_verdict", true},
    }};
    std::string sql;
    for (int i = 0; i < count; ++i) {
        const Column& column = kColumns[static_cast<std::size_t>(i)];
        if (i > 0) sql += ", ";
        sql += column.verdicts && version < kVerdictVersion
                   ? std::string("NULL")
                   : std::string(prefix) + std::string(column.name);
    }
    return sql;
}

// The serial's eight bytes from the record's settings block (offset 21, counted from 1 here).
constexpr std::string_view kSerialBytes =
    "(SELECT substr(b.settings, 22, 8) FROM record_bytes b WHERE b.id = records.id)";

// The summary from the first count columns of SummaryColumns.
RecordSummary ReadSummary(const Statement& s, int count = kSummaryColumns) {
    RecordSummary r;
    r.id = s.Int(0);
    r.serial = static_cast<std::uint32_t>(s.Int(1));
    r.startTime = FromTimeKey(static_cast<std::uint64_t>(s.Int(2)));
    r.stopTime = FromTimeKey(static_cast<std::uint64_t>(s.Int(3)));
    r.type = static_cast<device::DeviceType>(s.Int(4) & 0x60);
    r.language = s.Int(5) == 0 ? device::Language::Chinese : device::Language::English;
    r.sampleCount = static_cast<std::uint32_t>(s.Int(6));
    if (!s.IsNull(7)) r.alarm = s.Int(7) != 0;
    if (count < kSummaryColumns) return r;
    if (!s.IsNull(8)) r.excursions = static_cast<std::uint32_t>(s.Int(8));
    r.firstDownloaded = s.Int(9);
    r.lastDownloaded = s.Int(10);
    if (!s.IsNull(11) && !s.IsNull(12))
        r.profileVerdict = ProfileVerdict{s.Text(11), s.Int(12) != 0};
    return r;
}

// Gives every record of an archive just brought to the first version that keeps verdicts its
// verdict, inside the migration's transaction. Bytes that do not make a record keep NULL: their
// record is damaged, and Check and Get say so.
Error FillVerdicts(Database& db) {
    std::vector<std::pair<std::int64_t, bool>> verdicts;
    Error error = db.ForEachRow(
        "SELECT id, settings, header, note, temperature, humidity FROM record_bytes ORDER BY id",
        [&verdicts](const Statement& row) {
            ArchivedRecord record;
            const auto copy = [](std::span<const std::uint8_t> from, auto& to) {
                if (from.size() != to.size()) return false;
                std::copy(from.begin(), from.end(), to.begin());
                return true;
            };
            if (!copy(row.Bytes(1), record.settingsBytes) ||
                !copy(row.Bytes(2), record.headerBytes)) {
                return;
            }
            const auto note = row.Bytes(3);
            const auto temperature = row.Bytes(4);
            const auto humidity = row.Bytes(5);
            record.noteBytes.assign(note.begin(), note.end());
            record.temperatureBytes.assign(temperature.begin(), temperature.end());
            record.humidityBytes.assign(humidity.begin(), humidity.end());
            if (const auto alarm = StoredAlarmOf(record)) verdicts.emplace_back(row.Int(0), *alarm);
        });
    if (!error.ok()) return error;
    Statement update = db.Prepare("UPDATE records SET verdict = ?1 WHERE id = ?2", error);
    if (!error.ok()) return error;
    for (const auto& [id, alarm] : verdicts) {
        update.Reset();
        update.Bind(1, std::int64_t{alarm ? 1 : 0}).Bind(2, id);
        if (error = update.Run("fill in a verdict"); !error.ok()) return error;
    }
    return {};
}

template <std::size_t N>
bool CopyFixed(std::span<const std::uint8_t> from, std::array<std::uint8_t, N>& to) {
    if (from.size() != N) return false;
    std::copy(from.begin(), from.end(), to.begin());
    return true;
}

std::int64_t DigestColumn(std::uint64_t digest) { return static_cast<std::int64_t>(digest); }

template <typename Result, typename Operation>
Result Guarded(const Operation& operation) {
    try {
        return operation();
    } catch (const std::exception& e) {
        Result failed;
        failed.error = {Status::Failed, e.what()};
        return failed;
    }
}

// The database's own integrity check: pages, and every index against its table.
Error IntegrityProblems(Database& db, std::vector<std::string>& problems) {
    return db.ForEachRow("PRAGMA integrity_check", [&problems](const Statement& row) {
        if (const std::string line = row.Text(0); line != "ok") {
            problems.push_back("database: " + line);
        }
    });
}

// Bytes without a record.
Error OrphanProblems(Database& db, std::vector<std::string>& problems) {
    std::int64_t orphans = 0;
    Error error = db.QueryInt(
        "SELECT count(*) FROM record_bytes WHERE id NOT IN (SELECT id FROM records)", orphans);
    if (error.ok() && orphans > 0) {
        problems.push_back(std::to_string(orphans) + " byte rows belong to no record");
    }
    return error;
}

// The integrity check as a writer runs it, only on a file it did not leave sound itself: a
// damaged unique index would let a trip be archived twice. A file too damaged to be checked is
// one problem more.
Error IntegrityCheck(Database& db, std::vector<std::string>& problems) {
    Error error = IntegrityProblems(db, problems);
    if (!error.ok() && error.status == Status::Damaged) {
        problems.push_back(error.detail);
        return {};
    }
    return error;
}

// The trips found more than once, each as a problem.
Error FindDuplicateTrips(Database& db, std::vector<std::string>& problems) {
    Error error = db.ForEachRow(
        "SELECT serial, start_key, count(*), group_concat(id, ', ') FROM records NOT INDEXED "
        "GROUP BY serial, start_key HAVING count(*) > 1",
        [&problems](const Statement& row) {
            problems.push_back("the trip of logger " + std::to_string(row.Int(0)) + " started " +
                               IsoLoggerTime(FromTimeKey(static_cast<std::uint64_t>(row.Int(1)))) +
                               " is archived " + std::to_string(row.Int(2)) + " times (ids " +
                               row.Text(3) + ")");
        });
    if (!error.ok() && error.status == Status::Damaged) {
        problems.push_back(error.detail);
        return {};
    }
    return error;
}

UnixSeconds NowUtc() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The trail's head; none when nothing has been written yet.
Error ReadHead(Database& db, std::optional<AuditHead>& head) {
    head.reset();
    Error error;
    Statement st = db.Prepare("SELECT seq, hash FROM audit_head WHERE one = 1", error);
    if (!error.ok()) return error;
    switch (st.Step()) {
        case Statement::StepResult::Row: {
            AuditHead h;
            h.seq = st.Int(0);
            if (!CopyFixed(st.Bytes(1), h.hash)) return {Status::Damaged, "the trail's head"};
            head = h;
            return {};
        }
        case Statement::StepResult::Done:
            return {};
        case Statement::StepResult::Error:
            break;
    }
    return db.LastError("read the trail's head");
}

// Appends one entry after the head and moves the head to it; the caller holds the write
// transaction, so that an entry and what it records are committed together.
Error AppendEntry(Database& db, const AuditEvent& event, const Actor& actor, UnixSeconds at,
                  std::int64_t* seq = nullptr) {
    std::optional<AuditHead> head;
    if (Error error = ReadHead(db, head); !error.ok()) return error;
    const AuditEntry e = MakeEntry(event, actor, at, head.value_or(AuditHead{}));
    Error error;
    Statement insert = db.Prepare(
        "INSERT INTO audit (seq, at, kind, serial, record_id, user, host, program_version, "
        "details, comment, previous, hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
        "?12)",
        error);
    if (!error.ok()) return error;
    insert.Bind(1, e.seq).Bind(2, e.at).Bind(3, std::string_view(e.kind));
    if (e.serial) {
        insert.Bind(4, std::string_view(*e.serial));
    } else {
        insert.BindNull(4);
    }
    if (e.recordId) {
        insert.Bind(5, *e.recordId);
    } else {
        insert.BindNull(5);
    }
    insert.Bind(6, std::string_view(e.user))
        .Bind(7, std::string_view(e.host))
        .Bind(8, std::string_view(e.programVersion))
        .Bind(9, std::string_view(e.details))
        .Bind(10, std::string_view(e.comment))
        .Bind(11, std::span<const std::uint8_t>(e.previous))
        .Bind(12, std::span<const std::uint8_t>(e.hash));
    if (error = insert.Run("append to the trail"); !error.ok()) return error;
    Statement move = db.Prepare(
        "INSERT INTO audit_head (one, seq, hash) VALUES (1, ?1, ?2) "
        "ON CONFLICT (one) DO UPDATE SET seq = excluded.seq, hash = excluded.hash",
        error);
    if (!error.ok()) return error;
    move.Bind(1, e.seq).Bind(2, std::span<const std::uint8_t>(e.hash));
    if (error = move.Run("move the trail's head"); !error.ok()) return error;
    if (seq != nullptr) *seq = e.seq;
    return {};
}

AuditEntry ReadEntry(const Statement& st) {
    AuditEntry e;
    e.seq = st.Int(0);
    e.at = st.Int(1);
    e.kind = st.Text(2);
    if (!st.IsNull(3)) e.serial = st.Text(3);
    if (!st.IsNull(4)) e.recordId = st.Int(4);
    e.user = st.Text(5);
    e.host = st.Text(6);
    e.programVersion = st.Text(7);
    e.details = st.Text(8);
    e.comment = st.Text(9);
    // A digest of the wrong length stays all zero and fails the check.
    CopyFixed(st.Bytes(10), e.previous);
    CopyFixed(st.Bytes(11), e.hash);
    return e;
}

constexpr std::string_view kEntryColumns =
    "seq, at, kind, serial, record_id, user, host, program_version, details, comment, previous, "
    "hash";

Error ReadEntries(Database& db, const AuditFilter& filter, std::vector<AuditEntry>& entries) {
    std::string sql = "SELECT " + std::string(kEntryColumns) + " FROM audit WHERE 1";
    if (filter.serial) sql += " AND serial = ?1";
    if (filter.since) sql += " AND at >= ?2";
    if (filter.recordId) sql += " AND record_id = ?3";
    if (filter.kind) sql += " AND kind = ?4";
    if (filter.fromSeq) sql += " AND seq >= ?5";
    sql += " ORDER BY seq";
    if (filter.limit > 0) sql += " LIMIT " + std::to_string(filter.limit);
    Error error;
    Statement st = db.Prepare(sql, error);
    if (!error.ok()) return error;
    if (filter.serial) st.Bind(1, std::string_view(*filter.serial));
    if (filter.since) st.Bind(2, *filter.since);
    if (filter.recordId) st.Bind(3, *filter.recordId);
    if (filter.kind) st.Bind(4, std::string_view(*filter.kind));
    if (filter.fromSeq) st.Bind(5, *filter.fromSeq);
    for (;;) {
        switch (st.Step()) {
            case Statement::StepResult::Row:
                entries.push_back(ReadEntry(st));
                continue;
            case Statement::StepResult::Done:
                return {};
            case Statement::StepResult::Error:
                return db.LastError("read the trail");
        }
    }
}

// A record's content as RecordSha256 hashes it, from the columns settings .. humidity from
// first on.
Sha256Digest StoredSha256(const Statement& st, int first) {
    ArchivedRecord r;
    CopyFixed(st.Bytes(first), r.settingsBytes);
    CopyFixed(st.Bytes(first + 1), r.headerBytes);
    for (auto [column, to] :
         {std::pair{first + 2, &r.noteBytes}, std::pair{first + 3, &r.temperatureBytes},
          std::pair{first + 4, &r.humidityBytes}}) {
        const auto bytes = st.Bytes(column);
        to->assign(bytes.begin(), bytes.end());
    }
    return RecordSha256(r);
}

// Every record's content, current and earlier, for the check against the trail.
Error ReadRecordFacts(Database& db, std::vector<RecordFact>& facts) {
    for (const std::string_view sql :
         {"SELECT id, 0, settings, header, note, temperature, humidity FROM record_bytes "
          "ORDER BY id",
          "SELECT record_id, version, settings, header, note, temperature, humidity FROM "
          "record_versions ORDER BY record_id, version"}) {
        Error error = db.ForEachRow(sql, [&facts](const Statement& row) {
            facts.push_back({row.Int(0), static_cast<int>(row.Int(1)), StoredSha256(row, 2)});
        });
        if (!error.ok()) return error;
    }
    return {};
}

// The records archived before the trail began enter it, each as it is now.
Error AdoptRecords(Database& db) {
    struct Adopted {
        std::int64_t id;
        std::string serial;
        std::int64_t samples;
        Sha256Digest sha256;
    };
    std::vector<Adopted> adopted;
    Error error = db.ForEachRow(
        "SELECT r.id, r.serial, r.sample_count, b.settings, b.header, b.note, b.temperature, "
        "b.humidity FROM records r JOIN record_bytes b ON b.id = r.id ORDER BY r.id",
        [&adopted](const Statement& row) {
            const auto digits = SerialDigitsFrom(row.Bytes(3));
            adopted.push_back({row.Int(0),
                               digits ? device::SerialText(*digits) : std::to_string(row.Int(1)),
                               row.Int(2), StoredSha256(row, 3)});
        });
    if (!error.ok()) return error;
    const Actor actor = CurrentActor();
    const UnixSeconds now = NowUtc();
    for (const Adopted& a : adopted) {
        AuditEvent event;
        event.kind = std::string(audit_kind::kArchived);
        event.serial = a.serial;
        event.recordId = a.id;
        event.details = {{"outcome", "adopted"}, {"sha256", Hex(a.sha256)}, {"samples", a.samples}};
        if (error = AppendEntry(db, event, actor, now); !error.ok()) return error;
    }
    return {};
}

// The record's clock reading and the drift it gives, into the row of id.
Error WriteClockReading(Database& db, std::int64_t id, const ArchivedRecord& record) {
    Error error;
    Statement st = db.Prepare(
        "UPDATE records SET clock_read_at = ?1, zone_offset = ?2, clock_drift = ?3 WHERE id = ?4",
        error);
    if (!error.ok()) return error;
    const std::optional<device::ClockReading>& reading = record.clockReading;
    const std::optional<std::int64_t> drift = StoredDrift(record);
    if (reading)
        st.Bind(1, reading->pcUtc);
    else
        st.BindNull(1);
    if (reading && reading->zoneOffsetSeconds) {
        st.Bind(2, std::int64_t{*reading->zoneOffsetSeconds});
    } else {
        st.BindNull(2);
    }
    if (drift)
        st.Bind(3, *drift);
    else
        st.BindNull(3);
    st.Bind(4, id);
    return st.Run("write the clock's reading");
}

// What a store remembers of the files it was opened on.
struct StoreFiles {
    std::string path;              // the archive's main file
    bool writer = false;           // a writer marks the file it leaves as sound when it closes
    bool empty = false;            // a reader of a file with nothing in it yet: no records
    int version = kSchemaVersion;  // a reader's file may be of an older schema
    files::WalCheck wal;           // the log as it was checked at open
    std::string snapshot;          // a reader's working copy, removed when it closes
    // The file a reader reads without locks because nobody writes it meanwhile (the main file
    // without a log, or the working copy): another connection on it reads the same state.
    std::string unchanging;
};

// Where a writer notes the identity of the main file it left sound, so that the next writer
// needs no integrity check of an unchanged file. Any other program's write changes the identity.
std::string SoundNotePath(const std::string& path) { return path + "-sound"; }

void NoteSound(const std::string& path) {
    const files::FileExam exam = files::ExamineFile(path);
    if (exam.kind != files::FileKind::Regular) return;
    const files::FileIdentity& i = exam.identity;
    const std::string text = std::to_string(i.device) + " " + std::to_string(i.inode) + " " +
                             std::to_string(i.size) + " " + std::to_string(i.modifiedNs) + " " +
                             std::to_string(i.changedNs) + "\n";
    // Not flushed to the disk: a lost note only costs the next writer an integrity check.
    const std::string temporary = SoundNotePath(path) + "." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) == 0 && written &&
        ::rename(temporary.c_str(), SoundNotePath(path).c_str()) == 0) {
        return;
    }
    ::unlink(temporary.c_str());
}

bool NotedSound(const std::string& path, const files::FileIdentity& identity) {
    const files::FileExam note = files::ExamineFile(SoundNotePath(path));
    if (note.kind != files::FileKind::Regular || note.identity.size > 200) return false;
    std::ifstream in(SoundNotePath(path));
    files::FileIdentity noted;
    in >> noted.device >> noted.inode >> noted.size >> noted.modifiedNs >> noted.changedNs;
    return in && noted == identity;
}

class SqliteStore final : public Store {
  public:
    SqliteStore(Database db, StoreFiles files) : m_db(std::move(db)), m_files(std::move(files)) {}
    ~SqliteStore() override {
        m_db.Close();
        if (m_files.writer) NoteSound(m_files.path);
        if (!m_files.snapshot.empty()) ::unlink(m_files.snapshot.c_str());
    }
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // Each operation turns a failed allocation into an error, so that no exception leaves the
    // archive.
    PutResult Put(const ArchivedRecord& record) override {
        if (!m_files.writer) {
            return {{Status::Unavailable, m_files.path + " is open for reading only"},
                    0,
                    PutOutcome::Added};
        }
        return Guarded<PutResult>(
            [&] { return PutUnguarded(record, RecordSha256(record), nullptr, false); });
    }
    // Put of a record FromDownloaded has just made (and so checked, its summary derived from its
    // bytes), with the record's digest known (RecordSha256) and, when given, the trail's entry
    // for a file written from it in the same transaction, after the record's own (see
    // ArchiveDownload).
    PutResult PutDownloaded(const ArchivedRecord& record, const Sha256Digest& sha256,
                            const AuditEvent* alongside) {
        if (!m_files.writer) return Put(record);
        return Guarded<PutResult>([&] { return PutUnguarded(record, sha256, alongside, true); });
    }
    ListResult List(const ListFilter& filter) override {
        if (m_files.empty) return {};
        return Guarded<ListResult>([&] { return ListUnguarded(filter); });
    }
    GetResult Get(std::int64_t id) override {
        if (m_files.empty) return {{Status::NotFound, "id " + std::to_string(id)}, {}};
        return Guarded<GetResult>([&] { return GetUnguarded(id); });
    }
    CheckResult Check() override {
        return Guarded<CheckResult>([&] { return CheckUnguarded(); });
    }
    bool KeepsVerdicts() const override {
        return m_files.empty || m_files.version >= kVerdictVersion;
    }
    ListResult Latest() override {
        if (m_files.empty) return {};
        return Guarded<ListResult>([&] { return LatestUnguarded(); });
    }

    Error TrailFrom(std::int64_t from, std::size_t limit,
                    std::vector<AuditEntry>& entries) override {
        AuditFilter filter;
        filter.fromSeq = from;
        filter.limit = limit;
        struct Read {
            Error error;
        };
        return Guarded<Read>([&] { return Read{ReadTrail(filter, entries, nullptr, nullptr)}; })
            .error;
    }

    // Added to the details of the entry each Put writes.
    void SetAuditDetails(nlohmann::json details) { m_auditDetails = std::move(details); }

    Error Append(const AuditEvent& event, std::int64_t* seq) {
        if (!m_files.writer)
            return {Status::Unavailable, m_files.path + " is open for reading only"};
        Transaction transaction(m_db);
        if (Error error = transaction.Begin(); !error.ok()) return error;
        if (Error error = AppendEntry(m_db, event, CurrentActor(), NowUtc(), seq); !error.ok()) {
            return error;
        }
        return transaction.Commit();
    }

    // The trail, its head and every record's content, in one read transaction.
    Error ReadTrail(const AuditFilter& filter, std::vector<AuditEntry>& entries,
                    std::optional<AuditHead>* head, std::vector<RecordFact>* facts,
                    bool* predates = nullptr) {
        if (m_files.empty) return {};
        // An archive from before the trail has none yet: its next write starts it.
        if (m_files.version < kAuditStep) {
            if (head != nullptr) head->reset();
            if (predates != nullptr) *predates = true;
            return {};
        }
        if (Error error = m_db.Exec("BEGIN"); !error.ok()) return error;
        struct EndRead {
            Database& db;
            ~EndRead() { db.Exec("COMMIT"); }
        } endRead{m_db};
        if (Error error = ReadEntries(m_db, filter, entries); !error.ok()) return error;
        if (head != nullptr) {
            if (Error error = ReadHead(m_db, *head); !error.ok()) return error;
        }
        if (facts != nullptr) return ReadRecordFacts(m_db, *facts);
        return {};
    }

  private:
    // derived: the record's summary was made from its bytes (FromDownloaded), which checked
    // them; otherwise they are checked here against the summary.
    PutResult PutUnguarded(const ArchivedRecord& record, const Sha256Digest& sha256,
                           const AuditEvent* alongside, bool derived);
    ListResult ListUnguarded(const ListFilter& filter);
    ListResult LatestUnguarded();
    ListResult Rows(Statement& st, const char* what);
    GetResult GetUnguarded(std::int64_t id);
    CheckResult CheckUnguarded();

    // Reads one record by id: Ok, NotFound, or a database error; bytes that no longer match
    // their digest or summary are Damaged.
    Error Load(std::int64_t id, ArchivedRecord& record);

    Database m_db;
    StoreFiles m_files;
    nlohmann::json m_auditDetails = nlohmann::json::object();
};

PutResult SqliteStore::PutUnguarded(const ArchivedRecord& record, const Sha256Digest& sha256,
                                    const AuditEvent* alongside, bool derived) {
    PutResult result;
    if (const auto problems = derived ? std::vector<std::string>() : CheckRecord(record);
        !problems.empty()) {
        result.error = {Status::InvalidRecord, problems.front()};
        return result;
    }
    const RecordSummary& s = record.summary;
    const auto startKey = static_cast<std::int64_t>(TimeKey(s.startTime));
    const auto stopKey = static_cast<std::int64_t>(TimeKey(s.stopTime));

    Transaction transaction(m_db);
    if (result.error = transaction.Begin(); !result.error.ok()) return result;

    Error error;
    Statement find = m_db.Prepare(
        "SELECT r.id, r.sample_count, b.settings, b.header, b.note, b.temperature, b.humidity "
        "FROM records r JOIN record_bytes b ON b.id = r.id "
        "WHERE r.serial = ? AND r.start_key = ?",
        error);
    if (!error.ok()) return {error, 0, PutOutcome::Added};
    find.Bind(1, std::int64_t{s.serial}).Bind(2, startKey);
    std::optional<std::int64_t> existing;
    std::uint32_t archivedCount = 0;
    Sha256Digest archivedSha256{};
    switch (find.Step()) {
        case Statement::StepResult::Row:
            existing = find.Int(0);
            archivedCount = static_cast<std::uint32_t>(find.Int(1));
            archivedSha256 = StoredSha256(find, 2);
            // The number is the key, and serials of other bytes than digits can share one with
            // another logger: a trip of another logger started at the same time is never
            // replaced or taken for this one.
            if (const auto held = SerialDigitsFrom(find.Bytes(2)),
                mine = SerialDigitsFrom(record.settingsBytes);
                held && mine && *held != *mine) {
                return {{Status::Failed, SameKeyText(*existing, *held, *mine, s.startTime)},
                        0,
                        PutOutcome::Added};
            }
            break;
        case Statement::StepResult::Done:
            break;
        case Statement::StepResult::Error:
            return {m_db.LastError("find trip"), 0, PutOutcome::Added};
    }
    find.Reset();

    // The verdict follows from the bytes, whatever the summary brought: a summary's own verdict
    // has just been checked against them (CheckRecord), and only a summary without one is
    // judged here.
    const bool alarm = s.alarm ? *s.alarm : LoggerLimitsAlarm(ToDownloaded(record));
    const auto bindSummary = [&](Statement& st) {
        st.Bind(1, std::int64_t{s.serial})
            .Bind(2, startKey)
            .Bind(3, stopKey)
            .Bind(4, std::int64_t{static_cast<std::uint8_t>(s.type)})
            .Bind(5, std::int64_t{s.language == device::Language::Chinese ? 0 : 1})
            .Bind(6, std::int64_t{s.sampleCount});
        if (s.excursions) {
            st.Bind(7, std::int64_t{*s.excursions});
        } else {
            st.BindNull(7);
        }
        st.Bind(8, s.lastDownloaded).Bind(9, std::string_view(record.host));
        st.Bind(10, std::string_view(record.programVersion));
        st.Bind(11, std::int64_t{alarm ? 1 : 0});
        if (s.profileVerdict) {
            st.Bind(12, std::string_view(s.profileVerdict->profile))
                .Bind(13, std::int64_t{s.profileVerdict->alarm ? 1 : 0});
        } else {
            st.BindNull(12).BindNull(13);
        }
    };
    const auto bindBytes = [&](Statement& st, std::int64_t id) {
        st.Bind(1, id)
            .Bind(2, std::span<const std::uint8_t>(record.settingsBytes))
            .Bind(3, std::span<const std::uint8_t>(record.headerBytes))
            .Bind(4, std::span<const std::uint8_t>(record.noteBytes))
            .Bind(5, std::span<const std::uint8_t>(record.temperatureBytes))
            .Bind(6, std::span<const std::uint8_t>(record.humidityBytes))
            .Bind(7, DigestColumn(ContentDigest(record)));
    };

    AuditEvent event;
    event.kind = std::string(audit_kind::kArchived);
    event.serial = SerialTextOf(s);
    event.details = {{"start", IsoLoggerTime(s.startTime)},
                     {"stop", IsoLoggerTime(s.stopTime)},
                     {"samples", s.sampleCount},
                     {"sha256", Hex(sha256)}};
    bool writeBytes = true;
    std::int64_t id = 0;
    if (!existing) {
        Statement insert = m_db.Prepare(
            "INSERT INTO records (serial, start_key, stop_key, type, language, sample_count, "
            "excursions, last_downloaded, host, program_version, verdict, profile, "
            "profile_verdict, first_downloaded) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
            error);
        if (!error.ok()) return {error, 0, PutOutcome::Added};
        bindSummary(insert);
        insert.Bind(14, s.firstDownloaded);
        if (error = insert.Run("insert record"); !error.ok()) return {error, 0, PutOutcome::Added};
        id = m_db.LastInsertId();
        result.outcome = PutOutcome::Added;
        event.details["outcome"] = "added";
    } else if (s.sampleCount >= archivedCount) {
        id = *existing;
        result.outcome = PutOutcome::Updated;
        if (archivedSha256 == sha256) {
            event.details["outcome"] = "unchanged";
            writeBytes = false;
        } else {
            // The content it replaces stays, as the trip's next earlier version.
            Statement keep = m_db.Prepare(
                "INSERT INTO record_versions (record_id, version, replaced_at, stop_key, "
                "sample_count, last_downloaded, host, program_version, settings, header, note, "
                "temperature, humidity, digest, clock_read_at, zone_offset, clock_drift) "
                "SELECT r.id, (SELECT coalesce(max(version), 0) + 1 FROM record_versions "
                "WHERE record_id = r.id), ?2, r.stop_key, r.sample_count, r.last_downloaded, "
                "r.host, r.program_version, b.settings, b.header, b.note, b.temperature, "
                "b.humidity, b.digest, r.clock_read_at, r.zone_offset, r.clock_drift "
                "FROM records r JOIN record_bytes b ON b.id = r.id WHERE r.id = ?1",
                error);
            if (!error.ok()) return {error, 0, PutOutcome::Updated};
            keep.Bind(1, id).Bind(2, s.lastDownloaded);
            if (error = keep.Run("keep the earlier version"); !error.ok()) {
                return {error, 0, PutOutcome::Updated};
            }
            std::int64_t version = 0;
            Statement latest = m_db.Prepare(
                "SELECT max(version) FROM record_versions WHERE record_id = ?1", error);
            if (!error.ok()) return {error, 0, PutOutcome::Updated};
            latest.Bind(1, id);
            if (latest.Step() != Statement::StepResult::Row) {
                return {m_db.LastError("count versions"), 0, PutOutcome::Updated};
            }
            version = latest.Int(0);
            event.details["outcome"] = "replaced";
            event.details["version"] = version;
            event.details["previous_sha256"] = Hex(archivedSha256);
        }
        Statement update = m_db.Prepare(
            "UPDATE records SET serial = ?1, start_key = ?2, stop_key = ?3, type = ?4, "
            "language = ?5, sample_count = ?6, excursions = ?7, last_downloaded = ?8, host = ?9, "
            "program_version = ?10, verdict = ?11, "
            // A profile's verdict goes with the bytes it judged: a download naming none keeps
            // it while the samples are the same, and drops it when more replace them.
            "profile = CASE WHEN ?12 IS NOT NULL THEN ?12 WHEN ?6 > sample_count THEN NULL "
            "ELSE profile END, "
            "profile_verdict = CASE WHEN ?12 IS NOT NULL THEN ?13 WHEN ?6 > sample_count THEN "
            "NULL ELSE profile_verdict END WHERE id = ?14",
            error);
        if (!error.ok()) return {error, 0, PutOutcome::Updated};
        bindSummary(update);
        update.Bind(14, id);
        if (error = update.Run("update record"); !error.ok()) {
            return {error, 0, PutOutcome::Updated};
        }
    } else {
        // Fewer samples than archived for the same trip: keep every archived sample.
        id = *existing;
        Statement touch =
            m_db.Prepare("UPDATE records SET last_downloaded = ?1 WHERE id = ?2", error);
        if (!error.ok()) return {error, 0, PutOutcome::Kept};
        touch.Bind(1, s.lastDownloaded).Bind(2, id);
        if (error = touch.Run("touch record"); !error.ok()) return {error, 0, PutOutcome::Kept};
        result.outcome = PutOutcome::Kept;
        writeBytes = false;
        event.details["outcome"] = "kept";
        event.details["downloaded_samples"] = s.sampleCount;
        event.details["samples"] = archivedCount;
        event.details["sha256"] = Hex(archivedSha256);
        event.details["downloaded_sha256"] = Hex(sha256);
    }

    if (result.outcome != PutOutcome::Kept) {
        // The clock's reading goes with the bytes whose clock it read.
        if (error = WriteClockReading(m_db, id, record); !error.ok()) {
            return {error, 0, result.outcome};
        }
    }
    if (writeBytes) {
        Statement bytes = m_db.Prepare(
            "INSERT OR REPLACE INTO record_bytes (id, settings, header, note, temperature, "
            "humidity, digest) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            error);
        if (!error.ok()) return {error, 0, result.outcome};
        bindBytes(bytes, id);
        if (error = bytes.Run("write bytes"); !error.ok()) return {error, 0, result.outcome};
    }
    event.recordId = id;
    for (const auto& [key, value] : m_auditDetails.items()) event.details[key] = value;
    const Actor actor = CurrentActor();
    const UnixSeconds now = NowUtc();
    if (error = AppendEntry(m_db, event, actor, now); !error.ok()) {
        return {error, 0, result.outcome};
    }
    if (alongside != nullptr) {
        AuditEvent file = *alongside;
        file.recordId = id;
        if (error = AppendEntry(m_db, file, actor, now); !error.ok()) {
            return {error, 0, result.outcome};
        }
    }
    if (error = transaction.Commit(); !error.ok()) return {error, 0, result.outcome};
    result.id = id;
    return result;
}

ListResult SqliteStore::ListUnguarded(const ListFilter& filter) {
    ListResult result;
    if (filter.alarm && !KeepsVerdicts()) {
        result.error = {Status::Failed, "this archive keeps no verdicts yet"};
        return result;
    }
    std::string sql = "SELECT " + SummaryColumns(m_files.version) + ", " +
                      std::string(kSerialBytes) + " FROM records WHERE 1";
    // The number finds the trips (it is the stored key); the bytes tell serials of other bytes
    // with the same number apart.
    if (filter.serial) sql += " AND serial = ?1 AND " + std::string(kSerialBytes) + " = ?6";
    if (filter.alarm) sql += " AND verdict = ?5";
    if (filter.since) sql += " AND start_key >= ?2";
    if (filter.before) sql += " AND start_key < ?3";
    sql += " ORDER BY start_key DESC, id DESC";
    if (filter.limit > 0) sql += " LIMIT ?4";
    Error error;
    Statement st = m_db.Prepare(sql, error);
    if (!error.ok()) return {error, {}};
    if (filter.serial) {
        st.Bind(1, std::int64_t{device::SerialValue(*filter.serial)});
        st.Bind(6, std::span<const std::uint8_t>(*filter.serial));
    }
    if (filter.since) st.Bind(2, static_cast<std::int64_t>(TimeKey(*filter.since)));
    if (filter.before) st.Bind(3, static_cast<std::int64_t>(TimeKey(*filter.before)));
    if (filter.limit > 0) st.Bind(4, static_cast<std::int64_t>(filter.limit));
    if (filter.alarm) st.Bind(5, std::int64_t{*filter.alarm ? 1 : 0});
    return Rows(st, "list");
}

ListResult SqliteStore::Rows(Statement& st, const char* what) {
    ListResult result;
    for (;;) {
        switch (st.Step()) {
            case Statement::StepResult::Row:
                result.records.push_back(ReadSummary(st));
                result.records.back().serialDigits = SerialDigitsFrom(st.Bytes(13));
                continue;
            case Statement::StepResult::Done:
                return result;
            case Statement::StepResult::Error:
                result.error = m_db.LastError(what);
                result.records.clear();
                return result;
        }
    }
}

ListResult SqliteStore::LatestUnguarded() {
    // Each serial found from the one before in the trip index (serial, start_key), and its
    // newest trip read there: one index step per logger, however many trips each has.
    Error error;
    Statement st = m_db.Prepare(
        "WITH RECURSIVE s(serial) AS ("
        " SELECT (SELECT min(serial) FROM records)"
        " UNION ALL"
        " SELECT (SELECT min(serial) FROM records WHERE serial > s.serial) FROM s"
        " WHERE s.serial IS NOT NULL) SELECT " +
            SummaryColumns(m_files.version, "r.") +
            ", (SELECT substr(b.settings, 22, 8) FROM record_bytes b WHERE b.id = r.id)"
            " FROM s JOIN records r ON r.id = (SELECT id FROM records WHERE serial = s.serial "
            "ORDER BY start_key DESC LIMIT 1) ORDER BY r.serial",
        error);
    if (!error.ok()) return {error, {}};
    return Rows(st, "latest");
}

// A record with its bytes from an archive of version, in the columns ReadRecordRow reads: the
// whole record, or only what its bytes are checked against.
std::string RecordQuery(int version, bool whole = true) {
    return "SELECT " + SummaryColumns(version, "r.", whole ? kSummaryColumns : kCheckedColumns) +
           (whole ? ", r.host, r.program_version" : "") +
           ", b.settings, b.header, b.note, b.temperature, b.humidity, b.digest, b.id" +
           (!whole                     ? ""
            : version >= kClockVersion ? ", r.clock_read_at, r.zone_offset"
                                       : ", NULL, NULL") +
           " FROM records r LEFT JOIN record_bytes b ON b.id = r.id";
}

// The record in a row of RecordQuery; Damaged when its bytes are lost, of the wrong length,
// changed since they were archived or inconsistent with the summary. A record that is not read
// whole keeps its buffers from the row before, so that a scan does not allocate for each row.
Error ReadRecordRow(const Statement& st, ArchivedRecord& record, bool whole = true) {
    const int bytes = whole ? kSummaryColumns + 2 : kCheckedColumns;
    if (whole) {
        record = {};
        record.summary = ReadSummary(st);
        record.summary.serialDigits = SerialDigitsFrom(st.Bytes(bytes));
        record.host = st.Text(kSummaryColumns);
        record.programVersion = st.Text(kSummaryColumns + 1);
        if (!st.IsNull(bytes + 7)) {
            record.clockReading = device::ClockReading{st.Int(bytes + 7), std::nullopt};
            if (!st.IsNull(bytes + 8)) {
                record.clockReading->zoneOffsetSeconds =
                    static_cast<std::int32_t>(st.Int(bytes + 8));
            }
        }
    } else {
        record.summary = ReadSummary(st, kCheckedColumns);
    }
    const auto damaged = [&st](std::string_view what) {
        return Error{Status::Damaged, "record " + std::to_string(st.Int(0)) + std::string(what)};
    };
    if (st.IsNull(bytes + 6)) return damaged(" has lost its bytes");
    if (!CopyFixed(st.Bytes(bytes), record.settingsBytes) ||
        !CopyFixed(st.Bytes(bytes + 1), record.headerBytes)) {
        return damaged(": settings block or header of the wrong length");
    }
    for (auto [column, to] :
         {std::pair{bytes + 2, &record.noteBytes}, std::pair{bytes + 3, &record.temperatureBytes},
          std::pair{bytes + 4, &record.humidityBytes}}) {
        const auto from = st.Bytes(column);
        to->assign(from.begin(), from.end());
    }
    if (DigestColumn(ContentDigest(record)) != st.Int(bytes + 5)) {
        return damaged(": its bytes changed after they were archived");
    }
    if (const auto problems = CheckRecord(record); !problems.empty()) {
        return damaged(": " + problems.front());
    }
    return {};
}

Error SqliteStore::Load(std::int64_t id, ArchivedRecord& record) {
    Error error;
    Statement st = m_db.Prepare(RecordQuery(m_files.version) + " WHERE r.id = ?1", error);
    if (!error.ok()) return error;
    st.Bind(1, id);
    switch (st.Step()) {
        case Statement::StepResult::Row:
            return ReadRecordRow(st, record);
        case Statement::StepResult::Done:
            return {Status::NotFound, "id " + std::to_string(id)};
        case Statement::StepResult::Error:
            break;
    }
    return m_db.LastError("get");
}

GetResult SqliteStore::GetUnguarded(std::int64_t id) {
    GetResult result;
    result.error = Load(id, result.record);
    if (!result.error.ok()) result.record = {};
    return result;
}

CheckResult SqliteStore::CheckUnguarded() {
    CheckResult result;
    // The log first: what SQLite cannot read of it is not in anything the database checks.
    result.problems = m_files.wal.damage;
    if (m_files.empty) return result;
    // One read transaction: the check sees one state of the archive while others write.
    if (Error error = m_db.Exec("BEGIN"); !error.ok()) return {error, 0, {}};
    struct EndRead {
        Database& db;
        ~EndRead() { db.Exec("COMMIT"); }
    } endRead{m_db};
    // The database's own structure, its trips and its bytes, each part reported in this order.
    // On a file that nobody writes meanwhile each part has a connection of its own and runs
    // beside the others and the record scan; a live archive is checked part after part in this
    // transaction, so that all of them see the same state.
    using Part = Error (*)(Database&, std::vector<std::string>&);
    constexpr std::array<Part, 3> kParts = {IntegrityProblems, FindDuplicateTrips, OrphanProblems};
    std::array<std::vector<std::string>, kParts.size()> partProblems;
    std::array<Database, kParts.size()> beside;
    std::array<std::future<Error>, kParts.size()> partChecked;
    for (std::size_t i = 0; i < kParts.size(); ++i) {
        if (!m_files.unchanging.empty() &&
            beside[i].OpenForReading(m_files.unchanging, Database::ReadMode::Immutable).ok()) {
            partChecked[i] =
                std::async(std::launch::async | std::launch::deferred,
                           [part = kParts[i], &db = beside[i], &problems = partProblems[i]] {
                               return part(db, problems);
                           });
        } else if (Error error = kParts[i](m_db, partProblems[i]); !error.ok()) {
            result.error = error;
            return result;
        }
    }
    // Every record, read back in one scan and checked against its digest and summary.
    std::vector<std::string> found;
    std::size_t records = 0;
    ArchivedRecord record;
    Error error = m_db.ForEachRow(RecordQuery(m_files.version, false) + " ORDER BY r.id",
                                  [&](const Statement& row) {
                                      ++records;
                                      const Error read = ReadRecordRow(row, record, false);
                                      if (read.status == Status::Damaged) {
                                          found.push_back(read.detail);
                                      }
                                  });
    if (!error.ok() && error.status == Status::Damaged) {
        // A page the scan cannot read ends it: then record by record, so that every record that
        // can be read is still checked and every one that cannot is named.
        found.assign(1, error.detail);
        std::vector<std::int64_t> ids;
        error = m_db.ForEachRow("SELECT id FROM records ORDER BY id",
                                [&ids](const Statement& row) { ids.push_back(row.Int(0)); });
        if (error.ok() || error.status == Status::Damaged) {
            error = {};
            for (const std::int64_t id : ids) {
                if (Error read = Load(id, record); read.status == Status::Damaged) {
                    found.push_back(read.detail);
                } else if (!read.ok()) {
                    error = read;
                    break;
                }
            }
        }
        records = ids.size();
    }
    for (std::size_t i = 0; i < kParts.size(); ++i) {
        if (!partChecked[i].valid()) continue;
        if (Error checked = partChecked[i].get(); !checked.ok() && result.error.ok()) {
            result.error = checked;
        }
    }
    if (result.error.ok()) result.error = error;
    if (!result.error.ok()) return result;
    for (const auto& problems : partProblems) {
        result.problems.insert(result.problems.end(), problems.begin(), problems.end());
    }
    result.problems.insert(result.problems.end(), found.begin(), found.end());
    result.records = records;
    return result;
}

// Version, application id and migrations; the connection is open, nothing written yet.
// What the file says of itself, read in one snapshot: its schema version, its application id,
// and how many tables it has.
struct FileIdentity {
    std::int64_t version = 0;
    std::int64_t applicationId = 0;
    std::int64_t tables = 0;
};

// Inside a transaction, so that the three come from one state of the file.
Error ReadIdentity(Database& db, FileIdentity& identity) {
    Error error = db.QueryInt("PRAGMA user_version", identity.version);
    if (error.ok()) error = db.QueryInt("PRAGMA application_id", identity.applicationId);
    if (error.ok()) error = db.QueryInt("SELECT count(*) FROM sqlite_schema", identity.tables);
    return error;
}

// Refuses a newer archive and anyone else's database before anything is written.
Error CheckIdentity(const FileIdentity& identity, const std::string& path) {
    if (identity.version > kSchemaVersion) {
        return {Status::NewerVersion,
                path + " has schema version " + std::to_string(identity.version) +
                    ", this program knows up to " + std::to_string(kSchemaVersion)};
    }
    const bool ours =
        identity.applicationId == kSqliteApplicationId ||
        (identity.applicationId == 0 && identity.version == 0 && identity.tables == 0);
    if (!ours) return {Status::Damaged, path + " is another program's database"};
    return {};
}

Error Prepare(Database& db, const std::string& path, bool durable, int busyTimeoutMs) {
    FileIdentity identity;
    if (Error error = db.Exec("BEGIN"); !error.ok()) return error;
    Error read = ReadIdentity(db, identity);
    db.Exec("COMMIT");
    if (!read.ok()) return read;
    if (Error error = CheckIdentity(identity, path); !error.ok()) return error;
    // WAL persists in the file. Switching to it takes the file for a moment, and SQLite does
    // not wait for that on its own: another program opening the archive at the same time is
    // waited for here, up to the busy timeout. A file system without shared memory keeps its
    // rollback journal, which is as safe, only slower for readers.
    std::string mode;
    if (Error error = db.QueryText("PRAGMA journal_mode", mode); !error.ok()) return error;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
    while (mode != "wal") {
        Error error = db.QueryText("PRAGMA journal_mode = WAL", mode);
        if (error.ok()) break;
        if (error.status != Status::Locked || std::chrono::steady_clock::now() > deadline) {
            return error;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (Error error = db.Exec(durable ? "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON"
                                      : "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
        !error.ok()) {
        return error;
    }
    if (identity.version == kSchemaVersion) return {};

    // Each step in the same transaction as the version it leads to; another program that
    // migrated meanwhile is seen once the write lock is held.
    Transaction transaction(db);
    if (Error error = transaction.Begin(); !error.ok()) return error;
    // Read again under the write lock: another program may have made or migrated it meanwhile.
    if (Error error = ReadIdentity(db, identity); !error.ok()) return error;
    if (Error error = CheckIdentity(identity, path); !error.ok()) return error;
    const std::int64_t version = identity.version;
    for (auto step = static_cast<std::size_t>(version); step < kMigrations.size(); ++step) {
        if (Error error = db.Exec(kMigrations[step]); !error.ok()) return error;
        if (step + 1 == static_cast<std::size_t>(kVerdictVersion)) {
            if (Error error = FillVerdicts(db); !error.ok()) return error;
        }
        if (static_cast<int>(step) + 1 == kAuditStep) {
            if (Error error = AdoptRecords(db); !error.ok()) return error;
        }
    }
    if (version < kSchemaVersion) {
        if (Error error =
                db.Exec("PRAGMA application_id = " + std::to_string(kSqliteApplicationId) +
                        "; PRAGMA user_version = " + std::to_string(kSchemaVersion));
            !error.ok()) {
            return error;
        }
    }
    return transaction.Commit();
}

}  // namespace

std::string DefaultArchivePath() {
    // The user's data folder whichever way the program runs (portable or installed), so that
    // every copy of the window and the command line keep one archive.
    platform::LocationFacts facts = platform::GatherLocationFacts();
    facts.moduleDirWritable = false;
    facts.settingsBesideExists = false;
    const std::string dir = platform::ChooseLocations(facts).dataDir;
    if (dir.empty() || dir.front() != '/') return {};
    return dir + "archive.sqlite3";
}

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// A rollback journal with content beside the file: the file may be half-written until SQLite
// rolls it back.
bool HotJournal(const std::string& path) {
    const files::FileExam journal = files::ExamineFile(path + "-journal");
    return journal.kind == files::FileKind::Regular && journal.identity.size > 0;
}

// Refuses a newer archive and anyone else's database from the header alone, before SQLite has
// opened the file (closing it could merge the log of a newer program's archive into it).
Error CheckFacts(const files::HeaderFacts& facts, const std::string& path) {
    if (!facts.sqlite) return {Status::Damaged, path + " is not an SQLite database"};
    return CheckIdentity({facts.userVersion, facts.applicationId, facts.noTables ? 0 : 1}, path);
}

// The whole archive folder locked against other writers while one checks the files and, when
// they are damaged, sets them aside, so that no writer opens a main file whose log is being
// moved. Readers take no lock.
class FolderLock {
  public:
    FolderLock(const std::string& folder, int timeoutMs)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~FolderLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int m_fd;
};

std::string UtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

constexpr std::string_view kSetAsidePrefix = "archive-damaged-";
constexpr std::string_view kRecoveredPrefix = "archive-recovered-";

// Renames the damaged archive with its log and index to a free name beside it; "" on failure.
std::string SetAside(const std::string& path, std::string& error) {
    const std::string folder = FolderOf(path);
    const std::string stem = folder + "/" + std::string(kSetAsidePrefix) + UtcStamp();
    std::string target;
    for (int n = 1; n < 1000; ++n) {
        target = stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".sqlite3";
        if (files::ExamineFile(target).kind == files::FileKind::Missing &&
            files::ExamineFile(target + "-wal").kind == files::FileKind::Missing) {
            break;
        }
    }
    // The log first: a main file without its log is what a writer takes for a new archive
    // only after this lock is released, and by then the main file has gone too.
    for (const std::string_view suffix : {"-wal", "-journal", "-shm", ""}) {
        const std::string from = path + std::string(suffix);
        if (files::ExamineFile(from).kind == files::FileKind::Missing) continue;
        if (::rename(from.c_str(), (target + std::string(suffix)).c_str()) != 0) {
            error = "cannot set the damaged archive aside: " + from + ": " + std::strerror(errno);
            return {};
        }
    }
    ::unlink(SoundNotePath(path).c_str());
    return target;
}

SqliteOpen OpenReader(const std::string& path, const SqliteOptions& options) {
    SqliteOpen result;
    const files::FileExam exam = files::ExamineFile(path);
    if (exam.kind == files::FileKind::Missing) {
        if (files::ExamineFile(path + "-wal").kind != files::FileKind::Missing) {
            result.error = {Status::Damaged, path + " is missing beside its log " + path + "-wal"};
        } else {
            result.error = {Status::NoArchive, path};
        }
        return result;
    }
    if (exam.kind != files::FileKind::Regular) {
        result.error = {Status::Unavailable, path + ": " + exam.reason};
        return result;
    }
    if (HotJournal(path)) {
        result.error = {Status::Locked, path +
                                            " is half-made (a writer was stopped while it made "
                                            "it); the next download completes it"};
        return result;
    }
    StoreFiles store;
    store.path = path;
    store.wal = files::CheckWal(path);
    for (const std::string& damage : store.wal.damage) {
        result.warnings.push_back(damage);
    }
    const files::HeaderFacts facts = files::ReadHeaderFacts(path, store.wal);
    if (facts.empty && !store.wal.present) {
        store.empty = true;
        result.store = std::make_unique<SqliteStore>(Database(), std::move(store));
        return result;
    }
    if (result.error = CheckFacts(facts, path); !result.error.ok()) return result;
    // An older archive is read as it is (a reader never migrates): what it lacks, its summaries
    // lack. A file whose making stopped before the first step holds nothing yet.
    if (facts.userVersion == 0) {
        if (facts.noTables) {
            store.empty = true;
            result.store = std::make_unique<SqliteStore>(Database(), std::move(store));
        } else {
            result.error = {Status::Unavailable, path +
                                                     " has no schema version: the next "
                                                     "download brings it up to date"};
        }
        return result;
    }
    store.version = static_cast<int>(facts.userVersion);
    // Beside a log SQLite reads the log through the index without writing it; without a log
    // the file alone is the archive. A log without its index cannot be read in place without
    // making one: a working copy of what it committed is read instead, in the temporary folder.
    const bool index = files::ExamineFile(path + "-shm").kind == files::FileKind::Regular;
    const bool log = files::ExamineFile(path + "-wal").kind == files::FileKind::Regular;
    Database db;
    // A damaged log is read as recovery reads it (every intact committed frame), never through
    // SQLite's own recovery, which stops at the damage.
    if (log && index && !store.wal.damaged()) {
        result.error = db.OpenForReading(path, Database::ReadMode::SharedIndex);
    } else if (!store.wal.present) {
        result.error = db.OpenForReading(path, Database::ReadMode::Immutable);
        store.unchanging = path;
    } else {
        std::string copy =
            (std::filesystem::temp_directory_path() / "vistrel-archive-XXXXXX").string();
        const int fd = ::mkstemp(copy.data());
        if (fd < 0) {
            result.error = {Status::Unavailable, "no room for a working copy of " + path};
            return result;
        }
        ::close(fd);
        store.snapshot = copy;
        std::string error;
        if (!files::BuildSnapshot(path, store.wal, copy, error)) {
            ::unlink(copy.c_str());
            result.error = {Status::Unavailable, error};
            return result;
        }
        result.error = db.OpenForReading(copy, Database::ReadMode::Immutable);
        store.unchanging = copy;
    }
    if (!result.error.ok()) {
        if (!store.snapshot.empty()) ::unlink(store.snapshot.c_str());
        return result;
    }
    db.SetBusyTimeout(options.busyTimeoutMs);
    result.store = std::make_unique<SqliteStore>(std::move(db), std::move(store));
    return result;
}

SqliteOpen OpenWriter(const std::string& path, const SqliteOptions& options) {
    SqliteOpen result;
    const std::string folder = FolderOf(path);
    files::FileExam exam = files::ExamineFile(path);
    if (exam.kind == files::FileKind::Missing) {
        if (!options.create) {
            result.error = {Status::Unavailable, "no archive at " + path};
            return result;
        }
        if (!platform::MakeDirectories(folder, platform::kPrivateFolderMode)) {
            result.error = {Status::Unavailable, "cannot make the folder " + folder};
            return result;
        }
    }
    FolderLock lock(folder, options.busyTimeoutMs);
    exam = files::ExamineFile(path);
    if (exam.kind == files::FileKind::NotAFile || exam.kind == files::FileKind::Unreachable) {
        result.error = {Status::Unavailable, path + ": " + exam.reason};
        return result;
    }
    // What would be lost by writing here: a damaged log, a log without its main file, a main
    // file that is no database or fails its integrity check.
    std::vector<std::string> damage;
    files::WalCheck wal = files::CheckWal(path);
    damage = wal.damage;
    if (exam.kind == files::FileKind::Missing && wal.present) {
        damage.push_back(path + " is missing beside its log");
    }
    const files::HeaderFacts facts = files::ReadHeaderFacts(path, wal);
    const bool existing = exam.kind == files::FileKind::Regular && !facts.empty;
    // A rollback journal left by a writer killed while it made the archive: SQLite rolls the
    // file back first, and judges it after that (in Prepare).
    if (HotJournal(path)) {
        // nothing to judge from the header yet
    } else if (existing && facts.sqlite) {
        if (Error error = CheckFacts(facts, path); !error.ok()) {
            result.error = error;  // a newer archive, another program's database: left alone
            return result;
        }
    } else if (existing) {
        damage.push_back(path + " is not an SQLite database (its header is damaged)");
    }

    Database db;
    const auto open = [&]() -> Error {
        Error error = db.Open(path, options.create);
        if (!error.ok()) return error;
        db.SetBusyTimeout(options.busyTimeoutMs);
        // Nothing merged into the file on close until it is known sound.
        db.SetCheckpointOnClose(false);
        return {};
    };
    // A file without a schema yet (its making was stopped before the first step) has nothing to
    // check; the steps below make it.
    if (damage.empty() && existing && facts.userVersion > 0 && !HotJournal(path) &&
        !NotedSound(path, exam.identity)) {
        if (result.error = open(); !result.error.ok()) return result;
        if (result.error = IntegrityCheck(db, damage); !result.error.ok()) return result;
        if (damage.empty()) {
            if (result.error = FindDuplicateTrips(db, damage); !result.error.ok()) return result;
        }
        if (!damage.empty()) db.Close();
    }
    if (!damage.empty()) {
        std::string error;
        result.setAside = SetAside(path, error);
        if (result.setAside.empty()) {
            result.error = {Status::Damaged, damage.front() + "; " + error};
            return result;
        }
        result.warnings = std::move(damage);
        result.warnings.push_back(
            "the damaged archive is kept as " + result.setAside +
            " for vistrel-cli archive recover; a new archive takes its place");
    }
    if (!db.IsOpen()) {
        if (result.error = open(); !result.error.ok()) return result;
    }
    if (result.error = Prepare(db, path, options.durable, options.busyTimeoutMs);
        !result.error.ok()) {
        return result;
    }
    db.SetCheckpointOnClose(true);
    StoreFiles store;
    store.path = path;
    store.writer = true;
    store.wal = std::move(wal);
    if (!result.setAside.empty()) store.wal = {};
    result.store = std::make_unique<SqliteStore>(std::move(db), std::move(store));
    return result;
}

SqliteOpen OpenUnguarded(const std::string& path, const SqliteOptions& options) {
    if (path.empty()) {
        SqliteOpen result;
        result.error = {Status::Unavailable, "no folder for the archive (HOME is not set)"};
        return result;
    }
    return options.readOnly ? OpenReader(path, options) : OpenWriter(path, options);
}

std::string DamageWarning(const SqliteOpen& opened) {
    std::string warning;
    if (opened.warnings.empty()) return warning;
    warning = "the archive is damaged: ";
    for (std::size_t i = 0; i < opened.warnings.size(); ++i) {
        warning += (i == 0 ? "" : "; ") + opened.warnings[i];
    }
    return warning;
}

PutResult ArchiveDownloadUnguarded(const device::DownloadedRecord& download,
                                   const std::string& path, bool durable, std::string* warning,
                                   const std::optional<ProfileVerdict>& judged,
                                   const Sha256Digest* digest, const AuditEvent* alongside,
                                   const LaterEntry* later = nullptr) {
    Conversion conversion = FromDownloaded(download, CurrentContext());
    if (!conversion.error.ok()) return {conversion.error, 0, PutOutcome::Added};
    conversion.record.summary.profileVerdict = judged;
    SqliteOptions options;
    options.durable = durable;
    SqliteOpen opened = OpenSqliteStore(path.empty() ? DefaultArchivePath() : path, options);
    if (warning != nullptr && !opened.warnings.empty()) *warning = DamageWarning(opened);
    if (!opened.error.ok()) return {opened.error, 0, PutOutcome::Added};
    // The file's entry is waited for with the archive open and no transaction begun: another
    // writer is never held up by the file's writing, however long a stream takes.
    std::optional<AuditEvent> entry;
    if (later != nullptr && (entry = (*later)())) alongside = &*entry;
    auto& store = static_cast<SqliteStore&>(*opened.store);
    store.SetAuditDetails({{"source", "download"}});
    return store.PutDownloaded(conversion.record,
                               digest != nullptr ? *digest : RecordSha256(conversion.record),
                               alongside);
}

Error RecordAuditUnguarded(const AuditEvent& event, const std::string& path, std::int64_t* seq,
                           std::string* warning, bool create) {
    SqliteOptions options;
    options.create = create;
    SqliteOpen opened = OpenSqliteStore(path.empty() ? DefaultArchivePath() : path, options);
    if (warning != nullptr && !opened.warnings.empty()) *warning = DamageWarning(opened);
    if (!opened.error.ok()) return opened.error;
    return static_cast<SqliteStore&>(*opened.store).Append(event, seq);
}

// The trail of the archive at path, read-only; an archive not made yet has an empty trail.
Error ReadTrailUnguarded(const std::string& path, const AuditFilter& filter,
                         std::vector<AuditEntry>& entries, std::optional<AuditHead>* head,
                         std::vector<RecordFact>* facts, std::vector<std::string>* warnings,
                         bool* predates = nullptr) {
    SqliteOptions options;
    options.readOnly = true;
    SqliteOpen opened = OpenSqliteStore(path.empty() ? DefaultArchivePath() : path, options);
    if (opened.error.status == Status::NoArchive) return {};
    if (!opened.error.ok()) return opened.error;
    if (warnings != nullptr) *warnings = opened.warnings;
    return static_cast<SqliteStore&>(*opened.store)
        .ReadTrail(filter, entries, head, facts, predates);
}

RecoverResult RecoverUnguarded(const std::string& damagedPath, Store& into) {
    RecoverResult result;
    const files::FileExam exam = files::ExamineFile(damagedPath);
    if (exam.kind != files::FileKind::Regular) {
        result.error = {Status::Unavailable,
                        damagedPath + ": " + (exam.reason.empty() ? "no such file" : exam.reason)};
        return result;
    }
    const files::WalCheck wal = files::CheckWal(damagedPath);
    const std::string copy = damagedPath + ".recovering";
    std::string error;
    if (!files::BuildSnapshot(damagedPath, wal, copy, error)) {
        ::unlink(copy.c_str());
        result.error = {Status::Unavailable, error};
        return result;
    }
    struct RemoveCopy {
        const std::string& path;
        ~RemoveCopy() { ::unlink(path.c_str()); }
    } removeCopy{copy};
    Database db;
    if (result.error = db.OpenForReading(copy, Database::ReadMode::Immutable); !result.error.ok()) {
        return result;
    }
    // Every id either table still names, each read back whole and checked before it is copied.
    std::vector<std::int64_t> ids;
    for (const std::string_view sql :
         {"SELECT id FROM records NOT INDEXED", "SELECT id FROM record_bytes NOT INDEXED"}) {
        const Error scan =
            db.ForEachRow(sql, [&ids](const Statement& row) { ids.push_back(row.Int(0)); });
        if (!scan.ok()) result.problems.push_back("part of a table cannot be read: " + scan.detail);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    StoreFiles files;
    files.path = copy;
    std::int64_t version = 0;
    if (db.QueryInt("PRAGMA user_version", version).ok() && version >= 1 &&
        version < kSchemaVersion) {
        files.version = static_cast<int>(version);
    }
    SqliteStore damaged(std::move(db), std::move(files));
    for (const std::int64_t id : ids) {
        GetResult got = damaged.Get(id);
        if (!got.error.ok()) {
            result.problems.push_back("record " + std::to_string(id) + ": " + got.error.Message());
            continue;
        }
        const PutResult put = into.Put(got.record);
        if (!put.error.ok()) {
            result.problems.push_back("record " + std::to_string(id) +
                                      " not copied: " + put.error.Message());
            continue;
        }
        ++result.recovered;
    }
    return result;
}

}  // namespace

SqliteOpen OpenSqliteStore(const std::string& path, const SqliteOptions& options) {
    return Guarded<SqliteOpen>([&] { return OpenUnguarded(path, options); });
}

PutResult ArchiveDownload(const device::DownloadedRecord& download, const std::string& path,
                          bool durable, std::string* warning,
                          const std::optional<ProfileVerdict>& judged, const Sha256Digest* digest,
                          const AuditEvent* alongside) {
    return Guarded<PutResult>([&] {
        return ArchiveDownloadUnguarded(download, path, durable, warning, judged, digest,
                                        alongside);
    });
}

PutResult ArchiveDownloadAwaiting(const device::DownloadedRecord& download, const std::string& path,
                                  std::string* warning, const std::optional<ProfileVerdict>& judged,
                                  const Sha256Digest* digest, const LaterEntry& later) {
    return Guarded<PutResult>([&] {
        return ArchiveDownloadUnguarded(download, path, true, warning, judged, digest, nullptr,
                                        &later);
    });
}

std::vector<std::string> SetAsideArchives(const std::string& path) {
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(FolderOf(path), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(kSetAsidePrefix) && name.ends_with(".sqlite3")) {
            found.push_back(it->path().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

Error RecordAudit(const AuditEvent& event, const std::string& path, std::int64_t* seq,
                  std::string* warning, bool create) {
    struct Failed {
        Error error;
    };
    return Guarded<Failed>(
               [&] { return Failed{RecordAuditUnguarded(event, path, seq, warning, create)}; })
        .error;
}

AuditListResult ListAudit(const std::string& path, const AuditFilter& filter) {
    return Guarded<AuditListResult>([&] {
        AuditListResult result;
        result.error =
            ReadTrailUnguarded(path, filter, result.entries, nullptr, nullptr, &result.warnings);
        return result;
    });
}

AuditVerifyResult VerifyAudit(const std::string& path) {
    return Guarded<AuditVerifyResult>([&] {
        AuditVerifyResult result;
        std::vector<AuditEntry> entries;
        std::optional<AuditHead> head;
        std::vector<RecordFact> facts;
        bool predates = false;
        result.error =
            ReadTrailUnguarded(path, {}, entries, &head, &facts, &result.warnings, &predates);
        if (result.error.ok()) result.verdict = VerifyTrail(entries, head, facts);
        if (predates) {
            result.verdict.problems.push_back(
                "the archive is from before the audit trail: the next download or write starts "
                "it, with every record as it is then");
        }
        return result;
    });
}

SignResult SignArchivedRecord(std::int64_t id, const std::string& meaning,
                              const std::string& comment, std::string_view passphrase,
                              const std::string& path, const std::string& keyFolder,
                              std::int64_t* seq) {
    if (!IsSignatureMeaning(meaning))
        return {"not a meaning a signature may carry: " + meaning, {}};
    SqliteOptions reading;
    reading.readOnly = true;
    const std::string archivePath = path.empty() ? DefaultArchivePath() : path;
    ArchivedRecord record;
    {
        SqliteOpen opened = OpenSqliteStore(archivePath, reading);
        if (!opened.error.ok()) return {opened.error.Message(), {}};
        GetResult got = opened.store->Get(id);
        if (!got.error.ok()) return {got.error.Message(), {}};
        record = std::move(got.record);
    }
    SignedStatement statement;
    statement.recordSha256 = RecordSha256(record);
    statement.meaning = meaning;
    statement.at = NowUtc();
    statement.comment = comment;
    SignResult result = SignStatement(statement, passphrase, keyFolder);
    if (!result.error.empty()) return result;
    AuditEvent event;
    event.kind = std::string(audit_kind::kSigned);
    event.serial = SerialTextOf(record.summary);
    event.recordId = id;
    event.details = SignatureJson(result.signature);
    event.comment = comment;
    if (const Error error = RecordAudit(event, archivePath, seq, nullptr, false); !error.ok()) {
        return {"the signature could not be kept: " + error.Message(), {}};
    }
    return result;
}

RecoverResult RecoverArchive(const std::string& damagedPath, Store& into) {
    return Guarded<RecoverResult>([&] { return RecoverUnguarded(damagedPath, into); });
}

std::string MarkRecovered(const std::string& setAsidePath) {
    const std::string folder = FolderOf(setAsidePath);
    const std::string name = setAsidePath.substr(folder.size() + 1);
    if (!name.starts_with(kSetAsidePrefix)) return {};
    const std::string target =
        folder + "/" + std::string(kRecoveredPrefix) + name.substr(kSetAsidePrefix.size());
    if (files::ExamineFile(target).kind != files::FileKind::Missing) return {};
    for (const std::string_view suffix : {"-wal", "-journal", "-shm", ""}) {
        const std::string from = setAsidePath + std::string(suffix);
        if (files::ExamineFile(from).kind == files::FileKind::Missing) continue;
        if (::rename(from.c_str(), (target + std::string(suffix)).c_str()) != 0) return {};
    }
    return target;
}

}  // namespace archive
