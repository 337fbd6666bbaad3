#include "archive/pg/server_store.h"

#include <algorithm>
#include <span>
#include <utility>

namespace archive::pg {

namespace {

// The columns of a trip that a download's content fills: replaced together when the same trip
// comes again with at least as many samples, kept otherwise (a download of fewer samples loses
// none). The bytes follow the digest: they are written when the row holds the digest of this
// upload's bytes afterwards.
constexpr const char* kContentColumns[] = {
    "stop_key",   "type", "language",        "sample_count",
    "excursions", "host", "program_version", "digest",
};
constexpr std::size_t kDigestParameter = 12;  // $12: the last of the content columns
// $18 the verdict of the logger's own limits, which goes with the content columns; $19 and $20
// the profile named at the download and its verdict, which a download naming none keeps while
// the samples are the same and drops when more replace them.
constexpr const char* kVerdictColumns = ", verdict, profile, profile_verdict";
// $21 to $23: the clock's reading at the download and its drift, which go with the content.
constexpr const char* kClockColumns[] = {"clock_read_at", "zone_offset", "clock_drift"};
// The first schema version that keeps them.
constexpr std::int64_t kClockVersion = 5;

// One statement, so that the trip and its bytes are stored whole or not at all.
std::string BuildUpsert() {
    std::string sql =
        "WITH trip AS (INSERT INTO records AS r (serial, start_key, first_downloaded, "
        "last_downloaded";
    for (const char* column : kContentColumns) sql += std::string(", ") + column;
    sql += kVerdictColumns;
    for (const char* column : kClockColumns) sql += std::string(", ") + column;
    sql += ") VALUES ($1, $2, $3, $4";
    for (std::size_t i = 0; i < std::size(kContentColumns); ++i) {
        sql += ", $" + std::to_string(i + 5);
    }
    sql += ", $18, $19, $20, $21, $22::integer, $23";
    sql +=
        ") ON CONFLICT (serial, start_key) DO UPDATE SET "
        "first_downloaded = LEAST(r.first_downloaded, EXCLUDED.first_downloaded), "
        "last_downloaded = GREATEST(r.last_downloaded, EXCLUDED.last_downloaded)";
    for (const auto& columns : {std::span<const char* const>(kContentColumns),
                                std::span<const char* const>(kClockColumns)}) {
        for (const char* column : columns) {
            sql += std::string(", ") + column +
                   " = CASE WHEN EXCLUDED.sample_count >= r.sample_count THEN EXCLUDED." + column +
                   " ELSE r." + column + " END";
        }
    }
    sql +=
        ", verdict = CASE WHEN EXCLUDED.sample_count >= r.sample_count THEN EXCLUDED.verdict "
        "ELSE r.verdict END";
    for (const char* column : {"profile", "profile_verdict"}) {
        sql += std::string(", ") + column +
               " = CASE WHEN EXCLUDED.sample_count >= r.sample_count AND EXCLUDED.profile IS NOT "
               "NULL THEN EXCLUDED." +
               column + " WHEN EXCLUDED.sample_count > r.sample_count THEN NULL ELSE r." + column +
               " END";
    }
    // The number is the key, and serials of other bytes than digits can share one: a trip of
    // another logger started at the same time is never replaced (no row comes back).
    sql +=
        " WHERE coalesce((SELECT substring(b.settings FROM 22 FOR 8) FROM record_bytes b "
        "WHERE b.id = r.id) = substring($13::bytea FROM 22 FOR 8), true)";
    // xmax is 0 only on a row this statement inserted.
    sql += " RETURNING id, (xmax = 0) AS inserted, digest), ";
    const std::string digest = "$" + std::to_string(kDigestParameter);
    sql +=
        "bytes AS (INSERT INTO record_bytes (id, settings, header, note, temperature, "
        "humidity) SELECT id, $13, $14, $15, $16, $17 FROM trip WHERE digest = " +
        digest +
        " ON CONFLICT (id) DO UPDATE SET settings = EXCLUDED.settings, header = "
        "EXCLUDED.header, note = EXCLUDED.note, temperature = EXCLUDED.temperature, "
        "humidity = EXCLUDED.humidity) "
        "SELECT id, inserted, digest FROM trip";
    return sql;
}

const std::string& UpsertSql() {
    static const std::string sql = BuildUpsert();
    return sql;
}

using pq::ColumnKind;

// What the upsert answers: the trip's id, whether this statement inserted it, and its digest.
constexpr ColumnKind kUpsertReply[] = {ColumnKind::Integer, ColumnKind::Bool, ColumnKind::Int8};

// The serial's eight bytes from the record's settings block (offset 21, counted from 1 here).
const std::string kSerialBytes =
    "(SELECT substring(b.settings from 22 for 8) FROM record_bytes b WHERE b.id = records.id)";

// The summary's columns of a database of version (an older one lacks the verdicts), prefixed
// with a table's alias.
std::string SummaryColumns(std::int64_t version, const std::string& prefix = {}) {
    std::string sql;
    for (const char* column :
         {"id", "serial", "start_key", "stop_key", "type", "language", "sample_count", "excursions",
          "first_downloaded", "last_downloaded", "verdict", "profile", "profile_verdict"}) {
        if (version < 2 && std::string_view(column).starts_with("verdict")) break;
        sql += (sql.empty() ? "" : ", ") + prefix + column;
    }
    return sql;
}
constexpr ColumnKind kSummaryKinds[] = {
    ColumnKind::Integer, ColumnKind::Integer, ColumnKind::Integer, ColumnKind::Integer,
    ColumnKind::Integer, ColumnKind::Integer, ColumnKind::Integer, ColumnKind::Integer,
    ColumnKind::Integer, ColumnKind::Integer, ColumnKind::Integer, ColumnKind::Text,
    ColumnKind::Integer,
};
constexpr std::size_t kOlderSummaryCount = 10;  // without the verdicts
std::span<const ColumnKind> SummaryKinds(std::int64_t version) {
    return std::span(kSummaryKinds)
        .first(version < 2 ? kOlderSummaryCount : std::size(kSummaryKinds));
}

device::DeviceType TypeFrom(std::int64_t value) {
    switch (value) {
        case 0x20:
            return device::DeviceType::RepetitiveTI;
        case 0x40:
            return device::DeviceType::RepetitiveT;
        case 0x60:
            return device::DeviceType::RepetitiveTH;
        default:
            return device::DeviceType::Disposable;
    }
}

std::uint32_t Unsigned32(std::int64_t value) {
    return value < 0 ? 0u : static_cast<std::uint32_t>(std::min<std::int64_t>(value, 0xFFFFFFFF));
}

// The summary in the first columns of row, in the order of SummaryColumns (10 of them from an
// older database, 13 otherwise).
RecordSummary SummaryAt(const pq::Result& rows, int row, std::size_t columns) {
    RecordSummary s;
    s.id = rows.Int(row, 0);
    s.serial = Unsigned32(rows.Int(row, 1));
    s.startTime = FromTimeKey(static_cast<std::uint64_t>(rows.Int(row, 2)));
    s.stopTime = FromTimeKey(static_cast<std::uint64_t>(rows.Int(row, 3)));
    s.type = TypeFrom(rows.Int(row, 4));
    s.language = rows.Int(row, 5) == 1 ? device::Language::English : device::Language::Chinese;
    s.sampleCount = Unsigned32(rows.Int(row, 6));
    if (!rows.IsNull(row, 7)) s.excursions = Unsigned32(rows.Int(row, 7));
    s.firstDownloaded = rows.Int(row, 8);
    s.lastDownloaded = rows.Int(row, 9);
    if (columns > kOlderSummaryCount) {
        if (!rows.IsNull(row, 10)) s.alarm = rows.Int(row, 10) != 0;
        if (!rows.IsNull(row, 11) && !rows.IsNull(row, 12)) {
            s.profileVerdict = ProfileVerdict{rows.Text(row, 11), rows.Int(row, 12) != 0};
        }
    }
    return s;
}

template <std::size_t N>
bool CopyExact(std::span<const std::uint8_t> from, std::array<std::uint8_t, N>& to) {
    if (from.size() != N) return false;
    std::copy(from.begin(), from.end(), to.begin());
    return true;
}

// A whole record: the summary's columns, then these (the clock's reading from version 4 on).
std::string RecordColumns(std::int64_t version) {
    return SummaryColumns(version, "r.") +
           ", b.settings, b.header, b.note, b.temperature, b.humidity, r.host, "
           "r.program_version, r.digest" +
           (version >= kClockVersion ? ", r.clock_read_at, r.zone_offset" : "") +
           " FROM records r LEFT JOIN record_bytes b ON b.id = r.id";
}
constexpr ColumnKind kRecordKinds[] = {
    ColumnKind::Bytes, ColumnKind::Bytes, ColumnKind::Bytes, ColumnKind::Bytes,
    ColumnKind::Bytes, ColumnKind::Text,  ColumnKind::Text,  ColumnKind::Int8,
};
std::vector<ColumnKind> RecordKinds(std::int64_t version) {
    const auto summary = SummaryKinds(version);
    std::vector<ColumnKind> kinds(summary.begin(), summary.end());
    kinds.insert(kinds.end(), std::begin(kRecordKinds), std::end(kRecordKinds));
    if (version >= kClockVersion) kinds.insert(kinds.end(), 2, ColumnKind::Integer);
    return kinds;
}

// A whole record from row (columns of RecordColumns); problems when a block has the wrong
// length or the digest disagrees.
ArchivedRecord RecordAt(const pq::Result& rows, int row, std::size_t summaryColumns,
                        std::vector<std::string>& problems) {
    ArchivedRecord record;
    record.summary = SummaryAt(rows, row, summaryColumns);
    const int b = static_cast<int>(summaryColumns);
    if (rows.IsNull(row, b + 0)) {
        problems.push_back("its bytes are missing");
        return record;
    }
    if (!CopyExact(rows.Bytes(row, b + 0), record.settingsBytes)) {
        problems.push_back("settings block of " + std::to_string(rows.Bytes(row, b + 0).size()) +
                           " bytes");
    }
    record.summary.serialDigits = SerialDigitsFrom(rows.Bytes(row, b + 0));
    if (!CopyExact(rows.Bytes(row, b + 1), record.headerBytes)) {
        problems.push_back("header of " + std::to_string(rows.Bytes(row, b + 1).size()) + " bytes");
    }
    const auto note = rows.Bytes(row, b + 2);
    record.noteBytes.assign(note.begin(), note.end());
    const auto temperature = rows.Bytes(row, b + 3);
    record.temperatureBytes.assign(temperature.begin(), temperature.end());
    const auto humidity = rows.Bytes(row, b + 4);
    record.humidityBytes.assign(humidity.begin(), humidity.end());
    record.host = rows.Text(row, b + 5);
    record.programVersion = rows.Text(row, b + 6);
    if (rows.Columns() > b + 8 && !rows.IsNull(row, b + 8)) {
        record.clockReading = device::ClockReading{rows.Int(row, b + 8), std::nullopt};
        if (!rows.IsNull(row, b + 9)) {
            record.clockReading->zoneOffsetSeconds =
                static_cast<std::int32_t>(rows.Int(row, b + 9));
        }
    }
    if (problems.empty()) {
        for (auto& problem : CheckRecord(record)) problems.push_back(std::move(problem));
        if (static_cast<std::uint64_t>(rows.Int(row, b + 7)) != ContentDigest(record)) {
            problems.push_back(
                "content digest differs: the bytes changed after they were "
                "written");
        }
    }
    return record;
}

Error ConnectionFailure(const ServerAddress& address, const std::string& why) {
    return {Status::Unavailable, "server " + address.shown + ": " + why};
}

}  // namespace

// A failure says what was under way; a connection lost makes the server unavailable, a server
// that was reached but did not answer in time is a failure of that step.
Error ServerStore::Failure(const std::string& what, const pq::Result& result) const {
    const Status status =
        !m_connection.Ok() && !m_connection.TimedOut() ? Status::Unavailable : Status::Failed;
    return {status, "server " + m_address.shown + ", " + what + ": " + result.Error()};
}

Error ServerStore::SchemaFailure(const std::string& what, const std::string& problem) const {
    return {Status::Failed, "server " + m_address.shown + ", schema: " + what + ": " + problem};
}

// Defined here, not in the header: the server's code stays in the module that links libpq, and
// no program that only names the class needs its type information.
bool ServerStore::KeepsVerdicts() const { return m_schemaVersion >= 2; }

std::unique_ptr<ServerStore> ServerStore::Open(const ServerAddress& address, OpenMode mode,
                                               Error& error, std::chrono::milliseconds timeout,
                                               int interruptFd) {
    pq::Connection connection = pq::Connection::Open(address.conninfo, timeout, interruptFd);
    if (!connection.Ok()) {
        error = ConnectionFailure(address, connection.Error());
        return nullptr;
    }
    const SchemaState state = mode == OpenMode::Write ? Migrate(connection, ServerSteps())
                                                      : ReadSchemaState(connection, kSchemaVersion);
    switch (state.verdict) {
        case SchemaVerdict::Failed:
            error = connection.Ok() ? Error{Status::Failed,
                                            "server " + address.shown + ", schema: " + state.error}
                                    : ConnectionFailure(address, state.error);
            return nullptr;
        case SchemaVerdict::Newer:
            error = {Status::NewerVersion, "server " + address.shown + " holds schema version " +
                                               std::to_string(state.version) +
                                               ", this program knows up to " +
                                               std::to_string(kSchemaVersion)};
            return nullptr;
        case SchemaVerdict::Older:
        case SchemaVerdict::Current:
            break;
    }
    error = {};
    return std::unique_ptr<ServerStore>(
        new ServerStore(address, std::move(connection), state.version));
}

PutResult ServerStore::Put(const ArchivedRecord& record) {
    PutResult result;
    if (const auto problems = CheckRecord(record); !problems.empty()) {
        result.error = {Status::InvalidRecord, problems.front()};
        return result;
    }
    if (m_schemaVersion < kSchemaVersion) {
        result.error = {Status::Failed, "server " + m_address.shown + " holds schema version " +
                                            std::to_string(m_schemaVersion) +
                                            ": open it for writing to bring it up to date"};
        return result;
    }
    const RecordSummary& s = record.summary;
    const std::uint64_t digest = ContentDigest(record);
    const UnixSeconds first = s.firstDownloaded > 0 ? s.firstDownloaded : s.lastDownloaded;
    pq::Params params;
    params.Int(s.serial)
        .Int(static_cast<std::int64_t>(TimeKey(s.startTime)))
        .Int(first)
        .Int(s.lastDownloaded)
        .Int(static_cast<std::int64_t>(TimeKey(s.stopTime)))
        .Int(static_cast<std::int64_t>(s.type))
        .Int(s.language == device::Language::English ? 1 : 0)
        .Int(s.sampleCount);
    if (s.excursions) {
        params.Int(*s.excursions);
    } else {
        params.Null();
    }
    params.Text(record.host)
        .Text(record.programVersion)
        .Int(static_cast<std::int64_t>(digest))  // $12
        .Bytes(record.settingsBytes)
        .Bytes(record.headerBytes)
        .Bytes(record.noteBytes)
        .Bytes(record.temperatureBytes)
        .Bytes(record.humidityBytes)
        .Int(LoggerLimitsAlarm(ToDownloaded(record)) ? 1 : 0);  // $18, from the bytes
    if (s.profileVerdict) {
        params.Text(s.profileVerdict->profile).Int(s.profileVerdict->alarm ? 1 : 0);
    } else {
        params.Null().Null();
    }
    const std::optional<device::ClockReading>& reading = record.clockReading;
    const std::optional<std::int64_t> drift = StoredDrift(record);
    reading ? params.Int(reading->pcUtc) : params.Null();  // $21
    reading && reading->zoneOffsetSeconds ? params.Int(*reading->zoneOffsetSeconds) : params.Null();
    drift ? params.Int(*drift) : params.Null();
    // One statement: its own transaction, whole or absent.
    const pq::Result upserted = m_connection.Exec(UpsertSql(), params);
    if (!upserted.Ok()) {
        result.error = Failure("storing the record", upserted);
        return result;
    }
    // Only an answer of the upsert's own shape confirms the record: anything else leaves it
    // pending, to be sent again.
    std::string problem = upserted.ShapeProblem(kUpsertReply);
    if (problem.empty() && upserted.Rows() == 0) {
        if (Error held = SameKeyHeld(record); !held.ok()) {
            result.error = std::move(held);
            return result;
        }
    }
    if (problem.empty() && upserted.Rows() != 1) {
        problem = std::to_string(upserted.Rows()) + " rows where one belongs";
    }
    if (problem.empty() && (upserted.IsNull(0, 0) || upserted.IsNull(0, 1) ||
                            upserted.IsNull(0, 2) || upserted.Int(0, 0) < 1)) {
        problem = "no id for the record";
    }
    if (problem.empty() && upserted.Int(0, 1) != 0 &&
        static_cast<std::uint64_t>(upserted.Int(0, 2)) != digest) {
        problem = "a new record with another digest than the one sent";
    }
    if (!problem.empty()) {
        result.error = SchemaFailure("the answer to storing the record", problem);
        return result;
    }
    result.id = upserted.Int(0, 0);
    result.outcome = upserted.Int(0, 1) != 0 ? PutOutcome::Added
                     : static_cast<std::uint64_t>(upserted.Int(0, 2)) == digest
                         ? PutOutcome::Updated
                         : PutOutcome::Kept;
    return result;
}

Error ServerStore::SameKeyHeld(const ArchivedRecord& record) {
    const RecordSummary& s = record.summary;
    const pq::Result held = m_connection.Exec(
        "SELECT r.id, substring(b.settings FROM 22 FOR 8) FROM records r JOIN record_bytes b ON "
        "b.id = r.id WHERE r.serial = $1 AND r.start_key = $2",
        pq::Params().Int(s.serial).Int(static_cast<std::int64_t>(TimeKey(s.startTime))));
    if (!held.Ok()) return Failure("looking for the trip's holder", held);
    constexpr ColumnKind kHolder[] = {ColumnKind::Integer, ColumnKind::Bytes};
    if (!held.ShapeProblem(kHolder).empty() || held.Rows() != 1 || held.IsNull(0, 1)) return {};
    const auto theirs = SerialDigitsFrom(held.Bytes(0, 1));
    const auto mine = SerialDigitsFrom(record.settingsBytes);
    if (!theirs || !mine || *theirs == *mine) return {};
    return {Status::Failed, "server " + m_address.shown + ": " +
                                SameKeyText(held.Int(0, 0), *theirs, *mine, s.startTime)};
}

ListResult ServerStore::List(const ListFilter& filter) {
    ListResult result;
    if (m_schemaVersion < 1) return result;  // no archive yet: nothing in it
    pq::Params params;
    filter.serial ? params.Int(device::SerialValue(*filter.serial)) : params.Null();
    filter.since ? params.Int(static_cast<std::int64_t>(TimeKey(*filter.since))) : params.Null();
    filter.before ? params.Int(static_cast<std::int64_t>(TimeKey(*filter.before))) : params.Null();
    filter.limit > 0 ? params.Int(static_cast<std::int64_t>(filter.limit)) : params.Null();
    if (filter.alarm && !KeepsVerdicts()) {
        result.error = {Status::Failed, "server " + m_address.shown + " keeps no verdicts yet"};
        return result;
    }
    filter.serial ? params.Bytes(*filter.serial) : params.Null();
    std::string where;
    if (filter.alarm) {
        params.Int(*filter.alarm ? 1 : 0);
        where = " AND verdict = $6";
    }
    // The number finds the trips (it is the stored key); the bytes tell serials of other bytes
    // with the same number apart.
    const pq::Result rows = m_connection.Exec(
        "SELECT " + SummaryColumns(m_schemaVersion) + ", " + kSerialBytes +
            " FROM records WHERE ($1::int8 IS NULL OR serial = $1) AND ($5::bytea IS NULL OR " +
            kSerialBytes +
            " = $5) AND "
            "($2::int8 IS NULL OR start_key >= $2) AND ($3::int8 IS NULL OR start_key < $3)" +
            where + " ORDER BY start_key DESC, id DESC LIMIT $4",
        params);
    if (!rows.Ok()) {
        result.error = Failure("listing records", rows);
        return result;
    }
    const auto summaryKinds = SummaryKinds(m_schemaVersion);
    std::vector<ColumnKind> kinds(summaryKinds.begin(), summaryKinds.end());
    kinds.push_back(ColumnKind::Bytes);  // the serial's bytes
    if (const std::string problem = rows.ShapeProblem(kinds); !problem.empty()) {
        result.error = SchemaFailure("listing records", problem);
        return result;
    }
    result.records.reserve(static_cast<std::size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) {
        result.records.push_back(SummaryAt(rows, row, summaryKinds.size()));
        const int serialColumn = static_cast<int>(summaryKinds.size());
        if (!rows.IsNull(row, serialColumn)) {
            result.records.back().serialDigits = SerialDigitsFrom(rows.Bytes(row, serialColumn));
        }
    }
    return result;
}

ListResult ServerStore::Latest() {
    ListResult result;
    if (m_schemaVersion < 1) return result;
    // Each serial found from the one before in the trip index (serial, start_key), and its
    // newest trip read there: one index step per logger, however many trips each has.
    const pq::Result rows = m_connection.Exec(
        "WITH RECURSIVE s(serial) AS ("
        " (SELECT serial FROM records ORDER BY serial LIMIT 1)"
        " UNION ALL"
        " SELECT (SELECT r.serial FROM records r WHERE r.serial > s.serial ORDER BY r.serial"
        " LIMIT 1) FROM s WHERE s.serial IS NOT NULL) SELECT " +
        SummaryColumns(m_schemaVersion, "t.") +
        ", (SELECT substring(b.settings FROM 22 FOR 8) FROM record_bytes b WHERE b.id = t.id)"
        " FROM s CROSS JOIN LATERAL (SELECT * FROM records r WHERE r.serial = s.serial ORDER BY "
        "r.start_key DESC LIMIT 1) t ORDER BY t.serial");
    if (!rows.Ok()) {
        result.error = Failure("listing the loggers", rows);
        return result;
    }
    const auto summaryKinds = SummaryKinds(m_schemaVersion);
    std::vector<ColumnKind> kinds(summaryKinds.begin(), summaryKinds.end());
    kinds.push_back(ColumnKind::Bytes);  // the serial's bytes
    if (const std::string problem = rows.ShapeProblem(kinds); !problem.empty()) {
        result.error = SchemaFailure("listing the loggers", problem);
        return result;
    }
    result.records.reserve(static_cast<std::size_t>(rows.Rows()));
    const int serialColumn = static_cast<int>(summaryKinds.size());
    for (int row = 0; row < rows.Rows(); ++row) {
        result.records.push_back(SummaryAt(rows, row, summaryKinds.size()));
        if (!rows.IsNull(row, serialColumn)) {
            result.records.back().serialDigits = SerialDigitsFrom(rows.Bytes(row, serialColumn));
        }
    }
    return result;
}

GetResult ServerStore::Get(std::int64_t id) {
    GetResult result;
    if (m_schemaVersion < 1) {
        result.error = {Status::NotFound, {}};
        return result;
    }
    const pq::Result rows = m_connection.Exec(
        "SELECT " + RecordColumns(m_schemaVersion) + " WHERE r.id = $1", pq::Params().Int(id));
    if (!rows.Ok()) {
        result.error = Failure("reading record " + std::to_string(id), rows);
        return result;
    }
    const auto kinds = RecordKinds(m_schemaVersion);
    if (const std::string problem = rows.ShapeProblem(kinds); !problem.empty()) {
        result.error = SchemaFailure("reading record " + std::to_string(id), problem);
        return result;
    }
    if (rows.Rows() == 0) {
        result.error = {Status::NotFound, "id " + std::to_string(id)};
        return result;
    }
    std::vector<std::string> problems;
    result.record = RecordAt(rows, 0, SummaryKinds(m_schemaVersion).size(), problems);
    if (!problems.empty()) {
        result.error = {Status::Damaged, "record " + std::to_string(id) + ": " + problems.front()};
    }
    return result;
}

CheckResult ServerStore::Check() {
    CheckResult result;
    const SchemaState state = ReadSchemaState(m_connection, kSchemaVersion);
    if (state.verdict == SchemaVerdict::Failed) {
        result.error = SchemaFailure("reading its version", state.error);
        return result;
    }
    if (state.verdict == SchemaVerdict::Newer) {
        result.error = {Status::NewerVersion, "schema version " + std::to_string(state.version)};
        return result;
    }
    if (state.verdict == SchemaVerdict::Older) {
        result.problems.push_back("schema version " + std::to_string(state.version) +
                                  " is older than " + std::to_string(kSchemaVersion) +
                                  ": the next upload brings it up to date");
        if (state.version < 1) return result;
    }
    // Every record, a batch at a time in id order, so that a large archive never sits in memory.
    std::int64_t after = 0;
    for (;;) {
        const pq::Result rows = m_connection.Exec(
            "SELECT " + RecordColumns(state.version) + " WHERE r.id > $1 ORDER BY r.id LIMIT 500",
            pq::Params().Int(after));
        if (!rows.Ok()) {
            result.error = Failure("reading records", rows);
            return result;
        }
        if (const std::string problem = rows.ShapeProblem(RecordKinds(state.version));
            !problem.empty()) {
            result.error = SchemaFailure("reading records", problem);
            return result;
        }
        for (int row = 0; row < rows.Rows(); ++row) {
            // Every batch moves on: ids in ascending order, each above the last, so that a
            // server that answers the same rows again cannot keep the walk going.
            if (rows.IsNull(row, 0) || rows.Int(row, 0) <= after) {
                result.error = SchemaFailure("reading records",
                                             "record id " + std::to_string(rows.Int(row, 0)) +
                                                 " does not follow id " + std::to_string(after));
                return result;
            }
            std::vector<std::string> problems;
            const ArchivedRecord record =
                RecordAt(rows, row, SummaryKinds(state.version).size(), problems);
            for (const auto& problem : problems) {
                result.problems.push_back("record " + std::to_string(record.summary.id) + ": " +
                                          problem);
            }
            after = record.summary.id;
            ++result.records;
        }
        if (rows.Rows() < 500) break;
    }
    // Two rows of one trip cannot exist (a unique constraint), nor a row without its bytes
    // (NOT NULL); the server's own catalogue check is for its administrator.
    return result;
}

ServerCheck CheckServer(const ServerAddress& address, std::chrono::milliseconds timeout,
                        std::chrono::milliseconds overallLimit) {
    ServerCheck check;
    pq::Connection connection = pq::Connection::Open(address.conninfo, timeout);
    if (!connection.Ok()) {
        check.error = ConnectionFailure(address, connection.Error());
        return check;
    }
    if (overallLimit.count() > 0) connection.SetOverallLimit(overallLimit);
    check.schema = ReadSchemaState(connection, kSchemaVersion);
    if (check.schema.verdict == SchemaVerdict::Failed) {
        check.error = {Status::Failed, "server " + address.shown + ": " + check.schema.error};
        return check;
    }
    if (check.schema.version >= 1) {
        const pq::Result count = connection.Exec("SELECT count(*) FROM records");
        if (!count.Ok()) {
            check.error = {Status::Failed, "server " + address.shown + ": " + count.Error()};
            return check;
        }
        constexpr ColumnKind kCount[] = {ColumnKind::Integer};
        if (const std::string problem = count.ShapeProblem(kCount);
            !problem.empty() || count.Rows() != 1) {
            check.error = {Status::Failed, "server " + address.shown +
                                               ", schema: counting records: " +
                                               (problem.empty() ? "no answer row" : problem)};
            return check;
        }
        check.records = count.Int(0, 0);
    }
    return check;
}

}  // namespace archive::pg
