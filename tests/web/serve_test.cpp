// SPDX-License-Identifier: GPL-3.0-or-later
// vistrel-cli serve over a real PostgreSQL archive (and a local one), spoken to over loopback
// HTTP: the API's JSON, the pages, outside text shown as text, the token, paths and methods
// outside the routes, limits, the downloads, and a server that goes down and comes back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "archive/pg/server_store.h"
#include "archive/pg/sync.h"
#include "archive/signature.h"
#include "archive/sqlite_store.h"
#include "tests/support/pg_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/web/web_server.h"
#include "tests/web/web_trips.h"
#include "viewer/pdf_attachment.h"
#include "viewer/report_proof.h"
#include "web/fleet.h"

namespace {

using nlohmann::json;
using web_testing::Count;
using web_testing::ServeProcess;
using web_testing::Trip;
using web_testing::TripShape;

archive::UnixSeconds Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

device::LoggerTime DaysAgo(int days) { return *web::LoggerTimeAt(Now() - days * 86400); }

std::unique_ptr<archive::pg::ServerStore> Writer(const std::string& uri) {
    archive::pg::ServerAddress address;
    std::string refused;
    EXPECT_TRUE(archive::pg::ParseServerAddress(uri, address, refused)) << refused;
    archive::Error error;
    auto store = archive::pg::ServerStore::Open(address, archive::pg::OpenMode::Write, error);
    EXPECT_TRUE(store) << error.Message();
    return store;
}

std::int64_t Put(archive::Store& store, const TripShape& shape) {
    const archive::PutResult put = store.Put(Trip(shape));
    EXPECT_TRUE(put.error.ok()) << put.error.Message();
    return put.id;
}

// A request as sent, byte for byte: the status code of the answer, and the answer.
std::pair<int, std::string> Raw(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        std::size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n =
                ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    int status = 0;
    if (answer.size() > 12 && answer.compare(0, 5, "HTTP/") == 0)
        status = std::stoi(answer.substr(9, 3));
    return {status, answer};
}

class ServeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_uri = testing_support::FreshDatabase();
        m_store = Writer(m_uri);
        ASSERT_TRUE(m_store);
    }
    std::unique_ptr<ServeProcess> Start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--archive", m_uri});
        auto serve = std::make_unique<ServeProcess>(m_dir.Path().string(), args);
        EXPECT_GT(serve->Port(), 0) << serve->Log();
        return serve;
    }

    TempDir m_dir;
    std::string m_uri;
    std::unique_ptr<archive::pg::ServerStore> m_store;
};

