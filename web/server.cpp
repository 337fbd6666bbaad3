// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <unordered_map>

#include "analysis/profile_file.h"
#include "archive/pg/address.h"
#include "archive/pg/server_store.h"
#include "archive/sqlite_store.h"
#include "cli/record_json.h"
#include "viewer/archived_proof.h"
#include "viewer/pdf_report.h"
#include "web/fleet.h"
#include "web/pages.h"
#include "web/trip_files.h"

namespace web {

bool TokenMatches(std::string_view given, std::string_view token) {
    // Both digested first, so that the comparison takes the same time whatever their lengths.
    unsigned char a[SHA256_DIGEST_LENGTH];
    unsigned char b[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(given.data()), given.size(), a);
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), b);
    return CRYPTO_memcmp(a, b, sizeof a) == 0 && !token.empty();
}

namespace {

using archive::RecordSummary;
using archive::UnixSeconds;

archive::UnixSeconds Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An archive failure that a reload may mend (the server went, the file is locked): 503.
struct Unavailable {
    std::string detail;
};

// The archive's read-only stores, at most `connections` of them open at once: a request takes
// one when it first needs the archive and gives it back when it is answered (Release). A store
// that failed is not given back: the next request opens a new one, so that a server that went and
// came back is reached through new connections.
struct StoreLease {
    std::unique_ptr<archive::Store> store;
    std::uint64_t generation = 0;
};

class ArchiveSource {
  public:
    ArchiveSource(std::string url, archive::pg::ServerAddress address,
                  std::chrono::milliseconds timeout, int connections)
        : m_url(std::move(url)),
          m_address(std::move(address)),
          m_timeout(timeout),
          m_connections(std::max(1, connections)) {}

    bool Shared() const { return !m_url.empty(); }
    const std::string& Url() const { return m_url; }
    std::string Name() const { return Shared() ? m_address.shown : archive::DefaultArchivePath(); }

    // The request's store; nullptr when there is no archive yet (a local one not made). Throws
    // Unavailable when it cannot be opened, or none is free within the timeout.
    archive::Store* Store() {
        if (t_lease.store && t_lease.generation == m_generation.load()) return t_lease.store.get();
        Release();
        std::unique_lock lock(m_mutex);
        if (!m_freed.wait_for(lock, m_timeout,
                              [&] { return !m_idle.empty() || m_open < m_connections; })) {
            throw Unavailable{"every connection to the archive is busy"};
        }
        const std::uint64_t generation = m_generation.load();
        while (!m_idle.empty()) {
            StoreLease idle = std::move(m_idle.back());
            m_idle.pop_back();
            if (idle.generation == generation) {
                t_lease = std::move(idle);
                return t_lease.store.get();
            }
            --m_open;  // of before a failure: closed
        }
        ++m_open;
        lock.unlock();
        std::unique_ptr<archive::Store> store;
        std::string failure;
        bool missing = false;
        if (Shared()) {
            archive::Error error;
            store = archive::pg::ServerStore::Open(m_address, archive::pg::OpenMode::Read, error,
                                                   m_timeout);
            if (!store) failure = error.Message();
        } else {
            archive::SqliteOptions options;
            options.readOnly = true;
            auto opened = archive::OpenSqliteStore(archive::DefaultArchivePath(), options);
            missing = opened.error.status == archive::Status::NoArchive;
            if (!missing && !opened.error.ok()) failure = opened.error.Message();
            store = std::move(opened.store);
        }
        if (!store) {
            Closed();
            if (missing) return nullptr;
            throw Unavailable{failure};
        }
        t_lease = StoreLease{std::move(store), generation};
        return t_lease.store.get();
    }

    // The request is answered: its store goes back for the next one. A local archive's store is
    // closed instead: one opened while no writer had the file reads the file as it was then
    // (SQLite's immutable mode), so the next request opens it again to see later downloads.
    void Release() {
        if (!t_lease.store) return;
        std::lock_guard lock(m_mutex);
        if (Shared() && t_lease.generation == m_generation.load()) {
            m_idle.push_back(std::move(t_lease));
        } else {
            t_lease.store.reset();
            --m_open;
        }
        t_lease = StoreLease{};
        m_freed.notify_one();
    }

