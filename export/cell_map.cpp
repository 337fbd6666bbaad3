#include "export/cell_map.h"

#include <algorithm>
#include <charconv>

#include "device/bytes.h"
#include "device/history_layout.h"
#include "export/summary_texts.h"
#include "info/device_texts.h"

namespace history {
namespace {

struct Label {
    int row;
    int column;
    const char* chinese;
    const char* english;
};

// Labels every sheet carries.
constexpr Label kLabels[] = {
    {1, 1, "设备信息表", "Device Information Table"},
    {2, 1, "设备类型", "Device Type"},
    {2, 3, "设备编号", "Serial Number"},
    {3, 1, "记录间隔", "Interval Time"},
    {3, 3, "延时启动", "Start Delay"},
    {4, 1, "开始时间", "Start Time"},
    {4, 3, "结束时间", "Stop Time"},
    {5, 1, "记录点", "Data Points"},
    {5, 3, "总时长", "Total Time"},
    {6, 1, "最大温度", "Max Temperature"},
    {6, 3, "最小温度", "Min Temperature"},
    {7, 1, "平均温度", "Average Temperature"},
    {7, 3, "MKT温度", "MKT"},
    {8, 1, "温度上/下限", "Temperature Limit"},
    {9, 1, "备注", "Note"},
};

// Only a temperature/humidity logger's sheet carries these.
constexpr Label kHumidityLabels[] = {
    {10, 1, "最大湿度", "Max Humidity"},
    {10, 3, "最小湿度", "Min Humidity"},
    {11, 1, "平均湿度", "Average Humidity"},
    {12, 1, "湿度上/下限", "Humidity Limit"},
    {14, 4, "湿度", "Humidity"},
};

constexpr Label kListHeader[] = {
    {13, 1, "列表", "List"},
    {14, 1, "序号", "No."},
    {14, 2, "日期/时间", "Date/Time"},
    {14, 3, "温度", "Temperature"},
};

// The page's type text names this type, in either language.
bool Names(std::string_view typeText, device::DeviceType type) {
    constexpr auto kVariant = info::DecodeVariant::Export;
    return typeText == info::TypeName(type, info::kChinese, kVariant) ||
           typeText == info::TypeName(type, info::kEnglish, kVariant);
}

template <std::size_t N>
void PutLabels(const Label (&labels)[N], bool chinese, const CellSink& put) {
    for (const Label& label : labels) {
        put(chinese ? label.chinese : label.english, label.row, label.column);
    }
}

constexpr int kFirstSampleRow = kSummaryRows + 1;

// A stored count is a signed 16-bit number, and every row needs its samples in the buffers.
int SamplesInBuffers(const info::DeviceRecord& page) {
    std::size_t available = std::min<std::size_t>(32767, page.m_pTempSamples.size() / 2);
    if (Names(page.m_strType, device::DeviceType::RepetitiveTH)) {
        available = std::min(available, page.m_pHumiSamples.size() / 2);
    }
    return static_cast<int>(available);
}

}  // namespace

std::string RangeAddress(int sampleCount) {
    std::string address = "A1:D";
    AppendDecimal(address, SheetRowCount(sampleCount));
    return address;
}

bool IsRepetitiveTHName(std::string_view typeText) {
    return Names(typeText, device::DeviceType::RepetitiveTH);
}

bool IsDisposableName(std::string_view typeText) {
    return Names(typeText, device::DeviceType::Disposable);
}

std::string SerialCellText(std::string_view typeText, const device::SerialDigits& serial) {
    std::string text;
    if (Names(typeText, device::DeviceType::RepetitiveTH)) {
        text = "TH ";
    } else if (Names(typeText, device::DeviceType::RepetitiveTI)) {
        text = "TI ";
    } else if (Names(typeText, device::DeviceType::RepetitiveT)) {
        text = "T ";
    }
    text += device::SerialText(serial);
    return text;
}

std::string WorkbookFileName(std::string_view directory, const device::SerialDigits& serial) {
    std::string name(directory);
    name += device::SerialText(serial);
    name += ".xls";
    return name;
}

int SampleRowCount(const info::DeviceRecord& page) {
    const std::string& text = page.m_strDataPoints;
    int count = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), count);
    if (result.ec != std::errc() || count < 0) return 0;
    return std::min(count, SamplesInBuffers(page));
}

void ProduceCells(info::DeviceRecord& page, int sampleCount, const CellSink& put) {
    const bool chinese = info::IsChineseText(page.m_strLanguage);
    const bool humidity = IsRepetitiveTHName(page.m_strType);
    sampleCount = std::clamp(sampleCount, 0, SamplesInBuffers(page));

    PutLabels(kLabels, chinese, put);
    if (humidity) {
        PutLabels(kHumidityLabels, chinese, put);
        put(page.m_strHumiMax, 10, 2);
        put(page.m_strHumiMin, 10, 4);
        put(page.m_strHumiAvg, 11, 2);
        put(page.m_strHumiLimit, 12, 2);
    }
    PutLabels(kListHeader, chinese, put);

    put(page.m_strType, 2, 2);
    put(SerialCellText(page.m_strType, page.m_serialDigits), 2, 4);
    put(page.m_strInterval, 3, 2);
    put(page.m_strDelay, 3, 4);
    put(page.m_strStartTime, 4, 2);
    put(page.m_strStopTime, 4, 4);
    put(page.m_strDataPoints, 5, 2);
    put(page.m_strTotalTime, 5, 4);
    put(page.m_strTempMax, 6, 2);
    put(page.m_strTempMin, 6, 4);
    put(page.m_strTempAvg, 7, 2);
    put(page.m_strTempMkt, 7, 4);
    put(page.m_strTempLimit, 8, 2);
    put(page.m_strDeviceNote, 9, 2);

    const auto interval = static_cast<std::uint32_t>(std::max(0, page.m_nIntervalSec));
    std::string text;
    text.reserve(32);
    const std::span<const std::uint8_t> temperatures(page.m_pTempSamples);
    for (int k = 0; k < sampleCount; ++k) {
        const int row = kFirstSampleRow + k;
        text.clear();
        AppendDecimal(text, k + 1);
        put(text, row, 1);
        text.clear();
        device::AppendLoggerTime(text, page.m_timeCursor);
        put(text, row, 2);
        text.clear();
        AppendTenths(text, device::ReadS16Le(temperatures, 2 * static_cast<std::size_t>(k)));
        text += "℃";
        put(text, row, 3);
        device::AddSeconds(page.m_timeCursor, interval);
    }
    if (humidity) {
        const std::span<const std::uint8_t> humidities(page.m_pHumiSamples);
        for (int k = 0; k < sampleCount; ++k) {
            text.clear();
            AppendTenths(text, device::ReadS16Le(humidities, 2 * static_cast<std::size_t>(k)));
            text += "%RH";
            put(text, kFirstSampleRow + k, 4);
        }
    }
}

}  // namespace history
