// The entry checks of the Set command: every row of the range table, every message, in order.
#include "config/set_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using config::FirstRefusal;
using config::kTemperatureRanges;
using device::DeviceType;
using device::SettingsEntries;

// Entries that every configurable type accepts in either unit.
SettingsEntries Valid() {
    SettingsEntries e;
    e.unitIndex = 0;
    e.tempHigh = 0;
    e.tempLow = 0;
    e.humHighPercent = 0;
    e.humLowPercent = 0;
    e.hours = 0;
    e.minutes = 1;
    e.seconds = 0;
    e.delayMinutes = 0;
    return e;
}

std::string Outcome(const SettingsEntries& e, DeviceType type) {
    const auto refusal = FirstRefusal(e, type);
    return refusal ? *refusal : std::string("accepted");
}

TEST(SetRules, RangeTableHoldsTheTypesRangesAndTexts) {
    struct Row {
        DeviceType type;
        bool celsius;
        double low, high;
        const char* high_text;
        const char* low_text;
    };
    const Row expected[] = {
        {DeviceType::RepetitiveTI, true, -85, 70,
         "The max of temperature must be set between -85℃ and 70℃",
         "The min of temperature must be set between -85℃ and 70℃"},
        {DeviceType::RepetitiveTI, false, -121, 158,
         "The max of temperature must be set between -121℉ and 158℉",
         "The min of temperature must be set between -121℉ and 158℉"},
        {DeviceType::RepetitiveT, true, -30, 70,
         "The max of temperature must be set between -30℃ and 70℃",
         "The min of temperature must be set between -30℃ and 70℃"},
        {DeviceType::RepetitiveT, false, -22, 158,
         "The max of temperature must be set between -22℉ and 158℉",
         "The min of temperature must be set between -22℉ and 158℉"},
        {DeviceType::RepetitiveTH, true, -40, 125,
         "The max of temperature must be set between -40℃ and 125℃",
         "The min of temperature must be set between -40℃ and 125℃"},
        {DeviceType::RepetitiveTH, false, -22, 158,
         "The max of temperature must be set between -22℉ and 158℉",
         "The min of temperature must be set between -22℉ and 158℉"},
    };
    ASSERT_EQ(kTemperatureRanges.size(), std::size(expected));
    for (const Row& row : expected) {
        const auto* found = config::FindTemperatureRange(row.type, row.celsius ? 0 : 1);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->low, row.low);
        EXPECT_EQ(found->high, row.high);
        EXPECT_EQ(found->highLimitMessage, row.high_text);
        EXPECT_EQ(config::LowLimitMessage(found->highLimitMessage), row.low_text);
    }
    EXPECT_EQ(config::FindTemperatureRange(DeviceType::Disposable, 0), nullptr);
}

TEST(SetRules, AnyUnitButZeroSelectsTheFahrenheitRow) {
    for (const int unit : {1, -1, 2, 255}) {
        const auto* row = config::FindTemperatureRange(DeviceType::RepetitiveTH, unit);
        ASSERT_NE(row, nullptr);
        EXPECT_FALSE(row->celsius) << unit;
    }
    // -30 is inside -40..125 Celsius but outside the -22..158 Fahrenheit row.
    SettingsEntries e = Valid();
    e.tempLow = -30;
    EXPECT_EQ(Outcome(e, DeviceType::RepetitiveTH), "accepted");
    e.unitIndex = -1;
    EXPECT_EQ(Outcome(e, DeviceType::RepetitiveTH),
              "The min of temperature must be set between -22℉ and 158℉");
}

// Each row: both ends accepted, a tenth beyond either end refused, the high limit first.
TEST(SetRules, EveryRangeRowIsInclusiveAndTestsTheHighLimitFirst) {
    for (const auto& row : kTemperatureRanges) {
        SCOPED_TRACE(std::string(row.highLimitMessage));
        const std::string high_text(row.highLimitMessage);
        const std::string low_text = config::LowLimitMessage(row.highLimitMessage);
        const std::vector<int> units = row.celsius ? std::vector<int>{0} : std::vector<int>{1, -1};
        for (const int unit : units) {
            SettingsEntries e = Valid();
            e.unitIndex = unit;
            const auto with = [&](double low, double high) {
                e.tempLow = low;
                e.tempHigh = high;
                return Outcome(e, row.type);
            };
            EXPECT_EQ(with(row.low, row.high), "accepted");
            EXPECT_EQ(with(row.low, row.low), "accepted");
            EXPECT_EQ(with(row.high, row.high), "accepted");
            EXPECT_EQ(with(0, row.high + 0.1), high_text);
            EXPECT_EQ(with(row.low - 0.1, 0), low_text);
            EXPECT_EQ(with(row.low - 0.1, row.low - 0.1), high_text);
            EXPECT_EQ(with(row.high + 0.1, row.high + 0.1), high_text);
            EXPECT_EQ(with(row.low - 0.1, row.high + 0.1), high_text);
        }
    }
}

