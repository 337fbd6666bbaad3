#include "export/summary_texts.h"

#include <gtest/gtest.h>

namespace {

struct TenthsCase {
    std::int16_t tenths;
    const char* temperature;
    const char* humidity;
};

TEST(SummaryTexts, TenthsPrintExactlyOneDecimalWithTheirSign) {
    const TenthsCase cases[] = {
        {0, "0.0℃", "0.0%RH"},           {253, "25.3℃", "25.3%RH"},
        {-125, "-12.5℃", "-12.5%RH"},    {-5, "-0.5℃", "-0.5%RH"},
        {-400, "-40.0℃", "-40.0%RH"},    {1000, "100.0℃", "100.0%RH"},
        {32767, "3276.7℃", "3276.7%RH"}, {-32768, "-3276.8℃", "-3276.8%RH"},
        {2559, "255.9℃", "255.9%RH"},    {-4567, "-456.7℃", "-456.7%RH"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(history::TemperatureText(c.tenths), c.temperature) << c.tenths;
        EXPECT_EQ(history::HumidityText(c.tenths), c.humidity) << c.tenths;
    }
}

TEST(SummaryTexts, TotalTimeIsTheStoredBytesInTheChosenLanguage) {
    struct Case {
        std::array<std::uint8_t, 6> bytes;
        const char* language;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 1, 0, 0, 0}, "中文", "0年0月1日 0小时0分0秒"},
        {{0, 0, 1, 0, 0, 0}, "English", "0year0mon1day0hour0min0sec"},
        {{0, 0, 0, 23, 59, 59}, "English", "0year0mon0day23hour59min59sec"},
        {{0, 0, 1, 2, 3, 4}, "English", "0year0mon1day2hour3min4sec"},
        // Not normalised, printed unsigned.
        {{255, 13, 40, 99, 255, 61}, "中文", "255年13月40日 99小时255分61秒"},
        // Only the exact text selects Chinese.
        {{1, 2, 3, 4, 5, 6}, "", "1year2mon3day4hour5min6sec"},
        {{1, 2, 3, 4, 5, 6}, "中文 ", "1year2mon3day4hour5min6sec"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(history::TotalTimeText(c.bytes, c.language), c.text);
    }
}

TEST(SummaryTexts, HeaderFieldsFeedTheirTexts) {
    device::HistoryHeader h;
    h.humAvgTenths = 453;
    h.humMinTenths = 201;
    h.humMaxTenths = 1000;
    h.tempMktTenths = 251;
    h.tempAvgTenths = 249;
    h.tempMinTenths = -400;
    h.tempMaxTenths = 32767;
    h.totalTime = {0, 0, 1, 2, 3, 4};
    h.startTime = {43, 5, 7, 8, 30, 0};
    h.stopTime = {43, 5, 8, 10, 33, 4};
    h.recordMarker = 0x55;
    h.sampleCount = 1440;

    const auto t = history::MakeSummaryTexts(h, "中文");
    EXPECT_EQ(t.startTime, "23/5/7 8:30:0");
    EXPECT_EQ(t.stopTime, "23/5/8 10:33:4");
    EXPECT_EQ(t.totalTime, "0年0月1日 2小时3分4秒");
    EXPECT_EQ(t.tempMax, "3276.7℃");
    EXPECT_EQ(t.tempMin, "-40.0℃");
    EXPECT_EQ(t.tempAvg, "24.9℃");
    EXPECT_EQ(t.tempMkt, "25.1℃");
    EXPECT_EQ(t.humiMax, "100.0%RH");
    EXPECT_EQ(t.humiMin, "20.1%RH");
    EXPECT_EQ(t.humiAvg, "45.3%RH");
    EXPECT_EQ(t.dataPoints, "1440");

    info::DeviceRecord record;
    history::StoreSummaryTexts(t, record);
    EXPECT_EQ(record.m_strStartTime, t.startTime);
    EXPECT_EQ(record.m_strStopTime, t.stopTime);
    EXPECT_EQ(record.m_strTotalTime, t.totalTime);
    EXPECT_EQ(record.m_strTempMax, t.tempMax);
    EXPECT_EQ(record.m_strTempMin, t.tempMin);
    EXPECT_EQ(record.m_strTempAvg, t.tempAvg);
    EXPECT_EQ(record.m_strTempMkt, t.tempMkt);
    EXPECT_EQ(record.m_strHumiMax, t.humiMax);
    EXPECT_EQ(record.m_strHumiMin, t.humiMin);
    EXPECT_EQ(record.m_strHumiAvg, t.humiAvg);
    EXPECT_EQ(record.m_strDataPoints, t.dataPoints);
}

TEST(SummaryTexts, EmptyRecordStillShowsTheLoggersStatistics) {
    device::HistoryHeader h;
    h.sampleCount = 0;
    const auto t = history::MakeSummaryTexts(h, "English");
    EXPECT_EQ(t.dataPoints, "0");
    EXPECT_EQ(t.tempMax, "0.0℃");
    EXPECT_EQ(t.humiAvg, "0.0%RH");
    EXPECT_EQ(t.startTime, "-20/0/0 0:0:0");
    EXPECT_EQ(t.totalTime, "0year0mon0day0hour0min0sec");
}

}  // namespace
