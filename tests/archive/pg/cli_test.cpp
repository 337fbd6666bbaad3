// vistrel-cli archive sync and archive serve-check against the test's own server, with the
// local archive in a data folder of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "archive/sqlite_store.h"
#include "tests/support/pg_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trip_records.h"

namespace {

using testing_support::TestServer;

testing_support::ProgramResult Cli(const std::vector<std::string>& args) {
    return testing_support::RunProgram(VISTREL_TEST_CLI, args);
}

class ArchiveServerCli : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    void Archive(std::uint32_t serial, std::uint32_t samples) {
        auto opened = archive::OpenSqliteStore(archive::DefaultArchivePath());
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        ASSERT_TRUE(opened.store->Put(testing_support::TripRecord(serial, 7, samples)).error.ok());
    }

    TempDir data;
};

TEST_F(ArchiveServerCli, SyncReportsEachRecordAndLeavesWhatFailedPending) {
    const std::string uri = testing_support::FreshDatabase();
    const auto nothing = Cli({"archive", "sync", "--archive", uri});
    EXPECT_EQ(nothing.exitCode, 0) << nothing.err;
    EXPECT_EQ(nothing.out, "nothing archived on this PC yet: nothing to upload\n");

    Archive(20230001, 100);
    Archive(20230002, 50);
    ASSERT_TRUE(TestServer().Stop()) << TestServer().Error();
    const auto offline = Cli({"archive", "sync", "--archive", uri, "--timeout", "2"});
    EXPECT_EQ(offline.exitCode, 1);
    EXPECT_NE(offline.out.find("0 uploaded to " + uri + ", 2 waiting for the server"),
              std::string::npos)
        << offline.out;
    EXPECT_NE(offline.err.find("the archive cannot be opened: server " + uri), std::string::npos)
        << offline.err;

    ASSERT_TRUE(TestServer().Start()) << TestServer().Error();
    const auto online = Cli({"archive", "sync", "--archive", uri});
    EXPECT_EQ(online.exitCode, 0) << online.err;
    EXPECT_EQ(online.out,
              "uploaded 20230001 2023-05-07T08:30:00: added\n"
              "uploaded 20230002 2023-05-07T08:30:00: added\n"
              "audit trail: 2 entries uploaded\n"
              "2 uploaded to " +
                  uri + ", 0 waiting for the server\n");

    Archive(20230002, 80);
    const auto json = Cli({"archive", "sync", "--archive", uri, "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const auto report = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << json.out;
    EXPECT_EQ(report["uploaded"], 1);
    EXPECT_EQ(report["pending"], 0);
    ASSERT_EQ(report["records"].size(), 1u);
    EXPECT_EQ(report["records"][0]["serial"], "20230002");
    EXPECT_EQ(report["records"][0]["outcome"], "updated");
    EXPECT_EQ(report["audit_entries"], 1);
}

TEST_F(ArchiveServerCli, ServeCheckTellsReachabilityAndSchema) {
    const std::string uri = testing_support::FreshDatabase();
    const auto empty = Cli({"archive", "serve-check", "--archive", uri});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.out, uri + ": reachable, no archive yet; the first upload creates it\n");

    Archive(20230001, 10);
    ASSERT_EQ(Cli({"archive", "sync", "--archive", uri}).exitCode, 0);
    const auto current = Cli({"archive", "serve-check", "--archive", uri});
    EXPECT_EQ(current.exitCode, 0) << current.err;
    EXPECT_EQ(current.out, uri + ": reachable, schema version " +
                               std::to_string(archive::kSchemaVersion) + " (current), 1 records\n");
    const auto json = Cli({"archive", "serve-check", "--archive", uri, "--json"});
    const auto check = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(check.is_object()) << json.out;
    EXPECT_EQ(check["reachable"], true);
    EXPECT_EQ(check["schema"], "current");
    EXPECT_EQ(check["records"], 1);

    const auto nowhere = Cli({"archive", "serve-check", "--archive",
                              "postgresql:///loggers?host=/nonexistent-vistrel", "--timeout", "1"});
    EXPECT_EQ(nowhere.exitCode, 1);
    EXPECT_NE(nowhere.err.find("the archive cannot be opened"), std::string::npos) << nowhere.err;
}

// list, show, export and check read the server's records, not this PC's: the local archive is
// gone before they run.
TEST_F(ArchiveServerCli, ReadingCommandsReadTheServer) {
    const std::string uri = testing_support::FreshDatabase();
    Archive(20230001, 100);
    Archive(20230002, 50);
    ASSERT_EQ(Cli({"archive", "sync", "--archive", uri}).exitCode, 0);
    std::filesystem::remove(archive::DefaultArchivePath());

    const auto list = Cli({"archive", "list", "--archive", uri, "--json"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const auto records = nlohmann::json::parse(list.out, nullptr, false);
    ASSERT_TRUE(records.is_array()) << list.out;
    ASSERT_EQ(records.size(), 2u);
    std::int64_t id = 0;
    for (const auto& r : records) {
        if (r["serial"] == "20230002") id = r["id"].get<std::int64_t>();
    }
    ASSERT_NE(id, 0) << list.out;
    const auto one = Cli({"archive", "list", "--archive", uri, "--serial", "20230001"});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_NE(one.out.find("20230001"), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find("20230002"), std::string::npos) << one.out;

    const auto show = Cli({"archive", "show", std::to_string(id), "--archive", uri, "--json"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_NE(show.out.find("20230002"), std::string::npos);
    const auto csv = Cli({"archive", "export", std::to_string(id), "--archive", uri, "--format",
                          "csv", "--output", "-"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    // The header line and one line per sample.
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 51) << csv.out;
    const auto check = Cli({"archive", "check", "--archive", uri});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_EQ(check.out, "archive check: 2 records, clean\n");
    const auto missing = Cli({"archive", "show", "999999", "--archive", uri});
    EXPECT_EQ(missing.exitCode, 1);

    const auto nowhere =
        Cli({"archive", "list", "--archive", "postgresql:///loggers?host=/nonexistent-vistrel"});
    EXPECT_EQ(nowhere.exitCode, 1);
    EXPECT_NE(nowhere.err.find("archive: "), std::string::npos) << nowhere.err;
}

// The command line's export uploads after archiving when the settings file names a server; with
// the server down it warns, exports all the same, and leaves the record pending for a sync.
TEST_F(ArchiveServerCli, ExportUploadsToTheServerTheSettingsFileNames) {
    const std::string uri = testing_support::FreshDatabase();
    TempDir app;
    namespace fs = std::filesystem;
    const std::string cli = app.File("vistrel-cli");
    fs::copy_file(VISTREL_TEST_CLI, cli);
    fs::copy_file(VISTREL_TEST_SCSI_DLL, app.File("SCSI.dll"));
    // The shared archive's client is a module beside the program.
    fs::copy_file(fs::path(VISTREL_TEST_CLI).parent_path() / "vistrel-server.so",
                  app.File("vistrel-server.so"));
    WriteFile(app.File("QuendalVistrel.ini"), "[Archive]\nUrl=" + uri + "\n");
    TempDir loggers;
    ::setenv("SCSI_SIM_DIR", loggers.Path().c_str(), 1);
    const auto made = testing_support::RunProgram(
        VISTREL_TEST_LOGGERSIM, {"create", app.File("a.img"), "--type", "T", "--lang", "en",
                                 "--serial", "20230009", "--samples", "20"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_EQ(
        testing_support::RunProgram(VISTREL_TEST_LOGGERSIM, {"plug", app.File("a.img")}).exitCode,
        0);

    ASSERT_TRUE(TestServer().Stop()) << TestServer().Error();
    const auto offline = testing_support::RunProgram(
        cli, {"export", "--format", "csv", "--output", app.File("a.csv")});
    EXPECT_EQ(offline.exitCode, 0) << offline.err;
    EXPECT_TRUE(fs::exists(app.File("a.csv")));
    EXPECT_NE(offline.err.find("warning: 1 records waiting for the server " + uri),
              std::string::npos)
        << offline.err;

    ASSERT_TRUE(TestServer().Start()) << TestServer().Error();
    const auto online = testing_support::RunProgram(
        cli, {"export", "--format", "csv", "--output", app.File("b.csv")});
    EXPECT_EQ(online.exitCode, 0) << online.err;
    EXPECT_EQ(online.err, "");
    const auto listed = Cli({"archive", "list", "--archive", uri, "--json"});
    const auto records = nlohmann::json::parse(listed.out, nullptr, false);
    ASSERT_TRUE(records.is_array()) << listed.out;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["serial"], "20230009");
    ::unsetenv("SCSI_SIM_DIR");
}

// Bytes that are no UTF-8 in what the JSON shows (here the address) never turn a sync that
// uploaded into a failure.
TEST_F(ArchiveServerCli, JsonOutputSurvivesInvalidUtf8) {
    const std::string uri = testing_support::FreshDatabase() + "&application_name=site\xff";
    Archive(20230001, 10);
    const auto sync = Cli({"archive", "sync", "--archive", uri, "--json"});
    EXPECT_EQ(sync.exitCode, 0) << sync.err;
    const auto report = nlohmann::json::parse(sync.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << sync.out;
    EXPECT_EQ(report["uploaded"], 1);
    const auto check = Cli({"archive", "serve-check", "--archive", uri, "--json"});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_TRUE(nlohmann::json::parse(check.out, nullptr, false).is_object()) << check.out;
}

TEST_F(ArchiveServerCli, NonFiniteNumbersAreUsageErrors) {
    for (const char* command : {"sync", "serve-check", "list", "check"}) {
        for (const char* option : {"--timeout", "--time-limit"}) {
            for (const char* value : {"nan", "inf", "-inf", "1e999"}) {
                const auto r = Cli({"archive", command, option, value, "--archive",
                                    "postgresql:///loggers?host=/nonexistent-vistrel"});
                EXPECT_EQ(r.exitCode, 2) << command << " " << option << " " << value << r.err;
            }
        }
    }
}

TEST_F(ArchiveServerCli, APasswordInTheUrlIsAUsageErrorAndNeverShown) {
    const std::vector<std::vector<std::string>> commands = {
        {"sync"}, {"serve-check"}, {"list"}, {"show", "1"}, {"export", "1"}, {"check"}};
    for (const auto& command : commands) {
        std::vector<std::string> args = {"archive"};
        args.insert(args.end(), command.begin(), command.end());
        args.push_back("--archive");
        args.push_back("postgresql://qa:S3cret@archive.example/db");
        const auto r = Cli(args);
        EXPECT_EQ(r.exitCode, 2) << command[0];
        EXPECT_EQ(r.err.find("S3cret"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("postgresql://qa@archive.example/db"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("~/.pgpass"), std::string::npos) << r.err;
    }
}

}  // namespace

namespace {

// The upload carries both verdicts, and the server's list filters by the one kept for each trip.
TEST_F(ArchiveServerCli, TheUploadCarriesTheVerdicts) {
    const std::string uri = testing_support::FreshDatabase();
    {
        auto opened = archive::OpenSqliteStore(archive::DefaultArchivePath());
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        archive::ArchivedRecord judged = testing_support::LimitedTrip(20230001, 7, 30);
        judged.summary.profileVerdict = archive::ProfileVerdict{"vaccine-fridge-2-8", true};
        ASSERT_TRUE(opened.store->Put(judged).error.ok());
        ASSERT_TRUE(opened.store->Put(testing_support::LimitedTrip(20230002, 8, 45)).error.ok());
    }
    ASSERT_EQ(Cli({"archive", "sync", "--archive", uri}).exitCode, 0);
    const auto listed = Cli({"archive", "list", "--archive", uri, "--verdict", "pass", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const auto list = nlohmann::json::parse(listed.out, nullptr, false);
    ASSERT_TRUE(list.is_array() && list.size() == 1u) << listed.out;
    EXPECT_EQ(list[0]["serial"], "20230001");
    EXPECT_EQ(list[0]["limits_verdict"], "pass");
    EXPECT_EQ(list[0]["profile_verdict"],
              (nlohmann::json{{"profile", "vaccine-fridge-2-8"}, {"verdict", "alarm"}}));
}

}  // namespace

namespace {

// Runs sql on the test's database as its owner, past the trail's append-only rule (as someone
// with the server's keys could).
void Tamper(const std::string& uri, const std::string& sql) {
    archive::pq::Connection db = archive::pq::Connection::Open(uri, std::chrono::seconds(10));
    const auto done = db.Exec("SET session_replication_role = replica");
    ASSERT_TRUE(done.Ok()) << done.Error();
    for (std::size_t from = 0; from < sql.size();) {
        const std::size_t end = std::min(sql.find(';', from), sql.size());
        const auto changed = db.Exec(sql.substr(from, end - from));
        ASSERT_TRUE(changed.Ok()) << changed.Error();
        from = end + 1;
    }
}

}  // namespace

// The trail goes up with the records; audit list and verify --archive read it back, and each
// change to the server's rows is found and named with its entry and host.
TEST_F(ArchiveServerCli, UploadedTrailIsListedAndTamperingWithItIsFound) {
    struct Case {
        const char* name;
        const char* sql;
        const char* found;
        std::int64_t entry;
    };
    const Case cases[] = {
        {"a hash", "UPDATE audit SET details = '{}' WHERE seq = 2", "entry 2 (archived, ", 2},
        {"a deleted entry", "DELETE FROM audit WHERE seq = 2", "entry 2 is missing", 2},
        {"reordered numbers",
         "UPDATE audit SET seq = -2 WHERE seq = 2; UPDATE audit SET seq = 2 WHERE seq = 3; "
         "UPDATE audit SET seq = 3 WHERE seq = -2",
         "entry 2 ", 2},
        {"the last entry cut off", "DELETE FROM audit WHERE seq = 3",
         "the trail is truncated: it ends at entry 2 but 3 were written", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        ::setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
        const std::string uri = testing_support::FreshDatabase();
        for (std::uint32_t serial : {20230001u, 20230002u, 20230003u}) Archive(serial, 10);
        const auto sync = Cli({"archive", "sync", "--archive", uri});
        ASSERT_EQ(sync.exitCode, 0) << sync.err;
        EXPECT_NE(sync.out.find("audit trail: 3 entries uploaded\n"), std::string::npos)
            << sync.out;

        const auto listed = Cli({"audit", "list", "--archive", uri, "--json"});
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        const auto entries = nlohmann::json::parse(listed.out, nullptr, false);
        ASSERT_TRUE(entries.is_array()) << listed.out;
        ASSERT_EQ(entries.size(), 3u);
        const std::string host = entries[0]["host"];
        EXPECT_EQ(entries[1]["serial"], "20230002");
        EXPECT_EQ(entries[1]["trail"]["host"], host);
        const auto local = archive::ListAudit({});
        ASSERT_EQ(local.entries.size(), 3u);
        EXPECT_EQ(entries[2]["hash"], archive::Hex(local.entries[2].hash));
        EXPECT_EQ(entries[0]["trail"]["first_entry"], archive::Hex(local.entries[0].hash));
        const std::string trail = host + "/" + archive::Hex(local.entries[0].hash).substr(0, 16);
        const auto one = Cli({"audit", "list", "--archive", uri, "--serial", "20230003"});
        EXPECT_EQ(one.out.rfind(trail + "  3  ", 0), 0u) << one.out;

        const auto intact = Cli({"audit", "verify", "--archive", uri});
        EXPECT_EQ(intact.exitCode, 0) << intact.err;
        EXPECT_EQ(intact.out, "host " + trail + ": intact: 3 entries\n");

        Tamper(uri, c.sql);
        const auto broken = Cli({"audit", "verify", "--archive", uri});
        EXPECT_EQ(broken.exitCode, 1) << broken.out << broken.err;
        EXPECT_EQ(broken.out.rfind(
                      "host " + trail + ": broken from entry " + std::to_string(c.entry) + ": ", 0),
                  0u)
            << broken.out;
        EXPECT_NE(broken.out.find(c.found), std::string::npos) << broken.out;
        const auto json = nlohmann::json::parse(
            Cli({"audit", "verify", "--archive", uri, "--json"}).out, nullptr, false);
        ASSERT_TRUE(json.is_object());
        EXPECT_EQ(json["intact"], false);
        EXPECT_EQ(json["trails"][0]["first_broken"], c.entry);
        EXPECT_EQ(json["trails"][0]["trail"]["host"], host);
    }
}
