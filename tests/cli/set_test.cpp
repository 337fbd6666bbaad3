// vistrel-cli set against simulated loggers: the bytes each configurable type receives, the
// refusals and failures with the Set command's messages, --all, and --from.
#include <ctime>
#include <fstream>

#include "cli_test_support.h"
#include "config/clock.h"
#include "tests/support/temp_dir.h"

namespace {

using clitest::Cli;
using clitest::Logger;
using sim::LoggerType;
using Bytes = std::vector<std::uint8_t>;

class SetCli : public clitest::CliTest {};

std::vector<std::string> Set(std::vector<std::string> extra) {
    extra.insert(extra.begin(), "set");
    return extra;
}

// Bytes 3 to 20 of a settings block: unit, limits, interval, delay, clock.
Bytes Configured(const device::SettingsBytes& s) { return Bytes(s.begin() + 3, s.begin() + 21); }
Bytes Serial(const device::SettingsBytes& s) { return Bytes(s.begin() + 21, s.begin() + 29); }
Bytes NoteBytes(const sim::Image& image) {
    return Bytes(image.note.begin(), image.note.begin() + 40);
}
Bytes Padded(Bytes bytes) {
    bytes.resize(40, 0);
    return bytes;
}

TEST_F(SetCli, EachConfigurableTypeReceivesTheEntriesAsBytes) {
    struct Case {
        LoggerType type;
        std::vector<std::string> args;
        Bytes configured;  // bytes 3 to 20
        std::uint8_t timeZone;
        Bytes note;
    };
    const Case cases[] = {
        {LoggerType::RepetitiveTI,
         {"--unit",     "C",           "--temp-high", "-60.5",     "--temp-low",
          "-80",        "--hum-high",  "50",          "--hum-low", "10",
          "--interval", "1h30m",       "--delay",     "5",         "--note",
          "干冰 A",     "--time-zone", "cct",         "--clock",   "2024-02-29T13:45:10"},
         {0, 0xA3, 0xFD, 0xE0, 0xFC, 0xF4, 0x01, 0x64, 0x00, 0x18, 0x15, 5, 44, 2, 29, 13, 45, 10},
         0,
         {0xB8, 0xC9, 0xB1, 0xF9, 0x20, 0x41}},
        {LoggerType::RepetitiveT,
         {"--unit", "F", "--temp-high", "158", "--temp-low", "-22", "--interval", "10", "--clock",
          "2000-01-01T00:00:00", "--hum-high", "0", "--hum-low", "0", "--delay", "0", "--note", ""},
         {1, 0x2C, 0x06, 0x24, 0xFF, 0, 0, 0, 0, 10, 0, 0, 20, 1, 1, 0, 0, 0},
         1,
         {}},
        {LoggerType::RepetitiveTH,
         {"--unit",     "c",       "--temp-high", "25.55", "--temp-low", "-0.05",
          "--hum-high", "80",      "--hum-low",   "20",    "--interval", "15h59m50s",
          "--delay",    "255",     "--time-zone", "ut",    "--clock",    "1999-12-31T23:59:59",
          "--note",     "fridge 3"},
         {0, 0xFF, 0x00, 0xFF, 0xFF, 0x20, 0x03, 0xC8, 0x00, 0xF6, 0xE0, 255, 19, 12, 31, 23, 59,
          59},
         1,
         {'f', 'r', 'i', 'd', 'g', 'e', ' ', '3'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const sim::Image before = Plug(Logger(c.type, "31000201"));
        const auto r = Cli(Set(c.args));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");  // standard output carries only data
        EXPECT_EQ(r.err, "OK!\n");

        const sim::Image after = Stored();
        EXPECT_EQ(Configured(after.settings), c.configured);
        EXPECT_EQ(Serial(after.settings), Serial(before.settings));
        EXPECT_EQ(after.settings[0], 0x5A);
        EXPECT_EQ(after.settings[1], 0xA5);
        EXPECT_EQ(after.lastTimeZone, c.timeZone);
        EXPECT_EQ(Bytes(after.directory.begin(), after.directory.begin() + 8),
                  Bytes({'3', '1', '0', '0', '0', '2', '0', '1'}));
        EXPECT_EQ(NoteBytes(after), Padded(c.note));
    }
}

TEST_F(SetCli, ClockNowIsTheWindowsClockForTheTimeZone) {
    Plug(Logger(LoggerType::RepetitiveTH, "31000211"));
    for (const char* zone : {"cct", "ut"}) {
        SCOPED_TRACE(zone);
        const std::int64_t before = std::time(nullptr);
        const auto r = Cli(Set({"--time-zone", zone, "--clock", "now"}));
        const std::int64_t after = std::time(nullptr);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const device::SettingsBytes s = Stored().settings;
        const Bytes sent(s.begin() + 15, s.begin() + 21);
        bool matched = false;
        for (std::int64_t t = before; t <= after && !matched; ++t) {
            const platform::CTime clock =
                config::ClockValue(platform::CTime(t), std::string(zone) == "cct" ? 0 : 1);
            const device::ClockEntry e = config::ClockEntryOf(clock, clock);
            const Bytes expected = {static_cast<std::uint8_t>((e.year + 68) & 0xFF),
                                    static_cast<std::uint8_t>(e.month),
                                    static_cast<std::uint8_t>(e.day),
                                    static_cast<std::uint8_t>(e.hour),
                                    static_cast<std::uint8_t>(e.minute),
                                    static_cast<std::uint8_t>(e.second)};
            matched = sent == expected;
        }
        EXPECT_TRUE(matched);
    }
}

// A refusal or a failure: its message on standard error, nothing on standard output; exit status
// 2 for a value refused before anything was written, 1 for the logger's failure; the settings
// unchanged where the run refused before writing.
TEST_F(SetCli, RefusalsAndInjectedFaultsGiveTheSetCommandsMessage) {
    // The flags of a run the logger accepts, with some of them given other values.
    const auto with = [](std::vector<std::pair<std::string, std::string>> changed) {
        std::vector<std::pair<std::string, std::string>> flags = {{"--unit", "C"},
                                                                  {"--temp-high", "30"},
                                                                  {"--temp-low", "10"},
                                                                  {"--interval", "10m"},
                                                                  {"--note", "A"}};
        for (const auto& [flag, value] : changed) {
            bool replaced = false;
            for (auto& f : flags) {
                if (f.first == flag) f.second = value, replaced = true;
            }
            if (!replaced) flags.emplace_back(flag, value);
        }
        std::vector<std::string> args;
        for (const auto& [flag, value] : flags) args.insert(args.end(), {flag, value});
        return args;
    };
    const std::vector<std::string> good = with({});
    struct Case {
        LoggerType type;
        std::vector<std::string> args;
        sim::Faults faults;
        const char* message;
        bool written;  // the settings block was sent
    };
    const std::uint32_t dir = device::kDirectorySectorAddress;
    const std::uint32_t note = device::kNoteAreaAddress;
    const Case cases[] = {
        {LoggerType::Disposable, good, {}, "一次性使用设备不可配置！", false},
        {LoggerType::Disposable, with({{"--delay", "300"}}), {}, "延时启动只必须小于255", false},
        {LoggerType::RepetitiveT,
         with({{"--hum-high", "50"}, {"--hum-low", "20"}}),
         {},
         "单温度设备不可配置湿度上下限，请设为0！",
         false},
        {LoggerType::RepetitiveTH,
         with({{"--unit", "F"}, {"--temp-high", "200"}}),
         {},
         "The max of temperature must be set between -22℉ and 158℉",
         false},
        {LoggerType::RepetitiveTH,
         with({{"--interval", "55"}}),
         {},
         "时间间隔（秒）必须10秒的倍数！",
         false},
        {LoggerType::RepetitiveTH, with({{"--interval", "0"}}), {}, "时间间隔不能为零！", false},
        {LoggerType::RepetitiveTH,
         with({{"--note", "温度记录仪冷链运输中国北京时间全球时间好!"}}),
         {},
         "备注不可超过20个中文字!",
         false},
        {LoggerType::RepetitiveTH, good,
         clitest::FailTransfers(device::OP_READ_SETTINGS, std::nullopt, 1), "未成功读取设备信息！",
         false},
        {LoggerType::RepetitiveTH, good,
         clitest::FailTransfers(device::OP_WRITE_SETTINGS, std::nullopt, 0),
         "Failed to write setting information", false},
        {LoggerType::RepetitiveTH, good,
         clitest::FailTransfers(device::OP_READ_SETTINGS, std::nullopt, 2),
         "Failed to verify setting information", true},
        {LoggerType::RepetitiveTH, good, clitest::FailTransfers(device::OP_READ_MEMORY, dir, 1),
         "Failed to read media 1", true},
        {LoggerType::RepetitiveTH, good, clitest::FailTransfers(device::OP_WRITE_MEMORY, dir, 0),
         "Failed to write media 1", true},
        {LoggerType::RepetitiveTH, good, clitest::FailTransfers(device::OP_WRITE_MEMORY, note, 0),
         "Failed to write media 2", true},
        {LoggerType::RepetitiveTH, good, clitest::FailTransfers(device::OP_READ_MEMORY, note, 2),
         "Failed to read media 2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const sim::Image before = Plug(Logger(c.type, "31000221"), "logger", c.faults);
        const auto r = Cli(Set(c.args));
        const bool refused = !c.written && c.faults.rules.empty();
        EXPECT_EQ(r.exitCode, refused ? 2 : 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(c.message) + "\n");
        EXPECT_EQ(Stored().lastTimeZone.has_value(), c.written);
        if (!c.written) {
            EXPECT_EQ(Stored().settings, before.settings);
        }
    }
}

TEST_F(SetCli, AllConfiguresEveryLoggerAndReportsEachBySerial) {
    Plug(Logger(LoggerType::RepetitiveTH, "31000231"), "a");
    const sim::Image disposable = Plug(Logger(LoggerType::Disposable, "31000232"), "b");
    Plug(Logger(LoggerType::RepetitiveT, "00000233"), "c");

    const auto r = Cli(Set({"--all", "--unit", "C", "--temp-high", "30.5", "--temp-low", "-10",
                            "--interval", "1m", "--clock", "keep"}));
    EXPECT_EQ(r.exitCode, 2);  // refused, nothing failed
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err,
        "31000231: OK!\n31000232: 一次性使用设备不可配置！\n233: OK!\n1 of 3 loggers not set\n");
    for (const char* name : {"a", "c"}) {
        const device::SettingsBytes s = Stored(name).settings;
        EXPECT_EQ(Bytes(s.begin() + 4, s.begin() + 8), Bytes({0x31, 0x01, 0x9C, 0xFF})) << name;
        EXPECT_EQ(Bytes(s.begin() + 12, s.begin() + 14), Bytes({60, 0})) << name;
    }
    EXPECT_EQ(Stored("b").settings, disposable.settings);

    // All of them succeeding is exit status 0.
    Plug(Logger(LoggerType::RepetitiveTI, "31000232"), "b");
    const auto all = Cli(Set(
        {"--all", "--unit", "C", "--temp-high", "30.5", "--temp-low", "-10", "--interval", "1m"}));
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.err, "31000231: OK!\n31000232: OK!\n233: OK!\n");

    // A logger's failure outweighs a refusal; --quiet leaves only the failures.
    Plug(Logger(LoggerType::Disposable, "31000232"), "b");
    Plug(Logger(LoggerType::RepetitiveT, "00000233"), "c",
         clitest::FailTransfers(device::OP_WRITE_SETTINGS, std::nullopt, 0));
    const auto mixed = Cli(Set({"--all", "--quiet", "--temp-high", "30"}));
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_EQ(mixed.err,
              "31000232: 一次性使用设备不可配置！\n233: Failed to write setting information\n"
              "2 of 3 loggers not set\n");
}

TEST_F(SetCli, FromTakesTheWindowsSettingsFileAndFlagsOverrideIt) {
    TempDir dir;
    const std::string ini = dir.File("QuendalVistrel.ini");
    WriteFile(ini,
              "[Setting]\r\nDelay=12\r\nTimeZone=0\r\nUnit=1\r\nHighH=80\r\nHighT=1004\r\n"
              "LowH=20\r\nLowT=-123\r\nHours=1\r\nMinutes=2\r\nSeconds=30\r\n");
    Plug(Logger(LoggerType::RepetitiveTH, "31000241"));
    const sim::Image before = Stored();
    auto r = Cli(Set({"--from", ini, "--clock", "keep"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Bytes fromFile = {1, 0xEC, 0x03, 0x85, 0xFF, 0x20, 0x03, 0xC8, 0x00, 0xA6, 0x0E, 12};
    fromFile.insert(fromFile.end(), before.settings.begin() + 15, before.settings.begin() + 21);
    EXPECT_EQ(Configured(Stored().settings), fromFile);
    EXPECT_EQ(Stored().lastTimeZone, 0);

    r = Cli(Set({"--from", ini, "--clock", "keep", "--interval", "20", "--unit", "C", "--time-zone",
                 "ut", "--hum-low", "30"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Bytes overridden = fromFile;
    overridden[0] = 0;
    overridden[7] = 0x2C;  // 300 tenths
    overridden[8] = 0x01;
    overridden[9] = 20;
    overridden[10] = 0;
    EXPECT_EQ(Configured(Stored().settings), overridden);
    EXPECT_EQ(Stored().lastTimeZone, 1);
}

// Each subset of flags changes exactly the bytes it names: every other byte of the logger (the
// rest of the settings block, the note, the record) stays as it was; the directory sector is
// named after the serial, as every Set names it.
TEST_F(SetCli, SetChangesOnlyWhatItIsTold) {
    TempDir dir;
    const std::string ini = dir.File("only-high.ini");
    WriteFile(ini, "[Setting]\nHighT=1231\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::size_t, Bytes>> settings;  // offset, new bytes
        std::optional<Bytes> note;                            // the note area's first bytes
    };
    const Case cases[] = {
        {{}, {}, std::nullopt},
        {{"--note", "fridge"}, {}, Bytes{'f', 'r', 'i', 'd', 'g', 'e'}},
        {{"--note", ""}, {}, Bytes{}},
        {{"--temp-high", "40"}, {{4, {0x90, 0x01}}}, std::nullopt},
        {{"--hum-low", "30"}, {{10, {0x2C, 0x01}}}, std::nullopt},
        {{"--interval", "20m", "--delay", "3"}, {{12, {0xB0, 0x04, 3}}}, std::nullopt},
        {{"--unit", "F", "--temp-high", "100", "--temp-low", "-4"},
         {{3, {1, 0xE8, 0x03, 0xD8, 0xFF}}},
         std::nullopt},
        {{"--clock", "2024-02-29T13:45:10"}, {{15, {44, 2, 29, 13, 45, 10}}}, std::nullopt},
        {{"--from", ini}, {{4, {0xCF, 0x04}}}, std::nullopt},
        {{"--from", ini, "--temp-high", "35"}, {{4, {0x5E, 0x01}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const sim::Image before = Plug(Logger(LoggerType::RepetitiveTH, "31000251"));
        const auto r = Cli(Set(c.args));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        sim::Image expected = before;
        for (const auto& [at, bytes] : c.settings) {
            std::copy(bytes.begin(), bytes.end(), expected.settings.begin() + at);
        }
        if (c.note) {
            std::fill(expected.note.begin(), expected.note.begin() + 40, 0);
            std::copy(c.note->begin(), c.note->end(), expected.note.begin());
        }
        sim::Image after = Stored();
        EXPECT_EQ(after.lastTimeZone, 1);  // UT: a logger never tells its time zone
        after.lastTimeZone = before.lastTimeZone;
        EXPECT_EQ(Bytes(after.directory.begin(), after.directory.begin() + 8),
                  Bytes({'3', '1', '0', '0', '0', '2', '5', '1'}));
        expected.directory = after.directory;
        EXPECT_EQ(Bytes(after.settings.begin(), after.settings.end()),
                  Bytes(expected.settings.begin(), expected.settings.end()));
        EXPECT_EQ(NoteBytes(after), NoteBytes(expected));
        EXPECT_TRUE(after == expected);
    }
}

// --clock keep is the default: the logger's running clock as read. A clock that is no date is
// refused before anything is written, and shown as what it is.
TEST_F(SetCli, ClockKeepKeepsTheLoggersClockOrRefusesOneThatIsNoDate) {
    const sim::Image before = Plug(Logger(LoggerType::RepetitiveTH, "31000261"));
    auto r = Cli(Set({"--temp-low", "11", "--clock", "keep"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const device::SettingsBytes kept = Stored().settings;
    EXPECT_EQ(Bytes(kept.begin() + 15, kept.begin() + 21),
              Bytes(before.settings.begin() + 15, before.settings.begin() + 21));

    sim::Image zero = before;
    std::fill(zero.settings.begin() + 15, zero.settings.begin() + 21, 0);
    std::string error;
    ASSERT_TRUE(sim::SaveImage(m_folder / "logger.img", zero, error)) << error;
    r = Cli(Set({"--temp-low", "11"}));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err,
              "The logger's clock (1980-00-00T00:00:00) is not a valid date and cannot be kept\n");
    EXPECT_TRUE(Stored() == zero);

    // No command prints an impossible date.
    const auto info = Cli({"info"});
    EXPECT_NE(info.out.find("Device time:          not a date (bytes 00 00 00 00 00 00)\n"),
              std::string::npos)
        << info.out;
    const nlohmann::json json = clitest::ParseJson(Cli({"info", "--json"}).out);
    EXPECT_TRUE(json["settings"]["clock"].is_null());
    EXPECT_EQ(json["settings"]["clock_bytes"], "000000000000");

    // --clock now sets it again.
    r = Cli(Set({"--clock", "now"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Kept limits across a change of unit would mean other temperatures: refused, nothing written.
TEST_F(SetCli, AChangeOfUnitNeedsBothLimits) {
    const sim::Image before = Plug(Logger(LoggerType::RepetitiveTH, "31000271"));
    const auto r = Cli(Set({"--unit", "F", "--temp-high", "100"}));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err,
              "The temperature unit changes: both temperature limits must be given in the new "
              "unit\n");
    EXPECT_TRUE(Stored() == before);
}

// --json: per logger what was written and verified, and what was kept; nothing else on
// standard output.
TEST_F(SetCli, JsonReportsWhatWasWrittenAndKept) {
    Plug(Logger(LoggerType::RepetitiveTH, "31000281"));
    const auto r = Cli(Set({"--json", "--unit", "F", "--temp-high", "86", "--temp-low", "50",
                            "--time-zone", "cct", "--clock", "2024-01-02T03:04:05"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const nlohmann::json json = clitest::ParseJson(r.out);
    ASSERT_TRUE(json.is_array()) << r.out;
    ASSERT_EQ(json.size(), 1u);
    const nlohmann::json& entry = json[0];
    EXPECT_EQ(entry["ok"], true);
    EXPECT_EQ(entry["message"], "OK!");
    const nlohmann::json& w = entry["written"];
    EXPECT_EQ(w["unit"], "F");
    EXPECT_EQ(w["temperature_limits"], nlohmann::json({{"high", 86.0}, {"low", 50.0}}));
    EXPECT_EQ(w["temperature_limits_c"], nlohmann::json({{"high", 30.0}, {"low", 10.0}}));
    EXPECT_EQ(w["clock"], "2024-01-02T03:04:05+08:00");
    EXPECT_EQ(w["time_zone"], "cct");
    EXPECT_TRUE(w["note"].is_null());
    EXPECT_EQ(entry["kept"],
              nlohmann::json({"humidity_high", "humidity_low", "interval", "start_delay", "note"}));
}

}  // namespace