TEST_F(ServeTest, ApiGivesTheFleetAndTheTrips) {
    TripShape a;
    a.serial = 20230001;
    a.start = DaysAgo(40);
    a.samples = 120;
    a.above = 10;
    a.host = "site-a";
    const std::int64_t older = Put(*m_store, a);
    a.start = DaysAgo(3);
    a.above = 30;
    a.host = "site-b";
    const std::int64_t newest = Put(*m_store, a);
    TripShape b;
    b.serial = 20230002;
    b.start = DaysAgo(100);
    b.type = device::DeviceType::RepetitiveT;
    const std::int64_t other = Put(*m_store, b);

    const auto serve = Start();
    httplib::Client client("127.0.0.1", serve->Port());

    const auto loggers = client.Get("/api/loggers");
    ASSERT_TRUE(loggers);
    EXPECT_EQ(loggers->status, 200);
    EXPECT_EQ(loggers->get_header_value("Content-Type"), "application/json; charset=utf-8");
    const json fleet = json::parse(loggers->body);
    EXPECT_EQ(fleet["matching"], 2);
    EXPECT_EQ(fleet["pages"], 1);
    ASSERT_EQ(fleet["loggers"].size(), 2u);
    const json& first = fleet["loggers"][0];
    EXPECT_EQ(first["serial"], "20230001");
    EXPECT_EQ(first["type"], "RepetitiveTH");
    const json& last = first["last_trip"];
    EXPECT_EQ(last["id"], newest);
    EXPECT_EQ(last["start"], archive::IsoLoggerTime(a.start));
    EXPECT_EQ(last["samples"], 120);
    EXPECT_EQ(last["verdict"], "alarm");
    EXPECT_EQ(last["excursions"], 1);
    EXPECT_EQ(last["outside_seconds"], 30 * 60);
    EXPECT_DOUBLE_EQ(last["inside_share"].get<double>(), 0.75);
    EXPECT_EQ(last["host"], "site-b");
    EXPECT_TRUE(last["clock_drift_seconds"].is_number());
    const json periods = json::parse(R"([
        {"days": 7, "trips": 1, "excursions": 1, "outside_seconds": 1800},
        {"days": 30, "trips": 1, "excursions": 1, "outside_seconds": 1800},
        {"days": 90, "trips": 2, "excursions": 2, "outside_seconds": 2400}])");
    EXPECT_EQ(first["periods"], periods);
    EXPECT_EQ(fleet["loggers"][1]["last_trip"]["verdict"], "pass");
    EXPECT_EQ(fleet["loggers"][1]["periods"][2]["trips"], 0);

    const auto passing = client.Get("/api/loggers?verdict=pass");
    ASSERT_TRUE(passing);
    EXPECT_EQ(json::parse(passing->body)["loggers"][0]["serial"], "20230002");

    const auto trips = client.Get("/api/trips?serial=20230001");
    ASSERT_TRUE(trips);
    const json list = json::parse(trips->body);
    ASSERT_EQ(list["trips"].size(), 2u);
    EXPECT_EQ(list["trips"][0]["id"], newest);
    EXPECT_EQ(list["trips"][1]["id"], older);
    EXPECT_TRUE(list["next_before"].is_null());
    const auto paged = client.Get("/api/trips?limit=1");
    ASSERT_TRUE(paged);
    const json page1 = json::parse(paged->body);
    ASSERT_EQ(page1["trips"].size(), 1u);
    ASSERT_TRUE(page1["next_before"].is_string());
    const auto page2 = client.Get(
        ("/api/trips?limit=5&before=" + page1["next_before"].get<std::string>()).c_str());
    ASSERT_TRUE(page2);
    EXPECT_EQ(json::parse(page2->body)["trips"].size(), 2u);
    const auto alarms = client.Get("/api/trips?verdict=alarm");
    ASSERT_TRUE(alarms);
    EXPECT_EQ(json::parse(alarms->body)["trips"].size(), 2u);
    const std::string since = archive::IsoLoggerTime(DaysAgo(50)).substr(0, 10);
    const auto recent = client.Get(("/api/trips?since=" + since).c_str());
    ASSERT_TRUE(recent);
    EXPECT_EQ(json::parse(recent->body)["trips"].size(), 2u);

    const auto one = client.Get(("/api/trips/" + std::to_string(other)).c_str());
    ASSERT_TRUE(one);
    const json trip = json::parse(one->body);
    EXPECT_EQ(trip["trip"]["serial"], "20230002");
    EXPECT_EQ(trip["trip"]["type"], "RepetitiveT");
    EXPECT_EQ(trip["verdict"]["result"], "pass");
    EXPECT_EQ(trip["record"]["samples"].size(), 60u);
    EXPECT_EQ(trip["links"]["pdf"], "/trips/" + std::to_string(other) + "/report.pdf");

    for (const char* bad : {"/api/trips/99999", "/api/loggers?sort=nope", "/api/trips?limit=0",
                            "/api/trips?serial=x", "/api/trips?since=2023-02-30"}) {
        const auto answer = client.Get(bad);
        ASSERT_TRUE(answer) << bad;
        EXPECT_EQ(answer->status, std::string(bad).find("99999") != std::string::npos ? 404 : 400)
            << bad;
        EXPECT_TRUE(json::parse(answer->body)["error"].is_string()) << bad;
    }
}

