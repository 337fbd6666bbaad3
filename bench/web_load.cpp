// SPDX-License-Identifier: GPL-3.0-or-later
// A bounded load test of vistrel-cli serve over loopback: a PostgreSQL archive of its own
// (tests/support/pg_server.h, without fsync) with 1,000 loggers and 100,000 trips, one of them of
// 32767 samples; then a fixed number of requests from 50 concurrent clients (each a keep-alive
// connection of its own) for the fleet page, and for the trip page of the long record, and the
// latencies' percentiles. It stops when the requests are done.
//
//   build/bin/web_load [--loggers N] [--trips-per-logger N] [--clients N] [--requests N]
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "archive/pg/server_store.h"
#include "tests/support/pg_server.h"
#include "tests/web/web_trips.h"
#include "web/fleet.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int loggers = 1000;
    int tripsPerLogger = 100;
    int clients = 50;
    int requests = 4000;  // per kind of page, over all clients
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Figures {
    double p50 = 0, p90 = 0, p99 = 0, max = 0, mean = 0;
    std::size_t failed = 0;
    double seconds = 0;
};

Figures Percentiles(std::vector<double> ms, std::size_t failed, double seconds) {
    Figures f;
    f.failed = failed;
    f.seconds = seconds;
    if (ms.empty()) return f;
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    f.p50 = at(0.50);
    f.p90 = at(0.90);
    f.p99 = at(0.99);
    f.max = ms.back();
    double sum = 0;
    for (double v : ms) sum += v;
    f.mean = sum / static_cast<double>(ms.size());
    return f;
}

