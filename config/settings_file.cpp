#include "config/settings_file.h"

#include "device/settings_block.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace config {
namespace {

// The alarm keys are fetched as text into a buffer of this many characters.
constexpr std::size_t kAlarmBufferChars = 64;

std::int32_t ReadInt(const char* key, std::int32_t defaultValue, const std::string& path) {
    return static_cast<std::int32_t>(
        platform::GetPrivateProfileInt(kSettingsSection, key, defaultValue, path));
}

// Text, then its leading "%d"; the key's default 0 when there is no number.
std::int32_t ReadAlarmKey(const char* key, const std::string& path) {
    const std::string text =
        platform::GetPrivateProfileString(kSettingsSection, key, "0", kAlarmBufferChars, path);
    std::int32_t value = 0;
    if (!platform::ScanLeadingInt(text, value)) return 0;
    return value;
}

void WriteInt(const char* key, std::int64_t value, const std::string& path) {
    // Write results are not examined: an unwritable file loses the values silently.
    (void)platform::WritePrivateProfileString(kSettingsSection, key, std::to_string(value), path);
}

}  // namespace

std::string SettingsPath() { return platform::GetModuleDirPath(kSettingsFileName); }

MainSettings ReadMainSettings(const std::string& path) {
    MainSettings s;
    s.delay = ReadInt("Delay", 0, path);
    s.timeZone = static_cast<std::uint8_t>(ReadInt("TimeZone", 1, path) & 0xFF);
    return s;
}

void WriteMainSettings(const MainSettings& settings, const std::string& path) {
    WriteInt("Delay", settings.delay, path);
    WriteInt("TimeZone", settings.timeZone, path);
}

std::int32_t ReadUnit(const std::string& path) { return ReadInt("Unit", 0, path); }

void WriteUnit(std::int32_t unit, const std::string& path) { WriteInt("Unit", unit, path); }

AlarmLimits ReadAlarmLimits(const std::string& path) {
    AlarmLimits a;
    a.humHigh = ReadAlarmKey("HighH", path);
    a.tempHigh = ReadAlarmKey("HighT", path) / 10.0;
    a.humLow = ReadAlarmKey("LowH", path);
    a.tempLow = ReadAlarmKey("LowT", path) / 10.0;
    return a;
}

void WriteAlarmLimits(const AlarmLimits& limits, const std::string& path) {
    WriteInt("HighH", limits.humHigh, path);
    WriteInt("HighT", device::FloorTenths(limits.tempHigh), path);
    WriteInt("LowH", limits.humLow, path);
    WriteInt("LowT", device::FloorTenths(limits.tempLow), path);
}

IntervalEntries ReadInterval(const std::string& path) {
    IntervalEntries i;
    i.hours = ReadInt("Hours", 0, path);
    i.minutes = ReadInt("Minutes", 0, path);
    i.seconds = ReadInt("Seconds", 0, path);
    return i;
}

void WriteInterval(const IntervalEntries& interval, const std::string& path) {
    WriteInt("Hours", interval.hours, path);
    WriteInt("Minutes", interval.minutes, path);
    WriteInt("Seconds", interval.seconds, path);
}

}  // namespace config
