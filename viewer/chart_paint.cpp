// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/chart_paint.h"

#include <QPainter>
#include <algorithm>

#include "viewer/chart_record.h"
#include "viewer/chart_style.h"
#include "viewer/report_model.h"
#include "viewer/verdict_model.h"

namespace viewer {
namespace {

QString Utf8(const char* s) { return QString::fromUtf8(s); }

}  // namespace

std::vector<LegendItem> LegendItems(const ChartRecord& r, device::Language language) {
    using namespace chart_style;
    const Texts& x = TextsFor(language);
    const bool english = language == device::Language::English;
    const QString sep = english ? QStringLiteral(" ") : QString();
    const QString t = Utf8(x.temperature);
    const QString h = Utf8(x.humidity);
    const bool fahrenheit = r.analysis && r.analysis->fahrenheit;
    std::vector<LegendItem> items = {
        {kTemperature, Qt::SolidLine, t + " (" + Utf8(fahrenheit ? "℉" : "℃") + ")"},
        {kTempHigh, Qt::DashLine, t + sep + Utf8(x.highLimit)},
        {kTempLow, Qt::DashLine, t + sep + Utf8(x.lowLimit)},
        {kTempAboveShade, Qt::NoPen, t + sep + Utf8(x.above) + sep + Utf8(x.highLimit)},
        {kTempBelowShade, Qt::NoPen, t + sep + Utf8(x.below) + sep + Utf8(x.lowLimit)},
    };
    if (!r.humidity.empty() && r.analysis && r.analysis->humidity) {
        items.push_back({kHumidity, Qt::SolidLine, h + " (%RH)"});
        items.push_back({kHumLimit, Qt::DashDotLine,
                         h + sep + Utf8(x.highLimit) + (english ? " / " : "/") + Utf8(x.lowLimit)});
        items.push_back({kHumAboveShade, Qt::NoPen,
                         h + sep + Utf8(x.above) + sep + Utf8(x.highLimit) + Utf8(x.band)});
        items.push_back({kHumBelowShade, Qt::NoPen,
                         h + sep + Utf8(x.below) + sep + Utf8(x.lowLimit) + Utf8(x.band)});
    }
    if (r.verdict && r.verdict->firstAlarmIndex)
        items.push_back(
            {kAlarmMarkColour, Qt::SolidLine, Utf8(VerdictTextsFor(language).firstAlarm)});
    return items;
}

LegendLayout LayOutLegend(const std::vector<LegendItem>& items, const QFontMetricsF& fm,
                          double width, double key) {
    LegendLayout l;
    l.key = key;
    l.rowHeight = fm.lineSpacing() * 1.2;
    const double gap = fm.averageCharWidth() * 2.5;
    double x = 0;
    double y = 0;
    for (const LegendItem& item : items) {
        const double w = key + fm.averageCharWidth() + fm.horizontalAdvance(item.text) + 1;
        if (x > 0 && x + w > width) {
            x = 0;
            y += l.rowHeight;
        }
        l.at.push_back(QPointF(x, y));
        x += w + gap;
    }
    l.height = items.empty() ? 0 : y + l.rowHeight;
    return l;
}

void PaintLegend(QPainter& p, const QPointF& origin, const std::vector<LegendItem>& items,
                 const LegendLayout& l, const QFontMetricsF& fm, const TextPainter& text) {
    const double lh = fm.lineSpacing();
    for (std::size_t i = 0; i < items.size() && i < l.at.size(); ++i) {
        const LegendItem& item = items[i];
        const QPointF at = origin + l.at[i];
        if (item.style == Qt::NoPen) {
            p.fillRect(QRectF(at.x(), at.y() + lh * 0.15, l.key, lh * 0.7), item.colour);
        } else {
            QPen pen(item.colour, std::max(1.5, lh * 0.12));
            pen.setStyle(item.style);
            p.setPen(pen);
            p.drawLine(QPointF(at.x(), at.y() + lh / 2), QPointF(at.x() + l.key, at.y() + lh / 2));
        }
        p.setPen(Qt::black);
        const double w = fm.horizontalAdvance(item.text) + 1;
        text(QRectF(at.x() + l.key + fm.averageCharWidth(), at.y(), w, lh),
             static_cast<int>((Qt::AlignLeft | Qt::AlignVCenter).toInt()), item.text);
    }
}

std::vector<PlacedLabel> PlaceTimeLabels(const std::vector<TimeLabel>& labels,
                                         const QFontMetricsF& fm, double x0, double x1,
                                         double plotLeft, double plotRight, double left,
                                         double right, double top) {
    std::vector<PlacedLabel> placed;
    if (!(x1 > x0)) return placed;
    const double gap = fm.averageCharWidth();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const QString text = QString::fromStdString(labels[i].text);
        const double w = fm.horizontalAdvance(text) + 1;
        const double cx = plotLeft + (labels[i].x - x0) / (x1 - x0) * (plotRight - plotLeft);
        const double lx = std::clamp(cx - w / 2, left, std::max(left, right - w));
        const QRectF rect(lx, top, std::min(w, right - left), fm.lineSpacing());
        const bool last = i + 1 == labels.size();
        if (last) {
            // The last label stays; those it would touch give way.
            while (!placed.empty() && placed.back().rect.right() + gap > rect.left())
                placed.pop_back();
        } else if (!placed.empty() && placed.back().rect.right() + gap > rect.left()) {
            continue;
        }
        placed.push_back({rect, text});
    }
    return placed;
}

}  // namespace viewer
