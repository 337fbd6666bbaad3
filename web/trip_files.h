// SPDX-License-Identifier: GPL-3.0-or-later
// What the web overview makes of one archived record on request: the graph as SVG drawn by the
// report's painter, the trip page's model, the PDF report, the CSV, the workbook and the trip's
// JSON. Qt Gui (a QGuiApplication must exist) and the command line's JSON.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "analysis/alarm_profile.h"
#include "archive/archive.h"
#include "viewer/chart_record.h"
#include "viewer/report_proof.h"
#include "web/pages.h"

namespace web {

// The record with its analysis and verdict, ready for the graph and the report.
struct TripRecord {
    archive::ArchivedRecord archived;
    std::shared_ptr<const viewer::ChartRecord> chart;
};
TripRecord MakeTripRecord(archive::ArchivedRecord archived,
                          std::shared_ptr<const analysis::AlarmProfile> profile);

// The graph as an <svg> element (no XML prologue), width x height user units.
std::string GraphSvg(const viewer::ChartRecord& chart, device::Language language, int width = 900,
                     int height = 460);

TripView MakeTripView(const TripRecord& trip, const TripFigures& figures,
                      const analysis::AlarmProfile& profile, device::Language language);

// The report's PDF as bytes, written through a file of dir (removed again); none with reason.
std::optional<std::string> ReportPdf(const viewer::ChartRecord& chart,
                                     const viewer::ReportProof& proof, const std::string& dir,
                                     std::string& reason);

std::string RecordCsvText(const TripRecord& trip);

// The workbook of the archived record, made by this program's own `archive export` in a process
// of its own (the workbook builder ends its process on a failed call); none with reason.
std::optional<std::string> RecordWorkbook(std::int64_t id, const std::string& archiveUrl,
                                          std::string& reason);

using ApiJson = nlohmann::ordered_json;
// A trip as /api/trips lists it.
ApiJson TripSummaryJson(const archive::RecordSummary& s, const std::optional<TripFigures>& f);
// A logger as /api/loggers lists it.
ApiJson FleetRowJson(const FleetRow& row);
// A trip's signatures for /api/trips/ID: one object each
// (signer, meaning, comment, time in UTC and in the loggers' zone, key, fingerprint, whether
// valid, over this record's bytes and trusted, and the problem); {"error": ...} when unreadable.
ApiJson SignaturesJson(const TripSignatures& signatures, const std::string& zoneOffset);
// One trip with its record, analysis and verdict (/api/trips/ID).
// verdictJson is the verdict's JSON text (ServeOptions::verdictJson).
ApiJson TripJson(const TripRecord& trip, const TripFigures& figures,
                 const std::string& verdictJson);

}  // namespace web
