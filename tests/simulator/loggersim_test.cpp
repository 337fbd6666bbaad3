// loggersim as a user runs it.
#include "platform/code_page.h"
#include "sim_test_support.h"

namespace {

using simtest::RunTool;

TEST(Loggersim, HelpExplainsEveryCommandAndFlag) {
    const auto r = RunTool({"--help"});
    ASSERT_EQ(r.exitCode, 0);
    for (const char* word :
         {"create",     "show",         "plug",    "unplug",       "list",         "fault",
          "poke",       "--type",       "--lang",  "--serial",     "--unit",       "--interval",
          "--delay",    "--samples",    "--start", "--note",       "--high",       "--low",
          "--hum-high", "--hum-low",    "--flags", "--op",         "--address",    "--nth",
          "--no-magic", "--drop-after", "--clear", "SCSI_SIM_DIR", "12048",        "32767",
          "83.144",     "Exit status",  "--drift", "--zone",       "--clock-jump", "now+SECONDS"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    EXPECT_EQ(RunTool({"create", "--help"}).out, r.out);
}

TEST(Loggersim, BadArgumentsExitNonzeroWithAMessage) {
    simtest::TempFolder folder;
    const std::string img = folder / "x.img";
    const std::vector<std::string> base = {"create", img,  "--type",   "TH",
                                           "--lang", "zh", "--serial", "20230001"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    struct Case {
        std::vector<std::string> args;
        const char* mention;
    };
    const Case cases[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command"},
        {{"create", img, "--lang", "zh", "--serial", "20230001"}, "--type"},
        {{"create", "--type", "T", "--lang", "zh", "--serial", "20230001"}, "FILE"},
        {with({"--bogus"}), "unknown option --bogus"},
        {with({"--unit"}), "needs a value"},
        {with({"--unit", "K"}), "--unit"},
        {with({"--interval", "65536"}), "--interval"},
        {with({"--interval", "-1"}), "--interval"},
        {with({"--delay", "256"}), "--delay"},
        {with({"--samples", "12049"}), "12048"},
        {with({"--samples", "ten"}), "--samples"},
        {with({"--start", "2023-02-29T00:00:00"}), "start time"},
        {with({"--start", "23/5/7"}), "--start"},
        {with({"--high", "25.55"}), "--high"},
        {with({"--flags", "1FF"}), "--flags"},
        {with({"--drift", "1.5"}), "--drift"},
        {with({"--zone", "cet"}), "--zone"},
        {with({"--start", "now*2"}), "--start now"},
        {with({"--note", "温度记录仪冷链运输中国北京时间全球时间好!"}), "41 bytes"},
        {with({"--unit", "C", "--unit", "F"}), "twice"},
        {{"create", img, "--type", "X", "--lang", "zh", "--serial", "20230001"}, "--type"},
        {{"create", img, "--type", "T", "--lang", "fr", "--serial", "20230001"}, "--lang"},
        {{"create", img, "--type", "T", "--lang", "zh", "--serial", "2023000"}, "8 digits"},
        {{"create", img, "--type", "T", "--lang", "zh", "--serial", "32768"}, "8 digits"},
        {{"create", img, "--type", "T", "--lang", "zh", "--serial", "20230001", "--samples",
          "32768"},
         "32767"},
        {{"show"}, "FILE"},
        {{"fault", img}, "at least one"},
        {{"fault", img, "--op", "erase"}, "--op"},
        {{"fault", img, "--nth", "0"}, "--nth"},
        {{"poke", img, "settings", "0"}, "poke needs"},
        {{"poke", img, "settings", "0", "5A5"}, "hex"},
        {{"poke", img, "flash", "0", "00"}, "unknown area"},
        {{"unplug", "/tmp/x.img"}, "not a path"},
    };
    for (const Case& c : cases) {
        const auto r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.mention << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("loggersim: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(img));  // nothing half-made was left behind
}

TEST(Loggersim, CreateShowAndFailuresOnImages) {
    simtest::TempFolder folder;
    const std::string img = folder / "th.img";
    auto r = RunTool({"create", img, "--type", "TH", "--lang", "en", "--serial", "00012345",
                      "--unit", "F", "--samples", "1440", "--note", "冷库 3 号", "--hum-high", "75",
                      "--start", "2024-02-28T23:00:00"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunTool({"show", img});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* text :
         {"serial             00012345", "RepetitiveTH", "language English", "Fahrenheit",
          "humidity high      75.0 %RH", "\"冷库 3 号\"", "present (marker 0x55)",
          "samples            1440", "start time         24/2/28 23:0:0",
          "last sent          never", "REPORT01.PDF", "matches the short name", "#1439", "%RH",
          "Faults\n  none"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;

    // A note with a character GBK lacks is stored with '?', and said so.
    r = RunTool({"create", folder / "q.img", "--type", "T", "--lang", "zh", "--serial", "20230001",
                 "--note", "a한b"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("'?'"), std::string::npos);
    EXPECT_NE(RunTool({"show", folder / "q.img"}).out.find("\"a?b\""), std::string::npos);

    // Raw bytes for unusual loggers, then faults, both visible in show.
    ASSERT_EQ(RunTool({"poke", img, "settings", "15", "000000000000"}).exitCode, 0);
    ASSERT_EQ(RunTool({"poke", img, "settings", "0x1D", "40"}).exitCode, 0);
    ASSERT_EQ(RunTool({"poke", img, "settings", "0", "0000"}).exitCode, 0);
    ASSERT_EQ(
        RunTool({"fault", img, "--op", "write-settings", "--nth", "1", "--no-magic"}).exitCode, 0);
    r = RunTool({"show", img});
    EXPECT_NE(r.out.find("clock              -20/0/0 0:0:0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("00 00: missing (5A A5 expected"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("answered without the magic bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("transfer 1 of each open among those with operation write-settings"),
              std::string::npos)
        << r.out;

    // Failures on images exit 1.
    std::ofstream(folder / "bad.img") << "not an image";
    struct Case {
        std::vector<std::string> args;
        const char* mention;
    };
    const Case cases[] = {
        {{"show", folder / "missing.img"}, "cannot open"},
        {{"show", folder / "bad.img"}, "not a logger image"},
        {{"plug", folder / "bad.img"}, "not a logger image"},
        {{"fault", folder / "bad.img", "--clear"}, "not a logger image"},
        {{"poke", img, "note", "511", "0102"}, "do not fit"},
        {{"unplug", "absent.img"}, "no logger absent.img"},
        {{"create", folder / "no/such/dir.img", "--type", "T", "--lang", "zh", "--serial",
          "20230001"},
         "cannot create"},
    };
    for (const Case& c : cases) {
        const auto rc = RunTool(c.args);
        EXPECT_EQ(rc.exitCode, 1) << c.mention;
        EXPECT_NE(rc.err.find(c.mention), std::string::npos) << rc.err;
    }
}

TEST(Loggersim, PlugListAndUnplug) {
    simtest::TempFolder folder;
    const std::string plugged = folder / "plugged";
    ::setenv("SCSI_SIM_DIR", plugged.c_str(), 1);
    const std::string img = folder / "demo.img";
    ASSERT_EQ(
        RunTool({"create", img, "--type", "D", "--lang", "zh", "--serial", "20230001"}).exitCode,
        0);
    auto r = RunTool({"plug", img});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "plugged in: " + plugged + "/demo.img\n");
    std::ofstream(plugged + "/a.img") << "damaged";
    r = RunTool({"list"});
    EXPECT_NE(r.out.find("  0  demo.img"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a.img (damaged"), std::string::npos) << r.out;
    EXPECT_EQ(RunTool({"unplug", "demo"}).exitCode, 0);
    EXPECT_EQ(sim::ImageNames(plugged), std::vector<std::string>{"a.img"});
}

}  // namespace
