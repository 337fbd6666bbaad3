#include "export/cell_map.h"

#include <algorithm>
#include <charconv>

#include "device/bytes.h"
#include "device/history_layout.h"
#include "export/summary_texts.h"
#include "info/device_texts.h"
#include "platform/code_page.h"

namespace history {
namespace {

struct Label {
    int row;
    int column;
    std::u16string_view chinese;
    std::u16string_view english;
};

// Labels every sheet carries.
constexpr Label kLabels[] = {
    {1, 1, u"设备信息表", u"Device Information Table"},
    {2, 1, u"设备类型", u"Device Type"},
    {2, 3, u"设备编号", u"Serial Number"},
    {3, 1, u"记录间隔", u"Interval Time"},
    {3, 3, u"延时启动", u"Start Delay"},
    {4, 1, u"开始时间", u"Start Time"},
    {4, 3, u"结束时间", u"Stop Time"},
    {5, 1, u"记录点", u"Data Points"},
    {5, 3, u"总时长", u"Total Time"},
    {6, 1, u"最大温度", u"Max Temperature"},
    {6, 3, u"最小温度", u"Min Temperature"},
    {7, 1, u"平均温度", u"Average Temperature"},
    {7, 3, u"MKT温度", u"MKT"},
    {8, 1, u"温度上/下限", u"Temperature Limit"},
    {9, 1, u"备注", u"Note"},
};

// Only a temperature/humidity logger's sheet carries these.
constexpr Label kHumidityLabels[] = {
    {10, 1, u"最大湿度", u"Max Humidity"},
    {10, 3, u"最小湿度", u"Min Humidity"},
    {11, 1, u"平均湿度", u"Average Humidity"},
    {12, 1, u"湿度上/下限", u"Humidity Limit"},
    {14, 4, u"湿度", u"Humidity"},
};

constexpr Label kListHeader[] = {
    {13, 1, u"列表", u"List"},
    {14, 1, u"序号", u"No."},
    {14, 2, u"日期/时间", u"Date/Time"},
    {14, 3, u"温度", u"Temperature"},
};

// The page's type text names this type, in either language.
bool Names(std::string_view typeText, device::DeviceType type) {
    constexpr auto kVariant = info::DecodeVariant::Export;
    return typeText == info::TypeName(type, info::kChinese, kVariant) ||
           typeText == info::TypeName(type, info::kEnglish, kVariant);
}

template <std::size_t N>
void PutLabels(const Label (&labels)[N], bool chinese, CellSink put) {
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

// 1, 2, 3 … in decimal, each from the one before by counting up its digits.
class SampleNumber {
  public:
    void Next() {
        char16_t* digit = m_digits + kDigits - 1;
        while (digit >= m_first && *digit == u'9') *digit-- = u'0';
        if (digit < m_first) {
            m_first = digit;
            *digit = u'1';
        } else {
            ++*digit;
        }
    }
    std::u16string_view Text() const {
        return {m_first, static_cast<std::size_t>(m_digits + kDigits - m_first)};
    }

  private:
    static constexpr std::size_t kDigits = 10;  // any int
    char16_t m_digits[kDigits] = {};
    char16_t* m_first = m_digits + kDigits;  // no digit yet: 0
};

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

void ProduceCells(info::DeviceRecord& page, int sampleCount, CellSink put) {
    const bool chinese = info::IsChineseText(page.m_strLanguage);
    const bool humidity = IsRepetitiveTHName(page.m_strType);
    sampleCount = std::clamp(sampleCount, 0, SamplesInBuffers(page));

    std::u16string wide;
    const auto putText = [&](std::string_view text, int row, int column) {
        platform::Utf8ToUtf16(text, wide);
        put(wide, row, column);
    };

    PutLabels(kLabels, chinese, put);
    if (humidity) {
        PutLabels(kHumidityLabels, chinese, put);
        putText(page.m_strHumiMax, 10, 2);
        putText(page.m_strHumiMin, 10, 4);
        putText(page.m_strHumiAvg, 11, 2);
        putText(page.m_strHumiLimit, 12, 2);
    }
    PutLabels(kListHeader, chinese, put);

    putText(page.m_strType, 2, 2);
    putText(SerialCellText(page.m_strType, page.m_serialDigits), 2, 4);
    putText(page.m_strInterval, 3, 2);
    putText(page.m_strDelay, 3, 4);
    putText(page.m_strStartTime, 4, 2);
    putText(page.m_strStopTime, 4, 4);
    putText(page.m_strDataPoints, 5, 2);
    putText(page.m_strTotalTime, 5, 4);
    putText(page.m_strTempMax, 6, 2);
    putText(page.m_strTempMin, 6, 4);
    putText(page.m_strTempAvg, 7, 2);
    putText(page.m_strTempMkt, 7, 4);
    putText(page.m_strTempLimit, 8, 2);
    putText(page.m_strDeviceNote, 9, 2);

    // The sample rows' texts, made straight in UTF-16.
    const auto interval = static_cast<std::uint32_t>(std::max(0, page.m_nIntervalSec));
    const std::span<const std::uint8_t> temperatures(page.m_pTempSamples);
    SampleNumber number;
    char16_t text[std::max(device::kLoggerTimeMaxChars, kTenthsTextMax + 3)];
    for (int k = 0; k < sampleCount; ++k) {
        const int row = kFirstSampleRow + k;
        number.Next();
        put(number.Text(), row, 1);
        put({text, device::WriteLoggerTime(text, page.m_timeCursor)}, row, 2);
        const std::int16_t t = device::ReadS16Le(temperatures, 2 * static_cast<std::size_t>(k));
        char16_t* end = WriteTenths(text, t);
        *end++ = u'℃';
        put({text, end}, row, 3);
        device::AddSeconds(page.m_timeCursor, interval);
    }
    if (humidity) {
        const std::span<const std::uint8_t> humidities(page.m_pHumiSamples);
        for (int k = 0; k < sampleCount; ++k) {
            const std::int16_t h = device::ReadS16Le(humidities, 2 * static_cast<std::size_t>(k));
            char16_t* end = WriteTenths(text, h);
            for (const char16_t c : std::u16string_view(u"%RH")) *end++ = c;
            put({text, end}, kFirstSampleRow + k, 4);
        }
    }
}

}  // namespace history
