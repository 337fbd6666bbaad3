// The archive under more than one process: two writers at once, and writers killed with
// SIGKILL at random points while they write, round after round. Every record a writer saw
// committed must be there byte for byte, and the check must stay clean.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "archive/sqlite_store.h"
#include "tests/archive/synthetic_record.h"
#include "tests/support/temp_dir.h"

namespace {

using archive::Status;

// Trips of the writers: serial base + n, start NthStart(n), a length and seed from n.
constexpr std::uint32_t kSerialBase = 10000000;
std::size_t LengthOf(std::uint32_t n) { return 100 + (n * 37u) % 3000; }

archive::ArchivedRecord Trip(std::uint32_t n) {
    return archive_test::SyntheticRecord(kSerialBase + n, archive_test::NthStart(n), LengthOf(n),
                                         n);
}

// The one trip every writer downloads again and again, longer each time (version k).
constexpr std::uint32_t kSharedSerial = 20239999;
archive::ArchivedRecord SharedTrip(std::uint32_t k) {
    return archive_test::SyntheticRecord(kSharedSerial, {43, 5, 7, 8, 30, 0}, 10 + 10 * k, k);
}

bool SameBytes(const archive::ArchivedRecord& a, const archive::ArchivedRecord& b) {
    return a.settingsBytes == b.settingsBytes && a.headerBytes == b.headerBytes &&
           a.noteBytes == b.noteBytes && a.temperatureBytes == b.temperatureBytes &&
           a.humidityBytes == b.humidityBytes;
}

class ArchiveProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
        path = archive::DefaultArchivePath();
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    std::optional<archive::ArchivedRecord> Find(archive::Store& store, std::uint32_t serial) {
        archive::ListFilter filter;
        filter.serial = device::ParseSerialText(std::to_string(serial));
        const auto list = store.List(filter);
        if (!list.error.ok() || list.records.size() != 1) return std::nullopt;
        auto got = store.Get(list.records[0].id);
        if (!got.error.ok()) return std::nullopt;
        return got.record;
    }

    TempDir dir;
    std::string path;
};

// A writer's report to the parent, one per write, through a pipe (8 bytes: atomic).
struct Report {
    std::int32_t kind;  // 1 add begun, 2 add committed, 3 update begun, 4 update committed
    std::int32_t value;
};

void Send(int fd, Report report) {
    [[maybe_unused]] const auto n = ::write(fd, &report, sizeof report);
}

TEST_F(ArchiveProcesses, TwoWritersAtOnce) {
    constexpr std::uint32_t kEach = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            // Each writer its own connection, its own trips, and the shared one in turns.
            int failures = 0;
            for (std::uint32_t i = 0; i < kEach; ++i) {
                const auto failed = [&failures](const archive::Error& error) {
                    std::fprintf(stderr, "writer: %s\n", error.Message().c_str());
                    ++failures;
                };
                auto opened = archive::OpenSqliteStore(path);
                if (!opened.error.ok()) {
                    failed(opened.error);
                    continue;
                }
                const auto own = opened.store->Put(Trip(static_cast<std::uint32_t>(c) * 1000 + i));
                if (!own.error.ok()) failed(own.error);
                const auto shared = opened.store->Put(SharedTrip(i));
                if (!shared.error.ok()) failed(shared.error);
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }
    auto opened = archive::OpenSqliteStore(path);
    ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
    EXPECT_EQ(opened.store->List({}).records.size(), 2 * kEach + 1);
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t i = 0; i < kEach; ++i) {
            const auto got = Find(*opened.store, kSerialBase + c * 1000 + i);
            ASSERT_TRUE(got.has_value());
            EXPECT_TRUE(SameBytes(*got, Trip(c * 1000 + i)));
        }
    }
    const auto shared = Find(*opened.store, kSharedSerial);
    ASSERT_TRUE(shared.has_value());
    EXPECT_TRUE(SameBytes(*shared, SharedTrip(kEach - 1)));
    const auto check = opened.store->Check();
    EXPECT_TRUE(check.clean()) << (check.problems.empty() ? check.error.Message()
                                                          : check.problems.front());
}

