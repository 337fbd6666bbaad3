// SPDX-License-Identifier: GPL-3.0-or-later
// The web overview in a real browser: headless Chromium (Debian's chromium) loads the fleet page
// and a trip page from `vistrel-cli serve` over a PostgreSQL archive of the test's own, and a
// signed trip from a local archive; the DOM it built is checked for the rows, the verdicts, the
// SVG graph and the signatures, and screenshots are taken.
// With VISTREL_WEB_SCREENSHOTS=DIR the screenshots go to DIR (docs/ for the README). Each
// browser run is bounded: its process group is killed after 90 seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "archive/pg/server_store.h"
#include "archive/signature.h"
#include "archive/sqlite_store.h"
#include "tests/support/pg_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/web/web_server.h"
#include "tests/web/web_trips.h"
#include "web/fleet.h"

namespace {

using web_testing::Count;
using web_testing::ServeProcess;
using web_testing::Trip;
using web_testing::TripShape;

std::string Chromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return {};
}

struct BrowserRun {
    int exit = -1;
    std::string out;
    std::string err;
};

// Chromium headless with a profile and home in dir; --no-sandbox, since a root (CI's fresh
// Debian root) has no sandbox to give it, and the pages are our own on loopback.
BrowserRun RunChromium(const std::string& dir, const std::vector<std::string>& args) {
    static int s_run = 0;
    const std::string outPath = dir + "/chromium-" + std::to_string(++s_run) + ".out";
    const std::string errPath = outPath + ".err";
    std::vector<std::string> all = {"--headless=new",       "--no-sandbox",
                                    "--disable-gpu",        "--disable-dev-shm-usage",
                                    "--no-first-run",       "--no-default-browser-check",
                                    "--disable-extensions", "--disable-background-networking",
                                    "--hide-scrollbars",    "--user-data-dir=" + dir + "/profile"};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = testing_support::StartProgram(Chromium(), all,
                                                    {.out = outPath,
                                                     .err = errPath,
                                                     .env = {{"HOME", dir},
                                                             {"XDG_CONFIG_HOME", dir + "/config"},
                                                             {"XDG_CACHE_HOME", dir + "/cache"}},
                                                     .ownGroup = true});
    BrowserRun run;
    if (pid <= 0) return run;
    int status = 0;
    for (int waited = 0; waited < 9000; ++waited) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        ::usleep(10000);
    }
    ::kill(-pid, SIGKILL);  // whatever of it is left, helpers included
    if (run.exit == -1) ::waitpid(pid, &status, 0);
    run.out = web_testing::SlurpFile(outPath);
    run.err = web_testing::SlurpFile(errPath);
    return run;
}

std::string ScreenshotDir(const TempDir& dir) {
    const char* wanted = std::getenv("VISTREL_WEB_SCREENSHOTS");
    return wanted != nullptr && *wanted != '\0' ? std::string(wanted) : dir.Path().string();
}

