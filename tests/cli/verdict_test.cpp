// vistrel-cli verdict, profiles and export --profile against simulated loggers: the exit status
// for a pass, an alarm, a refused or unknown profile and no logger; the verdict of an archived
// record; the verdict object in JSON while CSV stays as it was.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "archive/sqlite.h"
#include "cli_test_support.h"

namespace {

namespace fs = std::filesystem;
using clitest::Cli;
using clitest::Logger;
using clitest::ParseJson;
using sim::LoggerType;

class VerdictTest : public clitest::CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", m_config.Path().c_str(), 1);
        Write("cold.toml",
              "[[rule]]\nname = \"never above 100\"\nkind = \"instant\"\nabove = 100\n");
        Write("warm.toml",
              "title = \"Warm\"\n[[rule]]\nname = \"above -40 for 1 h\"\nkind = \"single\"\n"
              "above = -40\nallowed = \"1h\"\n");
        Write("broken.toml", "[[rule]]\nname = \"b\"\nkind = \"sometimes\"\nabove = 1\n");
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    void Write(const std::string& name, const std::string& text) {
        const fs::path folder = m_config.Path() / "vistrel" / "profiles";
        fs::create_directories(folder);
        std::ofstream(folder / name) << text;
    }
    std::string ProfileFile(const std::string& name) const {
        return (m_config.Path() / "vistrel" / "profiles" / name).string();
    }

    TempDir m_config;
};

