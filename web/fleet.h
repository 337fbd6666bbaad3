// SPDX-License-Identifier: GPL-3.0-or-later
// The web overview's model of the fleet: what one archived trip gives (its verdict, the share of
// time inside the limits, the time out of them, the host and the clock's drift), one row per
// logger built from its newest trip and the trips of the last 7, 30 and 90 days, and the
// filter, order and page a request asks for. Pure: no Qt, no server.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/alarm_profile.h"
#include "archive/archive.h"

namespace web {

// What one trip's bytes say, worked out once per record version.
struct TripFigures {
    bool alarm = false;                 // the verdict under the server's profile
    std::optional<double> insideShare;  // 0..1 of the samples inside every limit; none: no samples
    std::uint32_t excursions = 0;       // runs beyond a limit, both series
    std::uint64_t outsideSeconds = 0;   // samples beyond any limit, one interval each
    std::string host;                   // the machine that downloaded it
    // The logger's clock as the download read it, less the download time (UTC), in seconds;
    // none without a clock reading.
    std::optional<std::int64_t> clockDriftSeconds;
};

TripFigures FiguresOf(const archive::ArchivedRecord& record, const analysis::AlarmProfile& profile);

// The periods a fleet row counts excursions over, in days back from now.
inline constexpr std::array<int, 3> kWindowDays = {7, 30, 90};

struct WindowFigures {
    std::uint32_t trips = 0;
    std::uint32_t excursions = 0;
    std::uint64_t outsideSeconds = 0;
};

struct FleetRow {
    std::string serial;           // the serial's text: one row each
    archive::RecordSummary last;  // the logger's newest trip
    TripFigures figures;          // of that trip
    std::array<WindowFigures, kWindowDays.size()> windows;
};

// A logger time of the UTC clock at seconds (the archive compares trips by the logger's clock,
// which keeps no zone); none outside the logger's years.
std::optional<device::LoggerTime> LoggerTimeAt(archive::UnixSeconds seconds);
// The start of the oldest period before now: the trips a fleet needs start at or after it.
std::optional<device::LoggerTime> OldestWindowStart(archive::UnixSeconds now);

// One row per logger, that is per serial's text, with the trips of recent (any order) counted in
// each period they started in. latest holds the archive's newest trip of each stored serial
// number; a logger whose serial gives another's number (a serial that is no digits) is hidden
// behind it there, and gets its row from its newest trip in recent. figures gives a trip's
// figures (none: its record could not be read, and it counts as nothing).
using FiguresLookup = std::function<std::optional<TripFigures>(const archive::RecordSummary&)>;
std::vector<FleetRow> BuildFleet(const std::vector<archive::RecordSummary>& latest,
                                 const std::vector<archive::RecordSummary>& recent,
                                 const FiguresLookup& figures, archive::UnixSeconds now);

enum class SortKey {
    Serial,
    Type,
    Start,
    Stop,
    Verdict,
    Inside,
    Excursions7,
    Outside7,
    Excursions30,
    Outside30,
    Excursions90,
    Outside90,
    Download,
    Host,
    Drift,
};
// The key's name in a query ("serial", "start", "out30", ...), and back.
std::string_view SortKeyName(SortKey key);
std::optional<SortKey> SortKeyNamed(std::string_view name);

inline constexpr std::size_t kDefaultPageSize = 50;
inline constexpr std::size_t kMaxPageSize = 500;

// What a request asks of the fleet (the page's query and /api/loggers alike).
struct FleetQuery {
    std::string serial;                       // the serial's text contains it; empty: all
    std::optional<device::LoggerTime> since;  // the newest trip started at or after
    std::optional<device::LoggerTime> until;  // ... and before (a date: before its end)
    std::optional<bool> alarm;                // the newest trip's verdict
    SortKey sort = SortKey::Serial;
    bool descending = false;
    std::size_t page = 1;  // from 1
    std::size_t pageSize = kDefaultPageSize;
};

// The parameters of a query as given; a parameter that is missing counts as not given.
using QueryParams = std::multimap<std::string, std::string, std::less<>>;

struct ParsedFleetQuery {
    FleetQuery query;
    std::string error;  // the first bad parameter, for a 400 answer
};
ParsedFleetQuery ParseFleetQuery(const QueryParams& params);

// "since"/"until" as a time range: a date, or a date with a time; until as a date means up to
// that day's end. Error text when malformed.
struct TimeRange {
    std::optional<device::LoggerTime> since;
    std::optional<device::LoggerTime> before;
    std::string error;
};
TimeRange ParseTimeRange(const QueryParams& params);

// "pass"/"alarm" (none for missing or empty); error when it is anything else.
std::optional<bool> ParseVerdict(const QueryParams& params, std::string& error);

struct FleetPage {
    std::vector<const FleetRow*> rows;  // the rows of this page, in order
    std::size_t matching = 0;           // rows that pass the filter
    std::size_t page = 1;
    std::size_t pages = 1;
};
FleetPage SelectPage(const std::vector<FleetRow>& fleet, const FleetQuery& query);

}  // namespace web
