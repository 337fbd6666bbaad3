#include "viewer/pdf_report.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPolygonF>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

#include "device/history_layout.h"
#include "viewer/column_reduction.h"
#include "viewer/report_model.h"

namespace viewer {
namespace {

constexpr int kResolution = 300;  // dots per inch of the page's coordinates
constexpr double kMm = kResolution / 25.4;
constexpr double kMargin = 15 * kMm;

const QColor kTemperatureColour(0xC0, 0x39, 0x2B);
const QColor kHumidityColour(0x21, 0x61, 0x9C);
const QColor kRuleColour(0x99, 0x99, 0x99);

QString Utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
QString Utf8(const char* s) { return QString::fromUtf8(s); }

// drawText's flags argument from alignment flags.
int Flags(Qt::Alignment a) { return static_cast<int>(a.toInt()); }

// Latin text, ℃ and ℉ from DejaVu Sans, Chinese from a CJK font; both embedded by the PDF
// writer. (The CJK font's own ℃ does not survive the PDF writer's embedding.)
QFont ReportFont(double points, bool bold = false) {
    static const QStringList families = [] {
        QStringList list;
        for (const char* name :
             {"DejaVu Sans", "WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans SC"}) {
            if (QFontDatabase::hasFamily(QString::fromUtf8(name))) list << QString::fromUtf8(name);
        }
        return list;
    }();
    QFont font;
    font.setFamilies(families);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Draws label/value rows from y; returns the y below them.
double DrawRows(QPainter& p, double x, double y, double width, const std::vector<Row>& rows) {
    const QFontMetricsF fm(p.font(), p.device());
    const double line = fm.lineSpacing() * 1.25;
    double labelWidth = width * 0.3;
    for (const Row& r : rows)
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(Utf8(r.label)));
    labelWidth = std::min(labelWidth + 3 * kMm, width * 0.6);
    for (const Row& r : rows) {
        p.drawText(QRectF(x, y, labelWidth, line), Qt::AlignLeft | Qt::AlignVCenter, Utf8(r.label));
        p.drawText(QRectF(x + labelWidth, y, width - labelWidth, line),
                   Qt::AlignLeft | Qt::AlignVCenter, Utf8(r.value));
        y += line;
    }
    return y;
}

double DrawHeading(QPainter& p, double x, double y, double width, const char* text) {
    p.save();
    p.setFont(ReportFont(11, true));
    const QFontMetricsF fm(p.font(), p.device());
    const double h = fm.lineSpacing() * 1.3;
    p.drawText(QRectF(x, y, width, h), Qt::AlignLeft | Qt::AlignBottom, Utf8(text));
    p.setPen(QPen(kRuleColour, 0.3 * kMm));
    p.drawLine(QPointF(x, y + h + 0.5 * kMm), QPointF(x + width, y + h + 0.5 * kMm));
    p.restore();
    return y + h + 2 * kMm;
}

// A table with a bold header row; widths are shares of width.
double DrawTable(QPainter& p, double x, double y, double width, const std::vector<double>& shares,
                 const std::vector<QString>& header,
                 const std::vector<std::vector<QString>>& rows) {
    const QFontMetricsF fm(p.font(), p.device());
    const double line = fm.lineSpacing() * 1.25;
    const auto drawRow = [&](const std::vector<QString>& cells) {
        double cx = x;
        for (std::size_t i = 0; i < cells.size() && i < shares.size(); ++i) {
            const double w = width * shares[i];
            p.drawText(QRectF(cx, y, w - 1 * kMm, line), Qt::AlignLeft | Qt::AlignVCenter,
                       cells[i]);
            cx += w;
        }
        y += line;
    };
    p.save();
    QFont bold = p.font();
    bold.setBold(true);
    p.setFont(bold);
    drawRow(header);
    p.restore();
    for (const auto& r : rows) drawRow(r);
    return y;
}

void DrawPageNumber(QPainter& p, const QRectF& page, int n, int total) {
    p.save();
    p.setFont(ReportFont(8));
    p.drawText(QRectF(page.left(), page.bottom() - 6 * kMm, page.width(), 6 * kMm),
               Qt::AlignHCenter | Qt::AlignBottom,
               QString::number(n) + QStringLiteral(" / ") + QString::number(total));
    p.restore();
}

struct TableLayout {
    int rowsPerPage = 1;
    int groupsPerPage = 1;
    std::vector<double> columnWidths;
    double groupWidth = 0;
    int pages = 0;
};

// The sample table's column headers: number, time, temperature, humidity.
std::vector<QString> SampleHeaders(const Texts& x, const std::string& unit, bool humidity) {
    std::vector<QString> headers = {Utf8(x.sample), Utf8(x.time),
                                    Utf8(x.temperature) + " " + Utf8(unit)};
    if (humidity) headers.push_back(Utf8(x.humidity) + " %RH");
    return headers;
}

TableLayout LayoutTable(QPainter& p, const QRectF& page, std::size_t samples,
                        const std::vector<QString>& headers) {
    TableLayout t;
    p.setFont(ReportFont(7.5));
    const QFontMetricsF fm(p.font(), p.device());
    QFont bold = p.font();
    bold.setBold(true);
    const QFontMetricsF boldMetrics(bold, p.device());
    const double pad = 2 * kMm;
    const QString widest[4] = {QStringLiteral("32767"), QStringLiteral("46/12/30 23:59:59"),
                               QStringLiteral("-3276.8"), QStringLiteral("-3276.8")};
    for (std::size_t k = 0; k < headers.size() && k < 4; ++k) {
        t.columnWidths.push_back(
            std::max(fm.horizontalAdvance(widest[k]), boldMetrics.horizontalAdvance(headers[k])) +
            pad);
    }
    t.groupWidth = 4 * kMm;
    for (const double w : t.columnWidths) t.groupWidth += w;
    t.groupsPerPage = std::max(1, static_cast<int>((page.width() + 4 * kMm) / t.groupWidth));
    // Heading, column header and the page number take their share of the height.
    const double usable = page.height() - 22 * kMm;
    t.rowsPerPage = std::max(1, static_cast<int>(usable / fm.lineSpacing()));
    const std::size_t perPage = static_cast<std::size_t>(t.rowsPerPage * t.groupsPerPage);
    t.pages = static_cast<int>((samples + perPage - 1) / perPage);
    return t;
}

void DrawSamplePage(QPainter& p, const QRectF& page, const ChartRecord& r, const TableLayout& t,
                    std::size_t firstSample, const Texts& x, const std::string& unit) {
    p.setFont(ReportFont(7.5));
    const QFontMetricsF fm(p.font(), p.device());
    const double top = DrawHeading(p, page.left(), page.top(), page.width(), x.samplesHeading);
    const std::size_t n = r.temperature.size();
    const bool humidity = !r.humidity.empty();
    const std::vector<QString> headers = SampleHeaders(x, unit, humidity);
    const Qt::Alignment align[4] = {Qt::AlignRight, Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight};
    for (int g = 0; g < t.groupsPerPage; ++g) {
        const std::size_t from =
            firstSample + static_cast<std::size_t>(g) * static_cast<std::size_t>(t.rowsPerPage);
        if (from >= n) break;
        const std::size_t to = std::min(n, from + static_cast<std::size_t>(t.rowsPerPage));
        // One text block per column: a line per sample.
        QString columns[4];
        for (std::size_t i = from; i < to; ++i) {
            const SampleCells c = SampleRow(*r.record, *r.analysis, i);
            const char* sep = i + 1 < to ? "\n" : "";
            columns[0] += Utf8(c.number) + sep;
            columns[1] += Utf8(c.time) + sep;
            columns[2] += Utf8(c.temperature) + sep;
            if (humidity) columns[3] += Utf8(c.humidity) + sep;
        }
        double cx = page.left() + g * t.groupWidth;
        const double height = fm.lineSpacing() * static_cast<double>(to - from + 1);
        for (std::size_t k = 0; k < t.columnWidths.size(); ++k) {
            const double w = t.columnWidths[k] - 1 * kMm;
            p.save();
            QFont bold = p.font();
            bold.setBold(true);
            p.setFont(bold);
            p.drawText(QRectF(cx, top, w, fm.lineSpacing()), Flags(align[k] | Qt::AlignTop),
                       headers[k]);
            p.restore();
            p.drawText(QRectF(cx, top + fm.lineSpacing(), w, height),
                       Flags(align[k] | Qt::AlignTop), columns[k]);
            cx += t.columnWidths[k];
        }
    }
}

}  // namespace

void PaintGraph(QPainter& p, const QRectF& area, const ChartRecord& r, device::Language language) {
    const Texts& x = TextsFor(language);
    p.save();
    p.setFont(ReportFont(7));
    const QFontMetricsF fm(p.font(), p.device());
    const bool humidity = !r.humidity.empty() && r.analysis && r.analysis->humidity;
    const double left = fm.horizontalAdvance(QStringLiteral("-888.8")) + fm.lineSpacing() * 2;
    const double right = humidity ? left : 4 * kMm;
    const double bottom = fm.lineSpacing() * 4.5;
    const QRectF plot(area.left() + left, area.top() + fm.lineSpacing(),
                      area.width() - left - right, area.height() - bottom - fm.lineSpacing());
    p.setPen(QPen(kRuleColour, 0.2 * kMm));
    p.drawRect(plot);
    if (!r.analysis || r.temperature.empty()) {
        p.drawText(plot, Qt::AlignCenter, Utf8(x.noRecord));
        p.restore();
        return;
    }
    const analysis::RecordAnalysis& a = *r.analysis;
    const double step = TimeStep(r);
    const double lastX =
        r.temperature.size() > 1 ? static_cast<double>(r.temperature.size() - 1) * step : step;
    const auto [tlo, thi] =
        ValueRange(r.temperature, a.temperature.highTenths, a.temperature.lowTenths);
    double hlo = 0, hhi = 100;
    if (humidity) {
        std::tie(hlo, hhi) = ValueRange(r.humidity, a.humidity->highTenths, a.humidity->lowTenths);
    }
    const auto px = [&](double v) { return plot.left() + v / lastX * plot.width(); };
    const auto pyT = [&](double v) {
        return plot.bottom() - (v - tlo) / (thi - tlo) * plot.height();
    };
    const auto pyH = [&](double v) {
        return plot.bottom() - (v - hlo) / (hhi - hlo) * plot.height();
    };

    // Excursions shaded: temperature over the plot's height, humidity as a band along the top.
    p.setClipRect(plot);
    for (const analysis::Excursion& e : a.temperature.excursions) {
        const double from = px(static_cast<double>(e.first) * step);
        const double to = px(static_cast<double>(e.first + e.samples) * step);
        p.fillRect(QRectF(from, plot.top(), std::max(to - from, 0.3 * kMm), plot.height()),
                   e.direction == analysis::Direction::Above ? QColor(231, 76, 60, 45)
                                                             : QColor(52, 152, 219, 45));
    }
    if (humidity) {
        for (const analysis::Excursion& e : a.humidity->excursions) {
            const double from = px(static_cast<double>(e.first) * step);
            const double to = px(static_cast<double>(e.first + e.samples) * step);
            p.fillRect(
                QRectF(from, plot.top(), std::max(to - from, 0.3 * kMm), plot.height() * 0.04),
                e.direction == analysis::Direction::Above ? QColor(142, 68, 173, 120)
                                                          : QColor(22, 160, 133, 120));
        }
    }
    // Grid and the value axes.
    const int ticks = 5;
    for (int k = 0; k <= ticks; ++k) {
        const double y = plot.bottom() - plot.height() * k / ticks;
        p.setPen(QPen(QColor(0xDD, 0xDD, 0xDD), 0.15 * kMm));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    // The series, two points per column of a quarter millimetre at most.
    const auto columns = static_cast<std::size_t>(std::max(1.0, plot.width() / (0.25 * kMm)));
    const auto line = [&](const std::vector<std::int16_t>& s, const QColor& colour, auto toY) {
        QPolygonF poly;
        for (const ChartPoint& q : ReduceToColumns(s, step, 0, lastX, columns))
            poly << QPointF(px(q.x), toY(q.y));
        p.setPen(QPen(colour, 0.25 * kMm));
        p.drawPolyline(poly);
    };
    const auto limit = [&](double y, const QColor& colour, Qt::PenStyle style) {
        QPen pen(colour, 0.3 * kMm);
        pen.setStyle(style);
        p.setPen(pen);
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    };
    line(r.temperature, kTemperatureColour, pyT);
    limit(pyT(a.temperature.highTenths / 10.0), QColor(0xE6, 0x7E, 0x22), Qt::DashLine);
    limit(pyT(a.temperature.lowTenths / 10.0), QColor(0x29, 0x80, 0xB9), Qt::DashLine);
    if (humidity) {
        line(r.humidity, kHumidityColour, pyH);
        limit(pyH(a.humidity->highTenths / 10.0), QColor(0x8E, 0x44, 0xAD), Qt::DashDotLine);
        limit(pyH(a.humidity->lowTenths / 10.0), QColor(0x8E, 0x44, 0xAD), Qt::DashDotLine);
    }
    p.setClipping(false);

    // Labels: values on the sides, the logger's clock below.
    p.setPen(Qt::black);
    const double lh = fm.lineSpacing();
    for (int k = 0; k <= ticks; ++k) {
        const double y = plot.bottom() - plot.height() * k / ticks;
        const double t = tlo + (thi - tlo) * k / ticks;
        p.drawText(QRectF(plot.left() - left + lh * 1.5, y - lh / 2, left - lh * 1.5 - 1 * kMm, lh),
                   Qt::AlignRight | Qt::AlignVCenter, Utf8(FixedText(t, 1)));
        if (humidity) {
            const double h = hlo + (hhi - hlo) * k / ticks;
            p.drawText(QRectF(plot.right() + 1 * kMm, y - lh / 2, right - lh * 1.5, lh),
                       Qt::AlignLeft | Qt::AlignVCenter, Utf8(FixedText(h, 1)));
        }
    }
    const std::string unit = a.fahrenheit ? "℉" : "℃";
    p.save();
    p.translate(area.left() + lh, plot.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-plot.height() / 2, -lh, plot.height(), lh * 1.2), Qt::AlignCenter,
               Utf8(x.temperature) + " (" + Utf8(unit) + ")");
    p.restore();
    if (humidity) {
        p.save();
        p.translate(area.right() - lh * 0.2, plot.center().y());
        p.rotate(-90);
        p.drawText(QRectF(-plot.height() / 2, -lh, plot.height(), lh * 1.2), Qt::AlignCenter,
                   Utf8(x.humidity) + " (%RH)");
        p.restore();
    }
    const int timeLabels = 4;
    for (int k = 0; k <= timeLabels; ++k) {
        const double xv = lastX * k / timeLabels;
        const auto i = static_cast<std::size_t>(
            std::clamp(std::round(xv / step), 0.0, static_cast<double>(a.times.size() - 1)));
        const double cx = px(xv);
        const double w = fm.horizontalAdvance(QStringLiteral("88/88/88 88:88:88")) + lh;
        const Qt::Alignment al = k == 0            ? Qt::AlignLeft
                                 : k == timeLabels ? Qt::AlignRight
                                                   : Qt::AlignHCenter;
        const double lx = k == 0 ? cx : k == timeLabels ? cx - w : cx - w / 2;
        p.drawText(QRectF(lx, plot.bottom() + 1 * kMm, w, lh), Flags(al | Qt::AlignTop),
                   Utf8(device::FormatLoggerTime(a.times[i])));
    }
    p.drawText(QRectF(plot.left(), plot.bottom() + lh * 1.3, plot.width(), lh), Qt::AlignCenter,
               Utf8(x.time));
    // A legend row.
    double lx = plot.left();
    const double ly = plot.bottom() + lh * 2.8;
    const auto legend = [&](const QColor& colour, Qt::PenStyle style, const QString& text,
                            bool area_) {
        if (area_) {
            p.fillRect(QRectF(lx, ly + lh * 0.2, 5 * kMm, lh * 0.6), colour);
        } else {
            QPen pen(colour, 0.35 * kMm);
            pen.setStyle(style);
            p.setPen(pen);
            p.drawLine(QPointF(lx, ly + lh / 2), QPointF(lx + 5 * kMm, ly + lh / 2));
        }
        p.setPen(Qt::black);
        const double w = fm.horizontalAdvance(text);
        p.drawText(QRectF(lx + 6 * kMm, ly, w + 1, lh), Qt::AlignLeft | Qt::AlignVCenter, text);
        lx += 6 * kMm + w + 4 * kMm;
    };
    const QString t = Utf8(x.temperature);
    legend(kTemperatureColour, Qt::SolidLine, t, false);
    legend(QColor(0xE6, 0x7E, 0x22), Qt::DashLine, t + " " + Utf8(x.highLimit), false);
    legend(QColor(0x29, 0x80, 0xB9), Qt::DashLine, t + " " + Utf8(x.lowLimit), false);
    legend(QColor(231, 76, 60, 70), Qt::SolidLine, Utf8(x.above), true);
    legend(QColor(52, 152, 219, 70), Qt::SolidLine, Utf8(x.below), true);
    if (humidity) legend(kHumidityColour, Qt::SolidLine, Utf8(x.humidity), false);
    p.restore();
}

ReportOutcome WriteReport(const ChartRecord& r, const std::string& path) {
    ReportOutcome outcome;
    outcome.path = path;
    if (!r.record || !r.analysis) {
        outcome.reason = "no record";
        return outcome;
    }
    QSaveFile file(Utf8(path));
    if (!file.open(QIODevice::WriteOnly)) {
        outcome.reason = file.errorString().toStdString();
        return outcome;
    }
    const ReportModel m = MakeReportModel(*r.record, *r.analysis);
    const Texts& x = TextsFor(m.language);
    {
        QPdfWriter writer(&file);
        writer.setResolution(kResolution);
        writer.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        writer.setTitle(Utf8(x.reportTitle) + " " + Utf8(m.logger.front().value));
        writer.setCreator(QStringLiteral("vistrel"));
        QPainter p;
        if (!p.begin(&writer)) {
            file.cancelWriting();
            outcome.reason = "the PDF writer could not start";
            return outcome;
        }
        const QRectF page(kMargin, kMargin, writer.width() - 2 * kMargin,
                          writer.height() - 2 * kMargin);
        const bool humidity = !r.humidity.empty();
        TableLayout table =
            LayoutTable(p, page, r.temperature.size(), SampleHeaders(x, m.unit, humidity));
        const int total = 1 + table.pages;

        // Page 1.
        p.setFont(ReportFont(16, true));
        const QFontMetricsF titleMetrics(p.font(), p.device());
        p.drawText(QRectF(page.left(), page.top(), page.width(), titleMetrics.lineSpacing()),
                   Qt::AlignLeft | Qt::AlignTop,
                   Utf8(x.reportTitle) + "  " + Utf8(m.logger.front().value));
        double y = page.top() + titleMetrics.lineSpacing() * 1.4;
        const double half = page.width() / 2 - 3 * kMm;
        const double rightX = page.left() + page.width() / 2 + 3 * kMm;
        p.setFont(ReportFont(9));
        double yl = DrawHeading(p, page.left(), y, half, x.loggerHeading);
        p.setFont(ReportFont(9));
        yl = DrawRows(p, page.left(), yl, half, m.logger);
        yl = DrawHeading(p, page.left(), yl + 2 * kMm, half, x.recordHeading);
        p.setFont(ReportFont(9));
        yl = DrawRows(p, page.left(), yl, half, m.record);
        double yr = DrawHeading(p, rightX, y, half, x.limitsHeading);
        p.setFont(ReportFont(9));
        yr = DrawRows(p, rightX, yr, half, m.limits);
        yr = DrawHeading(p, rightX, yr + 2 * kMm, half, x.inside);
        p.setFont(ReportFont(9));
        yr = DrawRows(p, rightX, yr, half, m.inside);
        y = std::max(yl, yr) + 2 * kMm;

        y = DrawHeading(p, page.left(), y, page.width(), x.statisticsHeading);
        p.setFont(ReportFont(9));
        std::vector<std::vector<QString>> stats;
        for (const StatisticRow& s : m.statistics) {
            stats.push_back({Utf8(s.label), Utf8(s.logger),
                             Utf8(s.computed) + (s.differs ? "  " + Utf8(x.differs) : QString()),
                             Utf8(s.firstReached)});
        }
        y = DrawTable(p, page.left(), y, page.width(), {0.34, 0.2, 0.22, 0.24},
                      {Utf8(x.figure), Utf8(x.byLogger), Utf8(x.computed), Utf8(x.firstReached)},
                      stats);
        if (m.anyDifference) {
            p.drawText(QRectF(page.left(), y, page.width(), 5 * kMm),
                       Qt::AlignLeft | Qt::AlignVCenter, Utf8(x.differsNote));
            y += 5 * kMm;
        }
        y = DrawHeading(p, page.left(), y + 2 * kMm, page.width(), x.excursionsHeading);
        p.setFont(ReportFont(9));
        std::vector<std::vector<QString>> excursions;
        for (const ExcursionRow& e : m.excursions) {
            excursions.push_back(
                {Utf8(e.label), Utf8(e.count), Utf8(e.total), Utf8(e.longest), Utf8(e.first)});
        }
        y = DrawTable(
            p, page.left(), y, page.width(), {0.23, 0.07, 0.17, 0.36, 0.17},
            {QString(), Utf8(x.count), Utf8(x.totalDuration), Utf8(x.longest), Utf8(x.firstStart)},
            excursions);
        y = DrawHeading(p, page.left(), y + 2 * kMm, page.width(), x.graphHeading);
        const double graphBottom = page.bottom() - 8 * kMm;
        if (graphBottom - y > 30 * kMm) {
            PaintGraph(p, QRectF(page.left(), y, page.width(), graphBottom - y), r, m.language);
        }
        DrawPageNumber(p, page, 1, total);

        // The sample table.
        const std::size_t perPage = static_cast<std::size_t>(table.rowsPerPage) *
                                    static_cast<std::size_t>(table.groupsPerPage);
        for (int k = 0; k < table.pages; ++k) {
            if (!writer.newPage()) {
                p.end();
                file.cancelWriting();
                outcome.reason = "the PDF writer could not start a new page";
                return outcome;
            }
            DrawSamplePage(p, page, r, table, static_cast<std::size_t>(k) * perPage, x, m.unit);
            DrawPageNumber(p, page, k + 2, total);
        }
        p.end();
        outcome.pages = total;
    }
    if (!file.commit()) {
        outcome.reason = file.errorString().toStdString();
        outcome.pages = 0;
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

std::string ReportFailureText(const ReportOutcome& outcome, device::Language language) {
    const Texts& x = TextsFor(language);
    return std::string(x.saveFailed) + outcome.path + "\n" + outcome.reason;
}

}  // namespace viewer
