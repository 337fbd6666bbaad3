// The SQLite archive: archiving a full 32767-sample record (the record made from the download,
// the archive opened, the record put in its own durable transaction), listing an archive of
// 10,000 records, and opening one full record from it. Every archive is in a fresh
// $XDG_DATA_HOME.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "archive/sqlite_store.h"
#include "tests/archive/synthetic_record.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFullRecord = 32767;
constexpr std::uint32_t kListed = 10000;

// A fresh data folder, set as $XDG_DATA_HOME while it lives.
class DataHome {
  public:
    DataHome() {
        std::string pattern = (fs::temp_directory_path() / "archive-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
        ::setenv("XDG_DATA_HOME", m_path.c_str(), 1);
    }
    ~DataHome() {
        ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

  private:
    std::string m_path;
};

void ArchiveFullRecord(benchmark::State& state) {
    DataHome home;
    std::uint32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto download =
            archive_test::SyntheticDownload(20000000 + n, archive_test::NthStart(n), kFullRecord, n,
                                            device::DeviceType::RepetitiveT);
        ++n;
        state.ResumeTiming();
        const auto result = archive::ArchiveDownload(download, {}, state.range(0) != 0);
        if (!result.error.ok()) state.SkipWithError(result.error.Message().c_str());
    }
}
BENCHMARK(ArchiveFullRecord)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The put alone, into an archive already open: the share of the transaction in the above.
void PutFullRecord(benchmark::State& state) {
    DataHome home;
    archive::SqliteOptions options;
    options.durable = state.range(0) != 0;
    auto opened = archive::OpenSqliteStore(archive::DefaultArchivePath(), options);
    if (!opened.error.ok()) {
        state.SkipWithError(opened.error.Message().c_str());
        return;
    }
    std::uint32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto record =
            archive_test::SyntheticRecord(20000000 + n, archive_test::NthStart(n), kFullRecord, n,
                                          device::DeviceType::RepetitiveT);
        ++n;
        state.ResumeTiming();
        const auto result = opened.store->Put(record);
        if (!result.error.ok()) state.SkipWithError(result.error.Message().c_str());
    }
}
BENCHMARK(PutFullRecord)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The archive of 10,000 records, made once (in bulk, without waiting for the disk).
const std::string& ListedArchive() {
    static DataHome home;
    static const std::string path = [] {
        const std::string p = archive::DefaultArchivePath();
        archive::SqliteOptions bulk;
        bulk.durable = false;
        auto opened = archive::OpenSqliteStore(p, bulk);
        if (!opened.error.ok()) return std::string();
        for (std::uint32_t n = 0; n < kListed; ++n) {
            const std::size_t samples = n == 0 ? kFullRecord : 200 + n % 1000;
            opened.store->Put(archive_test::SyntheticRecord(10000000 + n, archive_test::NthStart(n),
                                                            samples, n,
                                                            device::DeviceType::RepetitiveT));
        }
        return p;
    }();
    return path;
}

void List10000(benchmark::State& state) {
    const std::string& path = ListedArchive();
    std::size_t listed = 0;
    for (auto _ : state) {
        auto opened = archive::OpenSqliteStore(path);
        if (!opened.error.ok()) {
            state.SkipWithError(opened.error.Message().c_str());
            break;
        }
        const auto list = opened.store->List({});
        listed = list.records.size();
        benchmark::DoNotOptimize(list.records.data());
    }
    state.counters["records"] = static_cast<double>(listed);
}
BENCHMARK(List10000)->Unit(benchmark::kMillisecond);

// Opening one archived record as the graph window does: the archive opened, the record read
// back and checked against its digest, and turned into a download.
void OpenFullRecord(benchmark::State& state) {
    const std::string& path = ListedArchive();
    archive::ListFilter filter;
    filter.serial = 10000000;
    std::int64_t id = 0;
    {
        auto opened = archive::OpenSqliteStore(path);
        if (opened.error.ok()) {
            const auto list = opened.store->List(filter);
            if (!list.records.empty()) id = list.records[0].id;
        }
    }
    for (auto _ : state) {
        auto opened = archive::OpenSqliteStore(path);
        auto got = opened.error.ok() ? opened.store->Get(id) : archive::GetResult{opened.error, {}};
        if (!got.error.ok() || got.record.summary.sampleCount != kFullRecord) {
            state.SkipWithError("the full record was not read");
            break;
        }
        const auto download = archive::ToDownloaded(got.record);
        benchmark::DoNotOptimize(download.temperatureBytes.data());
    }
}
BENCHMARK(OpenFullRecord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
