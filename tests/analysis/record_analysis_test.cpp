// The analysis of a record: a table of hand-worked series, a record built by hand for the
// comparison with the logger's figures, and simulated loggers whose figures are worked out
// again by an independent script (check_analysis.py) and by the simulated logger itself.
#include "analysis/record_analysis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "device/bytes.h"
#include "tests/support/sim_record.h"

namespace {

using analysis::SeriesAnalysis;
using device::LoggerTime;

constexpr LoggerTime kStart{43, 5, 7, 8, 30, 0};

std::vector<LoggerTime> TimesFrom(LoggerTime t, std::uint32_t interval, std::size_t n) {
    std::vector<LoggerTime> times;
    for (std::size_t i = 0; i < n; ++i) {
        times.push_back(t);
        device::AddSeconds(t, interval);
    }
    return times;
}

// -1: no such excursion.
long IndexOf(const std::optional<analysis::Excursion>& e) {
    return e ? static_cast<long>(e->first) : -1;
}

TEST(AnalyseSeries, TableOfCases) {
    struct Case {
        const char* what;
        std::vector<std::int16_t> samples;
        std::int16_t high, low;
        // above: count, samples, first, longest; below the same
        std::size_t aboveCount, aboveSamples;
        long aboveFirst, aboveLongest;
        std::size_t belowCount, belowSamples;
        long belowFirst, belowLongest;
        std::size_t inside;
        long maxIndex, minIndex;  // -1: none
    };
    const Case cases[] = {
        {"no samples", {}, 80, 20, 0, 0, -1, -1, 0, 0, -1, -1, 0, -1, -1},
        {"one sample inside", {50}, 80, 20, 0, 0, -1, -1, 0, 0, -1, -1, 1, 0, 0},
        {"one sample above", {81}, 80, 20, 1, 1, 0, 0, 0, 0, -1, -1, 0, 0, 0},
        {"all inside, the limits themselves too",
         {20, 50, 80},
         80,
         20,
         0,
         0,
         -1,
         -1,
         0,
         0,
         -1,
         -1,
         3,
         2,
         0},
        {"all above", {81, 90, 100, 85}, 80, 20, 1, 4, 0, 0, 0, 0, -1, -1, 0, 2, 0},
        {"all below", {19, -300, 0}, 80, 20, 0, 0, -1, -1, 1, 3, 0, 0, 0, 0, 1},
        {"runs at the very start and end",
         {10, 15, 50, 90, 91, 50, 19},
         80,
         20,
         1,
         2,
         3,
         3,
         2,
         3,
         0,
         0,
         2,
         4,
         0},
        {"the earliest of the longest, not the first",
         {90, 50, 90, 95, 50, 90, 91, 50},
         80,
         20,
         3,
         5,
         0,
         2,
         0,
         0,
         -1,
         -1,
         3,
         3,
         1},
        {"first occurrence of repeated extremes",
         {5, 9, 1, 9, 1},
         80,
         0,
         0,
         0,
         -1,
         -1,
         0,
         0,
         -1,
         -1,
         5,
         1,
         2},
        {"equal limits: only the limit itself is inside",
         {50, 51, 49, 50, 52, 53},
         50,
         50,
         2,
         3,
         1,
         4,
         1,
         1,
         2,
         2,
         2,
         5,
         2},
        {"crossed limits: a sample can be beyond both",
         {50, 10},
         20,
         80,
         1,
         1,
         0,
         0,
         1,
         2,
         0,
         0,
         0,
         0,
         1},
        {"negative tenths",
         {-805, -800, -799, -801},
         -600,
         -800,
         0,
         0,
         -1,
         -1,
         2,
         2,
         0,
         0,
         2,
         2,
         0},
    };
    constexpr std::uint32_t kInterval = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto times = TimesFrom(kStart, kInterval, c.samples.size());
        const SeriesAnalysis a =
            analysis::AnalyseSeries(c.samples, times, c.high, c.low, kInterval);
        EXPECT_EQ(a.samples, c.samples.size());
        EXPECT_EQ(a.above.count, c.aboveCount);
        EXPECT_EQ(a.above.samples, c.aboveSamples);
        EXPECT_EQ(a.above.seconds, c.aboveSamples * kInterval);
        EXPECT_EQ(IndexOf(a.above.first), c.aboveFirst);
        EXPECT_EQ(IndexOf(a.above.longest), c.aboveLongest);
        EXPECT_EQ(a.below.count, c.belowCount);
        EXPECT_EQ(a.below.samples, c.belowSamples);
        EXPECT_EQ(a.below.seconds, c.belowSamples * kInterval);
        EXPECT_EQ(IndexOf(a.below.first), c.belowFirst);
        EXPECT_EQ(IndexOf(a.below.longest), c.belowLongest);
        EXPECT_EQ(a.insideSamples, c.inside);
        EXPECT_EQ(a.excursions.size(), c.aboveCount + c.belowCount);
        for (std::size_t i = 1; i < a.excursions.size(); ++i)
            EXPECT_LE(a.excursions[i - 1].first, a.excursions[i].first);
        // Start times are the sample times; durations are samples times the interval.
        for (const analysis::Excursion& e : a.excursions) {
            EXPECT_EQ(e.start, times[e.first]);
            EXPECT_EQ(e.seconds, e.samples * kInterval);
        }
        if (c.maxIndex < 0) {
            EXPECT_FALSE(a.max);
            EXPECT_FALSE(a.average);
            EXPECT_FALSE(a.insideShare);
            continue;
        }
        ASSERT_TRUE(a.max && a.min && a.insideShare);
        EXPECT_EQ(static_cast<long>(a.max->index), c.maxIndex);
        EXPECT_EQ(static_cast<long>(a.min->index), c.minIndex);
        EXPECT_EQ(a.max->time, times[a.max->index]);
        EXPECT_EQ(a.max->tenths, c.samples[a.max->index]);
        EXPECT_DOUBLE_EQ(*a.insideShare,
                         static_cast<double>(c.inside) / static_cast<double>(c.samples.size()));
    }
}

