// The logger's side of its memory, written down the way the logger keeps it: which byte of the
// settings block holds what, the history header it writes at the end of a recording, where
// each sample of each series lies, its note and its FAT directory names.
//
// None of this comes from device/: the simulated logger is the other end of the wire, and the
// program's codecs are what the tests check against it. Were the simulator to use them, a
// mistake in one (a wrong address in the history map, a field at the wrong offset) would be
// made on both sides at once and no test could see it. So the simulator shares only the
// contract (device/contract.h: entry points, opcodes, area addresses and sizes) and the generic
// little-endian byte helpers (device/bytes.h, which know no layout); the layouts below are
// written independently, in the logger's terms (sample numbers, not byte offsets).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "device/contract.h"

namespace sim {

// Byte 29 of a settings read: bit 7 set for a Chinese logger, bits 5 and 6 the kind of logger.
enum class LoggerType : std::uint8_t {
    Disposable = 0x00,    // temperature, one trip, cannot be configured
    RepetitiveTI = 0x20,  // dry ice
    RepetitiveT = 0x40,
    RepetitiveTH = 0x60,  // temperature and humidity
};
enum class Language { Chinese, English };

inline constexpr std::uint8_t kChineseFlag = 0x80;
inline constexpr std::uint8_t kTypeBits = 0x60;
LoggerType TypeOfFlags(std::uint8_t flags);
std::uint8_t FlagsOf(LoggerType type, Language language);

// A time as the logger keeps it: year - 1980, month, day, hour, minute, second.
struct Time {
    std::uint8_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    bool operator==(const Time&) const = default;
};
bool IsValidTime(const Time& t);
// t plus seconds on the calendar; nothing when t is no valid time or the result leaves the
// years the logger can keep (1980..2235).
std::optional<Time> TimeAfter(const Time& t, std::int64_t seconds);
// Seconds from 1970-01-01 00:00:00 to t on the same clock; nothing when t is no valid time.
std::optional<std::int64_t> SecondsOf(const Time& t);
// The time a clock reading seconds from 1970-01-01 00:00:00 shows; nothing outside the
// logger's years.
std::optional<Time> TimeAtSeconds(std::int64_t seconds);
// The offset of a zone as byte 29 of a settings write names it: 0 +08:00, 1 +00:00.
std::int32_t ZoneOffsetSeconds(std::uint8_t zone);
void PutTime(std::span<std::uint8_t> bytes, std::size_t at, const Time& t);
Time GetTime(std::span<const std::uint8_t> bytes, std::size_t at);

// The settings block as the logger stores it. Temperatures and humidities are signed 16-bit
// tenths (of the unit, of %RH), little-endian like every number of the logger.
using SettingsBlock = std::array<std::uint8_t, device::kSettingsLength>;
namespace settings_at {
inline constexpr std::size_t kMagic = 0;        // 5A A5
inline constexpr std::size_t kUnit = 3;         // 0 Celsius, 1 Fahrenheit
inline constexpr std::size_t kTempHigh = 4;     // s16 tenths
inline constexpr std::size_t kTempLow = 6;      // s16 tenths
inline constexpr std::size_t kHumHigh = 8;      // s16 tenths of %RH
inline constexpr std::size_t kHumLow = 10;      // s16 tenths of %RH
inline constexpr std::size_t kInterval = 12;    // u16 seconds
inline constexpr std::size_t kStartDelay = 14;  // u8 minutes
inline constexpr std::size_t kClock = 15;       // Time
inline constexpr std::size_t kSerial = 21;      // eight digits 0-9, most significant first
inline constexpr std::size_t kFlags = 29;       // answered: the device flags; written: time zone
}  // namespace settings_at
inline constexpr std::uint8_t kMagic[2] = {0x5A, 0xA5};
static_assert(settings_at::kSerial + 8 == settings_at::kFlags);
static_assert(settings_at::kFlags + 1 == std::tuple_size_v<SettingsBlock>);

// The history header the logger writes when a recording ends: its own statistics over the
// samples, the times, a record marker and the number of samples.
using HeaderBytes = std::array<std::uint8_t, device::kHistoryHeaderLength>;
namespace header_at {
inline constexpr std::size_t kHumAvg = 0;  // s16 tenths of %RH
inline constexpr std::size_t kHumMin = 2;
inline constexpr std::size_t kHumMax = 4;
inline constexpr std::size_t kTempMkt = 6;  // s16 tenths of a degree
inline constexpr std::size_t kTempAvg = 8;
inline constexpr std::size_t kTempMin = 10;
inline constexpr std::size_t kTempMax = 12;
inline constexpr std::size_t kTotalTime = 14;     // years, months, days, hours, minutes, seconds
inline constexpr std::size_t kStopTime = 20;      // Time of the last sample
inline constexpr std::size_t kStartTime = 26;     // Time of the first sample
inline constexpr std::size_t kMarker = 50;        // 0x55 when a record is kept
inline constexpr std::size_t kSampleCount = 240;  // s16
}  // namespace header_at
inline constexpr std::uint8_t kRecordMarker = 0x55;
static_assert(header_at::kSampleCount + 2 <= std::tuple_size_v<HeaderBytes>);

// The logger's memory. Low memory, addresses 0..0x3FFF, holds the first part of each series
// and, at the contract's header address, the history header; high memory from 0x21F5000 the
// rest of each series.
inline constexpr std::uint32_t kLowMemorySize = 0x4000;
inline constexpr std::uint32_t kHighMemoryBase = 0x21F5000;
inline constexpr std::uint32_t kHighMemorySize = 51200;  // 256 pages of 200 bytes
static_assert(device::kHistoryHeaderAddress + device::kHistoryHeaderLength <= kLowMemorySize);

enum class Series { Temperature, Humidity };

// Where the logger puts its samples, two bytes each (s16 tenths, little-endian):
//   temperature/humidity logger: samples 0..3599 of temperature from address 0 and of humidity
//     from 0x1D00; the rest of temperature from 0x21F5000, of humidity from 0x21F9200;
//   every other logger: samples 0..7199 from address 0, the rest from 0x21F5000.
struct SeriesPlace {
    std::uint32_t lowBase;
    std::uint32_t lowSamples;
    std::uint32_t highBase;
    std::uint32_t highSamples;
};
// Samples per series: 32767 (the signed count) for most loggers; a temperature/humidity
// logger holds 3600 low and 8448 high ones, its humidity continuation starting right after
// the temperature one.
inline constexpr int kMaxSamples = 32767;
inline constexpr int kMaxSamplesTH = 12048;
constexpr int SampleCapacity(LoggerType type) {
    return type == LoggerType::RepetitiveTH ? kMaxSamplesTH : kMaxSamples;
}

constexpr SeriesPlace PlaceOf(LoggerType type, Series series) {
    if (type != LoggerType::RepetitiveTH) return {0, 7200, kHighMemoryBase, kMaxSamples - 7200};
    if (series == Series::Temperature) return {0, 3600, kHighMemoryBase, kMaxSamplesTH - 3600};
    return {0x1D00, 3600, 0x21F9200, kMaxSamplesTH - 3600};
}

// Each part of each series lies inside the memory, and no two parts of one logger overlap.
namespace check {
constexpr std::uint32_t LowEnd(const SeriesPlace& p) { return p.lowBase + 2 * p.lowSamples; }
constexpr std::uint32_t HighEnd(const SeriesPlace& p) { return p.highBase + 2 * p.highSamples; }
inline constexpr SeriesPlace kT = PlaceOf(LoggerType::RepetitiveT, Series::Temperature);
inline constexpr SeriesPlace kThT = PlaceOf(LoggerType::RepetitiveTH, Series::Temperature);
inline constexpr SeriesPlace kThH = PlaceOf(LoggerType::RepetitiveTH, Series::Humidity);
static_assert(LowEnd(kT) <= device::kHistoryHeaderAddress);
static_assert(HighEnd(kT) <= kHighMemoryBase + kHighMemorySize);
static_assert(LowEnd(kThT) <= kThH.lowBase && LowEnd(kThH) <= device::kHistoryHeaderAddress);
static_assert(HighEnd(kThT) <= kThH.highBase);
static_assert(HighEnd(kThH) <= kHighMemoryBase + kHighMemorySize);
}  // namespace check

// The device address of sample k (below the capacity) of a series.
std::uint32_t SampleAddress(LoggerType type, Series series, std::uint32_t k);

// The note area: the note's bytes (GBK) from byte 0, at most 40 of them, zeros up to byte 40.
inline constexpr std::size_t kNoteBytes = device::kNoteReadLength;
using AreaBytes = std::array<std::uint8_t, device::kAreaLength>;
void StoreNote(AreaBytes& area, std::span<const std::uint8_t> note);
std::vector<std::uint8_t> StoredNote(const AreaBytes& area);

// The FAT checksum of an 11-byte short name, which a long-name entry carries.
std::uint8_t FatChecksum(std::span<const std::uint8_t, 11> shortName);

}  // namespace sim
