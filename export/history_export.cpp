#include "export/history_export.h"

#include <array>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "device/directory_sector.h"
#include "device/history_layout.h"
#include "device/settings_block.h"
#include "export/cell_map.h"
#include "export/excel_exporter.h"
#include "export/summary_texts.h"
#include "info/device_texts.h"
#include "platform/message_box.h"
#include "platform/open_logger.h"

namespace history {
namespace {

int g_nExportsRunning = 0;

// Marks the export as running for its whole length and drives the window's busy indication.
class ExportScope {
  public:
    explicit ExportScope(const std::function<void(bool)>& showBusy) : m_showBusy(showBusy) {
        ++g_nExportsRunning;
        SetBusy(true);
    }
    ExportScope(const ExportScope&) = delete;
    ExportScope& operator=(const ExportScope&) = delete;
    ~ExportScope() {
        SetBusy(false);
        --g_nExportsRunning;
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

    const std::function<void(bool)>& m_showBusy;
    bool m_bBusy = false;
};

// Spare bytes behind each series, so that every transfer is a whole page.
constexpr std::size_t kSpareBytes = 400;

// A fresh zeroed buffer in place of the earlier export's; false when memory runs out.
bool Allocate(std::vector<std::uint8_t>& buffer, std::size_t size) {
    try {
        std::vector<std::uint8_t> fresh(size);
        buffer.swap(fresh);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

ExportStatus Download(info::DeviceRecord& record, platform::OpenLogger& logger) {
    using device::OP_READ_MEMORY;

    // 1-3. Open, read the settings block and decode it into the page's texts.
    if (!logger.Open()) return ExportStatus::OpenFailed;
    device::SettingsBytes settings{};
    if (!logger.Read(device::OP_READ_SETTINGS, settings.data(), device::kSettingsLength, 0)) {
        return ExportStatus::SettingsReadFailed;
    }
    const auto block = device::DecodeSettingsBlock(settings);
    if (!block) return ExportStatus::NoSettings;
    info::DecodeIntoRecord(record, *block, info::DecodeVariant::Export);

    // 4-6. The history header and its summary texts.
    std::array<std::uint8_t, 256> work{};
    if (!logger.Read(OP_READ_MEMORY, work.data(), device::kHistoryHeaderLength,
                     device::kHistoryHeaderAddress)) {
        return ExportStatus::HeaderReadFailed;
    }
    const auto header = device::DecodeHistoryHeader(work);
    if (!header || !header->HasRecord()) return ExportStatus::NoRecord;
    // Counts from 32768 on are stored as negative numbers; nothing can be built from them.
    if (header->sampleCount < 0) return ExportStatus::InvalidSampleCount;
    StoreSummaryTexts(MakeSummaryTexts(*header, record.m_strLanguage), record);
    record.m_timeCursor = header->startTime;

    // 7. The note, which a disposable logger does not have.
    work.fill(0);
    if (IsDisposableName(record.m_strType)) {
        record.m_strDeviceNote.clear();
    } else {
        if (!logger.Read(OP_READ_MEMORY, work.data(), device::kNoteReadLength,
                         device::kNoteAreaAddress)) {
            return ExportStatus::NoteReadFailed;
        }
        record.m_strDeviceNote = info::NoteText(std::span(work).first(device::kNoteMaxBytes));
    }

    // 8-10. Both series in 200-byte pages, a temperature/humidity logger alternating.
    const std::size_t n = static_cast<std::size_t>(header->sampleCount) * 2;
    const bool humidity = IsRepetitiveTHName(record.m_strType);
    if (!Allocate(record.m_pTempSamples, n + kSpareBytes)) return ExportStatus::OutOfMemory;
    if (humidity) {
        if (!Allocate(record.m_pHumiSamples, n + kSpareBytes)) return ExportStatus::OutOfMemory;
    } else {
        record.m_pHumiSamples = {};
    }
    constexpr std::size_t kPage = device::kHistoryPageLength;
    for (std::size_t offset = 0; offset < n; offset += kPage) {
        const auto at = static_cast<std::uint32_t>(offset);
        if (!logger.Read(OP_READ_MEMORY, record.m_pTempSamples.data() + offset, kPage,
                         device::HistoryAddress(device::Series::Temperature, at, humidity))) {
            return ExportStatus::SampleReadFailed;
        }
        if (humidity && !logger.Read(OP_READ_MEMORY, record.m_pHumiSamples.data() + offset, kPage,
                                     device::HistoryAddress(device::Series::Humidity, at, true))) {
            return ExportStatus::SampleReadFailed;
        }
    }
    return ExportStatus::Ok;
}

}  // namespace

std::string_view ExportMessage(ExportStatus status) {
    switch (status) {
        case ExportStatus::Ok:
            return kExportSucceededMessage;
        case ExportStatus::NoLibrary:
            return kNoLibraryMessage;
        case ExportStatus::OpenFailed:
            return "Failed to open vistrel device!";
        case ExportStatus::SettingsReadFailed:
            return "Failed to get setting information";
        case ExportStatus::NoSettings:
            return "No setting information";
        case ExportStatus::HeaderReadFailed:
            return kHeaderReadFailedMessage;
        case ExportStatus::NoRecord:
            return "设备没有可以导出的记录数据";
        case ExportStatus::InvalidSampleCount:
            return kInvalidSampleCountMessage;
        case ExportStatus::NoteReadFailed:
            return "Failed to read media 2";
        case ExportStatus::OutOfMemory:
            return "内存不够，数据无法正常导出！！";
        case ExportStatus::SampleReadFailed:
            return "读取历史数据错误！中断...";
        case ExportStatus::WorkbookFailed:
            return "Failed to make Excel!";
    }
    return {};
}

ExportStatus ExportHistory(info::DeviceRecord& record, const device::DeviceApi& api,
                           const std::function<void()>& refreshControls,
                           const std::function<void(bool)>& showBusy) {
    ExportScope scope(showBusy);
    if (!api.findDevice || !api.sendHReadData) {
        scope.Tell(ExportMessage(ExportStatus::NoLibrary));
        return ExportStatus::NoLibrary;
    }

    // Held for the whole download: a failure's box (shown below) finds the logger still open.
    platform::OpenLogger logger(api);
    const ExportStatus downloaded = Download(record, logger);
    if (downloaded != ExportStatus::Ok) {
        scope.Tell(ExportMessage(downloaded));
        return downloaded;  // the handle closes now, after the box
    }
    logger.Close();
    if (refreshControls) refreshControls();

    ExcelExporter exporter;
    const ExportStatus built =
        exporter.BuildWorkbook(&record) == 0 ? ExportStatus::Ok : ExportStatus::WorkbookFailed;
    scope.Tell(ExportMessage(built));
    return built;
}

bool ExportInProgress() { return g_nExportsRunning > 0; }

}  // namespace history
