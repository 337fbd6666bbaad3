#include "analysis/record_analysis.h"

#include <algorithm>
#include <cmath>

namespace analysis {
namespace {

constexpr double kZeroCelsius = 273.15;  // kelvin

// Tenths as compared: a little slack so that a difference of exactly one tenth, carried in
// doubles, is not flagged.
bool Differs(double logger, double computed) {
    return std::fabs(logger - computed) > kFigureTolerance + 1e-9;
}

Comparison Compare(std::int16_t loggerTenths, double computed) {
    const double logger = loggerTenths / 10.0;
    return {logger, computed, Differs(logger, computed)};
}

device::LoggerTime TimeAt(std::span<const device::LoggerTime> times, std::size_t i) {
    return i < times.size() ? times[i] : device::LoggerTime{};
}

void Summarise(DirectionSummary& s, const Excursion& e) {
    ++s.count;
    s.samples += e.samples;
    s.seconds += e.seconds;
    if (!s.first) s.first = e;
    if (!s.longest || e.samples > s.longest->samples) s.longest = e;
}

std::vector<std::int16_t> Decode(const device::DownloadedRecord& record, bool humidity) {
    std::vector<std::int16_t> out;
    const std::size_t n = record.sampleCount();
    if (humidity && record.humidityBytes.size() < n * 2) return out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(humidity ? record.Humidity(i) : record.Temperature(i));
    return out;
}

}  // namespace

bool SeriesAnalysis::AnyDifference() const {
    for (const auto* c : {&maxCheck, &minCheck, &averageCheck, &mktCheck}) {
        if (*c && (*c)->differs) return true;
    }
    return false;
}

std::optional<double> MeanKineticTemperature(std::span<const std::int16_t> tenths,
                                             bool fahrenheit) {
    if (tenths.empty()) return std::nullopt;
    // Kelvin of each sample in the logger's unit, the exponentials' mean, and back. Samples
    // repeat a few hundred values at most: one exponential per value, weighted by its count.
    const auto [lo, hi] = std::minmax_element(tenths.begin(), tenths.end());
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(*hi - *lo) + 1);
    for (const std::int16_t t : tenths) ++counts[static_cast<std::size_t>(t - *lo)];
    double sum = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        if (counts[k] == 0) continue;
        const double unit = (*lo + static_cast<int>(k)) / 10.0;
        const double kelvin =
            fahrenheit ? (unit - 32.0) * 5.0 / 9.0 + kZeroCelsius : unit + kZeroCelsius;
        sum += counts[k] * std::exp(-kActivationOverR / kelvin);
    }
    const double kelvin = -kActivationOverR / std::log(sum / static_cast<double>(tenths.size()));
    const double celsius = kelvin - kZeroCelsius;
    return fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius;
}

