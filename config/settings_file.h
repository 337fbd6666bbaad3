// The settings file "QuendalVistrel.ini" (beside the executable, or in the user's folder for an
// installed program, see SettingsPath): section "Setting" with the
// operator's last start delay, time zone, unit, alarm limits and interval. Each owner reads
// its keys when it is constructed and writes them when it is destroyed; every value is a
// decimal integer. A missing file or key gives the defaults; a failed write loses the values
// without a message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Keys gathered in the order of their writes and then written together: applied to one copy of
// the file, which replaces the file once. The shutdown's writes (the main dialog's two keys,
// then each page's own) go through one of these, so that a kill leaves the old keys or the
// new ones, never a mix.
class SettingsWriter {
  public:
    explicit SettingsWriter(std::string path) : m_path(std::move(path)) {}
    void Put(const char* key, std::int64_t value);
    // Writes what was put and forgets it; false when the file could not be written (the values
    // are lost, as the file's rule has it).
    bool Commit();

  private:
    std::string m_path;
    std::vector<std::pair<std::string, std::string>> m_entries;
};

// Main dialog: "Delay" (minutes, default 0) and "TimeZone" (list index, default 1; only the
// low 8 bits of the stored number count).
struct MainSettings {
    std::int32_t delay = 0;
    std::uint8_t timeZone = 1;
};
MainSettings ReadMainSettings(const std::string& path);
MainSettings ReadMainSettings(const std::string& path, const std::string& defaults);
void WriteMainSettings(const MainSettings& settings, const std::string& path);
void WriteMainSettings(const MainSettings& settings, SettingsWriter& writer);

// Unit page: "Unit", 0 Celsius, 1 Fahrenheit (default 0).
std::int32_t ReadUnit(const std::string& path);
std::int32_t ReadUnit(const std::string& path, const std::string& defaults);
void WriteUnit(std::int32_t unit, const std::string& path);
void WriteUnit(std::int32_t unit, SettingsWriter& writer);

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
void WriteAlarmLimits(const AlarmLimits& limits, SettingsWriter& writer);

// Interval page: "Hours", "Minutes", "Seconds" (default 0 each).
struct IntervalEntries {
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    std::int32_t seconds = 0;
};
IntervalEntries ReadInterval(const std::string& path);
IntervalEntries ReadInterval(const std::string& path, const std::string& defaults);
void WriteInterval(const IntervalEntries& interval, const std::string& path);
void WriteInterval(const IntervalEntries& interval, SettingsWriter& writer);

// Which of the entries above the file holds a key for, in itself or in the defaults beneath it
// (a missing file holds none): what a caller that takes only the entries a file gives can ask.
struct PresentEntries {
    bool delay = false;
    bool timeZone = false;
    bool unit = false;
    bool tempHigh = false;
    bool tempLow = false;
    bool humHigh = false;
    bool humLow = false;
    bool interval = false;  // any of the three keys
};
PresentEntries ReadPresentEntries(const std::string& path);

// The offset of the logger's zone as the settings file's TimeZone gives it (the zone the
// window's Set sends with the clock): "+08:00" for CCT, "+00:00" for UT; "" when the file names
// none.
std::string SettingsZoneOffset(const std::string& path);

}  // namespace config
