// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/fleet.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <tuple>

#include "analysis/record_analysis.h"

namespace web {
namespace {

void MarkOutside(std::vector<bool>& outside, const analysis::SeriesAnalysis& series) {
    for (const analysis::Excursion& e : series.excursions) {
        for (std::size_t i = e.first; i < e.first + e.samples && i < outside.size(); ++i) {
            outside[i] = true;
        }
    }
}

}  // namespace

TripFigures FiguresOf(const archive::ArchivedRecord& record,
                      const analysis::AlarmProfile& profile) {
    TripFigures f;
    f.host = record.host;
    const device::DownloadedRecord download = archive::ToDownloaded(record);
    const analysis::RecordAnalysis a = analysis::Analyse(download);
    f.alarm = analysis::Judge(profile, download).alarm;

    const std::size_t samples = download.sampleCount();
    std::vector<bool> outside(samples, false);
    MarkOutside(outside, a.temperature);
    f.excursions = static_cast<std::uint32_t>(a.temperature.excursions.size());
    if (a.humidity) {
        MarkOutside(outside, *a.humidity);
        f.excursions += static_cast<std::uint32_t>(a.humidity->excursions.size());
    }
    const auto out = static_cast<std::uint64_t>(std::count(outside.begin(), outside.end(), true));
    f.outsideSeconds = out * a.intervalSeconds;
    if (samples > 0) f.insideShare = 1.0 - static_cast<double>(out) / static_cast<double>(samples);

    if (record.clockReading) {
        // The drift measured at the download, against the PC's clock in the logger's zone.
        f.clockDriftSeconds = archive::StoredDrift(record);
    } else if (download.settings) {
        // A record archived before the drift was kept: its clock, read as UTC, less the
        // download's time.
        if (const auto clock = device::CalendarSeconds(download.settings->clock)) {
            f.clockDriftSeconds = *clock - record.summary.lastDownloaded;
        }
    }
    return f;
}

std::optional<device::LoggerTime> LoggerTimeAt(archive::UnixSeconds seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return std::nullopt;
    const int year = tm.tm_year + 1900 - 1980;
    if (year < 0 || year > 255) return std::nullopt;
    return device::LoggerTime{
        static_cast<std::uint8_t>(year),       static_cast<std::uint8_t>(tm.tm_mon + 1),
        static_cast<std::uint8_t>(tm.tm_mday), static_cast<std::uint8_t>(tm.tm_hour),
        static_cast<std::uint8_t>(tm.tm_min),  static_cast<std::uint8_t>(tm.tm_sec)};
}

std::optional<device::LoggerTime> OldestWindowStart(archive::UnixSeconds now) {
    return LoggerTimeAt(now - std::int64_t{kWindowDays.back()} * 86400);
}

std::vector<FleetRow> BuildFleet(const std::vector<archive::RecordSummary>& latest,
                                 const std::vector<archive::RecordSummary>& recent,
                                 const FiguresLookup& figures, archive::UnixSeconds now) {
    std::vector<FleetRow> rows;
    rows.reserve(latest.size());
    std::map<std::string, std::size_t, std::less<>> rowOf;  // by the serial's text
    const auto add = [&](std::string serial, const archive::RecordSummary& s) {
        FleetRow row;
        row.serial = std::move(serial);
        row.last = s;
        if (auto f = figures(s)) row.figures = std::move(*f);
        rowOf.emplace(row.serial, rows.size());
        rows.push_back(std::move(row));
    };
    for (const archive::RecordSummary& s : latest) add(archive::SerialTextOf(s), s);
    // The loggers hidden behind another of the same stored number: each one's newest recent trip.
    std::map<std::string, const archive::RecordSummary*> hidden;
    for (const archive::RecordSummary& s : recent) {
        std::string serial = archive::SerialTextOf(s);
        if (rowOf.contains(serial)) continue;
        const archive::RecordSummary*& newest = hidden[std::move(serial)];
        const auto key = [](const archive::RecordSummary& r) {
            return std::pair(archive::TimeKey(r.startTime), r.id);
        };
        if (newest == nullptr || key(s) > key(*newest)) newest = &s;
    }
    for (const auto& [serial, s] : hidden) add(serial, *s);

    std::array<std::uint64_t, kWindowDays.size()> from{};
    for (std::size_t w = 0; w < kWindowDays.size(); ++w) {
        const auto start = LoggerTimeAt(now - std::int64_t{kWindowDays[w]} * 86400);
        from[w] = start ? archive::TimeKey(*start) : 0;
    }
    for (const archive::RecordSummary& s : recent) {
        const auto found = rowOf.find(archive::SerialTextOf(s));
        if (found == rowOf.end()) continue;
        FleetRow& row = rows[found->second];
        const std::uint64_t key = archive::TimeKey(s.startTime);
        if (key < from.back()) continue;
        const auto f = s.id == row.last.id ? std::optional<TripFigures>(row.figures) : figures(s);
        if (!f) continue;
        for (std::size_t w = 0; w < kWindowDays.size(); ++w) {
            if (key < from[w]) continue;
            WindowFigures& wf = row.windows[w];
            ++wf.trips;
            wf.excursions += f->excursions;
            wf.outsideSeconds += f->outsideSeconds;
        }
    }
    return rows;
}

namespace {

struct SortName {
    SortKey key;
    std::string_view name;
};
constexpr SortName kSortNames[] = {
    {SortKey::Serial, "serial"},      {SortKey::Type, "type"},
    {SortKey::Start, "start"},        {SortKey::Stop, "stop"},
    {SortKey::Verdict, "verdict"},    {SortKey::Inside, "inside"},
    {SortKey::Excursions7, "exc7"},   {SortKey::Outside7, "out7"},
    {SortKey::Excursions30, "exc30"}, {SortKey::Outside30, "out30"},
    {SortKey::Excursions90, "exc90"}, {SortKey::Outside90, "out90"},
    {SortKey::Download, "download"},  {SortKey::Host, "host"},
    {SortKey::Drift, "drift"},
};

const std::string* Param(const QueryParams& params, std::string_view name) {
    const auto found = params.find(name);
    return found == params.end() || found->second.empty() ? nullptr : &found->second;
}

bool ParseCount(const std::string& text, std::size_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string_view SortKeyName(SortKey key) {
    for (const SortName& s : kSortNames) {
        if (s.key == key) return s.name;
    }
    return "serial";
}

std::optional<SortKey> SortKeyNamed(std::string_view name) {
    for (const SortName& s : kSortNames) {
        if (s.name == name) return s.key;
    }
    return std::nullopt;
}

TimeRange ParseTimeRange(const QueryParams& params) {
    TimeRange range;
    if (const std::string* since = Param(params, "since")) {
        range.since = archive::ParseIsoDate(*since);
        if (range.since && !device::IsCalendarTime(*range.since)) range.since.reset();
        if (!range.since) range.error = "since: not a date (YYYY-MM-DD[THH:MM[:SS]])";
    }
    if (const std::string* until = Param(params, "until"); until && range.error.empty()) {
        range.before = archive::ParseIsoDate(*until);
        if (range.before && !device::IsCalendarTime(*range.before)) range.before.reset();
        if (!range.before) {
            range.error = "until: not a date (YYYY-MM-DD[THH:MM[:SS]])";
        } else if (until->size() == 10) {
            device::AddSeconds(*range.before, 86400);  // the whole day
        } else {
            device::AddSeconds(*range.before, 1);  // up to and including that second
        }
    }
    return range;
}

std::optional<bool> ParseVerdict(const QueryParams& params, std::string& error) {
    const std::string* verdict = Param(params, "verdict");
    if (verdict == nullptr) return std::nullopt;
    if (*verdict == "pass") return false;
    if (*verdict == "alarm") return true;
    error = "verdict: pass or alarm";
    return std::nullopt;
}

ParsedFleetQuery ParseFleetQuery(const QueryParams& params) {
    ParsedFleetQuery parsed;
    FleetQuery& q = parsed.query;
    if (const std::string* serial = Param(params, "serial")) {
        if (serial->size() > 32) {
            parsed.error = "serial: at most 32 characters";
            return parsed;
        }
        q.serial = *serial;
    }
    TimeRange range = ParseTimeRange(params);
    if (!range.error.empty()) {
        parsed.error = range.error;
        return parsed;
    }
    q.since = range.since;
    q.until = range.before;
    q.alarm = ParseVerdict(params, parsed.error);
    if (!parsed.error.empty()) return parsed;
    if (const std::string* sort = Param(params, "sort")) {
        const auto key = SortKeyNamed(*sort);
        if (!key) {
            parsed.error = "sort: no such column";
            return parsed;
        }
        q.sort = *key;
    }
    if (const std::string* order = Param(params, "order")) {
        if (*order != "asc" && *order != "desc") {
            parsed.error = "order: asc or desc";
            return parsed;
        }
        q.descending = *order == "desc";
    }
    if (const std::string* page = Param(params, "page")) {
        if (!ParseCount(*page, q.page) || q.page < 1) {
            parsed.error = "page: a whole number from 1";
            return parsed;
        }
    }
    if (const std::string* size = Param(params, "per_page")) {
        if (!ParseCount(*size, q.pageSize) || q.pageSize < 1 || q.pageSize > kMaxPageSize) {
            parsed.error = "per_page: a whole number from 1 to " + std::to_string(kMaxPageSize);
            return parsed;
        }
    }
    return parsed;
}

namespace {

// The value a row sorts by; none sorts last whichever the order.
using SortValue = std::optional<std::tuple<double, std::string>>;

SortValue ValueOf(const FleetRow& r, SortKey key) {
    const auto number = [](double v) { return SortValue(std::tuple(v, std::string())); };
    const auto window = [&](std::size_t w, bool outside) {
        return number(outside ? static_cast<double>(r.windows[w].outsideSeconds)
                              : static_cast<double>(r.windows[w].excursions));
    };
    switch (key) {
        case SortKey::Serial:
            return SortValue(std::tuple(static_cast<double>(r.last.serial), r.serial));
        case SortKey::Type:
            return number(static_cast<double>(r.last.type));
        case SortKey::Start:
            return number(static_cast<double>(archive::TimeKey(r.last.startTime)));
        case SortKey::Stop:
            return number(static_cast<double>(archive::TimeKey(r.last.stopTime)));
        case SortKey::Verdict:
            return number(r.figures.alarm ? 1 : 0);
        case SortKey::Inside:
            if (!r.figures.insideShare) return std::nullopt;
            return number(*r.figures.insideShare);
        case SortKey::Excursions7:
            return window(0, false);
        case SortKey::Outside7:
            return window(0, true);
        case SortKey::Excursions30:
            return window(1, false);
        case SortKey::Outside30:
            return window(1, true);
        case SortKey::Excursions90:
            return window(2, false);
        case SortKey::Outside90:
            return window(2, true);
        case SortKey::Download:
            return number(static_cast<double>(r.last.lastDownloaded));
        case SortKey::Host:
            return SortValue(std::tuple(0.0, r.figures.host));
        case SortKey::Drift:
            if (!r.figures.clockDriftSeconds) return std::nullopt;
            return number(static_cast<double>(*r.figures.clockDriftSeconds));
    }
    return std::nullopt;
}

bool Matches(const FleetRow& r, const FleetQuery& q) {
    if (!q.serial.empty() && r.serial.find(q.serial) == std::string::npos) {
        return false;
    }
    const std::uint64_t start = archive::TimeKey(r.last.startTime);
    if (q.since && start < archive::TimeKey(*q.since)) return false;
    if (q.until && start >= archive::TimeKey(*q.until)) return false;
    if (q.alarm && r.figures.alarm != *q.alarm) return false;
    return true;
}

}  // namespace

FleetPage SelectPage(const std::vector<FleetRow>& fleet, const FleetQuery& query) {
    struct Keyed {
        SortValue value;
        const FleetRow* row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(fleet.size());
    for (const FleetRow& r : fleet) {
        if (Matches(r, query)) keyed.push_back({ValueOf(r, query.sort), &r});
    }
    // Stable, and the serial breaks ties, so that a page holds the same rows on every instance.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.value.has_value() != b.value.has_value()) return a.value.has_value();
        if (a.value && *a.value != *b.value) {
            return query.descending ? *b.value < *a.value : *a.value < *b.value;
        }
        return std::tie(a.row->last.serial, a.row->serial) <
               std::tie(b.row->last.serial, b.row->serial);
    });
    FleetPage page;
    page.matching = keyed.size();
    page.pages = std::max<std::size_t>(1, (keyed.size() + query.pageSize - 1) / query.pageSize);
    page.page = std::min(query.page, page.pages);
    const std::size_t first = (page.page - 1) * query.pageSize;
    for (std::size_t i = first; i < keyed.size() && i < first + query.pageSize; ++i) {
        page.rows.push_back(keyed[i].row);
    }
    return page;
}

}  // namespace web
