// SPDX-License-Identifier: GPL-3.0-or-later
// vistrel-cli against a misbehaving server of the test's own (tests/support/fake_pg.py): answers
// of the wrong shape, ids that never advance, a walk without end, a version beyond any int,
// markup and terminal escapes in its messages, a server that declines TLS. Each command ends
// in bounded time with a clear failure; nothing is counted as uploaded that was not confirmed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/pg/shared_archive.h"
#include "archive/sqlite_store.h"
#include "tests/support/fake_pg.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trip_records.h"

namespace {

using testing_support::FakePg;

struct Timed {
    testing_support::ProgramResult result;
    double seconds = 0;
};

Timed Cli(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    Timed timed;
    timed.result = testing_support::RunProgram(VISTREL_TEST_CLI, args);
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return timed;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// An IPv4 address of this machine that is not loopback: a server there counts as remote.
std::string NetworkAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string found;
    for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
        if (std::string(text).rfind("127.", 0) != 0) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

class HostileServer : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    void Archive(std::uint32_t serial) {
        auto opened = archive::OpenSqliteStore(archive::DefaultArchivePath());
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        ASSERT_TRUE(opened.store->Put(testing_support::TripRecord(serial, 7, 20)).error.ok());
    }

    TempDir data;
};

// A reply that is not the upsert's own (one row of text columns, no id, a new record with
// another digest than the one sent) is no confirmation: the record stays pending and the next
// sync sends it again.
TEST_F(HostileServer, AMalformedUploadReplyIsAFailedUploadRetriedLater) {
    Archive(20230001);
    const std::pair<const char*, const char*> replies[] = {
        {"malformed-upload", "column 1 (id) is of type 25, not an integer"},
        {"no-id-upload", "no id for the record"},
        {"other-digest-upload", "a new record with another digest than the one sent"},
    };
    for (const auto& [scenario, message] : replies) {
        SCOPED_TRACE(scenario);
        // Both syncs go to one server, so to one address and one ledger of uploads.
        FakePg server(scenario, 2, data.Path().string());
        ASSERT_TRUE(server.Ok());
        for (int round = 0; round < 2; ++round) {
            const auto sync = Cli({"archive", "sync", "--archive", server.Uri(), "--json"});
            EXPECT_EQ(sync.result.exitCode, 1) << sync.result.out << sync.result.err;
            const auto report = nlohmann::json::parse(sync.result.out, nullptr, false);
            ASSERT_TRUE(report.is_object()) << sync.result.out;
            EXPECT_EQ(report["uploaded"], 0);
            EXPECT_EQ(report["pending"], 1);
            ASSERT_EQ(report["records"].size(), 1u);
            EXPECT_EQ(report["records"][0]["uploaded"], false);
            EXPECT_NE(report["records"][0].value("error", "").find(message), std::string::npos)
                << sync.result.out;
            // Sent again by the second sync.
            EXPECT_EQ(Count(server.Log(), "WITH trip AS"), static_cast<std::size_t>(round + 1));
        }
    }
}

// The windows' upload names each record the server did not take, not only how many wait.
TEST_F(HostileServer, TheBackgroundUploadNamesEachRecordNotTaken) {
    Archive(20230001);
    FakePg server("malformed-upload", 1, data.Path().string());
    ASSERT_TRUE(server.Ok());
    archive::pg::ServerAddress address;
    std::string error;
    ASSERT_TRUE(archive::pg::ParseServerAddress(server.Uri(), address, error)) << error;
    auto uploader = archive::pg::StartBackgroundUpload(address);
    ASSERT_TRUE(uploader->WaitIdle(std::chrono::seconds(20)));
    const auto state = uploader->Current();
    EXPECT_EQ(state.pending, 1u);
    ASSERT_EQ(state.recordFailures.size(), 1u);
    EXPECT_NE(state.recordFailures[0].find("20230001 2023-05-07T08:30:00: "), std::string::npos)
        << state.recordFailures[0];
    const std::string line = archive::pg::UploadStatusText(state);
    EXPECT_EQ(line.rfind("1 record waiting for the server; not uploaded 20230001 "
                         "2023-05-07T08:30:00: ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find("type 25"), std::string::npos) << line;
}

// The walk of archive check: a batch whose ids do not advance, an id column of another type and
// a server that never runs out of records all end at once or at the time limit, saying why.
TEST_F(HostileServer, EveryWalkOfServerResultsEnds) {
    struct Case {
        const char* scenario;
        std::vector<std::string> extra;
        const char* message;
        double withinSeconds;
    };
    const std::vector<Case> cases = {
        {"stuck-ids", {}, "record id 7 does not follow id 7", 10},
        {"numeric-ids", {}, "column 1 (id) is of type 1700, not an integer", 10},
        {"endless", {"--time-limit", "2"}, "time limit of 2000 ms for the whole command", 12},
    };
    for (const Case& c : cases) {
        FakePg server(c.scenario, 1, data.Path().string());
        ASSERT_TRUE(server.Ok());
        std::vector<std::string> args = {"archive", "check", "--archive", server.Uri()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto check = Cli(args);
        EXPECT_EQ(check.result.exitCode, 1) << c.scenario << ": " << check.result.out;
        EXPECT_NE(check.result.err.find(c.message), std::string::npos)
            << c.scenario << ": " << check.result.err;
        EXPECT_LT(check.seconds, c.withinSeconds) << c.scenario;
        if (std::string(c.scenario) == "stuck-ids") {
            EXPECT_EQ(Count(server.Log(), "WHERE r.id > $1"), 1u);
        }
    }
}

// Every answer within its own timeout, but the whole check takes longer than the command may:
// it ends at the command's limit, saying so.
TEST_F(HostileServer, ServeCheckEndsAtTheCommandsTimeLimit) {
    FakePg server("slow", 1, data.Path().string());
    ASSERT_TRUE(server.Ok());
    const auto check = Cli({"archive", "serve-check", "--archive", server.Uri(), "--timeout", "1",
                            "--time-limit", "1.5"});
    EXPECT_EQ(check.result.exitCode, 1) << check.result.out;
    EXPECT_NE(check.result.err.find("time limit of 1500 ms for the whole command"),
              std::string::npos)
        << check.result.err;
    EXPECT_LT(check.seconds, 2.5);
}

TEST_F(HostileServer, ATimeoutSaysWhatTimedOut) {
    FakePg server("silent-list", 1, data.Path().string());
    ASSERT_TRUE(server.Ok());
    const auto list = Cli({"archive", "list", "--archive", server.Uri(), "--timeout", "1"});
    EXPECT_EQ(list.result.exitCode, 1);
    EXPECT_NE(list.result.err.find("listing records: no answer from the server within 1000 ms"),
              std::string::npos)
        << list.result.err;
    EXPECT_EQ(list.result.err.find("cannot be opened"), std::string::npos) << list.result.err;
}

// 4294967297 is 2^32 + 1: narrowed to 32 bits it would read as version 1, the current one.
TEST_F(HostileServer, AHugeSchemaVersionIsNewerNeverCurrent) {
    FakePg server("huge-version", 2, data.Path().string());
    ASSERT_TRUE(server.Ok());
    const auto check = Cli({"archive", "serve-check", "--archive", server.Uri(), "--json"});
    EXPECT_EQ(check.result.exitCode, 1);
    const auto report = nlohmann::json::parse(check.result.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << check.result.out;
    EXPECT_EQ(report["schema"], "newer");
    EXPECT_EQ(report["schema_version"], 4294967297LL);
    const auto list = Cli({"archive", "list", "--archive", server.Uri()});
    EXPECT_EQ(list.result.exitCode, 1);
    EXPECT_NE(list.result.err.find("holds schema version 4294967297"), std::string::npos)
        << list.result.err;
}

// The server's message is markup, escape sequences and invalid UTF-8: the terminal gets none of
// its control bytes, and JSON output stays valid JSON.
TEST_F(HostileServer, HostileMessagesReachNeitherTheTerminalNorBreakJson) {
    Archive(20230001);
    const std::vector<std::vector<std::string>> commands = {
        {"archive", "list"},
        {"archive", "check"},
        {"archive", "show", "1"},
        {"archive", "sync", "--json"},
        {"archive", "serve-check", "--json"},
    };
    FakePg server("html-error", static_cast<int>(commands.size()), data.Path().string());
    ASSERT_TRUE(server.Ok());
    for (std::vector<std::string> args : commands) {
        const bool json = args.back() == "--json";
        args.push_back("--archive");
        args.push_back(server.Uri());
        const auto run = Cli(args);
        EXPECT_EQ(run.result.exitCode, 1) << args[1];
        for (const std::string* stream : {&run.result.err, &run.result.out}) {
            EXPECT_EQ(stream->find_first_of("\x1b\x07\xff"), std::string::npos)
                << args[1] << ": " << *stream;
        }
        EXPECT_NE((run.result.err + run.result.out).find("UPLOAD OK"), std::string::npos)
            << args[1];
        if (json) {
            const auto parsed = nlohmann::json::parse(run.result.out, nullptr, false);
            ASSERT_TRUE(parsed.is_object()) << args[1] << ": " << run.result.out;
            EXPECT_NE(parsed["error"].get<std::string>().find("UPLOAD OK"), std::string::npos);
        }
    }
}

// A server on the network that declines TLS never gets the password (from a password file, as
// the README tells), unless the address asks for less, which then is warned of.
TEST_F(HostileServer, ANetworkServerGetsNoPasswordWithoutVerifiedTls) {
    const std::string host = NetworkAddress();
    if (host.empty()) GTEST_SKIP() << "this machine has no network address but loopback";
    const std::string passfile = data.File("pgpass");
    WriteFile(passfile, "*:*:*:*:the-password\n");
    std::filesystem::permissions(
        passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ::setenv("PGPASSFILE", passfile.c_str(), 1);
    ::unsetenv("PGSSLMODE");
    {
        FakePg server("password", 2, data.Path().string(), host);
        ASSERT_TRUE(server.Ok());
        const auto check = Cli({"archive", "serve-check", "--archive", server.Uri()});
        EXPECT_EQ(check.result.exitCode, 1);
        EXPECT_EQ(check.result.err.find("warning:"), std::string::npos) << check.result.err;
        EXPECT_NE(server.Log().find("ssl-request"), std::string::npos) << server.Log();
        EXPECT_EQ(server.Log().find("the-password"), std::string::npos) << server.Log();
    }
    for (const char* mode : {"disable", "allow", "prefer"}) {
        FakePg server("password", 1, data.Path().string(), host);
        ASSERT_TRUE(server.Ok());
        const auto check = Cli({"archive", "serve-check", "--archive",
                                server.Uri(std::string("sslmode=") + mode), "--timeout", "2"});
        EXPECT_NE(check.result.err.find(std::string("warning: sslmode=") + mode), std::string::npos)
            << check.result.err;
        EXPECT_NE(check.result.err.find("unencrypted"), std::string::npos) << check.result.err;
    }
    ::unsetenv("PGPASSFILE");
}

}  // namespace