TEST(SetRules, BoundariesOfEachCheck) {
    struct Case {
        const char* name;
        void (*change)(SettingsEntries&);
        DeviceType type;
        const char* outcome;
    };
    const char* kDelay = "延时启动只必须小于255";
    const char* kHumOrder = "The max of Humidity must be set bigger than the min";
    const char* kHumMax = "The max of Humidity must be set between 0% and 100%";
    const char* kHumMin = "The min of Humidity must be set between 0% and 100%";
    const char* kTempOrder = "The max of temperature must be set bigger than the min";
    const char* kDisposable = "一次性使用设备不可配置！";
    const char* kSingleTemp = "单温度设备不可配置湿度上下限，请设为0！";
    const char* kHours = "时间间隔（小时）必须为小于等于15小时正整数！";
    const char* kMinutes = "时间间隔（分钟）输入有误！";
    const char* kSeconds = "时间间隔（秒）必须10秒的倍数！";
    const char* kZero = "时间间隔不能为零！";
    const auto TH = DeviceType::RepetitiveTH;
    const Case cases[] = {
        {"delay 255", [](SettingsEntries& e) { e.delayMinutes = 255; }, TH, "accepted"},
        {"delay 256", [](SettingsEntries& e) { e.delayMinutes = 256; }, TH, kDelay},
        {"delay -1", [](SettingsEntries& e) { e.delayMinutes = -1; }, TH, kDelay},
        {"disposable, delay 300", [](SettingsEntries& e) { e.delayMinutes = 300; },
         DeviceType::Disposable, kDelay},
        {"humidity 20 over 50",
         [](SettingsEntries& e) {
             e.humHighPercent = 20;
             e.humLowPercent = 50;
         },
         TH, kHumOrder},
        {"humidity equal",
         [](SettingsEntries& e) {
             e.humHighPercent = 50;
             e.humLowPercent = 50;
         },
         TH, "accepted"},
        {"humidity 0 to 100",
         [](SettingsEntries& e) {
             e.humHighPercent = 100;
             e.humLowPercent = 0;
         },
         TH, "accepted"},
        {"humidity high 101", [](SettingsEntries& e) { e.humHighPercent = 101; }, TH, kHumMax},
        {"humidity both -1",
         [](SettingsEntries& e) {
             e.humHighPercent = -1;
             e.humLowPercent = -1;
         },
         TH, kHumMax},
        {"humidity both 101",
         [](SettingsEntries& e) {
             e.humHighPercent = 101;
             e.humLowPercent = 101;
         },
         TH, kHumMax},
        {"humidity low -1", [](SettingsEntries& e) { e.humLowPercent = -1; }, TH, kHumMin},
        {"temperature low over high",
         [](SettingsEntries& e) {
             e.tempHigh = 10;
             e.tempLow = 10.1;
         },
         TH, kTempOrder},
        {"temperature equal",
         [](SettingsEntries& e) {
             e.tempHigh = 25.5;
             e.tempLow = 25.5;
         },
         TH, "accepted"},
        {"temperature 25.55", [](SettingsEntries& e) { e.tempHigh = 25.55; }, TH, "accepted"},
        {"disposable", [](SettingsEntries&) {}, DeviceType::Disposable, kDisposable},
        {"disposable, humidity order first", [](SettingsEntries& e) { e.humLowPercent = 1; },
         DeviceType::Disposable, kHumOrder},
        {"T humidity 50/20",
         [](SettingsEntries& e) {
             e.humHighPercent = 50;
             e.humLowPercent = 20;
         },
         DeviceType::RepetitiveT, kSingleTemp},
        {"T humidity 0/0, -30 to 70",
         [](SettingsEntries& e) {
             e.tempLow = -30;
             e.tempHigh = 70;
         },
         DeviceType::RepetitiveT, "accepted"},
        {"T humidity before range",
         [](SettingsEntries& e) {
             e.humHighPercent = 1;
             e.tempHigh = 500;
         },
         DeviceType::RepetitiveT, kSingleTemp},
        {"TI humidity 50/20",
         [](SettingsEntries& e) {
             e.humHighPercent = 50;
             e.humLowPercent = 20;
         },
         DeviceType::RepetitiveTI, "accepted"},
        {"TH Fahrenheit high 200",
         [](SettingsEntries& e) {
             e.unitIndex = 1;
             e.tempHigh = 200;
         },
         TH, "The max of temperature must be set between -22℉ and 158℉"},
        {"interval 15 h 59 min 50 s",
         [](SettingsEntries& e) {
             e.hours = 15;
             e.minutes = 59;
             e.seconds = 50;
         },
         TH, "accepted"},
        {"interval 0 h 0 min 10 s",
         [](SettingsEntries& e) {
             e.minutes = 0;
             e.seconds = 10;
         },
         TH, "accepted"},
        {"hours 16", [](SettingsEntries& e) { e.hours = 16; }, TH, kHours},
        {"hours -1", [](SettingsEntries& e) { e.hours = -1; }, TH, kHours},
        {"minutes 60", [](SettingsEntries& e) { e.minutes = 60; }, TH, kMinutes},
        {"minutes -1", [](SettingsEntries& e) { e.minutes = -1; }, TH, kMinutes},
        {"seconds 55", [](SettingsEntries& e) { e.seconds = 55; }, TH, kSeconds},
        {"seconds 60", [](SettingsEntries& e) { e.seconds = 60; }, TH, kSeconds},
        {"seconds -10", [](SettingsEntries& e) { e.seconds = -10; }, TH, kSeconds},
        {"hours checked before minutes",
         [](SettingsEntries& e) {
             e.hours = 16;
             e.minutes = 60;
             e.seconds = 5;
         },
         TH, kHours},
        {"interval 0 h 0 min 0 s", [](SettingsEntries& e) { e.minutes = 0; }, TH, kZero},
    };
    for (const Case& c : cases) {
        SettingsEntries e = Valid();
        c.change(e);
        EXPECT_EQ(Outcome(e, c.type), c.outcome) << c.name;
    }
}

