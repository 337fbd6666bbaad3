#include "archive/sqlite_store.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "archive/sqlite.h"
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
};
static_assert(kMigrations.size() == kSchemaSteps.size());

constexpr std::string_view kSummaryColumns =
    "id, serial, start_key, stop_key, type, language, sample_count, excursions, "
    "first_downloaded, last_downloaded";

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
    return r;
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

class SqliteStore final : public Store {
  public:
    explicit SqliteStore(Database db) : m_db(std::move(db)) {}

    // Each operation turns a failed allocation into an error, so that no exception leaves the
    // archive.
    PutResult Put(const ArchivedRecord& record) override {
        return Guarded<PutResult>([&] { return PutUnguarded(record); });
    }
    ListResult List(const ListFilter& filter) override {
        return Guarded<ListResult>([&] { return ListUnguarded(filter); });
    }
    GetResult Get(std::int64_t id) override {
        return Guarded<GetResult>([&] { return GetUnguarded(id); });
    }
    CheckResult Check() override {
        return Guarded<CheckResult>([&] { return CheckUnguarded(); });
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
            "excursions, last_downloaded, host, program_version, first_downloaded) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            error);
        if (!error.ok()) return {error, 0, PutOutcome::Added};
        bindSummary(insert);
        insert.Bind(11, s.firstDownloaded);
        if (error = insert.Run("insert record"); !error.ok()) return {error, 0, PutOutcome::Added};
        id = m_db.LastInsertId();
        result.outcome = PutOutcome::Added;
    } else if (s.sampleCount >= archivedCount) {
        id = *existing;
        Statement update = m_db.Prepare(
            "UPDATE records SET serial = ?1, start_key = ?2, stop_key = ?3, type = ?4, "
            "language = ?5, sample_count = ?6, excursions = ?7, last_downloaded = ?8, host = ?9, "
            "program_version = ?10 WHERE id = ?11",
            error);
        if (!error.ok()) return {error, 0, PutOutcome::Updated};
        bindSummary(update);
        update.Bind(11, id);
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
    std::string sql = "SELECT " + std::string(kSummaryColumns) + " FROM records WHERE 1";
    if (filter.serial) sql += " AND serial = ?1";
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
        "SELECT r.id, r.serial, r.start_key, r.stop_key, r.type, r.language, r.sample_count, "
        "r.excursions, r.first_downloaded, r.last_downloaded, r.host, r.program_version, "
        "b.settings, b.header, b.note, b.temperature, b.humidity, b.digest, b.id "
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
    record.host = st.Text(10);
    record.programVersion = st.Text(11);
    if (st.IsNull(18)) return {Status::Damaged, which + " has lost its bytes"};
    if (!CopyFixed(st.Bytes(12), record.settingsBytes) ||
        !CopyFixed(st.Bytes(13), record.headerBytes)) {
        return {Status::Damaged, which + ": settings block or header of the wrong length"};
    }
    const auto note = st.Bytes(14);
    const auto temperature = st.Bytes(15);
    const auto humidity = st.Bytes(16);
    record.noteBytes.assign(note.begin(), note.end());
    record.temperatureBytes.assign(temperature.begin(), temperature.end());
    record.humidityBytes.assign(humidity.begin(), humidity.end());
    if (DigestColumn(ContentDigest(record)) != st.Int(17)) {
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

SqliteOpen OpenUnguarded(const std::string& path, const SqliteOptions& options) {
    SqliteOpen result;
    if (path.empty()) {
        result.error = {Status::Unavailable, "no folder for the archive (HOME is not set)"};
        return result;
    }
    std::error_code ec;
    const std::filesystem::path file(path);
    if (!std::filesystem::exists(file, ec)) {
        if (!options.create) {
            result.error = {Status::Unavailable, "no archive at " + path};
            return result;
        }
        const std::string folder = file.parent_path().string();
        if (!folder.empty() && !platform::MakeDirectories(folder, platform::kPrivateFolderMode)) {
            result.error = {Status::Unavailable, "cannot make the folder " + folder};
            return result;
        }
    }
    Database db;
    if (result.error = db.Open(path, options.create); !result.error.ok()) return result;
    db.SetBusyTimeout(options.busyTimeoutMs);
    if (result.error = Prepare(db, path, options.durable, options.busyTimeoutMs);
        !result.error.ok())
        return result;
    result.store = std::make_unique<SqliteStore>(std::move(db));
    return result;
}

PutResult ArchiveDownloadUnguarded(const device::DownloadedRecord& download,
                                   const std::string& path, bool durable) {
    Conversion conversion = FromDownloaded(download, CurrentContext());
    if (!conversion.error.ok()) return {conversion.error, 0, PutOutcome::Added};
    SqliteOptions options;
    options.durable = durable;
    SqliteOpen opened = OpenSqliteStore(path.empty() ? DefaultArchivePath() : path, options);
    if (!opened.error.ok()) return {opened.error, 0, PutOutcome::Added};
    return opened.store->Put(conversion.record);
}

}  // namespace

SqliteOpen OpenSqliteStore(const std::string& path, const SqliteOptions& options) {
    return Guarded<SqliteOpen>([&] { return OpenUnguarded(path, options); });
}

PutResult ArchiveDownload(const device::DownloadedRecord& download, const std::string& path,
                          bool durable) {
    return Guarded<PutResult>([&] { return ArchiveDownloadUnguarded(download, path, durable); });
}

}  // namespace archive