SeriesAnalysis AnalyseSeries(std::span<const std::int16_t> tenths,
                             std::span<const device::LoggerTime> times, std::int16_t highTenths,
                             std::int16_t lowTenths, std::uint32_t intervalSeconds) {
    SeriesAnalysis a;
    a.samples = tenths.size();
    a.highTenths = highTenths;
    a.lowTenths = lowTenths;
    if (tenths.empty()) return a;

    SeriesAnalysis::Extreme max{tenths[0], 0, TimeAt(times, 0)};
    SeriesAnalysis::Extreme min = max;
    long long sum = 0;
    // The runs in progress in each direction, as their first index; none when not in one.
    std::optional<Excursion> aboveRun;
    std::optional<Excursion> belowRun;
    const auto close = [&](std::optional<Excursion>& run, DirectionSummary& s) {
        if (!run) return;
        run->seconds = static_cast<std::uint64_t>(run->samples) * intervalSeconds;
        Summarise(s, *run);
        a.excursions.push_back(*run);
        run.reset();
    };
    for (std::size_t i = 0; i < tenths.size(); ++i) {
        const std::int16_t v = tenths[i];
        sum += v;
        if (v > max.tenths) max = {v, i, TimeAt(times, i)};
        if (v < min.tenths) min = {v, i, TimeAt(times, i)};

        const bool above = v > highTenths;
        const bool below = v < lowTenths;
        if (!above && !below) ++a.insideSamples;
        if (above) {
            if (!aboveRun) aboveRun = Excursion{Direction::Above, i, 0, 0, TimeAt(times, i), v};
            ++aboveRun->samples;
            if (v > aboveRun->peakTenths) aboveRun->peakTenths = v;
        } else {
            close(aboveRun, a.above);
        }
        if (below) {
            if (!belowRun) belowRun = Excursion{Direction::Below, i, 0, 0, TimeAt(times, i), v};
            ++belowRun->samples;
            if (v < belowRun->peakTenths) belowRun->peakTenths = v;
        } else {
            close(belowRun, a.below);
        }
    }
    // Runs still open at the last sample end with it.
    close(aboveRun, a.above);
    close(belowRun, a.below);
    // Only crossed limits (high below low) let the two directions overlap and close out of order.
    if (highTenths < lowTenths) {
        std::sort(a.excursions.begin(), a.excursions.end(),
                  [](const Excursion& x, const Excursion& y) { return x.first < y.first; });
    }

    a.max = max;
    a.min = min;
    const double n = static_cast<double>(tenths.size());
    a.average = static_cast<double>(sum) / n / 10.0;
    a.insideShare = static_cast<double>(a.insideSamples) / n;
    return a;
}

RecordAnalysis Analyse(const device::DownloadedRecord& record) {
    RecordAnalysis r;
    r.fahrenheit = record.settings && record.settings->unit != 0;
    r.intervalSeconds = record.settings ? record.settings->intervalSeconds : 0;
    r.times = record.SampleTimes();
    const device::SettingsBlock settings = record.settings.value_or(device::SettingsBlock{});
    const device::HistoryHeader header = record.header.value_or(device::HistoryHeader{});

    const std::vector<std::int16_t> temp = TemperatureTenths(record);
    r.temperature = AnalyseSeries(temp, r.times, settings.tempHighTenths, settings.tempLowTenths,
                                  r.intervalSeconds);
    SeriesAnalysis& t = r.temperature;
    t.mkt = MeanKineticTemperature(temp, r.fahrenheit);
    if (t.max) {
        t.maxCheck = Compare(header.tempMaxTenths, t.max->tenths / 10.0);
        t.minCheck = Compare(header.tempMinTenths, t.min->tenths / 10.0);
        t.averageCheck = Compare(header.tempAvgTenths, *t.average);
        t.mktCheck = Compare(header.tempMktTenths, *t.mkt);
    }

    if (record.hasHumidity()) {
        const std::vector<std::int16_t> hum = HumidityTenths(record);
        r.humidity = AnalyseSeries(hum, r.times, settings.humHighTenths, settings.humLowTenths,
                                   r.intervalSeconds);
        SeriesAnalysis& h = *r.humidity;
        if (h.max) {
            h.maxCheck = Compare(header.humMaxTenths, h.max->tenths / 10.0);
            h.minCheck = Compare(header.humMinTenths, h.min->tenths / 10.0);
            h.averageCheck = Compare(header.humAvgTenths, *h.average);
        }
    }
    return r;
}

std::size_t ExcursionRuns(const device::DownloadedRecord& record) {
    const device::SettingsBlock settings = record.settings.value_or(device::SettingsBlock{});
    std::size_t runs = AnalyseSeries(TemperatureTenths(record), {}, settings.tempHighTenths,
                                     settings.tempLowTenths, settings.intervalSeconds)
                           .excursions.size();
    if (record.hasHumidity()) {
        runs += AnalyseSeries(HumidityTenths(record), {}, settings.humHighTenths,
                              settings.humLowTenths, settings.intervalSeconds)
                    .excursions.size();
    }
    return runs;
}

std::vector<std::int16_t> TemperatureTenths(const device::DownloadedRecord& record) {
    return Decode(record, false);
}

std::vector<std::int16_t> HumidityTenths(const device::DownloadedRecord& record) {
    return Decode(record, true);
}

}  // namespace analysis
