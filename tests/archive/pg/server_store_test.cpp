// The archive on the server: the trip rule as one upsert, lists and records read back whole,
// the schema migrated or refused, damage found, and many processes writing at once.
#include "archive/pg/server_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "archive/pg/schema.h"
#include "tests/support/pg_fixture.h"
#include "tests/support/trip_records.h"

using archive::ListFilter;
using archive::PutOutcome;
using archive::Status;
using archive::pg::OpenMode;
using archive::pg::ServerAddress;
using archive::pg::ServerStore;
using archive::pq::Connection;
using archive::pq::Params;
using testing_support::Address;
using testing_support::FreshDatabase;
using testing_support::TripRecord;

namespace {

std::unique_ptr<ServerStore> OpenStore(const std::string& uri, OpenMode mode = OpenMode::Write) {
    archive::Error error;
    auto store = ServerStore::Open(Address(uri), mode, error);
    EXPECT_TRUE(store != nullptr) << error.Message();
    return store;
}

bool SameBytes(const archive::ArchivedRecord& a, const archive::ArchivedRecord& b) {
    return a.settingsBytes == b.settingsBytes && a.headerBytes == b.headerBytes &&
           a.noteBytes == b.noteBytes && a.temperatureBytes == b.temperatureBytes &&
           a.humidityBytes == b.humidityBytes;
}

}  // namespace

