// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vistrel_dlg.h"

#include <QContextMenuEvent>
#include <QLayout>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <utility>

#include "app/about_dlg.h"
#include "archive/pg/shared_archive.h"
#include "archive/sqlite_store.h"
#include "config/clock.h"
#include "config/set_audit.h"
#include "config/set_command.h"
#include "config/settings_file.h"
#include "export/excel_exporter.h"
#include "export/history_export.h"
#include "platform/code_page.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "res/icons.h"
#include "res/resource.h"
#include "viewer/graph_window.h"
#include "viewer/report_model.h"
#include "viewer/server_status_line.h"

namespace app {

device::FindDeviceFn g_pfnFindDevice = nullptr;
device::SendHWriteDataFn g_pfnSendHWriteData = nullptr;
device::SendHReadDataFn g_pfnSendHReadData = nullptr;

namespace {

constexpr int kTimerId = 0;
constexpr int kTimerPeriodMs = 1000;

}  // namespace

CVistrelDlg::CVistrelDlg(QWidget* parent)
    : CVistrelDlg(platform::GetModuleDirPath(device::kLibraryFileName), config::SettingsPath(),
                  parent) {}

CVistrelDlg::CVistrelDlg(std::string libraryPath, std::string settingsPath, QWidget* parent)
    : CDialogEx(res::FindDialogTemplate(res::IDD_VISTREL_DIALOG), parent),
      m_shutdownWriter(settingsPath),
      m_libraryPath(std::move(libraryPath)),
      m_settingsPath(std::move(settingsPath)) {
    using namespace res::main_dlg;
    BindControl(kTabDeviceInfo, &m_tabDeviceInfo);
    BindControl(kTabUnit, &m_tabUnit);
    BindControl(kTabAlarm, &m_tabAlarm);
    BindControl(kTabInterval, &m_tabInterval);
    BindControl(kTimeZone, &m_comboTimeZone);

    m_hIcon = res::LoadIcon(res::IDR_MAINFRAME);
    const config::MainSettings settings = config::ReadMainSettings(m_settingsPath);
    m_nDelay = settings.delay;
    m_nTimeZone = settings.timeZone;
}

CVistrelDlg::~CVistrelDlg() {
    // A window that was built but never run to its end still saves and releases.
    DestroyWindow();
}

void CVistrelDlg::DoDataExchange(platform::CDataExchange* pDX) {
    using namespace res::main_dlg;
    // The tab hosts (1004-1007) and the time-zone list (1037) are bound at construction.
    platform::DDX_Text(pDX, kDelay, m_nDelay);
    platform::DDX_DateTimeCtrl(pDX, kDate, m_dateClock);
    platform::DDX_DateTimeCtrl(pDX, kTime, m_timeClock);
    platform::DDX_Check(pDX, kUpdateClock, m_bUpdateClock);
    platform::DDX_Text(pDX, kNote, m_strNote);
}

bool CVistrelDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    // Linux has no system menu of ours to extend: the About item goes into the context menu.
    m_strAboutItem = std::string(res::LoadString(res::IDS_ABOUTBOX));

    setWindowIcon(m_hIcon);

    for (const char* name : kTimeZoneNames) m_comboTimeZone.addItem(QString::fromUtf8(name));
    // An index beyond the list leaves it without a selection.
    m_comboTimeZone.setCurrentIndex(m_nTimeZone < m_comboTimeZone.count() ? m_nTimeZone : -1);
    // The list has no label of its own; its accessible name says what it selects.
    m_comboTimeZone.setAccessibleName(QStringLiteral("时区"));

    if (!BindLibrary()) return false;

    CreatePages();

    m_dateClock = platform::CTime::GetCurrentTime();
    m_timeClock = m_dateClock;

    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(kTimerPeriodMs);
    QObject::connect(m_pTimer, &QTimer::timeout, this, [this] { OnTimer(kTimerId); });
    m_pTimer->start();

