// The whole export, press to saved file, from a simulated logger served by our SCSI.dll:
// a RepetitiveT logger of 32767 samples and a RepetitiveTH logger at its full capacity.
// Each run reports the time split between the download, the texts (the cell map into the
// value array) and the writing (the sheet's assignment and the save), and, side by side in the
// same run, Python's xlwt writing the same sheet alone (whole process, as a user would run it).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "device/contract.h"
#include "export/cell_map.h"
#include "export/excel_exporter.h"
#include "export/history_export.h"
#include "platform/automation.h"
#include "platform/paths.h"
#include "spreadsheet/application.h"
#include "tests/support/box_recorder.h"
#include "tests/support/sim_logger.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Logger {
    device::DeviceType type;
    int samples;
    const char* serial;
};

constexpr Logger kTemperature{device::DeviceType::RepetitiveT, 32767, "79000001"};
constexpr Logger kHumidity{device::DeviceType::RepetitiveTH, 12048, "79000002"};

// Mean seconds per export, by logger, for the summary at the end.
std::map<std::string, double> g_exportSeconds;
std::map<std::string, double> g_xlwtSeconds;

class Simulated {
  public:
    explicit Simulated(const Logger& logger)
        : m_folder("export_bench"), m_library(VISTREL_TEST_SCSI_DLL) {
        sim::LoggerOptions options;
        options.type = testing_support::SimType(logger.type);
        options.serial = logger.serial;
        options.samples = logger.samples;
        options.intervalSeconds = 600;
        options.note = "冷库 3 号";
        std::string error = "cannot make the folder";
        if (!m_folder.ok() || !testing_support::PlugLogger(m_folder.path(), options, {}, error)) {
            std::fprintf(stderr, "cannot plug the logger: %s\n", error.c_str());
            std::exit(1);
        }
        if (!m_library.bound()) {
            std::fprintf(stderr, "cannot bind %s\n", VISTREL_TEST_SCSI_DLL);
            std::exit(1);
        }
        m_file = platform::GetModuleDirPath("") + logger.serial + ".xls";
    }
    ~Simulated() {
        std::error_code ec;
        fs::remove(m_file, ec);
    }

    const device::DeviceApi& api() const { return m_library.api; }
    const std::string& file() const { return m_file; }

  private:
    testing_support::SimFolder m_folder;
    testing_support::SimLibrary m_library;
    std::string m_file;
};

// The builder's step 7 alone: the cell map into the value array.
double TextsSeconds(info::DeviceRecord record) {
    const auto start = Clock::now();
    platform::SAFEARRAY* values = history::MakeValueArray(record, history::SampleRowCount(record));
    const double seconds = Seconds(Clock::now() - start);
    platform::SafeArrayDestroy(values);
    return seconds;
}

void BM_ExportPressToSavedFile(benchmark::State& state, Logger logger) {
    Simulated simulated(logger);
    spreadsheet::RegisterSpreadsheetApplication();
    testing_support::BoxRecorder boxes;  // answered at once: nobody is there to press OK
    double download = 0, workbook = 0, texts = 0, total = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        info::DeviceRecord record;
        const auto pressed = Clock::now();
        Clock::time_point downloaded;
        const auto status =
            history::ExportHistory(record, simulated.api(), [&] { downloaded = Clock::now(); });
        const auto saved = Clock::now();
        if (status != history::ExportStatus::Ok) {
            state.SkipWithError("the export failed");
            break;
        }
        state.PauseTiming();
        download += Seconds(downloaded - pressed);
        workbook += Seconds(saved - downloaded);
        total += Seconds(saved - pressed);
        // The record as the download left it, with the cursor back at the start.
        record.m_timeCursor = {43, 5, 7, 8, 30, 0};
        texts += TextsSeconds(record);
        bytes = static_cast<std::int64_t>(fs::file_size(simulated.file()));
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["download_ms"] = 1000 * download / runs;
    state.counters["texts_ms"] = 1000 * texts / runs;
    state.counters["writing_ms"] = 1000 * (workbook - texts) / runs;
    state.counters["file_bytes"] = static_cast<double>(bytes);
    g_exportSeconds[logger.serial] = total / runs;
}

// xlwt writing the same sheet, whole process: the script lays the rows out as the export does.
void BM_XlwtSameSheet(benchmark::State& state, Logger logger) {
    const std::string out =
        fs::temp_directory_path() / (std::string("xlwt_") + logger.serial + ".xls");
    const bool humidity = logger.type == device::DeviceType::RepetitiveTH;
    const std::string command = std::string(VISTREL_TEST_PYTHON3) + " " + XLWT_SCRIPT + " '" + out +
                                "' " + std::to_string(logger.samples) + (humidity ? " 4" : " 3");
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int rc = std::system(command.c_str());
        total += Seconds(Clock::now() - start);
        if (rc != 0) {
            state.SkipWithError("xlwt failed");
            break;
        }
    }
    std::error_code ec;
    fs::remove(out, ec);
    g_xlwtSeconds[logger.serial] = total / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(BM_ExportPressToSavedFile, T_32767, kTemperature)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_XlwtSameSheet, T_32767, kTemperature)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ExportPressToSavedFile, TH_12048, kHumidity)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_XlwtSameSheet, TH_12048, kHumidity)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [serial, seconds] : g_exportSeconds) {
        const auto xlwt = g_xlwtSeconds.find(serial);
        if (xlwt == g_xlwtSeconds.end() || seconds <= 0) continue;
        std::printf(
            "%s: export %.1f ms, xlwt %.1f ms, %.1fx faster\n",
            serial == std::string(kTemperature.serial) ? "RepetitiveT 32767" : "RepetitiveTH 12048",
            1000 * seconds, 1000 * xlwt->second, xlwt->second / seconds);
    }
    return 0;
}
