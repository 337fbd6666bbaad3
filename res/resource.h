// Numbers of the program's resources: dialogs, strings, the icon, and the controls the code
// addresses. Control numbers repeat between dialogs, so each dialog has its own group.
#pragma once

#include <string_view>

#include "platform/dialog_template.h"

namespace res {

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_VISTREL_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;  // the icon
inline constexpr int IDD_CONFIG1 = 132;    // device information page
inline constexpr int IDD_CONFIG2 = 133;    // unit page
inline constexpr int IDD_CONFIG3 = 134;    // alarm page
inline constexpr int IDD_CONFIG4 = 135;    // interval page

// Main dialog (102).
namespace main_dlg {
inline constexpr int kClose = platform::IDOK;  // "结束"
inline constexpr int kSet = 1000;
inline constexpr int kTabDeviceInfo = 1004;
inline constexpr int kTabUnit = 1005;
inline constexpr int kTabAlarm = 1006;
inline constexpr int kTabInterval = 1007;
inline constexpr int kDelayLabel = 1070;
inline constexpr int kDelayUnit = 1068;
inline constexpr int kDelay = 1014;
inline constexpr int kClockLabel = 1045;
inline constexpr int kDate = 1012;
inline constexpr int kUpdateClock = 1020;
inline constexpr int kTime = 1013;
inline constexpr int kTimeZone = 1037;
inline constexpr int kNoteLabel = 1048;
inline constexpr int kNote = 1015;
}  // namespace main_dlg

// Device information page (132).
namespace info_page {
inline constexpr int kSerialLabel = 1049;
inline constexpr int kSerial = 1039;
inline constexpr int kTypeLabel = 1050;
inline constexpr int kType = 1041;
inline constexpr int kLanguageLabel = 1051;
inline constexpr int kLanguage = 1040;
inline constexpr int kIntervalLabel = 1052;
inline constexpr int kInterval = 1042;
inline constexpr int kDelayLabel = 1053;
inline constexpr int kDelay = 1043;
inline constexpr int kUnitLabel = 1054;
inline constexpr int kUnit = 1044;
inline constexpr int kNoteLabel = 1055;
inline constexpr int kNote = 1048;
inline constexpr int kDeviceTimeLabel = 1056;
inline constexpr int kDeviceTime = 1045;
inline constexpr int kTempLimitLabel = 1057;
inline constexpr int kTempLimit = 1046;
inline constexpr int kHumiLimitLabel = 1058;
inline constexpr int kHumiLimit = 1047;
inline constexpr int kReadDevice = 1031;
inline constexpr int kExportExcel = 1038;
}  // namespace info_page

// Unit page (133).
namespace unit_page {
inline constexpr int kLabel = 1062;
inline constexpr int kCelsius = 1015;  // first of the radio group
inline constexpr int kFahrenheit = 1016;
}  // namespace unit_page

// Alarm page (134).
namespace alarm_page {
inline constexpr int kTempHighLabel = 1063;
inline constexpr int kTempLowLabel = 1064;
inline constexpr int kHumHighLabel = 1065;
inline constexpr int kHumLowLabel = 1066;
inline constexpr int kTempHigh = 1010;
inline constexpr int kTempLow = 1011;
inline constexpr int kHumHigh = 1012;
inline constexpr int kHumLow = 1013;
}  // namespace alarm_page

// Interval page (135).
namespace interval_page {
inline constexpr int kHoursLabel = 1067;
inline constexpr int kMinutesLabel = 1068;
inline constexpr int kSecondsLabel = 1069;
inline constexpr int kHours = 1059;
inline constexpr int kMinutes = 1060;
inline constexpr int kSeconds = 1061;
}  // namespace interval_page

// The template of a dialog, or nullptr for a number without one.
const platform::DialogTemplate* FindDialogTemplate(int id);

// A string of the string table; empty for a number without one.
std::string_view LoadString(int id);

// Resource path of the icon in the Qt resource system.
inline constexpr const char* kIconResourcePath = ":/vistrel/icon128.png";

}  // namespace res
