#include "device/history_layout.h"

#include <gtest/gtest.h>

namespace device {
namespace {

TEST(HistoryAddress, SplitsAndBasesOfEverySeries) {
    const struct {
        Series series;
        std::uint32_t offset;
        bool th;
        std::uint32_t address;
    } cases[] = {
        {Series::Temperature, 0, false, 0},
        {Series::Temperature, 14200, false, 14200},
        {Series::Temperature, 14400, false, 0x21F5000},  // sample 7200 of a 7201-sample record
        {Series::Temperature, 14600, false, 0x21F5000 + 200},
        {Series::Temperature, 65400, false, 0x21F5000 + 65400 - 14400},
        {Series::Temperature, 7000, true, 7000},
        {Series::Temperature, 7200, true, 0x21F5000},
        {Series::Temperature, 7400, true, 0x21F5000 + 200},
        {Series::Humidity, 0, true, 7424},
        {Series::Humidity, 7000, true, 14424},
        {Series::Humidity, 7200, true, 0x21F9200},
        {Series::Humidity, 7400, true, 0x21F9200 + 200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HistoryAddress(c.series, c.offset, c.th), c.address)
            << (c.series == Series::Humidity ? "humidity " : "temperature ") << c.offset
            << (c.th ? " TH" : "");
    }
    EXPECT_EQ(SeriesSplitOffset(false), 14400u);
    EXPECT_EQ(SeriesSplitOffset(true), 7200u);
}

// A header as a logger leaves it after 7201 samples.
std::array<std::uint8_t, 243> HeaderFixture() {
    std::array<std::uint8_t, 243> b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = 0xA0;  // uninterpreted filler
    const std::uint8_t head[] = {
        0x26, 0x02,                 // humAvg 550
        0x83, 0xFF,                 // humMin -125
        0xFF, 0x7F,                 // humMax 32767
        0xFA, 0x00,                 // MKT 250
        0xF0, 0x00,                 // avg 240
        0x38, 0xFF,                 // min -200
        0x2C, 0x01,                 // max 300
        0,    0,    5,  3,  0,  0,  // total time 5 days 3 hours
        43,   5,    12, 11, 30, 0,  // stop 23/5/12 11:30:0
        43,   5,    7,  8,  30, 0,  // start 23/5/7 8:30:0
    };
    std::copy(std::begin(head), std::end(head), b.begin());
    b[50] = 0x55;
    b[240] = 0x21;
    b[241] = 0x1C;  // 7201
    return b;
}

TEST(HistoryHeader, DecodesTheInterpretedFields) {
    const auto h = DecodeHistoryHeader(HeaderFixture());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->humAvgTenths, 550);
    EXPECT_EQ(h->humMinTenths, -125);
    EXPECT_EQ(h->humMaxTenths, 32767);
    EXPECT_EQ(h->tempMktTenths, 250);
    EXPECT_EQ(h->tempAvgTenths, 240);
    EXPECT_EQ(h->tempMinTenths, -200);
    EXPECT_EQ(h->tempMaxTenths, 300);
    EXPECT_EQ(h->totalTime, (std::array<std::uint8_t, 6>{0, 0, 5, 3, 0, 0}));
    EXPECT_EQ(h->stopTime, (LoggerTime{43, 5, 12, 11, 30, 0}));
    EXPECT_EQ(h->startTime, (LoggerTime{43, 5, 7, 8, 30, 0}));
    EXPECT_TRUE(h->HasRecord());
    EXPECT_EQ(h->sampleCount, 7201);
}

TEST(HistoryHeader, MarkerOtherThan0x55MeansNoRecordAndShortBufferIsRefused) {
    auto b = HeaderFixture();
    for (int markerValue : {0x00, 0x54, 0x56, 0xFF, 0xAA}) {
        const auto marker = static_cast<std::uint8_t>(markerValue);
        b[50] = marker;
        EXPECT_FALSE(DecodeHistoryHeader(b)->HasRecord()) << int(marker);
    }
    EXPECT_FALSE(DecodeHistoryHeader(std::span(b).first(242)));
}

TEST(HistoryHeader, EncoderIsTheDecodersInverseAndKeepsOtherBytes) {
    const auto fixture = HeaderFixture();
    const HistoryHeader h = *DecodeHistoryHeader(fixture);
    std::array<std::uint8_t, 243> out{};
    out.fill(0xA0);
    EncodeHistoryHeader(h, out);
    EXPECT_EQ(out, fixture);
}

struct AddCase {
    const char* what;
    LoggerTime from;
    std::uint32_t seconds;
    LoggerTime to;
};

class AddSecondsTable : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddSecondsTable, FollowsTheLoggersCarryRules) {
    LoggerTime t = GetParam().from;
    AddSeconds(t, GetParam().seconds);
    EXPECT_EQ(FormatLoggerTime(t), FormatLoggerTime(GetParam().to));
    EXPECT_EQ(t, GetParam().to);
}

