// SPDX-License-Identifier: GPL-3.0-or-later
// Archived trips for the web overview's tests: any start time (recent ones for the 7, 30 and 90
// day periods), limits of 2.0-8.0 ℃ (and 20-80 %RH), a given number of samples of which the
// first `above` lie above the high limit, a note and a host of the test's choice.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "archive/archive.h"
#include "device/history_layout.h"
#include "device/settings_block.h"

namespace web_testing {

struct TripShape {
    std::uint32_t serial = 20230001;
    device::LoggerTime start{43, 5, 7, 8, 30, 0};
    std::uint32_t samples = 60;
    std::uint32_t above = 0;  // samples from aboveAt on, at 9.5 ℃
    std::uint32_t aboveAt = 0;
    bool wave = false;  // a daily swing of 3.5-6.5 ℃ (and 45-65 %RH) instead of a saw tooth
    std::uint16_t interval = 60;
    device::DeviceType type = device::DeviceType::RepetitiveTH;
    archive::UnixSeconds downloadedAt = 1'800'000'000;
    std::string host = "site-a";
    std::string note;  // up to 40 bytes as the logger keeps them (code page bytes)
};

inline void PutS16(std::uint8_t* at, std::int16_t v) {
    at[0] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xFF);
    at[1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
}

inline archive::ArchivedRecord Trip(const TripShape& shape) {
    archive::ArchivedRecord r;
    auto& block = r.settingsBytes;
    namespace off = device::settings_offset;
    block[off::kMagic0] = device::kMagic0;
    block[off::kMagic1] = device::kMagic1;
    PutS16(&block[off::kTempHigh], 80);
    PutS16(&block[off::kTempLow], 20);
    PutS16(&block[off::kHumHigh], 800);
    PutS16(&block[off::kHumLow], 200);
    block[off::kInterval] = static_cast<std::uint8_t>(shape.interval & 0xFF);
    block[off::kInterval + 1] = static_cast<std::uint8_t>(shape.interval >> 8);
    // The clock as read at the download: the stop time.
    device::LoggerTime clock = shape.start;
    device::AddSeconds(clock, shape.samples * shape.interval);
    clock.ToBytes(std::span<std::uint8_t, 6>(&block[off::kClock], 6));
    std::uint32_t digits = shape.serial;
    for (int i = 7; i >= 0; --i) {
        block[off::kSerial + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(digits % 10);
        digits /= 10;
    }
    block[off::kFlags] = static_cast<std::uint8_t>(shape.type);  // English

    device::HistoryHeader header;
    header.startTime = shape.start;
    header.stopTime = clock;
    header.recordMarker = device::kRecordMarker;
    header.sampleCount = static_cast<std::int16_t>(shape.samples);
    device::EncodeHistoryHeader(header, std::span<std::uint8_t, 243>(r.headerBytes));

    if (shape.type != device::DeviceType::Disposable) {
        r.noteBytes.assign(40, 0x20);
        for (std::size_t i = 0; i < shape.note.size() && i < 40; ++i) {
            r.noteBytes[i] = static_cast<std::uint8_t>(shape.note[i]);
        }
    }
    for (std::uint32_t i = 0; i < shape.samples; ++i) {
        std::uint8_t t[2];
        const double phase = 2 * 3.14159265358979 * i * shape.interval / 86400.0;
        const bool above = i >= shape.aboveAt && i < shape.aboveAt + shape.above;
        const auto normal = shape.wave ? static_cast<std::int16_t>(50 + 15 * std::sin(phase))
                                       : static_cast<std::int16_t>(50 + i % 20);
        PutS16(t, above ? std::int16_t{95} : normal);
        r.temperatureBytes.insert(r.temperatureBytes.end(), t, t + 2);
        if (shape.type == device::DeviceType::RepetitiveTH) {
            std::uint8_t h[2];
            PutS16(h, shape.wave ? static_cast<std::int16_t>(550 + 100 * std::cos(phase))
                                 : static_cast<std::int16_t>(500 + i % 100));
            r.humidityBytes.insert(r.humidityBytes.end(), h, h + 2);
        }
    }
    r.host = shape.host;
    r.programVersion = "1.0.0";

    auto& s = r.summary;
    s.serial = shape.serial;
    s.type = shape.type;
    s.language = device::Language::English;
    s.startTime = header.startTime;
    s.stopTime = header.stopTime;
    s.sampleCount = shape.samples;
    s.firstDownloaded = shape.downloadedAt;
    s.lastDownloaded = shape.downloadedAt;
    return r;
}

}  // namespace web_testing