TEST_F(VerdictTest, ExitStatusTellsPassAlarmAndFailures) {
    Plug(Logger(LoggerType::RepetitiveTH, "20230001", 24));
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* out;  // a part of standard output
        const char* err;  // a part of standard error
    };
    const Case cases[] = {
        {{"verdict"}, 0, "Verdict:  PASS", ""},
        {{"verdict", "--profile", "cold"}, 0, "pass  never above 100", ""},
        {{"verdict", "--profile", "warm"}, 4, "Verdict:  ALARM, first at 2023-05-07T09:30:00", ""},
        {{"verdict", "--profile", ProfileFile("warm.toml")}, 4, "Profile:  warm (Warm)", ""},
        {{"verdict", "--profile", "broken"}, 2, "", "broken.toml:3: unknown kind \"sometimes\""},
        {{"verdict", "--profile", "absent"}, 2, "", "profile: absent: no such profile"},
        {{"verdict", "--index", "5"}, 3, "", ""},
        {{"verdict", "--id", "99"}, 1, "", "archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // The download above was archived: the same verdict for the record by its id.
    const auto archived = Cli({"verdict", "--id", "1", "--profile", "warm", "--json"});
    EXPECT_EQ(archived.exitCode, 4) << archived.err;
    const auto j = ParseJson(archived.out);
    ASSERT_TRUE(j.is_object()) << archived.out;
    EXPECT_EQ(j["id"], 1);
    EXPECT_EQ(j["samples"], 24);
    EXPECT_EQ(j["verdict"]["result"], "alarm");
    EXPECT_EQ(j["verdict"]["first_alarm_sample"], 7);
}

TEST_F(VerdictTest, JsonCarriesTheVerdictAndCsvStaysAsItWas) {
    Plug(Logger(LoggerType::RepetitiveT, "20230002", 12));
    const auto verdict = Cli({"verdict", "--profile", "warm", "--json"});
    ASSERT_EQ(verdict.exitCode, 4) << verdict.err;
    const auto v = ParseJson(verdict.out)["verdict"];
    EXPECT_EQ(v["profile"], "warm");
    EXPECT_EQ(v["title"], "Warm");
    EXPECT_EQ(v["first_alarm"], "2023-05-07T09:30:00");
    ASSERT_EQ(v["rules"].size(), 1u);
    const auto& rule = v["rules"][0];
    EXPECT_EQ(rule["kind"], "single");
    EXPECT_EQ(rule["status"], "alarm");
    EXPECT_EQ(rule["allowed_seconds"], 3600);
    EXPECT_EQ(rule["counted_seconds"], 12 * 600);
    ASSERT_EQ(rule["excursions"].size(), 1u);
    EXPECT_EQ(rule["excursions"][0]["start"], "2023-05-07T08:30:00");
    EXPECT_EQ(rule["excursions"][0]["end"], "2023-05-07T10:30:00");
    EXPECT_EQ(rule["excursions"][0]["seconds"], 7200);

    const auto exported = Cli({"export", "--format", "json", "--profile", "warm"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;  // the export succeeded, alarm or not
    const auto e = ParseJson(exported.out);
    EXPECT_EQ(e["verdict"], v);
    EXPECT_FALSE(ParseJson(Cli({"export", "--format", "json"}).out).contains("verdict"));

    const auto plain = Cli({"export", "--format", "csv"});
    const auto judged = Cli({"export", "--format", "csv", "--profile", "warm"});
    EXPECT_EQ(judged.exitCode, 0);
    EXPECT_EQ(judged.out, plain.out);
    // A refused profile stops the export before the download.
    const auto refused = Cli({"export", "--format", "json", "--profile", "broken"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.out.empty());
}

TEST_F(VerdictTest, ArchiveListFiltersByVerdict) {
    // Two trips archived by their exports: one beyond its logger's own limits, one inside.
    auto hot = Logger(LoggerType::RepetitiveTH, "20230011", 24);
    hot.tempHighTenths = 100;
    Plug(hot, "a");
    Plug(Logger(LoggerType::RepetitiveTH, "20230012", 24), "b");
    ASSERT_EQ(Cli({"export", "--format", "csv", "--index", "0"}).exitCode, 0);
    ASSERT_EQ(Cli({"export", "--format", "csv", "--index", "1"}).exitCode, 0);
    const auto serials = [](const std::string& out) {
        std::vector<std::pair<std::string, std::string>> s;
        for (const auto& e : ParseJson(out))
            s.emplace_back(e["serial"].get<std::string>(), e.value("verdict", "-"));
        std::sort(s.begin(), s.end());
        return s;
    };
    using Rows = std::vector<std::pair<std::string, std::string>>;
    const auto alarm = Cli({"archive", "list", "--verdict", "alarm", "--json"});
    EXPECT_EQ(alarm.exitCode, 0) << alarm.err;
    EXPECT_EQ(serials(alarm.out), (Rows{{"20230011", "alarm"}}));
    EXPECT_EQ(serials(Cli({"archive", "list", "--verdict", "pass", "--json"}).out),
              (Rows{{"20230012", "pass"}}));
    EXPECT_EQ(serials(Cli({"archive", "list", "--profile", "warm", "--json"}).out),
              (Rows{{"20230011", "alarm"}, {"20230012", "alarm"}}));
    EXPECT_EQ(serials(Cli({"archive", "list", "--json"}).out),
              (Rows{{"20230011", "-"}, {"20230012", "-"}}));
    const auto text = Cli({"archive", "list", "--verdict", "alarm"});
    EXPECT_NE(text.out.find("20230011"), std::string::npos);
    EXPECT_NE(text.out.find("  ALARM\n"), std::string::npos) << text.out;
    EXPECT_EQ(Cli({"archive", "list", "--verdict", "maybe"}).exitCode, 2);
    EXPECT_EQ(Cli({"archive", "list", "--profile", "broken"}).exitCode, 2);

    // Each entry carries the verdicts the archive keeps: the logger's limits', and that of the
    // profile an export named.
    ASSERT_EQ(Cli({"export", "--format", "csv", "--index", "1", "--profile", "warm"}).exitCode, 0);
    std::map<std::string, nlohmann::json> kept;
    for (const auto& e : ParseJson(Cli({"archive", "list", "--json"}).out)) {
        kept[e["serial"].get<std::string>()] = {e["limits_verdict"], e["profile_verdict"]};
    }
    EXPECT_EQ(kept["20230011"], (nlohmann::json{"alarm", nullptr}));
    EXPECT_EQ(kept["20230012"],
              (nlohmann::json{"pass", {{"profile", "warm"}, {"verdict", "alarm"}}}));
    const auto shown = Cli({"archive", "show", "2"});
    EXPECT_NE(shown.out.find("verdict           PASS (the logger's limits)\n"
                             "profile verdict   ALARM (warm, when downloaded)\n"),
              std::string::npos)
        << shown.out;

    // A file of the user's in place of the default profile judges every record by itself: the
    // verdict kept is the built-in rule's.
    Write("logger-limits.toml", "[[rule]]\nname = \"any\"\nkind = \"instant\"\nabove = -100\n");
    EXPECT_EQ(serials(Cli({"archive", "list", "--verdict", "alarm", "--json"}).out),
              (Rows{{"20230011", "alarm"}, {"20230012", "alarm"}}));
}

// An archive of the first schema: listed by verdict as it is (each record judged, the file left
// as it was), then brought up to date by the next export.
TEST_F(VerdictTest, AnArchiveOfTheFirstSchemaIsListedByVerdictAndMigratedByAnExport) {
    const fs::path path = fs::path(std::getenv("XDG_DATA_HOME")) / "vistrel" / "archive.sqlite3";
    fs::create_directories(path.parent_path());
    {
        std::ifstream in(VISTREL_TEST_ARCHIVE_V1);
        const std::string sql((std::istreambuf_iterator<char>(in)), {});
        archive::sqlite::Database db;
        ASSERT_TRUE(db.Open(path.string(), true).ok());
        ASSERT_TRUE(db.Exec(sql).ok());
    }
    const auto bytes = [&path] {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string before = bytes();
    const auto ids = [](const std::string& out) {
        std::vector<int> found;
        for (const auto& e : ParseJson(out)) found.push_back(e["id"].get<int>());
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto old = Cli({"archive", "list", "--verdict", "alarm", "--json"});
    EXPECT_EQ(old.exitCode, 0) << old.err;
    EXPECT_EQ(ids(old.out), std::vector<int>{1});
    EXPECT_EQ(ParseJson(old.out)[0]["limits_verdict"], nullptr);
    EXPECT_NE(Cli({"archive", "show", "2"}).out.find("verdict           PASS"), std::string::npos);
    EXPECT_EQ(bytes(), before);

    Plug(Logger(LoggerType::RepetitiveT, "20230013", 12));
    ASSERT_EQ(Cli({"export", "--format", "csv"}).exitCode, 0);
    const auto migrated = Cli({"archive", "list", "--verdict", "pass", "--json"});
    EXPECT_EQ(ids(migrated.out), (std::vector<int>{2, 3}));
    EXPECT_EQ(ParseJson(migrated.out)[0]["limits_verdict"], "pass");
}

TEST_F(VerdictTest, ProfilesListsEveryOneAndWhatIsRefused) {
    Write("logger-limits.toml",
          "title = \"Ours\"\n[[rule]]\nname = \"r\"\nkind = \"instant\"\nbelow = 0\n");
    const auto r = Cli({"profiles", "--json"});
    EXPECT_EQ(r.exitCode, 1);  // broken.toml is refused
    const auto list = ParseJson(r.out);
    ASSERT_TRUE(list.is_array()) << r.out;
    std::map<std::string, nlohmann::json> byName;
    for (const auto& p : list) byName[p["name"]] = p;
    EXPECT_EQ(list[0]["name"], "logger-limits");
    EXPECT_EQ(byName["logger-limits"]["origin"], "user");
    EXPECT_EQ(byName["logger-limits"]["title"], "Ours");
    EXPECT_EQ(byName["who-shipping"]["origin"], "built-in");
    EXPECT_EQ(byName["example-freezer"]["example"], true);
    EXPECT_NE(byName["broken"]["error"].get<std::string>().find(":3: unknown kind"),
              std::string::npos);
    EXPECT_EQ(byName.size(), 8u);
}

}  // namespace
