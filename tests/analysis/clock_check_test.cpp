// The clock check over hand-made settings, headers and readings: each case one way a logger's
// clock goes wrong, and the sound cases that must stay unflagged.
#include "analysis/clock_check.h"

#include <gtest/gtest.h>

namespace {

using analysis::ClockFlag;
using device::LoggerTime;

// 2023-05-07 08:30:00 in the logger's clock is this many seconds from 1970 (read as UTC).
constexpr std::int64_t kStart = 1683448200;
constexpr std::int32_t kCct = 8 * 3600;

struct Case {
    const char* name;
    LoggerTime start;
    LoggerTime stop;
    int samples;
    LoggerTime clock;
    std::optional<std::int64_t> pcUtc;  // none: never compared
    std::optional<std::int32_t> zone;
    std::optional<std::int64_t> drift;
    std::optional<std::int64_t> stopOffset;
    std::vector<ClockFlag> flags;
};

// 10 samples at 600 s: the last sample is 5400 s after the start.
const LoggerTime kStartTime{43, 5, 7, 8, 30, 0};
const LoggerTime kLast{43, 5, 7, 10, 0, 0};

const Case kCases[] = {
    {"sound, read in its zone", kStartTime, kLast, 10, kLast, kStart + 5400 - kCct, kCct, 0, 0, {}},
    {"2 min behind is allowed",
     kStartTime,
     kLast,
     10,
     kLast,
     kStart + 5400 + 120 - kCct,
     kCct,
     -120,
     0,
     {}},
    {"3 min 12 s behind",
     kStartTime,
     kLast,
     10,
     kLast,
     kStart + 5400 + 192 - kCct,
     kCct,
     -192,
     0,
     {ClockFlag::Drift}},
    {"ahead, read in UT",
     kStartTime,
     kLast,
     10,
     {43, 5, 7, 10, 5, 0},
     kStart + 5400,
     0,
     300,
     0,
     {ClockFlag::Drift}},
    {"zone unknown: no drift, no future",
     kStartTime,
     kLast,
     10,
     kLast,
     kStart,
     std::nullopt,
     std::nullopt,
     0,
     {}},
    {"stop an hour in the future, clock right",
     kStartTime,
     kLast,
     10,
     {43, 5, 7, 9, 0, 0},
     kStart + 1800 - kCct,
     kCct,
     0,
     0,
     {ClockFlag::StopInFuture, ClockFlag::ClockBehindStop}},
    {"stop before start",
     kStartTime,
     {43, 5, 7, 8, 0, 0},
     10,
     {43, 5, 7, 8, 0, 0},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     -7200,
     {ClockFlag::StopBeforeStart, ClockFlag::ClockSetBack}},
    {"reset to a factory date after the record",
     kStartTime,
     kLast,
     10,
     {20, 1, 1, 0, 0, 0},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     0,
     {ClockFlag::ClockBehindStop}},
    {"set back an hour while recording",
     kStartTime,
     {43, 5, 7, 9, 0, 0},
     10,
     {43, 5, 7, 9, 0, 0},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     -3600,
     {ClockFlag::ClockSetBack}},
    {"stop one interval late is no gap",
     kStartTime,
     {43, 5, 7, 10, 10, 0},
     10,
     {43, 5, 7, 10, 10, 0},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     600,
     {}},
    {"a leap of a day",
     kStartTime,
     {43, 5, 8, 10, 0, 0},
     10,
     {43, 5, 8, 10, 0, 0},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     86400,
     {ClockFlag::Gap}},
    {"a clock never set is no date",
     kStartTime,
     kLast,
     10,
     {43, 0, 0, 0, 0, 0},
     kStart,
     kCct,
     std::nullopt,
     0,
     {}},
};

TEST(ClockCheck, EachWayAClockGoesWrong) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        device::SettingsBlock settings;
        settings.intervalSeconds = 600;
        settings.clock = c.clock;
        device::HistoryHeader header;
        header.recordMarker = device::kRecordMarker;
        header.startTime = c.start;
        header.stopTime = c.stop;
        header.sampleCount = static_cast<std::int16_t>(c.samples);
        std::optional<device::ClockReading> reading;
        if (c.pcUtc) reading = device::ClockReading{*c.pcUtc, c.zone};
        const analysis::ClockCheck check = analysis::CheckClock(settings, header, reading);
        EXPECT_EQ(check.compared, c.pcUtc.has_value());
        EXPECT_EQ(check.driftSeconds, c.drift);
        EXPECT_EQ(check.stopOffsetSeconds, c.stopOffset);
        EXPECT_EQ(check.flags, c.flags);
    }
}

TEST(ClockCheck, WithoutARecordOnlyTheClockIsJudged) {
    device::SettingsBlock settings;
    settings.intervalSeconds = 600;
    settings.clock = kLast;
    device::HistoryHeader none;  // marker 0: no record, whatever its times say
    none.stopTime = {50, 1, 1, 0, 0, 0};
    const auto check = analysis::CheckClock(settings, none, device::ClockReading{kStart, kCct});
    EXPECT_EQ(check.driftSeconds, 5400 - kCct);
    EXPECT_FALSE(check.stopOffsetSeconds);
    EXPECT_EQ(check.flags, std::vector<ClockFlag>{ClockFlag::Drift});
    // Interval 0 lays samples out by number: no time to expect at the stop.
    settings.intervalSeconds = 0;
    device::HistoryHeader header;
    header.recordMarker = device::kRecordMarker;
    header.startTime = kStartTime;
    header.stopTime = {43, 6, 7, 8, 30, 0};
    header.sampleCount = 5;
    EXPECT_FALSE(analysis::CheckClock(settings, header, std::nullopt).stopOffsetSeconds);
}

TEST(ClockCheck, CalendarSecondsAcrossLeapDaysAndNoDates) {
    EXPECT_EQ(device::CalendarSeconds({43, 5, 7, 8, 30, 0}), kStart);
    EXPECT_EQ(device::CalendarSeconds({0, 1, 1, 0, 0, 0}), 315532800);
    EXPECT_EQ(device::CalendarSeconds({44, 2, 29, 23, 59, 59}), 1709251199);
    EXPECT_FALSE(device::CalendarSeconds({43, 2, 29, 0, 0, 0}));
    EXPECT_FALSE(device::CalendarSeconds({43, 5, 7, 24, 0, 0}));
}

}  // namespace
