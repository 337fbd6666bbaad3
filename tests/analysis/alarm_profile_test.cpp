// Alarm rules on hand-made series: every kind at its boundaries (exactly the time allowed
// passes, one interval more alarms), windows straddling the record's start or longer than the
// record, two zones, humidity, Fahrenheit loggers, the logger's own limits and MKT.
#include "analysis/alarm_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using analysis::AlarmRule;
using analysis::Channel;
using analysis::RuleKind;
using analysis::RuleStatus;
using analysis::Threshold;
using analysis::ThresholdSource;
using analysis::Zone;

constexpr std::uint32_t kInterval = 600;  // 10 min
constexpr device::LoggerTime kStart{43, 5, 7, 8, 30, 0};

std::vector<device::LoggerTime> TimesOf(std::size_t n, std::uint32_t interval) {
    std::vector<device::LoggerTime> times;
    device::LoggerTime t = kStart;
    for (std::size_t i = 0; i < n; ++i) {
        times.push_back(t);
        device::AddSeconds(t, interval);
    }
    return times;
}

// n samples of a value, appended.
std::vector<std::int16_t>& Add(std::vector<std::int16_t>& s, std::size_t n, std::int16_t v) {
    s.insert(s.end(), n, v);
    return s;
}

// A series from runs: {count, tenths}, ...
std::vector<std::int16_t> Series(std::initializer_list<std::pair<std::size_t, std::int16_t>> runs) {
    std::vector<std::int16_t> s;
    for (const auto& [n, v] : runs) Add(s, n, v);
    return s;
}

Zone Above(double v, bool inclusive = false) {
    return {Threshold{ThresholdSource::Value, v, inclusive}, {}};
}
Zone Below(double v, bool inclusive = false) {
    return {{}, Threshold{ThresholdSource::Value, v, inclusive}};
}
Zone Outside(double low, double high) {
    return {Threshold{ThresholdSource::Value, high, false},
            Threshold{ThresholdSource::Value, low, false}};
}

AlarmRule Rule(RuleKind kind, Zone zone, std::uint64_t allowed = 0, std::uint64_t window = 0) {
    AlarmRule r;
    r.name = "rule";
    r.kind = kind;
    r.zone = zone;
    r.allowedSeconds = allowed;
    r.windowSeconds = window;
    return r;
}

struct Judged {
    analysis::Verdict verdict;
    std::vector<device::LoggerTime> times;
};

Judged JudgeOne(const AlarmRule& rule, const std::vector<std::int16_t>& temperature,
                bool fahrenheit = false, const std::vector<std::int16_t>& humidity = {},
                std::uint32_t interval = kInterval) {
    Judged j;
    j.times = TimesOf(temperature.size(), interval);
    analysis::JudgedSeries s;
    s.temperatureTenths = temperature;
    s.humidityTenths = humidity;
    s.hasHumidity = !humidity.empty();
    s.fahrenheit = fahrenheit;
    s.intervalSeconds = interval;
    s.times = j.times;
    s.tempHighTenths = 300;
    s.tempLowTenths = 100;
    s.humHighTenths = 800;
    s.humLowTenths = 200;
    analysis::AlarmProfile p;
    p.name = "test";
    p.rules = {rule};
    j.verdict = analysis::Judge(p, s);
    return j;
}

