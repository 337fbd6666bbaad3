// The offline-safe upload: what the server did not confirm stays pending and goes at the next
// sync; a server stopped or killed mid-upload leaves no partial record; the background upload
// never holds its caller up.
#include "archive/pg/sync.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "archive/pg/uploader.h"
#include "tests/archive/pg/memory_store.h"
#include "tests/support/pg_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trip_records.h"

using archive::Status;
using archive::pg::BackgroundUploader;
using archive::pg::ServerAddress;
using archive::pg::Sync;
using archive::pg::UploadLedger;
using archive::pq::Connection;
using testing_support::Address;
using testing_support::FreshDatabase;
using testing_support::MemoryStore;
using testing_support::TestServer;
using testing_support::TripRecord;

namespace {

// A Store that forwards to one the test keeps.
class StoreRef final : public archive::Store {
  public:
    explicit StoreRef(archive::Store& store) : m_store(store) {}
    archive::PutResult Put(const archive::ArchivedRecord& r) override { return m_store.Put(r); }
    archive::ListResult List(const archive::ListFilter& f) override { return m_store.List(f); }
    archive::GetResult Get(std::int64_t id) override { return m_store.Get(id); }
    archive::CheckResult Check() override { return m_store.Check(); }
    bool KeepsVerdicts() const override { return m_store.KeepsVerdicts(); }

  private:
    archive::Store& m_store;
};

std::int64_t ServerCount(const std::string& uri) {
    Connection db = Connection::Open(uri, std::chrono::seconds(10));
    const auto rows = db.Exec("SELECT count(*) FROM records");
    return rows.Ok() ? rows.Int(0, 0) : -1;
}

// The server's record of the trip, read back whole.
archive::ArchivedRecord ServerRecord(const std::string& uri, std::uint32_t serial) {
    archive::Error error;
    auto store = archive::pg::ServerStore::Open(Address(uri), archive::pg::OpenMode::Read, error);
    if (!store) return {};
    archive::ListFilter filter;
    filter.serial = testing_support::SerialOf(serial);
    const auto list = store->List(filter);
    if (list.records.empty()) return {};
    return store->Get(list.records.front().id).record;
}

}  // namespace

