#include "device/download.h"

#include <chrono>
#include <new>

#include "device/bytes.h"

namespace device {
namespace {

// Spare bytes behind each series, so that every transfer is a whole page.
constexpr std::size_t kSpareBytes = kHistoryPageLength * 2;

bool Allocate(std::vector<std::uint8_t>& buffer, std::size_t size) {
    try {
        std::vector<std::uint8_t> fresh(size);
        buffer.swap(fresh);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

std::int16_t DownloadedRecord::Temperature(std::size_t i) const {
    return ReadS16Le(temperatureBytes, i * 2);
}

std::int16_t DownloadedRecord::Humidity(std::size_t i) const {
    return ReadS16Le(humidityBytes, i * 2);
}

std::int64_t PcUtcNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<LoggerTime> DownloadedRecord::SampleTimes() const {
    std::vector<LoggerTime> times;
    times.reserve(sampleCount());
    LoggerTime t = header ? header->startTime : LoggerTime{};
    const std::uint32_t interval = settings ? settings->intervalSeconds : 0;
    for (std::size_t i = 0; i < sampleCount(); ++i) {
        times.push_back(t);
        AddSeconds(t, interval);
    }
    return times;
}

DownloadStatus DownloadRecord(LoggerSession& session, DownloadedRecord& record,
                              const DownloadProgress& progress) {
    if (!session.IsOpen() && !session.Open()) return DownloadStatus::OpenFailed;

    if (!session.ReadSettings(record.settingsBytes)) return DownloadStatus::SettingsReadFailed;
    record.clockReading = ClockReading{PcUtcNow(), std::nullopt};
    record.settings = DecodeSettingsBlock(record.settingsBytes);
    if (!record.settings) return DownloadStatus::NoSettings;

    if (!session.ReadMemory(kHistoryHeaderAddress, record.headerBytes)) {
        return DownloadStatus::HeaderReadFailed;
    }
    const auto header = DecodeHistoryHeader(record.headerBytes);
    if (!header || !header->HasRecord()) return DownloadStatus::NoRecord;
    // Counts from 32768 on are stored as negative numbers; nothing can be built from them.
    if (header->sampleCount < 0) return DownloadStatus::InvalidSampleCount;
    record.header = header;

    record.noteBytes.clear();
    if (record.type() != DeviceType::Disposable) {
        record.noteBytes.assign(kNoteReadLength, 0);
        if (!session.ReadMemory(kNoteAreaAddress, record.noteBytes)) {
            return DownloadStatus::NoteReadFailed;
        }
    }

    const std::size_t n = static_cast<std::size_t>(header->sampleCount) * 2;
    const bool humidity = record.hasHumidity();
    if (!Allocate(record.temperatureBytes, n + kSpareBytes)) return DownloadStatus::OutOfMemory;
    if (humidity) {
        if (!Allocate(record.humidityBytes, n + kSpareBytes)) return DownloadStatus::OutOfMemory;
    } else {
        record.humidityBytes.clear();
    }
    constexpr std::size_t kPage = kHistoryPageLength;
    const std::size_t pages = (n + kPage - 1) / kPage;
    for (std::size_t page = 0; page < pages; ++page) {
        const std::size_t offset = page * kPage;
        const auto at = static_cast<std::uint32_t>(offset);
        if (!session.ReadMemory(HistoryAddress(Series::Temperature, at, humidity),
                                std::span(record.temperatureBytes).subspan(offset, kPage))) {
            return DownloadStatus::SampleReadFailed;
        }
        if (humidity &&
            !session.ReadMemory(HistoryAddress(Series::Humidity, at, true),
                                std::span(record.humidityBytes).subspan(offset, kPage))) {
            return DownloadStatus::SampleReadFailed;
        }
        if (progress) progress(page + 1, pages);
    }
    record.temperatureBytes.resize(n);
    if (humidity) record.humidityBytes.resize(n);
    return DownloadStatus::Ok;
}

}  // namespace device
