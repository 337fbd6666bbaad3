#include "export/summary_texts.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "info/device_texts.h"

namespace history {
void AppendDecimal(std::string& out, long value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

char* WriteDecimal(char* to, std::uint32_t value) {
    char digits[10];
    char* first = digits + sizeof digits;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    const std::size_t count = static_cast<std::size_t>(digits + sizeof digits - first);
    std::memcpy(to, first, count);
    return to + count;
}

namespace {

template <class Char>
Char* WriteTenthsAs(Char* to, std::int16_t tenths) {
    const int value = tenths;
    int magnitude = std::abs(value);
    if (value < 0) *to++ = '-';
    const int tenth = magnitude % 10;
    magnitude /= 10;  // at most 3276
    if (magnitude >= 256) {
        if (magnitude >= 1000) *to++ = static_cast<Char>('0' + magnitude / 1000);
        *to++ = static_cast<Char>('0' + magnitude / 100 % 10);
        *to++ = static_cast<Char>('0' + magnitude / 10 % 10);
        *to++ = static_cast<Char>('0' + magnitude % 10);
    } else {
        to = device::WriteByteDecimal(to, static_cast<std::uint8_t>(magnitude));
    }
    *to++ = '.';
    *to++ = static_cast<Char>('0' + tenth);
    return to;
}

}  // namespace

char* WriteTenths(char* to, std::int16_t tenths) { return WriteTenthsAs(to, tenths); }

char16_t* WriteTenths(char16_t* to, std::int16_t tenths) { return WriteTenthsAs(to, tenths); }

void AppendTenths(std::string& out, std::int16_t tenths) {
    char text[kTenthsTextMax];
    out.append(text, WriteTenths(text, tenths));
}

std::string TemperatureText(std::int16_t tenths) {
    std::string text;
    AppendTenths(text, tenths);
    text += "℃";
    return text;
}

std::string HumidityText(std::int16_t tenths) {
    std::string text;
    AppendTenths(text, tenths);
    text += "%RH";
    return text;
}

std::string TotalTimeText(const std::array<std::uint8_t, 6>& totalTime,
                          std::string_view languageText) {
    static constexpr const char* kChineseUnits[6] = {"年", "月", "日 ", "小时", "分", "秒"};
    static constexpr const char* kEnglishUnits[6] = {"year", "mon", "day", "hour", "min", "sec"};
    const auto& units = info::IsChineseText(languageText) ? kChineseUnits : kEnglishUnits;
    std::string text;
    for (std::size_t i = 0; i < totalTime.size(); ++i) {
        AppendDecimal(text, totalTime[i]);
        text += units[i];
    }
    return text;
}

SummaryTexts MakeSummaryTexts(const device::HistoryHeader& header, std::string_view languageText) {
    SummaryTexts texts;
    texts.startTime = device::FormatLoggerTime(header.startTime);
    texts.stopTime = device::FormatLoggerTime(header.stopTime);
    texts.totalTime = TotalTimeText(header.totalTime, languageText);
    texts.tempMax = TemperatureText(header.tempMaxTenths);
    texts.tempMin = TemperatureText(header.tempMinTenths);
    texts.tempAvg = TemperatureText(header.tempAvgTenths);
    texts.tempMkt = TemperatureText(header.tempMktTenths);
    texts.humiMax = HumidityText(header.humMaxTenths);
    texts.humiMin = HumidityText(header.humMinTenths);
    texts.humiAvg = HumidityText(header.humAvgTenths);
    AppendDecimal(texts.dataPoints, header.sampleCount);
    return texts;
}

void StoreSummaryTexts(SummaryTexts texts, info::DeviceRecord& record) {
    record.m_strStartTime = std::move(texts.startTime);
    record.m_strStopTime = std::move(texts.stopTime);
    record.m_strTotalTime = std::move(texts.totalTime);
    record.m_strTempMax = std::move(texts.tempMax);
    record.m_strTempMin = std::move(texts.tempMin);
    record.m_strTempAvg = std::move(texts.tempAvg);
    record.m_strTempMkt = std::move(texts.tempMkt);
    record.m_strHumiMax = std::move(texts.humiMax);
    record.m_strHumiMin = std::move(texts.humiMin);
    record.m_strHumiAvg = std::move(texts.humiAvg);
    record.m_strDataPoints = std::move(texts.dataPoints);
}

}  // namespace history
