// SPDX-License-Identifier: GPL-3.0-or-later
// The texts of the clock check (analysis/clock_check.h) in the logger's language, for the
// report, the graph window and the command line. Pure: no Qt.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/clock_check.h"
#include "device/download.h"
#include "device/settings_block.h"

namespace viewer {

// "logger clock 3 min 12 s behind the PC" / "ahead of the PC" / "in step with the PC", or why
// the drift is unknown (the zone unknown, the clock no date, never compared).
std::string ClockDriftText(const analysis::ClockCheck& check, device::Language language);

// One sentence per flag, in the order of the check's flags.
std::vector<std::string> ClockFlagTexts(const analysis::ClockCheck& check,
                                        device::Language language);

// The graph window's warning line: "Clock warning: " and every flag's sentence; empty when
// nothing is flagged.
std::string ClockWarningText(const analysis::ClockCheck& check, device::Language language);

// Which clock the record's times are on: "times on the logger's clock, UTC+08:00" where the
// download knew the zone, else that the zone is not known.
std::string ClockZoneText(const std::optional<device::ClockReading>& reading,
                          device::Language language);

// The heading of the clock's lines in the report: "Clock" / "时钟".
const char* ClockHeading(device::Language language);

}  // namespace viewer
