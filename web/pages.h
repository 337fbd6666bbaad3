// SPDX-License-Identifier: GPL-3.0-or-later
// The web overview's pages as HTML, in Chinese or English: the fleet, a logger's trips, one trip,
// an error, the sign-in form; Every value from the archive (a note, a
// host, a serial) goes through Escape, so that outside text shows as text. Plain HTML and one
// style sheet; no script. Pure: no Qt, no server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/signature.h"
#include "device/settings_block.h"
#include "viewer/report_model.h"
#include "viewer/verdict_model.h"
#include "web/fleet.h"

namespace web {

// The page's language: lang=zh|en when given, else the first of Chinese and English the
// browser's Accept-Language prefers (by its q-values), else Chinese.
device::Language PageLanguage(std::string_view acceptLanguage, std::string_view langParam);

// Text for HTML (element content and quoted attribute values alike): & < > " ' as entities, a
// control character or a byte that is no valid UTF-8 as U+FFFD.
std::string Escape(std::string_view text);

// "?a=1&b=x%20y" of params (percent-encoded), "" without any.
std::string QueryString(const QueryParams& params);

// The style sheet the pages link to (/static/web.css).
std::string_view StyleSheet();

struct FleetView {
    const FleetPage& page;
    const FleetQuery& query;
    const QueryParams& params;  // as the request gave them, for the links
    std::size_t loggers = 0;    // in the archive
    std::string archiveName;    // where the data comes from, shown in the footer
    archive::UnixSeconds generated = 0;
};
std::string FleetHtml(const FleetView& view, device::Language language);

// A trip's signatures as its page shows them: those the trail holds for the record (over the
// shared archive, every host's trail: those over the record's bytes), each judged.
struct TripSignatures {
    std::vector<archive::JudgedSignature> judged;
    std::string problem;  // the trail could not be read: why (outside text)
};

struct TripView {
    archive::RecordSummary summary;
    TripFigures figures;
    std::string note;  // the note as text (outside text)
    viewer::ReportModel report;
    viewer::VerdictModel verdict;
    std::string profile;  // the profile's title
    std::string svg;      // the graph, an <svg> element
    TripSignatures signatures;
    std::string zoneOffset;  // the logger's zone ("+08:00"), "" when unknown
};
std::string TripHtml(const TripView& view, const QueryParams& params, device::Language language);

// A logger's trips (or all trips), newest first, with the verdict of each.
struct TripListEntry {
    archive::RecordSummary summary;
    std::optional<TripFigures> figures;  // none: its record could not be read
};
std::string TripListHtml(const std::vector<TripListEntry>& trips, const QueryParams& params,
                         const std::string& nextBefore, device::Language language);

// A page for a failure: 400, 401, 404, 405, 413, 503 ...; detail is shown escaped.
std::string ErrorHtml(int status, std::string_view detail, const QueryParams& params,
                      device::Language language);

// The sign-in form for a server that needs a token; failed says a token was refused.
std::string SignInHtml(bool failed, device::Language language);

// "PASS" / "ALARM" in the language.
std::string VerdictWord(bool alarm, device::Language language);

// "2023-05-07 08:30:00" of the logger's clock; "2026-12-24 18:46 UTC" of a download time.
std::string LoggerTimeText(const device::LoggerTime& t);
std::string UtcText(archive::UnixSeconds seconds);
// A moment to the second: "2026-12-26 12:40:05 UTC"; in a zone "2026-12-26 20:40:05 +08:00",
// or as ISO 8601 "2026-12-26T20:40:05+08:00" ("" when zoneOffset is no "+HH:MM"/"-HH:MM").
std::string UtcSecondsText(archive::UnixSeconds seconds);
std::string ZonedText(archive::UnixSeconds seconds, std::string_view zoneOffset, bool iso = false);

}  // namespace web
