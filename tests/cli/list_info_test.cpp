// vistrel-cli list and info against simulated loggers.
#include <cstdio>

#include "cli_test_support.h"

namespace {

using clitest::Cli;
using clitest::Logger;
using clitest::ParseJson;
using sim::Language;
using sim::LoggerType;

class ListInfo : public clitest::CliTest {};

std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    char pair[3];
    for (const std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

TEST_F(ListInfo, ListsEveryLoggerInIndexOrder) {
    Plug(Logger(LoggerType::RepetitiveTH, "31000001"), "a");
    Plug(Logger(LoggerType::RepetitiveT, "00012345", 24, Language::English), "b");
    sim::Faults noMagic;
    noMagic.noMagic = true;
    Plug(Logger(LoggerType::Disposable, "31000003"), "c", noMagic);

    const auto r = Cli({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "0  31000001  Repetitive TH recorder  Chinese\n"
              "1  12345  Repetitive T recorder  English\n"
              "2  -  No setting information\n");

    const auto j = Cli({"list", "--json"});
    ASSERT_EQ(j.exitCode, 0) << j.err;
    const auto list = ParseJson(j.out);
    ASSERT_TRUE(list.is_array()) << j.out;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["index"], 0);
    EXPECT_EQ(list[0]["serial"], "31000001");
    EXPECT_EQ(list[0]["type"], "RepetitiveTH");
    EXPECT_EQ(list[0]["language"], "zh");
    EXPECT_EQ(list[1]["serial"], "12345");
    EXPECT_EQ(list[1]["type_name"], "Repetitive T recorder");
    EXPECT_EQ(list[1]["language"], "en");
    EXPECT_EQ(list[2]["index"], 2);
    EXPECT_EQ(list[2]["error"], "No setting information");
}

TEST_F(ListInfo, NoLoggerIsExitStatusThree) {
    for (const char* command : {"list", "info", "export", "set"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command};
        if (std::string(command) == "set") {
            args.insert(args.end(), {"--unit", "C", "--temp-high", "30", "--temp-low", "0",
                                     "--interval", "10m"});
        }
        const auto r = Cli(args);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(command) == "set" ? "打开设备失败!\n"
                                                       : "Failed to open vistrel device!\n");
    }
}

TEST_F(ListInfo, InfoShowsThePageTheNoteAndTheRecordForPeople) {
    auto options = Logger(LoggerType::RepetitiveTH, "31000011", 300);
    options.tempHighTenths = 255;
    options.tempLowTenths = -123;
    options.humHighTenths = 800;
    options.humLowTenths = 200;
    const sim::Image image = Plug(options);
    const auto header = device::DecodeHistoryHeader(
        std::span(image.low).subspan(device::kHistoryHeaderAddress, 243));
    ASSERT_TRUE(header);

    const auto r = Cli({"info"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string line : {
             "Serial number:        31000011\n",
             "Type:                 Repetitive TH recorder\n",
             "Language:             Chinese\n",
             "Interval:             600 sec(10 min)\n",
             "Start delay:          0 min\n",
             "Unit:                 ℃\n",
             "Device time:          2023-05-09 10:20:00\n",
             "Temperature limits:   25.5℃/-12.3℃\n",
             "Humidity limits:      80.0%RH/20.0%RH\n",
             "Note:                 冷库 3 号\n",
             "Record:               300 samples\n",
             "Start time:           2023-05-07 08:30:00\n",
             "Stop time:            2023-05-09 10:20:00\n",
             "Total time:           0year0mon2day1hour50min0sec\n",
         }) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
    char mkt[64];
    std::snprintf(mkt, sizeof mkt, "MKT:                  %.1f℃\n", header->tempMktTenths / 10.0);
    EXPECT_NE(r.out.find(mkt), std::string::npos) << mkt << r.out;
    char humidity[64];
    std::snprintf(humidity, sizeof humidity, "Average humidity:     %.1f%%RH\n",
                  header->humAvgTenths / 10.0);
    EXPECT_NE(r.out.find(humidity), std::string::npos) << humidity << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(ListInfo, InfoJsonHasStableKeysNumbersAndIsoTimes) {
    auto options = Logger(LoggerType::RepetitiveT, "31000021", 5, Language::English);
    options.unit = 1;
    options.tempHighTenths = 770;
    options.tempLowTenths = -5;
    options.intervalSeconds = 59;
    options.startDelayMinutes = 7;
    Plug(Logger(LoggerType::RepetitiveTH, "31000020"), "a");
    const sim::Image image = Plug(options, "b");

    const auto r = Cli({"info", "--index", "1", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto info = ParseJson(r.out);
    ASSERT_TRUE(info.is_object()) << r.out;
    EXPECT_EQ(info["index"], 1);
    const auto& s = info["settings"];
    EXPECT_EQ(s["serial"], "31000021");
    EXPECT_EQ(s["type"], "RepetitiveT");
    EXPECT_EQ(s["language"], "en");
    EXPECT_EQ(s["unit"], "F");
    EXPECT_EQ(s["interval_seconds"], 59);
    EXPECT_EQ(s["start_delay_minutes"], 7);
    EXPECT_EQ(s["temperature_limits"]["high"], 77.0);
    EXPECT_EQ(s["temperature_limits"]["low"], -0.5);
    EXPECT_TRUE(s["humidity_limits"].is_null());   // 0/0: the page's "--/--"
    EXPECT_EQ(s["clock"], "2023-05-07T08:33:56");  // the time of the last sample
    EXPECT_EQ(s["settings_hex"], Hex(image.SettingsAnswer()));
    EXPECT_EQ(info["note"], "冷库 3 号");
    const auto& record = info["record"];
    EXPECT_EQ(record["samples"], 5);
    EXPECT_EQ(record["start"], "2023-05-07T08:30:00");
    EXPECT_EQ(record["stop"], "2023-05-07T08:33:56");
    EXPECT_TRUE(record["temperature_c"]["mkt"].is_number());
    EXPECT_FALSE(record.contains("humidity_rh"));
    EXPECT_EQ(record["total_time"]["minutes"], 3);
    EXPECT_EQ(record["total_time"]["seconds"], 56);
}

TEST_F(ListInfo, InfoOfALoggerWithoutRecordAndItsFailures) {
    Plug(Logger(LoggerType::RepetitiveTI, "31000031", std::nullopt));
    const auto r = Cli({"info", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ParseJson(r.out)["record"].is_null()) << r.out;
    EXPECT_NE(Cli({"info"}).out.find("Record:               none\n"), std::string::npos);

    struct Case {
        sim::Faults faults;
        const char* message;
    };
    sim::Faults noMagic;
    noMagic.noMagic = true;
    const Case cases[] = {
        {clitest::FailTransfers(device::OP_READ_SETTINGS, std::nullopt),
         "Failed to get setting information\n"},
        {noMagic, "No setting information\n"},
        {clitest::FailTransfers(device::OP_READ_MEMORY, device::kNoteAreaAddress),
         "Failed to read media 2\n"},
        {clitest::FailTransfers(device::OP_READ_MEMORY, device::kHistoryHeaderAddress),
         "Failed to read history header\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Plug(Logger(LoggerType::RepetitiveTI, "31000031"), "logger", c.faults);
        for (const char* json : {"", "--json"}) {
            std::vector<std::string> args = {"info"};
            if (*json) args.push_back(json);
            const auto failed = Cli(args);
            EXPECT_EQ(failed.exitCode, 1);
            EXPECT_EQ(failed.out, "");
            EXPECT_EQ(failed.err, c.message);
        }
    }
}

}  // namespace

namespace {

// A note is the logger's text: shown to people, its control characters cannot drive the
// terminal; in JSON they are escaped.
TEST_F(ListInfo, ANotesControlCharactersDoNotReachTheTerminal) {
    auto options = Logger(sim::LoggerType::RepetitiveT, "31000041");
    options.note = "a\x1b[2J\x07z";
    Plug(options);
    const auto r = Cli({"info"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Note:                 a?[2J?z\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    const auto json = Cli({"info", "--json"});
    EXPECT_NE(json.out.find(R"("note": "a\u001b[2J\u0007z")"), std::string::npos) << json.out;
    EXPECT_EQ(ParseJson(json.out)["note"], "a\x1b[2J\x07z");
}

// --serial chooses the logger by what it is, for info, set and export alike: none with it is
// exit status 3, two sharing it an error naming both indexes.
TEST_F(ListInfo, SerialChoosesTheLoggerByWhatItIs) {
    Plug(Logger(LoggerType::RepetitiveTH, "31000111"), "a");
    Plug(Logger(LoggerType::RepetitiveT, "00000112"), "b");
    auto r = Cli({"info", "--serial", "112", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(clitest::ParseJson(r.out)["index"], 1);
    r = Cli({"set", "--serial", "112", "--temp-high", "40", "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Stored("b").settings[4], 0x90);
    r = Cli({"export", "--serial", "31000111", "--format", "csv"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 30), "no,time,temperature_c,humidity");

    for (const auto& args : std::vector<std::vector<std::string>>{{"info", "--serial", "999"},
                                                                  {"set", "--serial", "999"},
                                                                  {"export", "--serial", "999"}}) {
        r = Cli(args);
        EXPECT_EQ(r.exitCode, 3) << args[0];
        EXPECT_EQ(r.err, "No logger with serial 999 is present\n");
    }
    Plug(Logger(LoggerType::RepetitiveTH, "31000111"), "c");
    r = Cli({"info", "--serial", "31000111"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "2 loggers have serial 31000111 (indexes 0, 2): choose one with --index\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