TEST(AnalyseSeries, LongestRunKeepsItsPeakAndStart) {
    const std::vector<std::int16_t> s = {50, 85, 99, 83, 50, 10, 5, 12};
    const auto times = TimesFrom(kStart, 90, s.size());
    const SeriesAnalysis a = analysis::AnalyseSeries(s, times, 80, 20, 90);
    ASSERT_TRUE(a.above.longest && a.below.longest);
    EXPECT_EQ(a.above.longest->peakTenths, 99);
    EXPECT_EQ(a.above.longest->seconds, 270u);
    EXPECT_EQ(a.above.longest->start, (LoggerTime{43, 5, 7, 8, 31, 30}));
    EXPECT_EQ(a.below.longest->peakTenths, 5);
    EXPECT_EQ(a.below.longest->start, (LoggerTime{43, 5, 7, 8, 37, 30}));
    ASSERT_TRUE(a.average);
    EXPECT_DOUBLE_EQ(*a.average, 4.925);  // 394 tenths over 8 samples
}

TEST(MeanKineticTemperature, WorkedByHand) {
    // One sample: its own temperature, in either unit.
    EXPECT_NEAR(*analysis::MeanKineticTemperature(std::vector<std::int16_t>{253}, false), 25.3,
                1e-9);
    EXPECT_NEAR(*analysis::MeanKineticTemperature(std::vector<std::int16_t>{-4}, true), -0.4, 1e-9);
    // 0 and 10 C: -10000 / ln((e^(-10000/273.15) + e^(-10000/283.15)) / 2) - 273.15 = 6.4327
    // (the plain average is 5.0: the warmer sample weighs more).
    EXPECT_NEAR(*analysis::MeanKineticTemperature(std::vector<std::int16_t>{0, 100}, false), 6.4327,
                1e-4);
    // The same two temperatures in Fahrenheit (32 and 50 F) give the same point: 43.5788 F.
    EXPECT_NEAR(*analysis::MeanKineticTemperature(std::vector<std::int16_t>{320, 500}, true),
                43.5788, 1e-4);
    EXPECT_FALSE(analysis::MeanKineticTemperature({}, false));
}

