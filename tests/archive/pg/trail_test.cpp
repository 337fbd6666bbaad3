// The audit trail on the server: each host's trail uploaded as one chain beside the others,
// continued by later uploads, and refused whole when it does not continue the chain the server
// holds (the records then wait too).
#include <gtest/gtest.h>

#include "archive/pg/sync.h"
#include "tests/archive/pg/memory_store.h"
#include "tests/support/pg_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trip_records.h"

using archive::AuditEntry;
using archive::Status;
using archive::pg::ServerStore;
using archive::pg::Sync;
using testing_support::Address;
using testing_support::FreshDatabase;

namespace {

// A local archive of records in memory with a trail of the test's making.
class TrailStore final : public archive::Store {
  public:
    explicit TrailStore(std::string host, archive::UnixSeconds start = 1'800'000'000)
        : m_host(std::move(host)), m_at(start) {}

    // Appends an entry as the local archive would.
    void Add(const std::string& kind, const std::string& comment = {}) {
        archive::AuditEvent event;
        event.kind = kind;
        event.serial = "20230001";
        event.details = {{"n", entries.size() + 1}};
        event.comment = comment;
        const archive::AuditHead head =
            entries.empty() ? archive::AuditHead{}
                            : archive::AuditHead{entries.back().seq, entries.back().hash};
        entries.push_back(
            archive::MakeEntry(event, {"inspector", m_host, "1.0.0"}, m_at += 60, head));
    }

    archive::PutResult Put(const archive::ArchivedRecord& r) override { return m_records.Put(r); }
    archive::ListResult List(const archive::ListFilter& f) override { return m_records.List(f); }
    archive::GetResult Get(std::int64_t id) override { return m_records.Get(id); }
    archive::CheckResult Check() override { return {}; }
    bool KeepsVerdicts() const override { return false; }
    archive::Error TrailFrom(std::int64_t from, std::size_t limit,
                             std::vector<AuditEntry>& out) override {
        for (const AuditEntry& e : entries) {
            if (e.seq >= from && (limit == 0 || out.size() < limit)) out.push_back(e);
        }
        return {};
    }

    std::vector<AuditEntry> entries;

  private:
    std::string m_host;
    archive::UnixSeconds m_at;
    testing_support::MemoryStore m_records;
};

std::unique_ptr<ServerStore> Open(const std::string& uri) {
    archive::Error error;
    auto store = ServerStore::Open(Address(uri), archive::pg::OpenMode::Read, error);
    EXPECT_TRUE(store) << error.Message();
    return store;
}

}  // namespace

TEST(TrailTest, EachHostsTrailIsOneChainContinuedByLaterUploads) {
    const std::string uri = FreshDatabase();
    TempDir dir;
    TrailStore siteA("site-a");
    for (const char* kind : {"archived", "exported", "report"}) siteA.Add(kind);
    ASSERT_TRUE(siteA.Put(testing_support::TripRecord(20230001, 7, 10)).error.ok());
    const std::string ledgerA = dir.File("a.log");
    const auto first = Sync(siteA, Address(uri), ledgerA);
    ASSERT_TRUE(first.error.ok()) << first.error.Message();
    EXPECT_EQ(first.trailUploaded, 3u);
    EXPECT_EQ(first.uploaded, 1u);

    // Later entries continue the chain; a sync with nothing new does not reach the server.
    siteA.Add("profile", "limits for vaccines");
    siteA.Add("checked");
    EXPECT_EQ(Sync(siteA, Address(uri), ledgerA).trailUploaded, 2u);
    const auto idle = Sync(siteA, Address(uri + "&port=1"), ledgerA);
    EXPECT_TRUE(idle.error.ok()) << idle.error.Message();
    EXPECT_EQ(idle.trailUploaded, 0u);

    // Another host, and a second archive of the first host (another first entry): chains of
    // their own, side by side, even where their seq numbers are the same.
    TrailStore siteB("site-b");
    siteB.Add("configured");
    siteB.Add("archived");
    TrailStore siteA2("site-a", 1'900'000'000);
    siteA2.Add("archived");
    ASSERT_TRUE(Sync(siteB, Address(uri), dir.File("b.log")).error.ok());
    ASSERT_TRUE(Sync(siteA2, Address(uri), dir.File("a2.log")).error.ok());

    auto server = Open(uri);
    ASSERT_TRUE(server);
    const auto check = server->VerifyTrails();
    ASSERT_TRUE(check.error.ok()) << check.error.Message();
    ASSERT_EQ(check.trails.size(), 3u);
    const std::pair<std::string, std::size_t> expected[] = {
        {"site-a", 5}, {"site-b", 2}, {"site-a", 1}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(check.trails[i].trail.host, expected[i].first);
        EXPECT_EQ(check.trails[i].verdict.entries, expected[i].second);
        EXPECT_TRUE(check.trails[i].verdict.intact()) << check.trails[i].verdict.problems.front();
    }
    EXPECT_EQ(check.trails[0].trail.origin, siteA.entries.front().hash);
    EXPECT_EQ(check.trails[0].trail.head.hash, siteA.entries.back().hash);

    // Listed as written, each entry with its trail; the filters as a local list has them.
    const auto all = server->ListTrails({});
    ASSERT_TRUE(all.error.ok()) << all.error.Message();
    ASSERT_EQ(all.entries.size(), 8u);
    EXPECT_EQ(all.entries[0].entry.hash, siteA.entries[0].hash);
    EXPECT_EQ(all.entries[0].entry.details, siteA.entries[0].details);
    EXPECT_EQ(all.trails[all.entries.back().trail].origin, siteA2.entries.front().hash);
    archive::AuditFilter since;
    since.since = 1'900'000'000;
    EXPECT_EQ(server->ListTrails(since).entries.size(), 1u);
    archive::AuditFilter serial;
    serial.serial = "20230002";
    EXPECT_TRUE(server->ListTrails(serial).entries.empty());

    // The server keeps what it took: rows are neither changed nor removed.
    archive::pq::Connection db = archive::pq::Connection::Open(uri, std::chrono::seconds(10));
    EXPECT_FALSE(db.Exec("UPDATE audit SET comment = 'x'").Ok());
    EXPECT_FALSE(db.Exec("DELETE FROM audit WHERE seq = 5").Ok());
    EXPECT_NE(ReadFile(ledgerA).find("trail 5 " + archive::Hex(siteA.entries.back().hash)),
              std::string::npos);
}

// A trail that does not continue the chain the server holds is refused, named by its entry and
// host, again at every sync; no record goes meanwhile and the server keeps what it had.
TEST(TrailTest, UploadThatDoesNotContinueTheChainIsRefused) {
    struct Case {
        const char* name;
        void (*change)(TrailStore&);
        std::int64_t entry;
        const char* why;
    };
    const Case cases[] = {
        {"rewritten after the upload",
         [](TrailStore& t) {
             t.entries[2].comment = "nothing happened";
             t.entries[2].hash = archive::AuditHash(t.entries[2]);
             t.entries[3].previous = t.entries[2].hash;
             t.entries[3].hash = archive::AuditHash(t.entries[3]);
         },
         3, "differs from the entry the server holds"},
        {"a new entry changed after it was written",
         [](TrailStore& t) { t.entries[3].comment = "edited"; }, 4,
         "was changed after it was written"},
        {"an entry left out",
         [](TrailStore& t) {
             t.Add("report");
             t.entries.erase(t.entries.begin() + 3);
         },
         4, "entry 4 is missing"},
        {"a new entry that does not follow",
         [](TrailStore& t) {
             t.entries[3].previous[0] ^= 1;
             t.entries[3].hash = archive::AuditHash(t.entries[3]);
         },
         4, "does not follow entry 3"},
        {"cut short", [](TrailStore& t) { t.entries.resize(2); }, 3,
         "the local trail ends before it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uri = FreshDatabase();
        TempDir dir;
        const std::string ledger = dir.File("uploads.log");
        TrailStore local("site-a");
        for (int i = 0; i < 3; ++i) local.Add("archived");
        ASSERT_TRUE(Sync(local, Address(uri), ledger).error.ok());
        local.Add("exported");
        ASSERT_TRUE(local.Put(testing_support::TripRecord(20230001, 7, 10)).error.ok());
        c.change(local);
        const std::string before = ReadFile(ledger);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto refused = Sync(local, Address(uri), ledger);
            EXPECT_EQ(refused.error.status, Status::Failed);
            const std::string message = refused.error.Message();
            EXPECT_NE(message.find("refused the audit trail of host site-a"), std::string::npos)
                << message;
            EXPECT_NE(message.find("at entry " + std::to_string(c.entry) + ": "), std::string::npos)
                << message;
            EXPECT_NE(message.find(c.why), std::string::npos) << message;
            EXPECT_EQ(refused.uploaded, 0u);
            EXPECT_EQ(refused.pending, 1u);
            EXPECT_EQ(ReadFile(ledger), before);
        }
        auto server = Open(uri);
        ASSERT_TRUE(server);
        const auto check = server->VerifyTrails();
        ASSERT_EQ(check.trails.size(), 1u);
        EXPECT_EQ(check.trails[0].verdict.entries, 3u);
        EXPECT_TRUE(check.trails[0].verdict.intact());
        EXPECT_EQ(server->List({}).records.size(), 0u);
    }
}
