#include "info/device_texts.h"

#include <array>
#include <charconv>

#include "device/directory_sector.h"
#include "platform/code_page.h"

namespace info {

namespace {

inline constexpr const char* kCelsius = "℃";
inline constexpr const char* kFahrenheit = "℉";
inline constexpr const char* kNoLimits = "--/--";

// "%.1f" without the process locale: the window's toolkit sets the user's locale, and the
// texts must read 25.5 on every desktop.
std::string OneDecimal(float value) {
    std::array<char, 64> buf{};
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 1);
    return std::string(buf.data(), res.ptr);
}

// Tenths to the shown value in single precision, as the page has always divided them.
float TenthsToValue(std::int16_t tenths) { return static_cast<float>(tenths) / 10.0f; }

std::string LimitPair(std::int16_t high, std::int16_t low, std::string_view suffix) {
    if (high == low) return kNoLimits;
    std::string text = OneDecimal(TenthsToValue(high));
    text += suffix;
    text += '/';
    text += OneDecimal(TenthsToValue(low));
    text += suffix;
    return text;
}

struct TypeNames {
    device::DeviceType type;
    const char* zh;
    const char* en;
};

constexpr TypeNames kTypeNames[] = {
    {device::DeviceType::Disposable, "一次性温度记录仪", "Disposable T recorder"},
    {device::DeviceType::RepetitiveTI, "重复性干冰记录仪", "Repetitive TI recorder"},
    {device::DeviceType::RepetitiveT, "重复性温度记录仪", "Repetitive T recorder"},
    {device::DeviceType::RepetitiveTH, "重复性温湿度记录仪", "Repetitive TH recorder"},
};

// The refresh's English name of a Disposable logger.
inline constexpr const char* kDisposableRefreshEn = "Single Use temperature recorder";

constexpr LabelText kPageLabels[] = {
    {Window::DeviceInfoPage, 1049, "编号:", "ID:"},
    {Window::DeviceInfoPage, 1050, "类型:", "Type:"},
    {Window::DeviceInfoPage, 1051, "语言:", "Language:"},
    {Window::DeviceInfoPage, 1052, "记录间隔:", "Interval:"},
    {Window::DeviceInfoPage, 1053, "延时启动:", "Delay:"},
    {Window::DeviceInfoPage, 1054, "温度单位:", "Unit:"},
    {Window::DeviceInfoPage, 1055, "备注:", "Note:"},
    {Window::DeviceInfoPage, 1056, "设备时间:", "Device Time:"},
    {Window::DeviceInfoPage, 1057, "温度上/下限:", "Temp. Limit:"},
    {Window::DeviceInfoPage, 1058, "湿度上/下限:", "Humi. Limit:"},
    {Window::DeviceInfoPage, 1031, "读取设备", "Get Device Info."},
    {Window::DeviceInfoPage, 1038, "导出EXCEL", "Excel Output"},
};

constexpr TabTitle kTabTitles[] = {
    {1004, "设备信息", "Device Information"},
    {1005, "单位设定", "Unit Set"},
    {1006, "报警设定", "Alarm Set"},
    {1007, "记录间隔设定", "Interval Set"},
};

constexpr LabelText kWindowLabels[] = {
    {Window::UnitPage, 1062, "温度单位选择：", "Unit:"},
    {Window::AlarmPage, 1063, "温度上限:", "Temp High"},
    {Window::AlarmPage, 1064, "温度下限:", "Temp Low"},
    {Window::AlarmPage, 1065, "湿度上限:", "Hum High"},
    {Window::AlarmPage, 1066, "湿度下限:", "Hum Low"},
    {Window::IntervalPage, 1067, "小时", "Hours"},
    {Window::IntervalPage, 1068, "分钟", "minutes"},
    {Window::IntervalPage, 1069, "秒", "seconds"},
    {Window::MainDialog, 1070, "延时启动时间：", "Delay Start Time:"},
    {Window::MainDialog, 1068, "分", "Minutes"},
    {Window::MainDialog, 1048, "备注:", "Note:"},
    {Window::MainDialog, 1045, "时间：", "DateTime:"},
    {Window::MainDialog, 1000, "设定", "Set"},
    {Window::MainDialog, 1, "结束", "Close"},
};

}  // namespace

