// The graph window and the report on full records: the reduction per pixel column alone, one
// full redraw of the chart (reduction, the series handed over, and the paint into an image),
// and the whole PDF report from the press to the saved file. Offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/sim_record.h"
#include "viewer/column_reduction.h"
#include "viewer/graph_window.h"
#include "viewer/pdf_report.h"

namespace {

std::shared_ptr<const viewer::ChartRecord> Record(device::DeviceType type, int samples) {
    sim::LoggerOptions o;
    o.type = testing_support::SimType(type);
    o.samples = samples;
    o.intervalSeconds = 60;
    o.tempHighTenths = type == device::DeviceType::RepetitiveTH ? 240 : 60;
    o.tempLowTenths = type == device::DeviceType::RepetitiveTH ? 220 : 30;
    auto record = std::make_shared<device::DownloadedRecord>();
    std::string error;
    if (!testing_support::DownloadSimulated(VISTREL_TEST_SCSI_DLL, o, *record, error)) {
        std::fprintf(stderr, "cannot download: %s\n", error.c_str());
        std::exit(1);
    }
    return viewer::MakeChartRecord(record);
}

void BM_Reduce(benchmark::State& state) {
    const auto r = Record(device::DeviceType::RepetitiveT, 32767);
    const double last = static_cast<double>(r->temperature.size() - 1) * 60;
    for (auto _ : state) {
        auto points = viewer::ReduceToColumns(r->temperature, 60, 0, last, 1000);
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_Reduce)->Unit(benchmark::kMicrosecond);

void BM_Redraw(benchmark::State& state, device::DeviceType type, int samples) {
    viewer::CGraphWindow window(device::DeviceApi{});
    window.resize(1400, 800);
    window.show();
    window.ShowRecord(Record(type, samples)->record);
    QApplication::processEvents();
    viewer::RecordChartView& chart = *window.m_pChartView;
    QImage image(chart.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        chart.Redraw();
        QPainter painter(&image);
        chart.render(&painter);
    }
    state.counters["points"] = static_cast<double>(chart.TemperaturePointCount());
    state.counters["columns"] = chart.PlotColumns();
}
BENCHMARK_CAPTURE(BM_Redraw, T_32767, device::DeviceType::RepetitiveT, 32767)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Redraw, TH_12048, device::DeviceType::RepetitiveTH, 12048)
    ->Unit(benchmark::kMillisecond);

void BM_Report(benchmark::State& state, device::DeviceType type, int samples) {
    const auto r = Record(type, samples);
    const std::string path =
        (std::filesystem::temp_directory_path() / "viewer_bench_report.pdf").string();
    int pages = 0;
    for (auto _ : state) {
        const viewer::ReportOutcome outcome = viewer::WriteReport(*r, path);
        if (!outcome.ok) state.SkipWithError(outcome.reason.c_str());
        pages = outcome.pages;
    }
    std::error_code ec;
    state.counters["pages"] = pages;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path, ec));
    std::filesystem::remove(path, ec);
}
BENCHMARK_CAPTURE(BM_Report, T_32767, device::DeviceType::RepetitiveT, 32767)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, TH_12048, device::DeviceType::RepetitiveTH, 12048)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
