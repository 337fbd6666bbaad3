// vistrel-cli's help, version and usage errors: exit status 2 with a message naming the bad
// flag or value, before any logger is touched.
#include "cli_test_support.h"

namespace {

using clitest::Cli;

class Usage : public clitest::CliTest {};

TEST_F(Usage, HelpForTheToolAndEachCommand) {
    const auto tool = Cli({"--help"});
    EXPECT_EQ(tool.exitCode, 0);
    for (const char* word : {"list", "info", "set", "export", "Exit status:\n  0  success\n  1  ",
                             "\n  2  a bad flag or value, or a value the checks refused",
                             "\n  3  no logger", "Examples:\n", "--version", "-V"}) {
        EXPECT_NE(tool.out.find(word), std::string::npos) << word;
    }
    struct Case {
        const char* command;
        std::vector<const char*> flags;
    };
    const Case cases[] = {
        {"list", {"--json"}},
        {"info", {"--index", "--serial", "--json"}},
        {"set",
         {"--index", "--serial", "--all", "--from", "--unit", "--temp-high", "--temp-low",
          "--hum-high", "--hum-low", "--interval", "--delay", "--note", "--time-zone", "--clock",
          "--json", "--quiet", "Exit status", "Examples:"}},
        {"export",
         {"--index", "--serial", "--all", "--output-dir", "--format", "--output", "--archive",
          "--quiet", "xls", "csv", "json", "pdf", "Exit status", "Examples:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto r = Cli({c.command, "--help"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        for (const char* flag : c.flags) EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
    }
    // The same text on every machine (the manual page is made of it): no home or build folder.
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/root";
    const std::string build =
        std::string(VISTREL_TEST_CLI).substr(0, std::string(VISTREL_TEST_CLI).rfind('/'));
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {}, {"set"}, {"export"}, {"archive"}, {"archive", "list"}, {"archive", "export"}}) {
        std::vector<std::string> args = command;
        args.push_back("--help");
        const auto r = Cli(args);
        EXPECT_EQ(r.out.find(home + "/"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(build), std::string::npos) << r.out;
    }
    // The flag alone is answered before the command line is parsed; with more arguments the
    // parser answers: the same line either way.
    const auto parsed = Cli({"-V", "--version"});
    EXPECT_EQ(parsed.exitCode, 0);
    EXPECT_EQ(parsed.out.rfind("vistrel-cli ", 0), 0u) << parsed.out;
    for (const char* flag : {"--version", "-V"}) {
        const auto version = Cli({flag});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, parsed.out);
    }
}

TEST_F(Usage, BadFlagsAndValuesAreExitStatusTwoNamingThem) {
    // A logger is present: none of these may reach it.
    const sim::Image before = Plug(clitest::Logger(sim::LoggerType::RepetitiveTH, "31000401"));
    const std::vector<std::string> set = {"set"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = set;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    struct Case {
        std::vector<std::string> args;
        const char* mention;
    };
    const Case cases[] = {
        {{}, "A command is required: list, info, set, export"},
        {{"frobnicate"}, "frobnicate"},
        {{"--bogus"}, "--bogus"},
        {{"list", "--bogus"}, "--bogus"},
        {{"info", "--index", "-1"}, "--index"},
        {{"info", "--index", "one"}, "--index"},
        {{"info", "--index"}, "--index"},
        {{"export", "--format", "pdfx"}, "--format"},
        {with({"--note", "fridge \xF0\x9F\xA7\x8A"}), "\xF0\x9F\xA7\x8A (U+1F9CA)"},
        {with({"--note", "ab\xFF"}), "not valid UTF-8: byte 0xFF at byte 3"},
        {with({"--note", "\xC5\x91"}), "U+0151"},
        {with({"--serial", "31000401", "--index", "0"}), "--serial"},
        {with({"--all", "--serial", "31000401"}), "--serial"},
        {with({"--unit", "K"}), "--unit"},
        {with({"--temp-high", "warm"}), "--temp-high"},
        {with({"--temp-low", "nan"}), "--temp-low"},
        {with({"--hum-high", "45.5"}), "--hum-high"},
        {with({"--delay", "soon"}), "--delay"},
        {with({"--interval", "1x"}), "--interval"},
        {with({"--interval", "30m1h"}), "--interval"},
        {with({"--interval", "99999999999"}), "--interval"},
        {with({"--time-zone", "pst"}), "--time-zone"},
        {with({"--clock", "2023-02-29T00:00:00"}), "--clock"},
        {with({"--clock", "yesterday"}), "--clock"},
        {with({"--all", "--index", "1"}), "--index"},
        {with({"--from", "/nonexistent/QuendalVistrel.ini"}), "--from"},
        {with({"--unit", "C", "--unit", "F"}), "--unit"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const auto r = Cli(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
    }
    EXPECT_EQ(Stored().settings, before.settings);
    EXPECT_FALSE(Stored().lastTimeZone.has_value());
}

}  // namespace
