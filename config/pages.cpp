#include "config/pages.h"

#include <utility>

#include "res/resource.h"

namespace config {

using platform::CDataExchange;

CConfig2::CConfig2(std::string settingsPath)
    : CDialogEx(res::FindDialogTemplate(res::IDD_CONFIG2)),
      m_settingsPath(std::move(settingsPath)) {
    m_nUnit = ReadUnit(m_settingsPath);
    UseWhitePageColours();
}

CConfig2::~CConfig2() {
    if (m_pShutdownWriter)
        WriteUnit(m_nUnit, *m_pShutdownWriter);
    else
        WriteUnit(m_nUnit, m_settingsPath);
}

void CConfig2::DoDataExchange(CDataExchange* pDX) {
    platform::DDX_Radio(pDX, res::unit_page::kCelsius, m_nUnit);
}

CConfig3::CConfig3(std::string settingsPath)
    : CDialogEx(res::FindDialogTemplate(res::IDD_CONFIG3)),
      m_settingsPath(std::move(settingsPath)) {
    const AlarmLimits limits = ReadAlarmLimits(m_settingsPath);
    m_nHumHigh = limits.humHigh;
    m_dTempHigh = limits.tempHigh;
    m_nHumLow = limits.humLow;
    m_dTempLow = limits.tempLow;
    UseWhitePageColours();
}

CConfig3::~CConfig3() {
    const AlarmLimits limits{m_nHumHigh, m_dTempHigh, m_nHumLow, m_dTempLow};
    if (m_pShutdownWriter)
        WriteAlarmLimits(limits, *m_pShutdownWriter);
    else
        WriteAlarmLimits(limits, m_settingsPath);
}

void CConfig3::DoDataExchange(CDataExchange* pDX) {
    using namespace res::alarm_page;
    platform::DDX_Text(pDX, kHumHigh, m_nHumHigh);
    platform::DDX_Text(pDX, kTempHigh, m_dTempHigh);
    platform::DDX_Text(pDX, kHumLow, m_nHumLow);
    platform::DDX_Text(pDX, kTempLow, m_dTempLow);
}

CConfig4::CConfig4(std::string settingsPath)
    : CDialogEx(res::FindDialogTemplate(res::IDD_CONFIG4)),
      m_settingsPath(std::move(settingsPath)) {
    const IntervalEntries interval = ReadInterval(m_settingsPath);
    m_nHours = interval.hours;
    m_nMinutes = interval.minutes;
    m_nSeconds = interval.seconds;
    UseWhitePageColours();
}

CConfig4::~CConfig4() {
    const IntervalEntries interval{m_nHours, m_nMinutes, m_nSeconds};
    if (m_pShutdownWriter)
        WriteInterval(interval, *m_pShutdownWriter);
    else
        WriteInterval(interval, m_settingsPath);
}

void CConfig4::DoDataExchange(CDataExchange* pDX) {
    using namespace res::interval_page;
    platform::DDX_Text(pDX, kHours, m_nHours);
    platform::DDX_Text(pDX, kMinutes, m_nMinutes);
    platform::DDX_Text(pDX, kSeconds, m_nSeconds);
}

}  // namespace config
