// The device information page (dialog 132): shows the connected logger's identity and
// settings as texts. Its members are those of info::DeviceRecord, which the read, the
// timer's refresh and the history export fill.
#pragma once

#include <optional>
#include <utility>

#include "device/contract.h"
#include "device/settings_block.h"
#include "export/history_export.h"
#include "info/device_record.h"
#include "platform/dialog.h"

namespace info {

class CConfig1 : public platform::CDialogEx, public DeviceRecord {
  public:
    CConfig1();
    ~CConfig1() override;

    // The entry points the main dialog stores right after creating the page.
    device::FindDeviceFn m_pfnFindDevice = nullptr;
    device::SendHWriteDataFn m_pfnSendHWriteData = nullptr;
    device::SendHReadDataFn m_pfnSendHReadData = nullptr;
    // The library's owner in the window's process (device/library_owner.h), or null.
    device::LibraryOwner* m_pLibraryOwner = nullptr;

    // Button 1031: reads the logger and reports the outcome in a message box.
    void OnReadDevice();
    // Button 1038: downloads the history and builds the workbook.
    void OnExportExcel();
    // Told of each record the export downloaded, once its workbook is saved (the main dialog
    // sets it: the graph window's last download, the archive).
    history::DownloadedHook m_onDownloaded;

    // The timer's silent read: nonzero when the logger was read and the page refreshed.
    int RefreshFromDevice();
    // Whether the last refresh decoded the settings anew: false when the logger answered the
    // bytes of the refresh before and nothing changed the record since, so that the window's
    // labels are still those of its language.
    bool RefreshDecoded() const { return m_bRefreshDecoded; }
    // Back to the texts of the unconnected state, shown at once; labels stay as they are.
    void ResetToDisconnected();

    // The page's own labels in language (the label table of the page).
    void ApplyPageLabels(device::Language language);

  protected:
    void DoDataExchange(platform::CDataExchange* pDX) override;
    void OnCommand(int id, int code) override;

  private:
    device::DeviceApi Api() const;

    using Texts = decltype(std::declval<const DeviceRecord&>().DisplayTexts());
    // What the controls show: every transfer to them sets it.
    Texts m_shown;
    // The settings bytes the last successful refresh read, and the texts it left.
    std::optional<device::SettingsBytes> m_refreshedSettings;
    Texts m_refreshed;
    bool m_bRefreshDecoded = true;
};

}  // namespace info