    UpdateData(false);
    return true;
}

bool CVistrelDlg::BindLibrary() {
    m_hDeviceLibrary = platform::LoadLibrary(m_libraryPath);
    if (!m_hDeviceLibrary) {
        platform::ShowMessage("Failed to load SCSI.dll");
        return false;
    }
    g_pfnFindDevice = reinterpret_cast<device::FindDeviceFn>(
        platform::GetProcAddress(m_hDeviceLibrary, device::kFindDeviceName));
    g_pfnSendHWriteData = reinterpret_cast<device::SendHWriteDataFn>(
        platform::GetProcAddress(m_hDeviceLibrary, device::kSendHWriteDataName));
    g_pfnSendHReadData = reinterpret_cast<device::SendHReadDataFn>(
        platform::GetProcAddress(m_hDeviceLibrary, device::kSendHReadDataName));
    if (!g_pfnFindDevice || !g_pfnSendHWriteData || !g_pfnSendHReadData) {
        // The library stays loaded until the window is destroyed.
        platform::ShowMessage("Failed to load dll api");
        return false;
    }
    return true;
}

device::DeviceApi CVistrelDlg::Api() {
    return {g_pfnFindDevice, g_pfnSendHReadData, g_pfnSendHWriteData, &m_libraryOwner};
}

void CVistrelDlg::CreatePages() {
    m_pDeviceInfoPage = std::make_unique<info::CConfig1>();
    m_pDeviceInfoPage->Create(this);
    m_pDeviceInfoPage->m_pfnFindDevice = g_pfnFindDevice;
    m_pDeviceInfoPage->m_pfnSendHWriteData = g_pfnSendHWriteData;
    m_pDeviceInfoPage->m_pfnSendHReadData = g_pfnSendHReadData;
    m_pDeviceInfoPage->m_pLibraryOwner = &m_libraryOwner;
    // Each saved export's record is kept for the graph window, and shown there when it is open,
    // and goes into the archive. The archive's failure changes nothing the window shows: the
    // export and its boxes are the same either way.
    m_pDeviceInfoPage->m_onDownloaded = [this](const device::DownloadedRecord& downloaded) {
        // The logger's clock is local time of the zone this window sends with every clock.
        auto kept = std::make_shared<device::DownloadedRecord>(downloaded);
        if (kept->clockReading) {
            kept->clockReading->zoneOffsetSeconds =
                config::ZoneOffsetOfIndex(m_comboTimeZone.currentIndex());
        }
        const device::DownloadedRecord& record = *kept;
        m_pLastDownload = std::move(kept);
        if (m_pGraphWindow) m_pGraphWindow->ShowRecord(m_pLastDownload);
        // The workbook just saved goes into the audit trail beside the record it came from, in
        // the record's own commit; alone when the record could not be archived.
        const archive::Sha256Digest digest = archive::RecordSha256(record);
        const archive::AuditEvent saved = archive::FileWrittenEvent(
            "xls", history::DefaultWorkbookPath(m_pDeviceInfoPage->m_serialDigits), record,
            std::nullopt, &digest);
        const archive::PutResult archived =
            archive::ArchiveDownload(record, {}, true, nullptr, std::nullopt, &digest, &saved);
        if (!archived.error.ok()) {
            std::fprintf(stderr, "vistrel: %s\n", archived.error.Message().c_str());
            const archive::Error logged = archive::RecordAudit(saved);
            if (!logged.ok()) std::fprintf(stderr, "vistrel: %s\n", logged.Message().c_str());
        }
        // Then to the shared archive's server, in the background.
        if (m_pUploader) m_pUploader->Kick();
    };
    // With a shared archive named in the settings file, what waits for its server goes now,
    // and each download after it; the window never waits for the network.
    const std::string defaults = config::SettingsDefaultsBeneath(m_settingsPath);
    const archive::pg::ConfiguredServer server =
        archive::pg::FindConfiguredServer({}, m_settingsPath, defaults);
    if (server.usable()) {
        m_pUploader = archive::pg::StartBackgroundUpload(server.address);
    } else if (server.named) {
        std::fprintf(stderr, "vistrel: %s\n", server.error.c_str());
    }

    // Constructing these three loads their settings.
    m_pUnitPage = std::make_unique<config::CConfig2>(m_settingsPath);
    m_pUnitPage->Create(this);
    m_pAlarmPage = std::make_unique<config::CConfig3>(m_settingsPath);
    m_pAlarmPage->Create(this);
    m_pIntervalPage = std::make_unique<config::CConfig4>(m_settingsPath);
    m_pIntervalPage->Create(this);
    // Their keys join the main dialog's in one write at shutdown.
    m_pUnitPage->m_pShutdownWriter = &m_shutdownWriter;
    m_pAlarmPage->m_pShutdownWriter = &m_shutdownWriter;
    m_pIntervalPage->m_pShutdownWriter = &m_shutdownWriter;

    m_tabDeviceInfo.AddPage("设备信息", m_pDeviceInfoPage.get());
    m_tabUnit.AddPage("单位设定", m_pUnitPage.get());
    m_tabAlarm.AddPage("报警设定", m_pAlarmPage.get());
    m_tabInterval.AddPage("记录间隔设定", m_pIntervalPage.get());

    ChainTabOrder();
}

