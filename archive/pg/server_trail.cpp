// The audit trails on the server: each host's trail uploaded as one chain, checked on the way in
// with the same chain check a local trail gets, and listed and verified again from the server.
#include <algorithm>
#include <limits>

#include "archive/pg/server_store.h"

namespace archive::pg {

namespace {

using pq::ColumnKind;

// The first schema version that keeps the trails.
constexpr std::int64_t kTrailVersion = 4;

// Uploads of one trail take this advisory lock (the class "vist" in ASCII, the trail's first
// four hash bytes), so that two programs of one host never append to it at once.
constexpr std::int64_t kTrailLockClass = 0x76697374;

// Entries a transaction takes at most.
constexpr std::size_t kBatch = 200;

constexpr ColumnKind kChainColumns[] = {ColumnKind::Integer, ColumnKind::Text, ColumnKind::Bytes,
                                        ColumnKind::Integer, ColumnKind::Bytes};

constexpr const char* kEntryColumns =
    "chain, seq, at, kind, serial, record_id, user_name, host, program_version, details, "
    "comment, previous, hash";
constexpr ColumnKind kEntryKinds[] = {
    ColumnKind::Integer, ColumnKind::Integer, ColumnKind::Integer, ColumnKind::Text,
    ColumnKind::Text,    ColumnKind::Integer, ColumnKind::Text,    ColumnKind::Text,
    ColumnKind::Text,    ColumnKind::Text,    ColumnKind::Text,    ColumnKind::Bytes,
    ColumnKind::Bytes,
};

template <std::size_t N>
void CopyDigest(std::span<const std::uint8_t> from, std::array<std::uint8_t, N>& to) {
    // A digest of the wrong length stays all zero and fails the check.
    if (from.size() == N) std::copy(from.begin(), from.end(), to.begin());
}

AuditEntry EntryAt(const pq::Result& rows, int row) {
    AuditEntry e;
    e.seq = rows.Int(row, 1);
    e.at = rows.Int(row, 2);
    e.kind = rows.Text(row, 3);
    if (!rows.IsNull(row, 4)) e.serial = rows.Text(row, 4);
    if (!rows.IsNull(row, 5)) e.recordId = rows.Int(row, 5);
    e.user = rows.Text(row, 6);
    e.host = rows.Text(row, 7);
    e.programVersion = rows.Text(row, 8);
    e.details = rows.Text(row, 9);
    e.comment = rows.Text(row, 10);
    CopyDigest(rows.Bytes(row, 11), e.previous);
    CopyDigest(rows.Bytes(row, 12), e.hash);
    return e;
}

std::int64_t LockKey(const Sha256Digest& origin) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(origin[0]) | static_cast<std::uint32_t>(origin[1]) << 8 |
        static_cast<std::uint32_t>(origin[2]) << 16 | static_cast<std::uint32_t>(origin[3]) << 24);
}

std::string TrailName(const std::string& host, const Sha256Digest& origin) {
    return "the audit trail of host " + host + " (first entry " + Hex(origin).substr(0, 16) + ")";
}

}  // namespace

Error ServerStore::TrailsKept(bool writing) const {
    if (m_schemaVersion >= kTrailVersion) return {};
    return {Status::Failed, "server " + m_address.shown + " holds schema version " +
                                std::to_string(m_schemaVersion) +
                                (writing ? ": open it for writing to bring it up to date"
                                         : ", which keeps no audit trails: the next upload "
                                           "brings it up to date")};
}

