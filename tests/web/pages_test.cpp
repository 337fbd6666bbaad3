// SPDX-License-Identifier: GPL-3.0-or-later
// The web overview's model and pages without a server: a trip's figures, the fleet's periods,
// filter, order and pages, the query's checks, the page language, and outside text escaped.
#include "web/pages.h"

#include <gtest/gtest.h>

#include "analysis/profile_file.h"
#include "tests/web/web_trips.h"
#include "web/fleet.h"

namespace {

using web_testing::Trip;
using web_testing::TripShape;

analysis::AlarmProfile LoggerLimits() {
    return *analysis::ParseProfile(analysis::BuiltinProfiles()[0].text, "logger-limits", "built-in")
                .profile;
}

TEST(WebFigures, TripFiguresCountTheSamplesBeyondALimit) {
    TripShape shape;
    shape.samples = 100;
    shape.above = 25;
    shape.host = "site-b";
    const web::TripFigures f = web::FiguresOf(Trip(shape), LoggerLimits());
    EXPECT_TRUE(f.alarm);
    EXPECT_EQ(f.excursions, 1u);
    EXPECT_EQ(f.outsideSeconds, 25u * 60);
    ASSERT_TRUE(f.insideShare);
    EXPECT_DOUBLE_EQ(*f.insideShare, 0.75);
    EXPECT_EQ(f.host, "site-b");
    // The clock read at the download is the stop time; the download was at 1.8e9 seconds.
    ASSERT_TRUE(f.clockDriftSeconds);

    shape.above = 0;
    const web::TripFigures pass = web::FiguresOf(Trip(shape), LoggerLimits());
    EXPECT_FALSE(pass.alarm);
    EXPECT_EQ(pass.outsideSeconds, 0u);
    EXPECT_DOUBLE_EQ(*pass.insideShare, 1.0);

    shape.samples = 0;
    EXPECT_FALSE(web::FiguresOf(Trip(shape), LoggerLimits()).insideShare);
}

// A fleet of three loggers: trips 3, 20 and 60 days old count in the periods they fall in.
TEST(WebFleet, PeriodsCountTheTripsThatStartedInThem) {
    const archive::UnixSeconds now = 1'800'000'000;
    std::vector<archive::RecordSummary> latest;
    std::vector<archive::RecordSummary> recent;
    std::map<std::int64_t, web::TripFigures> figures;
    std::int64_t id = 0;
    const auto add = [&](std::uint32_t serial, int daysAgo, std::uint32_t excursions, bool newest) {
        archive::RecordSummary s;
        s.id = ++id;
        s.serial = serial;
        s.startTime = *web::LoggerTimeAt(now - daysAgo * 86400 + 60);
        figures[s.id] = {excursions > 0, 0.9, excursions, excursions * 600u, "h", std::nullopt};
        recent.push_back(s);
        if (newest) latest.push_back(s);
    };
    add(1, 60, 1, false);
    add(1, 20, 2, false);
    add(1, 3, 4, true);
    add(2, 100, 8, true);  // older than every period: its newest trip, counted nowhere
    const std::vector<web::FleetRow> fleet = web::BuildFleet(
        latest, recent, [&](const archive::RecordSummary& s) { return figures.at(s.id); }, now);
    ASSERT_EQ(fleet.size(), 2u);
    const std::array<std::uint32_t, 3> excursions = {fleet[0].windows[0].excursions,
                                                     fleet[0].windows[1].excursions,
                                                     fleet[0].windows[2].excursions};
    EXPECT_EQ(excursions, (std::array<std::uint32_t, 3>{4, 6, 7}));
    EXPECT_EQ(fleet[0].windows[2].trips, 3u);
    EXPECT_EQ(fleet[0].windows[1].outsideSeconds, 3600u);
    EXPECT_EQ(fleet[1].windows[2].trips, 0u);
    EXPECT_TRUE(fleet[1].figures.alarm);
}

std::vector<web::FleetRow> Fleet(std::size_t n) {
    std::vector<web::FleetRow> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows[i].last.id = static_cast<std::int64_t>(i + 1);
        rows[i].last.serial = static_cast<std::uint32_t>(20230000 + i);
        rows[i].serial = std::to_string(rows[i].last.serial);
        rows[i].last.startTime = {43, 5, static_cast<std::uint8_t>(1 + i % 28), 8, 0, 0};
        rows[i].figures.alarm = i % 3 == 0;
        rows[i].figures.insideShare = 1.0 - static_cast<double>(i) / 100.0;
        rows[i].windows[1].outsideSeconds = (i * 7) % 5;
    }
    return rows;
}

