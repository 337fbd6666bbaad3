// SPDX-License-Identifier: GPL-3.0-or-later
// The chart's scales without a window: round value ticks, the view kept on the record, the
// sample under the pointer among those in view, and the time labels of the logger's clock.
#include "viewer/chart_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// "2023-05-07 08:30": digits and separators in place.
bool MinutesText(const std::string& t) {
    const std::string form = "dddd-dd-dd dd:dd";
    if (t.size() != form.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool digit = t[i] >= '0' && t[i] <= '9';
        if (form[i] == 'd' ? !digit : t[i] != form[i]) return false;
    }
    return true;
}

bool Round(double step) {
    const double m = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    return std::abs(m - 1) < 1e-9 || std::abs(m - 2) < 1e-9 || std::abs(m - 5) < 1e-9;
}

TEST(ChartScale, ValueTicksAtRoundSteps) {
    struct Case {
        double low, high;
        int ticks;
        double step, from, to;
        int decimals;
    };
    const Case cases[] = {
        {19.5, 26.8, 8, 1, 19, 27, 0},         // a cold store
        {-85.1, -55.2, 8, 5, -90, -55, 0},     // dry ice
        {34.2, 45.9, 8, 2, 34, 46, 0},         // Fahrenheit
        {4.15, 4.25, 8, 0.02, 4.14, 4.26, 2},  // a flat record
        {40, 65, 3, 10, 40, 70, 0},            // few ticks: the step grows until they fit
        {5, 5, 8, 0.2, 4.4, 5.6, 1},           // one value: half a unit either side
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << ".." << c.high);
        const viewer::ValueScale s = viewer::ValueScaleFor(c.low, c.high, c.ticks);
        EXPECT_TRUE(Round(s.step)) << s.step;
        EXPECT_NEAR(s.step, c.step, 1e-9);
        EXPECT_NEAR(s.low, c.from, 1e-9);
        EXPECT_NEAR(s.high, c.to, 1e-9);
        EXPECT_LE(std::round((s.high - s.low) / s.step), c.ticks);
        EXPECT_EQ(s.decimals, c.decimals);
    }
    EXPECT_DOUBLE_EQ(viewer::NiceStep(10, 5), 2);
    EXPECT_DOUBLE_EQ(viewer::NiceStep(0.35, 5), 0.1);
    EXPECT_DOUBLE_EQ(viewer::NiceStep(100, 4), 50);
}

TEST(ChartScale, TheViewStaysOnTheRecord) {
    const viewer::TimeDomain record{0, 1000};
    struct Case {
        double x0, x1, want0, want1;
    };
    const Case cases[] = {
        {-500, 1500, 0, 1000},   // zoomed out past the record: the whole record
        {-100, 400, 0, 500},     // panned off the start
        {800, 1300, 500, 1000},  // panned off the end
        {500, 505, 500, 520},    // narrower than two samples
        {300, 600, 300, 600},    // inside: as it was
        {NAN, NAN, 0, 1000},
    };
    for (const Case& c : cases) {
        const viewer::ViewRange v = viewer::ClampView(c.x0, c.x1, record, 20);
        EXPECT_DOUBLE_EQ(v.x0, c.want0) << c.x0;
        EXPECT_DOUBLE_EQ(v.x1, c.want1) << c.x0;
    }
    // A single sample lies in the middle of its interval, and stays there.
    const viewer::TimeDomain one = viewer::TimeDomainFor(1, 60);
    EXPECT_DOUBLE_EQ(one.first, -30);
    EXPECT_DOUBLE_EQ(one.last, 30);
    EXPECT_DOUBLE_EQ(viewer::ClampView(100, 900, one, 120).x0, -30);
    EXPECT_DOUBLE_EQ(viewer::TimeDomainFor(100, 60).last, 99 * 60);
}

TEST(ChartScale, ThePointerShowsOnlyASampleInView) {
    // 100 samples a minute apart; the view starts 0.4 of an interval after sample 10.
    const double x0 = 10.4 * 60, x1 = 50 * 60;
    EXPECT_EQ(viewer::VisibleSampleAt(x0, x0, x1, 60, 100), 11u);  // not 10, out of view
    EXPECT_EQ(viewer::VisibleSampleAt(30 * 60 + 20, x0, x1, 60, 100), 30u);
    EXPECT_EQ(viewer::VisibleSampleAt(x1 + 500, x0, x1, 60, 100), 50u);
    EXPECT_EQ(viewer::VisibleSampleAt(0, 0, 99 * 60 + 1000, 60, 100), 0u);
    EXPECT_EQ(viewer::VisibleSampleAt(99 * 60 + 1000, 0, 99 * 60 + 1000, 60, 100), 99u);
    EXPECT_FALSE(viewer::VisibleSampleAt(10.5 * 60, 10.2 * 60, 10.8 * 60, 60, 100));  // none
    EXPECT_FALSE(viewer::VisibleSampleAt(0, 0, 60, 60, 0));
    EXPECT_EQ(viewer::VisibleSampleAt(5, -30, 30, 60, 1), 0u);
}

TEST(ChartScale, TimeLabelsOnTheLoggersClock) {
    const device::LoggerTime start{43, 5, 7, 8, 30, 0};  // 2023-05-07 08:30:00
    EXPECT_EQ(viewer::AxisTimeText(start, false), "2023-05-07 08:30");
    EXPECT_EQ(viewer::AxisTimeText({43, 12, 1, 0, 5, 9}, true), "2023-12-01 00:05:09");

    const double tenDays = 10 * 86400.0;
    const auto whole = viewer::TimeLabels(0, tenDays, tenDays, start, 6);
    ASSERT_GE(whole.size(), 3u);
    EXPECT_LE(whole.size(), 7u);
    // Both ends labelled, the ones between at midnight, rising, zero-padded.
    EXPECT_EQ(whole.front().text, "2023-05-07 08:30");
    EXPECT_EQ(whole.back().text, "2023-05-17 08:30");
    EXPECT_DOUBLE_EQ(whole.back().x, tenDays);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_TRUE(MinutesText(whole[i].text)) << whole[i].text;
        if (i == 0) continue;
        EXPECT_GT(whole[i].x, whole[i - 1].x);
        if (i + 1 < whole.size()) {
            EXPECT_EQ(whole[i].text.substr(11), "00:00");
        }
    }
    // A wider plot takes more labels.
    EXPECT_GT(viewer::TimeLabels(0, tenDays, tenDays, start, 20).size(),
              viewer::TimeLabels(0, tenDays, tenDays, start, 4).size());
    // Zoomed in to two minutes past the start: labels every 30 s with seconds, no end label.
    const auto zoomed = viewer::TimeLabels(600, 720, tenDays, start, 5);
    ASSERT_FALSE(zoomed.empty());
    EXPECT_EQ(zoomed.front().text, "2023-05-07 08:40:00");
    EXPECT_EQ(zoomed.back().text, "2023-05-07 08:42:00");
}

}  // namespace
