// Records made without a logger, for the archive's crash tests and benchmarks: any serial,
// start time and length, their samples a function of a seed, so that a test can tell later
// what a record must hold.
#pragma once

#include <cstdint>
#include <string>

#include "archive/archive.h"
#include "device/bytes.h"

namespace archive_test {

inline device::DownloadedRecord SyntheticDownload(
    std::uint32_t serial, device::LoggerTime start, std::size_t samples, std::uint32_t seed,
    device::DeviceType type = device::DeviceType::RepetitiveTH) {
    device::DownloadedRecord d;
    namespace so = device::settings_offset;
    d.settingsBytes[so::kMagic0] = device::kMagic0;
    d.settingsBytes[so::kMagic1] = device::kMagic1;
    device::WriteS16Le(d.settingsBytes, so::kTempHigh, 80);
    device::WriteS16Le(d.settingsBytes, so::kTempLow, 20);
    device::WriteS16Le(d.settingsBytes, so::kHumHigh, 700);
    device::WriteS16Le(d.settingsBytes, so::kHumLow, 300);
    device::WriteU16Le(d.settingsBytes, so::kInterval, 600);
    for (std::size_t i = 0; i < 8; ++i) {
        std::uint32_t v = serial;
        for (std::size_t k = i + 1; k < 8; ++k) v /= 10;
        d.settingsBytes[so::kSerial + i] = static_cast<std::uint8_t>(v % 10);
    }
    d.settingsBytes[so::kFlags] = static_cast<std::uint8_t>(0x80 | static_cast<unsigned>(type));

    device::HistoryHeader h;
    h.startTime = start;
    h.stopTime = start;
    device::AddSeconds(h.stopTime, static_cast<std::uint32_t>(samples) * 600);
    h.recordMarker = device::kRecordMarker;
    h.sampleCount = static_cast<std::int16_t>(samples);
    device::EncodeHistoryHeader(h, d.headerBytes);

    if (type != device::DeviceType::Disposable) d.noteBytes.assign(40, 0);
    // A small generator of our own: the same seed gives the same series on every run.
    std::uint32_t x = seed * 2654435761u + 1;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    d.temperatureBytes.resize(samples * 2);
    for (std::size_t i = 0; i < samples; ++i) {
        device::WriteS16Le(d.temperatureBytes, i * 2, static_cast<std::int16_t>(next() % 200));
    }
    if (type == device::DeviceType::RepetitiveTH) {
        d.humidityBytes.resize(samples * 2);
        for (std::size_t i = 0; i < samples; ++i) {
            device::WriteS16Le(d.humidityBytes, i * 2, static_cast<std::int16_t>(next() % 1000));
        }
    }
    d.settings = device::DecodeSettingsBlock(d.settingsBytes);
    d.header = device::DecodeHistoryHeader(d.headerBytes);
    return d;
}

inline archive::ArchivedRecord SyntheticRecord(
    std::uint32_t serial, device::LoggerTime start, std::size_t samples, std::uint32_t seed,
    device::DeviceType type = device::DeviceType::RepetitiveTH,
    archive::UnixSeconds at = 1766600000) {
    return archive::FromDownloaded(SyntheticDownload(serial, start, samples, seed, type),
                                   {at, "test-host", "1.0.0"})
        .record;
}

// The n-th of a run of distinct trips: serials and start times both vary with n.
inline device::LoggerTime NthStart(std::uint32_t n) {
    device::LoggerTime t{43, 1, 1, 0, 0, 0};
    device::AddSeconds(t, n * 3600);
    return t;
}

}  // namespace archive_test
