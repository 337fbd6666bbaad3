// The compound file container on its own: table sizing, header and directory, the FAT
// chain, padding, and round trips through xlrd's compound document reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "device/bytes.h"
#include "reader_support.h"
#include "spreadsheet/compound_file.h"
#include "xls_read.h"

namespace {

using device::ReadU16Le;
using device::ReadU32Le;

std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>((i * 131 + i / 509) & 0xFF);
    return v;
}

struct LayoutCase {
    std::uint64_t streamBytes;
    std::uint64_t declared;
    std::uint32_t streamSectors;
    std::uint32_t fat;
    std::uint32_t difat;
};

TEST(CompoundLayout, SizesTablesForTheStream) {
    const LayoutCase cases[] = {
        {0, 4096, 8, 1, 0},
        {10, 4096, 8, 1, 0},
        {4096, 4096, 8, 1, 0},
        {4097, 4097, 9, 1, 0},
        {126 * 512, 126 * 512, 126, 1, 0},  // 126 + FAT + directory = 128 entries
        {127 * 512, 127 * 512, 127, 2, 0},
        {13842 * 512, 13842 * 512, 13842, 109, 0},  // the header's 109 FAT slots suffice
        {13843 * 512, 13843 * 512, 13843, 110, 1},  // the first DIFAT sector
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.streamBytes);
        xls::CompoundLayout l;
        ASSERT_TRUE(xls::PlanCompoundFile(c.streamBytes, &l));
        EXPECT_EQ(l.declaredSize, c.declared);
        EXPECT_EQ(l.streamSectors, c.streamSectors);
        EXPECT_EQ(l.fatSectors, c.fat);
        EXPECT_EQ(l.difatSectors, c.difat);
        EXPECT_EQ(l.directorySector, c.streamSectors + c.fat + c.difat);
        EXPECT_EQ(l.fileSize, 512 + (std::uint64_t{l.directorySector} + 1) * 512);
    }
    xls::CompoundLayout l;
    EXPECT_FALSE(xls::PlanCompoundFile(xls::kMaxStreamSize + 1, &l));
}

TEST(CompoundLayout, FatIsTheSmallestThatMapsEverySector) {
    for (std::uint64_t n = 1; n < 40000; n += 97) {
        xls::CompoundLayout l;
        ASSERT_TRUE(xls::PlanCompoundFile(n * 512, &l));
        const std::uint64_t sectors = l.streamSectors + l.fatSectors + l.difatSectors + 1;
        EXPECT_GE(128ull * l.fatSectors, sectors) << n;
        const std::uint32_t fewer = l.fatSectors - 1;
        const std::uint32_t fewerDifat = fewer <= 109 ? 0 : (fewer - 109 + 126) / 127;
        EXPECT_LT(128ull * fewer, l.streamSectors + fewer + fewerDifat + 1) << n;
    }
}

