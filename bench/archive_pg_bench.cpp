// The shared archive against a PostgreSQL server of the benchmark's own, over its Unix socket:
// uploading the largest record (32767 samples of temperature and humidity) as a new trip and
// as the same trip again, and listing 100,000 records. The server runs as the tests run it
// (tests/support/pg_server.h), without fsync: the figures are the archive's and the socket's,
// not the disk's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "archive/pg/server_store.h"
#include "tests/support/pg_server.h"
#include "tests/support/trip_records.h"

namespace {

namespace pq = archive::pq;

testing_support::PgServer* g_server = nullptr;

std::unique_ptr<archive::pg::ServerStore> FreshStore(const std::string& name) {
    archive::pq::Connection admin =
        archive::pq::Connection::Open(g_server->Uri(), std::chrono::seconds(10));
    admin.Exec("DROP DATABASE IF EXISTS " + name);
    admin.Exec("CREATE DATABASE " + name);
    archive::pg::ServerAddress address;
    std::string error;
    archive::pg::ParseServerAddress(g_server->Uri(name), address, error);
    archive::Error opened;
    return archive::pg::ServerStore::Open(address, archive::pg::OpenMode::Write, opened);
}

constexpr std::uint32_t kMaxSamples = 32767;

// A new trip each time: the insert path.
void BM_UploadNewTrip(benchmark::State& state) {
    auto store = FreshStore("bench_new");
    if (!store) {
        state.SkipWithError("no server");
        return;
    }
    std::uint32_t serial = 10000000;
    auto record = testing_support::TripRecord(serial, 1, kMaxSamples);
    for (auto _ : state) {
        state.PauseTiming();
        ++serial;
        record = testing_support::TripRecord(serial, 1, kMaxSamples);
        state.ResumeTiming();
        const auto put = store->Put(record);
        if (!put.error.ok()) {
            state.SkipWithError(put.error.Message().c_str());
            break;
        }
    }
    state.counters["samples"] = kMaxSamples;
}
BENCHMARK(BM_UploadNewTrip)->Unit(benchmark::kMillisecond)->Iterations(200);

// The same trip again (a re-download, or a retry of an upload whose answer was lost): the
// update path.
void BM_UploadSameTrip(benchmark::State& state) {
    auto store = FreshStore("bench_same");
    if (!store) {
        state.SkipWithError("no server");
        return;
    }
    const auto record = testing_support::TripRecord(20230001, 1, kMaxSamples);
    for (auto _ : state) {
        const auto put = store->Put(record);
        if (!put.error.ok()) {
            state.SkipWithError(put.error.Message().c_str());
            break;
        }
    }
}
BENCHMARK(BM_UploadSameTrip)->Unit(benchmark::kMillisecond)->Iterations(200);

// 100,000 archived records (a thousand loggers, a hundred trips each, a day's samples each),
// listed newest first.
void BM_List100000(benchmark::State& state) {
    auto store = FreshStore("bench_list");
    if (!store) {
        state.SkipWithError("no server");
        return;
    }
    // One upload through the store, then copies of it made by the server itself, each with a
    // serial and start time of its own.
    const auto sample = testing_support::TripRecord(20230001, 1, 1440);
    store->Put(sample);
    pq::Connection& db = store->Connection();
    auto filled = db.Exec(
        "INSERT INTO records (serial, start_key, stop_key, first_downloaded, last_downloaded, "
        "digest, sample_count, excursions, type, language, host, program_version) "
        "SELECT 30000000 + n / 100, start_key + (n % 100) * 65536 * 256, stop_key, "
        "first_downloaded + n, last_downloaded + n, digest, sample_count, excursions, type, "
        "language, host, program_version FROM records, generate_series(1, 99999) AS n");
    if (filled.Ok()) {
        filled = db.Exec(
            "INSERT INTO record_bytes SELECT r.id, b.settings, b.header, b.note, "
            "b.temperature, b.humidity FROM records r, record_bytes b WHERE r.id <> b.id");
    }
    if (!filled.Ok()) {
        state.SkipWithError(filled.Error().c_str());
        return;
    }
    db.Exec("VACUUM ANALYZE records");
    db.Exec("VACUUM ANALYZE record_bytes");
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto list = store->List({});
        if (!list.error.ok()) {
            state.SkipWithError(list.error.Message().c_str());
            break;
        }
        listed = list.records.size();
    }
    state.counters["records"] = static_cast<double>(listed);
}
BENCHMARK(BM_List100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testing_support::PgServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "%s\n", server.Error().c_str());
        return 1;
    }
    g_server = &server;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
