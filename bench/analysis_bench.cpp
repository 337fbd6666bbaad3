// The analysis of a full record: a temperature logger of 32767 samples and a
// temperature/humidity logger at its capacity, downloaded once from the simulated logger.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/record_analysis.h"
#include "tests/support/sim_record.h"

namespace {

device::DownloadedRecord Download(device::DeviceType type, int samples) {
    sim::LoggerOptions o;
    o.type = testing_support::SimType(type);
    o.samples = samples;
    o.intervalSeconds = 60;
    // Limits inside the curve, so that the excursions are many.
    o.tempHighTenths = type == device::DeviceType::RepetitiveTH ? 240 : 60;
    o.tempLowTenths = type == device::DeviceType::RepetitiveTH ? 220 : 30;
    device::DownloadedRecord record;
    std::string error;
    if (!testing_support::DownloadSimulated(VISTREL_TEST_SCSI_DLL, o, record, error)) {
        std::fprintf(stderr, "cannot download: %s\n", error.c_str());
        std::exit(1);
    }
    return record;
}

void BM_Analyse(benchmark::State& state, device::DeviceType type, int samples) {
    const device::DownloadedRecord record = Download(type, samples);
    std::size_t excursions = 0;
    for (auto _ : state) {
        const analysis::RecordAnalysis a = analysis::Analyse(record);
        excursions = a.temperature.excursions.size();
        benchmark::DoNotOptimize(a.temperature.mkt);
    }
    state.counters["excursions"] = static_cast<double>(excursions);
}

BENCHMARK_CAPTURE(BM_Analyse, T_32767, device::DeviceType::RepetitiveT, 32767)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Analyse, TH_12048, device::DeviceType::RepetitiveTH, 12048)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
