// The clock the Set command sends: the time-zone list of the main dialog and the rule that
// turns the PC's time and the selected zone into the date and time written to the logger.
// No window toolkit, so that every front end sends the same clock.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>

#include "device/settings_block.h"
#include "platform/time_value.h"

namespace config {

inline constexpr const char* kTimeZoneNames[] = {"+08:00 CCT 中国北京时间", "+00:00 UT 全球时间"};
// How far each zone of the list is ahead of UTC, in seconds.
inline constexpr std::int32_t kTimeZoneUtcOffsets[] = {8 * 3600, 0};
// The offset of the zone at index of the list; none for no selection (-1) or one beyond it.
constexpr std::optional<std::int32_t> ZoneOffsetOfIndex(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kTimeZoneUtcOffsets))) return std::nullopt;
    return kTimeZoneUtcOffsets[index];
}
// Without a selection the clock is set forward by this many seconds (index -1 times -28800).
inline constexpr std::int32_t kTimeZoneStepSeconds = 28800;

// The clock fields' value, which they show in the PC's local time: the selected zone's present
// time, from UTC (UTC + 8 h for index 0, UTC for index 1), whatever zone the PC is set to; on a
// PC set to China time that is now for index 0 and now less 8 hours for index 1. With nothing
// selected (index -1, or beyond the list) it is now less index * 8 hours, the product in 32
// bits.
platform::CTime ClockValue(platform::CTime now, int timeZoneIndex);

// The date and time the Set command sends: year, month, day of the date field and hour,
// minute, second of the time field, both in local time.
device::ClockEntry ClockEntryOf(platform::CTime date, platform::CTime time);

}  // namespace config