    // After an archive error: every store open now is closed when next given back or taken.
    void Reset() { ++m_generation; }

  private:
    static inline thread_local StoreLease t_lease;

    void Closed() {
        std::lock_guard lock(m_mutex);
        --m_open;
        m_freed.notify_one();
    }

    std::string m_url;
    archive::pg::ServerAddress m_address;
    std::chrono::milliseconds m_timeout;
    int m_connections;
    std::atomic<std::uint64_t> m_generation{0};
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<StoreLease> m_idle;
    int m_open = 0;  // stores open, idle or taken
};

// Throws Unavailable for an error a store reports about itself (connection, lock, damage),
// after asking for fresh stores.
void Check(const archive::Error& error, ArchiveSource& source) {
    if (error.ok()) return;
    source.Reset();
    throw Unavailable{error.Message()};
}

// The figures of each record version seen, shared by every request: a record is read and judged
// once per version, not once per page.
class FiguresCache {
  public:
    // The figures of s, read from store on a miss; none when its record is damaged or gone.
    std::optional<TripFigures> Get(archive::Store& store, ArchiveSource& source,
                                   const analysis::AlarmProfile& profile, const RecordSummary& s) {
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_entries.find(s.id);
            if (found != m_entries.end() && found->second.samples == s.sampleCount &&
                found->second.downloaded == s.lastDownloaded) {
                return found->second.figures;
            }
        }
        archive::GetResult got = store.Get(s.id);
        if (got.error.status == archive::Status::NotFound ||
            got.error.status == archive::Status::Damaged) {
            return std::nullopt;
        }
        Check(got.error, source);
        TripFigures f = FiguresOf(got.record, profile);
        Put(got.record.summary, f);
        return f;
    }

    void Put(const RecordSummary& s, const TripFigures& f) {
        std::lock_guard lock(m_mutex);
        // Bounded: a long-running server over a growing archive starts over now and then.
        if (m_entries.size() > kMaxEntries) m_entries.clear();
        m_entries[s.id] = {s.sampleCount, s.lastDownloaded, f};
    }

  private:
    static constexpr std::size_t kMaxEntries = 1'000'000;
    struct Entry {
        std::uint32_t samples = 0;
        UnixSeconds downloaded = 0;
        TripFigures figures;
    };
    std::mutex m_mutex;
    std::unordered_map<std::int64_t, Entry> m_entries;
};

// The trip pages made last, by record version and request: a page is the same for the same
// record bytes, so the next request for it is answered without painting again.
class PageCache {
  public:
    std::shared_ptr<const std::string> Find(const std::string& key) {
        std::lock_guard lock(m_mutex);
        const auto found = m_pages.find(key);
        return found == m_pages.end() ? nullptr : found->second;
    }
    void Put(const std::string& key, std::shared_ptr<const std::string> page) {
        std::lock_guard lock(m_mutex);
        if (m_pages.emplace(key, std::move(page)).second) m_order.push_back(key);
        while (m_order.size() > kMaxPages) {
            m_pages.erase(m_order.front());
            m_order.pop_front();
        }
    }

  private:
    static constexpr std::size_t kMaxPages = 64;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> m_pages;
    std::deque<std::string> m_order;  // oldest first
};

struct FleetSnapshot {
    std::vector<FleetRow> rows;
    UnixSeconds made = 0;
    std::chrono::steady_clock::time_point at;
};

class Site {
  public:
    Site(const ServeOptions& options, ArchiveSource& source, analysis::AlarmProfile profile,
         bool builtinDefault, std::string tempDir)
        : m_options(options),
          m_source(source),
          m_profile(std::make_shared<const analysis::AlarmProfile>(std::move(profile))),
          m_builtinDefault(builtinDefault),
          m_tempDir(std::move(tempDir)) {}

    void Route(httplib::Server& server);

  private:
    std::shared_ptr<const FleetSnapshot> Fleet();
    bool Authorised(const httplib::Request& req) const;

    void FleetPage(const httplib::Request& req, httplib::Response& res);
    void TripListPage(const httplib::Request& req, httplib::Response& res, bool json);
    void TripPage(const httplib::Request& req, httplib::Response& res, std::int64_t id);
    void TripFile(const httplib::Request& req, httplib::Response& res, std::int64_t id,
                  const std::string& kind);
    void LoggersApi(const httplib::Request& req, httplib::Response& res);
    void TripApi(const httplib::Request& req, httplib::Response& res, std::int64_t id);