std::string UnitText(std::uint8_t unit) { return unit != 0 ? kFahrenheit : kCelsius; }

std::string TempLimitText(std::int16_t highTenths, std::int16_t lowTenths,
                          std::string_view unitText) {
    return LimitPair(highTenths, lowTenths, unitText == kFahrenheit ? kFahrenheit : kCelsius);
}

std::string HumiLimitText(std::int16_t highTenths, std::int16_t lowTenths) {
    return LimitPair(highTenths, lowTenths, "%RH");
}

std::string DeviceTimeText(const device::LoggerTime& clock) {
    return device::FormatLoggerTime(clock);
}

std::string NoteText(std::span<const std::uint8_t> noteArea) {
    return platform::Utf16ToUtf8(platform::AnsiToWide(device::NoteBytes(noteArea)));
}

bool IsChineseText(std::string_view languageText) { return languageText == kChinese; }

std::string IntervalText(std::uint16_t seconds, std::string_view languageText) {
    const std::string s = std::to_string(seconds);
    const std::string m = std::to_string(seconds / 60);
    if (IsChineseText(languageText)) return s + "秒(" + m + "分钟)";
    return s + " sec(" + m + " min)";
}

std::string DelayText(std::uint8_t minutes, std::string_view languageText) {
    return std::to_string(minutes) + (IsChineseText(languageText) ? "分" : " min");
}

std::string TypeName(device::DeviceType type, std::string_view languageText,
                     DecodeVariant variant) {
    const bool chinese = IsChineseText(languageText);
    for (const TypeNames& names : kTypeNames) {
        if (names.type != type) continue;
        if (chinese) return names.zh;
        if (type == device::DeviceType::Disposable && variant == DecodeVariant::Refresh) {
            return kDisposableRefreshEn;
        }
        return names.en;
    }
    return {};  // unreachable: the type is two bits and every value has names
}

void DecodeIntoRecord(DeviceRecord& record, const device::SettingsBlock& block,
                      DecodeVariant variant, const LanguageStep& onLanguage) {
    // Later steps read what earlier ones set: the limits take the unit text, the interval,
    // delay and type take the language text.
    record.m_strUnit = UnitText(block.unit);
    record.m_strTempLimit =
        TempLimitText(block.tempHighTenths, block.tempLowTenths, record.m_strUnit);
    record.m_strHumiLimit = HumiLimitText(block.humHighTenths, block.humLowTenths);
    record.m_strDeviceTime = DeviceTimeText(block.clock);
    record.m_serialDigits = block.serialDigits;

    const device::Language language = block.language();
    record.m_strLanguage = language == device::Language::Chinese ? kChinese : kEnglish;
    if (variant != DecodeVariant::Export && onLanguage) onLanguage(language);

    record.m_strInterval = IntervalText(block.intervalSeconds, record.m_strLanguage);
    record.m_strDelay = DelayText(block.startDelayMinutes, record.m_strLanguage);
    if (variant == DecodeVariant::Export) record.m_nIntervalSec = block.intervalSeconds;
    record.m_strType = TypeName(block.deviceType(), record.m_strLanguage, variant);
}

device::Language RelabelLanguage(std::string_view languageText) {
    return languageText == kEnglish ? device::Language::English : device::Language::Chinese;
}

std::span<const LabelText> PageLabels() { return kPageLabels; }
std::span<const TabTitle> TabTitles() { return kTabTitles; }
std::span<const LabelText> WindowLabels() { return kWindowLabels; }

}  // namespace info