// requests GETs of the targets (in turn) from clients threads at once.
Figures Load(int port, const std::vector<std::string>& targets, int clients, int requests) {
    std::atomic<int> next{0};
    std::atomic<std::size_t> failed{0};
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_read_timeout(30, 0);
            for (int i = next++; i < requests; i = next++) {
                const std::string& target = targets[static_cast<std::size_t>(i) % targets.size()];
                const auto t0 = Clock::now();
                const auto answer = client.Get(target.c_str());
                const auto t1 = Clock::now();
                if (!answer || answer->status != 200) {
                    ++failed;
                    continue;
                }
                latencies[static_cast<std::size_t>(c)].push_back(
                    std::chrono::duration<double, std::milli>(t1 - t0).count());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    return Percentiles(std::move(all), failed, seconds);
}

void Print(const char* what, const Figures& f, int requests, int clients) {
    std::printf(
        "%-44s %5d requests, %2d clients: p50 %6.1f ms  p90 %6.1f ms  p99 %6.1f ms  max %6.1f ms  "
        "(%.0f/s, %zu failed)\n",
        what, requests, clients, f.p50, f.p90, f.p99, f.max,
        f.seconds > 0 ? static_cast<double>(requests) / f.seconds : 0.0, f.failed);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--loggers") o.loggers = value;
        if (flag == "--trips-per-logger") o.tripsPerLogger = value;
        if (flag == "--clients") o.clients = value;
        if (flag == "--requests") o.requests = value;
    }

    testing_support::PgServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "web_load: no PostgreSQL server: %s\n", server.Error().c_str());
        return 1;
    }
    {
        archive::pq::Connection admin =
            archive::pq::Connection::Open(server.Uri(), std::chrono::seconds(10));
        admin.Exec("CREATE DATABASE web_load");
    }
    const std::string uri = server.Uri("web_load");
    archive::pg::ServerAddress address;
    std::string refused;
    archive::pg::ParseServerAddress(uri, address, refused);
    archive::Error error;
    auto store = archive::pg::ServerStore::Open(address, archive::pg::OpenMode::Write, error);
    if (!store) {
        std::fprintf(stderr, "web_load: %s\n", error.Message().c_str());
        return 1;
    }

    // The archive: each logger's trips a week apart back from now, 48 samples each (every 30
    // minutes for a day); one in twenty with an excursion. Then the long record.
    const auto fillStart = Clock::now();
    const archive::UnixSeconds now = std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
    std::int64_t longId = 0;
    for (int k = 0; k < o.loggers; ++k) {
        for (int t = 0; t < o.tripsPerLogger; ++t) {
            web_testing::TripShape shape;
            shape.serial = static_cast<std::uint32_t>(30000000 + k);
            const archive::UnixSeconds at =
                now - (static_cast<archive::UnixSeconds>(t) * 7 + 1) * 86400 - k * 60;
            shape.start = *web::LoggerTimeAt(at);
            shape.samples = 48;
            shape.interval = 1800;
            shape.wave = true;
            shape.above = (k + t) % 20 == 0 ? 4 : 0;
            shape.aboveAt = 20;
            shape.host = "site-" + std::to_string(k % 25);
            shape.downloadedAt = at + 86400 + 60;
            const archive::PutResult put = store->Put(web_testing::Trip(shape));
            if (!put.error.ok()) {
                std::fprintf(stderr, "web_load: %s\n", put.error.Message().c_str());
                return 1;
            }
        }
    }
    {
        web_testing::TripShape shape;
        shape.serial = 39999999;
        shape.start = *web::LoggerTimeAt(now - 40 * 86400);
        shape.samples = 32767;
        shape.interval = 60;
        shape.wave = true;
        shape.above = 600;
        shape.aboveAt = 10000;
        const archive::PutResult put = store->Put(web_testing::Trip(shape));
        longId = put.id;
    }
    store.reset();
    std::printf("archive: %d loggers, %d trips and one of 32767 samples, filled in %.1f s\n",
                o.loggers, o.loggers * o.tripsPerLogger,
                std::chrono::duration<double>(Clock::now() - fillStart).count());

    // The server, as a user starts it.
    char dirTemplate[] = "/tmp/vistrel-web-load-XXXXXX";
    const std::string dir = ::mkdtemp(dirTemplate);
    const std::string log = dir + "/serve.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        std::FILE* e = std::freopen(log.c_str(), "w", stderr);
        if (e == nullptr) ::_exit(127);
        ::execl(VISTREL_BENCH_CLI, VISTREL_BENCH_CLI, "serve", "--listen", "127.0.0.1:0",
                "--archive", uri.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int port = 0;
    const std::regex address_line(R"(at http://127\.0\.0\.1:([0-9]+)/)");
    for (int i = 0; i < 1500 && port == 0; ++i) {
        std::smatch m;
        const std::string text = Slurp(log);
        if (std::regex_search(text, m, address_line)) port = std::stoi(m[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status = 1;
    if (port == 0) {
        std::fprintf(stderr, "web_load: the server did not start: %s\n", Slurp(log).c_str());
    } else {
        // The first fleet page reads and judges every trip of the last 90 days once.
        const auto t0 = Clock::now();
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(300, 0);
        const auto first = client.Get("/");
        std::printf("first fleet page (every recent trip judged once): %.0f ms, status %d\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                    first ? first->status : 0);
        const std::vector<std::string> fleet = {"/", "/?sort=out30&order=desc", "/?page=7&lang=en",
                                                "/?verdict=alarm&sort=start",
                                                "/?serial=3000&page=3"};
        const std::string trip = "/trips/" + std::to_string(longId);
        Load(port, fleet, o.clients, o.clients * 4);  // warm the connections
        Print("fleet page (1000 loggers, 100,000 trips)", Load(port, fleet, o.clients, o.requests),
              o.requests, o.clients);
        Print("/api/loggers", Load(port, {"/api/loggers?per_page=50"}, o.clients, o.requests),
              o.requests, o.clients);
        const int tripRequests = std::max(200, o.requests / 8);
        Print("trip page, 32767 samples (graph as SVG)", Load(port, {trip}, 1, tripRequests / 4),
              tripRequests / 4, 1);
        Print("trip page, 32767 samples (graph as SVG)",
              Load(port, {trip}, o.clients, tripRequests), tripRequests, o.clients);
        status = 0;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(dir);
    return status;
}
