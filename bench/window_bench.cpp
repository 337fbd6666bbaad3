// The main window's once-a-second tick with a logger plugged in, offscreen: the tick itself
// with the repaint it causes, while nothing changes and while the logger's settings change
// every tick. CPU time is the figure (the window ticks once a second, so a tick's CPU time is
// its share of a core in a thousandths of a second).
#include <benchmark/benchmark.h>

#include <QAccessible>
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/vistrel_dlg.h"
#include "tests/support/sim_logger.h"

namespace {

void Plug(const testing_support::SimFolder& folder, int serial) {
    sim::LoggerOptions o;
    o.type = sim::LoggerType::RepetitiveTH;
    o.serial = std::to_string(serial);
    o.samples = 1440;
    std::string error;
    if (!testing_support::PlugLogger(folder.path(), o, {}, error)) {
        std::fprintf(stderr, "cannot plug a logger: %s\n", error.c_str());
        std::exit(1);
    }
}

// Ticks the shown window inside its event loop, with the logger replaced before each tick
// when changing.
void WithWindow(benchmark::State& state, bool changing) {
    testing_support::SimFolder loggers("window-bench");
    Plug(loggers, 20230001);
    const std::string ini = loggers / "QuendalVistrel.ini";
    app::CVistrelDlg dlg(VISTREL_TEST_SCSI_DLL, ini);
    QTimer::singleShot(0, &dlg, [&] {
        dlg.Timer()->stop();  // the benchmark ticks
        dlg.OnTimer(0);
        QApplication::processEvents();
        int serial = 20230001;
        for (auto _ : state) {
            if (changing) {
                state.PauseTiming();
                Plug(loggers, ++serial);
                state.ResumeTiming();
            }
            dlg.OnTimer(0);
            QApplication::processEvents();
        }
        dlg.reject();
    });
    dlg.DoModal();
}

void BM_TickUnchanged(benchmark::State& state) { WithWindow(state, false); }
BENCHMARK(BM_TickUnchanged)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_TickLoggerChanged(benchmark::State& state) { WithWindow(state, true); }
BENCHMARK(BM_TickLoggerChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // As the program runs it: with accessibility on.
    QApplication application(argc, argv);
    QAccessible::setActive(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
