// SPDX-License-Identifier: GPL-3.0-or-later
// What a report proves of its record, and the check of that proof. Every page prints the record's
// SHA-256 (the archive's content digest) and its archive id; page 1 prints the signatures the
// archive holds over those bytes. The report carries an attachment of its own,
// vistrel-record.json, with the record's bytes, the signatures, the figures page 1 prints (as
// numbers) and every text this proof and page 1 print, so that a reader without the archive can
// check that the bytes give that digest and those figures and that each signature is valid.
// Pure: no Qt (the report module draws the texts, vistrel-cli verify checks them).
//
// The attachment is one JSON object:
//   "format"     "vistrel record 1"
//   "record"     the parts in lower-case hex: "settings" (the 32-byte settings block), "header"
//                (the history header), "note" (40 bytes, "" for a disposable logger),
//                "temperature" and "humidity" (two little-endian bytes per sample, "" without)
//   "sha256"     hex of the content digest of those parts (archive::RecordSha256)
//   "archive"    {"id": N, "shared": false|true} or null when the record was not archived
//   "time_zone"  the offset of the logger's zone ("+08:00") or null when not known
//   "signatures" the signatures as the audit trail keeps them (archive::SignatureJson)
//   "figures"    {"serial", "samples", "start", "stop", "excursions", "temperature": {"max",
//                "min", "average", "mkt"}, "humidity": {"max", "min", "average"} or null}
//   "printed"    {"footer": the line of every page, "page1": [[section, label, value ...] ...],
//                "signatures": [[meaning, the line of who, when and which key] ...]}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/record_analysis.h"
#include "archive/signature.h"
#include "device/download.h"

namespace viewer {

inline constexpr std::string_view kRecordFileName = "vistrel-record.json";
inline constexpr std::string_view kRecordFileFormat = "vistrel record 1";

// What a report knows of its record beyond the bytes.
struct ReportProof {
    std::optional<std::int64_t> archiveId;  // none: not in the archive when the report was made
    bool sharedArchive = false;             // the id is the shared archive's server's
    std::vector<archive::Signature> signatures;
    std::string zoneOffset;  // "+08:00" of the logger's zone; empty when not known
};

// One signature as page 1 prints it: its meaning, then who, when (UTC and the logger's zone)
// and the key's fingerprint.
struct SignatureLine {
    std::string meaning;
    std::string text;
};

// The texts the report prints of its proof, in language.
struct ProofTexts {
    std::string footer;   // every page: the digest and the archive id
    std::string heading;  // page 1's signatures
    std::vector<SignatureLine> rows;
    std::string none;  // said in place of the rows when there is no signature
};
ProofTexts MakeProofTexts(const device::DownloadedRecord& record, const ReportProof& proof,
                          device::Language language);

// The attachment's text for record (with its analysis) and proof.
std::string RecordFileText(const device::DownloadedRecord& record,
                           const analysis::RecordAnalysis& analysis, const ReportProof& proof);

// An attachment checked: the bytes parse and make a record, give the digest printed, give the
// figures and texts printed; each signature valid over these bytes and by a trusted key.
struct SignatureVerdict {
    archive::Signature signature;
    archive::SignatureCheck check;
};
struct RecordFileVerdict {
    std::string serial;
    std::string sha256;  // as computed from the bytes
    std::optional<std::int64_t> archiveId;
    bool sharedArchive = false;
    std::size_t figures = 0;  // figures and printed texts compared
    std::vector<SignatureVerdict> signatures;
    std::vector<std::string> problems;  // empty: every check passed

    bool ok() const { return problems.empty(); }
};
RecordFileVerdict CheckRecordFile(std::string_view text,
                                  const std::vector<archive::TrustedKey>& trusted);

}  // namespace viewer
