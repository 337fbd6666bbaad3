// SPDX-License-Identifier: GPL-3.0-or-later
// What the window's chart and the report's graph paint alike, so that both read the same: the
// legend (each series, its limits, and each shading) and the time labels below the plot. Qt Gui
// only.
#pragma once

#include <QColor>
#include <QFontMetricsF>
#include <QRectF>
#include <QString>
#include <functional>
#include <vector>

#include "device/settings_block.h"
#include "viewer/chart_scale.h"

class QPainter;

namespace viewer {

struct ChartRecord;

struct LegendItem {
    QColor colour;
    Qt::PenStyle style;  // Qt::NoPen: a shaded area
    QString text;
};
// The record's entries in the language: humidity's only for a humidity record.
std::vector<LegendItem> LegendItems(const ChartRecord& record, device::Language language);

// Where each entry goes, from the legend's top left, in rows that fit width.
struct LegendLayout {
    std::vector<QPointF> at;
    double key = 0;  // the length of a line or swatch
    double rowHeight = 0;
    double height = 0;
};
LegendLayout LayOutLegend(const std::vector<LegendItem>& items, const QFontMetricsF& metrics,
                          double width, double key);

// Draws a text in a rectangle with drawText's flags (the report lists what it draws).
using TextPainter = std::function<void(const QRectF&, int, const QString&)>;

void PaintLegend(QPainter& painter, const QPointF& origin, const std::vector<LegendItem>& items,
                 const LegendLayout& layout, const QFontMetricsF& metrics, const TextPainter& text);

// The time labels' rectangles on a row at top: centred under their time on the plot (x0..x1 over
// plotLeft..plotRight), kept inside left..right; a label that would touch the one before gives
// way, except the record's last.
struct PlacedLabel {
    QRectF rect;
    QString text;
};
std::vector<PlacedLabel> PlaceTimeLabels(const std::vector<TimeLabel>& labels,
                                         const QFontMetricsF& metrics, double x0, double x1,
                                         double plotLeft, double plotRight, double left,
                                         double right, double top);

}  // namespace viewer
