#include "device/settings_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace device {
namespace {

// A block as a Chinese temperature/humidity logger answers it.
constexpr SettingsBytes kReadFixture = {
    0x5A, 0xA5, 0x00,                 // magic, reserved
    0x01,                             // unit: Fahrenheit
    0xFF, 0x00,                       // tempHigh 255 = 25.5
    0x85, 0xFF,                       // tempLow -123 = -12.3
    0x20, 0x03,                       // humHigh 800
    0xC8, 0x00,                       // humLow 200
    0xFF, 0xFF,                       // interval 65535 s, unsigned
    0xFF,                             // delay 255 min
    44,   3,    5,    9, 7, 0,        // clock 2024-03-05 09:07:00
    0,    1,    2,    3, 4, 5, 6, 7,  // serial 01234567
    0xE0,                             // Chinese, RepetitiveTH
};

TEST(SettingsDecode, EveryFieldWithItsWidthAndSign) {
    const auto s = DecodeSettingsBlock(kReadFixture);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->unit, 1);
    EXPECT_EQ(s->tempHighTenths, 255);
    EXPECT_EQ(s->tempLowTenths, -123);
    EXPECT_EQ(s->humHighTenths, 800);
    EXPECT_EQ(s->humLowTenths, 200);
    EXPECT_EQ(s->intervalSeconds, 65535);
    EXPECT_EQ(s->startDelayMinutes, 255);
    EXPECT_EQ(s->clock, (LoggerTime{44, 3, 5, 9, 7, 0}));
    EXPECT_EQ(s->serialDigits, (SerialDigits{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(s->serialValue(), 1234567u);
    EXPECT_EQ(s->deviceFlags, 0xE0);
    EXPECT_EQ(s->language(), Language::Chinese);
    EXPECT_EQ(s->deviceType(), DeviceType::RepetitiveTH);
}

TEST(SettingsDecode, WithoutMagicOrTooShortCarriesNoSettings) {
    SettingsBytes b = kReadFixture;
    b[1] = 0x00;
    EXPECT_FALSE(DecodeSettingsBlock(b));
    b = kReadFixture;
    b[0] = 0xA5;
    b[1] = 0x5A;  // swapped
    EXPECT_FALSE(DecodeSettingsBlock(b));
    EXPECT_FALSE(DecodeSettingsBlock(std::span(kReadFixture).first(29)));
    EXPECT_FALSE(DecodeSettingsBlock({}));
    EXPECT_TRUE(HasSettingsMagic(kReadFixture));
}

TEST(SettingsDecode, DeviceFlagsSplitIntoLanguageAndType) {
    struct Case {
        std::uint8_t flags;
        Language language;
        DeviceType type;
    };
    const Case cases[] = {
        {0x00, Language::English, DeviceType::Disposable},
        {0x80, Language::Chinese, DeviceType::Disposable},
        {0x20, Language::English, DeviceType::RepetitiveTI},
        {0x40, Language::English, DeviceType::RepetitiveT},
        {0xC0, Language::Chinese, DeviceType::RepetitiveT},
        {0xE0, Language::Chinese, DeviceType::RepetitiveTH},
        {0x1F, Language::English, DeviceType::Disposable},  // bits 0-4 carry nothing
        {0xFF, Language::Chinese, DeviceType::RepetitiveTH},
    };
    for (const Case& c : cases) {
        SettingsBytes b = kReadFixture;
        b[29] = c.flags;
        const auto s = DecodeSettingsBlock(b);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->language(), c.language) << int(c.flags);
        EXPECT_EQ(s->deviceType(), c.type) << int(c.flags);
    }
}

TEST(SettingsEncode, IsTheDecodersInverseOnTheFixture) {
    // The fixture's unused byte (2) is zero, so encoding gives it back whole.
    const auto s = DecodeSettingsBlock(kReadFixture);
    ASSERT_TRUE(s);
    EXPECT_EQ(EncodeSettingsBlock(*s), kReadFixture);
    SettingsBlock other = *s;
    other.tempLowTenths = -32768;
    other.deviceFlags = 0x00;
    const auto again = DecodeSettingsBlock(EncodeSettingsBlock(other));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->tempLowTenths, -32768);
    EXPECT_EQ(again->deviceType(), DeviceType::Disposable);
    EXPECT_EQ(again->language(), Language::English);
}

TEST(SerialValue, DigitsMostSignificantFirstAndDefinedWrapAround) {
    EXPECT_EQ(SerialValue({0, 1, 2, 3, 4, 5, 6, 7}), 1234567u);
    EXPECT_EQ(SerialValue({1, 2, 3, 4, 5, 6, 7, 8}), 12345678u);
    EXPECT_EQ(SerialValue({9, 9, 9, 9, 9, 9, 9, 9}), 99999999u);
    EXPECT_EQ(SerialValue({0, 0, 0, 0, 0, 0, 0, 0}), 0u);
    // A damaged block: digits far above 9 wrap modulo 2^32 instead of overflowing.
    std::uint64_t expected = 0;
    for (int i = 0; i < 8; ++i) expected = (expected * 10 + 255) % (1ull << 32);
    EXPECT_EQ(SerialValue({255, 255, 255, 255, 255, 255, 255, 255}), expected);
}

// The serial's one text, and reading it back: decimal without leading zeros for digits, the
// bytes in hex for anything else (never a negative number, never two serials with one text).
TEST(SerialText, DecimalForDigitsHexForOtherBytesAndBack) {
    struct Case {
        SerialDigits digits;
        const char* text;
    };
    const Case cases[] = {
        {{2, 0, 2, 3, 0, 0, 0, 1}, "20230001"},
        {{0, 0, 0, 0, 1, 2, 3, 4}, "1234"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
        {{9, 9, 9, 9, 9, 9, 9, 9}, "99999999"},
        {{255, 255, 255, 255, 255, 255, 255, 255}, "FFFFFFFFFFFFFFFF"},
        // Same number (10) as serial 00000010, another text.
        {{0, 0, 0, 0, 0, 0, 0, 10}, "000000000000000A"},
        {{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}, "1011121314151617"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SerialText(c.digits), c.text);
        EXPECT_EQ(ParseSerialText(c.text), c.digits) << c.text;
    }
    EXPECT_EQ(ParseSerialText("00001234"), (SerialDigits{0, 0, 0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(ParseSerialText("ffffffffffffffff"),
              (SerialDigits{255, 255, 255, 255, 255, 255, 255, 255}));
    for (const char* bad : {"", "-1461633991", "2833333305", "123456789", "12a4", " 1234", "+1",
                            "FFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFF", "GFFFFFFFFFFFFFFF"}) {
        EXPECT_FALSE(ParseSerialText(bad)) << bad;
    }
}

TEST(FloorTenths, RoundsTowardMinusInfinityAndClamps) {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    const struct {
        double value;
        std::int32_t tenths;
    } cases[] = {
        {25.55, 255},
        {-0.05, -1},
        {-12.3, -123},
        {25.5, 255},
        {0.0, 0},
        {-0.0, 0},
        {0.09, 0},
        {-0.01, -1},
        {100.0, 1000},
        {1e300, kMax},
        {-1e300, kMin},
        {std::numeric_limits<double>::infinity(), kMax},
        {-std::numeric_limits<double>::infinity(), kMin},
        {std::nan(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(FloorTenths(c.value), c.tenths) << c.value;
}

constexpr SettingsBytes kPrevious = {
    0x5A, 0xA5, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7,    7,    7, 7, 7, 7, 1, 2, 3, 4, 5, 6, 7, 8, 0xE0,
};

TEST(SettingsBuild, EveryByteInOrder) {
    SettingsEntries e;
    e.unitIndex = -1;
    e.tempHigh = 25.55;
    e.tempLow = -12.3;
    e.humHighPercent = 80;
    e.humLowPercent = 20;
    e.hours = 15;
    e.minutes = 59;
    e.seconds = 50;
    e.delayMinutes = 255;
    e.clock = ClockEntry{2024, 5, 7, 8, 30, 0};
    e.timeZone = 0xFF;
    const SettingsBytes expected = {
        0x5A, 0xA5, 0x00, 0xFF,               // magic, reserved, unit none selected
        0xFF, 0x00, 0x85, 0xFF,               // 255, -123
        0x20, 0x03, 0xC8, 0x00,               // 800, 200
        0xF6, 0xE0,                           // 57590 s
        0xFF,                                 // delay
        44,   5,    7,    8,    30, 0,        // clock
        1,    2,    3,    4,    5,  6, 7, 8,  // serial of the previous block
        0xFF,                                 // time zone none selected
    };
    EXPECT_EQ(BuildSettingsBlock(e, kPrevious), expected);
}

TEST(SettingsBuild, WithoutClockBytes15To20StayZero) {
    SettingsEntries e;
    e.unitIndex = 1;
    e.timeZone = 1;
    const SettingsBytes b = BuildSettingsBlock(e, kPrevious);
    for (std::size_t i = 2; i <= 20; ++i) {
        if (i != 3) {
            EXPECT_EQ(b[i], 0) << i;
        }
    }
    EXPECT_EQ(b[3], 1);
    EXPECT_EQ(b[29], 1);
    // The built block decodes to what was entered.
    const auto s = DecodeSettingsBlock(b);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->serialValue(), 12345678u);
}

TEST(SettingsBuild, OutOfRangeEntriesKeepTheirLowBitsWithoutOverflow) {
    SettingsEntries e;
    e.tempHigh = 4000.0;            // 40000 tenths: low 16 bits 0x9C40
    e.tempLow = 1e12;               // clamped to INT32_MAX, low 16 bits 0xFFFF
    e.humHighPercent = 2147483647;  // x10 overflows int32; low 16 bits of the true product
    e.hours = 2147483647;
    e.minutes = 2147483647;
    e.seconds = 2147483647;
    e.delayMinutes = 256;
    e.clock = ClockEntry{1979, 12, 31, 23, 59, 59};  // year byte (1979 + 68) & 0xFF
    const SettingsBytes b = BuildSettingsBlock(e, kPrevious);
    EXPECT_EQ(b[4], 0x40);
    EXPECT_EQ(b[5], 0x9C);
    EXPECT_EQ(b[6], 0xFF);
    EXPECT_EQ(b[7], 0xFF);
    const std::uint64_t hum = 2147483647ull * 10;
    EXPECT_EQ(b[8], hum & 0xFF);
    EXPECT_EQ(b[9], (hum >> 8) & 0xFF);
    const std::uint64_t interval = 2147483647ull * (3600 + 60 + 1);
    EXPECT_EQ(b[12], interval & 0xFF);
    EXPECT_EQ(b[13], (interval >> 8) & 0xFF);
    EXPECT_EQ(b[14], 0);
    EXPECT_EQ(b[15], 255);
    e.clock->year = 2236;  // 2304: low 8 bits 0
    EXPECT_EQ(BuildSettingsBlock(e, kPrevious)[15], 0);
}

TEST(SettingsMatch, ComparesBytes0To28Only) {
    SettingsBytes readBack = kPrevious;
    readBack[29] = 0x40;
    EXPECT_TRUE(SettingsMatch(kPrevious, readBack));
    for (std::size_t i : {0u, 2u, 20u, 28u}) {
        SettingsBytes other = kPrevious;
        other[i] ^= 1;
        EXPECT_FALSE(SettingsMatch(kPrevious, other)) << i;
    }
}

}  // namespace
}  // namespace device
