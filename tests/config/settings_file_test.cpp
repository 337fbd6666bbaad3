#include "config/settings_file.h"

#include "tests/support/temp_dir.h"

namespace {

using namespace config;

// What the program writes at close: the main dialog's keys, then the pages' in their order.
void WriteAll(const std::string& ini, const MainSettings& main, std::int32_t unit,
              const AlarmLimits& alarm, const IntervalEntries& interval) {
    WriteMainSettings(main, ini);
    WriteUnit(unit, ini);
    WriteAlarmLimits(alarm, ini);
    WriteInterval(interval, ini);
}

constexpr const char* kExample =
    "[Setting]\nDelay=0\nTimeZone=1\nUnit=0\nHighH=80\nHighT=255\nLowH=20\nLowT=-123\n"
    "Hours=0\nMinutes=5\nSeconds=0\n";

TEST(SettingsFile, MissingFileGivesDefaultsAndCloseWritesTenKeysInOrder) {
    TempDir dir;
    const std::string ini = dir.File(kSettingsFileName);
    const MainSettings main = ReadMainSettings(ini);
    EXPECT_EQ(main.delay, 0);
    EXPECT_EQ(main.timeZone, 1);
    EXPECT_EQ(ReadUnit(ini), 0);
    const AlarmLimits alarm = ReadAlarmLimits(ini);
    EXPECT_EQ(alarm.humHigh, 0);
    EXPECT_EQ(alarm.tempHigh, 0.0);
    EXPECT_EQ(alarm.humLow, 0);
    EXPECT_EQ(alarm.tempLow, 0.0);
    const IntervalEntries interval = ReadInterval(ini);
    EXPECT_EQ(interval.hours, 0);
    EXPECT_EQ(interval.minutes, 0);
    EXPECT_EQ(interval.seconds, 0);

    WriteAll(ini, main, 0, alarm, interval);
    EXPECT_EQ(ReadFile(ini),
              "[Setting]\nDelay=0\nTimeZone=1\nUnit=0\nHighH=0\nHighT=0\nLowH=0\nLowT=0\n"
              "Hours=0\nMinutes=0\nSeconds=0\n");
}

TEST(SettingsFile, ExampleRoundTripsExactly) {
    for (const bool crlf : {false, true}) {
        TempDir dir;
        const std::string ini = dir.File(kSettingsFileName);
        std::string example = kExample;
        if (crlf) {
            std::string converted;
            for (const char c : example)
                converted += (c == '\n') ? std::string("\r\n") : std::string(1, c);
            example = converted;
        }
        WriteFile(ini, example);

        const MainSettings main = ReadMainSettings(ini);
        const std::int32_t unit = ReadUnit(ini);
        const AlarmLimits alarm = ReadAlarmLimits(ini);
        const IntervalEntries interval = ReadInterval(ini);
        EXPECT_EQ(alarm.humHigh, 80);
        EXPECT_EQ(alarm.tempHigh, 25.5);
        EXPECT_EQ(alarm.humLow, 20);
        EXPECT_EQ(alarm.tempLow, -12.3);
        EXPECT_EQ(interval.minutes, 5);

        WriteAll(ini, main, unit, alarm, interval);
        EXPECT_EQ(ReadFile(ini), example) << (crlf ? "CRLF" : "LF");
    }
}

TEST(SettingsFile, TimeZoneKeepsTheLowEightBits) {
    struct Case {
        const char* stored;
        std::uint8_t read;
        const char* written;
    };
    for (const Case& c :
         {Case{"256", 0, "0"}, Case{"257", 1, "1"}, Case{"5", 5, "5"}, Case{"-1", 255, "255"}}) {
        TempDir dir;
        const std::string ini = dir.File(kSettingsFileName);
        WriteFile(ini, std::string("[Setting]\nTimeZone=") + c.stored + "\n");
        const MainSettings main = ReadMainSettings(ini);
        EXPECT_EQ(main.timeZone, c.read) << c.stored;
        WriteMainSettings(main, ini);
        EXPECT_EQ(ReadFile(ini), std::string("[Setting]\nTimeZone=") + c.written + "\nDelay=0\n")
            << c.stored;
    }
}

TEST(SettingsFile, TemperatureLimitsAreTenths) {
    TempDir dir;
    const std::string ini = dir.File(kSettingsFileName);
    WriteFile(ini, "[Setting]\nHighT=255\nLowT=-123\n");
    AlarmLimits alarm = ReadAlarmLimits(ini);
    EXPECT_EQ(alarm.tempHigh, 25.5);
    EXPECT_EQ(alarm.tempLow, -12.3);
    WriteAlarmLimits(alarm, ini);
    EXPECT_EQ(ReadFile(ini), "[Setting]\nHighT=255\nLowT=-123\nHighH=0\nLowH=0\n");

    // A typed limit is stored as the largest whole number of tenths not above it.
    alarm.tempHigh = 25.55;
    alarm.tempLow = -0.05;
    WriteAlarmLimits(alarm, ini);
    EXPECT_EQ(ReadFile(ini), "[Setting]\nHighT=255\nLowT=-1\nHighH=0\nLowH=0\n");
}

TEST(SettingsFile, AlarmValueWithoutANumberReadsAsZero) {
    TempDir dir;
    const std::string ini = dir.File(kSettingsFileName);
    WriteFile(ini, "[Setting]\nHighH=abc\nHighT=70\nLowH=\nLowT= -5x\n");
    const AlarmLimits alarm = ReadAlarmLimits(ini);
    EXPECT_EQ(alarm.humHigh, 0);
    EXPECT_EQ(alarm.tempHigh, 7.0);
    EXPECT_EQ(alarm.humLow, 0);  // not the number of the key read before it
    EXPECT_EQ(alarm.tempLow, -0.5);
}

TEST(SettingsFile, WholeNumberKeysTakeTheirLeadingNumber) {
    TempDir dir;
    const std::string ini = dir.File(kSettingsFileName);
    WriteFile(ini, "[setting]\ndelay=12 min\nUNIT=1\nHours=x\nMinutes=-2\n");
    EXPECT_EQ(ReadMainSettings(ini).delay, 12);
    EXPECT_EQ(ReadUnit(ini), 1);
    const IntervalEntries interval = ReadInterval(ini);
    EXPECT_EQ(interval.hours, 0);
    EXPECT_EQ(interval.minutes, -2);
    EXPECT_EQ(interval.seconds, 0);
}

}  // namespace

