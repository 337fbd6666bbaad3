// The unit, alarm and interval pages: each holds the operator's entries for the next Set,
// loads them from the settings file when constructed and saves them when destroyed. They
// check nothing themselves; the Set command reads their members.
#pragma once

#include <cstdint>
#include <string>

#include "config/settings_file.h"
#include "platform/dialog.h"

namespace config {

// Dialog 133: the temperature unit, 0 = "℃" (button 1015), 1 = "℉" (1016), -1 neither.
class CConfig2 : public platform::CDialogEx {
  public:
    explicit CConfig2(std::string settingsPath = SettingsPath());
    ~CConfig2() override;

    int m_nUnit = 0;

    // When set, the destructor adds the page's keys to this writer instead of writing the file
    // itself: the main dialog writes every key of the shutdown in one go. It must outlive the
    // page.
    SettingsWriter* m_pShutdownWriter = nullptr;

  protected:
    void DoDataExchange(platform::CDataExchange* pDX) override;

  private:
    std::string m_settingsPath;
};

// Dialog 134: the alarm limits, humidities in whole percent, temperatures in the unit chosen.
class CConfig3 : public platform::CDialogEx {
  public:
    explicit CConfig3(std::string settingsPath = SettingsPath());
    ~CConfig3() override;

    int m_nHumHigh = 0;
    double m_dTempHigh = 0;
    int m_nHumLow = 0;
    double m_dTempLow = 0;

    // When set, the destructor adds the page's keys to this writer instead of writing the file
    // itself: the main dialog writes every key of the shutdown in one go. It must outlive the
    // page.
    SettingsWriter* m_pShutdownWriter = nullptr;

  protected:
    void DoDataExchange(platform::CDataExchange* pDX) override;

  private:
    std::string m_settingsPath;
};

// Dialog 135: the record interval.
class CConfig4 : public platform::CDialogEx {
  public:
    explicit CConfig4(std::string settingsPath = SettingsPath());
    ~CConfig4() override;

    int m_nHours = 0;
    int m_nMinutes = 0;
    int m_nSeconds = 0;

    // When set, the destructor adds the page's keys to this writer instead of writing the file
    // itself: the main dialog writes every key of the shutdown in one go. It must outlive the
    // page.
    SettingsWriter* m_pShutdownWriter = nullptr;

  protected:
    void DoDataExchange(platform::CDataExchange* pDX) override;

  private:
    std::string m_settingsPath;
};

}  // namespace config