TEST_F(ServeTest, PagesShowOutsideTextAsText) {
    TripShape t;
    t.start = DaysAgo(1);
    t.note = "<script>alert('x')</script>\"&";
    t.host = "<b onclick=\"x\">pc</b>";
    const std::int64_t id = Put(*m_store, t);
    const auto serve = Start();
    httplib::Client client("127.0.0.1", serve->Port());

    for (const std::string& path :
         {std::string("/"), "/trips/" + std::to_string(id), std::string("/trips")}) {
        const auto page = client.Get(path.c_str(), {{"Accept-Language", "en-GB,en;q=0.8"}});
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->status, 200) << path;
        EXPECT_EQ(page->body.find("<script"), std::string::npos) << path;
        EXPECT_EQ(page->body.find("<b onclick"), std::string::npos) << path;
        EXPECT_NE(page->body.find("&lt;b onclick=&quot;x&quot;&gt;pc&lt;/b&gt;"), std::string::npos)
            << path;
        EXPECT_NE(page->body.find("<html lang=\"en\">"), std::string::npos) << path;
        EXPECT_EQ(page->get_header_value("Content-Security-Policy").find("script-src"),
                  std::string::npos);  // default-src 'none' forbids every script
        EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"),
                  std::string::npos);
    }
    const auto trip = client.Get(("/trips/" + std::to_string(id) + "?lang=zh").c_str());
    ASSERT_TRUE(trip);
    EXPECT_NE(trip->body.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;&amp;"),
              std::string::npos);
    EXPECT_NE(trip->body.find("<html lang=\"zh-CN\">"), std::string::npos);
    EXPECT_NE(trip->body.find("<svg"), std::string::npos);
    EXPECT_NE(trip->body.find("id=\"verdict\" class=\"banner pass\""), std::string::npos);
}

// A trip page is made once per record version: the same trip downloaded again with more samples
// shows them at once.
TEST_F(ServeTest, ATripPageFollowsANewDownload) {
    TripShape t;
    t.samples = 30;
    const std::int64_t id = Put(*m_store, t);
    const auto serve = Start();
    httplib::Client client("127.0.0.1", serve->Port());
    const std::string path = "/trips/" + std::to_string(id) + "?lang=en";
    for (int i = 0; i < 2; ++i) {
        const auto page = client.Get(path.c_str());
        ASSERT_TRUE(page);
        EXPECT_NE(page->body.find("<th scope=\"row\">Samples</th><td>30</td>"), std::string::npos);
    }
    t.samples = 90;
    t.downloadedAt += 3600;
    EXPECT_EQ(Put(*m_store, t), id);
    const auto again = client.Get(path.c_str());
    ASSERT_TRUE(again);
    EXPECT_NE(again->body.find("<th scope=\"row\">Samples</th><td>90</td>"), std::string::npos);
}

