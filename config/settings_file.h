// The settings file "QuendalVistrel.ini" (beside the executable, or in the user's folder for an
// installed program, see SettingsPath): section "Setting" with the
// operator's last start delay, time zone, unit, alarm limits and interval. Each owner reads
// its keys when it is constructed and writes them when it is destroyed; every value is a
// decimal integer. A missing file or key gives the defaults; a failed write loses the values
// without a message.
#pragma once

#include <cstdint>
#include <string>

#include "platform/locations.h"

namespace config {

inline constexpr const char* kSettingsFileName = platform::kSettingsFileName;
inline constexpr const char* kSettingsSection = "Setting";

// The settings file, found anew by every caller: beside the executable (portable), or in the
// user's configuration folder (installed, platform/locations.h), which is made when missing.
std::string SettingsPath();

// The file whose keys stand beneath path's: in installed mode, for the user's settings file,
// the one beside the executable when there is one (the system's defaults); else "". Each Read
// below without a defaults argument reads beneath this file; with one, beneath that file ("" for
// none). A key missing from path is taken from the defaults, then the Part's default applies.
std::string SettingsDefaultsBeneath(const std::string& path);

// Main dialog: "Delay" (minutes, default 0) and "TimeZone" (list index, default 1; only the
// low 8 bits of the stored number count).
struct MainSettings {
    std::int32_t delay = 0;
    std::uint8_t timeZone = 1;
};
MainSettings ReadMainSettings(const std::string& path);
MainSettings ReadMainSettings(const std::string& path, const std::string& defaults);
void WriteMainSettings(const MainSettings& settings, const std::string& path);

// Unit page: "Unit", 0 Celsius, 1 Fahrenheit (default 0).
std::int32_t ReadUnit(const std::string& path);
std::int32_t ReadUnit(const std::string& path, const std::string& defaults);
void WriteUnit(std::int32_t unit, const std::string& path);

// Alarm page: "HighH", "HighT", "LowH", "LowT". Humidities in whole percent; temperatures
// stored as floor(limit * 10) and read back as the stored number / 10. Each value is read as
// text and its leading number taken; a value that does not begin with a number reads as 0.
struct AlarmLimits {
    std::int32_t humHigh = 0;
    double tempHigh = 0;
    std::int32_t humLow = 0;
    double tempLow = 0;
};
AlarmLimits ReadAlarmLimits(const std::string& path);
AlarmLimits ReadAlarmLimits(const std::string& path, const std::string& defaults);
void WriteAlarmLimits(const AlarmLimits& limits, const std::string& path);

// Interval page: "Hours", "Minutes", "Seconds" (default 0 each).
struct IntervalEntries {
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    std::int32_t seconds = 0;
};
IntervalEntries ReadInterval(const std::string& path);
IntervalEntries ReadInterval(const std::string& path, const std::string& defaults);
void WriteInterval(const IntervalEntries& interval, const std::string& path);

}  // namespace config
