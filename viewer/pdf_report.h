// The record's PDF report on A4 with Qt's own PDF writer: page 1 the logger, the record, the
// limits, the logger's figures beside the computed ones, the excursions and the graph; then every
// sample in a table, several columns to a page; "n / N" on each page. Fonts are embedded, so
// that Chinese, ℃ and %RH print anywhere. Needs a QGuiApplication (the offscreen platform will
// do). Written to a temporary file and renamed, so a failed save leaves no half a file.
#pragma once

#include <string>

#include "viewer/record_chart.h"

class QPainter;
class QRectF;

namespace viewer {

struct ReportOutcome {
    bool ok = false;
    std::string path;
    std::string reason;  // why it failed
    int pages = 0;
};

ReportOutcome WriteReport(const ChartRecord& record, const std::string& path);

// "报告保存失败：<path>\n<reason>" in the logger's language.
std::string ReportFailureText(const ReportOutcome& outcome, device::Language language);

// The graph as the report draws it, into any painter's rectangle.
void PaintGraph(QPainter& painter, const QRectF& area, const ChartRecord& record,
                device::Language language);

}  // namespace viewer