// With every entry wrong, each fix in turn uncovers the next check.
TEST(SetRules, OnlyTheFirstFailingCheckIsReported) {
    SettingsEntries e = Valid();
    e.delayMinutes = 300;
    e.humHighPercent = 150;
    e.humLowPercent = 200;
    e.tempHigh = 200;
    e.tempLow = 300;
    e.hours = 20;
    e.minutes = 70;
    e.seconds = 5;
    const auto type = DeviceType::RepetitiveT;
    EXPECT_EQ(Outcome(e, type), "延时启动只必须小于255");
    e.delayMinutes = 10;
    EXPECT_EQ(Outcome(e, type), "The max of Humidity must be set bigger than the min");
    e.humLowPercent = 120;
    EXPECT_EQ(Outcome(e, type), "The max of Humidity must be set between 0% and 100%");
    e.humHighPercent = 50;
    e.humLowPercent = -5;
    EXPECT_EQ(Outcome(e, type), "The min of Humidity must be set between 0% and 100%");
    e.humLowPercent = 20;
    EXPECT_EQ(Outcome(e, type), "The max of temperature must be set bigger than the min");
    e.tempLow = -100;
    EXPECT_EQ(Outcome(e, DeviceType::Disposable), "一次性使用设备不可配置！");
    EXPECT_EQ(Outcome(e, type), "单温度设备不可配置湿度上下限，请设为0！");
    e.humHighPercent = 0;
    e.humLowPercent = 0;
    EXPECT_EQ(Outcome(e, type), "The max of temperature must be set between -30℃ and 70℃");
    e.tempHigh = 70;
    EXPECT_EQ(Outcome(e, type), "The min of temperature must be set between -30℃ and 70℃");
    e.tempLow = -30;
    EXPECT_EQ(Outcome(e, type), "时间间隔（小时）必须为小于等于15小时正整数！");
    e.hours = 0;
    EXPECT_EQ(Outcome(e, type), "时间间隔（分钟）输入有误！");
    e.minutes = 0;
    EXPECT_EQ(Outcome(e, type), "时间间隔（秒）必须10秒的倍数！");
    e.seconds = 0;
    EXPECT_EQ(Outcome(e, type), "时间间隔不能为零！");
    e.seconds = 10;
    EXPECT_EQ(Outcome(e, type), "accepted");
}

// A limit that is no number at all lies in no range.
TEST(SetRules, NotANumberOrInfiniteLimitIsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    SettingsEntries e = Valid();
    e.tempHigh = nan;
    EXPECT_EQ(Outcome(e, DeviceType::RepetitiveTH),
              "The max of temperature must be set between -40℃ and 125℃");
    e.tempHigh = 0;
    e.tempLow = nan;
    EXPECT_EQ(Outcome(e, DeviceType::RepetitiveTH),
              "The min of temperature must be set between -40℃ and 125℃");
    e.tempLow = -inf;
    EXPECT_EQ(Outcome(e, DeviceType::RepetitiveTH),
              "The min of temperature must be set between -40℃ and 125℃");
}

}  // namespace