    // The trip of id: throws Unavailable; none when there is no such trip (problem set when it
    // is there but damaged).
    std::optional<archive::ArchivedRecord> LoadArchived(std::int64_t id, std::string& problem);
    std::optional<TripRecord> LoadTrip(std::int64_t id, std::string& problem);
    // The record's signatures, each judged as `archive show` judges them.
    TripSignatures SignaturesOf(const archive::ArchivedRecord& record) const;

    const ServeOptions& m_options;
    ArchiveSource& m_source;
    std::shared_ptr<const analysis::AlarmProfile> m_profile;
    // The profile is the built-in default, whose verdict the archive keeps with each record.
    bool m_builtinDefault = false;
    std::string m_tempDir;
    FiguresCache m_figures;
    PageCache m_pages;
    std::mutex m_fleetMutex;     // one rebuild at a time
    std::mutex m_snapshotMutex;  // the pointer itself
    std::shared_ptr<const FleetSnapshot> m_snapshot;
};

QueryParams ParamsOf(const httplib::Request& req) {
    QueryParams params;
    for (const auto& [key, value] : req.params) params.emplace(key, value);
    return params;
}

device::Language LanguageOf(const httplib::Request& req) {
    return PageLanguage(req.get_header_value("Accept-Language"),
                        req.has_param("lang") ? req.get_param_value("lang") : std::string());
}

bool IsApi(const httplib::Request& req) { return req.path.rfind("/api/", 0) == 0; }

void SendHtml(httplib::Response& res, int status, std::string html) {
    res.status = status;
    res.set_content(std::move(html), "text/html; charset=utf-8");
}

void SendJson(httplib::Response& res, int status, const ApiJson& json) {
    res.status = status;
    res.set_content(cli::JsonText(json, 2) + "\n", "application/json; charset=utf-8");
}

// An error answer in the request's kind: an HTML page, or {"error": ...} for the API.
void SendError(const httplib::Request& req, httplib::Response& res, int status,
               const std::string& detail) {
    if (IsApi(req)) {
        SendJson(res, status, {{"error", detail}, {"status", status}});
    } else {
        SendHtml(res, status, ErrorHtml(status, detail, ParamsOf(req), LanguageOf(req)));
    }
}

std::string CookieToken(const httplib::Request& req) {
    const std::string cookies = req.get_header_value("Cookie");
    static constexpr std::string_view kName = "vistrel_token=";
    std::size_t at = 0;
    while (at < cookies.size()) {
        while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
        const std::size_t end = std::min(cookies.find(';', at), cookies.size());
        const std::string_view item = std::string_view(cookies).substr(at, end - at);
        if (item.substr(0, kName.size()) == kName) return std::string(item.substr(kName.size()));
        at = end;
    }
    return {};
}

bool Site::Authorised(const httplib::Request& req) const {
    if (m_options.token.empty()) return true;
    const std::string header = req.get_header_value("Authorization");
    static constexpr std::string_view kBearer = "Bearer ";
    if (header.size() > kBearer.size() && header.compare(0, kBearer.size(), kBearer) == 0) {
        return TokenMatches(std::string_view(header).substr(kBearer.size()), m_options.token);
    }
    const std::string cookie = CookieToken(req);
    return !cookie.empty() && TokenMatches(cookie, m_options.token);
}

