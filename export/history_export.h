// The history export behind the page's Excel button: download into the page's record, then
// the workbook.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "device/contract.h"
#include "device/download.h"
#include "info/device_record.h"
#include "ops/messages.h"
#include "platform/locations.h"

namespace history {

// How an export ended; every value has shown its own message box (ops/messages.h).
using ExportStatus = ops::ExportStatus;

inline constexpr const char* kNoLibraryMessage = ops::kExportNoLibraryText.data();
inline constexpr const char* kExportSucceededMessage = ops::kExportSucceededText.data();

// The text of the box that ends an export with this status, from the operations' table; empty
// for WorkbookNotSaved, whose box names the file (CannotWriteMessage).
inline std::string_view ExportMessage(ExportStatus status) { return ops::MessageOf(status); }

// The box after a saved workbook. Portable, the workbook lies in the program's folder, as
// kExportSucceededMessage says; installed it does not, so the box says "导出成功！" and gives
// the workbook's full path on the next line.
std::string ExportSucceededText(platform::InstallMode mode, std::string_view workbookPath);

// The export's status for how a record download ended.
ExportStatus ExportStatusOf(device::DownloadStatus status);

// What a download read goes into the page as far as it got: the settings decoded as the export
// decodes them, the summary texts of the header, the note and the sample buffers, the way the
// window's export leaves them for the workbook builder.
void StoreDownloadIntoPage(info::DeviceRecord& record, const device::DownloadedRecord& read,
                           device::DownloadStatus status);

// Told of the record an export downloaded, once its workbook is saved and before the final box:
// where the window keeps its last download and archives it.
using DownloadedHook = std::function<void(const device::DownloadedRecord&)>;

// Runs the whole export with its message boxes. Once the logger is open, a failure's box is
// shown while it is still open and the handle is closed after the box; on success the handle is
// closed first, then refreshControls is called (so the page shows what was just read), then the
// workbook is built. showBusy(true) is called as the export starts and showBusy(false) before
// its final box, so the window can show a busy cursor while the logger works. onDownloaded is
// called once the workbook is saved.
ExportStatus ExportHistory(info::DeviceRecord& record, const device::DeviceApi& api,
                           const std::function<void()>& refreshControls,
                           const std::function<void(bool)>& showBusy = {},
                           const DownloadedHook& onDownloaded = {});

// While it runs, the export counts itself in record.m_nExportsRunning and lists its session in
// record.m_exportSessions (info::DeviceRecord::ExportInProgress, ExportHoldsLogger).

}  // namespace history
