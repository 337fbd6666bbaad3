// What a chart needs of a long series at a given width: per pixel column the lowest and the
// highest sample, in the order they were recorded, so that the drawn line looks exactly like
// the full series while the chart handles at most two points per column. Pure: no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace viewer {

struct ChartPoint {
    double x = 0;  // seconds from the first sample
    double y = 0;  // degrees or %RH
};

// Samples in tenths at x = i * step (step > 0) seen over [x0, x1] on `columns` pixel columns.
// Includes the sample just outside each end, so that the line reaches the plot's edges. When the
// visible samples are no more than two per column they are returned as they are.
std::vector<ChartPoint> ReduceToColumns(std::span<const std::int16_t> tenths, double step,
                                        double x0, double x1, std::size_t columns);

// The value axis's range for a series and its two limits: all of them, with a margin of 5%
// (half a unit at least).
std::pair<double, double> ValueRange(std::span<const std::int16_t> tenths, std::int16_t high,
                                     std::int16_t low);

}  // namespace viewer
