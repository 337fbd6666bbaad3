// The logger's 30-byte settings block: decoding what a settings read returns, building
// what a settings write sends, and the comparison after the write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/contract.h"
#include "device/history_layout.h"

namespace device {

inline constexpr std::size_t kSettingsBlockSize = kSettingsLength;
using SettingsBytes = std::array<std::uint8_t, kSettingsBlockSize>;

enum class DeviceType : std::uint8_t {
    Disposable = 0x00,
    RepetitiveTI = 0x20,
    RepetitiveT = 0x40,
    RepetitiveTH = 0x60,
};

enum class Language { Chinese, English };

// The device flags (byte 29 of a settings read): bit 7 the language, bits 5-6 the type. The one
// place the bits are read.
inline constexpr std::uint8_t kChineseFlag = 0x80;
inline constexpr std::uint8_t kDeviceTypeBits = 0x60;
constexpr DeviceType DeviceTypeOf(std::uint8_t flags) {
    return static_cast<DeviceType>(flags & kDeviceTypeBits);
}
constexpr Language LanguageOf(std::uint8_t flags) {
    return (flags & kChineseFlag) ? Language::Chinese : Language::English;
}

namespace settings_offset {
inline constexpr std::size_t kMagic0 = 0;    // 0x5A
inline constexpr std::size_t kMagic1 = 1;    // 0xA5
inline constexpr std::size_t kUnit = 3;      // 0 Celsius, other Fahrenheit
inline constexpr std::size_t kTempHigh = 4;  // s16 tenths of a degree
inline constexpr std::size_t kTempLow = 6;
inline constexpr std::size_t kHumHigh = 8;  // s16 tenths of %RH
inline constexpr std::size_t kHumLow = 10;
inline constexpr std::size_t kInterval = 12;    // u16 seconds
inline constexpr std::size_t kStartDelay = 14;  // u8 minutes
inline constexpr std::size_t kClock = 15;       // LoggerTime, 6 bytes
inline constexpr std::size_t kSerial = 21;      // 8 decimal digits, most significant first
inline constexpr std::size_t kFlags = 29;       // read: device flags; written: time zone
}  // namespace settings_offset

// Each field ends where the next begins (the bytes between them, 2 and 14, hold nothing we
// read), and the flags byte is the last.
namespace settings_offset {
static_assert(kMagic1 == kMagic0 + 1 && kUnit > kMagic1);
static_assert(kTempHigh == kUnit + 1 && kTempLow == kTempHigh + 2 && kHumHigh == kTempLow + 2);
static_assert(kHumLow == kHumHigh + 2 && kInterval == kHumLow + 2 && kStartDelay == kInterval + 2);
static_assert(kClock == kStartDelay + 1 && kSerial == kClock + 6 && kFlags == kSerial + 8);
static_assert(kFlags + 1 == kSettingsBlockSize);
}  // namespace settings_offset

inline constexpr std::uint8_t kMagic0 = 0x5A;
inline constexpr std::uint8_t kMagic1 = 0xA5;

using SerialDigits = std::array<std::uint8_t, 8>;

// d21 * 10^7 + ... + d28 in unsigned 32-bit arithmetic (wraps for digits above 9).
std::uint32_t SerialValue(const SerialDigits& digits);

// Every byte is a decimal digit (0 to 9).
bool IsDecimalSerial(const SerialDigits& digits);

// The serial as every front end shows it and every file is named after it: the decimal number
// without leading zeros when all eight bytes are digits ("1234" for 0 0 0 0 1 2 3 4), else the
// eight bytes in upper-case hex, sixteen characters ("FFFFFFFFFFFFFFFF"), which no decimal serial
// can be (at most eight characters) and which never starts with '-'.
std::string SerialText(const SerialDigits& digits);

// The serial a text names: 1 to 8 decimal digits (leading zeros allowed), or 16 hex digits in
// either case, as SerialText writes them; nullopt for anything else.
std::optional<SerialDigits> ParseSerialText(std::string_view text);

struct SettingsBlock {
    std::uint8_t unit = 0;
    std::int16_t tempHighTenths = 0;
    std::int16_t tempLowTenths = 0;
    std::int16_t humHighTenths = 0;
    std::int16_t humLowTenths = 0;
    std::uint16_t intervalSeconds = 0;
    std::uint8_t startDelayMinutes = 0;
    LoggerTime clock;
    SerialDigits serialDigits{};
    std::uint8_t deviceFlags = 0;

    Language language() const { return LanguageOf(deviceFlags); }
    DeviceType deviceType() const { return DeviceTypeOf(deviceFlags); }
    std::uint32_t serialValue() const { return SerialValue(serialDigits); }
};

bool HasSettingsMagic(std::span<const std::uint8_t> block);

// nullopt when the block is shorter than 30 bytes or lacks the magic bytes.
std::optional<SettingsBlock> DecodeSettingsBlock(std::span<const std::uint8_t> block);
// The inverse: the magic bytes, every field, and byte 29 as given (what a write sends there is
// the time zone, what a read answers the device flags).
SettingsBytes EncodeSettingsBlock(const SettingsBlock& block);

// floor(value * 10) in double precision, clamped to the int32 range (NaN gives 0), so that
// no entry can make the conversion undefined.
std::int32_t FloorTenths(double value);

// The date and time to send, broken down in local time.
struct ClockEntry {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// What the operator entered, as the Set command gathers it.
struct SettingsEntries {
    std::int32_t unitIndex = 0;  // 0 Celsius, 1 Fahrenheit, -1 none selected (sent as 0xFF)
    double tempHigh = 0;
    double tempLow = 0;
    std::int32_t humHighPercent = 0;
    std::int32_t humLowPercent = 0;
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    std::int32_t seconds = 0;
    std::int32_t delayMinutes = 0;
    std::optional<ClockEntry> clock;  // absent: bytes 15-20 stay 0
    std::uint8_t timeZone = 0;        // byte 29 as written; 0xFF when none selected
};

// The 30 bytes to write, encoded by EncodeSettingsBlock; the serial digits come from the block
// read just before.
SettingsBytes BuildSettingsBlock(const SettingsEntries& entries,
                                 std::span<const std::uint8_t, kSettingsBlockSize> previous);

// Bytes 0-28 equal; byte 29 (time zone sent, flags answered) is left out.
bool SettingsMatch(std::span<const std::uint8_t, kSettingsBlockSize> sent,
                   std::span<const std::uint8_t, kSettingsBlockSize> readBack);

}  // namespace device