TEST(ServerStoreTest, TripRuleAsOneUpsert) {
    auto store = OpenStore(FreshDatabase());
    ASSERT_TRUE(store);

    const auto first = store->Put(
        TripRecord(20230001, 7, 100, device::DeviceType::RepetitiveTH, 1'800'000'000, "site-a"));
    ASSERT_TRUE(first.error.ok()) << first.error.Message();
    EXPECT_EQ(first.outcome, PutOutcome::Added);

    // The same trip read again later elsewhere with more samples: replaced, first time kept.
    const auto more =
        TripRecord(20230001, 7, 150, device::DeviceType::RepetitiveTH, 1'800'003'600, "site-b");
    const auto updated = store->Put(more);
    ASSERT_TRUE(updated.error.ok()) << updated.error.Message();
    EXPECT_EQ(updated.outcome, PutOutcome::Updated);
    EXPECT_EQ(updated.id, first.id);

    // A PC that read the trip earlier uploads late (it was offline): no sample lost, the
    // earliest download time wins.
    const auto late = store->Put(
        TripRecord(20230001, 7, 120, device::DeviceType::RepetitiveTH, 1'799'990'000, "site-c"));
    ASSERT_TRUE(late.error.ok()) << late.error.Message();
    EXPECT_EQ(late.outcome, PutOutcome::Kept);

    const auto got = store->Get(first.id);
    ASSERT_TRUE(got.error.ok()) << got.error.Message();
    EXPECT_TRUE(SameBytes(got.record, more));
    EXPECT_EQ(got.record.host, "site-b");
    EXPECT_EQ(got.record.summary.sampleCount, 150u);
    EXPECT_EQ(got.record.summary.firstDownloaded, 1'799'990'000);
    EXPECT_EQ(got.record.summary.lastDownloaded, 1'800'003'600);

    // Another start time, another logger, a disposable one: records of their own.
    ASSERT_EQ(store->Put(TripRecord(20230001, 9, 10)).outcome, PutOutcome::Added);
    ASSERT_EQ(store->Put(TripRecord(20230002, 8, 10, device::DeviceType::Disposable)).outcome,
              PutOutcome::Added);
    const auto all = store->List({});
    ASSERT_TRUE(all.error.ok()) << all.error.Message();
    ASSERT_EQ(all.records.size(), 3u);
    EXPECT_EQ(all.records[0].startTime.day, 9);  // newest start first
    EXPECT_EQ(all.records[1].startTime.day, 8);
    EXPECT_EQ(all.records[1].type, device::DeviceType::Disposable);
    EXPECT_EQ(all.records[2].id, first.id);
    EXPECT_EQ(all.records[2].serial, 20230001u);

    ListFilter filter;
    filter.serial = testing_support::SerialOf(20230001);
    filter.since = device::LoggerTime{43, 5, 8, 0, 0, 0};
    const auto narrowed = store->List(filter);
    ASSERT_EQ(narrowed.records.size(), 1u);
    EXPECT_EQ(narrowed.records[0].startTime.day, 9);
    ListFilter limited;
    limited.limit = 2;
    limited.before = device::LoggerTime{43, 5, 9, 0, 0, 0};
    const auto few = store->List(limited);
    ASSERT_EQ(few.records.size(), 2u);
    EXPECT_EQ(few.records[0].startTime.day, 8);

    EXPECT_EQ(store->Get(first.id + 100).error.status, Status::NotFound);
    const auto check = store->Check();
    EXPECT_TRUE(check.clean()) << (check.problems.empty() ? check.error.Message()
                                                          : check.problems.front());
    EXPECT_EQ(check.records, 3u);
}

// Two loggers whose serials share the number a trip is keyed by (bytes 0..0 10 and the digits
// 00000010), trips started at the same second: the second is refused whichever comes first,
// never merged into the first one's row.
TEST(ServerStoreTest, AnotherLoggersTripUnderTheSameKeyIsNeverReplaced) {
    const auto erased = [](std::uint32_t samples) {
        auto record = TripRecord(10, 7, samples);
        record.settingsBytes[device::settings_offset::kSerial + 6] = 0;
        record.settingsBytes[device::settings_offset::kSerial + 7] = 10;
        record.summary.serialDigits = device::SerialDigits{0, 0, 0, 0, 0, 0, 0, 10};
        return record;
    };
    for (const bool erasedFirst : {true, false}) {
        auto store = OpenStore(FreshDatabase());
        ASSERT_TRUE(store);
        const auto first = erasedFirst ? erased(12) : TripRecord(10, 7, 12);
        const auto second = erasedFirst ? TripRecord(10, 7, 48) : erased(48);
        const auto held = store->Put(first);
        ASSERT_TRUE(held.error.ok()) << held.error.Message();
        const auto refused = store->Put(second);
        EXPECT_EQ(refused.error.status, Status::Failed);
        const std::string theirs = erasedFirst ? "000000000000000A" : "10";
        const std::string mine = erasedFirst ? "10" : "000000000000000A";
        EXPECT_NE(refused.error.Message().find("record " + std::to_string(held.id) +
                                               " holds the trip of logger " + theirs +
                                               " started 2023-05-07T08:30:00 under the same key "
                                               "as logger " +
                                               mine + "'s"),
                  std::string::npos)
            << refused.error.Message();
        const auto got = store->Get(held.id);
        ASSERT_TRUE(got.error.ok()) << got.error.Message();
        EXPECT_TRUE(SameBytes(got.record, first));
        EXPECT_EQ(got.record.summary.sampleCount, 12u);
        EXPECT_EQ(store->List({}).records.size(), 1u);
        // The same logger's trip again still updates its row.
        EXPECT_EQ(store->Put(erasedFirst ? erased(20) : TripRecord(10, 7, 20)).outcome,
                  PutOutcome::Updated);
    }
}

TEST(ServerStoreTest, InconsistentRecordIsRefused) {
    auto store = OpenStore(FreshDatabase());
    ASSERT_TRUE(store);
    auto record = TripRecord(20230001, 7, 100);
    record.temperatureBytes.pop_back();
    EXPECT_EQ(store->Put(record).error.status, Status::InvalidRecord);
    EXPECT_TRUE(store->List({}).records.empty());
}

TEST(ServerStoreTest, DamageIsFoundByCheckAndGet) {
    const std::string uri = FreshDatabase();
    auto store = OpenStore(uri);
    ASSERT_TRUE(store);
    const auto put = store->Put(TripRecord(20230001, 7, 100));
    ASSERT_TRUE(put.error.ok()) << put.error.Message();
    ASSERT_TRUE(store->Put(TripRecord(20230001, 8, 100)).error.ok());
    Connection admin = Connection::Open(uri, std::chrono::seconds(10));
    ASSERT_TRUE(admin
                    .Exec("UPDATE record_bytes SET temperature = set_byte(temperature, 3, 99) "
                          "WHERE id = $1",
                          Params().Int(put.id))
                    .Ok());
    const auto check = store->Check();
    EXPECT_TRUE(check.error.ok()) << check.error.Message();
    EXPECT_EQ(check.records, 2u);
    ASSERT_EQ(check.problems.size(), 1u);
    EXPECT_NE(check.problems[0].find("digest"), std::string::npos) << check.problems[0];
    EXPECT_EQ(store->Get(put.id).error.status, Status::Damaged);
    ASSERT_TRUE(admin.Exec("DELETE FROM record_bytes WHERE id <> $1", Params().Int(put.id)).Ok());
    const auto missing = store->Check();
    ASSERT_EQ(missing.problems.size(), 2u);
    EXPECT_NE(missing.problems[1].find("bytes are missing"), std::string::npos)
        << missing.problems[1];
}

TEST(ServerStoreTest, EmptyDatabaseGetsTheArchiveANewerOneIsRefusedUntouched) {
    const std::string uri = FreshDatabase();
    {
        // Reading an empty database changes nothing and finds nothing.
        auto reader = OpenStore(uri, OpenMode::Read);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->SchemaVersion(), 0);
        EXPECT_TRUE(reader->List({}).records.empty());
        const auto server = archive::pg::CheckServer(Address(uri));
        EXPECT_TRUE(server.error.ok());
        EXPECT_EQ(server.schema.verdict, archive::pg::SchemaVerdict::Older);
    }
    {
        auto writer = OpenStore(uri);
        ASSERT_TRUE(writer);
        EXPECT_EQ(writer->SchemaVersion(), archive::kSchemaVersion);
        ASSERT_TRUE(writer->Put(TripRecord(20230001, 7, 10)).error.ok());
    }
    Connection admin = Connection::Open(uri, std::chrono::seconds(10));
    ASSERT_TRUE(admin
                    .Exec("UPDATE vistrel_schema SET version = $1",
                          Params().Int(archive::kSchemaVersion + 1))
                    .Ok());
    for (const OpenMode mode : {OpenMode::Write, OpenMode::Read}) {
        archive::Error error;
        EXPECT_EQ(ServerStore::Open(Address(uri), mode, error), nullptr);
        EXPECT_EQ(error.status, Status::NewerVersion);
        EXPECT_NE(error.detail.find(std::to_string(archive::kSchemaVersion + 1)), std::string::npos)
            << error.detail;
    }
    const auto version = admin.Exec(
        "SELECT version, (SELECT count(*) FROM records) "
        "FROM vistrel_schema");
    ASSERT_TRUE(version.Ok()) << version.Error();
    EXPECT_EQ(version.Int(0, 0), archive::kSchemaVersion + 1);
    EXPECT_EQ(version.Int(0, 1), 1);
    EXPECT_EQ(archive::pg::CheckServer(Address(uri)).schema.verdict,
              archive::pg::SchemaVerdict::Newer);
}

// Tables changed behind the program's back: a version that a 32-bit reading would take for the
// current one, a negative one, version 0 over tables that hold records, an id column of another
// type. Each is refused with what is wrong, never read as an empty or a current archive.
TEST(ServerStoreTest, TamperedTablesAreSchemaErrors) {
    struct Case {
        const char* tamper;
        Status status;
        const char* message;
    };
    const Case cases[] = {
        {"ALTER TABLE vistrel_schema ALTER version TYPE bigint; "
         "UPDATE vistrel_schema SET version = 4294967297",
         Status::NewerVersion, "holds schema version 4294967297"},
        {"UPDATE vistrel_schema SET version = -1", Status::Failed, "-1 is not a version"},
        {"UPDATE vistrel_schema SET version = 0", Status::Failed,
         "schema version 0, but the table records holds records"},
        {"DELETE FROM vistrel_schema", Status::Failed, "holds no version"},
        {"ALTER TABLE record_bytes DROP CONSTRAINT record_bytes_id_fkey; "
         "ALTER TABLE records ALTER id DROP IDENTITY; ALTER TABLE records ALTER id TYPE numeric",
         Status::Ok, "column 1 (id) is of type 1700, not an integer"},
    };
    for (const Case& c : cases) {
        const std::string uri = FreshDatabase();
        {
            auto writer = OpenStore(uri);
            ASSERT_TRUE(writer);
            ASSERT_TRUE(writer->Put(TripRecord(20230001, 7, 10)).error.ok());
        }
        Connection admin = Connection::Open(uri, std::chrono::seconds(10));
        const auto tampered = admin.ExecScript(c.tamper);
        ASSERT_TRUE(tampered.Ok()) << c.tamper << ": " << tampered.Error();
        for (const OpenMode mode : {OpenMode::Write, OpenMode::Read}) {
            archive::Error error;
            auto store = ServerStore::Open(Address(uri), mode, error);
            if (c.status != Status::Ok) {
                EXPECT_EQ(store, nullptr) << c.tamper;
                EXPECT_EQ(error.status, c.status) << c.tamper << ": " << error.Message();
                EXPECT_NE(error.detail.find(c.message), std::string::npos) << error.detail;
                continue;
            }
            ASSERT_TRUE(store) << error.Message();
            const auto list = store->List({});
            EXPECT_NE(list.error.detail.find(c.message), std::string::npos) << list.error.detail;
            const auto check = store->Check();
            EXPECT_NE(check.error.detail.find(c.message), std::string::npos) << check.error.detail;
            EXPECT_NE(store->Get(1).error.detail.find(c.message), std::string::npos);
        }
        if (c.status != Status::Ok) {
            EXPECT_FALSE(archive::pg::CheckServer(Address(uri)).schema.verdict ==
                         archive::pg::SchemaVerdict::Current)
                << c.tamper;
        }
    }
}

TEST(ServerStoreTest, MigrationRunsOneWholeStepAtATime) {
    // The server's steps match the archive's versions.
    const auto steps = archive::pg::ServerSteps();
    ASSERT_EQ(steps.size(), static_cast<std::size_t>(archive::kSchemaVersion));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].version, static_cast<int>(i) + 1);
    }

    // The machinery over steps of its own: an older database goes up step by step, and a step
    // that fails leaves the database whole at the version before it.
    const std::string uri = FreshDatabase();
    Connection db = Connection::Open(uri, std::chrono::seconds(10));
    const archive::pg::ServerStep older[] = {{1, "CREATE TABLE a (x int)"}};
    EXPECT_EQ(archive::pg::Migrate(db, older).version, 1);
    const archive::pg::ServerStep newer[] = {
        {1, "CREATE TABLE a (x int)"},
        {2, "CREATE TABLE b (x int); INSERT INTO a VALUES (2)"},
        {3, "CREATE TABLE c (x int); INSERT INTO a VALUES (3); SELECT nosuch FROM a"},
    };
    const auto failed = archive::pg::Migrate(db, newer);
    EXPECT_EQ(failed.verdict, archive::pg::SchemaVerdict::Failed);
    EXPECT_NE(failed.error.find("schema version 3"), std::string::npos) << failed.error;
    EXPECT_EQ(archive::pg::ReadSchemaState(db, 3).version, 2);
    const auto tables = db.Exec(
        "SELECT to_regclass('b') IS NOT NULL, to_regclass('c') IS NULL, "
        "(SELECT count(*) FROM a)");
    ASSERT_TRUE(tables.Ok()) << tables.Error();
    EXPECT_EQ(tables.Int(0, 0), 1);
    EXPECT_EQ(tables.Int(0, 1), 1);
    EXPECT_EQ(tables.Int(0, 2), 1);
}

TEST(ServerStoreTest, UnreachableServerIsNamedWithoutPassword) {
    archive::Error error;
    ServerAddress address = Address("postgresql:///loggers?host=/nonexistent-vistrel&user=qa");
    EXPECT_EQ(ServerStore::Open(address, OpenMode::Write, error, std::chrono::milliseconds(500)),
              nullptr);
    EXPECT_EQ(error.status, Status::Unavailable);
    EXPECT_NE(error.detail.find(address.shown), std::string::npos) << error.detail;
}

// Eight processes upload at once into one fresh database: all of them migrate it on opening,
// then each uploads the same five trips (each time with a different number of samples and
// download time) and five trips of its own. Afterwards each shared trip is one record holding
// the most samples any process sent, the earliest and the latest download time, and the
// archive checks clean.
TEST(ServerStoreTest, EightProcessesUpsertingSameAndDifferentTrips) {
    const std::string uri = FreshDatabase();
    constexpr int kProcesses = 8;
    constexpr int kRounds = 6;
    const auto samplesOf = [](int process, int round) {
        return static_cast<std::uint32_t>(50 + ((process * 7 + round * 13) % 40));
    };
    const auto timeOf = [](int process, int round) {
        return archive::UnixSeconds{1'800'000'000} + process * 100 + round;
    };
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            archive::Error error;
            auto store =
                ServerStore::Open(Address(uri), OpenMode::Write, error, std::chrono::seconds(30));
            if (!store) ::_exit(100);
            for (int round = 0; round < kRounds; ++round) {
                for (std::uint8_t trip = 1; trip <= 5; ++trip) {
                    const auto shared =
                        store->Put(TripRecord(30000000u + trip, trip, samplesOf(p, round) + trip,
                                              device::DeviceType::RepetitiveT, timeOf(p, round),
                                              "pc-" + std::to_string(p)));
                    if (!shared.error.ok()) ++failures;
                    const auto own =
                        store->Put(TripRecord(40000000u + static_cast<std::uint32_t>(p), trip, 20,
                                              device::DeviceType::RepetitiveTH, timeOf(p, round)));
                    if (!own.error.ok()) ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    auto store = OpenStore(uri, OpenMode::Read);
    ASSERT_TRUE(store);
    const auto all = store->List({});
    ASSERT_TRUE(all.error.ok()) << all.error.Message();
    EXPECT_EQ(all.records.size(), 5u + kProcesses * 5u);
    std::map<std::uint32_t, int> perSerial;
    for (const auto& summary : all.records) {
        ++perSerial[summary.serial];
        if (summary.serial < 40000000u) {
            const std::uint8_t trip = summary.startTime.day;
            std::uint32_t most = 0;
            for (int p = 0; p < kProcesses; ++p) {
                for (int round = 0; round < kRounds; ++round) {
                    most = std::max(most, samplesOf(p, round) + trip);
                }
            }
            EXPECT_EQ(summary.sampleCount, most) << "trip " << int{trip};
            EXPECT_EQ(summary.firstDownloaded, timeOf(0, 0));
            EXPECT_EQ(summary.lastDownloaded, timeOf(kProcesses - 1, kRounds - 1));
        }
    }
    for (std::uint8_t trip = 1; trip <= 5; ++trip) EXPECT_EQ(perSerial[30000000u + trip], 1);
    for (int p = 0; p < kProcesses; ++p) {
        EXPECT_EQ(perSerial[40000000u + static_cast<std::uint32_t>(p)], 5);
    }
    const auto check = store->Check();
    EXPECT_TRUE(check.clean()) << (check.problems.empty() ? check.error.Message()
                                                          : check.problems.front());
}

TEST(ServerStoreTest, VerdictsRoundTripAndAFirstSchemaServerIsMigrated) {
    // A server of the first schema holding a trip beyond its logger's limits.
    const std::string uri = FreshDatabase();
    Connection db = Connection::Open(uri, std::chrono::seconds(10));
    ASSERT_EQ(archive::pg::Migrate(db, archive::pg::ServerSteps().first(1)).version, 1);
    const archive::ArchivedRecord hot = testing_support::LimitedTrip(20230001, 7, 45);
    const auto& h = hot.summary;
    const auto inserted = db.Exec(
        "WITH r AS (INSERT INTO records (serial, start_key, stop_key, first_downloaded, "
        "last_downloaded, digest, sample_count, type, language, host, program_version) VALUES "
        "($1, $2, $3, $4, $4, $5, $6, 96, 1, 'site-a', '1.0.0') RETURNING id) "
        "INSERT INTO record_bytes SELECT id, $7, $8, $9, $10, $11 FROM r",
        Params()
            .Int(h.serial)
            .Int(static_cast<std::int64_t>(archive::TimeKey(h.startTime)))
            .Int(static_cast<std::int64_t>(archive::TimeKey(h.stopTime)))
            .Int(h.firstDownloaded)
            .Int(static_cast<std::int64_t>(archive::ContentDigest(hot)))
            .Int(h.sampleCount)
            .Bytes(hot.settingsBytes)
            .Bytes(hot.headerBytes)
            .Bytes(hot.noteBytes)
            .Bytes(hot.temperatureBytes)
            .Bytes(hot.humidityBytes));
    ASSERT_TRUE(inserted.Ok()) << inserted.Error();

    // A reader reads it as it is, without verdicts.
    {
        auto reader = OpenStore(uri, OpenMode::Read);
        ASSERT_TRUE(reader);
        EXPECT_FALSE(reader->KeepsVerdicts());
        const auto list = reader->List({});
        ASSERT_EQ(list.records.size(), 1u) << list.error.Message();
        EXPECT_FALSE(list.records[0].alarm);
        EXPECT_TRUE(reader->Get(list.records[0].id).error.ok());
    }
    // A writer migrates it, the trip there judged on the way; a new one keeps its profile's
    // verdict beside its own, which comes from its bytes.
    auto store = OpenStore(uri);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->SchemaVersion(), archive::kSchemaVersion);
    archive::ArchivedRecord cool = testing_support::LimitedTrip(20230002, 8, 30);
    cool.summary.profileVerdict = archive::ProfileVerdict{"vaccine-fridge-2-8", true};
    const auto put = store->Put(cool);
    ASSERT_TRUE(put.error.ok()) << put.error.Message();
    const auto byVerdict = [&store](bool alarm) {
        ListFilter filter;
        filter.alarm = alarm;
        std::vector<std::uint32_t> serials;
        for (const auto& s : store->List(filter).records) serials.push_back(s.serial);
        return serials;
    };
    EXPECT_EQ(byVerdict(true), std::vector<std::uint32_t>{20230001});
    EXPECT_EQ(byVerdict(false), std::vector<std::uint32_t>{20230002});
    const auto got = store->Get(put.id);
    ASSERT_TRUE(got.error.ok()) << got.error.Message();
    EXPECT_EQ(got.record.summary.alarm, std::optional<bool>(false));
    EXPECT_EQ(got.record.summary.profileVerdict, cool.summary.profileVerdict);
    // More samples with no profile named: the profile's verdict judged fewer, so it goes.
    archive::ArchivedRecord longer = testing_support::LimitedTrip(20230002, 8, 50);
    ASSERT_TRUE(store->Put(longer).error.ok());
    EXPECT_EQ(byVerdict(true), (std::vector<std::uint32_t>{20230002, 20230001}));
    EXPECT_FALSE(store->Get(put.id).record.summary.profileVerdict);
    EXPECT_TRUE(store->Check().problems.empty());

    // A fleet's question (every alarm, newest first) can be answered from the verdict's index.
    ASSERT_TRUE(db.Exec("SET enable_seqscan = off").Ok());
    const auto plan = db.Exec(
        "EXPLAIN SELECT id FROM records WHERE verdict = 1 ORDER BY start_key DESC, id DESC "
        "LIMIT 100");
    ASSERT_TRUE(plan.Ok()) << plan.Error();
    std::string text;
    for (int row = 0; row < plan.Rows(); ++row) text += plan.Text(row, 0) + "\n";
    EXPECT_NE(text.find("records_verdict"), std::string::npos) << text;
}
