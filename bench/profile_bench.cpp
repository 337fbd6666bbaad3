// Every shipped alarm profile judging a full record: a temperature logger of 32767 samples at
// 10 minutes (227 days, so that the 48 h and 30 day windows slide over thousands of samples),
// downloaded once from the simulated logger. The figure includes decoding the samples and
// their times, as the front ends call it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/alarm_profile.h"
#include "analysis/profile_file.h"
#include "tests/support/sim_record.h"

namespace {

device::DownloadedRecord Download(device::DeviceType type) {
    sim::LoggerOptions o;
    o.type = testing_support::SimType(type);
    o.samples = 32767;
    o.intervalSeconds = 600;
    device::DownloadedRecord record;
    std::string error;
    if (!testing_support::DownloadSimulated(VISTREL_TEST_SCSI_DLL, o, record, error)) {
        std::fprintf(stderr, "cannot download: %s\n", error.c_str());
        std::exit(1);
    }
    return record;
}

void BM_Judge(benchmark::State& state, std::string name) {
    static const device::DownloadedRecord record = Download(device::DeviceType::RepetitiveT);
    const auto profile = analysis::FindProfile(name, {}).profile;
    if (!profile) {
        state.SkipWithError("no such preset");
        return;
    }
    bool alarm = false;
    for (auto _ : state) {
        const analysis::Verdict v = analysis::Judge(*profile, record);
        alarm = v.alarm;
        benchmark::DoNotOptimize(v.rules.data());
    }
    state.counters["alarm"] = alarm ? 1 : 0;
}

// The rules alone, on samples and times decoded beforehand.
void BM_JudgeSeries(benchmark::State& state, std::string name) {
    static const device::DownloadedRecord record = Download(device::DeviceType::RepetitiveT);
    static const std::vector<std::int16_t> temperature = analysis::TemperatureTenths(record);
    static const std::vector<device::LoggerTime> times = record.SampleTimes();
    const auto profile = analysis::FindProfile(name, {}).profile;
    analysis::JudgedSeries s;
    s.temperatureTenths = temperature;
    s.times = times;
    s.intervalSeconds = record.settings->intervalSeconds;
    s.tempHighTenths = record.settings->tempHighTenths;
    s.tempLowTenths = record.settings->tempLowTenths;
    for (auto _ : state) {
        const analysis::Verdict v = analysis::Judge(*profile, s);
        benchmark::DoNotOptimize(v.rules.data());
    }
}

void RegisterPresets() {
    for (const analysis::BuiltinProfile& b : analysis::BuiltinProfiles()) {
        benchmark::RegisterBenchmark(("BM_Judge/" + std::string(b.name)).c_str(), BM_Judge,
                                     std::string(b.name))
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_JudgeSeries/" + std::string(b.name)).c_str(),
                                     BM_JudgeSeries, std::string(b.name))
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterPresets();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