std::shared_ptr<const FleetSnapshot> Site::Fleet() {
    // A snapshot this young is served as it is; one a little older is served while another
    // request makes the next (so that no request waits for it), and beyond that a request waits
    // for the new one or for the archive's error.
    constexpr auto kFresh = std::chrono::seconds(1);
    constexpr auto kStale = std::chrono::seconds(10);
    const auto current = [&] {
        std::lock_guard lock(m_snapshotMutex);
        return m_snapshot;
    };
    const auto age = [](const std::shared_ptr<const FleetSnapshot>& s) {
        return std::chrono::steady_clock::now() - s->at;
    };
    std::shared_ptr<const FleetSnapshot> snapshot = current();
    if (snapshot && age(snapshot) < kFresh) return snapshot;
    std::unique_lock build(m_fleetMutex, std::try_to_lock);
    if (!build.owns_lock()) {
        if (snapshot && age(snapshot) < kStale) return snapshot;
        build.lock();
    }
    snapshot = current();
    if (snapshot && age(snapshot) < kFresh) return snapshot;  // made while this one waited

    auto made = std::make_shared<FleetSnapshot>();
    made->made = Now();
    archive::Store* store = m_source.Store();
    if (store != nullptr) {
        archive::ListResult latest = store->Latest();
        Check(latest.error, m_source);
        archive::ListFilter recent;
        recent.since = OldestWindowStart(made->made);
        archive::ListResult inWindow = store->List(recent);
        Check(inWindow.error, m_source);
        made->rows = BuildFleet(
            latest.records, inWindow.records,
            [&](const RecordSummary& s) { return m_figures.Get(*store, m_source, *m_profile, s); },
            made->made);
    }
    made->at = std::chrono::steady_clock::now();
    std::lock_guard lock(m_snapshotMutex);
    m_snapshot = made;
    return made;
}

void Site::FleetPage(const httplib::Request& req, httplib::Response& res) {
    const QueryParams params = ParamsOf(req);
    const ParsedFleetQuery parsed = ParseFleetQuery(params);
    if (!parsed.error.empty()) return SendError(req, res, 400, parsed.error);
    const auto fleet = Fleet();
    const web::FleetPage page = SelectPage(fleet->rows, parsed.query);
    FleetView view{page, parsed.query, params, fleet->rows.size(), m_source.Name(), fleet->made};
    SendHtml(res, 200, FleetHtml(view, LanguageOf(req)));
}

void Site::LoggersApi(const httplib::Request& req, httplib::Response& res) {
    const ParsedFleetQuery parsed = ParseFleetQuery(ParamsOf(req));
    if (!parsed.error.empty()) return SendError(req, res, 400, parsed.error);
    const auto fleet = Fleet();
    const web::FleetPage page = SelectPage(fleet->rows, parsed.query);
    ApiJson loggers = ApiJson::array();
    for (const FleetRow* row : page.rows) loggers.push_back(FleetRowJson(*row));
    SendJson(res, 200,
             {{"loggers", std::move(loggers)},
              {"matching", page.matching},
              {"page", page.page},
              {"pages", page.pages},
              {"per_page", parsed.query.pageSize},
              {"generated", archive::IsoUtc(fleet->made)}});
}