void CVistrelDlg::ChainTabOrder() {
    // The pages share this window, so Tab walks through each page's fields right after its
    // tab host and otherwise follows the template order.
    std::vector<QWidget*> order;
    const std::vector<QWidget*> own = TabOrder();
    const auto pageOf = [this](int tabId) -> platform::CDialogEx* {
        switch (tabId) {
            case res::main_dlg::kTabDeviceInfo:
                return m_pDeviceInfoPage.get();
            case res::main_dlg::kTabUnit:
                return m_pUnitPage.get();
            case res::main_dlg::kTabAlarm:
                return m_pAlarmPage.get();
            case res::main_dlg::kTabInterval:
                return m_pIntervalPage.get();
        }
        return nullptr;
    };
    for (const platform::ControlTemplate& c : Template().controls) {
        if (c.kind == platform::ControlKind::TabControl) {
            if (platform::CDialogEx* page = pageOf(c.id)) {
                for (QWidget* w : page->TabOrder()) order.push_back(w);
            }
            continue;
        }
        if (QWidget* w = GetDlgItem(c.id); w && std::find(own.begin(), own.end(), w) != own.end()) {
            order.push_back(w);
        }
    }
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void CVistrelDlg::OnCommand(int id, int code) {
    if (code == platform::BN_CLICKED && id == res::main_dlg::kSet) {
        OnSet();
    } else if (code == platform::CBN_SELCHANGE && id == res::main_dlg::kTimeZone) {
        // The clock follows at the next tick.
        m_nTimeZone = static_cast<std::uint8_t>(m_comboTimeZone.currentIndex() & 0xFF);
    } else {
        CDialogEx::OnCommand(id, code);
    }
}

void CVistrelDlg::OnTimer(int) {
    if (!IsBound()) return;
    (void)UpdateData(true);
    (void)m_pIntervalPage->UpdateData(true);

    const platform::CTime clock =
        ClockValue(platform::CTime::GetCurrentTime(), m_comboTimeZone.currentIndex());
    m_dateClock = clock;
    m_timeClock = clock;

    // While an export holds the logger open (the box of a failed download runs this timer), the
    // page keeps what the export put there and the logger is left alone; so too while the graph
    // window's download holds it.
    if (!m_pDeviceInfoPage->ExportHoldsLogger() && !m_libraryOwner.HeldElsewhere()) {
        if (m_pDeviceInfoPage->RefreshFromDevice() != 0) {
            if (m_pDeviceInfoPage->RefreshDecoded()) Relabel();
        } else {
            m_pDeviceInfoPage->ResetToDisconnected();
        }
    }

    UpdateData(false);
    m_pIntervalPage->UpdateData(false);
}

CibTabCtrl* CVistrelDlg::HostById(int tabControlId) {
    switch (tabControlId) {
        case res::main_dlg::kTabDeviceInfo:
            return &m_tabDeviceInfo;
        case res::main_dlg::kTabUnit:
            return &m_tabUnit;
        case res::main_dlg::kTabAlarm:
            return &m_tabAlarm;
        case res::main_dlg::kTabInterval:
            return &m_tabInterval;
    }
    return nullptr;
}

platform::CDialogEx* CVistrelDlg::WindowOf(info::Window window) {
    switch (window) {
        case info::Window::DeviceInfoPage:
            return m_pDeviceInfoPage.get();
        case info::Window::UnitPage:
            return m_pUnitPage.get();
        case info::Window::AlarmPage:
            return m_pAlarmPage.get();
        case info::Window::IntervalPage:
            return m_pIntervalPage.get();
        case info::Window::MainDialog:
            return this;
    }
    return nullptr;
}

void CVistrelDlg::Relabel() {
    if (!IsBound()) return;
    const device::Language language = info::RelabelLanguage(m_pDeviceInfoPage->m_strLanguage);
    for (const info::TabTitle& title : info::TabTitles()) {
        // The title of the host's last added tab; the host's own list stays as it was.
        if (CibTabCtrl* host = HostById(title.tabControlId)) {
            host->SetItemText(host->TitleCount() - 1, title.Text(language));
        }
    }
    for (const info::LabelText& label : info::WindowLabels()) {
        if (platform::CDialogEx* window = WindowOf(label.window)) {
            window->SetDlgItemText(label.controlId, label.Text(language));
        }
    }
    if (m_pGraphWindow) m_pGraphWindow->SetLanguage(language);
}

void CVistrelDlg::OnSet() {
    if (!IsBound()) {
        // Without the library there are no pages and no logger to reach.
        platform::ShowMessage(config::kNoLibraryMessage);
        return;
    }
    // Every window is read back first; a field that does not parse has shown its prompt and
    // ends the run before anything is sent.
    if (!UpdateData(true)) return;
    if (!m_pDeviceInfoPage->UpdateData(true)) return;
    if (!m_pUnitPage->UpdateData(true)) return;
    if (!m_pAlarmPage->UpdateData(true)) return;
    if (!m_pIntervalPage->UpdateData(true)) return;

    config::SetInputs inputs;
    device::SettingsEntries& e = inputs.entries;
    e.unitIndex = m_pUnitPage->m_nUnit;
    e.tempHigh = m_pAlarmPage->m_dTempHigh;
    e.tempLow = m_pAlarmPage->m_dTempLow;
    e.humHighPercent = m_pAlarmPage->m_nHumHigh;
    e.humLowPercent = m_pAlarmPage->m_nHumLow;
    e.hours = m_pIntervalPage->m_nHours;
    e.minutes = m_pIntervalPage->m_nMinutes;
    e.seconds = m_pIntervalPage->m_nSeconds;
    e.delayMinutes = m_nDelay;
    if (m_bUpdateClock) e.clock = ClockEntryOf(m_dateClock, m_timeClock);
    e.timeZone = m_nTimeZone;
    inputs.note = platform::Utf8ToUtf16(m_strNote);

    const device::DeviceApi api = Api();
    config::SetWritten written;
    const config::SetStatus status = config::RunSet(api, inputs, 0, &written);
    if (archive::Error error;
        written.sent && !config::RecordSetInTrail(written, status, {}, &error)) {
        std::fprintf(stderr, "vistrel: %s\n", error.Message().c_str());
    }
}

void CVistrelDlg::OnSysCommand(unsigned id) {
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.DoModal();
    }
}

