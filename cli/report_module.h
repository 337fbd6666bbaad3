// SPDX-License-Identifier: GPL-3.0-or-later
// The PDF report as vistrel-cli loads it: a module beside the program (vistrel-report.so), on
// Qt Gui, opened only by the commands that write a report (platform/module.h).
#pragma once

#include <cstddef>
#include <string>

#include "analysis/alarm_profile.h"
#include "device/download.h"
#include "viewer/report_proof.h"

namespace cli {

inline constexpr const char* kReportModuleFile = "vistrel-report.so";
inline constexpr const char* kReportModuleEntry = "VistrelReportModule";

struct ReportWritten {
    bool ok = false;
    std::string failure;  // the report's own failure text, in the logger's language
};

struct ReportModule {
    std::size_t size = sizeof(ReportModule);
    // The graph window's report of record, judged by profile (the default profile when
    // nullptr), with proof's archive id and signatures, written to path by the output rule.
    ReportWritten (*write)(const device::DownloadedRecord& record,
                           const analysis::AlarmProfile* profile, const std::string& path,
                           const viewer::ReportProof& proof);
};

}  // namespace cli
