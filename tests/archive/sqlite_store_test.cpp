// The SQLite archive: the trip rule against simulated loggers, lists and records read back, the
// file's schema version and journal, and what a damaged, foreign, newer, locked or unreachable
// archive gives.
#include "archive/sqlite_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "archive/sqlite.h"
#include "tests/archive/synthetic_record.h"
#include "tests/support/sim_record.h"
#include "tests/support/temp_dir.h"

namespace {

using archive::PutOutcome;
using archive::Status;
using device::DeviceType;

sim::LoggerOptions Logger(DeviceType type, std::optional<int> samples, std::string serial,
                          device::LoggerTime start = {43, 5, 7, 8, 30, 0}) {
    sim::LoggerOptions o;
    o.type = testing_support::SimType(type);
    o.samples = samples;
    o.serial = std::move(serial);
    o.start = testing_support::SimTime(start);
    return o;
}

device::DownloadedRecord Download(const sim::LoggerOptions& options) {
    device::DownloadedRecord record;
    std::string error;
    EXPECT_TRUE(testing_support::DownloadSimulated(VISTREL_TEST_SCSI_DLL, options, record, error))
        << error;
    return record;
}

// Every test gets its own $XDG_DATA_HOME.
class ArchiveStore : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("XDG_DATA_HOME", dir.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    std::unique_ptr<archive::Store> Open(const archive::SqliteOptions& options = {}) {
        auto opened = archive::OpenSqliteStore(archive::DefaultArchivePath(), options);
        EXPECT_TRUE(opened.error.ok()) << opened.error.Message();
        return std::move(opened.store);
    }

    archive::PutResult Put(const device::DownloadedRecord& download, archive::UnixSeconds at) {
        auto conversion = archive::FromDownloaded(download, {at, "host", "1.0.0"});
        if (!conversion.error.ok()) return {conversion.error, 0, PutOutcome::Added};
        return Open()->Put(conversion.record);
    }

    TempDir dir;
};

TEST_F(ArchiveStore, TheFolderIsMadeOnFirstUseUnderXdgDataHome) {
    const std::string path = archive::DefaultArchivePath();
    EXPECT_EQ(path, (dir.Path() / "vistrel" / "archive.sqlite3").string());
    const auto result =
        archive::ArchiveDownload(Download(Logger(DeviceType::RepetitiveT, 20, "20230001")));
    ASSERT_TRUE(result.error.ok()) << result.error.Message();
    EXPECT_TRUE(std::filesystem::is_regular_file(path));

    // Without XDG_DATA_HOME (or with a relative one) it is under HOME.
    ::setenv("XDG_DATA_HOME", "relative/path", 1);
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(archive::DefaultArchivePath(),
              std::string(home) + "/.local/share/vistrel/archive.sqlite3");
}

TEST_F(ArchiveStore, TheTripRule) {
    const auto first = Put(Download(Logger(DeviceType::RepetitiveTH, 100, "20230001")), 1000);
    ASSERT_TRUE(first.error.ok()) << first.error.Message();
    EXPECT_EQ(first.outcome, PutOutcome::Added);

    // The same trip downloaded again with more samples since: the same record, updated.
    const auto longer = Download(Logger(DeviceType::RepetitiveTH, 150, "20230001"));
    const auto again = Put(longer, 2000);
    ASSERT_TRUE(again.error.ok());
    EXPECT_EQ(again.outcome, PutOutcome::Updated);
    EXPECT_EQ(again.id, first.id);
    auto got = Open()->Get(first.id);
    ASSERT_TRUE(got.error.ok()) << got.error.Message();
    EXPECT_EQ(got.record.summary.sampleCount, 150u);
    EXPECT_EQ(got.record.summary.firstDownloaded, 1000);
    EXPECT_EQ(got.record.summary.lastDownloaded, 2000);
    EXPECT_EQ(got.record.temperatureBytes, longer.temperatureBytes);
    EXPECT_EQ(got.record.humidityBytes, longer.humidityBytes);

    // Fewer samples for the same trip: nothing archived is given up.
    const auto shorter = Put(Download(Logger(DeviceType::RepetitiveTH, 50, "20230001")), 3000);
    ASSERT_TRUE(shorter.error.ok());
    EXPECT_EQ(shorter.outcome, PutOutcome::Kept);
    got = Open()->Get(first.id);
    EXPECT_EQ(got.record.summary.sampleCount, 150u);
    EXPECT_EQ(got.record.summary.lastDownloaded, 3000);

    // A new start time is a new trip; another serial with the same start time too.
    const auto next =
        Put(Download(Logger(DeviceType::RepetitiveTH, 10, "20230001", {43, 6, 1, 9, 0, 0})), 4000);
    EXPECT_EQ(next.outcome, PutOutcome::Added);
    EXPECT_NE(next.id, first.id);
    const auto other = Put(Download(Logger(DeviceType::RepetitiveT, 10, "20230002")), 5000);
    EXPECT_EQ(other.outcome, PutOutcome::Added);

    // A logger without a record adds nothing.
    device::DownloadedRecord none;
    std::string error;
    EXPECT_FALSE(testing_support::DownloadSimulated(
        VISTREL_TEST_SCSI_DLL, Logger(DeviceType::RepetitiveT, std::nullopt, "20230003"), none,
        error));
    EXPECT_EQ(archive::ArchiveDownload(none).error.status, Status::NoRecord);

    const auto list = Open()->List({});
    ASSERT_TRUE(list.error.ok());
    ASSERT_EQ(list.records.size(), 3u);
    EXPECT_TRUE(Open()->Check().clean());
}

TEST_F(ArchiveStore, ListFiltersBySerialAndDateNewestFirst) {
    auto store = Open();
    const device::LoggerTime starts[] = {
        {43, 5, 7, 8, 30, 0}, {43, 5, 9, 0, 0, 0}, {44, 1, 2, 3, 4, 5}, {42, 12, 31, 23, 0, 0}};
    std::uint32_t seed = 1;
    for (const std::uint32_t serial : {20230001u, 20230002u}) {
        for (const auto& start : starts) {
            ASSERT_TRUE(
                store->Put(archive_test::SyntheticRecord(serial, start, 10, seed++)).error.ok());
        }
    }
    const auto all = store->List({});
    ASSERT_EQ(all.records.size(), 8u);
    for (std::size_t i = 1; i < all.records.size(); ++i) {
        const auto& a = all.records[i - 1];
        const auto& b = all.records[i];
        EXPECT_TRUE(archive::TimeKey(a.startTime) > archive::TimeKey(b.startTime) ||
                    (a.startTime == b.startTime && a.id > b.id));
    }
    archive::ListFilter filter;
    filter.serial = device::ParseSerialText("20230002");
    filter.since = archive::ParseIsoDate("2023-05-08");
    const auto some = store->List(filter);
    ASSERT_EQ(some.records.size(), 2u);
    EXPECT_EQ(some.records[0].startTime, starts[2]);
    EXPECT_EQ(some.records[1].startTime, starts[1]);
    EXPECT_EQ(some.records[0].serial, 20230002u);
    EXPECT_EQ(some.records[0].sampleCount, 10u);
    EXPECT_EQ(some.records[0].type, DeviceType::RepetitiveTH);
    EXPECT_TRUE(some.records[0].excursions.has_value());

    filter.before = archive::ParseIsoDate("2024-01-01");
    EXPECT_EQ(store->List(filter).records.size(), 1u);
    filter = {};
    filter.limit = 3;
    EXPECT_EQ(store->List(filter).records.size(), 3u);
    filter = {};
    filter.serial = device::ParseSerialText("99");
    EXPECT_TRUE(store->List(filter).records.empty());
    EXPECT_EQ(store->Get(12345).error.status, Status::NotFound);
}

TEST_F(ArchiveStore, SchemaVersionAndJournalInTheFile) {
    ASSERT_NE(Open(), nullptr);
    archive::sqlite::Database db;
    ASSERT_TRUE(db.Open(archive::DefaultArchivePath(), false).ok());
    std::int64_t version = 0, id = 0;
    std::string mode;
    ASSERT_TRUE(db.QueryInt("PRAGMA user_version", version).ok());
    ASSERT_TRUE(db.QueryInt("PRAGMA application_id", id).ok());
    ASSERT_TRUE(db.QueryText("PRAGMA journal_mode", mode).ok());
    EXPECT_EQ(version, archive::kSchemaVersion);
    EXPECT_EQ(id, archive::kSqliteApplicationId);
    EXPECT_EQ(mode, "wal");
}

TEST_F(ArchiveStore, ANewerArchiveIsRefusedAndLeftAsItIs) {
    const std::string path = archive::DefaultArchivePath();
    ASSERT_TRUE(Open()
                    ->Put(archive_test::SyntheticRecord(20230001, {43, 5, 7, 8, 30, 0}, 5, 1))
                    .error.ok());
    {
        archive::sqlite::Database db;
        ASSERT_TRUE(db.Open(path, false).ok());
        ASSERT_TRUE(db.Exec("PRAGMA user_version = " + std::to_string(archive::kSchemaVersion + 1) +
                            "; PRAGMA wal_checkpoint(TRUNCATE)")
                        .ok());
    }
    const std::string before = ReadFile(path);
    const auto opened = archive::OpenSqliteStore(path);
    EXPECT_EQ(opened.error.status, Status::NewerVersion);
    EXPECT_EQ(opened.store, nullptr);
    EXPECT_NE(opened.error.Message().find("newer"), std::string::npos);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(archive::ArchiveDownload(
                  archive_test::SyntheticDownload(20230002, {43, 5, 7, 8, 30, 0}, 5, 2))
                  .error.status,
              Status::NewerVersion);
    EXPECT_EQ(ReadFile(path), before);
}

// A reader changes nothing and makes nothing: not a 0-byte file (once made 20 KB by a list),
// not a newer program's archive whose log a read-write open would have merged and deleted.
TEST_F(ArchiveStore, AReaderLeavesEveryFileAsItIs) {
    const std::string path = archive::DefaultArchivePath();
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const auto files = [&folder] {
        std::map<std::string, std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            found[entry.path().filename().string()] = ReadFile(entry.path().string());
        }
        return found;
    };
    archive::SqliteOptions reading;
    reading.readOnly = true;