web::FleetQuery Query(const web::QueryParams& params) {
    const web::ParsedFleetQuery parsed = web::ParseFleetQuery(params);
    EXPECT_EQ(parsed.error, "");
    return parsed.query;
}

// Two loggers whose serials give one stored number (10): the digits 0000 0010 and the bytes
// 00 .. 00 0A. The archive's newest trip per number shows only one; each gets its own row.
TEST(WebFleet, LoggersWhoseSerialsGiveOneNumberGetARowEach) {
    const archive::UnixSeconds now = 1'800'000'000;
    const auto trip = [&](std::int64_t id, std::uint8_t last, std::uint8_t before, int daysAgo) {
        archive::RecordSummary s;
        s.id = id;
        s.serial = 10;
        s.serialDigits = device::SerialDigits{0, 0, 0, 0, 0, 0, before, last};
        s.startTime = *web::LoggerTimeAt(now - daysAgo * 86400);
        return s;
    };
    const archive::RecordSummary digits = trip(1, 0, 1, 3);
    const archive::RecordSummary bytes = trip(2, 10, 0, 20);
    const archive::RecordSummary bytesOlder = trip(3, 10, 0, 40);
    const std::vector<archive::RecordSummary> recent = {digits, bytesOlder, bytes};
    const std::vector<web::FleetRow> fleet = web::BuildFleet(
        {digits}, recent,
        [](const archive::RecordSummary& s) {
            return web::TripFigures{s.id != 1, 1.0, static_cast<std::uint32_t>(s.id), 0, "h", {}};
        },
        now);
    ASSERT_EQ(fleet.size(), 2u);
    EXPECT_EQ(fleet[0].serial, "10");
    EXPECT_EQ(fleet[0].last.id, 1);
    EXPECT_EQ(fleet[0].windows[2].trips, 1u);
    EXPECT_EQ(fleet[1].serial, "000000000000000A");
    EXPECT_EQ(fleet[1].last.id, 2);  // its newest trip, not the first listed
    EXPECT_EQ(fleet[1].windows[2].trips, 2u);
    EXPECT_EQ(fleet[1].windows[2].excursions, 5u);
    EXPECT_TRUE(fleet[1].figures.alarm);

    // Filtered and sorted by the text; one number, two rows, always in the same order.
    const web::FleetPage page = web::SelectPage(fleet, Query({{"serial", "A"}}));
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rows[0]->serial, "000000000000000A");
    const web::FleetPage sorted = web::SelectPage(fleet, Query({{"sort", "serial"}}));
    ASSERT_EQ(sorted.rows.size(), 2u);
    EXPECT_EQ(sorted.rows[0]->serial, "000000000000000A");
}

std::vector<std::uint32_t> Serials(const web::FleetPage& page) {
    std::vector<std::uint32_t> serials;
    for (const web::FleetRow* r : page.rows) serials.push_back(r->last.serial % 10000);
    return serials;
}

