#include "archive/pg/schema.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "archive/archive.h"

namespace archive::pg {

namespace {

// The advisory lock that migrations of this archive take ("vistrel" in ASCII).
constexpr std::int64_t kMigrationLock = 0x76697374726556;

// Version 1: one row per trip (serial, start time in the header's clock as its sortable key)
// with the columns a list shows, download times, host, program version and the content digest
// (64 bits, stored in a signed column bit for bit), and the list's columns again in its index,
// so that a list of many records reads only the index; the bytes as read in a table of their
// own.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE records (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    serial bigint NOT NULL,
    start_key bigint NOT NULL,
    stop_key bigint NOT NULL,
    first_downloaded bigint NOT NULL,
    last_downloaded bigint NOT NULL,
    digest bigint NOT NULL,
    sample_count integer NOT NULL,
    excursions integer,
    type smallint NOT NULL,
    language smallint NOT NULL,
    host text NOT NULL,
    program_version text NOT NULL,
    CONSTRAINT records_trip UNIQUE (serial, start_key)
);
CREATE INDEX records_newest ON records (start_key DESC, id DESC)
    INCLUDE (serial, stop_key, type, language, sample_count, excursions, first_downloaded,
             last_downloaded);
CREATE TABLE record_bytes (
    id bigint PRIMARY KEY REFERENCES records (id) ON DELETE CASCADE,
    settings bytea NOT NULL,
    header bytea NOT NULL,
    note bytea NOT NULL,
    temperature bytea NOT NULL,
    humidity bytea NOT NULL
);
)sql";

// Version 2: the verdict of the logger's own limits (0 pass, 1 alarm; filled in for the records
// there by FillVerdicts) and the name and verdict of the profile a download was judged by; the
// list's index carries them, and two more serve a fleet's questions (every alarm, newest first;
// every trip judged by one profile).
constexpr const char* kVersion2 = R"sql(
ALTER TABLE records ADD COLUMN verdict smallint, ADD COLUMN profile text,
    ADD COLUMN profile_verdict smallint;
DROP INDEX records_newest;
CREATE INDEX records_newest ON records (start_key DESC, id DESC)
    INCLUDE (serial, stop_key, type, language, sample_count, excursions, first_downloaded,
             last_downloaded, verdict, profile, profile_verdict);
CREATE INDEX records_verdict ON records (verdict, start_key DESC, id DESC);
CREATE INDEX records_profile_verdict ON records (profile, profile_verdict, start_key DESC, id DESC)
    WHERE profile IS NOT NULL;
)sql";

constexpr pq::ColumnKind kBytesColumns[] = {pq::ColumnKind::Integer, pq::ColumnKind::Bytes,
                                            pq::ColumnKind::Bytes,   pq::ColumnKind::Bytes,
                                            pq::ColumnKind::Bytes,   pq::ColumnKind::Bytes};

// Every record's verdict from its bytes, a batch at a time in id order. Bytes that do not make
// a record keep NULL (archive check names them).
std::string FillVerdicts(pq::Connection& connection) {
    constexpr int kBatch = 200;
    std::int64_t after = 0;
    for (;;) {
        const pq::Result rows = connection.Exec(
            "SELECT id, settings, header, note, temperature, humidity FROM record_bytes "
            "WHERE id > $1 ORDER BY id LIMIT " +
                std::to_string(kBatch),
            pq::Params().Int(after));
        if (!rows.Ok()) return rows.Error();
        if (std::string problem = rows.ShapeProblem(kBytesColumns); !problem.empty()) {
            return "reading records to judge: " + problem;
        }
        std::string ids, alarms;
        for (int row = 0; row < rows.Rows(); ++row) {
            if (rows.Int(row, 0) <= after) return "reading records to judge: ids do not advance";
            after = rows.Int(row, 0);
            ArchivedRecord record;
            const auto settings = rows.Bytes(row, 1);
            const auto header = rows.Bytes(row, 2);
            if (settings.size() != record.settingsBytes.size() ||
                header.size() != record.headerBytes.size()) {
                continue;
            }
            std::copy(settings.begin(), settings.end(), record.settingsBytes.begin());
            std::copy(header.begin(), header.end(), record.headerBytes.begin());
            for (const auto& [column, to] :
                 {std::pair{3, &record.noteBytes}, std::pair{4, &record.temperatureBytes},
                  std::pair{5, &record.humidityBytes}}) {
                const auto bytes = rows.Bytes(row, column);
                to->assign(bytes.begin(), bytes.end());
            }
            const std::optional<bool> alarm = StoredAlarmOf(record);
            if (!alarm) continue;
            ids += (ids.empty() ? "" : ",") + std::to_string(after);
            alarms += (alarms.empty() ? "" : ",") + std::string(*alarm ? "1" : "0");
        }
        if (!ids.empty()) {
            const pq::Result updated = connection.Exec(
                "UPDATE records r SET verdict = u.alarm FROM unnest($1::int8[], $2::int2[]) "
                "AS u(id, alarm) WHERE r.id = u.id",
                pq::Params().Text("{" + ids + "}").Text("{" + alarms + "}"));
            if (!updated.Ok()) return updated.Error();
        }
        if (rows.Rows() < kBatch) return {};
    }
}