    std::filesystem::create_directories(folder);
    WriteFile(path, "");
    {
        auto opened = archive::OpenSqliteStore(path, reading);
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        EXPECT_TRUE(opened.store->List({}).records.empty());
        EXPECT_TRUE(opened.store->Check().clean());
    }
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"archive.sqlite3", ""}}));

    std::filesystem::remove(path);
    auto writer = Open();
    ASSERT_TRUE(writer->Put(archive_test::SyntheticRecord(20230001, {43, 5, 7, 8, 30, 0}, 5, 1))
                    .error.ok());
    archive::sqlite::Database db;  // held open: the newer version stays in the log
    ASSERT_TRUE(db.Open(path, false).ok());
    ASSERT_TRUE(
        db.Exec("PRAGMA user_version = " + std::to_string(archive::kSchemaVersion + 1)).ok());
    const auto before = files();
    ASSERT_TRUE(before.contains("archive.sqlite3-wal"));
    {
        auto opened = archive::OpenSqliteStore(path, reading);
        EXPECT_EQ(opened.error.status, Status::NewerVersion);
    }
    EXPECT_EQ(files(), before);
}

TEST_F(ArchiveStore, DamagedForeignAndUnreachableArchivesGiveClearErrors) {
    const std::string path = archive::DefaultArchivePath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const auto download = archive_test::SyntheticDownload(20230001, {43, 5, 7, 8, 30, 0}, 5, 1);

    // Not a database at all: kept as it is under a new name, the record in a new archive.
    WriteFile(path, std::string(4096, 'x'));
    std::string warning;
    auto result = archive::ArchiveDownload(download, {}, true, &warning);
    EXPECT_TRUE(result.error.ok()) << result.error.Message();
    EXPECT_NE(warning.find(path + " is not an SQLite database"), std::string::npos) << warning;
    const auto setAside = archive::SetAsideArchives(path);
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_NE(warning.find(setAside[0]), std::string::npos) << warning;
    EXPECT_EQ(ReadFile(setAside[0]), std::string(4096, 'x'));

    // Another program's database.
    std::filesystem::remove(path);
    {
        archive::sqlite::Database db;
        ASSERT_TRUE(db.Open(path, true).ok());
        ASSERT_TRUE(db.Exec("CREATE TABLE notes (text TEXT)").ok());
    }
    const std::string foreign = ReadFile(path);
    EXPECT_EQ(archive::ArchiveDownload(download).error.status, Status::Damaged);
    EXPECT_EQ(ReadFile(path), foreign);

    // The folder cannot be made: a file stands where it would go (root may write anywhere, so
    // no permission bits are relied on).
    const std::string blocked = dir.File("blocked");
    WriteFile(blocked, "a file");
    const auto opened = archive::OpenSqliteStore(blocked + "/vistrel/archive.sqlite3");
    EXPECT_EQ(opened.error.status, Status::Unavailable);
    EXPECT_NE(opened.error.Message().find(blocked), std::string::npos);

    // Read-only use never makes an archive.
    archive::SqliteOptions existing;
    existing.create = false;
    const std::string missing = dir.File("none/archive.sqlite3");
    EXPECT_EQ(archive::OpenSqliteStore(missing, existing).error.status, Status::Unavailable);
    EXPECT_FALSE(std::filesystem::exists(dir.File("none")));
}

