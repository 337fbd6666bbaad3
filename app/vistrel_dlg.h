// The main window (dialog 102): four tab hosts with their pages, the start delay, note,
// time-zone list and live clock, "设定" and "结束". It binds the device library at start,
// and once a second it refreshes the clock, lets the device information page poll the
// logger and relabels the window in the logger's language.
#pragma once

#include <QComboBox>
#include <QIcon>
#include <cstdint>
#include <memory>
#include <string>

#include "app/tab_host.h"
#include "config/clock.h"
#include "config/pages.h"
#include "device/contract.h"
#include "device/download.h"
#include "device/library_owner.h"
#include "device/settings_block.h"
#include "info/device_texts.h"
#include "info/page.h"
#include "platform/dialog.h"
#include "platform/library.h"
#include "platform/time_value.h"

class QMenu;
class QTimer;

namespace viewer {
class CGraphWindow;
}
namespace archive::pg {
class BackgroundUploader;
}

namespace app {

// The entry points of the device library, bound by the main dialog; the Set command calls
// through them. Null while no library is bound.
extern device::FindDeviceFn g_pfnFindDevice;
extern device::SendHWriteDataFn g_pfnSendHWriteData;
extern device::SendHReadDataFn g_pfnSendHReadData;

// The time-zone list and the clock rule live with the Set command (config/clock.h).
using config::ClockEntryOf;
using config::ClockValue;
using config::kTimeZoneNames;
using config::kTimeZoneStepSeconds;
using config::kTimeZoneUtcOffsets;
// The system menu command of the About item.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;

class CVistrelDlg : public platform::CDialogEx {
  public:
    // Library and settings file beside the executable.
    explicit CVistrelDlg(QWidget* parent = nullptr);
    CVistrelDlg(std::string libraryPath, std::string settingsPath, QWidget* parent = nullptr);
    ~CVistrelDlg() override;

    // Bound: the library and its three entry points are present and the pages exist.
    bool IsBound() const { return m_pDeviceInfoPage != nullptr; }

    // The clock tick (any timer id).
    void OnTimer(int id);
    // Button 1000.
    void OnSet();
    void OnSysCommand(unsigned id);
    // The context menu's graph item: opens (or raises) the graph window with the last download.
    void OnShowGraph();
    // The context menu: the About item, then the graph item in the logger's language.
    void FillContextMenu(QMenu& menu);
    // Every label, tab title included, in the language the device information page reports.
    void Relabel();

    // Tests and the tick drive the window through the members below.
    QIcon m_hIcon;
    // The device library's one owner in this process: the tick, Set, the page's read and
    // export, and the graph window's download (on its own thread) never call it at once.
    device::LibraryOwner m_libraryOwner;
    platform::HMODULE m_hDeviceLibrary = nullptr;
    CibTabCtrl m_tabDeviceInfo;
    CibTabCtrl m_tabUnit;
    CibTabCtrl m_tabAlarm;
    CibTabCtrl m_tabInterval;
    // The shutdown's settings writes, gathered in their order and written at once; declared
    // before the pages, which add to it as they go.
    config::SettingsWriter m_shutdownWriter;
    std::unique_ptr<info::CConfig1> m_pDeviceInfoPage;
    std::unique_ptr<config::CConfig2> m_pUnitPage;
    std::unique_ptr<config::CConfig3> m_pAlarmPage;
    std::unique_ptr<config::CConfig4> m_pIntervalPage;
    int m_nDelay = 0;
    std::uint8_t m_nTimeZone = 0;
    platform::CTime m_dateClock;
    platform::CTime m_timeClock;
    int m_bUpdateClock = 1;
    std::string m_strNote;
    QComboBox m_comboTimeZone;

    // The upload to the shared archive's server when the settings file names one, else null.
    std::unique_ptr<archive::pg::BackgroundUploader> m_pUploader;
    // The record the window's last export downloaded (null before one); the graph window.
    std::shared_ptr<const device::DownloadedRecord> m_pLastDownload;
    std::unique_ptr<viewer::CGraphWindow> m_pGraphWindow;

    QTimer* Timer() const { return m_pTimer; }

  protected:
    void DoDataExchange(platform::CDataExchange* pDX) override;
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void OnDestroy() override;

    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // The bound entry points, with this window's owner of the library.
    device::DeviceApi Api();
    bool BindLibrary();
    void CreatePages();
    void ChainTabOrder();
    CibTabCtrl* HostById(int tabControlId);
    platform::CDialogEx* WindowOf(info::Window window);

    std::string m_libraryPath;
    std::string m_settingsPath;
    std::string m_strAboutItem;  // empty: no About item
    QTimer* m_pTimer = nullptr;
};

}  // namespace app