// /trips and /api/trips: newest start first, a page at a time (limit, before).
void Site::TripListPage(const httplib::Request& req, httplib::Response& res, bool json) {
    const QueryParams params = ParamsOf(req);
    archive::ListFilter filter;
    if (req.has_param("serial") && !req.get_param_value("serial").empty()) {
        filter.serial = device::ParseSerialText(req.get_param_value("serial"));
        if (!filter.serial) return SendError(req, res, 400, "serial: the logger's serial number");
    }
    const TimeRange range = ParseTimeRange(params);
    if (!range.error.empty()) return SendError(req, res, 400, range.error);
    filter.since = range.since;
    filter.before = range.before;
    if (req.has_param("before") && !req.get_param_value("before").empty()) {
        const auto before = archive::ParseIsoDate(req.get_param_value("before"));
        if (!before) return SendError(req, res, 400, "before: not a time (YYYY-MM-DDTHH:MM:SS)");
        if (!filter.before || archive::TimeKey(*before) < archive::TimeKey(*filter.before)) {
            filter.before = before;
        }
    }
    std::string verdictError;
    const std::optional<bool> alarm = ParseVerdict(params, verdictError);
    if (!verdictError.empty()) return SendError(req, res, 400, verdictError);
    std::size_t limit = 100;
    if (req.has_param("limit") && !req.get_param_value("limit").empty()) {
        const std::string text = req.get_param_value("limit");
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
        if (ec != std::errc() || end != text.data() + text.size() || limit < 1 || limit > 1000) {
            return SendError(req, res, 400, "limit: a whole number from 1 to 1000");
        }
    }

    std::vector<TripListEntry> trips;
    std::string nextBefore;
    archive::Store* store = m_source.Store();
    if (store != nullptr) {
        // Read a batch at a time until the page is full, taking whole start times only, so that
        // the next page (before the last start time taken) misses none. A verdict asked for may
        // leave most of a batch out: at most a few batches per request.
        constexpr int kMaxBatches = 20;
        std::optional<device::LoggerTime> cursor = filter.before;
        bool more = false;
        // The verdict the archive keeps, through its index, when it is the one asked for.
        const bool stored = alarm && m_builtinDefault && store->KeepsVerdicts();
        if (stored) filter.alarm = alarm;
        for (int batch = 0; batch < kMaxBatches && trips.size() < limit; ++batch) {
            archive::ListFilter f = filter;
            f.before = cursor;
            f.limit = limit + 1;
            const archive::ListResult listed = store->List(f);
            Check(listed.error, m_source);
            const std::vector<RecordSummary>& rows = listed.records;
            const bool full = rows.size() == f.limit;
            std::size_t i = 0;
            while (i < rows.size() && trips.size() < limit) {
                std::size_t j = i;
                while (j < rows.size() && rows[j].startTime == rows[i].startTime) ++j;
                // A start time that may go on past this batch waits for the next one, unless it
                // fills the batch alone.
                if (j == rows.size() && full && i > 0) break;
                for (std::size_t k = i; k < j; ++k) {
                    std::optional<TripFigures> figures =
                        m_figures.Get(*store, m_source, *m_profile, rows[k]);
                    if (alarm && !stored && (!figures || figures->alarm != *alarm)) continue;
                    trips.push_back({rows[k], std::move(figures)});
                }
                cursor = rows[i].startTime;
                i = j;
            }
            more = i < rows.size() || full;
            if (!more) break;
        }
        if (more && cursor) nextBefore = archive::IsoLoggerTime(*cursor);
    }

    if (json) {
        ApiJson list = ApiJson::array();
        for (const TripListEntry& t : trips) list.push_back(TripSummaryJson(t.summary, t.figures));
        ApiJson answer = {{"trips", std::move(list)}};
        answer["next_before"] = nextBefore.empty() ? ApiJson(nullptr) : ApiJson(nextBefore);
        return SendJson(res, 200, answer);
    }
    SendHtml(res, 200, TripListHtml(trips, params, nextBefore, LanguageOf(req)));
}

std::optional<archive::ArchivedRecord> Site::LoadArchived(std::int64_t id, std::string& problem) {
    archive::Store* store = m_source.Store();
    if (store == nullptr) return std::nullopt;
    archive::GetResult got = store->Get(id);
    if (got.error.status == archive::Status::NotFound) return std::nullopt;
    if (got.error.status == archive::Status::Damaged) {
        problem = got.error.Message();
        return std::nullopt;
    }
    Check(got.error, m_source);
    return std::move(got.record);
}

std::optional<TripRecord> Site::LoadTrip(std::int64_t id, std::string& problem) {
    auto archived = LoadArchived(id, problem);
    if (!archived) return std::nullopt;
    return MakeTripRecord(std::move(*archived), m_profile);
}

TripSignatures Site::SignaturesOf(const archive::ArchivedRecord& record) const {
    TripSignatures signatures;
    const RecordSummary& s = record.summary;
    const std::string serial = archive::SerialTextOf(s);
    const archive::Sha256Digest sha = archive::RecordSha256(record);
    const auto trusted = archive::ReadTrustedKeys(archive::TrustedKeyFiles());
    if (m_source.Shared()) {
        // Every host's uploaded trail: a record's id is each host's own, so the signatures of
        // this record are those over its bytes.
        auto* server = dynamic_cast<archive::pg::ServerStore*>(m_source.Store());
        if (server == nullptr) return signatures;
        const archive::pg::ServerTrails trails = server->ListTrails({.serial = serial});
        Check(trails.error, m_source);
        std::vector<archive::AuditEntry> signed_;
        for (const archive::pg::TrailEntry& t : trails.entries) {
            if (t.entry.kind == archive::audit_kind::kSigned) signed_.push_back(t.entry);
        }
        for (archive::JudgedSignature& j : archive::JudgeSignatures(signed_, sha, trusted)) {
            if (j.check.matchesRecord) signatures.judged.push_back(std::move(j));
        }
        return signatures;
    }
    const archive::AuditListResult trail = archive::ListAudit(
        archive::DefaultArchivePath(),
        {.serial = serial, .recordId = s.id, .kind = std::string(archive::audit_kind::kSigned)});
    if (!trail.error.ok()) {
        signatures.problem = trail.error.Message();
        return signatures;
    }
    signatures.judged = archive::JudgeSignatures(trail.entries, sha, trusted);
    return signatures;
}

