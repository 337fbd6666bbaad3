#include "info/page.h"

#include <QApplication>

#include "export/history_export.h"
#include "info/device_texts.h"
#include "info/read_logger.h"
#include "res/resource.h"

namespace info {

CConfig1::CConfig1() : CDialogEx(res::FindDialogTemplate(res::IDD_CONFIG1)) {
    UseWhitePageColours();
}

CConfig1::~CConfig1() = default;

device::DeviceApi CConfig1::Api() const {
    return {m_pfnFindDevice, m_pfnSendHReadData, m_pfnSendHWriteData, m_pLibraryOwner};
}

void CConfig1::DoDataExchange(platform::CDataExchange* pDX) {
    using namespace res::info_page;
    // The serial's text: for a serial of digits the "%ld" of its value (no leading zeros); a
    // serial whose bytes are not all digits is shown in hex, never as a negative number.
    std::string serial = device::SerialText(m_serialDigits);
    platform::DDX_Text(pDX, kSerial, serial);
    platform::DDX_Text(pDX, kType, m_strType);
    platform::DDX_Text(pDX, kLanguage, m_strLanguage);
    platform::DDX_Text(pDX, kInterval, m_strInterval);
    platform::DDX_Text(pDX, kDelay, m_strDelay);
    platform::DDX_Text(pDX, kUnit, m_strUnit);
    platform::DDX_Text(pDX, kDeviceTime, m_strDeviceTime);
    platform::DDX_Text(pDX, kTempLimit, m_strTempLimit);
    platform::DDX_Text(pDX, kHumiLimit, m_strHumiLimit);
    platform::DDX_Text(pDX, kNote, m_strDeviceNote);
    if (!pDX->m_bSaveAndValidate) m_shown = DisplayTexts();
}

void CConfig1::OnCommand(int id, int code) {
    if (code == platform::BN_CLICKED && id == res::info_page::kReadDevice) {
        OnReadDevice();
    } else if (code == platform::BN_CLICKED && id == res::info_page::kExportExcel) {
        OnExportExcel();
    } else {
        CDialogEx::OnCommand(id, code);
    }
}

void CConfig1::ApplyPageLabels(device::Language language) {
    for (const LabelText& label : PageLabels())
        SetDlgItemText(label.controlId, label.Text(language));
}

void CConfig1::OnReadDevice() {
    const ReadHooks hooks{[this](device::Language language) { ApplyPageLabels(language); },
                          [this] { UpdateData(false); },
                          {}};
    ReadLogger(*this, Api(), ReadMode::Interactive, hooks);
}

void CConfig1::OnExportExcel() {
    // The download runs on this thread; a wait cursor tells the operator it is working.
    history::ExportHistory(
        *this, Api(), [this] { UpdateData(false); },
        [](bool busy) {
            if (busy) {
                QApplication::setOverrideCursor(Qt::WaitCursor);
            } else {
                QApplication::restoreOverrideCursor();
            }
        },
        m_onDownloaded);
}

int CConfig1::RefreshFromDevice() {
    // A logger that answers what it answered a second ago, on a page nothing changed since,
    // costs its two reads: no decode, no labels, no transfer.
    device::SettingsBytes read{};
    bool decoded = true;
    const ReadHooks hooks{[this](device::Language language) { ApplyPageLabels(language); },
                          [this] {
                              if (DisplayTexts() != m_shown) UpdateData(false);
                          },
                          [&](const device::SettingsBytes& settings) {
                              read = settings;
                              decoded =
                                  m_refreshedSettings != settings || DisplayTexts() != m_refreshed;
                              return !decoded;
                          }};
    m_bRefreshDecoded = true;
    if (ReadLogger(*this, Api(), ReadMode::Silent, hooks) != ReadStatus::Ok) {
        m_refreshedSettings.reset();
        return 0;
    }
    m_bRefreshDecoded = decoded;
    m_refreshedSettings = read;
    m_refreshed = DisplayTexts();
    return 1;
}

void CConfig1::ResetToDisconnected() {
    ResetDisplayTexts();
    UpdateData(false);
}

}  // namespace info
