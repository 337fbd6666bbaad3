// SPDX-License-Identifier: GPL-3.0-or-later
// The verdict kept with each archived record: an archive of the first schema read as it is and
// migrated by a writer (its records judged on the way), the list filtered by the stored verdict,
// the verdict of a profile named at a download following the bytes it judged, and a stored
// verdict that disagrees with the samples taken for damage.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/sqlite.h"
#include "archive/sqlite_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trip_records.h"

namespace {

namespace fs = std::filesystem;
using archive::ProfileVerdict;
using archive::Status;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

archive::ArchivedRecord Trip(std::uint32_t samples, std::uint32_t serial = 20230001) {
    return testing_support::LimitedTrip(serial, 7, samples);
}

class ArchiveVerdicts : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("XDG_DATA_HOME", dir.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    std::unique_ptr<archive::Store> Open(bool readOnly = false) {
        archive::SqliteOptions options;
        options.readOnly = readOnly;
        auto opened = archive::OpenSqliteStore(archive::DefaultArchivePath(), options);
        EXPECT_TRUE(opened.error.ok()) << opened.error.Message();
        return std::move(opened.store);
    }
    std::vector<std::int64_t> Ids(archive::Store& store, std::optional<bool> alarm) {
        archive::ListFilter filter;
        filter.alarm = alarm;
        const auto list = store.List(filter);
        EXPECT_TRUE(list.error.ok()) << list.error.Message();
        std::vector<std::int64_t> ids;
        for (const auto& s : list.records) ids.push_back(s.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::int64_t UserVersion() {
        archive::sqlite::Database db;
        std::int64_t version = -1;
        EXPECT_TRUE(db.OpenForReading(archive::DefaultArchivePath(),
                                      archive::sqlite::Database::ReadMode::Immutable)
                        .ok());
        EXPECT_TRUE(db.QueryInt("PRAGMA user_version", version).ok());
        return version;
    }

    TempDir dir;
};

TEST_F(ArchiveVerdicts, AnArchiveOfTheFirstSchemaIsReadAsItIsAndMigratedByAWriter) {
    // The file the first schema's program wrote: record 1 beyond its logger's limits, 2 inside.
    const std::string path = archive::DefaultArchivePath();
    fs::create_directories(fs::path(path).parent_path());
    {
        archive::sqlite::Database db;
        ASSERT_TRUE(db.Open(path, true).ok());
        ASSERT_TRUE(db.Exec(ReadFile(VISTREL_TEST_ARCHIVE_V1)).ok());
    }
    ASSERT_EQ(UserVersion(), 1);
    const std::string before = ReadFile(path);

    // A reader reads it as it is: the records, no verdicts, no filter by them, no byte changed.
    {
        auto reader = Open(true);
        ASSERT_TRUE(reader);
        EXPECT_FALSE(reader->KeepsVerdicts());
        const auto list = reader->List({});
        ASSERT_EQ(list.records.size(), 2u) << list.error.Message();
        for (const auto& s : list.records) EXPECT_FALSE(s.alarm) << s.id;
        EXPECT_TRUE(reader->Get(1).error.ok());
        archive::ListFilter byVerdict;
        byVerdict.alarm = true;
        EXPECT_FALSE(reader->List(byVerdict).error.ok());
    }
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(UserVersion(), 1);

    // A writer migrates it and judges every record there; readers then see the verdicts.
    ASSERT_TRUE(Open());
    EXPECT_EQ(UserVersion(), archive::kSchemaVersion);
    for (const bool readOnly : {false, true}) {
        auto store = Open(readOnly);
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->KeepsVerdicts());
        EXPECT_EQ(Ids(*store, true), std::vector<std::int64_t>{1});
        EXPECT_EQ(Ids(*store, false), std::vector<std::int64_t>{2});
        const auto got = store->Get(1);
        ASSERT_TRUE(got.error.ok()) << got.error.Message();
        EXPECT_EQ(got.record.summary.alarm, std::optional<bool>(true));
        EXPECT_FALSE(got.record.summary.profileVerdict);
        EXPECT_EQ(store->Check().problems, std::vector<std::string>{});
    }
}

TEST_F(ArchiveVerdicts, TheVerdictsFollowTheBytesTheyJudged) {
    struct Step {
        const char* what;
        std::uint32_t samples;
        std::optional<ProfileVerdict> named;
        bool alarm;                          // the logger's limits, stored
        std::optional<ProfileVerdict> kept;  // the profile's, stored
    };
    const ProfileVerdict fridge{"vaccine-fridge-2-8", true};
    const ProfileVerdict room{"controlled-room-temperature", false};
    const Step steps[] = {
        {"a new trip judged by a profile", 30, fridge, false, fridge},
        {"the same samples again, no profile named: kept", 30, std::nullopt, false, fridge},
        {"more samples judged by another profile", 35, room, false, room},
        {"fewer samples than archived: nothing of the archived changes", 20, fridge, false, room},
        {"more samples, no profile named: the old verdict judged less, dropped", 45, std::nullopt,
         true, std::nullopt},
    };
    auto store = Open();
    ASSERT_TRUE(store);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        archive::ArchivedRecord record = Trip(step.samples);
        record.summary.profileVerdict = step.named;
        const auto put = store->Put(record);
        ASSERT_TRUE(put.error.ok()) << put.error.Message();
        const auto list = store->List({});
        ASSERT_EQ(list.records.size(), 1u);
        EXPECT_EQ(list.records[0].alarm, std::optional<bool>(step.alarm));
        EXPECT_EQ(list.records[0].profileVerdict, step.kept);
    }
    // The verdict comes from the bytes, never from what the summary brought along.
    archive::ArchivedRecord claimed = Trip(10, 20230002);
    claimed.summary.alarm = true;
    EXPECT_EQ(store->Put(claimed).error.status, Status::InvalidRecord);
    claimed.summary.alarm.reset();
    ASSERT_TRUE(store->Put(claimed).error.ok());
    EXPECT_EQ(Ids(*store, true), std::vector<std::int64_t>{1});
}

TEST_F(ArchiveVerdicts, AStoredVerdictThatDisagreesWithTheSamplesIsDamage) {
    ASSERT_TRUE(Open()->Put(Trip(10)).error.ok());
    {
        archive::sqlite::Database db;
        ASSERT_TRUE(db.Open(archive::DefaultArchivePath(), false).ok());
        ASSERT_TRUE(db.Exec("UPDATE records SET verdict = 1").ok());
    }
    auto store = Open(true);
    EXPECT_EQ(store->Get(1).error.status, Status::Damaged);
    const auto check = store->Check();
    ASSERT_EQ(check.problems.size(), 1u);
    EXPECT_NE(check.problems[0].find("stored verdict alarm differs"), std::string::npos)
        << check.problems[0];
}

}  // namespace