TEST(SyncTest, ServerStoppedBeforeTheUploadRecordsStayPendingAndGoAfterTheRestart) {
    const std::string uri = FreshDatabase();
    TempDir dir;
    const std::string ledger = dir.File("uploads.log");
    MemoryStore local;
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(local
                        .Put(TripRecord(20230001 + i, 7, 100, device::DeviceType::RepetitiveTH,
                                        1'800'000'000 + i, "site-a"))
                        .error.ok());
    }
    ASSERT_TRUE(TestServer().Stop()) << TestServer().Error();
    const auto offline = Sync(local, Address(uri), ledger, std::chrono::seconds(2));
    EXPECT_EQ(offline.error.status, Status::Unavailable);
    EXPECT_NE(offline.error.Message().find("server postgresql:///"), std::string::npos)
        << offline.error.Message();
    EXPECT_EQ(offline.pending, 3u);
    EXPECT_EQ(offline.uploaded, 0u);
    EXPECT_EQ(archive::pg::CountPending(local, ledger).pending, 3u);

    ASSERT_TRUE(TestServer().Start()) << TestServer().Error();
    std::vector<std::uint32_t> reported;
    const auto online = Sync(local, Address(uri), ledger, std::chrono::seconds(10),
                             [&](const archive::pg::SyncItem& item) {
                                 EXPECT_TRUE(item.result.error.ok());
                                 reported.push_back(item.local.serial);
                             });
    EXPECT_TRUE(online.error.ok()) << online.error.Message();
    EXPECT_EQ(online.uploaded, 3u);
    EXPECT_EQ(online.pending, 0u);
    EXPECT_EQ(reported, (std::vector<std::uint32_t>{20230001, 20230002, 20230003}));
    EXPECT_EQ(ServerCount(uri), 3);
    const auto stored = ServerRecord(uri, 20230002);
    EXPECT_EQ(stored.temperatureBytes, local.Get(2).record.temperatureBytes);
    EXPECT_EQ(stored.host, "site-a");

    // Nothing is sent twice; the same trip downloaded again is pending again.
    EXPECT_EQ(Sync(local, Address(uri), ledger).items.size(), 0u);
    ASSERT_TRUE(local
                    .Put(TripRecord(20230002, 7, 140, device::DeviceType::RepetitiveTH,
                                    1'800'009'000, "site-a"))
                    .error.ok());
    const auto again = Sync(local, Address(uri), ledger);
    EXPECT_EQ(again.uploaded, 1u);
    ASSERT_EQ(again.items.size(), 1u);
    EXPECT_EQ(again.items[0].result.outcome, archive::PutOutcome::Updated);
    EXPECT_EQ(ServerRecord(uri, 20230002).summary.sampleCount, 140u);
    EXPECT_EQ(ServerRecord(uri, 20230002).summary.firstDownloaded, 1'800'000'001);
    EXPECT_EQ(ServerCount(uri), 3);
}

// The upload is held inside its transaction by a lock the test takes, then the server is
// killed with SIGKILL. After the restart the record is absent (never half there), the record
// is still pending, and the next sync stores it whole.
TEST(SyncTest, ServerKilledDuringAnUploadLeavesNoPartialRecordAndTheNextSyncCompletes) {
    const std::string uri = FreshDatabase();
    TempDir dir;
    const std::string ledger = dir.File("uploads.log");
    MemoryStore local;
    ASSERT_TRUE(local.Put(TripRecord(20230001, 7, 32767)).error.ok());
    {
        archive::Error error;
        ASSERT_TRUE(
            archive::pg::ServerStore::Open(Address(uri), archive::pg::OpenMode::Write, error))
            << error.Message();
    }
    Connection holder = Connection::Open(uri, std::chrono::seconds(10));
    ASSERT_TRUE(holder.Exec("BEGIN").Ok());
    ASSERT_TRUE(holder.Exec("LOCK TABLE records IN ACCESS EXCLUSIVE MODE").Ok());

    archive::pg::SyncReport report;
    // Joined on every path out of the test, a failed assertion included.
    std::jthread upload(
        [&] { report = Sync(local, Address(uri), ledger, std::chrono::seconds(30)); });
    // Wait until the upload's statement waits on the lock.
    Connection watcher = Connection::Open(TestServer().Uri(), std::chrono::seconds(10));
    bool waiting = false;
    // Up to 30 s: a busy machine can take its time to start the upload.
    for (int i = 0; i < 3000 && !waiting; ++i) {
        const auto rows = watcher.Exec(
            "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
            "query LIKE '%INSERT INTO records%'");
        waiting = rows.Ok() && rows.Int(0, 0) == 1;
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting);
    ASSERT_TRUE(TestServer().Kill()) << TestServer().Error();
    upload.join();
    EXPECT_EQ(report.error.status, Status::Unavailable) << report.error.Message();
    EXPECT_EQ(report.uploaded, 0u);
    EXPECT_EQ(report.pending, 1u);

    ASSERT_TRUE(TestServer().Start()) << TestServer().Error();
    EXPECT_EQ(ServerCount(uri), 0);
    EXPECT_EQ(archive::pg::CountPending(local, ledger).pending, 1u);
    const auto next = Sync(local, Address(uri), ledger);
    EXPECT_TRUE(next.error.ok()) << next.error.Message();
    EXPECT_EQ(next.uploaded, 1u);
    const auto stored = ServerRecord(uri, 20230001);
    EXPECT_EQ(stored.temperatureBytes, local.Get(1).record.temperatureBytes);
    EXPECT_EQ(stored.humidityBytes, local.Get(1).record.humidityBytes);
    archive::Error error;
    auto server = archive::pg::ServerStore::Open(Address(uri), archive::pg::OpenMode::Read, error);
    ASSERT_TRUE(server) << error.Message();
    EXPECT_TRUE(server->Check().clean());
}

TEST(SyncTest, LedgerCountsOnlyWholeConfirmationsOfThatServer) {
    TempDir dir;
    MemoryStore local;
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(local.Put(TripRecord(20230001 + i, 7, 10)).error.ok());
    }
    const auto all = local.List({}).records;
    const ServerAddress one = Address("postgresql://one.example/loggers");
    const ServerAddress two = Address("postgresql://two.example/loggers");
    EXPECT_NE(UploadLedger::PathFor(dir.Path().string() + "/", one),
              UploadLedger::PathFor(dir.Path().string() + "/", two));
    UploadLedger ledger(UploadLedger::PathFor(dir.Path().string() + "/", one));
    ASSERT_TRUE(ledger.Confirm(all[0], one.shown));
    ASSERT_TRUE(ledger.Confirm(all[1], one.shown));
    EXPECT_EQ(ledger.Pending(all).size(), 1u);
    // A crash cut the last line short, and someone wrote nonsense: neither confirms anything.
    std::string text = ReadFile(ledger.Path());
    EXPECT_EQ(text.rfind("# uploads to postgresql://one.example/loggers\n", 0), 0u) << text;
    text.pop_back();
    const std::size_t lastLine = text.rfind('\n') + 1;
    WriteFile(ledger.Path(),
              text.substr(0, lastLine) + "not a line\n3 1 2\n" + text.substr(lastLine));
    const auto pending = ledger.Pending(all);
    ASSERT_EQ(pending.size(), 2u);
    // Oldest download first; equal times by id (the list gave newest first).
    EXPECT_EQ(pending[0].id, all[2].id);
    EXPECT_EQ(pending[1].id, all[1].id);
    EXPECT_EQ(
        UploadLedger(UploadLedger::PathFor(dir.Path().string() + "/", two)).Pending(all).size(),
        3u);
}

TEST(SyncTest, SettingsFileNamesTheServer) {
    TempDir dir;
    WriteFile(dir.File("own.ini"), "[Setting]\nUnit=0\n[archive]\nurl = postgresql://a/loggers\n");
    WriteFile(dir.File("defaults.ini"), "[Archive]\nUrl=postgresql://site/loggers\n");
    WriteFile(dir.File("none.ini"), "[Setting]\nUnit=0\n");
    EXPECT_EQ(archive::pg::ReadArchiveUrl(dir.File("own.ini"), dir.File("defaults.ini")),
              "postgresql://a/loggers");
    EXPECT_EQ(archive::pg::ReadArchiveUrl(dir.File("none.ini"), dir.File("defaults.ini")),
              "postgresql://site/loggers");
    EXPECT_EQ(archive::pg::ReadArchiveUrl(dir.File("none.ini"), ""), "");
    EXPECT_EQ(archive::pg::ReadArchiveUrl(dir.File("missing.ini"), ""), "");
}

// A server that accepts the connection and never answers: the upload runs into its timeout on
// its own thread, and the owner can stop it at once.
TEST(SyncTest, BackgroundUploadNeverHoldsItsCallerUp) {
    TempDir dir;
    const std::string socketPath = dir.File(".s.PGSQL.5432");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    const ServerAddress silent =
        Address("postgresql:///loggers?host=" + dir.Path().string() + "&user=qa");

    MemoryStore local;
    ASSERT_TRUE(local.Put(TripRecord(20230001, 7, 10)).error.ok());
    ASSERT_TRUE(local.Put(TripRecord(20230002, 7, 10)).error.ok());
    const auto open = [&](archive::Error&) { return std::make_unique<StoreRef>(local); };
    {
        BackgroundUploader uploader(open, silent, dir.File("uploads.log"),
                                    std::chrono::milliseconds(300));
        std::atomic<int> told = 0;
        uploader.SetListener([&] { ++told; });
        const auto start = std::chrono::steady_clock::now();
        uploader.Kick();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
        ASSERT_TRUE(uploader.WaitIdle(std::chrono::seconds(10)));
        const auto state = uploader.Current();
        EXPECT_EQ(state.pending, 2u);
        EXPECT_EQ(state.runs, 1u);
        EXPECT_NE(state.lastError.find("no answer from the server within 300 ms"),
                  std::string::npos)
            << state.lastError;
        for (int i = 0; i < 100 && told < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(told, 2);  // the run began, the run ended
        EXPECT_EQ(archive::pg::UploadStatusText(state),
                  "2 records waiting for the server; last error: " + state.lastError);
    }
    {
        // Stopped in the middle of a run with a long timeout: the owner does not wait for it.
        auto uploader = std::make_unique<BackgroundUploader>(open, silent, dir.File("uploads.log"),
                                                             std::chrono::seconds(60));
        uploader->Kick();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto start = std::chrono::steady_clock::now();
        uploader.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    ::close(listener);
    EXPECT_EQ(archive::pg::UploadStatusText({}), "");
    BackgroundUploader::State one;
    one.pending = 1;
    EXPECT_EQ(archive::pg::UploadStatusText(one), "1 record waiting for the server");
    one.lastError = "the archive cannot be opened: server x: timeout";
    EXPECT_EQ(
        archive::pg::UploadStatusText(one, true),
        "1 条记录等待上传到服务器；上次错误：the archive cannot be opened: server x: timeout");
    // The address's warning first, shown even when nothing waits.
    EXPECT_EQ(archive::pg::UploadStatusText({}, false, "sslmode=allow for h"),
              "warning: sslmode=allow for h");
    EXPECT_EQ(
        archive::pg::UploadStatusText(one, true, "sslmode=allow for h"),
        "警告：sslmode=allow for h；1 条记录等待上传到服务器；上次错误：the archive cannot be "
        "opened: server x: timeout");
}

TEST(SyncTest, BackgroundUploadReachesTheServer) {
    const std::string uri = FreshDatabase();
    TempDir dir;
    MemoryStore local;
    ASSERT_TRUE(local.Put(TripRecord(20230001, 7, 10)).error.ok());
    BackgroundUploader uploader([&](archive::Error&) { return std::make_unique<StoreRef>(local); },
                                Address(uri), dir.File("uploads.log"));
    uploader.Kick();
    ASSERT_TRUE(uploader.WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(uploader.Current().pending, 0u);
    EXPECT_EQ(uploader.Current().lastError, "");
    EXPECT_EQ(uploader.Current().uploaded, 1u);
    // The next download: kicked again, one more record.
    ASSERT_TRUE(local.Put(TripRecord(20230002, 7, 10)).error.ok());
    uploader.Kick();
    ASSERT_TRUE(uploader.WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(uploader.Current().uploaded, 2u);
    EXPECT_EQ(ServerCount(uri), 2);
}
