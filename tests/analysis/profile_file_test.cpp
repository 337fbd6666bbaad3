// Profile files: the shipped presets as they read, refused files with their line and reason,
// durations, and which folder's file wins.
#include "analysis/profile_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace {

using analysis::RuleKind;

void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(ProfileFile, ShippedPresetsReadAsIntended) {
    const auto presets = analysis::BuiltinProfiles();
    ASSERT_EQ(presets.size(), 5u);
    EXPECT_STREQ(presets[0].name, analysis::kDefaultProfileName);
    for (const analysis::BuiltinProfile& b : presets) {
        SCOPED_TRACE(b.name);
        const analysis::ParsedProfile p = analysis::ParseProfile(b.text, b.name, "x");
        ASSERT_TRUE(p.profile) << p.error->Message();
        EXPECT_EQ(p.profile->name, b.name);
        EXPECT_FALSE(p.profile->title.empty());
        EXPECT_EQ(p.profile->example, std::string(b.name) == "example-freezer");
    }
    const auto fridge = analysis::FindProfile("vaccine-fridge-2-8", {}).profile;
    ASSERT_TRUE(fridge && fridge->rules.size() == 2);
    const analysis::AlarmRule& w = fridge->rules[0];
    EXPECT_EQ(w.kind, RuleKind::Window);
    EXPECT_EQ(w.allowedSeconds, 3600u);
    EXPECT_EQ(w.windowSeconds, 48u * 3600);
    EXPECT_DOUBLE_EQ(w.zone.high->value, 8.0);
    EXPECT_DOUBLE_EQ(w.zone.low->value, 2.0);
    EXPECT_TRUE(fridge->rules[1].zone.low->inclusive);
    const auto crt = analysis::FindProfile("controlled-room-temperature", {}).profile;
    ASSERT_TRUE(crt);
    EXPECT_EQ(crt->rules[0].kind, RuleKind::Mkt);
    EXPECT_EQ(crt->rules[0].windowSeconds, 30u * 86400);
    EXPECT_DOUBLE_EQ(crt->rules[0].activationEnergy, 83.144);
    const auto limits = analysis::FindProfile("logger-limits", {}).profile;
    ASSERT_TRUE(limits && limits->rules.size() == 2);
    EXPECT_EQ(limits->rules[1].channel, analysis::Channel::Humidity);
    EXPECT_EQ(limits->rules[0].zone.high->source, analysis::ThresholdSource::LoggerHigh);
}

