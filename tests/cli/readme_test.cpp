// The README's terminal sessions of vistrel-cli run as written: every "    $ command" line in
// README.md is run by bash, in order, against the loggers the README shows, and prints the
// lines below it (standard output and standard error together). The program runs from a copy
// in a folder of the test's own, so that what it writes beside itself stays there; the
// README's "/home/me/vistrel/build/bin/" stands for that folder.
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "cli_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Example {
    std::string command;
    std::string expected;  // every line below it, each with its newline
    int line = 0;          // in README.md
};

// The "    $ " commands of the README and the lines that follow each, up to the next command or
// the end of the indented block.
std::vector<Example> Examples(const std::string& readme) {
    std::vector<Example> examples;
    std::istringstream in(readme);
    std::string text;
    int number = 0;
    bool inBlock = false;
    while (std::getline(in, text)) {
        ++number;
        if (text.rfind("    $ ", 0) == 0) {
            examples.push_back({text.substr(6), {}, number});
            inBlock = true;
        } else if (inBlock && text.rfind("    ", 0) == 0) {
            examples.back().expected += text.substr(4) + "\n";
        } else {
            inBlock = false;
        }
    }
    return examples;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

class Readme : public clitest::CliTest {};

TEST_F(Readme, EveryExampleOfTheCommandLineRunsAsWritten) {
    // The loggers of the README: a Chinese temperature/humidity logger with a day's recording,
    // an English temperature logger and a disposable one.
    sim::LoggerOptions th = clitest::Logger(sim::LoggerType::RepetitiveTH, "20230001", 1440);
    sim::LoggerOptions t =
        clitest::Logger(sim::LoggerType::RepetitiveT, "20230002", 100, sim::Language::English);
    sim::LoggerOptions d =
        clitest::Logger(sim::LoggerType::Disposable, "00001234", 50, sim::Language::English);
    // Alarm profiles only from a folder of the test's own: none of the user's.
    TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    Plug(th, "a");
    Plug(t, "b");
    Plug(d, "c");

    // A portable copy of the program: the copy's folder is where its files go.
    TempDir work;
    const fs::path bin = work.Path() / "bin";
    fs::create_directories(bin);
    const fs::path cli = fs::path(VISTREL_TEST_CLI);
    for (const char* name : {"vistrel-cli", "SCSI.dll", "vistrel-report.so", "vistrel-server.so",
                             "vistrel-serve.so"}) {
        fs::copy_file(cli.parent_path() / name, bin / name);
    }
    // The window's last entries, which `set --from` takes.
    WriteFile(work.File("QuendalVistrel.ini"),
              "[Setting]\r\nUnit=0\r\nHighT=300\r\nLowT=100\r\nHighH=80\r\nLowH=20\r\n"
              "Hours=0\r\nMinutes=10\r\nSeconds=0\r\n");
    const std::string path = bin.string() + ":" + std::getenv("PATH");

    const std::vector<Example> examples = Examples(ReadFile(VISTREL_TEST_README));
    ASSERT_GE(examples.size(), 10u);
    int status = 0;
    for (const Example& e : examples) {
        SCOPED_TRACE("README.md:" + std::to_string(e.line) + ": " + e.command);
        // $? is the status of the command before, as in the session shown.
        const std::string script = "cd '" + work.Path().string() + "' && PATH='" + path +
                                   "'\n(exit " + std::to_string(status) + ")\n{\n" + e.command +
                                   "\n} 2>&1";
        const auto r = testing_support::RunProgram("/bin/bash", {"-c", script});
        status = r.exitCode;
        std::string shown = r.out;
        Replace(shown, "\r\n", "\n");  // CSV's line ends, as a terminal shows them
        std::string expected = e.expected;
        Replace(expected, "/home/me/vistrel/build/bin/", bin.string() + "/");
        EXPECT_EQ(shown, expected) << r.err;
    }
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