namespace {

// An installed program reads the user's file over the system's defaults beside the executable:
// key by key, the user's value first, then the defaults', then the Part's default.
TEST(SettingsFile, UserKeysStandOverTheSystemDefaults) {
    TempDir dir;
    const std::string user = dir.File("user.ini");
    const std::string system = dir.File("system.ini");
    WriteFile(system,
              "[Setting]\nDelay=30\nTimeZone=0\nUnit=1\nHighH=80\nHighT=255\nLowT=-123\n"
              "Minutes=5\n");
    WriteFile(user, "[setting]\nDelay=7\nhight=300\nMinutes=0\n");

    const MainSettings main = ReadMainSettings(user, system);
    EXPECT_EQ(main.delay, 7);     // the user's
    EXPECT_EQ(main.timeZone, 0);  // the system's
    EXPECT_EQ(ReadUnit(user, system), 1);
    const AlarmLimits alarm = ReadAlarmLimits(user, system);
    EXPECT_EQ(alarm.humHigh, 80);
    EXPECT_EQ(alarm.tempHigh, 30.0);
    EXPECT_EQ(alarm.humLow, 0);  // in neither file
    EXPECT_EQ(alarm.tempLow, -12.3);
    const IntervalEntries interval = ReadInterval(user, system);
    EXPECT_EQ(interval.minutes, 0);
    EXPECT_EQ(interval.hours, 0);

    // Without defaults, or with a missing defaults file, the Part's defaults.
    EXPECT_EQ(ReadUnit(user, ""), 0);
    EXPECT_EQ(ReadMainSettings(user, dir.File("missing.ini")).timeZone, 1);
    // A file other than the installed program's own has none beneath it.
    EXPECT_EQ(SettingsDefaultsBeneath(user), "");
    EXPECT_EQ(ReadMainSettings(user).timeZone, 1);
}

}  // namespace