// Year bytes: 2000 = 20, 2023 = 43, 2024 = 44, 2100 = 120.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddSecondsTable,
    ::testing::Values(
        AddCase{"leap February", {44, 2, 28, 23, 59, 30}, 60, {44, 2, 29, 0, 0, 30}},
        AddCase{"common February", {43, 2, 28, 23, 59, 30}, 60, {43, 3, 1, 0, 0, 30}},
        AddCase{"2100 is no leap year", {120, 2, 28, 12, 0, 0}, 86400, {120, 3, 1, 12, 0, 0}},
        AddCase{"2000 is a leap year", {20, 2, 28, 12, 0, 0}, 86400, {20, 2, 29, 12, 0, 0}},
        AddCase{"year end", {43, 12, 31, 23, 0, 0}, 3600, {44, 1, 1, 0, 0, 0}},
        AddCase{"zero seconds", {43, 5, 7, 8, 30, 0}, 0, {43, 5, 7, 8, 30, 0}},
        AddCase{"longest interval", {43, 5, 7, 8, 30, 0}, 65535, {43, 5, 8, 2, 42, 15}},
        AddCase{"minute carry in step 3", {43, 5, 7, 8, 59, 0}, 120, {43, 5, 7, 9, 1, 0}},
        AddCase{"30-day month", {43, 4, 30, 23, 59, 59}, 1, {43, 5, 1, 0, 0, 0}},
        AddCase{"month 0 counts 30 days", {43, 0, 30, 23, 0, 0}, 3600, {43, 1, 1, 0, 0, 0}},
        AddCase{"month 13 counts 30 days, then wraps into the next year",
                {43, 13, 30, 23, 0, 0},
                3600,
                {44, 2, 1, 0, 0, 0}},
        AddCase{"whole days, 28 at a time", {43, 1, 1, 0, 0, 0}, 60u * 86400, {43, 3, 2, 0, 0, 0}},
        AddCase{"whole days across leap February",
                {44, 1, 31, 0, 0, 0},
                29u * 86400,
                {44, 2, 29, 0, 0, 0}},
        AddCase{"a year of days", {43, 1, 1, 0, 0, 0}, 365u * 86400, {44, 1, 1, 0, 0, 0}},
        AddCase{"largest count", {43, 1, 1, 0, 0, 0}, 4294967295u, {179, 2, 7, 6, 28, 15}},
        // Damaged bytes: fields wrap modulo 256 and each level carries at most once.
        AddCase{"second byte wraps", {43, 1, 1, 0, 0, 255}, 1, {43, 1, 1, 0, 0, 0}},
        AddCase{
            "out-of-range second carries once", {43, 1, 1, 0, 0, 200}, 0, {43, 1, 1, 0, 1, 140}},
        AddCase{"day byte wraps", {43, 1, 250, 0, 0, 0}, 28u * 86400, {43, 1, 22, 0, 0, 0}},
        AddCase{"year byte wraps", {255, 12, 31, 23, 59, 59}, 1, {0, 1, 1, 0, 0, 0}}));

