// vistrel-cli export --format pdf: the graph window's report from the command line, read back
// with pdftotext and pdffonts; a failed save names the file and the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "cli_test_support.h"
#include "tests/support/pdf_streams.h"
#include "tests/support/temp_dir.h"

namespace {

// A poppler tool's standard output.
std::string Poppler(const char* tool, const std::vector<std::string>& args) {
    return testing_support::RunProgram(std::string("/usr/bin/") + tool, args).out;
}

class ExportPdf : public clitest::CliTest {};

TEST_F(ExportPdf, WritesTheReportInTheLoggersLanguage) {
    Plug(clitest::Logger(sim::LoggerType::RepetitiveTH, "20230011", 500));
    TempDir out;
    const std::string pdf = out.File("trip.pdf");
    auto r = clitest::Cli({"export", "--format", "pdf", "--output", pdf});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");  // the message goes to standard error
    EXPECT_NE(r.err.find("报告已保存：" + pdf), std::string::npos) << r.err;
    const std::string text = Poppler("pdftotext", {"-layout", pdf, "-"});
    for (const char* t : {"记录报告", "20230011", "冷库 3 号", "平均动力学温度", "500", "℃", "%RH"})
        EXPECT_NE(text.find(t), std::string::npos) << t;
    const std::string fonts = Poppler("pdffonts", {pdf});
    EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
    EXPECT_EQ(fonts.find(" no  no "), std::string::npos) << "every font embedded\n" << fonts;
    // The module's streams are deflated at the fastest level, as the window's are.
    const std::vector<int> levels = DeflateLevels(ReadFile(pdf));
    EXPECT_FALSE(levels.empty());
    EXPECT_EQ(std::count(levels.begin(), levels.end(), 0),
              static_cast<std::ptrdiff_t>(levels.size()));

    // To standard output (not a terminal here): the same document.
    r = clitest::Cli({"export", "--format", "pdf", "--output", "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("%PDF-", 0), 0u);

    // A folder that is not there: exit 1, the file and the reason on standard error.
    const std::string missing = out.File("missing/trip.pdf");
    r = clitest::Cli({"export", "--format", "pdf", "--output", missing});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("报告保存失败：" + missing), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ExportPdf, EnglishLoggerWithoutRecord) {
    Plug(clitest::Logger(sim::LoggerType::RepetitiveT, "20230012", 30, sim::Language::English));
    TempDir out;
    const std::string pdf = out.File("t.pdf");
    auto r = clitest::Cli({"export", "--format", "pdf", "--output", pdf});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = Poppler("pdftotext", {"-layout", pdf, "-"});
    EXPECT_NE(text.find("Record report"), std::string::npos);
    EXPECT_NE(text.find("Mean kinetic temperature"), std::string::npos);

    // No record: the export's own message, no file.
    Plug(clitest::Logger(sim::LoggerType::RepetitiveT, "20230013", std::nullopt), "logger");
    const std::string none = out.File("none.pdf");
    r = clitest::Cli({"export", "--format", "pdf", "--output", none});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(none));
}

// The report of a record is the same bytes each time it is made while the archive holds the same
// of it, from the logger or from the archive, a second later or not: its creation date is the
// record's stop time. The first report, made before its download was archived, says so.
TEST_F(ExportPdf, TheSameRecordGivesTheSameBytes) {
    Plug(clitest::Logger(sim::LoggerType::RepetitiveTH, "20230014", 300));
    TempDir out;
    const std::string first = out.File("first.pdf");
    const std::string again = out.File("again.pdf");
    const std::string archived = out.File("archived.pdf");
    ASSERT_EQ(clitest::Cli({"export", "--format", "pdf", "--output", first}).exitCode, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(clitest::Cli({"export", "--format", "pdf", "--output", again}).exitCode, 0);
    ASSERT_EQ(
        clitest::Cli({"archive", "export", "1", "--format", "pdf", "--output", archived}).exitCode,
        0);
    const std::string bytes = ReadFile(again);
    ASSERT_EQ(bytes.rfind("%PDF-", 0), 0u);
    EXPECT_TRUE(ReadFile(archived) == bytes);
    EXPECT_FALSE(ReadFile(first) == bytes);
    EXPECT_NE(Poppler("pdftotext", {first, "-"}).find("生成报告时记录尚未存档"), std::string::npos);
    // 300 samples of ten minutes from 2023-05-07 08:30: the last at 2023-05-09 10:20.
    EXPECT_NE(Poppler("pdfinfo", {first}).find("CreationDate:    Tue May  9 10:20:00 2023"),
              std::string::npos)
        << Poppler("pdfinfo", {first});
}

// Without a font that has Chinese characters (fontconfig told of DejaVu alone) a Chinese
// report would print boxes: it is refused with the reason, and no file is left.
TEST_F(ExportPdf, WithoutAChineseFontTheReportIsRefused) {
    Plug(clitest::Logger(sim::LoggerType::RepetitiveTH, "20230015", 20));
    TempDir fonts;
    const std::string conf = fonts.File("fonts.conf");
    std::FILE* f = std::fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f,
                 "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                 "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                 "<cachedir>%s</cachedir></fontconfig>\n",
                 fonts.File("cache").c_str());
    std::fclose(f);
    ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    const std::string pdf = fonts.File("trip.pdf");
    const auto r = clitest::Cli({"export", "--format", "pdf", "--output", pdf});
    ::unsetenv("FONTCONFIG_FILE");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("报告保存失败：" + pdf), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no font on this system has the character"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(pdf));
}

}  // namespace