// A temperature/humidity record put together by hand: the figures beside the header's.
TEST(Analyse, ComparesWithTheLoggersFigures) {
    device::DownloadedRecord r;
    device::SettingsBlock s;
    s.deviceFlags = 0x80 | 0x60;
    s.tempHighTenths = 300;
    s.tempLowTenths = 100;
    s.humHighTenths = 800;
    s.humLowTenths = 200;
    s.intervalSeconds = 60;
    r.settings = s;
    device::HistoryHeader h;
    h.recordMarker = device::kRecordMarker;
    h.sampleCount = 4;
    h.startTime = kStart;
    h.tempMaxTenths = 310;  // as computed
    h.tempMinTenths = 95;   // 0.5 off: flagged
    h.tempAvgTenths = 203;  // computed 20.25: 0.05 off
    h.tempMktTenths = 0;    // far off
    h.humMaxTenths = 810;
    h.humMinTenths = 501;  // exactly 0.1 off: not flagged
    h.humAvgTenths = 640;
    r.header = h;
    const std::int16_t temp[] = {200, 310, 100, 200};
    const std::int16_t hum[] = {500, 810, 600, 650};
    r.temperatureBytes.resize(8);
    r.humidityBytes.resize(8);
    for (std::size_t i = 0; i < 4; ++i) {
        device::WriteS16Le(r.temperatureBytes, i * 2, temp[i]);
        device::WriteS16Le(r.humidityBytes, i * 2, hum[i]);
    }

    const analysis::RecordAnalysis a = analysis::Analyse(r);
    EXPECT_FALSE(a.fahrenheit);
    ASSERT_EQ(a.times.size(), 4u);
    EXPECT_EQ(a.times[3], (LoggerTime{43, 5, 7, 8, 33, 0}));
    const SeriesAnalysis& t = a.temperature;
    ASSERT_TRUE(t.maxCheck && t.minCheck && t.averageCheck && t.mktCheck);
    EXPECT_FALSE(t.maxCheck->differs);
    EXPECT_TRUE(t.minCheck->differs);
    EXPECT_DOUBLE_EQ(t.minCheck->logger, 9.5);
    EXPECT_DOUBLE_EQ(t.minCheck->computed, 10.0);
    EXPECT_FALSE(t.averageCheck->differs);
    EXPECT_DOUBLE_EQ(t.averageCheck->computed, 20.25);
    EXPECT_TRUE(t.mktCheck->differs);
    EXPECT_TRUE(t.AnyDifference());
    EXPECT_EQ(t.above.count, 1u);  // 31.0 above 30.0
    EXPECT_EQ(t.above.seconds, 60u);
    EXPECT_EQ(t.below.count, 0u);  // 10.0 is the limit itself

    ASSERT_TRUE(a.humidity);
    const SeriesAnalysis& hu = *a.humidity;
    EXPECT_EQ(hu.highTenths, 800);
    EXPECT_EQ(hu.lowTenths, 200);
    EXPECT_EQ(hu.above.count, 1u);
    EXPECT_EQ(hu.above.first->start, (LoggerTime{43, 5, 7, 8, 31, 0}));
    EXPECT_FALSE(hu.minCheck->differs);
    EXPECT_FALSE(hu.mktCheck);
    EXPECT_FALSE(hu.AnyDifference());
    EXPECT_DOUBLE_EQ(*hu.insideShare, 0.75);
    EXPECT_EQ(analysis::ExcursionRuns(r), 2u);

    // A temperature logger has no humidity analysis; an empty record has no figures.
    r.settings->deviceFlags = 0x40;
    r.humidityBytes.clear();
    EXPECT_FALSE(analysis::Analyse(r).humidity);
    EXPECT_EQ(analysis::ExcursionRuns(r), 1u);
    r.temperatureBytes.clear();
    EXPECT_EQ(analysis::ExcursionRuns(r), 0u);
    const analysis::RecordAnalysis empty = analysis::Analyse(r);
    EXPECT_TRUE(empty.times.empty());
    EXPECT_FALSE(empty.temperature.max);
    EXPECT_FALSE(empty.temperature.maxCheck);
    EXPECT_FALSE(empty.temperature.AnyDifference());
}

// The script's "key value" lines for a series.
std::map<std::string, std::string> IndependentFigures(std::span<const std::int16_t> samples,
                                                      std::uint32_t interval, std::int16_t high,
                                                      std::int16_t low, bool fahrenheit) {
    std::map<std::string, std::string> out;
    char path[] = "/tmp/analysis-series-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return out;
    std::string text = std::to_string(interval) + " " + std::to_string(high) + " " +
                       std::to_string(low) + " " + (fahrenheit ? "1" : "0") + "\n";
    for (const std::int16_t s : samples) text += std::to_string(s) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (written) {
        const std::string command =
            std::string(VISTREL_TEST_PYTHON3) + " " + CHECK_SCRIPT + " " + path;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, pipe)) {
                std::string l(line);
                const auto space = l.find(' ');
                if (space == std::string::npos) continue;
                out[l.substr(0, space)] = l.substr(space + 1, l.size() - space - 2);
            }
            ::pclose(pipe);
        }
    }
    ::unlink(path);
    return out;
}

