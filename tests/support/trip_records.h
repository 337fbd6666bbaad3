// Archived records built from bytes for the server's tests: one logger's trip with a given
// serial, start time and number of samples, consistent in every part (magic bytes, marker,
// count, series lengths), as a download would have read it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "archive/archive.h"
#include "device/bytes.h"
#include "device/history_layout.h"
#include "device/settings_block.h"

namespace testing_support {

// The eight digits of a serial number below 10^8, most significant first.
inline device::SerialDigits SerialOf(std::uint32_t serial) {
    device::SerialDigits digits{};
    for (int i = 7; i >= 0; --i) {
        digits[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(serial % 10);
        serial /= 10;
    }
    return digits;
}

inline archive::ArchivedRecord TripRecord(
    std::uint32_t serial, std::uint8_t startDay, std::uint32_t samples,
    device::DeviceType type = device::DeviceType::RepetitiveTH,
    archive::UnixSeconds downloadedAt = 1'800'000'000, const std::string& host = "site-a") {
    archive::ArchivedRecord r;
    auto& block = r.settingsBytes;
    block[device::settings_offset::kMagic0] = device::kMagic0;
    block[device::settings_offset::kMagic1] = device::kMagic1;
    block[device::settings_offset::kInterval] = 60;
    const device::SerialDigits digits = SerialOf(serial);
    std::copy(digits.begin(), digits.end(), block.begin() + device::settings_offset::kSerial);
    block[device::settings_offset::kFlags] = static_cast<std::uint8_t>(type);  // English

    device::HistoryHeader header;
    header.startTime = {43, 5, startDay, 8, 30, 0};
    header.stopTime = header.startTime;
    device::AddSeconds(header.stopTime, samples * 60);
    header.recordMarker = device::kRecordMarker;
    header.sampleCount = static_cast<std::int16_t>(samples);
    device::EncodeHistoryHeader(header, std::span<std::uint8_t, 243>(r.headerBytes));

    if (type != device::DeviceType::Disposable) r.noteBytes.assign(40, 0x20);
    for (std::uint32_t i = 0; i < samples; ++i) {
        const auto tenths = static_cast<std::uint16_t>(40 + (i % 50));
        r.temperatureBytes.push_back(static_cast<std::uint8_t>(tenths & 0xFF));
        r.temperatureBytes.push_back(static_cast<std::uint8_t>(tenths >> 8));
        if (type == device::DeviceType::RepetitiveTH) {
            r.humidityBytes.push_back(static_cast<std::uint8_t>(500 + i % 100));
            r.humidityBytes.push_back(static_cast<std::uint8_t>((500 + i % 100) >> 8));
        }
    }
    r.host = host;
    r.programVersion = "1.0.0";

    auto& s = r.summary;
    s.serial = serial;
    s.serialDigits = digits;
    s.type = type;
    s.language = device::Language::English;
    s.startTime = header.startTime;
    s.stopTime = header.stopTime;
    s.sampleCount = samples;
    s.firstDownloaded = downloadedAt;
    s.lastDownloaded = downloadedAt;
    return r;
}

// The trip above with alarm limits of 8.0/2.0 °C and 80/20 %RH in its settings block (a
// TripRecord has 0/0): its temperatures (4.0-8.9 °C) pass up to the 41st sample and alarm from
// the 42nd on; its humidity (50-59.9 %RH) passes.
inline archive::ArchivedRecord LimitedTrip(std::uint32_t serial, std::uint8_t startDay,
                                           std::uint32_t samples) {
    archive::ArchivedRecord r = TripRecord(serial, startDay, samples);
    namespace so = device::settings_offset;
    device::WriteS16Le(r.settingsBytes, so::kTempHigh, 80);
    device::WriteS16Le(r.settingsBytes, so::kTempLow, 20);
    device::WriteS16Le(r.settingsBytes, so::kHumHigh, 800);
    device::WriteS16Le(r.settingsBytes, so::kHumLow, 200);
    return r;
}

}  // namespace testing_support
