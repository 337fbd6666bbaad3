// What a downloaded record says once its samples are looked at: the extremes with the time they
// were first reached, the average, the mean kinetic temperature, the logger's own figures beside
// these, and the excursions beyond the alarm limits. Pure: the graph window, the report and the
// command line all show the same figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "device/download.h"
#include "device/history_layout.h"

namespace analysis {

// Activation energy over the gas constant for the mean kinetic temperature, in kelvin.
inline constexpr double kActivationOverR = 10000.0;

// A figure that differs from the logger's own by more than this (in degrees or %RH) is flagged.
inline constexpr double kFigureTolerance = 0.1;

enum class Direction { Above, Below };

// A maximal run of consecutive samples strictly above the high limit or strictly below the low.
struct Excursion {
    Direction direction = Direction::Above;
    std::size_t first = 0;      // index of its first sample
    std::size_t samples = 0;    // at least 1
    std::uint64_t seconds = 0;  // samples * interval
    device::LoggerTime start;
    // The sample farthest beyond the limit, in tenths.
    std::int16_t peakTenths = 0;
};

struct DirectionSummary {
    std::size_t count = 0;
    std::size_t samples = 0;
    std::uint64_t seconds = 0;
    std::optional<Excursion> longest;  // the earliest of the longest
    std::optional<Excursion> first;
};

// The computed figure beside the logger's own.
struct Comparison {
    double logger = 0;
    double computed = 0;
    bool differs = false;  // by more than kFigureTolerance
};

struct SeriesAnalysis {
    std::size_t samples = 0;
    std::int16_t highTenths = 0;  // the alarm limits the logger holds
    std::int16_t lowTenths = 0;
    // Only when there is at least one sample.
    struct Extreme {
        std::int16_t tenths = 0;
        std::size_t index = 0;  // first sample reaching it
        device::LoggerTime time;
    };
    std::optional<Extreme> max;
    std::optional<Extreme> min;
    std::optional<double> average;  // degrees or %RH
    std::optional<double> mkt;      // temperature only, in the logger's unit
    // The logger's header figures against the computed ones (empty without samples).
    std::optional<Comparison> maxCheck;
    std::optional<Comparison> minCheck;
    std::optional<Comparison> averageCheck;
    std::optional<Comparison> mktCheck;

    DirectionSummary above;
    DirectionSummary below;
    std::vector<Excursion> excursions;  // both directions, in order of their first sample
    std::size_t insideSamples = 0;      // neither above the high nor below the low limit
    std::optional<double> insideShare;  // 0..1; none without samples

    bool AnyDifference() const;
};

struct RecordAnalysis {
    bool fahrenheit = false;
    std::uint32_t intervalSeconds = 0;
    std::vector<device::LoggerTime> times;  // one per sample, as SampleTimes() gives them
    SeriesAnalysis temperature;
    std::optional<SeriesAnalysis> humidity;  // a temperature/humidity logger only
};

// The series' own figures; times holds one entry per sample.
SeriesAnalysis AnalyseSeries(std::span<const std::int16_t> tenths,
                             std::span<const device::LoggerTime> times, std::int16_t highTenths,
                             std::int16_t lowTenths, std::uint32_t intervalSeconds);

// Mean kinetic temperature of samples in tenths of the unit, in the unit; none when empty.
std::optional<double> MeanKineticTemperature(std::span<const std::int16_t> tenths, bool fahrenheit);

// The whole record: both series, the limits of the settings block, the header's figures.
RecordAnalysis Analyse(const device::DownloadedRecord& record);
// How many excursions Analyse finds, both series together, without the samples' times or the
// other figures (what a list of records shows).
std::size_t ExcursionRuns(const device::DownloadedRecord& record);

// Samples of a series in tenths, decoded from the record's raw bytes.
std::vector<std::int16_t> TemperatureTenths(const device::DownloadedRecord& record);
std::vector<std::int16_t> HumidityTenths(const device::DownloadedRecord& record);

}  // namespace analysis