TEST_F(ArchiveStore, ChangedBytesAreFoundByCheckAndRefusedByGet) {
    auto store = Open();
    const auto a = store->Put(archive_test::SyntheticRecord(20230001, {43, 5, 7, 8, 30, 0}, 50, 1));
    const auto b = store->Put(archive_test::SyntheticRecord(20230002, {43, 5, 7, 8, 30, 0}, 50, 2));
    ASSERT_TRUE(a.error.ok() && b.error.ok());
    auto check = store->Check();
    EXPECT_TRUE(check.clean());
    EXPECT_EQ(check.records, 2u);

    // One sample changed behind the archive's back.
    archive::sqlite::Database db;
    ASSERT_TRUE(db.Open(archive::DefaultArchivePath(), false).ok());
    ASSERT_TRUE(db.Exec("UPDATE record_bytes SET temperature = "
                        "zeroblob(100) WHERE id = " +
                        std::to_string(a.id))
                    .ok());
    check = store->Check();
    EXPECT_FALSE(check.clean());
    ASSERT_EQ(check.problems.size(), 1u);
    EXPECT_NE(check.problems[0].find("record " + std::to_string(a.id)), std::string::npos);
    EXPECT_EQ(store->Get(a.id).error.status, Status::Damaged);
    EXPECT_TRUE(store->Get(b.id).error.ok());

    // The bytes gone altogether.
    ASSERT_TRUE(db.Exec("DELETE FROM record_bytes WHERE id = " + std::to_string(b.id)).ok());
    EXPECT_EQ(store->Get(b.id).error.status, Status::Damaged);
    EXPECT_EQ(store->Check().problems.size(), 2u);
}