void CVistrelDlg::OnDestroy() {
    config::WriteMainSettings({m_nDelay, m_nTimeZone}, m_shutdownWriter);

    // Before the library goes: the graph window waits for a download of its own to end.
    m_pGraphWindow.reset();
    // An upload still running is cut off: its record stays pending for the next start.
    m_pUploader.reset();

    if (m_hDeviceLibrary) {
        platform::FreeLibrary(m_hDeviceLibrary);
        m_hDeviceLibrary = nullptr;
    }
    g_pfnFindDevice = nullptr;
    g_pfnSendHWriteData = nullptr;
    g_pfnSendHReadData = nullptr;

    // The unit, alarm and interval pages add their settings as they go; then all ten keys
    // replace the file once.
    m_pDeviceInfoPage.reset();
    m_pUnitPage.reset();
    m_pAlarmPage.reset();
    m_pIntervalPage.reset();
    (void)m_shutdownWriter.Commit();

    // The window's timer ends with it.
    if (m_pTimer) m_pTimer->stop();
    CDialogEx::OnDestroy();
}

void CVistrelDlg::moveEvent(QMoveEvent* event) {
    CDialogEx::moveEvent(event);
    for (CibTabCtrl* host : {&m_tabDeviceInfo, &m_tabUnit, &m_tabAlarm, &m_tabInterval}) {
        host->OnMove(0, 0);
    }
}

