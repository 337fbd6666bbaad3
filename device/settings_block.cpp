#include "device/settings_block.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "device/bytes.h"

namespace device {

namespace {

namespace off = settings_offset;

std::uint8_t LowByte(std::int64_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

std::uint16_t Low16(std::int64_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }

}  // namespace

std::uint32_t SerialValue(const SerialDigits& digits) {
    // Unsigned arithmetic: a damaged block with digits above 9 wraps, it never overflows.
    std::uint32_t value = 0;
    for (std::uint8_t d : digits) value = value * 10u + d;
    return value;
}

bool IsDecimalSerial(const SerialDigits& digits) {
    return std::all_of(digits.begin(), digits.end(), [](std::uint8_t d) { return d <= 9; });
}

std::string SerialText(const SerialDigits& digits) {
    if (IsDecimalSerial(digits)) return std::to_string(SerialValue(digits));
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : digits) {
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    return text;
}

std::optional<SerialDigits> ParseSerialText(std::string_view text) {
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    SerialDigits digits{};
    if (text.size() == 2 * digits.size()) {
        for (std::size_t i = 0; i < digits.size(); ++i) {
            const int high = hexValue(text[2 * i]);
            const int low = hexValue(text[2 * i + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            digits[i] = static_cast<std::uint8_t>(high << 4 | low);
        }
        return digits;
    }
    if (text.empty() || text.size() > digits.size()) return std::nullopt;
    // Right-aligned: the missing leading digits are zeros.
    const std::size_t skip = digits.size() - text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        digits[skip + i] = static_cast<std::uint8_t>(text[i] - '0');
    }
    return digits;
}

bool HasSettingsMagic(std::span<const std::uint8_t> block) {
    return block.size() >= 2 && block[off::kMagic0] == kMagic0 && block[off::kMagic1] == kMagic1;
}

std::optional<SettingsBlock> DecodeSettingsBlock(std::span<const std::uint8_t> block) {
    if (block.size() < kSettingsBlockSize || !HasSettingsMagic(block)) return std::nullopt;
    SettingsBlock s;
    s.unit = block[off::kUnit];
    s.tempHighTenths = ReadS16Le(block, off::kTempHigh);
    s.tempLowTenths = ReadS16Le(block, off::kTempLow);
    s.humHighTenths = ReadS16Le(block, off::kHumHigh);
    s.humLowTenths = ReadS16Le(block, off::kHumLow);
    s.intervalSeconds = ReadU16Le(block, off::kInterval);
    s.startDelayMinutes = block[off::kStartDelay];
    s.clock = LoggerTime::FromBytes(block.subspan<off::kClock, 6>());
    for (std::size_t i = 0; i < s.serialDigits.size(); ++i) {
        s.serialDigits[i] = block[off::kSerial + i];
    }
    s.deviceFlags = block[off::kFlags];
    return s;
}

std::int32_t FloorTenths(double value) {
    const double tenths = std::floor(value * 10.0);
    if (std::isnan(tenths)) return 0;
    constexpr double kMin = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    if (tenths <= kMin) return std::numeric_limits<std::int32_t>::min();
    if (tenths >= kMax) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(tenths);
}

SettingsBytes EncodeSettingsBlock(const SettingsBlock& s) {
    SettingsBytes out{};
    out[off::kMagic0] = kMagic0;
    out[off::kMagic1] = kMagic1;
    out[off::kUnit] = s.unit;
    WriteS16Le(out, off::kTempHigh, s.tempHighTenths);
    WriteS16Le(out, off::kTempLow, s.tempLowTenths);
    WriteS16Le(out, off::kHumHigh, s.humHighTenths);
    WriteS16Le(out, off::kHumLow, s.humLowTenths);
    WriteU16Le(out, off::kInterval, s.intervalSeconds);
    out[off::kStartDelay] = s.startDelayMinutes;
    s.clock.ToBytes(std::span(out).subspan<off::kClock, 6>());
    std::copy(s.serialDigits.begin(), s.serialDigits.end(), out.begin() + off::kSerial);
    out[off::kFlags] = s.deviceFlags;
    return out;
}

SettingsBytes BuildSettingsBlock(const SettingsEntries& e,
                                 std::span<const std::uint8_t, kSettingsBlockSize> previous) {
    SettingsBlock s;
    s.unit = LowByte(e.unitIndex);  // -1 (nothing selected) goes out as 0xFF
    s.tempHighTenths = static_cast<std::int16_t>(Low16(FloorTenths(e.tempHigh)));
    s.tempLowTenths = static_cast<std::int16_t>(Low16(FloorTenths(e.tempLow)));
    // 64-bit intermediates: only the low 16 bits are stored, and no entry may overflow.
    s.humHighTenths = static_cast<std::int16_t>(Low16(std::int64_t{e.humHighPercent} * 10));
    s.humLowTenths = static_cast<std::int16_t>(Low16(std::int64_t{e.humLowPercent} * 10));
    s.intervalSeconds =
        Low16(std::int64_t{e.hours} * 3600 + std::int64_t{e.minutes} * 60 + e.seconds);
    s.startDelayMinutes = LowByte(e.delayMinutes);
    if (e.clock) {  // otherwise bytes 15-20 stay 0
        const ClockEntry& c = *e.clock;
        // year - 1980 modulo 256, computed as year + 68 keeping the low 8 bits.
        s.clock = LoggerTime{LowByte(std::int64_t{c.year} + 68),
                             LowByte(c.month),
                             LowByte(c.day),
                             LowByte(c.hour),
                             LowByte(c.minute),
                             LowByte(c.second)};
    }
    std::copy_n(previous.begin() + off::kSerial, s.serialDigits.size(), s.serialDigits.begin());
    s.deviceFlags = e.timeZone;  // byte 29 of a write is the time zone
    return EncodeSettingsBlock(s);
}

bool SettingsMatch(std::span<const std::uint8_t, kSettingsBlockSize> sent,
                   std::span<const std::uint8_t, kSettingsBlockSize> readBack) {
    for (std::size_t i = 0; i < off::kFlags; ++i) {
        if (sent[i] != readBack[i]) return false;
    }
    return true;
}

}  // namespace device
