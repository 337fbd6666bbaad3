#include "device/directory_sector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace device {
namespace {

using Area = std::array<std::uint8_t, kAreaSize>;

std::uint8_t Checksum(const char (&name)[12]) {
    std::array<std::uint8_t, 11> bytes{};
    std::memcpy(bytes.data(), name, 11);
    return ShortNameChecksum(bytes);
}

TEST(ShortNameChecksum, FatLongNameChecksum) {
    EXPECT_EQ(Checksum("12345678PDF"), 0xDD);
    EXPECT_EQ(Checksum("00000000PDF"), 0x3B);
}

// A directory sector as a new logger has it: a volume label, a one-part long name of twelve
// characters, and the file's short entry with the extension PDF, none named after the serial.
Area NewLoggerSector() {
    Area s{};
    std::memcpy(&s[0], "NEWLOGGER  ", 11);
    s[11] = 0x08;  // volume label attribute
    // Long-name entry "REPORT01.PDF": sequence 0x41 (last and first part), attribute 0x0F.
    const char16_t name[13] = u"REPORT01.PDF";
    const std::size_t charOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    s[32] = 0x41;
    s[32 + 11] = 0x0F;
    for (std::size_t i = 0; i < 13; ++i) {
        s[32 + charOffsets[i]] = static_cast<std::uint8_t>(name[i] & 0xFF);
        s[32 + charOffsets[i] + 1] = static_cast<std::uint8_t>(name[i] >> 8);
    }
    std::memcpy(&s[64], "REPORT01PDF", 11);
    s[32 + 13] = Checksum("REPORT01PDF");
    s[64 + 11] = 0x20;  // archive
    s[64 + 28] = 0x00;
    s[64 + 29] = 0x10;  // file size 4096
    return s;
}

std::u16string LongName(const Area& s) {
    const std::size_t charOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::u16string out;
    for (std::size_t off : charOffsets) {
        const char16_t c = static_cast<char16_t>(s[32 + off] | (s[32 + off + 1] << 8));
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

TEST(ApplySerialNames, NamesLabelLongNameAndShortEntry) {
    Area s = NewLoggerSector();
    ApplySerialNames(s, {1, 2, 3, 4, 5, 6, 7, 8});
    // Bytes 8-10 of the label are not the serial's: they keep what the logger had.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[0]), 11), "12345678R  ");
    EXPECT_EQ(LongName(s), u"12345678.PDF");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[64]), 11), "12345678PDF");
    // The long-name entry's checksum agrees with the short entry as it now stands.
    std::array<std::uint8_t, 11> shortName{};
    std::copy_n(&s[64], 11, shortName.begin());
    EXPECT_EQ(s[45], ShortNameChecksum(shortName));
    EXPECT_EQ(s[45], 0xDD);

    ApplySerialNames(s, {0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(LongName(s), u"00000000.PDF");
    EXPECT_EQ(s[45], 0x3B);
}

TEST(ApplySerialNames, WritesOnlyTheBytesOfItsTable) {
    Area before{};
    for (std::size_t i = 0; i < before.size(); ++i) {
        before[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    Area after = before;
    ApplySerialNames(after, {1, 2, 3, 4, 5, 6, 7, 8});
    const std::size_t written[] = {0,  1,  2,  3,  4,  5,  6,  7,  33, 35, 37, 39, 41, 45, 46,
                                   48, 50, 52, 54, 56, 60, 64, 65, 66, 67, 68, 69, 70, 71};
    for (std::size_t i = 0; i < kAreaSize; ++i) {
        if (std::find(std::begin(written), std::end(written), i) != std::end(written)) continue;
        EXPECT_EQ(after[i], before[i]) << "offset " << i;
    }
    const std::uint8_t longNameLow[] = {'1', '2', '3', '4', '5', 0xDD, '6',
                                        '7', '8', '.', 'P', 'D', 'F'};
    const std::size_t longNameOffsets[] = {33, 35, 37, 39, 41, 45, 46, 48, 50, 52, 54, 56, 60};
    for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(after[longNameOffsets[i]], longNameLow[i]);
}

TEST(ApplyNote, FillsBytes0To39AndKeepsTheRest) {
    Area area;
    area.fill(0xEE);
    std::array<std::uint8_t, 40> full;
    full.fill('n');
    ASSERT_TRUE(ApplyNote(area, full));
    EXPECT_TRUE(std::all_of(area.begin(), area.begin() + 40, [](auto b) { return b == 'n'; }));
    EXPECT_TRUE(std::all_of(area.begin() + 40, area.end(), [](auto b) { return b == 0xEE; }));

    const std::uint8_t shortNote[] = {0xC4, 0xE3, 'a'};
    ASSERT_TRUE(ApplyNote(area, shortNote));
    EXPECT_EQ(area[0], 0xC4);
    EXPECT_EQ(area[2], 'a');
    EXPECT_TRUE(std::all_of(area.begin() + 3, area.begin() + 40, [](auto b) { return b == 0; }));

    ASSERT_TRUE(ApplyNote(area, {}));
    EXPECT_TRUE(std::all_of(area.begin(), area.begin() + 40, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(area.begin() + 40, area.end(), [](auto b) { return b == 0xEE; }));
}

TEST(ApplyNote, RefusesMoreThan40BytesAndChangesNothing) {
    Area area;
    area.fill(0xEE);
    const Area before = area;
    std::array<std::uint8_t, 41> tooLong;
    tooLong.fill('x');
    EXPECT_FALSE(ApplyNote(area, tooLong));
    EXPECT_EQ(area, before);
}

TEST(NoteBytes, UpToTheFirstZeroAtMost40) {
    Area area;
    area.fill('z');  // no zero anywhere: exactly 40 bytes
    EXPECT_EQ(NoteBytes(area).size(), 40u);

    area[0] = 0;
    EXPECT_TRUE(NoteBytes(area).empty());

    area[0] = 'a';
    area[1] = 'b';
    area[2] = 0;  // bytes after the zero are not part of the note
    EXPECT_EQ(NoteBytes(area), (std::vector<std::uint8_t>{'a', 'b'}));

    // A read of fewer bytes than 40 never reads past the buffer.
    const std::uint8_t shortRead[5] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(NoteBytes(shortRead).size(), 5u);
    EXPECT_TRUE(NoteBytes({}).empty());
}

TEST(AreasMatch, ZeroTerminatedComparison) {
    Area a;
    a.fill('a');
    a[10] = 0;
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
        bool match;
    };
    const Case cases[] = {
        {"differs after the first zero", 11, 'b', true},
        {"differs at the last byte, after the zero", 511, 0, true},
        {"differs before the first zero", 9, 'b', false},
        {"read-back lacks the zero", 10, 'x', false},
        {"differs at the first byte", 0, 'b', false},
    };
    for (const Case& c : cases) {
        Area b = a;
        b[c.offset] = c.value;
        EXPECT_EQ(AreasMatch(a, b), c.match) << c.what;
    }

    Area noZero;
    noZero.fill('q');
    EXPECT_TRUE(AreasMatch(noZero, noZero));  // 512 bytes compared, no terminator needed
    Area lastDiffers = noZero;
    lastDiffers[511] = 'r';
    EXPECT_FALSE(AreasMatch(noZero, lastDiffers));

    Area empty{};  // an empty note: nothing to compare
    Area junk;
    junk.fill(0x33);
    junk[0] = 0;
    EXPECT_TRUE(AreasMatch(empty, junk));
}

}  // namespace
}  // namespace device