void CVistrelDlg::showEvent(QShowEvent* event) {
    CDialogEx::showEvent(event);
    for (CibTabCtrl* host : {&m_tabDeviceInfo, &m_tabUnit, &m_tabAlarm, &m_tabInterval}) {
        host->SelectFirstPage(true);
    }
}

void CVistrelDlg::contextMenuEvent(QContextMenuEvent* event) {
    if (m_strAboutItem.empty()) {
        CDialogEx::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    FillContextMenu(menu);
    menu.exec(event->globalPos());
}

void CVistrelDlg::FillContextMenu(QMenu& menu) {
    if (!m_strAboutItem.empty()) {
        QAction* about = menu.addAction(QString::fromStdString(m_strAboutItem));
        QObject::connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    }
    const device::Language language = m_pDeviceInfoPage
                                          ? info::RelabelLanguage(m_pDeviceInfoPage->m_strLanguage)
                                          : device::Language::Chinese;
    QAction* graph = menu.addAction(QString::fromUtf8(viewer::TextsFor(language).menuItem));
    QObject::connect(graph, &QAction::triggered, this, [this] { OnShowGraph(); });
}

void CVistrelDlg::OnShowGraph() {
    if (!m_pGraphWindow) {
        const device::DeviceApi api = Api();
        // A window of this dialog's own (its child, a window of its own on screen): the
        // dialog runs modally, which blocks every window outside it, and a window inside takes
        // input beside it, as an owned window does beside its modal owner. The dialog's boxes
        // still block both.
        m_pGraphWindow = std::make_unique<viewer::CGraphWindow>(api, this);
        m_pGraphWindow->m_zoneOffset = [this] {
            return config::ZoneOffsetOfIndex(m_comboTimeZone.currentIndex());
        };
        m_pGraphWindow->setWindowIcon(m_hIcon);
        if (m_pLastDownload) m_pGraphWindow->ShowRecord(m_pLastDownload);
        m_pGraphWindow->m_onArchived = [this] {
            if (m_pUploader) m_pUploader->Kick();
        };
        if (m_pUploader && m_pGraphWindow->layout() != nullptr) {
            viewer::CGraphWindow* window = m_pGraphWindow.get();
            m_pGraphWindow->layout()->addWidget(new viewer::CServerStatusLine(
                *m_pUploader, [window] { return window->Language(); }, window));
        }
    }
    if (m_pDeviceInfoPage) {
        m_pGraphWindow->SetLanguage(info::RelabelLanguage(m_pDeviceInfoPage->m_strLanguage));
    }
    m_pGraphWindow->show();
    m_pGraphWindow->raise();
    m_pGraphWindow->activateWindow();
}

}  // namespace app