TEST(AlarmRules, TableOfSeries) {
    constexpr std::uint64_t k60min = 3600;
    constexpr std::uint64_t k2h = 7200;  // 12 samples
    constexpr std::uint64_t k48h = 172800;
    struct Case {
        const char* what;
        AlarmRule rule;
        std::vector<std::int16_t> samples;
        RuleStatus status;
        long alarmIndex;  // -1: none
        std::uint64_t counted;
        std::size_t excursions;
    };
    const Case cases[] = {
        // single: one excursion longer than allowed
        {"single: exactly the time allowed passes", Rule(RuleKind::Single, Above(8), k60min),
         Series({{2, 50}, {6, 90}, {2, 50}}), RuleStatus::Pass, -1, 3600, 1},
        {"single: one interval more alarms at its seventh sample",
         Rule(RuleKind::Single, Above(8), k60min), Series({{2, 50}, {7, 90}, {2, 50}}),
         RuleStatus::Alarm, 8, 4200, 1},
        {"single: two shorter excursions pass", Rule(RuleKind::Single, Above(8), k60min),
         Series({{4, 90}, {1, 50}, {4, 90}}), RuleStatus::Pass, -1, 2400, 2},
        {"single: the threshold itself is not above it", Rule(RuleKind::Single, Above(8), 0),
         Series({{5, 80}}), RuleStatus::Pass, -1, 0, 0},
        {"single: an excursion running to the end counts", Rule(RuleKind::Single, Above(8), k60min),
         Series({{1, 50}, {7, 81}}), RuleStatus::Alarm, 7, 4200, 1},
        // cumulative: the total over the record
        {"cumulative: exactly the total allowed passes",
         Rule(RuleKind::Cumulative, Above(8), k60min), Series({{3, 90}, {5, 50}, {3, 90}}),
         RuleStatus::Pass, -1, 3600, 2},
        {"cumulative: one interval more alarms", Rule(RuleKind::Cumulative, Above(8), k60min),
         Series({{3, 90}, {5, 50}, {4, 90}}), RuleStatus::Alarm, 11, 4200, 2},
        // instant: any sample in the zone
        {"instant: inside passes", Rule(RuleKind::Instant, Below(2)), Series({{3, 20}}),
         RuleStatus::Pass, -1, 0, 0},
        {"instant: one sample alarms at once", Rule(RuleKind::Instant, Below(2)),
         Series({{3, 20}, {1, 19}, {1, 20}}), RuleStatus::Alarm, 3, 600, 1},
        {"instant: at or below includes the threshold", Rule(RuleKind::Instant, Below(0.5, true)),
         Series({{2, 6}, {1, 5}}), RuleStatus::Alarm, 2, 600, 1},
        {"instant: at or above includes the threshold", Rule(RuleKind::Instant, Above(-15, true)),
         Series({{2, -151}, {1, -150}}), RuleStatus::Alarm, 2, 600, 1},
        // window: the total within any sliding window
        {"window: exactly the time allowed within one window passes",
         Rule(RuleKind::Window, Above(8), k60min, k2h), Series({{3, 90}, {6, 50}, {3, 90}}),
         RuleStatus::Pass, -1, 3600, 2},
        {"window: one interval more within the window alarms",
         Rule(RuleKind::Window, Above(8), k60min, k2h), Series({{3, 90}, {5, 50}, {4, 90}}),
         RuleStatus::Alarm, 11, 4200, 2},
        {"window: the same time spread wider than the window passes",
         Rule(RuleKind::Window, Above(8), k60min, k2h), Series({{3, 90}, {9, 50}, {4, 90}}),
         RuleStatus::Pass, -1, 2400, 2},
        {"window: a window straddling the record's start counts what lies inside",
         Rule(RuleKind::Window, Above(8), k60min, k48h), Series({{7, 90}, {400, 50}}),
         RuleStatus::Alarm, 6, 4200, 1},
        {"window: a record shorter than the window is one window",
         Rule(RuleKind::Window, Above(8), k60min, k48h),
         Series({{4, 90}, {10, 50}, {3, 90}, {5, 50}}), RuleStatus::Alarm, 16, 4200, 2},
        {"window: a window shorter than the interval holds one sample",
         Rule(RuleKind::Window, Above(8), 0, 60), Series({{2, 50}, {1, 90}}), RuleStatus::Alarm, 2,
         600, 1},
        // two zones in one rule: the time outside 2-8
        {"two zones: above and below add up in the window",
         Rule(RuleKind::Window, Outside(2, 8), k60min, k48h), Series({{3, 90}, {4, 10}, {5, 50}}),
         RuleStatus::Alarm, 6, 4200, 2},
        {"two zones: a single excursion does not run on from above to below",
         Rule(RuleKind::Single, Outside(2, 8), k60min), Series({{6, 90}, {6, 10}}),
         RuleStatus::Pass, -1, 3600, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Judged j = JudgeOne(c.rule, c.samples);
        ASSERT_EQ(j.verdict.rules.size(), 1u);
        const analysis::RuleResult& r = j.verdict.rules[0];
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(j.verdict.alarm, c.status == RuleStatus::Alarm);
        EXPECT_EQ(r.alarmIndex ? static_cast<long>(*r.alarmIndex) : -1L, c.alarmIndex);
        EXPECT_EQ(j.verdict.firstAlarmIndex, r.alarmIndex);
        if (r.alarmIndex) {
            EXPECT_EQ(r.alarmTime, j.times[*r.alarmIndex]);
            EXPECT_EQ(j.verdict.firstAlarmTime, r.alarmTime);
        }
        EXPECT_EQ(r.countedSeconds, c.counted);
        EXPECT_EQ(r.excursions.size(), c.excursions);
        for (const analysis::Excursion& e : r.excursions) {
            EXPECT_EQ(e.start, j.times[e.first]);
            EXPECT_EQ(e.seconds, e.samples * kInterval);
        }
    }
}

TEST(AlarmRules, UnitsChannelsAndTheLoggersLimits) {
    // 8 °C is 46.4 °F: a Fahrenheit logger's 46.4 is at the threshold, 46.5 beyond it.
    EXPECT_FALSE(JudgeOne(Rule(RuleKind::Instant, Above(8)), {464, 464}, true).verdict.alarm);
    EXPECT_TRUE(JudgeOne(Rule(RuleKind::Instant, Above(8)), {464, 465}, true).verdict.alarm);
    // -0.5 °C is 31.1 °F; at or below it.
    EXPECT_TRUE(
        JudgeOne(Rule(RuleKind::Instant, Below(-0.5, true)), {320, 311}, true).verdict.alarm);
    EXPECT_FALSE(JudgeOne(Rule(RuleKind::Instant, Below(-0.5, true)), {312}, true).verdict.alarm);

    // Humidity rules judge the humidity series, and do not apply without one.
    AlarmRule wet = Rule(RuleKind::Cumulative, Above(80), 1200);
    wet.channel = Channel::Humidity;
    const std::vector<std::int16_t> temperature(6, 200);
    const Judged dry = JudgeOne(wet, temperature, false, {500, 810, 820, 500, 500, 500});
    EXPECT_FALSE(dry.verdict.alarm);
    EXPECT_EQ(dry.verdict.rules[0].countedSeconds, 1200u);
    const Judged damp = JudgeOne(wet, temperature, false, {500, 810, 820, 850, 500, 500});
    EXPECT_TRUE(damp.verdict.alarm);
    EXPECT_EQ(damp.verdict.rules[0].alarmIndex, 3u);
    const Judged none = JudgeOne(wet, temperature);
    EXPECT_EQ(none.verdict.rules[0].status, RuleStatus::NotApplicable);
    EXPECT_FALSE(none.verdict.alarm);

    // The logger's own limits (30.0 / 10.0 °C here, in its tenths whatever its unit).
    Zone limits{Threshold{ThresholdSource::LoggerHigh, 0, false},
                Threshold{ThresholdSource::LoggerLow, 0, false}};
    EXPECT_FALSE(JudgeOne(Rule(RuleKind::Instant, limits), {300, 100}).verdict.alarm);
    EXPECT_TRUE(JudgeOne(Rule(RuleKind::Instant, limits), {300, 99}).verdict.alarm);
    EXPECT_TRUE(JudgeOne(Rule(RuleKind::Instant, limits), {301}, true).verdict.alarm);

    // No samples: nothing to judge, and no alarm.
    const Judged empty = JudgeOne(Rule(RuleKind::Instant, limits), {});
    EXPECT_EQ(empty.verdict.rules[0].status, RuleStatus::NotApplicable);
    EXPECT_FALSE(empty.verdict.alarm);
    EXPECT_FALSE(empty.verdict.firstAlarmIndex);
}

TEST(AlarmRules, MeanKineticTemperature) {
    struct Case {
        const char* what;
        std::vector<std::int16_t> samples;
        std::uint64_t window;  // seconds; 0 the whole record
        RuleStatus status;
        long alarmIndex;
        double mkt;  // the highest found
    };
    constexpr std::uint64_t k3Samples = 3 * kInterval;
    // With dH/R = 10000 K: MKT(20, 20, 30) = 24.60, MKT(20, 30, 30) = 27.67, MKT(30, 20) = 26.26.
    const Case cases[] = {
        {"exactly at the limit passes", {250, 250, 250}, 0, RuleStatus::Pass, -1, 25.0},
        {"a tenth above it alarms at the end of the record",
         {250, 250, 251},
         0,
         RuleStatus::Alarm,
         2,
         25.0333},
        {"the first window over the limit",
         {200, 200, 300, 300, 300, 200},
         k3Samples,
         RuleStatus::Alarm,
         3,
         30.0},
        {"windows are whole: a warm start alone is no window",
         {300, 200, 200, 200},
         k3Samples,
         RuleStatus::Pass,
         -1,
         24.60},
        {"a record shorter than the window is one window",
         {300, 200},
         k3Samples,
         RuleStatus::Alarm,
         1,
         26.26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AlarmRule rule = Rule(RuleKind::Mkt, Above(25), 0, c.window);
        const Judged j = JudgeOne(rule, c.samples);
        const analysis::RuleResult& r = j.verdict.rules[0];
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.alarmIndex ? static_cast<long>(*r.alarmIndex) : -1L, c.alarmIndex);
        ASSERT_TRUE(r.mktCelsius);
        EXPECT_NEAR(*r.mktCelsius, c.mkt, 0.005);
        EXPECT_TRUE(r.excursions.empty());
    }
    // The activation energy moves the figure: a smaller one weighs the warm samples less.
    AlarmRule low = Rule(RuleKind::Mkt, Above(25));
    low.activationEnergy = 40.0;
    EXPECT_LT(*JudgeOne(low, {200, 300}).verdict.rules[0].mktCelsius,
              *JudgeOne(Rule(RuleKind::Mkt, Above(25)), {200, 300}).verdict.rules[0].mktCelsius);
    // Fahrenheit samples are judged in Celsius: 77 °F is 25 °C.
    EXPECT_FALSE(JudgeOne(Rule(RuleKind::Mkt, Above(25)), {770, 770}, true).verdict.alarm);
    EXPECT_TRUE(JudgeOne(Rule(RuleKind::Mkt, Above(25)), {770, 772}, true).verdict.alarm);
}

TEST(AlarmRules, VerdictTakesTheEarliestAlarmOfAnyRule) {
    analysis::AlarmProfile p;
    p.rules = {Rule(RuleKind::Cumulative, Above(8), 1200), Rule(RuleKind::Instant, Above(25)),
               Rule(RuleKind::Instant, Below(-30))};
    const std::vector<std::int16_t> s = {50, 90, 260, 90, 90, 50};
    const auto times = TimesOf(s.size(), kInterval);
    analysis::JudgedSeries series;
    series.temperatureTenths = s;
    series.intervalSeconds = kInterval;
    series.times = times;
    const analysis::Verdict v = analysis::Judge(p, series);
    ASSERT_EQ(v.rules.size(), 3u);
    EXPECT_EQ(v.rules[0].alarmIndex, 3u);
    EXPECT_EQ(v.rules[1].alarmIndex, 2u);
    EXPECT_EQ(v.rules[2].status, RuleStatus::Pass);
    EXPECT_TRUE(v.alarm);
    EXPECT_EQ(v.firstAlarmIndex, 2u);
    EXPECT_EQ(v.firstAlarmTime, times[2]);
}

TEST(AlarmRules, Texts) {
    EXPECT_EQ(analysis::DurationText(0), "0 s");
    EXPECT_EQ(analysis::DurationText(5400), "1 h 30 min");
    EXPECT_EQ(analysis::DurationText(172800), "48 h");
    EXPECT_EQ(analysis::DurationText(2592000 + 60), "30 d 1 min");
    EXPECT_EQ(analysis::ZoneText(Outside(2, 8), Channel::Temperature), "above 8 °C or below 2 °C");
    EXPECT_EQ(analysis::ZoneText(Below(0.5, true), Channel::Temperature), "at or below 0.5 °C");
    EXPECT_EQ(analysis::AllowanceText(Rule(RuleKind::Window, Above(8), 3600, 172800)),
              "1 h in any 48 h");
    EXPECT_EQ(analysis::AllowanceText(Rule(RuleKind::Mkt, Above(25), 0, 2592000)),
              "MKT ≤ 25 °C over any 30 d");
}

}  // namespace
