// The download of a logger's record: the settings block, the history header, the note and
// both sample series, in the order the export makes its transfers. The result is plain data
// that the workbook, the command line, the graph, the report and the archive all start from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "device/history_layout.h"
#include "device/logger_session.h"
#include "device/settings_block.h"

namespace device {

enum class DownloadStatus {
    Ok,
    OpenFailed,  // also: the entry points are not bound
    SettingsReadFailed,
    NoSettings,  // the settings block lacks its magic bytes
    HeaderReadFailed,
    NoRecord,            // recordMarker is not 0x55
    InvalidSampleCount,  // 32768 or more samples (negative as stored)
    NoteReadFailed,
    OutOfMemory,
    SampleReadFailed,
};

using HeaderBytes = std::array<std::uint8_t, kHistoryHeaderLength>;

// What the logger's clock is compared with: the PC's UTC clock when the settings block (which
// holds the logger's clock) was read, and the logger's zone where the caller knows it. The
// logger keeps local time of the zone it was last set in and never reports that zone.
struct ClockReading {
    std::int64_t pcUtc = 0;                         // Unix seconds
    std::optional<std::int32_t> zoneOffsetSeconds;  // east of UTC: +08:00 is 28800

    bool operator==(const ClockReading&) const = default;
};

// The PC's UTC clock now, in whole Unix seconds.
std::int64_t PcUtcNow();

struct DownloadedRecord {
    // Set as each step succeeds, so that a failed download still tells what it had read.
    std::optional<SettingsBlock> settings;
    SettingsBytes settingsBytes{};
    // Set by DownloadRecord as the settings block is read (zone unknown); the caller that knows
    // the logger's zone adds it. None for a record that was never compared with a PC's clock.
    std::optional<ClockReading> clockReading;
    std::optional<HistoryHeader> header;
    HeaderBytes headerBytes{};
    // The 40 note bytes as read; empty for a disposable logger, which has no note.
    std::vector<std::uint8_t> noteBytes;
    // Raw little-endian series bytes, two per sample, exactly sampleCount * 2 of them;
    // humidity only for a temperature/humidity logger.
    std::vector<std::uint8_t> temperatureBytes;
    std::vector<std::uint8_t> humidityBytes;

    DeviceType type() const { return settings ? settings->deviceType() : DeviceType::Disposable; }
    bool hasHumidity() const { return type() == DeviceType::RepetitiveTH; }
    std::size_t sampleCount() const { return temperatureBytes.size() / 2; }
    // Sample i of a series in tenths (of a degree in the logger's unit, or of %RH).
    std::int16_t Temperature(std::size_t i) const;
    std::int16_t Humidity(std::size_t i) const;
    // The time of every sample as the workbook lists it: the header's start time, advanced by
    // one AddSeconds of the interval per sample (the logger's carries allow one step at a time).
    std::vector<LoggerTime> SampleTimes() const;
};

// Called after each 200-byte page of the temperature series: pages done, pages in all.
using DownloadProgress = std::function<void(std::size_t done, std::size_t total)>;

// Opens the session if it is not open yet, then: the settings block (magic bytes checked), the
// header (a record, a valid count), the note unless the logger is disposable, then both series
// in 200-byte pages, a temperature/humidity logger alternating temperature and humidity page by
// page. The first failing step ends it; the session stays open either way, so that a caller
// can tell a failure while it still holds the logger and close afterwards.
DownloadStatus DownloadRecord(LoggerSession& session, DownloadedRecord& record,
                              const DownloadProgress& progress = {});

}  // namespace device
