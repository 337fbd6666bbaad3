// SPDX-License-Identifier: GPL-3.0-or-later
// What the local archive holds of a record for its report: the record's id and the signatures of
// its audit trail over these very bytes. Read-only; no Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device/download.h"
#include "viewer/report_proof.h"

namespace viewer {

// The proof of record from the archive at path (the default one when empty): id when given
// (the record was read from the archive under it), else the id of the trip's record when the
// archive holds these bytes as its current content; the trail's signatures whose digest is
// these bytes'. A missing or unreadable archive gives a proof without id or signatures.
ReportProof ArchivedProof(const device::DownloadedRecord& record, std::optional<std::int64_t> id,
                          const std::string& path = {});

}  // namespace viewer