TEST(WebFleet, FilterOrderAndPages) {
    const std::vector<web::FleetRow> fleet = Fleet(10);
    struct Case {
        web::QueryParams params;
        std::vector<std::uint32_t> serials;
        std::size_t matching;
        std::size_t pages;
    };
    const Case cases[] = {
        {{}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10, 1},
        {{{"verdict", "alarm"}}, {0, 3, 6, 9}, 4, 1},
        {{{"verdict", "pass"}, {"per_page", "2"}, {"page", "2"}}, {4, 5}, 6, 3},
        {{{"sort", "inside"}, {"order", "asc"}, {"per_page", "3"}}, {9, 8, 7}, 10, 4},
        // Equal values keep the serial's order, so that pages never overlap.
        {{{"sort", "out30"}, {"order", "desc"}, {"per_page", "4"}}, {2, 7, 4, 9}, 10, 3},
        {{{"serial", "3000"}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10, 1},
        {{{"serial", "0007"}}, {7}, 1, 1},
        {{{"since", "2023-05-03"}, {"until", "2023-05-05"}}, {2, 3, 4}, 3, 1},
        // A page past the last shows the last.
        {{{"per_page", "4"}, {"page", "9"}}, {8, 9}, 10, 3},
    };
    for (const Case& c : cases) {
        const web::FleetPage page = web::SelectPage(fleet, Query(c.params));
        EXPECT_EQ(Serials(page), c.serials) << web::QueryString(c.params);
        EXPECT_EQ(page.matching, c.matching) << web::QueryString(c.params);
        EXPECT_EQ(page.pages, c.pages) << web::QueryString(c.params);
    }
}

TEST(WebFleet, BadParametersAreNamed) {
    const std::pair<web::QueryParams, std::string> cases[] = {
        {{{"sort", "password"}}, "sort"},    {{{"order", "up"}}, "order"},
        {{{"page", "0"}}, "page"},           {{{"page", "-1"}}, "page"},
        {{{"page", "1e3"}}, "page"},         {{{"per_page", "501"}}, "per_page"},
        {{{"verdict", "maybe"}}, "verdict"}, {{{"since", "2023-13-01"}}, "since"},
        {{{"until", "yesterday"}}, "until"}, {{{"serial", std::string(33, '1')}}, "serial"},
    };
    for (const auto& [params, name] : cases) {
        const std::string error = web::ParseFleetQuery(params).error;
        EXPECT_EQ(error.substr(0, name.size()), name) << web::QueryString(params);
    }
}

TEST(WebPages, LanguageFromTheParameterThenTheBrowser) {
    using device::Language;
    const std::tuple<const char*, const char*, Language> cases[] = {
        {"", "", Language::Chinese},
        {"en-US,en;q=0.9", "", Language::English},
        {"zh-CN,zh;q=0.9,en;q=0.8", "", Language::Chinese},
        {"fr-FR, en;q=0.5, zh;q=0.4", "", Language::English},
        {"de, zh-TW;q=0.3", "", Language::Chinese},
        {"en;q=0, zh;q=0.1", "", Language::Chinese},
        {"eng, enx", "", Language::Chinese},  // no English tag at all
        {"en-GB", "zh", Language::Chinese},
        {"zh", "en", Language::English},
    };
    for (const auto& [accept, lang, expected] : cases) {
        EXPECT_EQ(web::PageLanguage(accept, lang), expected) << accept << " / " << lang;
    }
}

TEST(WebPages, OutsideTextIsEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a\"b'c&d", "a&quot;b&#39;c&amp;d"},
        {"冷库 3 号", "冷库 3 号"},
        {std::string("x\x01y\x7Fz"), "x\xEF\xBF\xBDy\xEF\xBF\xBDz"},
        {std::string("\xC3\x28"), "\xEF\xBF\xBD("},                             // a broken sequence
        {std::string("\xE0\x80\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
        {std::string("\xC2\x9B"
                     "2J"),
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "2J"},  // a C1 control
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(web::Escape(text), escaped) << text;
}

TEST(WebPages, FleetPageShowsHostileHostsAsTextAndKeepsTheFilterInItsLinks) {
    std::vector<web::FleetRow> fleet = Fleet(3);
    fleet[1].figures.host = "<img src=x onerror=alert(1)>\"";
    const web::QueryParams params = {{"lang", "en"}, {"verdict", "pass"}, {"serial", "a\"&b"}};
    const web::FleetQuery query = Query({{"verdict", "pass"}});
    const web::FleetPage page = web::SelectPage(fleet, query);
    const std::string html = web::FleetHtml({page, query, params, fleet.size(), "archive", 0},
                                            device::Language::English);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;&quot;"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // A heading's link keeps the filter, percent-encoded, and the language.
    EXPECT_NE(html.find("href=\"/?lang=en&amp;order=asc&amp;serial=a%22%26b&amp;sort=type&amp;"
                        "verdict=pass\""),
              std::string::npos);
    EXPECT_NE(html.find("lang=\"en\""), std::string::npos);
    EXPECT_NE(html.find("id=\"lang-switch\" hreflang=\"zh\""), std::string::npos);
}

// A trip page's signatures: each judgement in words, the time in UTC and in the loggers' zone,
// and the signer's name and comment (outside text) as text.
TEST(WebPages, TripPageShowsEachSignatureJudged) {
    const auto signature = [](std::string signer, std::string meaning, std::string comment,
                              bool valid, bool matches, std::optional<std::string> trusted) {
        archive::JudgedSignature j;
        j.signature.statement.signer = std::move(signer);
        j.signature.statement.meaning = std::move(meaning);
        j.signature.statement.comment = std::move(comment);
        j.signature.statement.at = 1'798'029'605;  // 2026-12-23 12:40:05 UTC
        j.signature.publicKey.fill(0x11);
        j.check.valid = valid;
        j.check.matchesRecord = matches;
        j.check.trustedAs = std::move(trusted);
        if (!valid || !matches || !j.check.trustedAs) j.check.problem = "not good";
        return j;
    };
    web::TripView view;
    view.summary.serial = 20230001;
    view.zoneOffset = "+08:00";
    view.signatures.judged = {
        signature("<script>alert(1)</script>", "approved", "\"><img src=x onerror=alert(2)>", true,
                  true, "QA lead"),
        signature("Lee", "reviewed", "", false, true, "QA lead"),
        signature("Kim", "rejected", "", true, false, std::nullopt),
        signature("Ana", "reviewed", "", true, true, std::nullopt),
    };
    const std::string fingerprint =
        archive::Fingerprint(view.signatures.judged.front().signature.publicKey);

    const std::string en = web::TripHtml(view, {}, device::Language::English);
    EXPECT_EQ(en.find("<script"), std::string::npos);
    EXPECT_EQ(en.find("<img"), std::string::npos);
    EXPECT_NE(en.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td><td>Approved</td>"
                      "<td>&quot;&gt;&lt;img src=x onerror=alert(2)&gt;</td>"
                      "<td class=\"time\">2026-12-23 12:40:05 UTC</td>"
                      "<td class=\"time\">2026-12-23 20:40:05 +08:00</td>"
                      "<td class=\"key\">" +
                      fingerprint +
                      "</td>"
                      "<td class=\"verdict pass\">Valid, trusted: QA lead</td>"),
              std::string::npos)
        << en;
    for (const char* words : {"Not valid: the signature or what it signs was changed",
                              "Valid, but over other bytes than this record&#39;s",
                              "Valid, but by a key no trusted keys file names"}) {
        EXPECT_NE(en.find(std::string("<td class=\"verdict alarm\">") + words + "</td>"),
                  std::string::npos)
            << words;
    }

    view.zoneOffset.clear();
    const std::string zh = web::TripHtml(view, {}, device::Language::Chinese);
    EXPECT_NE(zh.find("<td>已批准</td>"), std::string::npos);
    EXPECT_NE(zh.find("<td class=\"verdict pass\">有效，受信任：QA lead</td>"), std::string::npos);
    EXPECT_NE(zh.find("<td class=\"time\">时区未知</td>"), std::string::npos);
    EXPECT_NE(zh.find("签名有效，但密钥不在受信任密钥文件中"), std::string::npos);

    // None, and a trail that cannot be read.
    view.signatures.judged.clear();
    EXPECT_NE(web::TripHtml(view, {}, device::Language::English)
                  .find("id=\"signatures\" class=\"note\">This record has no signatures."),
              std::string::npos);
    view.signatures.problem = "disk <I/O> error";
    EXPECT_NE(
        web::TripHtml(view, {}, device::Language::English).find("read: disk &lt;I/O&gt; error"),
        std::string::npos);
}

}  // namespace