TrailUpload ServerStore::PutTrail(Store& local) {
    TrailUpload upload;
    std::vector<AuditEntry> first;
    if (upload.error = local.TrailFrom(1, 1, first); !upload.error.ok() || first.empty()) {
        return upload;
    }
    if (upload.error = TrailsKept(true); !upload.error.ok()) return upload;
    const std::string host = first.front().host;
    const Sha256Digest origin = first.front().hash;
    const std::string trail = TrailName(host, origin);
    const auto refused = [&](std::int64_t seq, const std::string& why) {
        upload.error = {Status::Failed, "server " + m_address.shown + " refused " + trail +
                                            " at entry " + std::to_string(seq) + ": " + why};
        return upload;
    };
    const auto failed = [&](const std::string& what, const pq::Result& result) {
        upload.error = Failure(what + " of " + trail, result);
        return upload;
    };
    for (;;) {
        pq::Transaction transaction(m_connection);
        if (const pq::Result begun = transaction.Begin(); !begun.Ok()) {
            return failed("uploading", begun);
        }
        const pq::Result locked =
            m_connection.Exec("SELECT pg_advisory_xact_lock($1::int4, $2::int4)",
                              pq::Params().Int(kTrailLockClass).Int(LockKey(origin)));
        if (!locked.Ok()) return failed("locking", locked);
        const pq::Result held = m_connection.Exec(
            "SELECT chain, host, origin, head_seq, head_hash FROM audit_chains WHERE host = $1 "
            "AND origin = $2",
            pq::Params().Text(host).Bytes(origin));
        if (!held.Ok()) return failed("reading the head", held);
        if (const std::string problem = held.ShapeProblem(kChainColumns); !problem.empty()) {
            upload.error = SchemaFailure("reading the head of " + trail, problem);
            return upload;
        }
        std::optional<std::int64_t> chain;
        AuditHead head;
        if (held.Rows() > 0) {
            chain = held.Int(0, 0);
            head.seq = held.Int(0, 3);
            CopyDigest(held.Bytes(0, 4), head.hash);
        }

        // The entry the server holds last must be this trail's too; what follows it goes.
        std::vector<AuditEntry> batch;
        const std::size_t overlap = head.seq > 0 ? 1 : 0;
        if (upload.error =
                local.TrailFrom(std::max<std::int64_t>(head.seq, 1), kBatch + overlap, batch);
            !upload.error.ok()) {
            return upload;
        }
        if (overlap == 1) {
            if (batch.empty() || batch.front().seq != head.seq) {
                return refused(head.seq, "the server holds it, but the local trail ends before it");
            }
            if (batch.front().hash != head.hash) {
                return refused(head.seq,
                               "it differs from the entry the server holds (the local trail was "
                               "changed after the upload)");
            }
            batch.erase(batch.begin());
        }
        if (head.seq > 0) upload.head = head;
        if (batch.empty()) return upload;  // nothing new: the transaction changed nothing
        const AuditVerdict verdict = VerifyChain(batch, head);
        if (!verdict.intact()) {
            return refused(verdict.firstBroken.value_or(batch.front().seq),
                           verdict.problems.front());
        }

        if (!chain) {
            const pq::Result made = m_connection.Exec(
                "INSERT INTO audit_chains (host, origin, head_seq, head_hash) VALUES ($1, $2, 0, "
                "$3) RETURNING chain",
                pq::Params().Text(host).Bytes(origin).Bytes(Sha256Digest{}));
            if (!made.Ok()) return failed("starting", made);
            constexpr ColumnKind kChain[] = {ColumnKind::Integer};
            if (const std::string problem = made.ShapeProblem(kChain);
                !problem.empty() || made.Rows() != 1) {
                upload.error = SchemaFailure("starting " + trail,
                                             problem.empty() ? "no chain for the trail" : problem);
                return upload;
            }
            chain = made.Int(0, 0);
        }
        pq::Params params;
        params.Int(*chain);
        std::string sql = "INSERT INTO audit (" + std::string(kEntryColumns) + ") VALUES ";
        int n = 1;
        for (const AuditEntry& e : batch) {
            sql += n == 1 ? "($1" : ", ($1";
            for (int column = 0; column < 12; ++column) sql += ", $" + std::to_string(++n);
            sql += ")";
            params.Int(e.seq).Int(e.at).Text(e.kind);
            e.serial ? params.Text(*e.serial) : params.Null();
            e.recordId ? params.Int(*e.recordId) : params.Null();
            params.Text(e.user)
                .Text(e.host)
                .Text(e.programVersion)
                .Text(e.details)
                .Text(e.comment)
                .Bytes(e.previous)
                .Bytes(e.hash);
        }
        const pq::Result inserted = m_connection.Exec(sql, params);
        if (!inserted.Ok()) return failed("uploading", inserted);
        if (inserted.Affected() != static_cast<std::int64_t>(batch.size())) {
            upload.error = SchemaFailure("uploading " + trail, std::to_string(inserted.Affected()) +
                                                                   " entries taken of " +
                                                                   std::to_string(batch.size()));
            return upload;
        }
        const pq::Result moved = m_connection.Exec(
            "UPDATE audit_chains SET head_seq = $2, head_hash = $3 WHERE chain = $1",
            pq::Params().Int(*chain).Int(batch.back().seq).Bytes(batch.back().hash));
        if (!moved.Ok()) return failed("moving the head", moved);
        if (const pq::Result committed = transaction.Commit(); !committed.Ok()) {
            return failed("uploading", committed);
        }
        upload.uploaded += batch.size();
        upload.head = AuditHead{batch.back().seq, batch.back().hash};
        if (batch.size() < kBatch) return upload;
    }
}