// Version 3: each host's audit trail as it uploads it (one chain per host, its seq and hashes as
// the host wrote them, its record ids the host's own), and the earlier contents of a trip.
constexpr const char* kVersion3 = R"sql(
CREATE TABLE audit (
    host text NOT NULL,
    seq bigint NOT NULL,
    at bigint NOT NULL,
    kind text NOT NULL,
    serial bigint,
    record_id bigint,
    user_name text NOT NULL,
    program_version text NOT NULL,
    details text NOT NULL,
    comment text NOT NULL,
    previous bytea NOT NULL,
    hash bytea NOT NULL,
    PRIMARY KEY (host, seq)
);
CREATE TABLE record_versions (
    record_id bigint NOT NULL REFERENCES records (id),
    version integer NOT NULL,
    replaced_at bigint NOT NULL,
    stop_key bigint NOT NULL,
    sample_count integer NOT NULL,
    settings bytea NOT NULL,
    header bytea NOT NULL,
    note bytea NOT NULL,
    temperature bytea NOT NULL,
    humidity bytea NOT NULL,
    PRIMARY KEY (record_id, version)
);
)sql";

// Version 4: the trails as the upload checks them. Each uploaded trail is one chain, named by
// the host that wrote it and the hash of its first entry (which tells two archives of one host
// apart), with its head (the last entry taken, so that rows cut off are found); each entry as
// the host wrote it, its serial as text. Entries are only ever added. Version 3's table, which
// no program wrote, goes; rows someone put there stop the step instead.
constexpr const char* kVersion4 = R"sql(
DO $$ BEGIN
    IF EXISTS (SELECT 1 FROM audit) THEN
        RAISE EXCEPTION 'the table audit holds rows that no upload wrote';
    END IF;
END $$;
DROP TABLE audit;
CREATE TABLE audit_chains (
    chain bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    host text NOT NULL,
    origin bytea NOT NULL,
    head_seq bigint NOT NULL,
    head_hash bytea NOT NULL,
    CONSTRAINT audit_chains_trail UNIQUE (host, origin)
);
CREATE TABLE audit (
    chain bigint NOT NULL REFERENCES audit_chains (chain),
    seq bigint NOT NULL,
    at bigint NOT NULL,
    kind text NOT NULL,
    serial text,
    record_id bigint,
    user_name text NOT NULL,
    host text NOT NULL,
    program_version text NOT NULL,
    details text NOT NULL,
    comment text NOT NULL,
    previous bytea NOT NULL,
    hash bytea NOT NULL,
    PRIMARY KEY (chain, seq)
);
CREATE INDEX audit_serial ON audit (serial, at);
CREATE FUNCTION audit_append_only() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    RAISE EXCEPTION 'the audit trail is append-only';
END $f$;
CREATE TRIGGER audit_append_only BEFORE UPDATE OR DELETE ON audit
    FOR EACH ROW EXECUTE FUNCTION audit_append_only();
)sql";

// Version 5: the PC's UTC clock when the logger's clock was read, the logger's zone as the
// download knew it (seconds east of UTC) and the drift between the two clocks; NULL when
// unknown, and for the records uploaded before.
constexpr const char* kVersion5 = R"sql(
ALTER TABLE records ADD COLUMN clock_read_at bigint, ADD COLUMN zone_offset integer,
    ADD COLUMN clock_drift bigint;
)sql";

constexpr std::array<ServerStep, 5> kSteps = {
    {{1, kVersion1}, {2, kVersion2, FillVerdicts}, {3, kVersion3}, {4, kVersion4}, {5, kVersion5}}};
static_assert(kSteps.size() == kSchemaVersion);

constexpr pq::ColumnKind kBoolColumn[] = {pq::ColumnKind::Bool};
constexpr pq::ColumnKind kVersionColumn[] = {pq::ColumnKind::Int8};

