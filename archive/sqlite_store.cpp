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
#include <system_error>
#include <thread>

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
};
static_assert(kMigrations.size() == kSchemaSteps.size());

// The first schema version that keeps verdicts.
constexpr int kVerdictVersion = 2;

// The summary's columns (13 of them) of an archive of version, each prefixed (a table's alias
// and a dot, or nothing); an older archive gives NULL for what it lacks.
std::string SummaryColumns(int version, std::string_view prefix = {}) {
    std::string sql;
    for (const std::string_view column :
         {"id", "serial", "start_key", "stop_key", "type", "language", "sample_count", "excursions",
          "first_downloaded", "last_downloaded"}) {
        sql += std::string(sql.empty() ? "" : ", ") + std::string(prefix) + std::string(column);
    }
    for (const std::string_view column : {"verdict", "profile", "profile_verdict"}) {
        sql += ", " + (version >= kVerdictVersion ? std::string(prefix) + std::string(column)
                                                  : std::string("NULL"));
    }
    return sql;
}

RecordSummary ReadSummary(const Statement& s) {
    RecordSummary r;
    r.id = s.Int(0);
    r.serial = static_cast<std::uint32_t>(s.Int(1));
    r.startTime = FromTimeKey(static_cast<std::uint64_t>(s.Int(2)));
    r.stopTime = FromTimeKey(static_cast<std::uint64_t>(s.Int(3)));
    r.type = static_cast<device::DeviceType>(s.Int(4) & 0x60);
    r.language = s.Int(5) == 0 ? device::Language::Chinese : device::Language::English;
    r.sampleCount = static_cast<std::uint32_t>(s.Int(6));
    if (!s.IsNull(7)) r.excursions = static_cast<std::uint32_t>(s.Int(7));
    r.firstDownloaded = s.Int(8);
    r.lastDownloaded = s.Int(9);
    if (!s.IsNull(10)) r.alarm = s.Int(10) != 0;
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

// The database's own integrity check (pages, and every index against its table: a damaged
// unique index would let a trip be archived twice): the problems, none when sound. A writer runs
// it only on a file it did not leave sound itself.
Error IntegrityCheck(Database& db, std::vector<std::string>& problems) {
    Error error = db.ForEachRow("PRAGMA integrity_check", [&problems](const Statement& row) {
        if (const std::string line = row.Text(0); line != "ok") {
            problems.push_back("database: " + line);
        }
    });
    if (!error.ok()) {
        if (error.status == Status::Damaged) {
            problems.push_back(error.detail);
            return {};
        }
        return error;
    }
    return {};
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

// What a store remembers of the files it was opened on.
struct StoreFiles {
    std::string path;              // the archive's main file
    bool writer = false;           // a writer marks the file it leaves as sound when it closes
    bool empty = false;            // a reader of a file with nothing in it yet: no records
    int version = kSchemaVersion;  // a reader's file may be of an older schema
    files::WalCheck wal;           // the log as it was checked at open
    std::string snapshot;          // a reader's working copy, removed when it closes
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
        return Guarded<PutResult>([&] { return PutUnguarded(record); });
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

  private:
    PutResult PutUnguarded(const ArchivedRecord& record);
    ListResult ListUnguarded(const ListFilter& filter);
    GetResult GetUnguarded(std::int64_t id);
    CheckResult CheckUnguarded();

    // Reads one record by id: Ok, NotFound, or a database error; bytes that no longer match
    // their digest or summary are Damaged.
    Error Load(std::int64_t id, ArchivedRecord& record);

    Database m_db;
    StoreFiles m_files;
};

PutResult SqliteStore::PutUnguarded(const ArchivedRecord& record) {
    PutResult result;
    if (const auto problems = CheckRecord(record); !problems.empty()) {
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
        "SELECT id, sample_count FROM records WHERE serial = ? AND start_key = ?", error);
    if (!error.ok()) return {error, 0, PutOutcome::Added};
    find.Bind(1, std::int64_t{s.serial}).Bind(2, startKey);
    std::optional<std::int64_t> existing;
    std::uint32_t archivedCount = 0;
    switch (find.Step()) {
        case Statement::StepResult::Row:
            existing = find.Int(0);
            archivedCount = static_cast<std::uint32_t>(find.Int(1));
            break;
        case Statement::StepResult::Done:
            break;
        case Statement::StepResult::Error:
            return {m_db.LastError("find trip"), 0, PutOutcome::Added};
    }

    // The verdict follows from the bytes, whatever the summary brought.
    const bool alarm = LoggerLimitsAlarm(ToDownloaded(record));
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
    } else if (s.sampleCount >= archivedCount) {
        id = *existing;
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
        result.outcome = PutOutcome::Updated;
    } else {
        // Fewer samples than archived for the same trip: keep every archived sample.
        id = *existing;
        Statement touch =
            m_db.Prepare("UPDATE records SET last_downloaded = ?1 WHERE id = ?2", error);
        if (!error.ok()) return {error, 0, PutOutcome::Kept};
        touch.Bind(1, s.lastDownloaded).Bind(2, id);
        if (error = touch.Run("touch record"); !error.ok()) return {error, 0, PutOutcome::Kept};
        result.outcome = PutOutcome::Kept;
    }

    if (result.outcome != PutOutcome::Kept) {
        Statement bytes = m_db.Prepare(
            "INSERT OR REPLACE INTO record_bytes (id, settings, header, note, temperature, "
            "humidity, digest) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            error);
        if (!error.ok()) return {error, 0, result.outcome};
        bindBytes(bytes, id);
        if (error = bytes.Run("write bytes"); !error.ok()) return {error, 0, result.outcome};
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
    std::string sql = "SELECT " + SummaryColumns(m_files.version) + " FROM records WHERE 1";
    if (filter.serial) sql += " AND serial = ?1";
    if (filter.alarm) sql += " AND verdict = ?5";
    if (filter.since) sql += " AND start_key >= ?2";
    if (filter.before) sql += " AND start_key < ?3";
    sql += " ORDER BY start_key DESC, id DESC";
    if (filter.limit > 0) sql += " LIMIT ?4";
    Error error;
    Statement st = m_db.Prepare(sql, error);
    if (!error.ok()) return {error, {}};
    if (filter.serial) st.Bind(1, std::int64_t{*filter.serial});
    if (filter.since) st.Bind(2, static_cast<std::int64_t>(TimeKey(*filter.since)));
    if (filter.before) st.Bind(3, static_cast<std::int64_t>(TimeKey(*filter.before)));
    if (filter.limit > 0) st.Bind(4, static_cast<std::int64_t>(filter.limit));
    if (filter.alarm) st.Bind(5, std::int64_t{*filter.alarm ? 1 : 0});
    for (;;) {
        switch (st.Step()) {
            case Statement::StepResult::Row:
                result.records.push_back(ReadSummary(st));
                continue;
            case Statement::StepResult::Done:
                return result;
            case Statement::StepResult::Error:
                result.error = m_db.LastError("list");
                result.records.clear();
                return result;
        }
    }
}

Error SqliteStore::Load(std::int64_t id, ArchivedRecord& record) {
    Error error;
    Statement st = m_db.Prepare(
        "SELECT " + SummaryColumns(m_files.version, "r.") +
            ", r.host, r.program_version, b.settings, b.header, b.note, b.temperature, "
            "b.humidity, b.digest, b.id "
            "FROM records r LEFT JOIN record_bytes b ON b.id = r.id WHERE r.id = ?1",
        error);
    if (!error.ok()) return error;
    st.Bind(1, id);
    switch (st.Step()) {
        case Statement::StepResult::Row:
            break;
        case Statement::StepResult::Done:
            return {Status::NotFound, "id " + std::to_string(id)};
        case Statement::StepResult::Error:
            return m_db.LastError("get");
    }
    const std::string which = "record " + std::to_string(id);
    record = {};
    record.summary = ReadSummary(st);
    record.host = st.Text(13);
    record.programVersion = st.Text(14);
    if (st.IsNull(21)) return {Status::Damaged, which + " has lost its bytes"};
    if (!CopyFixed(st.Bytes(15), record.settingsBytes) ||
        !CopyFixed(st.Bytes(16), record.headerBytes)) {
        return {Status::Damaged, which + ": settings block or header of the wrong length"};
    }
    const auto note = st.Bytes(17);
    const auto temperature = st.Bytes(18);
    const auto humidity = st.Bytes(19);
    record.noteBytes.assign(note.begin(), note.end());
    record.temperatureBytes.assign(temperature.begin(), temperature.end());
    record.humidityBytes.assign(humidity.begin(), humidity.end());
    if (DigestColumn(ContentDigest(record)) != st.Int(20)) {
        return {Status::Damaged, which + ": its bytes changed after they were archived"};
    }
    if (const auto problems = CheckRecord(record); !problems.empty()) {
        return {Status::Damaged, which + ": " + problems.front()};
    }
    return {};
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
    // The database's own structure first: pages, indexes, uniqueness.
    if (Error error = m_db.ForEachRow("PRAGMA integrity_check",
                                      [&result](const Statement& row) {
                                          if (const std::string line = row.Text(0); line != "ok") {
                                              result.problems.push_back("database: " + line);
                                          }
                                      });
        !error.ok()) {
        result.error = error;
        return result;
    }
    if (Error error = FindDuplicateTrips(m_db, result.problems); !error.ok()) {
        result.error = error;
        return result;
    }
    // Bytes without a record.
    {
        std::int64_t orphans = 0;
        if (Error error = m_db.QueryInt(
                "SELECT count(*) FROM record_bytes WHERE id NOT IN (SELECT id FROM records)",
                orphans);
            !error.ok()) {
            result.error = error;
            return result;
        }
        if (orphans > 0) {
            result.problems.push_back(std::to_string(orphans) + " byte rows belong to no record");
        }
    }
    // Then every record, read back whole and checked against its digest and summary.
    std::vector<std::int64_t> ids;
    if (Error error = m_db.ForEachRow("SELECT id FROM records ORDER BY id",
                                      [&ids](const Statement& row) { ids.push_back(row.Int(0)); });
        !error.ok()) {
        result.error = error;
        return result;
    }
    for (const std::int64_t id : ids) {
        ArchivedRecord record;
        const Error error = Load(id, record);
        if (error.status == Status::Damaged) {
            result.problems.push_back(error.detail);
        } else if (!error.ok()) {
            result.error = error;
            return result;
        }
    }
    result.records = ids.size();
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

PutResult ArchiveDownloadUnguarded(const device::DownloadedRecord& download,
                                   const std::string& path, bool durable, std::string* warning,
                                   const std::optional<ProfileVerdict>& judged) {
    Conversion conversion = FromDownloaded(download, CurrentContext());
    if (!conversion.error.ok()) return {conversion.error, 0, PutOutcome::Added};
    conversion.record.summary.profileVerdict = judged;
    SqliteOptions options;
    options.durable = durable;
    SqliteOpen opened = OpenSqliteStore(path.empty() ? DefaultArchivePath() : path, options);
    if (warning != nullptr && !opened.warnings.empty()) {
        *warning = "the archive is damaged: ";
        for (std::size_t i = 0; i < opened.warnings.size(); ++i) {
            *warning += (i == 0 ? "" : "; ") + opened.warnings[i];
        }
    }
    if (!opened.error.ok()) return {opened.error, 0, PutOutcome::Added};
    return opened.store->Put(conversion.record);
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
                          const std::optional<ProfileVerdict>& judged) {
    return Guarded<PutResult>(
        [&] { return ArchiveDownloadUnguarded(download, path, durable, warning, judged); });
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
