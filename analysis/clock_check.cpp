// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/clock_check.h"

#include <algorithm>

namespace analysis {

bool ClockCheck::Has(ClockFlag flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

ClockCheck CheckClock(const device::SettingsBlock& settings,
                      const std::optional<device::HistoryHeader>& header,
                      const std::optional<device::ClockReading>& reading) {
    ClockCheck check;
    const auto clock = device::CalendarSeconds(settings.clock);
    // The PC's clock on the logger's: its UTC clock moved into the logger's zone.
    std::optional<std::int64_t> pcLocal;
    if (reading) {
        check.compared = true;
        check.zoneKnown = reading->zoneOffsetSeconds.has_value();
        if (check.zoneKnown) pcLocal = reading->pcUtc + *reading->zoneOffsetSeconds;
    }
    if (pcLocal && clock) check.driftSeconds = *clock - *pcLocal;

    std::optional<std::int64_t> start, stop;
    if (header && header->HasRecord()) {
        start = device::CalendarSeconds(header->startTime);
        stop = device::CalendarSeconds(header->stopTime);
        const std::int64_t interval = settings.intervalSeconds;
        if (start && stop && interval > 0 && header->sampleCount > 0) {
            check.stopOffsetSeconds = *stop - (*start + interval * (header->sampleCount - 1));
        }
    }

    const auto flag = [&check](bool condition, ClockFlag f) {
        if (condition) check.flags.push_back(f);
    };
    const std::int64_t interval = settings.intervalSeconds;
    flag(check.driftSeconds && (*check.driftSeconds > kDriftAllowanceSeconds ||
                                *check.driftSeconds < -kDriftAllowanceSeconds),
         ClockFlag::Drift);
    flag(stop && pcLocal && *stop > *pcLocal + kDriftAllowanceSeconds, ClockFlag::StopInFuture);
    flag(start && stop && *stop < *start, ClockFlag::StopBeforeStart);
    flag(clock && stop && *clock < *stop, ClockFlag::ClockBehindStop);
    flag(check.stopOffsetSeconds && *check.stopOffsetSeconds < -interval, ClockFlag::ClockSetBack);
    flag(check.stopOffsetSeconds && *check.stopOffsetSeconds > interval, ClockFlag::Gap);
    return check;
}

ClockCheck CheckClock(const device::DownloadedRecord& record) {
    if (!record.settings) return {};
    return CheckClock(*record.settings, record.header, record.clockReading);
}

const char* ClockFlagKey(ClockFlag flag) {
    switch (flag) {
        case ClockFlag::Drift:
            return "drift";
        case ClockFlag::StopInFuture:
            return "stop_in_future";
        case ClockFlag::StopBeforeStart:
            return "stop_before_start";
        case ClockFlag::ClockBehindStop:
            return "clock_behind_stop";
        case ClockFlag::ClockSetBack:
            return "clock_set_back";
        case ClockFlag::Gap:
            return "gap";
    }
    return "";
}

}  // namespace analysis
