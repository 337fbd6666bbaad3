// vistrel-cli and the archive: its export archives what it downloaded (a warning, never a
// failure, when the archive cannot be used), and `archive list|show|export|check` read it back;
// an archived record exports byte for byte as the download did.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "archive/sqlite.h"
#include "archive/sqlite_store.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trip_records.h"

namespace {

namespace fs = std::filesystem;
using clitest::Cli;
using clitest::ParseJson;

class ArchiveCli : public clitest::CliTest {
  protected:
    std::string ArchivePath() const {
        return (m_data.Path() / "vistrel" / "archive.sqlite3").string();
    }

    TempDir m_out;
};

TEST_F(ArchiveCli, TheExportArchivesAndTheArchivedRecordExportsAsIfJustRead) {
    Plug(clitest::Logger(sim::LoggerType::RepetitiveTH, "20230011", 48));
    for (const char* format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        const std::string downloaded = m_out.File(std::string("downloaded.") + format);
        const auto exported = Cli({"export", "--format", format, "--output", downloaded});
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        EXPECT_EQ(exported.err.find("archive"), std::string::npos) << exported.err;

        const std::string again = m_out.File(std::string("archived.") + format);
        const auto fromArchive =
            Cli({"archive", "export", "1", "--format", format, "--output", again});
        ASSERT_EQ(fromArchive.exitCode, 0) << fromArchive.err;
        EXPECT_EQ(ReadFile(again), ReadFile(downloaded));
    }

    // The same trip twice is one record; list and show tell it.
    const auto list = Cli({"archive", "list", "--json"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const auto records = ParseJson(list.out);
    ASSERT_TRUE(records.is_array());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["id"], 1);
    EXPECT_EQ(records[0]["serial"], "20230011");
    EXPECT_EQ(records[0]["type"], "RepetitiveTH");
    EXPECT_EQ(records[0]["start"], "2023-05-07T08:30:00");
    EXPECT_EQ(records[0]["samples"], 48);
    EXPECT_TRUE(records[0]["downloaded"].get<std::string>().ends_with("Z"));

    const auto show = Cli({"archive", "show", "1", "--json"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    const auto shown = ParseJson(show.out);
    EXPECT_EQ(shown["serial"], "20230011");
    EXPECT_FALSE(shown["host"].get<std::string>().empty());
    EXPECT_TRUE(shown["record"].is_object());
    const auto text = Cli({"archive", "show", "1"});
    EXPECT_NE(text.out.find("20230011"), std::string::npos);

    const auto check = Cli({"archive", "check"});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_NE(check.out.find("1 records, clean"), std::string::npos) << check.out;
}

// Each format's file is in the trail right after the record it came from, with its path, size
// and SHA-256 and the record's digest; the archive check still finds the trail whole.
TEST_F(ArchiveCli, EachExportedFileFollowsItsRecordInTheTrail) {
    Plug(clitest::Logger(sim::LoggerType::RepetitiveTH, "20230011", 48));
    std::int64_t seq = 0;
    for (const char* format : {"csv", "json", "xls"}) {
        SCOPED_TRACE(format);
        const std::string file = m_out.File(std::string("trip.") + format);
        const auto exported = Cli({"export", "--format", format, "--output", file, "--quiet",
                                   "--comment", std::string("sent ") + format});
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        EXPECT_EQ(exported.err.find("warning"), std::string::npos) << exported.err;
        const auto trail = ParseJson(Cli({"audit", "list", "--json"}).out);
        ASSERT_GE(trail.size(), 2u);
        const auto& archived = trail[trail.size() - 2];
        const auto& written = trail.back();
        EXPECT_EQ(archived["kind"], "archived");
        EXPECT_EQ(archived["seq"], seq + 1);
        EXPECT_EQ(written["seq"], seq + 2);
        seq = written["seq"];
        EXPECT_EQ(written["kind"], "exported");
        EXPECT_EQ(written["record"], 1);
        EXPECT_EQ(written["comment"], std::string("sent ") + format);
        const auto& d = written["details"];
        EXPECT_EQ(d["format"], format);
        EXPECT_EQ(d["path"], fs::absolute(file).string());
        const std::string bytes = ReadFile(file);
        EXPECT_EQ(d["size"], bytes.size());
        EXPECT_EQ(d["sha256"],
                  archive::Hex(archive::Sha256(std::span(
                      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))));
        EXPECT_EQ(d["record_sha256"], archived["details"]["sha256"]);
        EXPECT_FALSE(d.contains("stream"));
    }
    EXPECT_EQ(Cli({"audit", "verify"}).exitCode, 0);
}

TEST_F(ArchiveCli, ListFiltersBySerialAndDate) {
    const struct {
        const char* serial;
        sim::Time start;
    } trips[] = {{"20230001", {43, 5, 7, 8, 30, 0}},
                 {"20230002", {43, 6, 1, 9, 0, 0}},
                 {"20230001", {44, 1, 2, 3, 4, 0}}};
    for (const auto& t : trips) {
        auto o = clitest::Logger(sim::LoggerType::RepetitiveT, t.serial, 10);
        o.start = t.start;
        Plug(o);
        ASSERT_EQ(Cli({"export", "--format", "json", "--output", m_out.File("x.json")}).exitCode,
                  0);
    }
    const auto all = ParseJson(Cli({"archive", "list", "--json"}).out);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["start"], "2024-01-02T03:04:00");  // newest first
    const auto one = ParseJson(Cli({"archive", "list", "--serial", "20230001", "--json"}).out);
    EXPECT_EQ(one.size(), 2u);
    const auto since = ParseJson(
        Cli({"archive", "list", "--serial", "20230001", "--since", "2023-06-01", "--json"}).out);
    ASSERT_EQ(since.size(), 1u);
    EXPECT_EQ(since[0]["start"], "2024-01-02T03:04:00");
    const auto lines = Cli({"archive", "list"});
    EXPECT_EQ(std::count(lines.out.begin(), lines.out.end(), '\n'), 3);

    const struct {
        std::vector<std::string> args;
        int exit;
    } bad[] = {{{"archive", "list", "--since", "yesterday"}, 2},
               {{"archive", "list", "--serial", "12ab"}, 2},
               {{"archive", "show", "99"}, 1},
               {{"archive", "export", "99", "--format", "csv"}, 1},
               {{"archive", "export", "1", "--format", "doc"}, 2}};
    for (const auto& b : bad)
        EXPECT_EQ(Cli(b.args).exitCode, b.exit) << b.args[1] << " " << b.args[2];
}

// A list stops at --limit between two start times and names the --before of the next page:
// page after page gives every record once, two trips of one start time included.
TEST_F(ArchiveCli, ListPagesWithLimitAndBefore) {
    {
        auto opened = archive::OpenSqliteStore(ArchivePath());
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        const std::pair<std::uint32_t, std::uint8_t> trips[] = {
            {20230001, 9}, {20230002, 8}, {20230003, 8}, {20230004, 7}, {20230005, 6}};
        for (const auto& [serial, day] : trips) {
            ASSERT_TRUE(opened.store->Put(testing_support::TripRecord(serial, day, 5)).error.ok());
        }
    }
    std::vector<std::string> args = {"archive", "list", "--limit", "2"};
    std::string seen;
    std::vector<std::size_t> pages;
    for (int page = 0; page < 5; ++page) {
        const auto r = Cli(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        seen += r.out;
        pages.push_back(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')));
        const std::size_t hint = r.err.find("--before ");
        if (hint == std::string::npos) break;
        args = {"archive", "list", "--limit", "2", "--before", r.err.substr(hint + 9, 19)};
    }
    EXPECT_EQ(pages, (std::vector<std::size_t>{1, 2, 2}));
    for (const char* serial : {"20230001", "20230002", "20230003", "20230004", "20230005"}) {
        EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 5) << seen;
        EXPECT_NE(seen.find(serial), std::string::npos) << seen;
    }
    // JSON gives them all unless told otherwise, as one array.
    const auto json = Cli({"archive", "list", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(ParseJson(json.out).size(), 5u);
    EXPECT_EQ(ParseJson(Cli({"archive", "list", "--json", "--limit", "3"}).out).size(), 3u);
    EXPECT_EQ(Cli({"archive", "list", "--before", "soon"}).exitCode, 2);
}

// Without --limit a text list stops at 1,000 records, between two start times, and names the
// next page; JSON gives them all.
TEST_F(ArchiveCli, ATextListIsBoundedByDefault) {
    {
        auto opened = archive::OpenSqliteStore(ArchivePath());
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        for (std::uint32_t i = 0; i < 1001; ++i) {
            const auto day = static_cast<std::uint8_t>(1 + i % 28);
            ASSERT_TRUE(
                opened.store->Put(testing_support::TripRecord(20230000 + i, day, 2)).error.ok());
        }
    }
    const auto text = Cli({"archive", "list"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    const auto lines = std::count(text.out.begin(), text.out.end(), '\n');
    EXPECT_LE(lines, 1000);
    EXPECT_GT(lines, 900);
    EXPECT_NE(
        text.err.find(std::to_string(lines) + " records shown, more in the archive: --before "),
        std::string::npos)
        << text.err;
    const auto json = Cli({"archive", "list", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(ParseJson(json.out).size(), 1001u);
}

// What an archive holds of the PC that downloaded a record (its host name, the program's
// version) reaches the terminal without control bytes, and JSON stays JSON with bytes that are
// no UTF-8 in it.
TEST_F(ArchiveCli, ArchivedTextsReachTheTerminalMadeSafe) {
    {
        auto opened = archive::OpenSqliteStore(ArchivePath());
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        auto record = testing_support::TripRecord(20230001, 7, 5, device::DeviceType::RepetitiveTH,
                                                  1'800'000'000, "site\x1b]0;owned\x07\xff");
        record.programVersion = "1.0\x1b[2J";
        ASSERT_TRUE(opened.store->Put(record).error.ok());
    }
    const auto show = Cli({"archive", "show", "1"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_EQ(show.out.find_first_of("\x1b\x07\xff"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("host              site?]0;owned??"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("program version   1.0?[2J"), std::string::npos) << show.out;
    const auto json = Cli({"archive", "show", "1", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto parsed = ParseJson(json.out);
    ASSERT_TRUE(parsed.is_object()) << json.out;
    EXPECT_EQ(parsed["program_version"], "1.0\x1b[2J");
}

TEST_F(ArchiveCli, NoArchiveYetIsAnEmptyListAndNothingIsMade) {
    const auto list = Cli({"archive", "list", "--json"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(ParseJson(list.out), nlohmann::json::array());
    EXPECT_EQ(Cli({"archive", "check"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(ArchivePath()));
}

TEST_F(ArchiveCli, ADamagedRecordFailsTheCheckAndItsExport) {
    Plug(clitest::Logger(sim::LoggerType::RepetitiveT, "20230011", 48));
    ASSERT_EQ(Cli({"export", "--format", "json", "--output", m_out.File("x.json")}).exitCode, 0);
    {
        archive::sqlite::Database db;
        ASSERT_TRUE(db.Open(ArchivePath(), false).ok());
        ASSERT_TRUE(db.Exec("UPDATE record_bytes SET temperature = zeroblob(96)").ok());
    }
    const auto check = Cli({"archive", "check"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.out.find("damaged"), std::string::npos) << check.out;
    EXPECT_NE(check.err.find("record 1"), std::string::npos) << check.err;
    const auto exported =
        Cli({"archive", "export", "1", "--format", "csv", "--output", m_out.File("d.csv")});
    EXPECT_EQ(exported.exitCode, 1);
    EXPECT_NE(exported.err.find("damaged"), std::string::npos) << exported.err;
}

TEST_F(ArchiveCli, AnArchiveThatCannotBeUsedIsAWarningAndTheExportStillSucceeds) {
    Plug(clitest::Logger(sim::LoggerType::RepetitiveT, "20230011", 48));
    WriteFile((m_data.Path() / "vistrel").string(), "not a folder");
    const std::string out = m_out.File("x.csv");
    const auto exported = Cli({"export", "--format", "csv", "--output", out});
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_NE(exported.err.find("warning: not archived: the archive cannot be opened"),
              std::string::npos)
        << exported.err;
    EXPECT_FALSE(ReadFile(out).empty());
    // Nothing archived, and the archive cannot be reached: a failure with its reason.
    const auto list = Cli({"archive", "list"});
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_TRUE(list.out.empty());
    EXPECT_NE(list.err.find("Not a directory"), std::string::npos) << list.err;
}

}  // namespace
