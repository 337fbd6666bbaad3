// The SQLite archive: archiving a full 32767-sample record (the record made from the download,
// the archive opened, the record put in its own durable transaction), listing an archive of
// 10,000 records, and opening one full record from it. Every archive is in a fresh
// $XDG_DATA_HOME.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/sqlite.h"
#include "archive/sqlite_files.h"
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

// What make gives, made while the clock is stopped.
template <typename Make>
auto Untimed(benchmark::State& state, const Make& make) {
    state.PauseTiming();
    auto made = make();
    state.ResumeTiming();
    return made;
}

// The download of the nth full record, a trip of its own.
device::DownloadedRecord NthFullDownload(std::uint32_t n) {
    return archive_test::SyntheticDownload(20000000 + n, archive_test::NthStart(n), kFullRecord, n,
                                           device::DeviceType::RepetitiveT);
}

void ArchiveFullRecord(benchmark::State& state) {
    DataHome home;
    std::uint32_t n = 0;
    for (auto _ : state) {
        const auto download = Untimed(state, [n] { return NthFullDownload(n); });
        ++n;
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
        const auto record =
            Untimed(state, [n] { return archive::FromDownloaded(NthFullDownload(n), {}).record; });
        ++n;
        const auto result = opened.store->Put(record);
        if (!result.error.ok()) state.SkipWithError(result.error.Message().c_str());
    }
}
BENCHMARK(PutFullRecord)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// An archive of count records made in bulk (without waiting for the disk) in the data folder
// set now, record n with the given serial, samples(n) samples and seed n; its path.
template <typename Samples>
std::string BulkArchive(std::uint32_t count, std::uint32_t firstSerial, const Samples& samples) {
    const std::string path = archive::DefaultArchivePath();
    archive::SqliteOptions bulk;
    bulk.durable = false;
    auto opened = archive::OpenSqliteStore(path, bulk);
    if (!opened.error.ok()) return {};
    for (std::uint32_t n = 0; n < count; ++n) {
        opened.store->Put(archive_test::SyntheticRecord(firstSerial + n, archive_test::NthStart(n),
                                                        samples(n), n,
                                                        device::DeviceType::RepetitiveT));
    }
    return path;
}

// The archive of 10,000 records, made once: one full record, the others of 200 to 1199 samples.
const std::string& ListedArchive() {
    static DataHome home;
    static const std::string path = BulkArchive(kListed, 10000000, [](std::uint32_t n) {
        return n == 0 ? kFullRecord : std::size_t{200} + n % 1000;
    });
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
    filter.serial = device::ParseSerialText("10000000");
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

// What a writer checks before it writes into the 10,000-record archive it left sound itself:
// the main file examined, the log checked frame by frame (none left after a clean close), page
// 1's header read, the identity compared with the writer's note. This is all the integrity
// check adds to an export while the file is the one the last writer left.
void WriterChecksAtOpen10000(benchmark::State& state) {
    const std::string& path = ListedArchive();
    { auto opened = archive::OpenSqliteStore(path); }  // leaves the note
    for (auto _ : state) {
        const auto exam = archive::files::ExamineFile(path);
        const auto wal = archive::files::CheckWal(path);
        const auto facts = archive::files::ReadHeaderFacts(path, wal);
        benchmark::DoNotOptimize(exam.identity.size + static_cast<int>(facts.sqlite));
        std::ifstream note(path + "-sound");
        std::string text;
        std::getline(note, text);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(WriterChecksAtOpen10000)->Unit(benchmark::kMicrosecond);

// A whole writer's open and close of the 10,000-record archive (SQLite's open, the checks, the
// note written on close), as each export does it before its put.
void WriterOpenClose10000(benchmark::State& state) {
    const std::string& path = ListedArchive();
    for (auto _ : state) {
        auto opened = archive::OpenSqliteStore(path);
        if (!opened.error.ok() || !opened.setAside.empty()) {
            state.SkipWithError("the archive did not open soundly");
            break;
        }
    }
}
BENCHMARK(WriterOpenClose10000)->Unit(benchmark::kMillisecond);

// The integrity check a writer runs when the file is not the one the last writer left sound
// (another program changed it, or a writer was killed before its note).
void ColdIntegrityCheck10000(benchmark::State& state) {
    const std::string& path = ListedArchive();
    for (auto _ : state) {
        std::remove((path + "-sound").c_str());
        auto opened = archive::OpenSqliteStore(path);
        if (!opened.error.ok() || !opened.setAside.empty()) {
            state.SkipWithError("the archive did not open soundly");
            break;
        }
    }
}
BENCHMARK(ColdIntegrityCheck10000)->Unit(benchmark::kMillisecond);

// An archive of 100,000 short records (20 samples each), made once.
const std::string& CheckedArchive() {
    static DataHome home;
    static const std::string path =
        BulkArchive(100000, 30000000, [](std::uint32_t) { return std::size_t{20}; });
    return path;
}

// archive check of 100,000 records (the log, the database's integrity check, duplicates, every
// record read back against its digest), read-only: the time waited, and the CPU time of all its
// threads (the integrity check runs beside the record scan) ...
void ArchiveCheck100000(benchmark::State& state) {
    const std::string& path = CheckedArchive();
    archive::SqliteOptions reading;
    reading.readOnly = true;
    for (auto _ : state) {
        auto opened = archive::OpenSqliteStore(path, reading);
        const auto check = opened.error.ok() ? opened.store->Check() : archive::CheckResult{};
        if (!check.clean() || check.records != 100000) {
            state.SkipWithError("the check did not pass");
            break;
        }
    }
}
BENCHMARK(ArchiveCheck100000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ... against SQLite's own integrity check of the same file alone.
void SqliteIntegrityCheck100000(benchmark::State& state) {
    const std::string& path = CheckedArchive();
    for (auto _ : state) {
        archive::sqlite::Database db;
        std::string verdict;
        if (!db.OpenForReading(path, archive::sqlite::Database::ReadMode::Immutable).ok() ||
            !db.QueryText("PRAGMA integrity_check", verdict).ok() || verdict != "ok") {
            state.SkipWithError("integrity_check did not pass");
            break;
        }
    }
}
BENCHMARK(SqliteIntegrityCheck100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