TEST(Browser, FleetAndTripPagesInChromium) {
    ASSERT_FALSE(Chromium().empty()) << "chromium is not installed (scripts/setup.sh installs it)";
    const std::string uri = testing_support::FreshDatabase();
    archive::pg::ServerAddress address;
    std::string refused;
    ASSERT_TRUE(archive::pg::ParseServerAddress(uri, address, refused)) << refused;
    archive::Error error;
    auto store = archive::pg::ServerStore::Open(address, archive::pg::OpenMode::Write, error);
    ASSERT_TRUE(store) << error.Message();

    // Six loggers at three sites; two alarm. One trip has a hostile note.
    const archive::UnixSeconds now = std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
    const auto daysAgo = [&](int days) { return *web::LoggerTimeAt(now - days * 86400); };
    std::int64_t shown = 0;
    const char* hosts[] = {"cold-room-pc", "dock-2", "pharmacy-3"};
    for (std::uint32_t k = 0; k < 6; ++k) {
        for (int trip = 0; trip < 3; ++trip) {
            TripShape t;
            t.serial = 20230001 + k;
            t.start = daysAgo(5 + 25 * trip + static_cast<int>(k));
            t.samples = 1440;
            t.interval = 300;
            t.wave = true;
            t.type =
                k % 3 == 2 ? device::DeviceType::RepetitiveT : device::DeviceType::RepetitiveTH;
            t.host = hosts[k % 3];
            // Read 95 s after the stop by a clock that runs 95 s behind.
            t.downloadedAt = now - (25 * trip + static_cast<int>(k)) * 86400 + 95;
            if (k % 3 == 0) {  // an afternoon out of limits
                t.above = 40;
                t.aboveAt = 600 + 200 * static_cast<std::uint32_t>(trip);
            }
            t.note = k == 0 ? "<script>alert(1)</script>" : "cold room 3";
            const archive::PutResult put = store->Put(Trip(t));
            ASSERT_TRUE(put.error.ok()) << put.error.Message();
            if (k == 0 && trip == 0) shown = put.id;
        }
    }

    TempDir dir;
    ServeProcess serve(dir.Path().string(), {"--archive", uri});
    ASSERT_GT(serve.Port(), 0) << serve.Log();
    const std::string shots = ScreenshotDir(dir);

    // The fleet, in the language the browser asks for.
    const BrowserRun fleet =
        RunChromium(dir.Path().string(), {"--accept-lang=en-US", "--dump-dom", serve.Url("/")});
    ASSERT_EQ(fleet.exit, 0) << fleet.err;
    EXPECT_NE(fleet.out.find("<html lang=\"en\">"), std::string::npos) << fleet.out.substr(0, 400);
    EXPECT_EQ(Count(fleet.out, "<tr data-serial=\""), 6u);
    EXPECT_EQ(Count(fleet.out, "<td class=\"verdict alarm\">ALARM</td>"), 2u);
    EXPECT_EQ(Count(fleet.out, "<td class=\"verdict pass\">PASS</td>"), 4u);
    EXPECT_NE(fleet.out.find("cold-room-pc"), std::string::npos);

    // Sorted by the verdict, alarms first: the heading's link as a click would follow it.
    const BrowserRun sorted = RunChromium(
        dir.Path().string(), {"--dump-dom", serve.Url("/?lang=zh&sort=verdict&order=desc")});
    ASSERT_EQ(sorted.exit, 0) << sorted.err;
    const std::size_t firstPass = sorted.out.find("verdict pass");
    const std::size_t lastAlarm = sorted.out.rfind("verdict alarm");
    ASSERT_NE(firstPass, std::string::npos);
    EXPECT_LT(lastAlarm, firstPass);
    EXPECT_NE(sorted.out.find("<html lang=\"zh-CN\">"), std::string::npos);
    EXPECT_NE(sorted.out.find("报警"), std::string::npos);

    // The trip page: the banner, the rules, and the graph drawn as SVG; the hostile note is text
    // (the DOM holds no script element).
    const std::string trip = serve.Url("/trips/" + std::to_string(shown) + "?lang=en");
    const BrowserRun page = RunChromium(dir.Path().string(), {"--dump-dom", trip});
    ASSERT_EQ(page.exit, 0) << page.err;
    EXPECT_NE(page.out.find("id=\"verdict\" class=\"banner alarm\">ALARM"), std::string::npos);
    EXPECT_EQ(page.out.find("<script"), std::string::npos);
    EXPECT_NE(page.out.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    const std::size_t figure = page.out.find("<figure id=\"graph\"><svg");
    ASSERT_NE(figure, std::string::npos);
    const std::string svg = page.out.substr(figure, page.out.find("</svg>", figure) - figure);
    EXPECT_GT(Count(svg, "<path") + Count(svg, "<polyline"), 5u);
    EXPECT_NE(svg.find("Temperature (℃)"), std::string::npos);
    EXPECT_NE(page.out.find("<table id=\"rules\">"), std::string::npos);
    EXPECT_NE(page.out.find("href=\"/trips/" + std::to_string(shown) + "/report.pdf\""),
              std::string::npos);

    // Screenshots of both pages in both languages.
    struct Shot {
        const char* file;
        std::string url;
        const char* size;
    };
    const Shot pictures[] = {
        {"web-fleet-en.png", serve.Url("/?lang=en"), "1500,560"},
        {"web-fleet-zh.png", serve.Url("/?lang=zh&sort=verdict&order=desc"), "1500,560"},
        {"web-trip-en.png", trip, "1400,1250"},
        {"web-trip-zh.png", serve.Url("/trips/" + std::to_string(shown) + "?lang=zh"), "1400,1250"},
    };
    for (const Shot& s : pictures) {
        const std::string path = shots + "/" + s.file;
        std::filesystem::remove(path);
        const BrowserRun shot =
            RunChromium(dir.Path().string(),
                        {std::string("--window-size=") + s.size, "--screenshot=" + path, s.url});
        EXPECT_EQ(shot.exit, 0) << shot.err;
        EXPECT_GT(std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0, 20000u)
            << path;
    }
}

// A trip of this PC's archive with three signatures (trusted, untrusted, and a hostile signer's
// name and comment) in the browser: the table as the DOM holds it, and a screenshot.
TEST(Browser, TripPageWithSignatures) {
    ASSERT_FALSE(Chromium().empty()) << "chromium is not installed (scripts/setup.sh installs it)";
    TempDir dir;
    const std::string home = dir.Path().string();
    const std::string path = dir.File("data/vistrel/archive.sqlite3");
    const archive::UnixSeconds now = std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
    std::int64_t id = 0;
    {
        auto opened = archive::OpenSqliteStore(path);
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        TripShape t;
        t.start = *web::LoggerTimeAt(now - 6 * 86400 + 8 * 3600);
        t.samples = 1440;
        t.interval = 300;
        t.wave = true;
        t.above = 30;
        t.aboveAt = 700;
        t.host = "cold-room-pc";
        t.note = "cold room 3";
        t.downloadedAt = now - 86400;
        const archive::PutResult put = opened.store->Put(Trip(t));
        ASSERT_TRUE(put.error.ok()) << put.error.Message();
        id = put.id;
    }
    struct Signer {
        const char* name;
        const char* folder;
        const char* meaning;
        const char* comment;
    };
    const Signer signers[] = {
        {"Dana Reviewer", "dana", "reviewed", "graph and excursion checked"},
        {"Q. Approver", "quinn", "approved", "released for use"},
        {"<b>Mallory</b>", "mallory", "rejected", "<script>alert(1)</script>"},
    };
    std::filesystem::create_directories(dir.File("config/vistrel"));
    std::ofstream trust(dir.File("config/vistrel/trusted-keys"));
    for (const Signer& s : signers) {
        const archive::KeyResult key = archive::CreateKeyPair(s.name, "secret", dir.File(s.folder));
        ASSERT_EQ(key.error, "");
        if (std::string(s.folder) != "mallory") {
            trust << archive::Hex(key.publicKey) << " " << s.name << "\n";
        }
        const archive::SignResult signed_ = archive::SignArchivedRecord(
            id, s.meaning, s.comment, "secret", path, dir.File(s.folder));
        ASSERT_EQ(signed_.error, "");
    }
    trust.close();

    ServeProcess serve(home, {"--time-zone", "cct"});
    ASSERT_GT(serve.Port(), 0) << serve.Log();
    const std::string url = serve.Url("/trips/" + std::to_string(id) + "?lang=en");
    const BrowserRun page = RunChromium(home, {"--dump-dom", url});
    ASSERT_EQ(page.exit, 0) << page.err;
    const std::size_t table = page.out.find("<table id=\"signatures\">");
    ASSERT_NE(table, std::string::npos) << page.out;
    const std::string rows = page.out.substr(table, page.out.find("</table>", table) - table);
    EXPECT_EQ(Count(rows, "<tr>"), 4u);  // the heading and three signatures
    EXPECT_EQ(Count(rows, "Valid, trusted: "), 2u);
    EXPECT_EQ(Count(rows, "+08:00</td>"), 3u);
    EXPECT_NE(rows.find("&lt;b&gt;Mallory&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(rows.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(page.out.find("<script"), std::string::npos);
    EXPECT_EQ(page.out.find("<b>"), std::string::npos);

    const std::string shot = ScreenshotDir(dir) + "/web-trip-signed-en.png";
    std::filesystem::remove(shot);
    const BrowserRun picture =
        RunChromium(home, {"--window-size=1400,1250", "--screenshot=" + shot, url});
    EXPECT_EQ(picture.exit, 0) << picture.err;
    EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0, 20000u);
}

}  // namespace
