#include "viewer/column_reduction.h"

#include <algorithm>
#include <cmath>

namespace viewer {
namespace {

ChartPoint At(std::span<const std::int16_t> tenths, double step, std::size_t i) {
    return {static_cast<double>(i) * step, tenths[i] / 10.0};
}

}  // namespace

std::vector<ChartPoint> ReduceToColumns(std::span<const std::int16_t> tenths, double step,
                                        double x0, double x1, std::size_t columns) {
    std::vector<ChartPoint> out;
    if (tenths.empty() || !(step > 0) || !(x1 >= x0) || columns == 0) return out;
    const double last = static_cast<double>(tenths.size() - 1);
    // The visible index range, widened by one sample on each side.
    const double fromIndex = std::clamp(std::floor(x0 / step) - 1, 0.0, last);
    const double toIndex = std::clamp(std::ceil(x1 / step) + 1, 0.0, last);
    const auto from = static_cast<std::size_t>(fromIndex);
    const auto to = static_cast<std::size_t>(toIndex);
    const std::size_t visible = to - from + 1;
    if (visible <= columns * 2) {
        out.reserve(visible);
        for (std::size_t i = from; i <= to; ++i) out.push_back(At(tenths, step, i));
        return out;
    }
    out.reserve(columns * 2 + 2);
    const double width = (x1 - x0) / static_cast<double>(columns);
    std::size_t i = from;
    // Samples left of x0 and right of x1 (one each at most) fall into the first and last column.
    for (std::size_t c = 0; c < columns && i <= to; ++c) {
        const double end = c + 1 == columns ? INFINITY : x0 + width * static_cast<double>(c + 1);
        std::size_t lo = i;
        std::size_t hi = i;
        for (; i <= to && static_cast<double>(i) * step < end; ++i) {
            if (tenths[i] < tenths[lo]) lo = i;
            if (tenths[i] > tenths[hi]) hi = i;
        }
        if (i == lo && i == hi) continue;  // no sample in this column
        // In the order recorded, so that the line runs the way the series did.
        const std::size_t firstIndex = std::min(lo, hi);
        const std::size_t secondIndex = std::max(lo, hi);
        out.push_back(At(tenths, step, firstIndex));
        if (secondIndex != firstIndex) out.push_back(At(tenths, step, secondIndex));
    }
    // The line starts and ends where the samples do.
    if (out.front().x > static_cast<double>(from) * step) {
        out.insert(out.begin(), At(tenths, step, from));
    }
    if (out.back().x < static_cast<double>(to) * step) out.push_back(At(tenths, step, to));
    return out;
}

std::pair<double, double> ValueRange(std::span<const std::int16_t> tenths, std::int16_t high,
                                     std::int16_t low) {
    double lo = std::min(high, low) / 10.0;
    double hi = std::max(high, low) / 10.0;
    if (!tenths.empty()) {
        const auto [mn, mx] = std::minmax_element(tenths.begin(), tenths.end());
        lo = std::min(lo, *mn / 10.0);
        hi = std::max(hi, *mx / 10.0);
    }
    const double margin = std::max(0.5, (hi - lo) * 0.05);
    return {lo - margin, hi + margin};
}

}  // namespace viewer
