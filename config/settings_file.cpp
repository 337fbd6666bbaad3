#include "config/settings_file.h"

#include "device/settings_block.h"
#include "platform/locations.h"
#include "platform/profile.h"

namespace config {
namespace {

// The alarm keys are fetched as text into a buffer of this many characters.
constexpr std::size_t kAlarmBufferChars = 64;

// The key from path; missing there, from the defaults file (when there is one); missing there
// too, the Part's default.
std::int32_t ReadInt(const char* key, std::int32_t defaultValue, const std::string& path,
                     const std::string& defaults) {
    if (!defaults.empty())
        defaultValue = static_cast<std::int32_t>(
            platform::GetPrivateProfileInt(kSettingsSection, key, defaultValue, defaults));
    return static_cast<std::int32_t>(
        platform::GetPrivateProfileInt(kSettingsSection, key, defaultValue, path));
}

// Text, then its leading "%d"; the key's default 0 when there is no number.
std::int32_t ReadAlarmKey(const char* key, const std::string& path, const std::string& defaults) {
    const std::string fallback = defaults.empty()
                                     ? std::string("0")
                                     : platform::GetPrivateProfileString(
                                           kSettingsSection, key, "0", kAlarmBufferChars, defaults);
    const std::string text =
        platform::GetPrivateProfileString(kSettingsSection, key, fallback, kAlarmBufferChars, path);
    std::int32_t value = 0;
    if (!platform::ScanLeadingInt(text, value)) return 0;
    return value;
}

}  // namespace

void SettingsWriter::Put(const char* key, std::int64_t value) {
    try {
        m_entries.emplace_back(key, std::to_string(value));
    } catch (...) {
        // Out of memory: this key is lost, as with a file that cannot be written.
    }
}

bool SettingsWriter::Commit() {
    if (m_entries.empty()) return true;
    std::vector<platform::ProfileEntry> entries;
    bool ok = false;
    try {
        entries.reserve(m_entries.size());
        for (const auto& [key, value] : m_entries)
            entries.push_back({kSettingsSection, key, value});
        ok = platform::WritePrivateProfileStrings(entries, m_path);
    } catch (...) {
        ok = false;
    }
    m_entries.clear();
    return ok;
}

std::string SettingsPath() {
    const platform::FileLocations where = platform::CurrentLocations();
    // The user's folder may not exist yet; beside the executable there is nothing to make.
    if (where.mode == platform::InstallMode::Installed) {
        const auto slash = where.settingsFile.rfind('/');
        (void)platform::MakeDirectories(where.settingsFile.substr(0, slash),
                                        platform::kPrivateFolderMode);
    }
    return where.settingsFile;
}

std::string SettingsDefaultsBeneath(const std::string& path) {
    const platform::FileLocations where = platform::CurrentLocations();
    return path == where.settingsFile ? where.settingsDefaults : std::string();
}

MainSettings ReadMainSettings(const std::string& path) {
    return ReadMainSettings(path, SettingsDefaultsBeneath(path));
}

MainSettings ReadMainSettings(const std::string& path, const std::string& defaults) {
    MainSettings s;
    s.delay = ReadInt("Delay", 0, path, defaults);
    s.timeZone = static_cast<std::uint8_t>(ReadInt("TimeZone", 1, path, defaults) & 0xFF);
    return s;
}

void WriteMainSettings(const MainSettings& settings, SettingsWriter& writer) {
    writer.Put("Delay", settings.delay);
    writer.Put("TimeZone", settings.timeZone);
}

// Write results are not examined: an unwritable file loses the values silently.
void WriteMainSettings(const MainSettings& settings, const std::string& path) {
    SettingsWriter writer(path);
    WriteMainSettings(settings, writer);
    (void)writer.Commit();
}

std::int32_t ReadUnit(const std::string& path) {
    return ReadUnit(path, SettingsDefaultsBeneath(path));
}

std::int32_t ReadUnit(const std::string& path, const std::string& defaults) {
    return ReadInt("Unit", 0, path, defaults);
}

void WriteUnit(std::int32_t unit, SettingsWriter& writer) { writer.Put("Unit", unit); }

void WriteUnit(std::int32_t unit, const std::string& path) {
    SettingsWriter writer(path);
    WriteUnit(unit, writer);
    (void)writer.Commit();
}

AlarmLimits ReadAlarmLimits(const std::string& path) {
    return ReadAlarmLimits(path, SettingsDefaultsBeneath(path));
}

AlarmLimits ReadAlarmLimits(const std::string& path, const std::string& defaults) {
    AlarmLimits a;
    a.humHigh = ReadAlarmKey("HighH", path, defaults);
    a.tempHigh = ReadAlarmKey("HighT", path, defaults) / 10.0;
    a.humLow = ReadAlarmKey("LowH", path, defaults);
    a.tempLow = ReadAlarmKey("LowT", path, defaults) / 10.0;
    return a;
}

void WriteAlarmLimits(const AlarmLimits& limits, SettingsWriter& writer) {
    writer.Put("HighH", limits.humHigh);
    writer.Put("HighT", device::FloorTenths(limits.tempHigh));
    writer.Put("LowH", limits.humLow);
    writer.Put("LowT", device::FloorTenths(limits.tempLow));
}

void WriteAlarmLimits(const AlarmLimits& limits, const std::string& path) {
    SettingsWriter writer(path);
    WriteAlarmLimits(limits, writer);
    (void)writer.Commit();
}

IntervalEntries ReadInterval(const std::string& path) {
    return ReadInterval(path, SettingsDefaultsBeneath(path));
}

IntervalEntries ReadInterval(const std::string& path, const std::string& defaults) {
    IntervalEntries i;
    i.hours = ReadInt("Hours", 0, path, defaults);
    i.minutes = ReadInt("Minutes", 0, path, defaults);
    i.seconds = ReadInt("Seconds", 0, path, defaults);
    return i;
}

void WriteInterval(const IntervalEntries& interval, SettingsWriter& writer) {
    writer.Put("Hours", interval.hours);
    writer.Put("Minutes", interval.minutes);
    writer.Put("Seconds", interval.seconds);
}

void WriteInterval(const IntervalEntries& interval, const std::string& path) {
    SettingsWriter writer(path);
    WriteInterval(interval, writer);
    (void)writer.Commit();
}

PresentEntries ReadPresentEntries(const std::string& path) {
    const std::string defaults = SettingsDefaultsBeneath(path);
    const auto has = [&](const char* key) {
        return platform::ReadProfileValue(kSettingsSection, key, path).found ||
               (!defaults.empty() &&
                platform::ReadProfileValue(kSettingsSection, key, defaults).found);
    };
    PresentEntries p;
    p.delay = has("Delay");
    p.timeZone = has("TimeZone");
    p.unit = has("Unit");
    p.tempHigh = has("HighT");
    p.tempLow = has("LowT");
    p.humHigh = has("HighH");
    p.humLow = has("LowH");
    p.interval = has("Hours") || has("Minutes") || has("Seconds");
    return p;
}

std::string SettingsZoneOffset(const std::string& path) {
    if (path.empty() || !ReadPresentEntries(path).timeZone) return {};
    switch (ReadMainSettings(path).timeZone) {
        case 0:
            return "+08:00";
        case 1:
            return "+00:00";
        default:
            return {};
    }
}

}  // namespace config
