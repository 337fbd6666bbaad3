// SPDX-License-Identifier: GPL-3.0-or-later
// How far a record's times can be trusted: the logger's clock against the PC's at the download,
// and what the record's own times show of a clock that was wrong, set back or reset. Pure: the
// graph window, the report, the command line and the archive all judge a record the same way.
//
// A record holds its start time, its stop time (the time of the last sample), the interval and
// the number of samples; the samples carry no times of their own. So a clock that jumped during
// the recording shows only as a stop time that disagrees with start + interval x (samples - 1),
// and a clock set back or reset after the recording as a clock that reads earlier than the stop.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "device/download.h"
#include "device/history_layout.h"
#include "device/settings_block.h"

namespace analysis {

// The drift a logger's clock may have before it is flagged, in seconds either way.
inline constexpr std::int64_t kDriftAllowanceSeconds = 120;

enum class ClockFlag {
    Drift,            // the clock is more than the allowance ahead of or behind the PC
    StopInFuture,     // the stop time lies more than the allowance after the PC's clock
    StopBeforeStart,  // the stop time lies before the start time
    ClockBehindStop,  // the clock reads earlier than the stop: set back or reset since
    ClockSetBack,     // the stop lies more than an interval before the last sample's time
    Gap,              // the stop lies more than an interval after the last sample's time
};

struct ClockCheck {
    // Whether the logger's clock was compared with the PC's at all (a download did; a record
    // archived before this was kept did not), and whether the logger's zone was known then.
    bool compared = false;
    bool zoneKnown = false;
    // The logger's clock less the PC's UTC clock, in seconds (negative: behind); none when not
    // compared, the zone is unknown, or the clock is no date.
    std::optional<std::int64_t> driftSeconds;
    // The stop time less the last sample's time (start + interval x (samples - 1)); none without
    // a record of samples at an interval, or when either time is no date.
    std::optional<std::int64_t> stopOffsetSeconds;
    std::vector<ClockFlag> flags;  // in the order of ClockFlag

    bool Has(ClockFlag flag) const;
};

// The check from the settings block (clock, interval), the header when there is a record, and
// the reading taken at the download.
ClockCheck CheckClock(const device::SettingsBlock& settings,
                      const std::optional<device::HistoryHeader>& header,
                      const std::optional<device::ClockReading>& reading);
// The same for a download; a download without a settings block gives an empty check.
ClockCheck CheckClock(const device::DownloadedRecord& record);

// The stable name of a flag in JSON and the archive: "drift", "stop_in_future",
// "stop_before_start", "clock_behind_stop", "clock_set_back", "gap".
const char* ClockFlagKey(ClockFlag flag);

}  // namespace analysis
