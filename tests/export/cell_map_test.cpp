#include "export/cell_map.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "device/bytes.h"
#include "platform/code_page.h"

namespace {

using Cells = std::map<std::pair<int, int>, std::string>;

struct Produced {
    Cells cells;
    std::vector<std::pair<int, int>> order;
};

Produced Produce(info::DeviceRecord& page) {
    Produced out;
    history::ProduceCells(page, history::SampleRowCount(page),
                          [&](std::u16string_view text, int row, int column) {
                              out.cells[{row, column}] = platform::Utf16ToUtf8(text);
                              out.order.emplace_back(row, column);
                          });
    return out;
}

// A page as the download leaves it, with samples 10*k + 1 tenths (humidity 500 + k).
info::DeviceRecord Page(const char* type, const char* language, int samples) {
    info::DeviceRecord page;
    page.m_strType = type;
    page.m_strLanguage = language;
    page.m_serialDigits = {2, 0, 2, 3, 0, 0, 0, 1};
    page.m_nIntervalSec = 600;
    page.m_strInterval = "600秒(10分钟)";
    page.m_strDelay = "0分";
    page.m_strTempLimit = "30.0℃/-10.0℃";
    page.m_strHumiLimit = "80.0%RH/20.0%RH";
    page.m_strDeviceNote = "冷库 100% 满 %s %d";
    page.m_strStartTime = "23/12/31 23:55:0";
    page.m_strStopTime = "24/1/1 0:15:0";
    page.m_strDataPoints = std::to_string(samples);
    page.m_strTotalTime = "0年0月0日 0小时20分0秒";
    page.m_strTempMax = "3.1℃";
    page.m_strTempMin = "0.1℃";
    page.m_strTempAvg = "1.6℃";
    page.m_strTempMkt = "1.7℃";
    page.m_strHumiMax = "50.3%RH";
    page.m_strHumiMin = "50.0%RH";
    page.m_strHumiAvg = "50.1%RH";
    page.m_timeCursor = {43, 12, 31, 23, 55, 0};
    page.m_pTempSamples.assign(static_cast<std::size_t>(samples) * 2 + 400, 0);
    for (int k = 0; k < samples; ++k) {
        device::WriteS16Le(page.m_pTempSamples, 2 * static_cast<std::size_t>(k),
                           static_cast<std::int16_t>(10 * k + 1));
    }
    if (history::IsRepetitiveTHName(type)) {
        page.m_pHumiSamples.assign(static_cast<std::size_t>(samples) * 2 + 400, 0);
        for (int k = 0; k < samples; ++k) {
            device::WriteS16Le(page.m_pHumiSamples, 2 * static_cast<std::size_t>(k),
                               static_cast<std::int16_t>(500 + k));
        }
    }
    return page;
}

TEST(CellMap, ChineseTemperatureHumiditySheet) {
    auto page = Page("重复性温湿度记录仪", "中文", 3);
    const auto p = Produce(page);
    const Cells expected = {
        {{1, 1}, "设备信息表"},
        {{2, 1}, "设备类型"},
        {{2, 2}, "重复性温湿度记录仪"},
        {{2, 3}, "设备编号"},
        {{2, 4}, "TH 20230001"},
        {{3, 1}, "记录间隔"},
        {{3, 2}, "600秒(10分钟)"},
        {{3, 3}, "延时启动"},
        {{3, 4}, "0分"},
        {{4, 1}, "开始时间"},
        {{4, 2}, "23/12/31 23:55:0"},
        {{4, 3}, "结束时间"},
        {{4, 4}, "24/1/1 0:15:0"},
        {{5, 1}, "记录点"},
        {{5, 2}, "3"},
        {{5, 3}, "总时长"},
        {{5, 4}, "0年0月0日 0小时20分0秒"},
        {{6, 1}, "最大温度"},
        {{6, 2}, "3.1℃"},
        {{6, 3}, "最小温度"},
        {{6, 4}, "0.1℃"},
        {{7, 1}, "平均温度"},
        {{7, 2}, "1.6℃"},
        {{7, 3}, "MKT温度"},
        {{7, 4}, "1.7℃"},
        {{8, 1}, "温度上/下限"},
        {{8, 2}, "30.0℃/-10.0℃"},
        {{9, 1}, "备注"},
        {{9, 2}, "冷库 100% 满 %s %d"},
        {{10, 1}, "最大湿度"},
        {{10, 2}, "50.3%RH"},
        {{10, 3}, "最小湿度"},
        {{10, 4}, "50.0%RH"},
        {{11, 1}, "平均湿度"},
        {{11, 2}, "50.1%RH"},
        {{12, 1}, "湿度上/下限"},
        {{12, 2}, "80.0%RH/20.0%RH"},
        {{13, 1}, "列表"},
        {{14, 1}, "序号"},
        {{14, 2}, "日期/时间"},
        {{14, 3}, "温度"},
        {{14, 4}, "湿度"},
        {{15, 1}, "1"},
        {{15, 2}, "23/12/31 23:55:0"},
        {{15, 3}, "0.1℃"},
        {{15, 4}, "50.0%RH"},
        {{16, 1}, "2"},
        {{16, 2}, "24/1/1 0:5:0"},
        {{16, 3}, "1.1℃"},
        {{16, 4}, "50.1%RH"},
        {{17, 1}, "3"},
        {{17, 2}, "24/1/1 0:15:0"},
        {{17, 3}, "2.1℃"},
        {{17, 4}, "50.2%RH"},
    };
    EXPECT_EQ(p.cells, expected);
    EXPECT_EQ(p.order.size(), expected.size()) << "every cell is stored once";
    // The cursor ends on the time of the sample after the last one.
    EXPECT_EQ(page.m_timeCursor, (device::LoggerTime{44, 1, 1, 0, 25, 0}));
}

TEST(CellMap, EnglishLabels) {
    auto page = Page("Repetitive TH recorder", "English", 1);
    const auto p = Produce(page);
    const std::map<std::pair<int, int>, const char*> labels = {
        {{1, 1}, "Device Information Table"},
        {{2, 1}, "Device Type"},
        {{2, 3}, "Serial Number"},
        {{3, 1}, "Interval Time"},
        {{3, 3}, "Start Delay"},
        {{4, 1}, "Start Time"},
        {{4, 3}, "Stop Time"},
        {{5, 1}, "Data Points"},
        {{5, 3}, "Total Time"},
        {{6, 1}, "Max Temperature"},
        {{6, 3}, "Min Temperature"},
        {{7, 1}, "Average Temperature"},
        {{7, 3}, "MKT"},
        {{8, 1}, "Temperature Limit"},
        {{9, 1}, "Note"},
        {{10, 1}, "Max Humidity"},
        {{10, 3}, "Min Humidity"},
        {{11, 1}, "Average Humidity"},
        {{12, 1}, "Humidity Limit"},
        {{13, 1}, "List"},
        {{14, 1}, "No."},
        {{14, 2}, "Date/Time"},
        {{14, 3}, "Temperature"},
        {{14, 4}, "Humidity"},
    };
    for (const auto& [at, text] : labels) {
        EXPECT_EQ(p.cells.at(at), text) << at.first << "," << at.second;
    }
    EXPECT_EQ(p.cells.at({2, 4}), "TH 20230001");
    EXPECT_EQ(p.cells.at({15, 4}), "50.0%RH");
}

TEST(CellMap, OtherTypesLeaveHumidityOutAndPrefixTheSerialByType) {
    struct Case {
        const char* type;
        const char* language;
        const char* serial;
    };
    const Case cases[] = {
        {"重复性温度记录仪", "中文", "T 20230001"},
        {"Repetitive T recorder", "English", "T 20230001"},
        {"重复性干冰记录仪", "中文", "TI 20230001"},
        {"Repetitive TI recorder", "English", "TI 20230001"},
        {"一次性温度记录仪", "中文", "20230001"},
        {"Disposable T recorder", "English", "20230001"},
        {"Single Use temperature recorder", "English", "20230001"},
    };
    for (const auto& c : cases) {
        auto page = Page(c.type, c.language, 2);
        const auto p = Produce(page);
        EXPECT_EQ(p.cells.at({2, 4}), c.serial) << c.type;
        for (const auto& [at, text] : p.cells) {
            EXPECT_FALSE(at.first >= 10 && at.first <= 12) << c.type << " row " << at.first;
            EXPECT_FALSE(at.first >= 14 && at.second == 4) << c.type << " row " << at.first;
        }
        EXPECT_EQ(p.cells.at({16, 3}), "1.1℃") << c.type;
    }
}

TEST(CellMap, SerialWithoutLeadingZerosAndFileName) {
    const device::SerialDigits s1234 = {0, 0, 0, 0, 1, 2, 3, 4};
    const device::SerialDigits s20230001 = {2, 0, 2, 3, 0, 0, 0, 1};
    EXPECT_EQ(history::SerialCellText("一次性温度记录仪", s1234), "1234");
    EXPECT_EQ(history::SerialCellText("Repetitive TH recorder", s20230001), "TH 20230001");
    EXPECT_EQ(history::WorkbookFileName("/opt/logger/", s1234), "/opt/logger/1234.xls");
    EXPECT_EQ(history::WorkbookFileName("/opt/logger/", {1, 2, 3, 4, 5, 6, 7, 8}),
              "/opt/logger/12345678.xls");
    // Bytes that are not all digits: their hex, in the cell and in the name, never the
    // negative number "%ld" would make of them (-1461633991).
    const device::SerialDigits erased = {255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(history::SerialCellText("Repetitive T recorder", erased), "T FFFFFFFFFFFFFFFF");
    EXPECT_EQ(history::WorkbookFileName("/opt/logger/", erased),
              "/opt/logger/FFFFFFFFFFFFFFFF.xls");
}

TEST(CellMap, EmptyRecordFillsTheSummaryOnly) {
    auto page = Page("重复性温湿度记录仪", "中文", 0);
    const auto start = page.m_timeCursor;
    const auto p = Produce(page);
    EXPECT_EQ(history::RangeAddress(0), "A1:D15");
    EXPECT_EQ(history::SheetRowCount(0), 15);
    EXPECT_EQ(p.cells.rbegin()->first, (std::pair{14, 4}));
    EXPECT_EQ(p.cells.at({5, 2}), "0");
    EXPECT_EQ(page.m_timeCursor, start);
}

TEST(CellMap, OneSampleCarriesTheStartTime) {
    auto page = Page("Repetitive T recorder", "English", 1);
    const auto p = Produce(page);
    EXPECT_EQ(history::RangeAddress(1), "A1:D16");
    EXPECT_EQ(p.cells.at({15, 1}), "1");
    EXPECT_EQ(p.cells.at({15, 2}), "23/12/31 23:55:0");
    EXPECT_EQ(p.cells.rbegin()->first, (std::pair{15, 3}));
}

TEST(CellMap, HumidityPassFollowsTheTemperaturePass) {
    auto page = Page("Repetitive TH recorder", "English", 101);
    const auto p = Produce(page);
    std::size_t lastTemperature = 0, firstHumidity = p.order.size();
    for (std::size_t i = 0; i < p.order.size(); ++i) {
        const auto [row, column] = p.order[i];
        if (row < 15) continue;
        if (column == 3) lastTemperature = i;
        if (column == 4) firstHumidity = std::min(firstHumidity, i);
    }
    EXPECT_LT(lastTemperature, firstHumidity);
    EXPECT_EQ(p.cells.at({115, 1}), "101");
    EXPECT_EQ(p.cells.at({115, 3}), "100.1℃");
    EXPECT_EQ(p.cells.at({115, 4}), "60.0%RH");
}

TEST(CellMap, RowCountComesFromDataPointsBoundedByTheBuffers) {
    auto page = Page("Repetitive TH recorder", "English", 101);
    EXPECT_EQ(history::SampleRowCount(page), 101);
    page.m_strDataPoints = "";
    EXPECT_EQ(history::SampleRowCount(page), 0);
    page.m_strDataPoints = "-3";
    EXPECT_EQ(history::SampleRowCount(page), 0);
    page.m_strDataPoints = "x";
    EXPECT_EQ(history::SampleRowCount(page), 0);
    // More than the buffers hold (602 bytes each): never read past them.
    page.m_strDataPoints = "5000";
    EXPECT_EQ(history::SampleRowCount(page), 301);
    page.m_pHumiSamples.resize(20);
    EXPECT_EQ(history::SampleRowCount(page), 10);
    page.m_pTempSamples.clear();
    EXPECT_EQ(history::SampleRowCount(page), 0);
    // A caller passing too large a count is held to the buffers as well.
    int stored = 0;
    history::ProduceCells(page, 5000, [&](std::u16string_view, int row, int) {
        if (row >= 15) ++stored;
    });
    EXPECT_EQ(stored, 0);
}

}  // namespace