TEST_F(ArchiveProcesses, WritersKilledAtRandomPointsLoseNothingCommitted) {
    int rounds = 60;
    if (const char* text = std::getenv("ARCHIVE_KILL_ROUNDS")) rounds = std::atoi(text);
    std::mt19937 random(20261224);  // fixed: a failing round can be run again
    std::uniform_int_distribution<int> delayUs(0, 30000);

    std::map<std::uint32_t, bool> committed;  // trip n -> the writer saw its commit
    std::uint32_t sharedCommitted = 0;        // the last version of the shared trip seen committed
    bool sharedSeen = false;                  // the shared trip is archived
    int killedInsideWrite = 0, survivingUnreported = 0;
    std::uint32_t next = 0;

    for (int round = 0; round < rounds; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const std::uint32_t first = next;
        const std::uint32_t sharedFrom = sharedCommitted + 1;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            auto opened = archive::OpenSqliteStore(path);
            if (!opened.error.ok()) ::_exit(2);
            for (std::uint32_t i = 0;; ++i) {
                const std::uint32_t n = first + i;
                Send(fds[1], {1, static_cast<std::int32_t>(n)});
                if (!opened.store->Put(Trip(n)).error.ok()) ::_exit(3);
                Send(fds[1], {2, static_cast<std::int32_t>(n)});
                if (i % 3 == 0) {
                    const std::uint32_t k = sharedFrom + i / 3;
                    Send(fds[1], {3, static_cast<std::int32_t>(k)});
                    if (!opened.store->Put(SharedTrip(k)).error.ok()) ::_exit(4);
                    Send(fds[1], {4, static_cast<std::int32_t>(k)});
                }
            }
        }
        ::close(fds[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer ended with "
                                         << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);

        Report report{};
        Report last{};
        bool sharedOpen = false;
        while (::read(fds[0], &report, sizeof report) == sizeof report) {
            if (report.kind == 1) committed[static_cast<std::uint32_t>(report.value)] = false;
            if (report.kind == 2) committed[static_cast<std::uint32_t>(report.value)] = true;
            if (report.kind == 3) sharedOpen = true;
            if (report.kind == 4) {
                sharedCommitted = static_cast<std::uint32_t>(report.value);
                sharedSeen = true;
                sharedOpen = false;
            }
            next = std::max(next, static_cast<std::uint32_t>(report.value) + 1);
            last = report;
        }
        ::close(fds[0]);
        if (last.kind == 1 || last.kind == 3) ++killedInsideWrite;
        next = std::max(next, first + 1);

        // Whatever the kill interrupted, the archive opens, checks clean, and every commit the
        // writer saw is there byte for byte.
        auto opened = archive::OpenSqliteStore(path);
        ASSERT_TRUE(opened.error.ok()) << "round " << round << ": " << opened.error.Message();
        const auto check = opened.store->Check();
        ASSERT_TRUE(check.clean())
            << "round " << round << ": "
            << (check.problems.empty() ? check.error.Message() : check.problems.front());
        for (std::uint32_t n = first; n < next; ++n) {
            const auto it = committed.find(n);
            if (it == committed.end()) continue;
            const auto got = Find(*opened.store, kSerialBase + n);
            if (it->second) {
                ASSERT_TRUE(got.has_value()) << "round " << round << ": trip " << n << " lost";
            } else if (got) {
                it->second = true;  // committed just before the kill, not yet reported
                ++survivingUnreported;
            }
            if (got) {
                ASSERT_TRUE(SameBytes(*got, Trip(n))) << "round " << round << ", trip " << n;
            }
        }
        const auto shared = Find(*opened.store, kSharedSerial);
        if (!shared) {
            ASSERT_FALSE(sharedSeen) << "round " << round << ": the shared trip was lost";
        } else {
            // The version last seen committed, or the one the kill interrupted after its commit.
            const bool asCommitted = sharedSeen && SameBytes(*shared, SharedTrip(sharedCommitted));
            const bool asInterrupted =
                sharedOpen && SameBytes(*shared, SharedTrip(sharedCommitted + 1));
            ASSERT_TRUE(asCommitted || asInterrupted) << "round " << round;
            if (asInterrupted) ++sharedCommitted;
            sharedSeen = true;
        }
    }

    // At the end, every record committed in any round is still there and whole.
    auto opened = archive::OpenSqliteStore(path);
    ASSERT_TRUE(opened.error.ok());
    std::size_t present = 0;
    for (const auto& [n, seen] : committed) {
        if (!seen) continue;
        const auto got = Find(*opened.store, kSerialBase + n);
        ASSERT_TRUE(got.has_value()) << "trip " << n;
        EXPECT_TRUE(SameBytes(*got, Trip(n)));
        ++present;
    }
    EXPECT_TRUE(opened.store->Check().clean());
    EXPECT_GT(present, 0u);
    std::printf(
        "kill test: %d rounds, %zu records committed and intact, %d kills inside a write, "
        "%d commits that survived their unreported end, shared trip at version %u\n",
        rounds, present, killedInsideWrite, survivingUnreported, sharedCommitted);
}

}  // namespace