TEST(ProfileFile, RefusedWithLineAndReason) {
    const std::string rule = "[[rule]]\nname = \"r\"\n";
    struct Case {
        const char* what;
        std::string text;
        int line;
        const char* reason;  // a part of it
    };
    const Case cases[] = {
        {"not TOML", "title = \"a\"\n[[rule]\n", 2, ""},
        {"no rules", "title = \"a\"\n", 0, "no [[rule]]"},
        {"unknown top-level key", "titel = \"a\"\n" + rule + "kind = \"instant\"\nabove = 1\n", 1,
         "unknown key \"titel\""},
        {"unknown kind", rule + "kind = \"rolling\"\nabove = 1\n", 3, "unknown kind \"rolling\""},
        {"no kind", rule + "above = 1\n", 1, "needs a kind"},
        {"no zone", rule + "kind = \"instant\"\n", 1, "needs a zone"},
        {"both above keys", rule + "kind = \"instant\"\nabove = 1\nat-or-above = 2\n", 5,
         "only one of above and at-or-above"},
        {"threshold not a number", rule + "kind = \"instant\"\nabove = \"hot\"\n", 4,
         "must be a number"},
        {"single without allowed", rule + "kind = \"single\"\nabove = 8\n", 1,
         "needs the time allowed"},
        {"instant with allowed", rule + "kind = \"instant\"\nabove = 8\nallowed = \"1h\"\n", 5,
         "has no allowed time"},
        {"window without a window", rule + "kind = \"window\"\nabove = 8\nallowed = \"1h\"\n", 1,
         "needs the window's length"},
        {"bad duration", rule + "kind = \"single\"\nabove = 8\nallowed = \"an hour\"\n", 5,
         "must be a duration"},
        {"negative duration", rule + "kind = \"single\"\nabove = 8\nallowed = -5\n", 5,
         "must not be negative"},
        {"mkt on humidity", rule + "kind = \"mkt\"\nchannel = \"humidity\"\nabove = 25\n", 1,
         "of temperature only"},
        {"mkt with a low side", rule + "kind = \"mkt\"\nabove = 25\nbelow = 2\n", 1,
         "highest mean kinetic temperature"},
        {"zone of every value", rule + "kind = \"instant\"\nabove = 2\nbelow = 8\n", 1,
         "the zone is every value"},
        {"two rules of one name",
         rule + "kind = \"instant\"\nabove = 2\n" + rule + "kind = \"instant\"\nabove = 3\n", 5,
         "two rules are named"},
        {"duplicate key", rule + "kind = \"instant\"\nkind = \"single\"\n", 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const analysis::ParsedProfile p = analysis::ParseProfile(c.text, "mine", "/p/mine.toml");
        ASSERT_FALSE(p.profile);
        ASSERT_TRUE(p.error);
        EXPECT_EQ(p.error->file, "/p/mine.toml");
        EXPECT_EQ(p.error->line, c.line);
        EXPECT_NE(p.error->reason.find(c.reason), std::string::npos) << p.error->reason;
        EXPECT_EQ(
            p.error->Message().rfind(
                c.line ? "/p/mine.toml:" + std::to_string(c.line) + ": " : "/p/mine.toml: ", 0),
            0u);
    }
}

TEST(ProfileFile, Durations) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"90s", 90},
        {"60min", 3600},
        {"48h", 172800},
        {"30d", 2592000},
        {"1h30min", 5400},
        {"1 h 30 min", 5400},
        {"0s", 0},
        {"", std::nullopt},
        {"10", std::nullopt},
        {"1.5h", std::nullopt},
        {"5m", std::nullopt},
        {"h", std::nullopt},
        {"99999999999999h", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(analysis::ParseDuration(text), seconds);
    }
}

TEST(ProfileFile, UserFolderBeforeSystemBeforeBuiltIn) {
    TempDir dir;
    const std::filesystem::path user = dir.Path() / "user";
    const std::filesystem::path system = dir.Path() / "system";
    const std::string instant = "[[rule]]\nname = \"r\"\nkind = \"instant\"\nabove = ";
    Write(user / "logger-limits.toml", "title = \"mine\"\n" + instant + "1\n");
    Write(system / "logger-limits.toml", "title = \"site\"\n" + instant + "2\n");
    Write(system / "site.toml", instant + "3\n");
    Write(user / "broken.toml", "title = \"b\"\n\n[[rule]]\nname = 3\n");
    Write(user / "notes.txt", "not a profile");
    const std::vector<std::string> folders = {user.string(), system.string()};

    const auto listed = analysis::ListProfiles(folders);
    std::vector<std::string> names;
    for (const auto& l : listed) names.push_back(l.name);
    EXPECT_EQ(names, (std::vector<std::string>{"logger-limits", "broken",
                                               "controlled-room-temperature", "example-freezer",
                                               "site", "vaccine-fridge-2-8", "who-shipping"}));
    EXPECT_EQ(listed[0].origin, analysis::ProfileOrigin::User);
    EXPECT_EQ(listed[0].profile->title, "mine");
    ASSERT_TRUE(listed[1].error);
    EXPECT_EQ(listed[1].error->Message(),
              (user / "broken.toml").string() + ":4: name must be text in quotes");
    EXPECT_EQ(listed[4].origin, analysis::ProfileOrigin::System);
    EXPECT_EQ(listed[2].origin, analysis::ProfileOrigin::Builtin);

    EXPECT_EQ(analysis::FindProfile("logger-limits", folders).profile->title, "mine");
    EXPECT_EQ(analysis::FindProfile("logger-limits", {system.string()}).profile->title, "site");
    EXPECT_EQ(analysis::FindProfile("broken", folders).error->line, 4);
    EXPECT_EQ(analysis::FindProfile("absent", folders).error->reason, "no such profile");
    EXPECT_EQ(analysis::FindProfile("../system/site", folders).profile, std::nullopt);
    // A path names a file directly, whatever the folders.
    const auto byPath = analysis::FindProfile((system / "site.toml").string(), {});
    ASSERT_TRUE(byPath.profile);
    EXPECT_EQ(byPath.profile->name, "site");
}

}  // namespace
