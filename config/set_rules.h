// The checks of the Set command: the operator's entries against the rules of the connected
// logger's type and the chosen unit. Pure; the command shows the refusal it returns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/settings_block.h"

namespace config {

// Inclusive alarm-limit range of one logger type in one unit, compared with the values as
// entered (before any scaling to tenths).
struct TemperatureRange {
    device::DeviceType type;
    bool celsius;
    double low;
    double high;
    std::string_view highLimitMessage;  // the low-limit message has "min" in place of "max"
};

inline constexpr std::array<TemperatureRange, 6> kTemperatureRanges{{
    {device::DeviceType::RepetitiveTI, true, -85, 70,
     "The max of temperature must be set between -85℃ and 70℃"},
    {device::DeviceType::RepetitiveTI, false, -121, 158,
     "The max of temperature must be set between -121℉ and 158℉"},
    {device::DeviceType::RepetitiveT, true, -30, 70,
     "The max of temperature must be set between -30℃ and 70℃"},
    {device::DeviceType::RepetitiveT, false, -22, 158,
     "The max of temperature must be set between -22℉ and 158℉"},
    {device::DeviceType::RepetitiveTH, true, -40, 125,
     "The max of temperature must be set between -40℃ and 125℃"},
    {device::DeviceType::RepetitiveTH, false, -22, 158,
     "The max of temperature must be set between -22℉ and 158℉"},
}};

// The row for a type and unit index (0 Celsius, any other value Fahrenheit); nullptr for a
// type that has no range (Disposable).
const TemperatureRange* FindTemperatureRange(device::DeviceType type, std::int32_t unitIndex);

// The high-limit message with its "max" turned into "min".
std::string LowLimitMessage(std::string_view highLimitMessage);

// The first refusal, in the order delay, humidity order, humidity limits, temperature order,
// device type, temperature range, interval; nullopt when the entries may be sent.
std::optional<std::string> FirstRefusal(const device::SettingsEntries& entries,
                                        device::DeviceType type);

}  // namespace config
