// SPDX-License-Identifier: GPL-3.0-or-later
// The logger station (vistrel-cli watch) as it runs at a dock: from a 32767-sample logger's plug
// to its archive entry and files (the station polls once a second, so the figure holds the
// wait for the next poll: the plug comes at a random moment, half a second before the poll on
// average), and the processor time it takes while no logger arrives.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simulator/create.h"
#include "simulator/image_file.h"
#include "tests/support/sim_logger.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A station running on a loggers' folder and an archive of its own, its lines read from a pipe.
class Station {
  public:
    explicit Station(const std::string& exports) : m_loggers("station_bench") {
        char pattern[] = "/tmp/station-bench-XXXXXX";
        m_work = ::mkdtemp(pattern);
        ::setenv("XDG_DATA_HOME", (m_work + "/data").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            if (!std::freopen("/dev/null", "w", stderr)) ::_exit(127);
            std::vector<std::string> args = {VISTREL_BENCH_CLI, "watch",    "--output-dir",
                                             m_work + "/out",   "--export", exports};
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_fd = fds[0];
        if (!WaitFor("watching for loggers")) std::exit(1);
    }
    ~Station() {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        ::close(m_fd);
        std::error_code ec;
        fs::remove_all(m_work, ec);
    }

    // Makes a logger of a full record whose trip is new (start day `trip`), outside the folder.
    std::string Make(int trip) const {
        sim::LoggerOptions o;
        o.type = sim::LoggerType::RepetitiveT;
        o.serial = "7900" + std::to_string(1000 + trip % 9000);
        o.samples = 32767;
        o.start = sim::Time{43, 1, 1, 8, 30, 0};
        std::string error;
        auto image = sim::CreateLogger(o, error);
        const std::string path = m_work + "/new.img";
        if (!image || !sim::SaveImage(path, *image, error)) std::exit(1);
        return path;
    }
    // Plugs it in (a rename into the folder, whole), as loggersim plug does.
    void Plug(const std::string& image, int trip) const {
        fs::rename(image, m_loggers / ("t" + std::to_string(trip) + ".img"));
    }
    void Unplug(int trip) const { fs::remove(m_loggers / ("t" + std::to_string(trip) + ".img")); }

    // Reads lines until one holds text; false after a minute or at the end.
    bool WaitFor(const std::string& text) {
        const auto deadline = Clock::now() + std::chrono::minutes(1);
        for (;;) {
            for (std::size_t nl; (nl = m_buffer.find('\n')) != std::string::npos;) {
                const std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                if (line.find(text) != std::string::npos) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char chunk[4096];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0) return false;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The station's processor time so far, in seconds (user and system).
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

  private:
    testing_support::SimFolder m_loggers;
    std::string m_work;
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_buffer;
};

double LoadAverage() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

// Plug to "done" (files written, record archived) of a 32767-sample logger, for each set of
// formats; the worst case and the load average beside the mean.
void BM_PlugToArchivedAndFiled(benchmark::State& state, const char* exports) {
    Station station(exports);
    int trip = 0;
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string image = station.Make(++trip);
        // The plug comes at any moment of the station's second between two polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1000));
        state.ResumeTiming();
        const auto plugged = Clock::now();
        station.Plug(image, trip);
        if (!station.WaitFor(": done")) {
            state.SkipWithError("the station did not finish the logger");
            break;
        }
        worst = std::max(worst, std::chrono::duration<double>(Clock::now() - plugged).count());
        state.PauseTiming();
        station.Unplug(trip);
        state.ResumeTiming();
    }
    state.counters["worst_s"] = worst;
    state.counters["load_avg"] = LoadAverage();
}
BENCHMARK_CAPTURE(BM_PlugToArchivedAndFiled, pdf, "pdf")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);
BENCHMARK_CAPTURE(BM_PlugToArchivedAndFiled, csv, "csv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);
BENCHMARK_CAPTURE(BM_PlugToArchivedAndFiled, all_formats, "pdf,csv,xls,json")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);

// The share of one core the station takes over 20 s with no logger plugged in (arg 0), or with
// one plugged in and handled already (arg 1): what it costs to keep watching.
void BM_IdleCpu(benchmark::State& state) {
    Station station("csv");
    if (state.range(0) == 1) {
        station.Plug(station.Make(1), 1);
        station.WaitFor(": done");
    }
    double share = 0;
    for (auto _ : state) {
        const double before = station.CpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(20));
        share = (station.CpuSeconds() - before) /
                std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["core_percent"] = share * 100;
    state.counters["load_avg"] = LoadAverage();
}
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
