// Which shared libraries each command of vistrel-cli loads, as the dynamic loader itself reports
// them (LD_DEBUG=libs): Qt and libpq only for the commands that draw a report or reach a server,
// and those commands still work with the modules that bring them. SQLite is the program's own
// copy, which the modules use too: the shared library is never loaded beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct TracedRun {
    testing_support::ProgramResult result;
    std::string libraries;  // the loader's report of every library it found and initialised
};

class Loading : public clitest::CliTest {
  protected:
    TracedRun Traced(const std::vector<std::string>& args,
                     const std::string& program = VISTREL_TEST_CLI) {
        // The loader writes its report to <file>.<pid>, apart from the program's own output.
        const std::string report = m_trace.File("ld");
        ::setenv("LD_DEBUG", "libs", 1);
        ::setenv("LD_DEBUG_OUTPUT", report.c_str(), 1);
        TracedRun run{testing_support::RunProgram(program, args), {}};
        ::unsetenv("LD_DEBUG");
        ::unsetenv("LD_DEBUG_OUTPUT");
        for (const auto& entry : fs::directory_iterator(m_trace.Path())) {
            run.libraries += ReadFile(entry.path().string());
            fs::remove(entry.path());
        }
        return run;
    }

    static bool Loads(const TracedRun& run, const std::string& library) {
        return run.libraries.find(library) != std::string::npos;
    }

    TempDir m_trace;
    TempDir m_out;
};

TEST_F(Loading, TheCoreCommandsLoadNoQtAndNoLibpq) {
    Plug(clitest::Logger(sim::LoggerType::RepetitiveTH, "20230001", 50));
    const std::vector<std::vector<std::string>> commands = {
        {"--version"},
        {"list"},
        {"info", "--json"},
        {"set", "--interval", "10m"},
        {"export", "--format", "csv", "--output", m_out.File("a.csv")},
        {"export", "--format", "json", "--output", m_out.File("a.json")},
        {"export", "--format", "xls", "--output", m_out.File("a.xls")},
        {"archive", "list"},
    };
    for (const auto& args : commands) {
        const TracedRun run = Traced(args);
        SCOPED_TRACE(args.front() + " " + (args.size() > 2 ? args[2] : ""));
        EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
        ASSERT_TRUE(Loads(run, "libc.so.6")) << "no report of the loader";
        EXPECT_FALSE(Loads(run, "libQt6")) << run.libraries;
        EXPECT_FALSE(Loads(run, "libpq")) << run.libraries;
        EXPECT_FALSE(Loads(run, "libsqlite3")) << run.libraries;
    }
    EXPECT_EQ(ReadFile(m_out.File("a.xls")).substr(0, 4), "\xD0\xCF\x11\xE0");
}

TEST_F(Loading, TheReportAndTheServerLoadTheirModulesAndWork) {
    Plug(clitest::Logger(sim::LoggerType::RepetitiveTH, "20230001", 50));
    const TracedRun pdf = Traced({"export", "--format", "pdf", "--output", m_out.File("a.pdf")});
    ASSERT_EQ(pdf.result.exitCode, 0) << pdf.result.err;
    EXPECT_EQ(ReadFile(m_out.File("a.pdf")).substr(0, 5), "%PDF-");
    EXPECT_TRUE(Loads(pdf, "libQt6Gui")) << pdf.libraries;
    EXPECT_FALSE(Loads(pdf, "libQt6Widgets")) << pdf.libraries;
    EXPECT_FALSE(Loads(pdf, "libpq")) << pdf.libraries;

    // A server that is not there: the client is loaded and reaches the point of connecting.
    // (The archive's server tests run these commands against a real server.)
    const TracedRun server =
        Traced({"archive", "list", "--archive", "postgresql:///loggers?host=/nonexistent-vistrel"});
    EXPECT_EQ(server.result.exitCode, 1);
    EXPECT_NE(server.result.err.find("archive: "), std::string::npos) << server.result.err;
    EXPECT_EQ(server.result.err.find("cannot be used"), std::string::npos) << server.result.err;
    EXPECT_TRUE(Loads(server, "libpq")) << server.libraries;
    EXPECT_FALSE(Loads(server, "libQt6")) << server.libraries;
    EXPECT_FALSE(Loads(server, "libsqlite3")) << server.libraries;
}

// A program installed without its modules still does what needs none, and says which file is
// missing for what does.
TEST_F(Loading, AMissingModuleFailsOnlyTheCommandsThatNeedIt) {
    Plug(clitest::Logger(sim::LoggerType::RepetitiveT, "20230002", 20));
    TempDir program;
    const fs::path built = fs::path(VISTREL_TEST_CLI).parent_path();
    for (const char* name : {"vistrel-cli", "SCSI.dll"})
        fs::copy_file(built / name, program.Path() / name);
    const std::string cli = program.File("vistrel-cli");

    EXPECT_EQ(
        testing_support::RunProgram(cli, {"export", "--format", "csv", "--output", "-"}).exitCode,
        0);
    const auto pdf = testing_support::RunProgram(
        cli, {"export", "--format", "pdf", "--output", m_out.File("b.pdf")});
    EXPECT_EQ(pdf.exitCode, 1);
    EXPECT_NE(pdf.err.find(program.File("vistrel-report.so") + ": missing"), std::string::npos)
        << pdf.err;
    EXPECT_FALSE(fs::exists(m_out.File("b.pdf")));
    const auto sync = testing_support::RunProgram(
        cli, {"archive", "sync", "--archive", "postgresql:///loggers?host=/nonexistent-vistrel"});
    EXPECT_EQ(sync.exitCode, 1);
    EXPECT_NE(sync.err.find(program.File("vistrel-server.so") + ": missing"), std::string::npos)
        << sync.err;
    const auto serve = testing_support::RunProgram(cli, {"serve", "--listen", "127.0.0.1:0"});
    EXPECT_EQ(serve.exitCode, 1);
    EXPECT_NE(serve.err.find(program.File("vistrel-serve.so") + ": missing"), std::string::npos)
        << serve.err;
}

}  // namespace