// Whether table exists (true/false), or the error in state.
bool TableExists(pq::Connection& connection, const char* table, SchemaState& state) {
    const pq::Result found =
        connection.Exec(std::string("SELECT to_regclass('") + table + "') IS NOT NULL");
    if (!found.Ok()) {
        state.error = found.Error();
    } else if (const std::string problem = found.ShapeProblem(kBoolColumn); !problem.empty()) {
        state.error = "looking for the table " + std::string(table) + ": " + problem;
    } else if (found.Rows() != 1 || found.IsNull(0, 0)) {
        state.error = "looking for the table " + std::string(table) + ": no answer row";
    }
    return state.error.empty() && found.Int(0, 0) != 0;
}

// The version, 0 when the database holds no archive yet.
SchemaState ReadVersion(pq::Connection& connection) {
    SchemaState state;
    const bool versioned = TableExists(connection, "vistrel_schema", state);
    if (!state.error.empty()) return state;
    if (versioned) {
        const pq::Result version = connection.Exec("SELECT max(version)::int8 FROM vistrel_schema");
        if (!version.Ok()) {
            state.error = version.Error();
            return state;
        }
        if (const std::string problem = version.ShapeProblem(kVersionColumn); !problem.empty()) {
            state.error = "reading the schema version: " + problem;
            return state;
        }
        if (version.Rows() != 1 || version.IsNull(0, 0)) {
            state.error = "the table vistrel_schema holds no version";
            return state;
        }
        state.version = version.Int(0, 0);
        if (state.version < 0) {
            state.error = "schema version " + std::to_string(state.version) + " is not a version";
            return state;
        }
    }
    if (state.version == 0 && TableExists(connection, "records", state)) {
        const pq::Result rows = connection.Exec("SELECT EXISTS (SELECT 1 FROM records)");
        if (!rows.Ok()) {
            state.error = rows.Error();
        } else if (rows.ShapeProblem(kBoolColumn).empty() && rows.Int(0, 0) == 0) {
            // An empty table of that name: the migration says what is in its way.
        } else {
            state.error = "schema version 0, but the table records holds records";
        }
    }
    if (state.error.empty()) state.verdict = SchemaVerdict::Older;
    return state;
}

SchemaState Judged(SchemaState state, std::int64_t current) {
    if (!state.error.empty()) return state;
    state.verdict = state.version == current  ? SchemaVerdict::Current
                    : state.version < current ? SchemaVerdict::Older
                                              : SchemaVerdict::Newer;
    return state;
}

}  // namespace

std::span<const ServerStep> ServerSteps() { return kSteps; }

SchemaState ReadSchemaState(pq::Connection& connection, int current) {
    return Judged(ReadVersion(connection), current);
}

SchemaState Migrate(pq::Connection& connection, std::span<const ServerStep> steps) {
    const int last = steps.empty() ? 0 : steps.back().version;
    for (;;) {
        pq::Transaction transaction(connection);
        SchemaState state;
        const pq::Result begun = transaction.Begin();
        if (!begun.Ok()) {
            state.error = begun.Error();
            return state;
        }
        // Whoever holds the lock migrates; the others then find the new version.
        const pq::Result locked =
            connection.Exec("SELECT pg_advisory_xact_lock($1)", pq::Params().Int(kMigrationLock));
        if (!locked.Ok()) {
            state.error = locked.Error();
            return state;
        }
        state = Judged(ReadVersion(connection), last);
        if (state.verdict != SchemaVerdict::Older) return state;  // rolled back: nothing changed
        if (!state.error.empty()) {
            state.verdict = SchemaVerdict::Failed;
            return state;
        }

        const auto step = static_cast<std::size_t>(state.version);
        if (step >= steps.size() || steps[step].version != state.version + 1) {
            state.verdict = SchemaVerdict::Failed;
            state.error = "no step from schema version " + std::to_string(state.version);
            return state;
        }
        pq::Result changed = connection.ExecScript(steps[step].sql);
        if (changed.Ok() && steps[step].fill != nullptr) {
            if (std::string failed = steps[step].fill(connection); !failed.empty()) {
                state.verdict = SchemaVerdict::Failed;
                state.error = "schema version " + std::to_string(steps[step].version) + ": " +
                              (connection.Ok() ? failed : connection.Error());
                return state;
            }
        }
        if (changed.Ok()) {
            changed = state.version == 0
                          ? connection.ExecScript(
                                "CREATE TABLE vistrel_schema (version integer NOT NULL); "
                                "INSERT INTO vistrel_schema VALUES (1)")
                          : connection.Exec("UPDATE vistrel_schema SET version = $1",
                                            pq::Params().Int(steps[step].version));
        }
        if (changed.Ok()) changed = transaction.Commit();
        if (!changed.Ok()) {
            state.verdict = SchemaVerdict::Failed;
            state.error =
                "schema version " + std::to_string(steps[step].version) + ": " + changed.Error();
            return state;
        }
    }
}

}  // namespace archive::pg
