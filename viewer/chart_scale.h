// SPDX-License-Identifier: GPL-3.0-or-later
// The scales of the record's chart, for the window and the report alike: value ticks at round
// steps, the time labels of the logger's clock, the view range kept on the record, and the
// sample the pointer is over. Pure: no Qt.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "device/history_layout.h"

namespace viewer {

// The smallest step of 1, 2 or 5 times a power of ten that cuts span into at most maxTicks
// parts (maxTicks >= 1, span > 0).
double NiceStep(double span, int maxTicks);
// Decimals that show every multiple of step exactly (0 for a step of 1 or more).
int StepDecimals(double step);

struct ValueScale {
    double low = 0;   // a multiple of step, at or below the lowest value
    double high = 1;  // a multiple of step, at or above the highest
    double step = 1;
    int decimals = 0;
};
// [low, high] widened to whole steps, at most maxTicks steps.
ValueScale ValueScaleFor(double low, double high, int maxTicks);

// Where the record lies on the time axis, in seconds from the first sample: from the first to
// the last sample; a single sample (or none) in the middle of one interval either side.
struct TimeDomain {
    double first = 0;
    double last = 1;
};
TimeDomain TimeDomainFor(std::size_t samples, double step);

// The visible range [x0, x1] kept on the record: never wider than the whole record, never
// narrower than minWidth (unless the record is), and moved back inside it.
struct ViewRange {
    double x0 = 0;
    double x1 = 1;
};
ViewRange ClampView(double x0, double x1, const TimeDomain& domain, double minWidth);

// The sample nearest to x among those inside [x0, x1]; none when no sample is in view.
std::optional<std::size_t> VisibleSampleAt(double x, double x0, double x1, double step,
                                           std::size_t samples);

// "2023-05-07 08:30", or "2023-05-07 08:30:15" with seconds; the logger counts years from 1980.
std::string AxisTimeText(const device::LoggerTime& t, bool seconds);

struct TimeLabel {
    double x = 0;  // seconds from the first sample
    std::string text;
};
// Labels of the logger's clock over [x0, x1] at round clock times (every minute, 5 min, hour,
// 6 h, day, ...), at most maxLabels of them, and one at the record's last sample when it is in
// view (a regular label too close to it gives way). start is the first sample's time; step the
// seconds between samples; lastX where the last sample lies.
std::vector<TimeLabel> TimeLabels(double x0, double x1, double lastX,
                                  const device::LoggerTime& start, int maxLabels);

}  // namespace viewer
