// SPDX-License-Identifier: GPL-3.0-or-later
// The record's PDF report on A4 with Qt's own PDF writer: page 1 the logger, the record, the
// limits, the logger's figures beside the computed ones, the excursions and the graph; then every
// sample in a table, several columns to a page; "n / N" on each page. Fonts are embedded, so
// that Chinese, ℃ and %RH print anywhere. Needs a QGuiApplication (the offscreen platform will
// do). Written to a temporary file and renamed, so a failed save leaves no half a file.
#pragma once

#include <string>
#include <vector>

#include "viewer/chart_record.h"
#include "viewer/report_proof.h"

class QPainter;
class QRectF;

namespace viewer {

// A text as the report drew it: its page (from 1), the rectangle it was given, in points from the
// page's top left corner, and the text. Every word of the text lies inside the rectangle.
struct ReportText {
    int page = 0;
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    std::string text;
};

struct ReportOutcome {
    bool ok = false;
    std::string path;
    std::string reason;  // why it failed
    int pages = 0;
    // The part of each page that is drawn on (inside the margins), in points.
    double areaLeft = 0;
    double areaTop = 0;
    double areaRight = 0;
    double areaBottom = 0;
    std::vector<ReportText> texts;  // every text drawn, when asked for
};

// The PDF writer lists the document's fonts in the order of Qt's hash tables, which a random
// seed shuffles per process; with this called once at start, before any Qt object exists, the
// report of a record is the same bytes every time it is made (the creation date is the
// record's own). Both programs that write reports call it.
void MakeReportsReproducible();

// Every page carries the record's digest and proof's archive id, page 1 proof's signatures, and
// the PDF the record's attachment (viewer/report_proof.h).
ReportOutcome WriteReport(const ChartRecord& record, const std::string& path,
                          bool listTexts = false, const ReportProof& proof = {});

// "报告保存失败：<path>\n<reason>" in the logger's language.
std::string ReportFailureText(const ReportOutcome& outcome, device::Language language);

// The graph as the report draws it, into any painter's rectangle.
void PaintGraph(QPainter& painter, const QRectF& area, const ChartRecord& record,
                device::Language language);

}  // namespace viewer
