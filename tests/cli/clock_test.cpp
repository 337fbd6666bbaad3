// The logger's clock against the PC's: simulated loggers with a drifting clock, a stop time in
// the future, a clock reset during the recording and a sound one, each through `info --json`
// and the report's first page; then the drift kept in the archive and reported from there.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

// The PC's time now in a zone (0 +08:00, 1 +00:00), moved, as the logger's clock would read.
sim::Time NowIn(std::uint8_t zone, std::int64_t moved) {
    const std::int64_t offset = zone == 0 ? 8 * 3600 : 0;
    return sim::TimeAtSeconds(std::time(nullptr) + offset + moved).value();
}

std::string PageOneText(const std::string& pdf) {
    return testing_support::RunProgram("/usr/bin/pdftotext",
                                       {"-f", "1", "-l", "1", "-raw", pdf, "-"})
        .out;
}

struct Case {
    const char* name;
    sim::Language language;
    std::optional<std::int32_t> drift;  // a running clock, in the zone of the flag
    std::int32_t jump = 0;
    std::int64_t startFromNow = 0;  // 0: the default start in 2023
    int samples = 200;
    const char* zoneFlag;  // --time-zone; "" none
    // drift_seconds within a second of this; none: null
    std::optional<std::int64_t> driftSeconds;
    std::vector<std::string> flags;
    // On the report's first page (a drift's seconds as a pattern: the clock is read twice).
    std::vector<std::string> pagePatterns;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"3 min 12 s behind in China time",
         sim::Language::English,
         -192,
         0,
         -7200,
         10,
         "cct",
         -192,
         {"drift"},
         {"logger clock 3 min 1[123] s behind the PC", R"(times on the logger's clock, UTC\+08:00)",
          "is more than 2 min"}},
        {"behind, in Chinese",
         sim::Language::Chinese,
         -192,
         0,
         -7200,
         10,
         "cct",
         -192,
         {"drift"},
         {"记录仪时钟比电脑慢3分1[123]秒", "记录仪时钟与电脑相差超过2分钟"}},
        {"a stop time an hour ahead",
         sim::Language::English,
         0,
         0,
         -1800,
         10,
         "ut",
         0,
         {"stop_in_future", "clock_behind_stop"},
         {"the stop time lies in the future", "reads earlier than the stop time"}},
        {"a clock set back a day while recording",
         sim::Language::English,
         std::nullopt,
         -86400,
         0,
         200,
         "",
         std::nullopt,
         {"clock_set_back"},
         {"drift unknown: the logger's time zone is not known",
          "the stop time lies 1 d 0 h 0 min 0 s before the last sample's time"}},
        {"a clock that leapt",
         sim::Language::English,
         std::nullopt,
         7200,
         0,
         24,
         "",
         std::nullopt,
         {"gap"},
         {"2 h 0 min 0 s after the last sample's time"}},
        {"30 s ahead is sound",
         sim::Language::English,
         30,
         0,
         -7200,
         10,
         "ut",
         30,
         {},
         {"logger clock (29|30|31) s ahead of the PC", "times on the logger's clock, UTC\\+00:00"}},
    };
    return cases;
}

class Clock : public clitest::CliTest {};

TEST_F(Clock, EachCaseThroughInfoAndTheReport) {
    TempDir out;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::uint8_t zone = std::string(c.zoneFlag) == "cct" ? 0 : 1;
        sim::LoggerOptions o =
            clitest::Logger(sim::LoggerType::RepetitiveT, "20230040", c.samples, c.language);
        o.clockDriftSeconds = c.drift;
        o.zone = zone;
        o.clockJumpSeconds = c.jump;
        if (c.startFromNow != 0) o.start = NowIn(zone, c.startFromNow);
        Plug(o);
        std::vector<std::string> zoneArgs;
        if (*c.zoneFlag) zoneArgs = {"--time-zone", c.zoneFlag};

        std::vector<std::string> args = {"info", "--json"};
        args.insert(args.end(), zoneArgs.begin(), zoneArgs.end());
        const auto info = clitest::Cli(args);
        ASSERT_EQ(info.exitCode, 0) << info.err;
        const nlohmann::json clock = clitest::ParseJson(info.out)["clock"];
        ASSERT_TRUE(clock.is_object()) << info.out;
        EXPECT_EQ(clock["flags"], nlohmann::json(c.flags)) << clock;
        EXPECT_EQ(clock["zone_known"], *c.zoneFlag != '\0');
        if (c.driftSeconds) {
            ASSERT_TRUE(clock["drift_seconds"].is_number()) << clock;
            EXPECT_NEAR(clock["drift_seconds"].get<double>(), static_cast<double>(*c.driftSeconds),
                        1.0);
        } else {
            EXPECT_TRUE(clock["drift_seconds"].is_null()) << clock;
        }
        EXPECT_EQ(clock["compared"], true);

        const std::string pdf = out.File("clock.pdf");
        args = {"export", "--format", "pdf", "--output", pdf};
        args.insert(args.end(), zoneArgs.begin(), zoneArgs.end());
        const auto exported = clitest::Cli(args);
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        // pdftotext breaks a long line where the page does: compare with the breaks as spaces.
        const std::string page =
            std::regex_replace(PageOneText(pdf), std::regex("\\s+"), std::string(" "));
        for (const std::string& pattern : c.pagePatterns) {
            EXPECT_TRUE(std::regex_search(page, std::regex(pattern))) << pattern << "\n" << page;
        }
    }
}

// The drift measured at the download is the archive's: the report made from the archive a
// while later says the same, the JSON keeps the reading, and `info` text names each flag.
TEST_F(Clock, TheArchiveKeepsTheDriftOfTheDownload) {
    sim::LoggerOptions o =
        clitest::Logger(sim::LoggerType::RepetitiveT, "20230041", 10, sim::Language::English);
    o.clockDriftSeconds = -600;
    o.zone = 0;
    o.start = NowIn(0, -7200);
    Plug(o);
    auto r = clitest::Cli({"export", "--format", "json", "--time-zone", "cct"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json exported = clitest::ParseJson(r.out)["clock"];
    ASSERT_TRUE(exported["drift_seconds"].is_number()) << r.out;
    EXPECT_EQ(exported["flags"], nlohmann::json({"drift"}));

    r = clitest::Cli({"archive", "list", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string id = std::to_string(clitest::ParseJson(r.out)[0]["id"].get<int>());
    r = clitest::Cli({"archive", "export", id, "--format", "json", "--time-zone", "cct"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(clitest::ParseJson(r.out)["clock"], exported);

    TempDir out;
    const std::string pdf = out.File("archived.pdf");
    r = clitest::Cli({"archive", "export", id, "--format", "pdf", "--output", pdf});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const int behind = -exported["drift_seconds"].get<int>();
    const std::string expected = "logger clock " + std::to_string(behind / 60) + " min " +
                                 std::to_string(behind % 60) + " s behind the PC";
    EXPECT_NE(PageOneText(pdf).find(expected), std::string::npos) << expected;

    r = clitest::Cli({"info", "--time-zone", "cct"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\nClock: +logger clock (9 min 59|10 min [01]) s behind the PC\n"
                          "Clock warning: +the logger's clock is more than 2 min off the PC's\n$")))
        << r.out;
}

}  // namespace