TEST_F(ServeTest, DownloadsAreMadeFromTheArchivedBytes) {
    TripShape t;
    t.samples = 30;
    const std::int64_t id = Put(*m_store, t);
    const auto serve = Start();
    httplib::Client client("127.0.0.1", serve->Port());
    client.set_read_timeout(60, 0);
    const std::string base = "/trips/" + std::to_string(id);
    const auto pdf = client.Get((base + "/report.pdf").c_str());
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->status, 200);
    EXPECT_EQ(pdf->body.substr(0, 5), "%PDF-");
    EXPECT_EQ(pdf->get_header_value("Content-Disposition"),
              "attachment; filename=\"20230001-" + std::to_string(id) + ".pdf\"");
    // It names the trip's id and verifies on its own.
    const viewer::PdfEmbeddedFiles files = viewer::ReadEmbeddedFiles(pdf->body);
    ASSERT_EQ(files.files.size(), 1u) << files.error;
    const viewer::RecordFileVerdict proof = viewer::CheckRecordFile(files.files[0].bytes, {});
    EXPECT_TRUE(proof.ok()) << (proof.problems.empty() ? "" : proof.problems.front());
    EXPECT_EQ(proof.archiveId, id);
    const auto csv = client.Get((base + "/record.csv").c_str());
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->body.substr(0, 34), "no,time,temperature_c,humidity_rh\r");
    EXPECT_EQ(std::count(csv->body.begin(), csv->body.end(), '\n'), 31);
    const auto xls = client.Get((base + "/record.xls").c_str());
    ASSERT_TRUE(xls);
    EXPECT_EQ(xls->status, 200) << xls->body << serve->Log();
    EXPECT_EQ(xls->body.substr(0, 4), std::string("\xD0\xCF\x11\xE0", 4));
    const auto missing = client.Get("/trips/4242/record.csv");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(ServeTest, OnlyTheRoutesAndMethodsServedAnswer) {
    Put(*m_store, TripShape{});
    const auto serve = Start();
    const int port = serve->Port();
    const auto get = [&](const std::string& target) {
        return Raw(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    };
    for (const char* path :
         {"/../../etc/passwd", "/static/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
          "/trips/1/../../../etc/passwd", "/static/", "/static/web.css/..", "/trips/abc",
          "/trips/1/report.exe", "/api/trips/1/x", "/api", "/favicon.ico", "/etc/passwd",
          "//etc/passwd"}) {
        const auto [status, answer] = get(path);
        EXPECT_EQ(status, 404) << path;
        EXPECT_EQ(answer.find("root:"), std::string::npos) << path;
    }
    EXPECT_EQ(get("/static/web.css").first, 200);
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        const auto [status, answer] = Raw(
            port, std::string(method) +
                      " / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(status, 405) << method;
    }
    // Too long a target, too large a body, too many header bytes.
    EXPECT_EQ(get("/?serial=" + std::string(9000, 'a')).first, 414);
    const std::string body(100000, 'x');
    EXPECT_EQ(Raw(port,
                  "POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: "
                  "application/x-www-form-urlencoded\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body)
                  .first,
              413);
    EXPECT_EQ(Raw(port, "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(10000, 'b') +
                            "\r\nConnection: close\r\n\r\n")
                  .first,
              400);
    // A request that never ends is cut off after the read timeout; the server goes on.
    EXPECT_NE(Raw(port, "GET / HTTP/1.1\r\nHost: x\r\n").first, 200);
    EXPECT_EQ(get("/").first, 200);
}

TEST_F(ServeTest, AToken) {
    Put(*m_store, TripShape{});
    const std::string tokenFile = m_dir.File("token");
    const std::string token = "s3cret-token-0123456789";
    std::ofstream(tokenFile) << token << "\n";
    ::chmod(tokenFile.c_str(), 0600);
    const auto serve = Start({"--token-file", tokenFile});
    EXPECT_NE(serve->Log().find("every request needs the token"), std::string::npos);
    httplib::Client client("127.0.0.1", serve->Port());
    for (const char* path : {"/", "/api/loggers", "/trips/1", "/api/trips/1/x"}) {
        const auto none = client.Get(path);
        ASSERT_TRUE(none);
        EXPECT_EQ(none->status, 401) << path;
        const auto wrong = client.Get(path, {{"Authorization", "Bearer " + token + "x"}});
        ASSERT_TRUE(wrong);
        EXPECT_EQ(wrong->status, 401) << path;
        const auto prefix = client.Get(path, {{"Authorization", "Bearer s3cret"}});
        ASSERT_TRUE(prefix);
        EXPECT_EQ(prefix->status, 401) << path;
        const auto basic = client.Get(path, {{"Authorization", "Basic " + token}});
        ASSERT_TRUE(basic);
        EXPECT_EQ(basic->status, 401) << path;
    }
    const auto right = client.Get("/api/loggers", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 200);
    EXPECT_EQ(client.Get("/static/web.css")->status, 200);

    // The sign-in form sets the token as a cookie that script cannot read.
    const auto refused = client.Post("/login", "token=wrong", "application/x-www-form-urlencoded");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_FALSE(refused->has_header("Set-Cookie"));
    const auto signedIn =
        client.Post("/login", "token=" + token, "application/x-www-form-urlencoded");
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(signedIn->status, 303);
    const std::string cookie = signedIn->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    const auto withCookie = client.Get("/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(withCookie);
    EXPECT_EQ(withCookie->status, 200);
}

TEST_F(ServeTest, BeyondLoopbackOnlyWithAToken) {
    const std::string home = m_dir.Path().string();
    ServeProcess open(home, {"--archive", m_uri}, "0.0.0.0:0");
    EXPECT_EQ(open.Port(), 0);
    EXPECT_EQ(open.Exit(), 2);
    EXPECT_NE(open.Log().find("--token-file"), std::string::npos) << open.Log();
    const std::string tokenFile = m_dir.File("short");
    std::ofstream(tokenFile) << "short\n";
    ServeProcess weak(home, {"--archive", m_uri, "--token-file", tokenFile});
    EXPECT_EQ(weak.Exit(), 2);
    EXPECT_NE(weak.Log().find("shorter than 16"), std::string::npos) << weak.Log();
    for (const char* listen : {"127.0.0.1", "127.0.0.1:99999", "[::1", "host.example:80"}) {
        ServeProcess bad(home, {"--archive", m_uri}, listen);
        EXPECT_EQ(bad.Exit(), 2) << listen;
    }
}

// The local archive, opened read-only: the fleet from this PC's own archive.
TEST(ServeLocal, TheLocalArchive) {
    TempDir dir;
    {
        auto opened = archive::OpenSqliteStore(dir.File("data/vistrel/archive.sqlite3"));
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        for (std::uint32_t serial : {20230005u, 20230004u}) {
            TripShape t;
            t.serial = serial;
            Put(*opened.store, t);
        }
    }
    struct stat before {};
    ::stat(dir.File("data/vistrel/archive.sqlite3").c_str(), &before);
    {
        ServeProcess serve(dir.Path().string(), {});
        ASSERT_GT(serve.Port(), 0) << serve.Log();
        httplib::Client client("127.0.0.1", serve.Port());
        const auto loggers = client.Get("/api/loggers?sort=serial&order=desc");
        ASSERT_TRUE(loggers);
        const json fleet = json::parse(loggers->body);
        ASSERT_EQ(fleet["loggers"].size(), 2u);
        EXPECT_EQ(fleet["loggers"][0]["serial"], "20230005");
        EXPECT_EQ(serve.Stop(), 0);
    }
    struct stat after {};
    ::stat(dir.File("data/vistrel/archive.sqlite3").c_str(), &after);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_size, after.st_size);

    // No archive yet: an empty fleet, no error, and nothing made.
    TempDir empty;
    ServeProcess serve(empty.Path().string(), {});
    ASSERT_GT(serve.Port(), 0) << serve.Log();
    httplib::Client client("127.0.0.1", serve.Port());
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("id=\"empty\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(empty.File("data/vistrel")));
}

// The trip page and /api/trips/ID list the record's signatures from this PC's trail, each judged
// as `archive show` judges it: a trusted key, an untrusted one, and after the record's bytes are
// replaced by a longer download, both over other bytes. Names and comments are outside text.
TEST(ServeLocal, TheTripPageShowsTheRecordsSignaturesJudged) {
    TempDir dir;
    const std::string path = dir.File("data/vistrel/archive.sqlite3");
    TripShape shape;
    shape.start = DaysAgo(2);
    std::int64_t id = 0;
    {
        auto opened = archive::OpenSqliteStore(path);
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        id = Put(*opened.store, shape);
    }
    const std::string hostile = "<script>alert(1)</script>";
    const archive::KeyResult trusted = archive::CreateKeyPair(hostile, "pass one", dir.File("a"));
    const archive::KeyResult other =
        archive::CreateKeyPair("Lee O'Neil", "pass two", dir.File("b"));
    ASSERT_EQ(trusted.error, "");
    ASSERT_EQ(other.error, "");
    std::filesystem::create_directories(dir.File("config/vistrel"));
    std::ofstream(dir.File("config/vistrel/trusted-keys"))
        << archive::Hex(trusted.publicKey) << " QA lead\n";
    const auto sign = [&](const std::string& meaning, const std::string& comment,
                          const std::string& passphrase, const std::string& folder) {
        const archive::SignResult r =
            archive::SignArchivedRecord(id, meaning, comment, passphrase, path, dir.File(folder));
        ASSERT_EQ(r.error, "");
    };
    sign("approved", "\"><img src=x onerror=alert(2)>", "pass one", "a");

    ServeProcess serve(dir.Path().string(), {"--time-zone", "cct"});
    ASSERT_GT(serve.Port(), 0) << serve.Log();
    httplib::Client client("127.0.0.1", serve.Port());
    const std::string page = "/trips/" + std::to_string(id) + "?lang=en";
    const auto first = client.Get(page);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body.find("<script"), std::string::npos);
    EXPECT_EQ(first->body.find("<img"), std::string::npos);
    EXPECT_NE(first->body.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td><td>Approved</td>"
                               "<td>&quot;&gt;&lt;img src=x onerror=alert(2)&gt;</td>"),
              std::string::npos)
        << first->body;
    EXPECT_NE(first->body.find("Valid, trusted: QA lead"), std::string::npos);

    // A second signature after the page was made: the page shows it (no stale page).
    sign("reviewed", "checked the graph", "pass two", "b");
    const auto second = client.Get(page);
    ASSERT_TRUE(second);
    EXPECT_NE(second->body.find("<td>Lee O&#39;Neil</td><td>Reviewed</td><td>checked the graph"),
              std::string::npos);
    EXPECT_NE(second->body.find("Valid, but by a key no trusted keys file names"),
              std::string::npos);

    const auto api = client.Get("/api/trips/" + std::to_string(id));
    ASSERT_TRUE(api);
    const json signatures = json::parse(api->body)["signatures"];
    ASSERT_EQ(signatures.size(), 2u) << api->body;
    EXPECT_EQ(signatures[0]["signer"], hostile);
    EXPECT_EQ(signatures[0]["meaning"], "approved");
    EXPECT_EQ(signatures[0]["trusted_as"], "QA lead");
    EXPECT_EQ(signatures[0]["valid"], true);
    EXPECT_EQ(signatures[0]["over_this_record"], true);
    EXPECT_EQ(signatures[0]["problem"], nullptr);
    EXPECT_EQ(signatures[0]["fingerprint"], archive::Fingerprint(trusted.publicKey));
    EXPECT_EQ(signatures[1]["trusted_as"], nullptr);
    EXPECT_NE(signatures[1]["problem"].get<std::string>().find("no trusted keys file"),
              std::string::npos);
    // The time in UTC and in the loggers' zone (+08:00) name the same moment.
    const std::string utc = signatures[0]["time"];
    const std::string zoned = signatures[0]["time_in_zone"];
    ASSERT_EQ(utc.size(), 20u);
    ASSERT_EQ(zoned.size(), 25u);
    EXPECT_EQ(zoned.substr(19), "+08:00");
    EXPECT_EQ(std::stoi(zoned.substr(11, 2)), (std::stoi(utc.substr(11, 2)) + 8) % 24);
    EXPECT_EQ(zoned.substr(13, 6), utc.substr(13, 6));

    // More samples of the same trip replace its bytes: both signatures are over other bytes now.
    {
        auto opened = archive::OpenSqliteStore(path);
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        shape.samples += 30;
        shape.downloadedAt += 3600;
        EXPECT_EQ(Put(*opened.store, shape), id);
    }
    const auto replaced = client.Get(page);
    ASSERT_TRUE(replaced);

    EXPECT_EQ(Count(replaced->body, "Valid, but over other bytes than this record&#39;s"), 2u)
        << replaced->body;
}

// Over the shared archive the signatures come from every host's uploaded trail: those over the
// record's bytes, judged by the server's trusted keys.
TEST_F(ServeTest, SignaturesFromTheUploadedTrails) {
    const std::string local = m_dir.File("pc/archive.sqlite3");
    TripShape shape;
    shape.start = DaysAgo(1);
    std::int64_t localId = 0;
    {
        auto opened = archive::OpenSqliteStore(local);
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        localId = Put(*opened.store, shape);
    }
    const archive::KeyResult key = archive::CreateKeyPair("Dana <QA>", "pass", m_dir.File("key"));
    ASSERT_EQ(key.error, "");
    std::filesystem::create_directories(m_dir.File("config/vistrel"));
    std::ofstream(m_dir.File("config/vistrel/trusted-keys"))
        << archive::Hex(key.publicKey) << " Dana\n";
    const archive::SignResult signature = archive::SignArchivedRecord(
        localId, "approved", "released", "pass", local, m_dir.File("key"));
    ASSERT_EQ(signature.error, "");
    {
        auto opened = archive::OpenSqliteStore(local);
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        archive::pg::ServerAddress address;
        std::string refused;
        ASSERT_TRUE(archive::pg::ParseServerAddress(m_uri, address, refused)) << refused;
        const archive::pg::SyncReport sync =
            archive::pg::Sync(*opened.store, address, m_dir.File("pc/ledger"));
        ASSERT_TRUE(sync.error.ok()) << sync.error.Message();
        ASSERT_EQ(sync.items.size(), 1u);
    }
    const archive::ListResult listed = m_store->List({});
    ASSERT_EQ(listed.records.size(), 1u);
    const std::string id = std::to_string(listed.records[0].id);

    const auto serve = Start();
    httplib::Client client("127.0.0.1", serve->Port());
    const auto api = client.Get("/api/trips/" + id);
    ASSERT_TRUE(api);
    const json signatures = json::parse(api->body)["signatures"];
    ASSERT_EQ(signatures.size(), 1u) << api->body;
    EXPECT_EQ(signatures[0]["signer"], "Dana <QA>");
    EXPECT_EQ(signatures[0]["trusted_as"], "Dana");
    EXPECT_EQ(signatures[0]["problem"], nullptr);
    const auto page = client.Get("/trips/" + id + "?lang=zh");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<td>Dana &lt;QA&gt;</td><td>已批准</td><td>released</td>"),
              std::string::npos)
        << page->body;

    // Another trip of the same logger carries none of them.
    shape.start = DaysAgo(5);
    const std::int64_t other = Put(*m_store, shape);
    const auto none = client.Get("/api/trips/" + std::to_string(other));
    ASSERT_TRUE(none);
    EXPECT_EQ(json::parse(none->body)["signatures"], json::array());
}

