#include "config/clock.h"

#include <ctime>
#include <iterator>

namespace config {
namespace {

// Seconds the PC's local time is ahead of UTC at t (negative west of Greenwich).
std::int64_t LocalUtcOffset(std::int64_t t) {
    const auto value = static_cast<std::time_t>(t);
    std::tm tm{};
    if (::localtime_r(&value, &tm) == nullptr) return 0;
    return tm.tm_gmtoff;
}

}  // namespace

platform::CTime ClockValue(platform::CTime now, int timeZoneIndex) {
    if (timeZoneIndex < 0 || timeZoneIndex >= static_cast<int>(std::size(kTimeZoneUtcOffsets))) {
        // No zone selected: now less index * 8 hours, the product formed in 32 bits (wrapping
        // as the index grows), then widened.
        const auto offset =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(timeZoneIndex) *
                                      static_cast<std::uint32_t>(kTimeZoneStepSeconds));
        return platform::CTime(now.GetTime() - static_cast<std::int64_t>(offset));
    }
    // The fields show a time value in the PC's local time; the value whose local time reads as
    // the zone's present wall clock. The PC's offset is taken at that value, so that a change
    // to or from summer time between the two is allowed for.
    const std::int64_t wall = now.GetTime() + kTimeZoneUtcOffsets[timeZoneIndex];
    const std::int64_t guess = wall - LocalUtcOffset(now.GetTime());
    return platform::CTime(wall - LocalUtcOffset(guess));
}

device::ClockEntry ClockEntryOf(platform::CTime date, platform::CTime time) {
    const platform::LocalTime d = date.GetLocalTm();
    const platform::LocalTime t = time.GetLocalTm();
    return {d.year, d.month, d.day, t.hour, t.minute, t.second};
}

}  // namespace config
