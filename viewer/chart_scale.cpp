// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/chart_scale.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace viewer {
namespace {

// 1, 2, 5 times the power of ten of step, the next one up.
double NextNiceStep(double step) {
    const double magnitude = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double m = step / magnitude;
    if (m < 1.5) return 2 * magnitude;
    if (m < 3.5) return 5 * magnitude;
    return 10 * magnitude;
}

// Steps of the time labels in seconds: round on a clock and on a calendar.
constexpr std::array<double, 25> kClockSteps = {
    1,    2,     5,     10,    15,    30,    60,     120,    300,    600,    900,     1800,   3600,
    7200, 10800, 14400, 21600, 43200, 86400, 172800, 259200, 432000, 604800, 1209600, 2592000};

}  // namespace

double NiceStep(double span, int maxTicks) {
    const double raw = span / std::max(1, maxTicks);
    if (!(raw > 0) || !std::isfinite(raw)) return 1;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * magnitude >= raw * (1 - 1e-9)) return m * magnitude;
    }
    return 10 * magnitude;
}

int StepDecimals(double step) {
    if (!(step > 0)) return 0;
    return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
}

ValueScale ValueScaleFor(double low, double high, int maxTicks) {
    if (!(high > low)) {
        low -= 0.5;
        high += 0.5;
    }
    maxTicks = std::max(1, maxTicks);
    ValueScale s;
    s.step = NiceStep(high - low, maxTicks);
    for (;;) {
        s.low = std::floor(low / s.step + 1e-9) * s.step;
        s.high = std::ceil(high / s.step - 1e-9) * s.step;
        if ((s.high - s.low) / s.step <= maxTicks + 1e-9) break;
        s.step = NextNiceStep(s.step);
    }
    s.decimals = StepDecimals(s.step);
    return s;
}

TimeDomain TimeDomainFor(std::size_t samples, double step) {
    if (samples > 1) return {0, static_cast<double>(samples - 1) * step};
    return {-step / 2, step / 2};
}

ViewRange ClampView(double x0, double x1, const TimeDomain& domain, double minWidth) {
    const double whole = domain.last - domain.first;
    double width = x1 - x0;
    if (!(width > 0) || !std::isfinite(width)) width = whole;
    width = std::clamp(width, std::min(minWidth, whole), whole);
    if (!std::isfinite(x0)) x0 = domain.first;
    x0 = std::clamp(x0, domain.first, domain.last - width);
    return {x0, x0 + width};
}

std::optional<std::size_t> VisibleSampleAt(double x, double x0, double x1, double step,
                                           std::size_t samples) {
    if (samples == 0 || !(step > 0)) return std::nullopt;
    const double last = static_cast<double>(samples - 1);
    const double lo = std::max(0.0, std::ceil(x0 / step - 1e-9));
    const double hi = std::min(last, std::floor(x1 / step + 1e-9));
    if (lo > hi) return std::nullopt;
    return static_cast<std::size_t>(std::clamp(std::round(x / step), lo, hi));
}

std::string AxisTimeText(const device::LoggerTime& t, bool seconds) {
    char text[48];
    if (seconds) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + t.year, t.month,
                      t.day, t.hour, t.minute, t.second);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", 1980 + t.year, t.month, t.day,
                      t.hour, t.minute);
    }
    return text;
}

std::vector<TimeLabel> TimeLabels(double x0, double x1, double lastX,
                                  const device::LoggerTime& start, int maxLabels) {
    std::vector<TimeLabel> labels;
    if (!(x1 > x0)) return labels;
    maxLabels = std::max(1, maxLabels);
    double step = kClockSteps.back();
    for (const double s : kClockSteps) {
        if ((x1 - x0) / s <= maxLabels) {
            step = s;
            break;
        }
    }
    // Longer than the longest step: whole multiples of it.
    while ((x1 - x0) / step > maxLabels) step *= 2;
    const bool seconds = step < 60;
    const auto at = [&](double x) {
        device::LoggerTime t = start;
        device::AddSeconds(t, static_cast<std::uint32_t>(std::max(0.0, std::round(x))));
        return TimeLabel{x, AxisTimeText(t, seconds)};
    };
    // Round on the logger's clock: multiples of step from the first sample's midnight.
    const double ofDay = start.hour * 3600.0 + start.minute * 60.0 + start.second;
    const double slot = (x1 - x0) / maxLabels;
    const double lo = std::max(x0, 0.0);
    const double hi = std::min(x1, lastX);
    const bool firstInView = 0 >= x0 && 0 <= x1;
    const bool lastInView = lastX >= x0 && lastX <= x1 && lastX > 0;
    for (double k = std::ceil((lo + ofDay) / step - 1e-9); k * step - ofDay <= hi + 1e-9; ++k) {
        const double x = k * step - ofDay;
        // The ends get labels of their own; a regular one too close to them gives way.
        if (firstInView && x < slot * 0.9) continue;
        if (lastInView && lastX - x < slot * 0.9) continue;
        labels.push_back(at(x));
    }
    if (firstInView) labels.insert(labels.begin(), at(0));
    if (lastInView) labels.push_back(at(lastX));
    return labels;
}

}  // namespace viewer
