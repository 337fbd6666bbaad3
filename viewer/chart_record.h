// SPDX-License-Identifier: GPL-3.0-or-later
// The record as the chart and the report draw it: the samples decoded, their analysis and the
// verdict. Qt Gui only (a colour), so that the report builds without a widget.
#pragma once

#include <QColor>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/alarm_profile.h"
#include "analysis/record_analysis.h"
#include "device/download.h"

namespace viewer {

// The colour of the line at the verdict's first alarm, in the window and the report.
inline const QColor kAlarmMarkColour(0xC0, 0x00, 0x20);

struct ChartRecord {
    std::shared_ptr<const device::DownloadedRecord> record;
    std::shared_ptr<const analysis::RecordAnalysis> analysis;
    std::vector<std::int16_t> temperature;  // tenths
    std::vector<std::int16_t> humidity;     // tenths; empty without humidity
    // The alarm profile the record is judged by, and its verdict (with a record).
    std::shared_ptr<const analysis::AlarmProfile> profile;
    std::optional<analysis::Verdict> verdict;
};

// The record with its analysis, decoded series and verdict under profile (the default profile
// of the user's and the system's folders when none is given), ready for the chart and the
// report.
std::shared_ptr<const ChartRecord> MakeChartRecord(
    std::shared_ptr<const device::DownloadedRecord> record,
    std::shared_ptr<const analysis::AlarmProfile> profile = nullptr);

// Seconds between samples on the time axis: the interval, or 1 for a record without one (laid
// out by sample number).
double TimeStep(const ChartRecord& record);

}  // namespace viewer
