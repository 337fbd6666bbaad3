// A logger whose serial bytes are not all digits (an erased logger reads 0xFF): one text for it
// everywhere, the bytes in hex, and `--serial` takes what `list` shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "simulator/image_file.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using clitest::Cli;
using clitest::ParseJson;

constexpr const char* kErased = "FFFFFFFFFFFFFFFF";

class SerialText : public clitest::CliTest {
  protected:
    // Plugs a logger, then writes serial bytes into its settings block as they stand.
    void PlugWithSerialBytes(const std::vector<std::uint8_t>& bytes, const std::string& name) {
        sim::Image image = Plug(
            clitest::Logger(sim::LoggerType::RepetitiveT, "20230001", 12, sim::Language::English),
            name);
        std::string error;
        ASSERT_TRUE(sim::PokeArea(image, "settings", 21, bytes, error)) << error;
        ASSERT_TRUE(sim::SaveImage(m_folder / (name + ".img"), image, error)) << error;
    }

    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_out.Path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    TempDir m_out;
};

TEST_F(SerialText, ErasedSerialIsItsHexInEveryOutputAndChoosesTheLogger) {
    PlugWithSerialBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "a");
    // Another logger whose bytes give the same 32-bit number as a serial of digits would not.
    PlugWithSerialBytes({0, 0, 0, 0, 0, 0, 0, 10}, "b");
    auto digits =
        clitest::Logger(sim::LoggerType::RepetitiveT, "00000010", 12, sim::Language::English);
    digits.start.day = 8;  // another trip: the archive keeps both under the number 10
    Plug(digits, "c");

    const auto list = Cli({"list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out,
              "0  FFFFFFFFFFFFFFFF  Repetitive T recorder  English\n"
              "1  000000000000000A  Repetitive T recorder  English\n"
              "2  10  Repetitive T recorder  English\n");
    const auto json = ParseJson(Cli({"list", "--json"}).out);
    ASSERT_TRUE(json.is_array());
    EXPECT_EQ(json[0]["serial"], kErased);

    // --serial takes what list shows, and tells the two loggers of number 10 apart.
    const auto info = Cli({"info", "--serial", kErased});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Serial number:        FFFFFFFFFFFFFFFF\n"), std::string::npos)
        << info.out;
    const auto settingsOf = [](const std::string& serial) {
        return ParseJson(Cli({"info", "--serial", serial, "--json"}).out)["settings"]["serial"];
    };
    EXPECT_EQ(settingsOf("000000000000000a"), "000000000000000A");
    EXPECT_EQ(settingsOf("10"), "10");
    // The negative number the serial used to be shown as names no logger: a usage error.
    EXPECT_EQ(Cli({"info", "--serial=-1461633991"}).exitCode, 2);

    // Files are named after the same text; none starts with '-'.
    for (const char* format : {"xls", "csv", "json", "pdf"}) {
        const auto exported =
            Cli({"export", "--all", "--format", format, "--output-dir", m_out.Path().string()});
        ASSERT_EQ(exported.exitCode, 0) << format << ": " << exported.err;
    }
    EXPECT_EQ(Files(), (std::set<std::string>{"FFFFFFFFFFFFFFFF.xls", "FFFFFFFFFFFFFFFF.csv",
                                              "FFFFFFFFFFFFFFFF.json", "FFFFFFFFFFFFFFFF.pdf",
                                              "000000000000000A.xls", "000000000000000A.csv",
                                              "000000000000000A.json", "000000000000000A.pdf",
                                              "10.xls", "10.csv", "10.json", "10.pdf"}));
    const auto exportedJson = ParseJson(ReadFile(m_out.File("FFFFFFFFFFFFFFFF.json")));
    EXPECT_EQ(exportedJson["settings"]["serial"], kErased);

    // The archive shows the same text and finds each logger's records by it.
    const auto archived = Cli({"archive", "list"});
    ASSERT_EQ(archived.exitCode, 0) << archived.err;
    EXPECT_NE(archived.out.find("  FFFFFFFFFFFFFFFF  Repetitive T recorder"), std::string::npos)
        << archived.out;
    EXPECT_EQ(archived.out.find("2833333305"), std::string::npos) << archived.out;
    for (const auto& [asked, shown] : std::vector<std::pair<std::string, std::string>>{
             {kErased, kErased}, {"000000000000000A", "000000000000000A"}, {"10", "10"}}) {
        const auto found = ParseJson(Cli({"archive", "list", "--serial", asked, "--json"}).out);
        ASSERT_TRUE(found.is_array()) << asked;
        ASSERT_EQ(found.size(), 1u) << asked;
        EXPECT_EQ(found[0]["serial"], shown);
        const auto shownRecord =
            Cli({"archive", "show", std::to_string(found[0]["id"].get<std::int64_t>())});
        EXPECT_NE(shownRecord.out.find("serial            " + shown + "\n"), std::string::npos)
            << shownRecord.out;
    }
    EXPECT_EQ(Cli({"archive", "list", "--serial", "2833333305"}).exitCode, 2);
}

// Two loggers whose serials share the number the archive keys a trip by, trips started at the
// same second: the second is refused with a warning, never merged into the first one's record.
TEST_F(SerialText, AnotherLoggersTripUnderTheSameKeyIsNeverReplaced) {
    PlugWithSerialBytes({0, 0, 0, 0, 0, 0, 0, 10}, "a");
    const auto first = Cli({"export", "--format", "csv", "--output", m_out.File("a.csv")});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_TRUE(fs::remove(m_folder / "a.img"));
    Plug(clitest::Logger(sim::LoggerType::RepetitiveT, "00000010", 48, sim::Language::English),
         "b");
    const auto second = Cli({"export", "--format", "csv", "--output", m_out.File("b.csv")});
    EXPECT_EQ(second.exitCode, 0) << second.err;  // the export itself succeeded
    EXPECT_NE(second.err.find("holds the trip of logger 000000000000000A"), std::string::npos)
        << second.err;
    const auto list = ParseJson(Cli({"archive", "list", "--json"}).out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["serial"], "000000000000000A");
    EXPECT_EQ(list[0]["samples"], 12);
    // The file written is in the trail all the same, naming no record.
    const auto trail = ParseJson(Cli({"audit", "list", "--json"}).out);
    ASSERT_FALSE(trail.empty());
    EXPECT_EQ(trail.back()["kind"], "exported");
    EXPECT_EQ(trail.back()["details"]["path"], m_out.File("b.csv"));
    EXPECT_TRUE(trail.back()["record"].is_null()) << trail.back().dump();
}

}  // namespace