// What the signatures add to a trip page's cache key: each one and its judgement, which a new
// signature or a changed trusted keys file changes.
std::string SignaturesKey(const TripSignatures& signatures) {
    std::string key = "/s";
    if (!signatures.problem.empty()) key += "!" + signatures.problem;
    for (const archive::JudgedSignature& j : signatures.judged) {
        key += ":" + std::to_string(j.seq) + "@" + std::to_string(j.signature.statement.at) +
               (j.check.valid ? "v" : "") + (j.check.matchesRecord ? "m" : "") +
               (j.check.trustedAs ? "t" + *j.check.trustedAs : "");
    }
    return key;
}

void Site::TripPage(const httplib::Request& req, httplib::Response& res, std::int64_t id) {
    std::string problem;
    auto archived = LoadArchived(id, problem);
    if (!archived) return SendError(req, res, problem.empty() ? 404 : 500, problem);
    const device::Language language = LanguageOf(req);
    const QueryParams params = ParamsOf(req);
    TripSignatures signatures = SignaturesOf(*archived);
    // The page of a record version is made once for each way it is asked for (language, links)
    // and for each state of its signatures.
    const archive::RecordSummary& s = archived->summary;
    const std::string key = std::to_string(s.id) + "/" + std::to_string(s.sampleCount) + "/" +
                            std::to_string(s.lastDownloaded) + "/" +
                            (language == device::Language::English ? "en" : "zh") +
                            SignaturesKey(signatures) + QueryString(params);
    if (const auto page = m_pages.Find(key)) return SendHtml(res, 200, *page);
    const TripRecord trip = MakeTripRecord(std::move(*archived), m_profile);
    const TripFigures figures = FiguresOf(trip.archived, *m_profile);
    m_figures.Put(trip.archived.summary, figures);
    TripView view = MakeTripView(trip, figures, *m_profile, language);
    view.signatures = std::move(signatures);
    view.zoneOffset = m_options.zoneOffset;
    auto page = std::make_shared<const std::string>(TripHtml(view, params, language));
    m_pages.Put(key, page);
    SendHtml(res, 200, *page);
}

void Site::TripApi(const httplib::Request& req, httplib::Response& res, std::int64_t id) {
    std::string problem;
    const auto trip = LoadTrip(id, problem);
    if (!trip)
        return SendError(req, res, problem.empty() ? 404 : 500,
                         problem.empty() ? "no trip " + std::to_string(id) : problem);
    const TripFigures figures = FiguresOf(trip->archived, *m_profile);
    const viewer::ChartRecord& c = *trip->chart;
    const std::string verdict = c.verdict && m_options.verdictJson
                                    ? m_options.verdictJson(*m_profile, *c.verdict, *c.record)
                                    : std::string();
    ApiJson json = TripJson(*trip, figures, verdict);
    json["signatures"] = SignaturesJson(SignaturesOf(trip->archived), m_options.zoneOffset);
    SendJson(res, 200, json);
}

void Site::TripFile(const httplib::Request& req, httplib::Response& res, std::int64_t id,
                    const std::string& kind) {
    std::string problem;
    const auto trip = LoadTrip(id, problem);
    if (!trip) return SendError(req, res, problem.empty() ? 404 : 500, problem);
    const std::string serial = archive::SerialTextOf(trip->archived.summary);
    const std::string name = serial + "-" + std::to_string(id);
    std::optional<std::string> bytes;
    std::string type;
    std::string reason;
    if (kind == "report.pdf") {
        // As archive export makes it: the trip's id, in the loggers' zone, with the signatures
        // this PC's trail holds over its bytes (the shared archive keeps none).
        viewer::ReportProof proof;
        if (m_source.Shared()) {
            proof.archiveId = id;
            proof.sharedArchive = true;
        } else {
            proof = viewer::ArchivedProof(*trip->chart->record, id);
        }
        proof.zoneOffset = m_options.zoneOffset;
        bytes = ReportPdf(*trip->chart, proof, m_tempDir, reason);
        type = "application/pdf";
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".pdf\"");
    } else if (kind == "record.csv") {
        bytes = RecordCsvText(*trip);
        type = "text/csv; charset=utf-8";
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".csv\"");
    } else {
        bytes = RecordWorkbook(id, m_source.Url(), reason);
        type = "application/vnd.ms-excel";
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".xls\"");
    }
    if (!bytes) return SendError(req, res, 500, reason);
    res.status = 200;
    res.set_content(std::move(*bytes), type);
}

