// The texts of a record's summary, made from the statistics the logger computed itself and
// stored in its history header. The host computes nothing over the samples.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/history_layout.h"
#include "info/device_record.h"

namespace history {

// Appends a whole number in decimal, independent of the process locale.
void AppendDecimal(std::string& out, long value);

// Appends a signed count of tenths as a decimal number with exactly one decimal ("-0.5",
// "3276.7"). Integer arithmetic: exact, and independent of the process locale.
void AppendTenths(std::string& out, std::int16_t tenths);
// The same text written at to (room for kTenthsTextMax characters); the end of what it wrote.
// The UTF-16 form is for texts that go on as UTF-16 (a workbook's cells).
constexpr std::size_t kTenthsTextMax = 7;  // "-3276.8"
char* WriteTenths(char* to, std::int16_t tenths);
char16_t* WriteTenths(char16_t* to, std::int16_t tenths);
// A magnitude's decimal digits written at to; the end of what it wrote.
char* WriteDecimal(char* to, std::uint32_t value);

// "25.3℃": every exported temperature is in degrees Celsius, whatever the logger's unit.
std::string TemperatureText(std::int16_t tenths);
// "45.3%RH", a single percent sign and no space.
std::string HumidityText(std::int16_t tenths);
// The six stored bytes (years, months, days, hours, minutes, seconds) as they are, in the
// language chosen by languageText: "0年0月1日 2小时3分4秒" or "0year0mon1day2hour3min4sec".
std::string TotalTimeText(const std::array<std::uint8_t, 6>& totalTime,
                          std::string_view languageText);

struct SummaryTexts {
    std::string startTime;
    std::string stopTime;
    std::string totalTime;
    std::string tempMax;
    std::string tempMin;
    std::string tempAvg;
    std::string tempMkt;
    std::string humiMax;
    std::string humiMin;
    std::string humiAvg;
    std::string dataPoints;
};

// languageText is the page's m_strLanguage: "中文" selects Chinese, anything else English.
SummaryTexts MakeSummaryTexts(const device::HistoryHeader& header, std::string_view languageText);

// Stores the texts into the page's members, in the order start, stop, total time,
// temperatures, humidities, data points.
void StoreSummaryTexts(SummaryTexts texts, info::DeviceRecord& record);

}  // namespace history
