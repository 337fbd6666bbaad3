// The device information page's texts: decoding a settings block into the page's record,
// the device type names, and the label tables of every window that follows the logger's
// language. Pure rules (the note goes through the code-page stand-in); the window code applies the
// tables to its controls.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "device/settings_block.h"
#include "info/device_record.h"

namespace info {

// Who decodes: the page's own read, the timer's refresh, or the history export.
enum class DecodeVariant {
    PageRead,  // Disposable in English: "Disposable T recorder"
    Refresh,   // Disposable in English: "Single Use temperature recorder"
    Export,    // as PageRead, also sets m_nIntervalSec; the page's labels stay as they are
};

// Called at the language step with the decoded language, so that the page relabels itself
// at that point; never called for the Export variant.
using LanguageStep = std::function<void(device::Language)>;

// The decoding steps in their order: unit, temperature limits, humidity limits, device
// time, serial, language (labels), interval, delay, (export: interval seconds), type.
// The note is not part of the settings block and stays as it is.
void DecodeIntoRecord(DeviceRecord& record, const device::SettingsBlock& block,
                      DecodeVariant variant, const LanguageStep& onLanguage = {});

// The single texts, as the decoding steps build them.
std::string UnitText(std::uint8_t unit);  // "℃" for 0, "℉" for anything else
// "--/--" when both raw values are equal; else "%.1f<unit>/%.1f<unit>", high first.
std::string TempLimitText(std::int16_t highTenths, std::int16_t lowTenths,
                          std::string_view unitText);
std::string HumiLimitText(std::int16_t highTenths, std::int16_t lowTenths);
std::string DeviceTimeText(const device::LoggerTime& clock);
bool IsChineseText(std::string_view languageText);  // exactly "中文"
std::string IntervalText(std::uint16_t seconds, std::string_view languageText);
std::string DelayText(std::uint8_t minutes, std::string_view languageText);
std::string TypeName(device::DeviceType type, std::string_view languageText, DecodeVariant variant);

// The note as readers show it: the bytes up to the first zero, at most 40, converted from
// the code page (bytes that are no valid GBK become U+FFFD), as UTF-8.
std::string NoteText(std::span<const std::uint8_t> noteArea);

// Relabelling after a refresh: English only when the page's language text is exactly
// "English", Chinese otherwise.
device::Language RelabelLanguage(std::string_view languageText);

// The windows whose labels follow the language.
enum class Window { DeviceInfoPage, UnitPage, AlarmPage, IntervalPage, MainDialog };

struct LabelText {
    Window window;
    int controlId;
    const char* zh;
    const char* en;

    const char* Text(device::Language language) const {
        return language == device::Language::English ? en : zh;
    }
};

struct TabTitle {
    int tabControlId;  // the tab host of one page
    const char* zh;
    const char* en;

    const char* Text(device::Language language) const {
        return language == device::Language::English ? en : zh;
    }
};

// The device information page's own labels, in the order they are set.
std::span<const LabelText> PageLabels();
// The four tab titles: device information, unit, alarm, interval.
std::span<const TabTitle> TabTitles();
// The labels of the unit, alarm and interval pages and of the main dialog, in order.
std::span<const LabelText> WindowLabels();

}  // namespace info