void ExpectSameAsScript(const SeriesAnalysis& a, std::span<const std::int16_t> samples,
                        std::uint32_t interval, bool fahrenheit, bool temperature) {
    auto f = IndependentFigures(samples, interval, a.highTenths, a.lowTenths, fahrenheit);
    ASSERT_FALSE(f.empty()) << "the check script gave nothing";
    const auto number = [&](const char* key) { return std::stod(f.at(key)); };
    const auto whole = [&](const char* key) { return std::stoull(f.at(key)); };
    EXPECT_EQ(whole("samples"), a.samples);
    EXPECT_EQ(whole("above_count"), a.above.count);
    EXPECT_EQ(whole("above_seconds"), a.above.seconds);
    EXPECT_EQ(whole("below_count"), a.below.count);
    EXPECT_EQ(whole("below_seconds"), a.below.seconds);
    if (a.above.longest) {
        EXPECT_EQ(whole("above_longest_index"), a.above.longest->first);
        EXPECT_EQ(whole("above_longest_seconds"), a.above.longest->seconds);
        EXPECT_EQ(whole("above_first_index"), a.above.first->first);
    }
    if (a.below.longest) {
        EXPECT_EQ(whole("below_longest_index"), a.below.longest->first);
        EXPECT_EQ(whole("below_longest_seconds"), a.below.longest->seconds);
        EXPECT_EQ(whole("below_first_index"), a.below.first->first);
    }
    if (samples.empty()) return;
    EXPECT_EQ(number("max"), a.max->tenths);
    EXPECT_EQ(whole("max_index"), a.max->index);
    EXPECT_EQ(number("min"), a.min->tenths);
    EXPECT_EQ(whole("min_index"), a.min->index);
    EXPECT_EQ(whole("inside"), a.insideSamples);
    EXPECT_NEAR(number("average"), *a.average, 1e-9);
    if (temperature) {
        EXPECT_NEAR(number("mkt"), *a.mkt, 1e-9);
    }
}

TEST(Analyse, SimulatedLoggersAgreeWithTheScriptAndTheLoggersFigures) {
    struct Case {
        const char* what;
        device::DeviceType type;
        std::uint8_t unit;
        int samples;
        std::uint16_t interval;
        std::optional<std::int16_t> high, low;
    };
    const Case cases[] = {
        {"temperature logger", device::DeviceType::RepetitiveT, 0, 1440, 600, 55, 35},
        {"Fahrenheit", device::DeviceType::RepetitiveT, 1, 1440, 600, 420, 380},
        {"temperature/humidity logger", device::DeviceType::RepetitiveTH, 0, 12048, 300, 240, 220},
        {"dry ice", device::DeviceType::RepetitiveTI, 0, 2000, 3600, {}, {}},
        {"disposable, one sample", device::DeviceType::Disposable, 0, 1, 60, {}, {}},
        {"no samples", device::DeviceType::RepetitiveT, 0, 0, 60, {}, {}},
        {"32767 samples", device::DeviceType::RepetitiveT, 0, 32767, 60, 60, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::LoggerOptions o;
        o.type = testing_support::SimType(c.type);
        o.unit = c.unit;
        o.samples = c.samples;
        o.intervalSeconds = c.interval;
        o.tempHighTenths = c.high;
        o.tempLowTenths = c.low;
        device::DownloadedRecord record;
        std::string error;
        ASSERT_TRUE(testing_support::DownloadSimulated(VISTREL_TEST_SCSI_DLL, o, record, error))
            << error;
        const analysis::RecordAnalysis a = analysis::Analyse(record);
        ASSERT_EQ(a.temperature.samples, static_cast<std::size_t>(c.samples));
        EXPECT_EQ(a.fahrenheit, c.unit != 0);
        // The simulated logger computed its header on its own: every figure agrees.
        EXPECT_FALSE(a.temperature.AnyDifference());
        const auto temp = analysis::TemperatureTenths(record);
        ExpectSameAsScript(a.temperature, temp, c.interval, c.unit != 0, true);
        EXPECT_EQ(a.humidity.has_value(), c.type == device::DeviceType::RepetitiveTH);
        if (a.humidity) {
            EXPECT_FALSE(a.humidity->AnyDifference());
            ExpectSameAsScript(*a.humidity, analysis::HumidityTenths(record), c.interval, false,
                               false);
        }
        if (c.high) {
            // The limits were chosen inside the curve: there is something to count.
            EXPECT_GT(a.temperature.above.count + a.temperature.below.count, 0u);
        }
    }
}

}  // namespace
