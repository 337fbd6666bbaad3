// vistrel-cli export of a 32767-sample logger, whole process as a script runs it, side by side in
// one run with the window's export of the same logger (in process, press to saved file) and
// with the process start alone (`vistrel-cli --version`).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "export/history_export.h"
#include "platform/paths.h"
#include "simulator/image.h"
#include "spreadsheet/application.h"
#include "tests/support/box_recorder.h"
#include "tests/support/sim_logger.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSerial = "79000011";

// A RepetitiveT logger holding a full record, plugged into a folder of its own.
class Simulated {
  public:
    Simulated() : m_folder("cli_bench") {
        sim::LoggerOptions options;
        options.type = sim::LoggerType::RepetitiveT;
        options.serial = kSerial;
        options.samples = 32767;
        options.note = "冷库 3 号";
        std::string error = "cannot make the folder";
        if (!m_folder.ok() || !testing_support::PlugLogger(m_folder.path(), options, {}, error)) {
            std::fprintf(stderr, "cannot plug the logger: %s\n", error.c_str());
            std::exit(1);
        }
    }
    ~Simulated() {
        std::error_code ec;
        fs::remove(m_folder / "out", ec);
        fs::remove(platform::GetModuleDirPath("") + kSerial + ".xls", ec);
    }
    std::string Output() const { return m_folder / "out"; }

  private:
    testing_support::SimFolder m_folder;
};

// Runs vistrel-cli with args, its output streams to /dev/null; false unless it exits 0.
bool RunCli(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) {
            ::_exit(127);
        }
        std::string program = VISTREL_BENCH_CLI;
        std::vector<std::string> copy = args;
        std::vector<char*> argv{program.data()};
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void BM_WindowExport(benchmark::State& state) {
    Simulated simulated;
    testing_support::SimLibrary library(VISTREL_TEST_SCSI_DLL);
    if (!library.bound()) {
        state.SkipWithError("the device library is not bound");
        return;
    }
    spreadsheet::RegisterSpreadsheetApplication();
    testing_support::BoxRecorder boxes;  // answered at once
    for (auto _ : state) {
        info::DeviceRecord record;
        if (history::ExportHistory(record, library.api, [] {}) != history::ExportStatus::Ok) {
            state.SkipWithError("the window's export failed");
            break;
        }
    }
    state.SetLabel("32767 samples");
}

void BM_CliProcessStart(benchmark::State& state) {
    for (auto _ : state) {
        if (!RunCli({"--version"})) {
            state.SkipWithError("vistrel-cli --version failed");
            break;
        }
    }
    state.SetLabel("no logger touched");
}

void BM_CliExport(benchmark::State& state, const char* format) {
    Simulated simulated;
    for (auto _ : state) {
        if (!RunCli({"export", "--format", format, "--output", simulated.Output()})) {
            state.SkipWithError("vistrel-cli export failed");
            break;
        }
    }
    state.SetLabel("32767 samples");
}

BENCHMARK(BM_WindowExport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CliProcessStart)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CliExport, csv, "csv")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CliExport, xls, "xls")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CliExport, json, "json")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
