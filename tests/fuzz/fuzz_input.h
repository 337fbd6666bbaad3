// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as a record: the settings block, the history header, 40 note bytes, then the
// series. When the first byte is odd, the bytes are shaped as a download would be (magic bytes,
// record marker, series as long as the header's count says) and go through the archive's own
// conversion, so that the deeper paths are reached; otherwise they stay as they came.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/archive.h"
#include "device/download.h"

inline archive::ArchivedRecord RecordFromBytes(std::span<const std::uint8_t> bytes) {
    archive::ArchivedRecord archived;
    std::size_t at = 0;
    const auto take = [&](std::span<std::uint8_t> to) {
        for (auto& b : to) b = at < bytes.size() ? bytes[at++] : 0;
    };
    take(archived.settingsBytes);
    take(archived.headerBytes);
    const std::size_t note = std::min<std::size_t>(bytes.size() - std::min(at, bytes.size()), 40);
    archived.noteBytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + note));
    at += note;
    const std::span<const std::uint8_t> series = bytes.subspan(std::min(at, bytes.size()));
    if (bytes.empty() || (bytes[0] & 1) == 0) {
        const std::size_t half = series.size() / 2;
        archived.temperatureBytes.assign(series.begin(),
                                         series.begin() + static_cast<std::ptrdiff_t>(half));
        archived.humidityBytes.assign(series.begin() + static_cast<std::ptrdiff_t>(half),
                                      series.end());
        return archived;
    }
    device::DownloadedRecord download;
    download.settingsBytes = archived.settingsBytes;
    download.settingsBytes[device::settings_offset::kMagic0] = device::kMagic0;
    download.settingsBytes[device::settings_offset::kMagic1] = device::kMagic1;
    download.settings = device::DecodeSettingsBlock(download.settingsBytes);
    download.headerBytes = archived.headerBytes;
    download.headerBytes[device::header_offset::kRecordMarker] = device::kRecordMarker;
    // At most the samples the bytes hold, as a 16-bit little-endian count.
    const std::size_t perSample = download.hasHumidity() ? 4 : 2;
    const std::size_t count = std::min<std::size_t>(
        series.size() / perSample,
        static_cast<std::size_t>(
            download.headerBytes[device::header_offset::kSampleCount] |
            (download.headerBytes[device::header_offset::kSampleCount + 1] & 0x7F) << 8));
    download.headerBytes[device::header_offset::kSampleCount] = static_cast<std::uint8_t>(count);
    download.headerBytes[device::header_offset::kSampleCount + 1] =
        static_cast<std::uint8_t>(count >> 8);
    download.header = device::DecodeHistoryHeader(download.headerBytes);
    if (download.type() != device::DeviceType::Disposable) {
        download.noteBytes = archived.noteBytes;
        download.noteBytes.resize(40, 0x20);
    }
    download.temperatureBytes.assign(series.begin(),
                                     series.begin() + static_cast<std::ptrdiff_t>(count * 2));
    if (download.hasHumidity()) {
        download.humidityBytes.assign(series.begin() + static_cast<std::ptrdiff_t>(count * 2),
                                      series.begin() + static_cast<std::ptrdiff_t>(count * 4));
    }
    archive::Conversion converted = archive::FromDownloaded(download, {});
    return converted.error.ok() ? converted.record : archived;
}