// Headers of every answer: nothing may run or load from elsewhere, nothing is kept.
void SecureHeaders(httplib::Response& res) {
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
                   "frame-ancestors 'none'; base-uri 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
}

std::int64_t IdOf(const httplib::Request& req) {
    std::int64_t id = 0;
    const std::string text = req.matches[1];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    return ec == std::errc() && end == text.data() + text.size() ? id : -1;
}

void Site::Route(httplib::Server& server) {
    // Before any route: the method, the token, the size of what was sent.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        SecureHeaders(res);
        const bool login = req.path == "/login";
        if (req.method != "GET" && req.method != "HEAD" && !(login && req.method == "POST")) {
            res.set_header("Allow", login ? "GET, HEAD, POST" : "GET, HEAD");
            SendError(req, res, 405, req.method);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!login && req.path != "/static/web.css" && !Authorised(req)) {
            if (!IsApi(req)) {
                res.set_header("WWW-Authenticate", "Bearer");
            } else {
                res.set_header("WWW-Authenticate", "Bearer realm=\"vistrel\"");
            }
            SendError(req, res, 401, {});
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    const auto guarded = [this](auto handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            try {
                handler(req, res);
            } catch (const Unavailable& u) {
                m_source.Reset();
                res.set_header("Retry-After", "5");
                SendError(req, res, 503, u.detail);
            } catch (const std::exception& e) {
                SendError(req, res, 500, e.what());
            }
            m_source.Release();
        };
    };

    server.Get("/", guarded([this](const auto& req, auto& res) { FleetPage(req, res); }));
    server.Get("/trips",
               guarded([this](const auto& req, auto& res) { TripListPage(req, res, false); }));
    server.Get(R"(/trips/([0-9]{1,18}))",
               guarded([this](const auto& req, auto& res) { TripPage(req, res, IdOf(req)); }));
    server.Get(R"(/trips/([0-9]{1,18})/(report\.pdf|record\.csv|record\.xls))",
               guarded([this](const auto& req, auto& res) {
                   TripFile(req, res, IdOf(req), req.matches[2]);
               }));
    server.Get("/api/loggers",
               guarded([this](const auto& req, auto& res) { LoggersApi(req, res); }));
    server.Get("/api/trips",
               guarded([this](const auto& req, auto& res) { TripListPage(req, res, true); }));
    server.Get(R"(/api/trips/([0-9]{1,18}))",
               guarded([this](const auto& req, auto& res) { TripApi(req, res, IdOf(req)); }));
    server.Get("/static/web.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(StyleSheet()), "text/css; charset=utf-8");
    });
    server.Get("/login", [](const httplib::Request& req, httplib::Response& res) {
        SendHtml(res, 200, SignInHtml(false, LanguageOf(req)));
    });
    server.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string token = req.has_param("token") ? req.get_param_value("token") : "";
        if (m_options.token.empty() || !TokenMatches(token, m_options.token)) {
            return SendHtml(res, 401, SignInHtml(true, LanguageOf(req)));
        }
        // The browser keeps the token for this site's requests; script cannot read it.
        res.set_header("Set-Cookie",
                       "vistrel_token=" + m_options.token + "; Path=/; HttpOnly; SameSite=Strict");
        res.status = 303;
        res.set_header("Location", "/");
    });
    // Anything else: no such page (no file is ever served from a path).
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        SecureHeaders(res);
        SendError(req, res, res.status, res.status == 404 ? req.path : std::string());
    });
}

std::atomic<httplib::Server*> g_server{nullptr};