TEST(CompoundFile, HeaderDirectoryAndChain) {
    const std::vector<std::uint8_t> stream = Pattern(5000);
    const std::vector<std::uint8_t> file = xls::BuildCompoundFile(stream, u"Workbook");
    // 10 stream sectors, 1 FAT sector, 1 directory sector.
    ASSERT_EQ(file.size(), 512u + 12 * 512);
    const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    EXPECT_TRUE(std::equal(signature, signature + 8, file.begin()));
    EXPECT_EQ(ReadU16Le(file, 0x18), 0x003E);
    EXPECT_EQ(ReadU16Le(file, 0x1A), 0x0003);
    EXPECT_EQ(ReadU16Le(file, 0x1C), 0xFFFE);
    EXPECT_EQ(ReadU16Le(file, 0x1E), 9);
    EXPECT_EQ(ReadU16Le(file, 0x20), 6);
    EXPECT_EQ(ReadU32Le(file, 0x28), 0u);
    EXPECT_EQ(ReadU32Le(file, 0x2C), 1u);
    EXPECT_EQ(ReadU32Le(file, 0x30), 11u);
    EXPECT_EQ(ReadU32Le(file, 0x38), 4096u);
    EXPECT_EQ(ReadU32Le(file, 0x3C), xls::kEndOfChain);
    EXPECT_EQ(ReadU32Le(file, 0x40), 0u);
    EXPECT_EQ(ReadU32Le(file, 0x44), xls::kEndOfChain);
    EXPECT_EQ(ReadU32Le(file, 0x48), 0u);
    EXPECT_EQ(ReadU32Le(file, 0x4C), 10u);
    for (std::size_t i = 1; i < 109; ++i)
        EXPECT_EQ(ReadU32Le(file, 0x4C + 4 * i), xls::kFreeSector);

    const std::size_t fat = 512 + 10 * 512;
    for (std::uint32_t s = 0; s < 9; ++s) EXPECT_EQ(ReadU32Le(file, fat + 4 * s), s + 1);
    EXPECT_EQ(ReadU32Le(file, fat + 4 * 9), xls::kEndOfChain);
    EXPECT_EQ(ReadU32Le(file, fat + 4 * 10), xls::kFatSector);
    EXPECT_EQ(ReadU32Le(file, fat + 4 * 11), xls::kEndOfChain);
    for (std::uint32_t s = 12; s < 128; ++s)
        EXPECT_EQ(ReadU32Le(file, fat + 4 * s), xls::kFreeSector);

    const std::size_t dir = 512 + 11 * 512;
    const std::u16string root = u"Root Entry";
    for (std::size_t i = 0; i < root.size(); ++i) EXPECT_EQ(ReadU16Le(file, dir + 2 * i), root[i]);
    EXPECT_EQ(ReadU16Le(file, dir + 0x40), 22);
    EXPECT_EQ(file[dir + 0x42], 5);
    EXPECT_EQ(file[dir + 0x43], 1);
    EXPECT_EQ(ReadU32Le(file, dir + 0x44), xls::kNoStream);
    EXPECT_EQ(ReadU32Le(file, dir + 0x48), xls::kNoStream);
    EXPECT_EQ(ReadU32Le(file, dir + 0x4C), 1u);
    EXPECT_EQ(ReadU32Le(file, dir + 0x74), xls::kEndOfChain);
    EXPECT_EQ(ReadU32Le(file, dir + 0x78), 0u);
    const std::size_t wb = dir + 128;
    EXPECT_EQ(ReadU16Le(file, wb + 0x40), 18);
    EXPECT_EQ(file[wb + 0x42], 2);
    EXPECT_EQ(file[wb + 0x43], 1);
    EXPECT_EQ(ReadU32Le(file, wb + 0x4C), xls::kNoStream);
    EXPECT_EQ(ReadU32Le(file, wb + 0x74), 0u);
    EXPECT_EQ(ReadU32Le(file, wb + 0x78), 5000u);
    EXPECT_EQ(ReadU32Le(file, wb + 0x7C), 0u);
    for (std::size_t e = 2; e < 4; ++e) {
        const std::size_t at = dir + 128 * e;
        EXPECT_EQ(file[at + 0x42], 0);
        EXPECT_EQ(ReadU32Le(file, at + 0x44), xls::kNoStream);
        EXPECT_EQ(ReadU32Le(file, at + 0x48), xls::kNoStream);
        EXPECT_EQ(ReadU32Le(file, at + 0x4C), xls::kNoStream);
    }
    // The last stream sector is zero-filled past the stream's end.
    for (std::size_t i = 512 + 5000; i < fat; ++i) ASSERT_EQ(file[i], 0) << i;
    const auto back = xls_read::WorkbookStreamOf(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, stream);
}

TEST(CompoundFile, ShortStreamIsPaddedTo4096) {
    const std::vector<std::uint8_t> stream = Pattern(10);
    const std::vector<std::uint8_t> file = xls::BuildCompoundFile(stream, u"Workbook");
    ASSERT_EQ(file.size(), 512u + 10 * 512);
    EXPECT_EQ(ReadU32Le(file, 512 + 9 * 512 + 128 + 0x78), 4096u);
    const auto back = xls_read::WorkbookStreamOf(file);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 4096u);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), back->begin()));
    EXPECT_TRUE(
        std::all_of(back->begin() + 10, back->end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(CompoundFile, RefusesBadStreamNames) {
    const std::vector<std::uint8_t> stream = Pattern(10);
    EXPECT_TRUE(xls::BuildCompoundFile(stream, u"").empty());
    EXPECT_TRUE(xls::BuildCompoundFile(stream, std::u16string(32, u'x')).empty());
    EXPECT_FALSE(xls::BuildCompoundFile(stream, std::u16string(31, u'x')).empty());
}

// Past 109 FAT sectors the DIFAT chain takes over; our reader and xlrd must agree.
TEST(CompoundFile, LargeStreamUsesDifat) {
    const std::vector<std::uint8_t> stream = Pattern(13843 * 512 + 7);
    const std::vector<std::uint8_t> file = xls::BuildCompoundFile(stream, u"Workbook");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(ReadU32Le(file, 0x48), 1u);
    EXPECT_EQ(ReadU32Le(file, 0x44), 13844u + 110);
    const auto back = xls_read::WorkbookStreamOf(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == stream);
}

TEST(CompoundFile, IndependentReaderReadsTheStream) {
    reader_support::TempDir dir;
    std::vector<std::string> pairs;
    for (std::size_t n : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                          std::size_t{700000}, std::size_t{13843 * 512 + 7}}) {
        const std::vector<std::uint8_t> stream = Pattern(n);
        const std::string base = dir.path + "/s" + std::to_string(n);
        reader_support::WriteFile(base + ".cfb", xls::BuildCompoundFile(stream, u"Workbook"));
        reader_support::WriteFile(base + ".bin", stream);
        pairs.push_back(base + ".cfb");
        pairs.push_back(base + ".bin");
    }
    EXPECT_EQ(reader_support::RunReadBack("compdoc", pairs), "");
}

}  // namespace