// Two loggers whose serials give one stored number (10) each have their fleet row.
TEST(ServeLocal, TwoLoggersOfOneStoredNumberHaveARowEach) {
    TempDir dir;
    {
        auto opened = archive::OpenSqliteStore(dir.File("data/vistrel/archive.sqlite3"));
        ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
        TripShape digits;
        digits.serial = 10;  // 0000 0010
        digits.start = DaysAgo(3);
        Put(*opened.store, digits);
        TripShape bytes = digits;
        bytes.start = DaysAgo(20);
        bytes.above = 5;
        archive::ArchivedRecord record = Trip(bytes);
        record.settingsBytes[device::settings_offset::kSerial + 6] = 0;
        record.settingsBytes[device::settings_offset::kSerial + 7] = 10;  // 00 .. 00 0A
        const archive::PutResult put = opened.store->Put(record);
        ASSERT_TRUE(put.error.ok()) << put.error.Message();
    }
    ServeProcess serve(dir.Path().string(), {});
    ASSERT_GT(serve.Port(), 0) << serve.Log();
    httplib::Client client("127.0.0.1", serve.Port());
    const auto loggers = client.Get("/api/loggers");
    ASSERT_TRUE(loggers);
    const json fleet = json::parse(loggers->body);
    ASSERT_EQ(fleet["loggers"].size(), 2u) << loggers->body;
    EXPECT_EQ(fleet["loggers"][0]["serial"], "000000000000000A");
    EXPECT_EQ(fleet["loggers"][0]["last_trip"]["verdict"], "alarm");
    EXPECT_EQ(fleet["loggers"][1]["serial"], "10");
    EXPECT_EQ(fleet["loggers"][1]["last_trip"]["verdict"], "pass");
    const auto page = client.Get("/?lang=en&serial=0A");
    ASSERT_TRUE(page);
    EXPECT_EQ(Count(page->body, "<tr data-serial=\""), 1u);
}