Error ServerStore::ReadTrails(std::vector<ServerTrail>& trails, std::vector<std::int64_t>& chains) {
    const pq::Result rows = m_connection.Exec(
        "SELECT chain, host, origin, head_seq, head_hash FROM audit_chains ORDER BY chain");
    if (!rows.Ok()) return Failure("reading the audit trails", rows);
    if (const std::string problem = rows.ShapeProblem(kChainColumns); !problem.empty()) {
        return SchemaFailure("reading the audit trails", problem);
    }
    for (int row = 0; row < rows.Rows(); ++row) {
        ServerTrail t;
        t.host = rows.Text(row, 1);
        CopyDigest(rows.Bytes(row, 2), t.origin);
        t.head.seq = rows.Int(row, 3);
        CopyDigest(rows.Bytes(row, 4), t.head.hash);
        chains.push_back(rows.Int(row, 0));
        trails.push_back(std::move(t));
    }
    return {};
}

ServerTrails ServerStore::ListTrails(const AuditFilter& filter) {
    ServerTrails result;
    if (m_schemaVersion < kTrailVersion) return result;  // none uploaded yet
    std::vector<std::int64_t> chains;
    if (result.error = ReadTrails(result.trails, chains); !result.error.ok()) return result;
    pq::Params params;
    filter.serial ? params.Text(*filter.serial) : params.Null();
    filter.since ? params.Int(*filter.since) : params.Null();
    const pq::Result rows = m_connection.Exec(
        "SELECT " + std::string(kEntryColumns) +
            " FROM audit WHERE ($1::text IS NULL OR serial = $1) AND ($2::int8 IS NULL OR at >= "
            "$2) ORDER BY at, chain, seq",
        params);
    if (!rows.Ok()) {
        result.error = Failure("listing the audit trails", rows);
        return result;
    }
    if (const std::string problem = rows.ShapeProblem(kEntryKinds); !problem.empty()) {
        result.error = SchemaFailure("listing the audit trails", problem);
        return result;
    }
    result.entries.reserve(static_cast<std::size_t>(rows.Rows()));
    for (int row = 0; row < rows.Rows(); ++row) {
        const auto found = std::find(chains.begin(), chains.end(), rows.Int(row, 0));
        if (found == chains.end()) {
            result.error =
                SchemaFailure("listing the audit trails",
                              "an entry of no trail (" + std::to_string(rows.Int(row, 0)) + ")");
            return result;
        }
        result.entries.push_back(
            {static_cast<std::size_t>(found - chains.begin()), EntryAt(rows, row)});
    }
    return result;
}

ServerTrailCheck ServerStore::VerifyTrails() {
    ServerTrailCheck result;
    if (m_schemaVersion < kTrailVersion) return result;
    std::vector<ServerTrail> trails;
    std::vector<std::int64_t> chains;
    if (result.error = ReadTrails(trails, chains); !result.error.ok()) return result;
    for (std::size_t i = 0; i < trails.size(); ++i) {
        // Each trail a batch at a time in seq order; every batch must move on, so that a server
        // that answers the same rows again cannot keep the walk going.
        std::vector<AuditEntry> entries;
        std::int64_t after = std::numeric_limits<std::int64_t>::min();
        for (;;) {
            const pq::Result rows = m_connection.Exec(
                "SELECT " + std::string(kEntryColumns) +
                    " FROM audit WHERE chain = $1 AND seq > $2 ORDER BY seq LIMIT 1000",
                pq::Params().Int(chains[i]).Int(after));
            if (!rows.Ok()) {
                result.error =
                    Failure("reading " + TrailName(trails[i].host, trails[i].origin), rows);
                return result;
            }
            if (const std::string problem = rows.ShapeProblem(kEntryKinds); !problem.empty()) {
                result.error = SchemaFailure("reading the audit trails", problem);
                return result;
            }
            for (int row = 0; row < rows.Rows(); ++row) {
                if (rows.Int(row, 1) <= after) {
                    result.error =
                        SchemaFailure("reading the audit trails",
                                      "entry " + std::to_string(rows.Int(row, 1)) +
                                          " does not follow entry " + std::to_string(after));
                    return result;
                }
                entries.push_back(EntryAt(rows, row));
                after = entries.back().seq;
            }
            if (rows.Rows() < 1000) break;
        }
        result.trails.push_back({trails[i], VerifyTrail(entries, trails[i].head, {})});
    }
    return result;
}

}  // namespace archive::pg