// Without a session (a service, cron) Qt says it picked a runtime folder of its own: nothing the
// server's user can act on.
QtMessageHandler g_previousHandler = nullptr;
void QuietAboutRuntimeFolder(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    if (message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR"))) return;
    if (g_previousHandler != nullptr) g_previousHandler(type, context, message);
}

void StopOnSignal(int) {
    if (httplib::Server* s = g_server.load()) s->stop();
}

}  // namespace

int Serve(const ServeOptions& options, const std::function<void(const std::string&)>& announce) {
    // The verdicts' profile, found once at the start.
    analysis::AlarmProfile profile;
    bool builtinDefault = false;
    if (options.profileName.empty() || options.profileName == analysis::kDefaultProfileName) {
        profile = analysis::DefaultProfile(analysis::ProfileFolders());
        for (const analysis::ListedProfile& p :
             analysis::ListProfiles(analysis::ProfileFolders())) {
            if (p.name == analysis::kDefaultProfileName) {
                builtinDefault = p.origin == analysis::ProfileOrigin::Builtin;
            }
        }
    } else {
        analysis::ParsedProfile parsed =
            analysis::FindProfile(options.profileName, analysis::ProfileFolders());
        if (!parsed.profile) {
            announce("serve: profile: " + parsed.error->Message());
            return 2;
        }
        profile = std::move(*parsed.profile);
    }
    archive::pg::ServerAddress address;
    if (!options.archiveUrl.empty()) {
        std::string refused;
        if (!archive::pg::ParseServerAddress(options.archiveUrl, address, refused)) {
            announce("serve: --archive: " + refused);
            return 2;
        }
        if (!address.warning.empty()) announce("warning: " + address.warning);
    }

    // The report's fonts need a GUI application: the offscreen platform, no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    viewer::MakeReportsReproducible();
    g_previousHandler = qInstallMessageHandler(&QuietAboutRuntimeFolder);
    int argc = 1;
    char name[] = "vistrel-cli";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);

    // A private folder for the reports on their way into an answer.
    std::string temp = (std::filesystem::temp_directory_path() / "vistrel-serve-XXXXXX").string();
    if (::mkdtemp(temp.data()) == nullptr) {
        announce("serve: cannot make a temporary folder in " +
                 std::filesystem::temp_directory_path().string());
        return 1;
    }

    ArchiveSource source(options.archiveUrl, address, options.timeout, options.connections);
    Site site(options, source, std::move(profile), builtinDefault, temp);
    httplib::Server server;
    const int threads = std::max(2, options.threads);
    server.new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<std::size_t>(threads));
    };
    // Limits: a request is a GET of a few hundred bytes (a sign-in form at most), read within
    // a few seconds.
    server.set_payload_max_length(4096);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(30, 0);
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(1000);
    server.set_tcp_nodelay(true);
    // The library listens with a queue of 5 connections: too few for a few dozen clients that
    // connect at once (the rest would wait for the kernel's retry, a second or more). The socket
    // is noted here and listened on again with the system's queue once bound.
    int listening = -1;
    server.set_socket_options([&listening](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening = sock;
    });
    site.Route(server);

    int status = 0;
    int port = options.listen.port;
    if (port == 0) {
        port = server.bind_to_any_port(options.listen.host);
    } else if (!server.bind_to_port(options.listen.host, port)) {
        port = -1;
    }
    if (port >= 0 && listening >= 0) ::listen(listening, SOMAXCONN);
    if (port < 0) {
        announce("serve: cannot listen on " + options.listen.host + ":" +
                 std::to_string(options.listen.port));
        status = 1;
    } else {
        const bool v6 = options.listen.host.find(':') != std::string::npos;
        const std::string url = "http://" +
                                (v6 ? "[" + options.listen.host + "]" : options.listen.host) + ":" +
                                std::to_string(port) + "/";
        announce("Serving " + source.Name() + " at " + url +
                 (options.token.empty() ? "" : " (every request needs the token)"));
        g_server = &server;
        struct sigaction action {};
        action.sa_handler = StopOnSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        ::signal(SIGPIPE, SIG_IGN);
        server.listen_after_bind();
        g_server = nullptr;
    }
    std::error_code ec;
    std::filesystem::remove_all(temp, ec);
    return status;
}

}  // namespace web