// Last in this file: the test server is stopped and started again.
TEST_F(ServeTest, AnArchiveThatGoesDownAndComesBack) {
    const std::int64_t id = Put(*m_store, TripShape{});
    const auto serve = Start({"--timeout", "2"});
    httplib::Client client("127.0.0.1", serve->Port());
    client.set_read_timeout(30, 0);
    ASSERT_EQ(client.Get("/")->status, 200);
    m_store.reset();
    ASSERT_TRUE(testing_support::TestServer().Stop()) << testing_support::TestServer().Error();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the fleet's second
    for (const std::string& path : {std::string("/"), "/trips/" + std::to_string(id)}) {
        const auto down = client.Get(path.c_str(), {{"Accept-Language", "en"}});
        ASSERT_TRUE(down) << path;
        EXPECT_EQ(down->status, 503) << path;
        EXPECT_NE(down->body.find("The archive cannot be reached right now"), std::string::npos);
        EXPECT_EQ(down->get_header_value("Retry-After"), "5");
    }
    const auto api = client.Get("/api/loggers");
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, 503);
    EXPECT_EQ(json::parse(api->body)["status"], 503);
    ASSERT_TRUE(testing_support::TestServer().Start()) << testing_support::TestServer().Error();
    const auto back = client.Get("/");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, 200);
    EXPECT_NE(back->body.find("20230001"), std::string::npos);
    const auto trip = client.Get(("/trips/" + std::to_string(id)).c_str());
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->status, 200);
}

}  // namespace
