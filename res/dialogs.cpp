// The program's dialog templates and string table, control by control in template order.
#include <array>

#include "res/resource.h"

#ifndef VISTREL_VERSION
#define VISTREL_VERSION "0.0.0"
#endif

namespace res {
namespace {

using platform::ControlKind;
using platform::ControlTemplate;
using platform::DialogTemplate;
using platform::IDC_STATIC;
using platform::LabelLink;
using K = ControlKind;

constexpr std::uint32_t kVisible = platform::WS_VISIBLE;
constexpr std::uint32_t kTab = platform::WS_VISIBLE | platform::WS_TABSTOP;
constexpr std::uint32_t kEdit =
    platform::WS_VISIBLE | platform::WS_TABSTOP | platform::WS_BORDER | platform::ES_AUTOHSCROLL;

constexpr const char* kFont = "Microsoft Sans Serif";
constexpr int kPoints = 10;

// A pop-up window with a caption, a system menu and a modal frame.
constexpr std::uint32_t kModalStyle = platform::WS_POPUP | platform::WS_CAPTION |
                                      platform::WS_SYSMENU | platform::DS_MODALFRAME |
                                      platform::DS_SETFONT;
// A borderless pop-up page without caption and without the visible style.
constexpr std::uint32_t kPageStyle = platform::WS_POPUP | platform::DS_SETFONT;

constexpr std::array kAboutControls{
    ControlTemplate{IDC_STATIC, K::Icon, "128", 14, 14, 20, 20, kVisible},
    ControlTemplate{IDC_STATIC, K::Static, "Vistrel, Version 1.0", 42, 14, 114, 8,
                    kVisible | platform::SS_NOPREFIX},
    ControlTemplate{IDC_STATIC, K::Static, "Version " VISTREL_VERSION ", built " __DATE__, 42, 26,
                    114, 8, kVisible},
    ControlTemplate{platform::IDOK, K::DefPushButton, "OK", 113, 41, 50, 14,
                    kTab | platform::WS_GROUP},
};

constexpr std::array kMainControls{
    ControlTemplate{main_dlg::kClose, K::DefPushButton, "结束", 255, 313, 32, 14, kTab},
    ControlTemplate{main_dlg::kSet, K::PushButton, "设定", 223, 313, 30, 14, kTab},
    ControlTemplate{main_dlg::kTabDeviceInfo, K::TabControl, "", 7, 7, 280, 103, kVisible},
    ControlTemplate{main_dlg::kTabUnit, K::TabControl, "", 7, 115, 280, 38, kVisible},
    ControlTemplate{main_dlg::kTabAlarm, K::TabControl, "", 7, 157, 280, 50, kVisible},
    ControlTemplate{main_dlg::kTabInterval, K::TabControl, "", 7, 211, 280, 50, kVisible},
    ControlTemplate{main_dlg::kDelayLabel, K::Static, "延时启动时间", 12, 269, 61, 8, kVisible},
    ControlTemplate{main_dlg::kDelayUnit, K::Static, "分", 113, 269, 37, 8, kVisible},
    ControlTemplate{main_dlg::kDelay, K::Edit, "", 78, 267, 30, 12, kEdit},
    ControlTemplate{main_dlg::kClockLabel, K::Static, "时间：", 127, 298, 34, 8, kVisible},
    ControlTemplate{main_dlg::kDate, K::DateField, "", 162, 294, 61, 13,
                    kTab | platform::DTS_SHORTDATEFORMAT | platform::DTS_RIGHTALIGN},
    // Hidden: no WS_VISIBLE.
    ControlTemplate{main_dlg::kUpdateClock, K::AutoCheckBox, "更新", 11, 313, 31, 10,
                    platform::WS_TABSTOP},
    ControlTemplate{main_dlg::kTime, K::TimeField, "", 228, 294, 52, 13,
                    kTab | platform::DTS_TIMEFORMAT | platform::DTS_RIGHTALIGN},
    ControlTemplate{main_dlg::kTimeZone, K::ComboBox, "", 14, 295, 101, 30,
                    kTab | platform::CBS_DROPDOWN | platform::WS_VSCROLL},
    ControlTemplate{main_dlg::kNoteLabel, K::Static, "备注：", 12, 283, 24, 8, kVisible},
    ControlTemplate{main_dlg::kNote, K::Edit, "", 37, 280, 243, 12, kEdit},
};

constexpr std::array kMainLabels{
    LabelLink{main_dlg::kDelay, main_dlg::kDelayLabel},
    LabelLink{main_dlg::kDate, main_dlg::kClockLabel},
    LabelLink{main_dlg::kTime, main_dlg::kClockLabel},
    LabelLink{main_dlg::kNote, main_dlg::kNoteLabel},
};

constexpr std::array kInfoControls{
    ControlTemplate{info_page::kSerialLabel, K::Static, "编号：", 10, 8, 24, 8, kVisible},
    ControlTemplate{info_page::kSerial, K::Static, "00000000", 52, 8, 32, 8, kVisible},
    ControlTemplate{info_page::kTypeLabel, K::Static, "类型：", 84, 8, 24, 8, kVisible},
    ControlTemplate{info_page::kType, K::Static, "未连接", 110, 8, 91, 8, kVisible},
    ControlTemplate{info_page::kLanguageLabel, K::Static, "语言：", 206, 8, 34, 8, kVisible},
    ControlTemplate{info_page::kLanguage, K::Static, "中文", 240, 8, 29, 8, kVisible},
    ControlTemplate{info_page::kIntervalLabel, K::Static, "记录间隔：", 10, 24, 39, 8, kVisible},
    ControlTemplate{info_page::kInterval, K::Static, "0秒", 52, 24, 47, 8, kVisible},
    ControlTemplate{info_page::kDelayLabel, K::Static, "延时启动：", 108, 24, 39, 8, kVisible},
    ControlTemplate{info_page::kDelay, K::Static, "0分", 154, 24, 24, 8, kVisible},
    ControlTemplate{info_page::kUnitLabel, K::Static, "温度单位：", 187, 23, 41, 8, kVisible},
    ControlTemplate{info_page::kUnit, K::Static, "℃", 243, 23, 9, 8, kVisible},
    ControlTemplate{info_page::kNoteLabel, K::Static, "备注：", 10, 38, 24, 8, kVisible},
    ControlTemplate{info_page::kNote, K::Static, "--", 37, 37, 270, 8, kVisible},
    ControlTemplate{info_page::kDeviceTimeLabel, K::Static, "设备时间：", 10, 52, 49, 8, kVisible},
    ControlTemplate{info_page::kDeviceTime, K::Static, "XXXX年XX月XX日XX时XX分XX秒", 65, 52, 102, 8,
                    kVisible},
    ControlTemplate{info_page::kTempLimitLabel, K::Static, "温度上/下限：", 10, 69, 48, 8,
                    kVisible},
    ControlTemplate{info_page::kTempLimit, K::Static, "--/--", 63, 69, 42, 8, kVisible},
    ControlTemplate{info_page::kHumiLimitLabel, K::Static, "湿度上/下限：", 105, 69, 48, 8,
                    kVisible},
    ControlTemplate{info_page::kHumiLimit, K::Static, "--/--", 155, 68, 57, 8, kVisible},
    ControlTemplate{info_page::kReadDevice, K::PushButton, "读取设备", 217, 48, 54, 14, kTab},
    ControlTemplate{info_page::kExportExcel, K::PushButton, "导出EXCEL", 217, 65, 54, 14, kTab},
};

constexpr std::array kUnitControls{
    ControlTemplate{unit_page::kLabel, K::Static, "温度单位选择：", 35, 8, 53, 8, kVisible},
    ControlTemplate{unit_page::kCelsius, K::AutoRadio, "℃", 113, 7, 22, 10,
                    kTab | platform::WS_GROUP},
    ControlTemplate{unit_page::kFahrenheit, K::AutoRadio, "℉", 181, 7, 23, 10, kVisible},
};

constexpr std::array kAlarmControls{
    ControlTemplate{alarm_page::kTempHighLabel, K::Static, "温度上限：", 35, 9, 44, 8, kVisible},
    ControlTemplate{alarm_page::kTempLowLabel, K::Static, "温度下限：", 35, 22, 42, 8, kVisible},
    ControlTemplate{alarm_page::kHumHighLabel, K::Static, "湿度上限：", 180, 9, 42, 8, kVisible},
    ControlTemplate{alarm_page::kHumLowLabel, K::Static, "湿度下限：", 180, 22, 39, 8, kVisible},
    ControlTemplate{alarm_page::kTempHigh, K::Edit, "", 101, 7, 25, 12, kEdit},
    ControlTemplate{alarm_page::kTempLow, K::Edit, "", 101, 18, 25, 12, kEdit},
    ControlTemplate{alarm_page::kHumHigh, K::Edit, "", 223, 7, 25, 12, kEdit},
    ControlTemplate{alarm_page::kHumLow, K::Edit, "", 223, 20, 25, 12, kEdit},
    ControlTemplate{IDC_STATIC, K::Static, "%", 251, 9, 8, 8, kVisible},
    ControlTemplate{IDC_STATIC, K::Static, "%", 251, 22, 8, 8, kVisible},
};

constexpr std::array kAlarmLabels{
    LabelLink{alarm_page::kTempHigh, alarm_page::kTempHighLabel},
    LabelLink{alarm_page::kTempLow, alarm_page::kTempLowLabel},
    LabelLink{alarm_page::kHumHigh, alarm_page::kHumHighLabel},
    LabelLink{alarm_page::kHumLow, alarm_page::kHumLowLabel},
};

constexpr std::array kIntervalControls{
    ControlTemplate{interval_page::kHoursLabel, K::Static, "小时", 77, 17, 16, 8, kVisible},
    ControlTemplate{interval_page::kMinutesLabel, K::Static, "分钟", 143, 16, 16, 8, kVisible},
    ControlTemplate{interval_page::kSecondsLabel, K::Static, "秒", 219, 15, 15, 8, kVisible},
    ControlTemplate{interval_page::kHours, K::Edit, "", 31, 13, 40, 14, kEdit},
    ControlTemplate{interval_page::kMinutes, K::Edit, "", 98, 13, 40, 14, kEdit},
    ControlTemplate{interval_page::kSeconds, K::Edit, "", 167, 13, 40, 14, kEdit},
};

constexpr std::array kIntervalLabels{
    LabelLink{interval_page::kHours, interval_page::kHoursLabel},
    LabelLink{interval_page::kMinutes, interval_page::kMinutesLabel},
    LabelLink{interval_page::kSeconds, interval_page::kSecondsLabel},
};

constexpr std::array kDialogs{
    DialogTemplate{IDD_ABOUTBOX, "About Vistrel", 170, 62, kFont, kPoints, kModalStyle, 0,
                   kAboutControls},
    DialogTemplate{IDD_VISTREL_DIALOG, "Quendal Data Logger V1.02", 294, 334, kFont, kPoints,
                   kModalStyle, platform::WS_EX_APPWINDOW, kMainControls, kMainLabels},
    DialogTemplate{IDD_CONFIG1, "", 324, 93, kFont, kPoints, kPageStyle, 0, kInfoControls},
    DialogTemplate{IDD_CONFIG2, "", 324, 46, kFont, kPoints, kPageStyle, 0, kUnitControls},
    DialogTemplate{IDD_CONFIG3, "", 324, 46, kFont, kPoints, kPageStyle, 0, kAlarmControls,
                   kAlarmLabels},
    DialogTemplate{IDD_CONFIG4, "", 324, 46, kFont, kPoints, kPageStyle, 0, kIntervalControls,
                   kIntervalLabels},
};

struct StringEntry {
    int id;
    std::string_view text;
};

constexpr std::array kStrings{
    StringEntry{IDS_ABOUTBOX, "&About Vistrel..."},
};

}  // namespace

const platform::DialogTemplate* FindDialogTemplate(int id) {
    for (const DialogTemplate& d : kDialogs) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

std::string_view LoadString(int id) {
    for (const StringEntry& s : kStrings) {
        if (s.id == id) return s.text;
    }
    return {};
}

}  // namespace res