TEST(FormatLoggerTime, PlainDecimalWithSignedYearOfCentury) {
    const struct {
        LoggerTime t;
        const char* text;
    } cases[] = {
        {{43, 5, 7, 8, 30, 0}, "23/5/7 8:30:0"},
        {{0, 0, 0, 0, 0, 0}, "-20/0/0 0:0:0"},
        {{19, 12, 31, 23, 59, 59}, "-1/12/31 23:59:59"},
        {{20, 1, 1, 0, 0, 0}, "0/1/1 0:0:0"},
        {{255, 255, 255, 255, 255, 255}, "235/255/255 255:255:255"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatLoggerTime(c.t), c.text);
}

TEST(LoggerTime, BytesInFieldOrder) {
    const std::uint8_t bytes[6] = {44, 3, 5, 9, 7, 1};
    const LoggerTime t = LoggerTime::FromBytes(bytes);
    EXPECT_EQ(t, (LoggerTime{44, 3, 5, 9, 7, 1}));
    std::array<std::uint8_t, 6> out{};
    t.ToBytes(out);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes));
}

// Year bytes count from 1980: 20 is 2000 (a leap year), 44 is 2024, 120 is 2100 (no leap year).
TEST(IsCalendarTime, RealDatesOnly) {
    struct Case {
        LoggerTime time;
        bool real;
    };
    const Case cases[] = {
        {{43, 5, 7, 8, 30, 0}, true},      {{20, 2, 29, 0, 0, 0}, true},
        {{44, 2, 29, 23, 59, 59}, true},   {{120, 2, 29, 0, 0, 0}, false},
        {{43, 2, 29, 0, 0, 0}, false},     {{0, 0, 0, 0, 0, 0}, false},
        {{43, 13, 1, 0, 0, 0}, false},     {{43, 4, 31, 0, 0, 0}, false},
        {{43, 12, 31, 24, 0, 0}, false},   {{43, 12, 31, 23, 60, 0}, false},
        {{43, 12, 31, 23, 59, 60}, false}, {{255, 12, 31, 23, 59, 59}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsCalendarTime(c.time), c.real) << FormatIsoTime(c.time);
    }
}

// Each step's text is what formatting its time anew gives, through every carry, through times
// that are no dates (and back out of them) and through the year byte's wrap.
TEST(IsoTimeSteps, EachTextIsTheTimesOwnFormatting) {
    struct Case {
        LoggerTime start;
        std::uint32_t interval;
        int steps;
    };
    const Case cases[] = {
        {{43, 12, 31, 23, 50, 0}, 600, 300},         // a year's end, minute by minute
        {{44, 2, 28, 23, 59, 58}, 1, 5},             // into a leap day
        {{43, 1, 1, 0, 0, 0}, 86400 * 7 + 13, 120},  // weeks, every field moving
        {{43, 1, 31, 12, 0, 0}, 86400 * 30, 30},     // month lengths
        {{255, 12, 31, 23, 0, 0}, 3600, 30},         // 2235 wraps to 1980
        {{43, 4, 30, 23, 59, 0}, 59, 200},
        {{43, 0, 0, 0, 0, 0}, 86400, 40},   // no date until the day and month carry
        {{43, 4, 31, 23, 59, 30}, 15, 10},  // 31 April, then May
        {{43, 5, 7, 8, 30, 0}, 0, 3},       // no interval: the same time
        {{43, 12, 31, 23, 59, 59}, 4000000, 60},
    };
    for (const Case& c : cases) {
        IsoTimeSteps steps(c.start, c.interval);
        LoggerTime t = c.start;
        for (int i = 0; i < c.steps; ++i, steps.Next(), AddSeconds(t, c.interval)) {
            ASSERT_EQ(steps.Time(), t) << FormatIsoTime(c.start) << " step " << i;
            ASSERT_EQ(steps.Text(), IsCalendarTime(t) ? FormatIsoTime(t) : std::string())
                << FormatIsoTime(c.start) << " step " << i;
        }
    }
}

}  // namespace
}  // namespace device
