// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/archived_proof.h"

#include "archive/sqlite_store.h"

namespace viewer {

ReportProof ArchivedProof(const device::DownloadedRecord& record, std::optional<std::int64_t> id,
                          const std::string& path) {
    ReportProof proof;
    const std::string archivePath = path.empty() ? archive::DefaultArchivePath() : path;
    if (archivePath.empty() || !record.settings || !record.header) return proof;
    const archive::Sha256Digest sha = archive::RecordSha256(record);
    if (id) {
        proof.archiveId = id;
    } else {
        archive::SqliteOptions reading;
        reading.readOnly = true;
        archive::SqliteOpen opened = archive::OpenSqliteStore(archivePath, reading);
        if (opened.error.ok()) {
            // The trip: this serial and this start time.
            archive::ListFilter filter;
            filter.serial = record.settings->serialDigits;
            filter.since = record.header->startTime;
            filter.before = archive::FromTimeKey(archive::TimeKey(record.header->startTime) + 1);
            const archive::ListResult trips = opened.store->List(filter);
            for (const archive::RecordSummary& s : trips.records) {
                const archive::GetResult got = opened.store->Get(s.id);
                if (got.error.ok() && archive::RecordSha256(got.record) == sha) {
                    proof.archiveId = s.id;
                    break;
                }
            }
        }
    }
    archive::AuditFilter signedOnly;
    signedOnly.kind = std::string(archive::audit_kind::kSigned);
    const archive::AuditListResult trail = archive::ListAudit(archivePath, signedOnly);
    for (const archive::AuditEntry& e : trail.entries) {
        const auto signature =
            archive::SignatureFromJson(nlohmann::json::parse(e.details, nullptr, false));
        if (signature && signature->statement.recordSha256 == sha)
            proof.signatures.push_back(*signature);
    }
    return proof;
}

}  // namespace viewer
