#include "export/history_export.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "device/directory_sector.h"
#include "device/download.h"
#include "device/history_layout.h"
#include "device/settings_block.h"
#include "export/cell_map.h"
#include "export/excel_exporter.h"
#include "export/summary_texts.h"
#include "info/device_texts.h"
#include "platform/message_box.h"

namespace history {
namespace {

// While it lives, the export's session is listed on its record, so that the record can tell
// whether an export holds its logger open.
class SessionWatch {
  public:
    SessionWatch(info::DeviceRecord& record, const device::LoggerSession& session)
        : m_record(record), m_session(session) {
        m_record.m_exportSessions.push_back(&m_session);
    }
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;
    ~SessionWatch() { std::erase(m_record.m_exportSessions, &m_session); }

  private:
    info::DeviceRecord& m_record;
    const device::LoggerSession& m_session;
};

// Marks the export as running on its record for its whole length and drives the window's busy
// indication.
class ExportScope {
  public:
    ExportScope(info::DeviceRecord& record, const std::function<void(bool)>& showBusy)
        : m_record(record), m_showBusy(showBusy) {
        ++m_record.m_nExportsRunning;
        SetBusy(true);
    }
    ExportScope(const ExportScope&) = delete;
    ExportScope& operator=(const ExportScope&) = delete;
    ~ExportScope() {
        SetBusy(false);
        --m_record.m_nExportsRunning;
    }

    // The final box is the operator's to answer: no busy cursor over it.
    void Tell(std::string_view message) {
        SetBusy(false);
        platform::ShowMessage(std::string(message));
    }

  private:
    void SetBusy(bool busy) {
        if (busy == m_bBusy) return;
        m_bBusy = busy;
        if (m_showBusy) m_showBusy(busy);
    }

    info::DeviceRecord& m_record;
    const std::function<void(bool)>& m_showBusy;
    bool m_bBusy = false;
};

// A window exports again and again: its heap keeps the blocks of an export (the value array and
// its strings, the workbook's tables: some 9 MB for a full logger) for the next one, instead of
// glibc handing them back to the kernel and every page faulting in anew (about 1,100 faults an
// export). The process holds on to at most what its largest export needed.
void KeepExportMemory() {
    static const bool kept = [] {
        ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return true;
    }();
    (void)kept;
}

// Spare bytes the page keeps behind each series, as whole-page transfers left them.
constexpr std::size_t kSpareBytes = 400;

std::vector<std::uint8_t> PageBuffer(const std::vector<std::uint8_t>& series, std::size_t size) {
    std::vector<std::uint8_t> buffer(series);
    buffer.resize(size, 0);
    return buffer;
}

}  // namespace

ExportStatus ExportStatusOf(device::DownloadStatus status) {
    using device::DownloadStatus;
    switch (status) {
        case DownloadStatus::Ok:
            return ExportStatus::Ok;
        case DownloadStatus::OpenFailed:
            return ExportStatus::OpenFailed;
        case DownloadStatus::SettingsReadFailed:
            return ExportStatus::SettingsReadFailed;
        case DownloadStatus::NoSettings:
            return ExportStatus::NoSettings;
        case DownloadStatus::HeaderReadFailed:
            return ExportStatus::HeaderReadFailed;
        case DownloadStatus::NoRecord:
            return ExportStatus::NoRecord;
        case DownloadStatus::InvalidSampleCount:
            return ExportStatus::InvalidSampleCount;
        case DownloadStatus::NoteReadFailed:
            return ExportStatus::NoteReadFailed;
        case DownloadStatus::OutOfMemory:
            return ExportStatus::OutOfMemory;
        case DownloadStatus::SampleReadFailed:
            return ExportStatus::SampleReadFailed;
    }
    return ExportStatus::SampleReadFailed;
}

void StoreDownloadIntoPage(info::DeviceRecord& record, const device::DownloadedRecord& read,
                           device::DownloadStatus status) {
    using device::DownloadStatus;
    if (!read.settings) return;
    info::DecodeIntoRecord(record, *read.settings, info::DecodeVariant::Export);
    if (!read.header) return;
    StoreSummaryTexts(MakeSummaryTexts(*read.header, record.m_strLanguage), record);
    record.m_timeCursor = read.header->startTime;
    if (status == DownloadStatus::NoteReadFailed) return;
    record.m_strDeviceNote =
        read.noteBytes.empty()
            ? std::string()
            : info::NoteText(std::span(read.noteBytes)
                                 .first(std::min(read.noteBytes.size(), device::kNoteMaxBytes)));
    const std::size_t n = static_cast<std::size_t>(read.header->sampleCount) * 2 + kSpareBytes;
    record.m_pTempSamples = PageBuffer(read.temperatureBytes, n);
    record.m_pHumiSamples =
        read.hasHumidity() ? PageBuffer(read.humidityBytes, n) : std::vector<std::uint8_t>{};
}

std::string ExportSucceededText(platform::InstallMode mode, std::string_view workbookPath) {
    if (mode == platform::InstallMode::Portable) return kExportSucceededMessage;
    return "导出成功！\n" + std::string(workbookPath);
}

ExportStatus ExportHistory(info::DeviceRecord& record, const device::DeviceApi& api,
                           const std::function<void()>& refreshControls,
                           const std::function<void(bool)>& showBusy,
                           const DownloadedHook& onDownloaded) {
    ExportScope scope(record, showBusy);
    if (!api.findDevice || !api.sendHReadData) {
        scope.Tell(ExportMessage(ExportStatus::NoLibrary));
        return ExportStatus::NoLibrary;
    }

    // Held for the whole download: a failure's box (shown below) finds the logger still open.
    device::LoggerSession logger(api);
    const SessionWatch watch(record, logger);
    device::DownloadedRecord read;
    const device::DownloadStatus status = device::DownloadRecord(logger, read);
    StoreDownloadIntoPage(record, read, status);
    const ExportStatus downloaded = ExportStatusOf(status);
    if (downloaded != ExportStatus::Ok) {
        scope.Tell(ExportMessage(downloaded));
        return downloaded;  // the handle closes now, after the box
    }
    logger.Close();
    if (refreshControls) refreshControls();

    KeepExportMemory();
    ExcelExporter exporter;
    const int workbook = exporter.BuildWorkbook(&record);
    if (workbook == kWorkbookNotSaved) return ExportStatus::WorkbookNotSaved;  // told already
    const ExportStatus built = workbook == 0 ? ExportStatus::Ok : ExportStatus::WorkbookFailed;
    if (built != ExportStatus::Ok) {
        scope.Tell(ExportMessage(built));
        return built;
    }
    if (onDownloaded) onDownloaded(read);
    scope.Tell(ExportSucceededText(platform::CurrentLocations().mode,
                                   DefaultWorkbookPath(record.m_serialDigits)));
    return built;
}

}  // namespace history
