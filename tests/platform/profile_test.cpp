#include "platform/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace {

using platform::GetPrivateProfileInt;
using platform::GetPrivateProfileString;
using platform::WritePrivateProfileString;

TEST(Profile, NamesCompareWithoutCase) {
    TempDir dir;
    const std::string ini = dir.File("a.ini");
    WriteFile(ini, "[setting]\ndelay=7\n");
    EXPECT_EQ(GetPrivateProfileInt("Setting", "DELAY", 0, ini), 7u);
    ASSERT_TRUE(WritePrivateProfileString("SETTING", "Delay", "9", ini));
    // The key keeps its spelling in the file; only its value changes.
    EXPECT_EQ(ReadFile(ini), "[setting]\ndelay=9\n");
}

TEST(Profile, IntTakesTheLeadingDecimalNumber) {
    struct Case {
        const char* value;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"12", 12},  {"  12", 12}, {"+7", 7},  {"-3", -3},     {"12abc", 12},     {"abc", 0},
        {"0x10", 0}, {"- 5", 0},   {"5 6", 5}, {"\"42\"", 42}, {"4294967297", 1},  // wraps as a
                                                                                   // 32-bit sum
    };
    TempDir dir;
    const std::string ini = dir.File("a.ini");
    for (const Case& c : cases) {
        WriteFile(ini, std::string("[S]\nK=") + c.value + "\n");
        EXPECT_EQ(static_cast<std::int32_t>(GetPrivateProfileInt("S", "K", 99, ini)), c.expected)
            << c.value;
    }
    // Missing file, missing key and an empty value give the default.
    EXPECT_EQ(GetPrivateProfileInt("S", "K", 99, dir.File("none.ini")), 99u);
    WriteFile(ini, "[S]\nOther=1\nK=\n");
    EXPECT_EQ(GetPrivateProfileInt("S", "K", 99, ini), 99u);
    EXPECT_EQ(GetPrivateProfileInt("S", "Missing", 99, ini), 99u);
    EXPECT_EQ(GetPrivateProfileInt("T", "Other", 99, ini), 99u);
}

TEST(Profile, StringHonoursTheBufferSize) {
    TempDir dir;
    const std::string ini = dir.File("a.ini");
    WriteFile(ini, "[S]\nK = " + std::string(70, '7') + "  \nZh=温度\n");
    EXPECT_EQ(GetPrivateProfileString("S", "K", "0", 64, ini), std::string(63, '7'));
    EXPECT_EQ(GetPrivateProfileString("S", "K", "0", 1, ini), "");
    EXPECT_EQ(GetPrivateProfileString("S", "K", "0", 0, ini), "");
    // Characters, not bytes, and never half a character.
    EXPECT_EQ(GetPrivateProfileString("S", "Zh", "0", 2, ini), "温");
    EXPECT_EQ(GetPrivateProfileString("S", "Missing", "0", 64, ini), "0");
}

TEST(Profile, WriteKeepsEveryOtherLine) {
    TempDir dir;
    const std::string ini = dir.File("a.ini");
    const std::string before =
        "; kept\r\n[Other]\r\nDelay=5\r\n\r\n[Setting]\r\nUnit=1\r\n  odd line without value\r\n"
        "\r\n[Last]\r\nX=1";
    WriteFile(ini, before);
    ASSERT_TRUE(WritePrivateProfileString("Setting", "Unit", "0", ini));
    ASSERT_TRUE(WritePrivateProfileString("Setting", "Delay", "3", ini));
    ASSERT_TRUE(WritePrivateProfileString("New", "K", "v", ini));
    EXPECT_EQ(
        ReadFile(ini),
        "; kept\r\n[Other]\r\nDelay=5\r\n\r\n[Setting]\r\nUnit=0\r\n  odd line without value\r\n"
        "Delay=3\r\n\r\n[Last]\r\nX=1\r\n[New]\r\nK=v\r\n");
}

TEST(Profile, WriteCreatesTheFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string ini = dir.File("a.ini");
    ASSERT_TRUE(WritePrivateProfileString("Setting", "Delay", "0", ini));
    EXPECT_EQ(ReadFile(ini), "[Setting]\nDelay=0\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(Profile, RefusesWhatWouldBreakTheFile) {
    TempDir dir;
    const std::string ini = dir.File("a.ini");
    WriteFile(ini, "[S]\nK=1\n");
    EXPECT_FALSE(WritePrivateProfileString("S", "K", "1\n[Evil]", ini));
    EXPECT_FALSE(WritePrivateProfileString("S", "A=B", "1", ini));
    EXPECT_FALSE(WritePrivateProfileString("S]", "K", "1", ini));
    EXPECT_EQ(ReadFile(ini), "[S]\nK=1\n");
}

// A short command reads each file once; every write of its own, under any name of the file, is
// seen by its next read, and a file that was missing reads as written once a write made it.
TEST(Profile, KeptReadsSeeEveryWriteOfTheirOwn) {
    TempDir dir;
    const std::string ini = dir.File("a.ini");
    const std::string link = dir.File("link.ini");
    WriteFile(ini, "[S]\nK=1\n");
    ASSERT_EQ(::symlink(ini.c_str(), link.c_str()), 0);
    platform::KeepProfileReads();
    EXPECT_EQ(GetPrivateProfileInt("S", "K", 0, ini), 1u);
    EXPECT_EQ(GetPrivateProfileInt("S", "K", 0, dir.File("new.ini")), 0u);
    WriteFile(ini, "[S]\nK=2\n");  // behind the command's back: not looked at again
    EXPECT_EQ(GetPrivateProfileInt("S", "K", 0, ini), 1u);
    ASSERT_TRUE(WritePrivateProfileString("S", "K", "3", link));
    EXPECT_EQ(GetPrivateProfileInt("S", "K", 0, ini), 3u);
    ASSERT_TRUE(WritePrivateProfileString("S", "K", "4", dir.File("new.ini")));
    EXPECT_EQ(GetPrivateProfileString("S", "K", "0", 64, dir.File("new.ini")), "4");
    WriteFile(ini, "[S]\nK=5\n");
    platform::KeepProfileReads(false);
    EXPECT_EQ(GetPrivateProfileInt("S", "K", 0, ini), 5u);
}

TEST(Profile, MissingDirectoryLosesTheWrite) {
    TempDir dir;
    EXPECT_FALSE(WritePrivateProfileString("S", "K", "2", dir.File("gone/a.ini")));
}

TEST(Profile, UnwritableDirectoryAndFileLoseTheWriteQuietly) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    TempDir dir;
    const std::string ini = dir.File("a.ini");
    WriteFile(ini, "[S]\nK=1\n");
    ::chmod(ini.c_str(), 0400);
    ::chmod(dir.Path().c_str(), 0500);
    EXPECT_FALSE(WritePrivateProfileString("S", "K", "2", ini));
    ::chmod(dir.Path().c_str(), 0700);
    EXPECT_EQ(ReadFile(ini), "[S]\nK=1\n");
}

TEST(Profile, ScanLeadingInt) {
    std::int32_t v = 5;
    EXPECT_FALSE(platform::ScanLeadingInt("", v));
    EXPECT_FALSE(platform::ScanLeadingInt("x1", v));
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(platform::ScanLeadingInt(" -123abc", v));
    EXPECT_EQ(v, -123);
}

}  // namespace