TEST_F(ArchiveStore, ACorruptedPageIsDamagedNotACrash) {
    auto store = Open();
    for (std::uint32_t n = 0; n < 20; ++n) {
        ASSERT_TRUE(store
                        ->Put(archive_test::SyntheticRecord(20230000 + n, archive_test::NthStart(n),
                                                            500, n))
                        .error.ok());
    }
    store.reset();
    const std::string path = archive::DefaultArchivePath();
    {
        archive::sqlite::Database db;
        ASSERT_TRUE(db.Open(path, false).ok());
        ASSERT_TRUE(db.Exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    }
    // Scribble over the pages after the first (the header keeps its version).
    std::string bytes = ReadFile(path);
    ASSERT_GT(bytes.size(), 20000u);
    for (std::size_t i = 4096; i < bytes.size(); i += 97) bytes[i] = static_cast<char>(0xA5);
    WriteFile(path, bytes);

    // A reader finds the damage; a writer keeps the file as it is and starts a new archive.
    archive::SqliteOptions reading;
    reading.readOnly = true;
    {
        auto opened = archive::OpenSqliteStore(path, reading);
        if (!opened.error.ok()) {
            EXPECT_EQ(opened.error.status, Status::Damaged);
        } else {
            const auto check = opened.store->Check();
            EXPECT_FALSE(check.clean());
            EXPECT_TRUE(!check.error.ok() ? check.error.status == Status::Damaged
                                          : !check.problems.empty());
        }
    }
    EXPECT_EQ(ReadFile(path), bytes);
    auto opened = archive::OpenSqliteStore(path);
    ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
    ASSERT_FALSE(opened.setAside.empty());
    EXPECT_FALSE(opened.warnings.empty());
    EXPECT_EQ(ReadFile(opened.setAside), bytes);
    EXPECT_TRUE(opened.store->Check().clean());
}

TEST_F(ArchiveStore, AWriterHoldingTheArchiveLongerThanTheTimeoutIsLocked) {
    ASSERT_NE(Open(), nullptr);
    archive::sqlite::Database holder;
    ASSERT_TRUE(holder.Open(archive::DefaultArchivePath(), false).ok());
    ASSERT_TRUE(holder.Exec("BEGIN IMMEDIATE").ok());
    archive::SqliteOptions impatient;
    impatient.busyTimeoutMs = 100;
    auto store = Open(impatient);
    ASSERT_NE(store, nullptr);
    const auto put =
        store->Put(archive_test::SyntheticRecord(20230001, {43, 5, 7, 8, 30, 0}, 5, 1));
    EXPECT_EQ(put.error.status, Status::Locked);
    EXPECT_NE(put.error.Message().find("in use"), std::string::npos);
    // Readers go on meanwhile.
    EXPECT_TRUE(store->List({}).error.ok());
    ASSERT_TRUE(holder.Exec("COMMIT").ok());
    EXPECT_TRUE(
        store->Put(archive_test::SyntheticRecord(20230001, {43, 5, 7, 8, 30, 0}, 5, 1)).error.ok());
}

}  // namespace
