// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/record_chart.h"

#include <QCategoryAxis>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPen>
#include <QTimer>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "device/history_layout.h"
#include "info/device_texts.h"
#include "viewer/chart_paint.h"
#include "viewer/chart_style.h"
#include "viewer/column_reduction.h"
#include "viewer/report_model.h"
#include "viewer/verdict_model.h"

namespace viewer {
namespace {

constexpr double kWheelStep = 1.25;
// Pixels per value tick at least, and the space a time label takes (as a share of its width).
constexpr double kTickSpacing = 40;
constexpr double kLabelSpacing = 1.25;

QString Utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QList<QPointF> ToPoints(const std::vector<ChartPoint>& points) {
    QList<QPointF> list;
    list.reserve(static_cast<qsizetype>(points.size()));
    for (const ChartPoint& p : points) list.append(QPointF(p.x, p.y));
    return list;
}

QLineSeries* LimitLine(QChart* chart, const QColor& colour, Qt::PenStyle style) {
    auto* line = new QLineSeries(chart);
    QPen pen(colour);
    pen.setStyle(style);
    pen.setWidthF(1.5);
    line->setPen(pen);
    return line;
}

}  // namespace

RecordChartView::RecordChartView(QWidget* parent) : QChartView(parent) {
    Build();
    setRubberBand(QChartView::RectangleRubberBand);
    setRenderHint(QPainter::Antialiasing, false);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
}

RecordChartView::~RecordChartView() = default;

void RecordChartView::Build() {
    m_pChart = new QChart();
    // The time labels, the time axis's title and the legend are painted below the plot by
    // drawForeground, as the report paints them: the chart's own truncate and overlap.
    m_pChart->legend()->setVisible(false);
    m_pChart->setMargins(QMargins(4, 4, 4, 4));
    // A blurred shadow costs more than the whole plot to paint.
    m_pChart->setDropShadowEnabled(false);
    m_pChart->setBackgroundRoundness(0);

    using namespace chart_style;
    m_pTemperature = new QLineSeries(m_pChart);
    m_pTemperature->setPen(QPen(kTemperature, 1.2));
    m_pTemperature->setMarkerSize(7);
    m_pHumidity = new QLineSeries(m_pChart);
    m_pHumidity->setPen(QPen(kHumidity, 1.2));
    m_pHumidity->setMarkerSize(7);
    m_pTempHigh = LimitLine(m_pChart, kTempHigh, Qt::DashLine);
    m_pTempLow = LimitLine(m_pChart, kTempLow, Qt::DashLine);
    m_pHumHigh = LimitLine(m_pChart, kHumLimit, Qt::DashDotLine);
    m_pHumLow = LimitLine(m_pChart, kHumLimit, Qt::DashDotLine);
    for (QLineSeries* s :
         {m_pTemperature, m_pTempHigh, m_pTempLow, m_pHumidity, m_pHumHigh, m_pHumLow}) {
        m_pChart->addSeries(s);
    }

    m_pTimeAxis = new QCategoryAxis(m_pChart);
    m_pTimeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_pTimeAxis->setLabelsVisible(false);
    m_pTimeAxis->setTitleVisible(false);
    m_pTempAxis = new QValueAxis(m_pChart);
    m_pHumAxis = new QValueAxis(m_pChart);
    m_pHumAxis->setGridLineVisible(false);  // the grid follows the temperature's ticks
    m_pChart->addAxis(m_pTimeAxis, Qt::AlignBottom);
    m_pChart->addAxis(m_pTempAxis, Qt::AlignLeft);
    m_pChart->addAxis(m_pHumAxis, Qt::AlignRight);
    for (QLineSeries* s : {m_pTemperature, m_pTempHigh, m_pTempLow}) {
        s->attachAxis(m_pTimeAxis);
        s->attachAxis(m_pTempAxis);
    }
    for (QLineSeries* s : {m_pHumidity, m_pHumHigh, m_pHumLow}) {
        s->attachAxis(m_pTimeAxis);
        s->attachAxis(m_pHumAxis);
    }
    // setChart releases the view's own first chart without deleting it.
    QChart* previous = chart();
    setChart(m_pChart);
    if (previous != m_pChart) delete previous;
    // Every way of zooming and panning (wheel, keys, rubber band, dragging, the view's own zoom
    // out) ends here: the range is kept on the record before the series follow it.
    QObject::connect(m_pTimeAxis, &QValueAxis::rangeChanged, this, [this](qreal, qreal) {
        if (m_bInRedraw || !HasSamples()) return;
        if (KeepInRange(m_pTimeAxis, Domain(), Step() * 2)) ScheduleRedraw();
    });
    for (QValueAxis* axis : {m_pTempAxis, m_pHumAxis}) {
        QObject::connect(axis, &QValueAxis::rangeChanged, this, [this, axis](qreal, qreal) {
            if (m_bInRedraw || !HasSamples()) return;
            const TimeDomain& whole = axis == m_pTempAxis ? m_tempWhole : m_humWhole;
            if (KeepInRange(axis, whole, (whole.last - whole.first) / 200)) RetickValues(axis);
        });
    }
    Relabel();
}

double RecordChartView::Step() const { return m_pRecord ? TimeStep(*m_pRecord) : 1.0; }

TimeDomain RecordChartView::Domain() const {
    return TimeDomainFor(m_pRecord ? m_pRecord->temperature.size() : 0, Step());
}

bool RecordChartView::HasSamples() const {
    return m_pRecord && m_pRecord->analysis && !m_pRecord->temperature.empty();
}

bool RecordChartView::KeepInRange(QValueAxis* axis, const TimeDomain& whole, double minWidth) {
    const double x0 = axis->min();
    const double x1 = axis->max();
    const ViewRange v = ClampView(x0, x1, whole, minWidth);
    const double eps = (whole.last - whole.first) * 1e-9;
    if (std::abs(v.x0 - x0) <= eps && std::abs(v.x1 - x1) <= eps) return true;
    axis->setRange(v.x0, v.x1);  // comes back here, inside
    return false;
}

void RecordChartView::RetickValues(QValueAxis* axis) {
    // Ticks at round values: a multiple of 1, 2 or 5 times a power of ten.
    const double height = std::max(1.0, m_pChart->plotArea().height());
    const int ticks = std::max(2, static_cast<int>(height / kTickSpacing));
    const double step = NiceStep(axis->max() - axis->min(), ticks);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
    axis->setLabelFormat(QStringLiteral("%.") + QString::number(StepDecimals(step)) +
                         QStringLiteral("f"));
}

void RecordChartView::SetRecord(std::shared_ptr<const ChartRecord> record) {
    m_pRecord = std::move(record);
    const bool samples = HasSamples();
    const bool humidity = samples && !m_pRecord->humidity.empty() && m_pRecord->analysis->humidity;
    for (QLineSeries* s : {m_pHumidity, m_pHumHigh, m_pHumLow}) s->setVisible(humidity);
    m_pHumAxis->setVisible(humidity);
    // Without samples: no axes, titles or legend, only the plain fact.
    m_pTimeAxis->setVisible(samples);
    m_pTempAxis->setVisible(samples);
    // A lone sample is a marker, not a line.
    const bool one = samples && m_pRecord->temperature.size() == 1;
    m_pTemperature->setPointsVisible(one);
    m_pHumidity->setPointsVisible(one);
    const TimeDomain domain = Domain();
    const auto limitLine = [&](QLineSeries* line, std::int16_t tenths) {
        line->replace(QList<QPointF>{{domain.first, tenths / 10.0}, {domain.last, tenths / 10.0}});
    };
    if (samples) {
        const analysis::RecordAnalysis& a = *m_pRecord->analysis;
        limitLine(m_pTempHigh, a.temperature.highTenths);
        limitLine(m_pTempLow, a.temperature.lowTenths);
        if (a.humidity) {
            limitLine(m_pHumHigh, a.humidity->highTenths);
            limitLine(m_pHumLow, a.humidity->lowTenths);
        }
    } else {
        for (QLineSeries* s :
             {m_pTemperature, m_pHumidity, m_pTempHigh, m_pTempLow, m_pHumHigh, m_pHumLow}) {
            s->clear();
        }
    }
    Relabel();
    Reset();
}

void RecordChartView::SetLanguage(device::Language language) {
    m_language = language;
    Relabel();
}

void RecordChartView::Relabel() {
    const Texts& x = TextsFor(m_language);
    const std::string unit =
        m_pRecord && m_pRecord->analysis && m_pRecord->analysis->fahrenheit ? "℉" : "℃";
    const QString temperature = Utf8(x.temperature) + " (" + Utf8(unit) + ")";
    m_pTemperature->setName(temperature);
    m_pHumidity->setName(Utf8(x.humidity) + " (%RH)");
    m_pTempHigh->setName(Utf8(x.temperature) + " " + Utf8(x.highLimit));
    m_pTempLow->setName(Utf8(x.temperature) + " " + Utf8(x.lowLimit));
    m_pHumHigh->setName(Utf8(x.humidity) + " " + Utf8(x.highLimit));
    m_pHumLow->setName(Utf8(x.humidity) + " " + Utf8(x.lowLimit));
    m_pTimeAxis->setTitleText(Utf8(x.time));
    ReserveBottom();
    m_pTempAxis->setTitleText(temperature);
    m_pHumAxis->setTitleText(Utf8(x.humidity) + " (%RH)");
    setAccessibleName(Utf8(x.chart));
}

void RecordChartView::Reset() {
    m_bInRedraw = true;
    m_pChart->zoomReset();
    const TimeDomain domain = Domain();
    m_pTimeAxis->setRange(domain.first, domain.last);
    // The whole range at round values (the ticks within follow the plot's height).
    const int ticks = 8;
    if (HasSamples()) {
        const analysis::RecordAnalysis& a = *m_pRecord->analysis;
        const auto [lo, hi] =
            ValueRange(m_pRecord->temperature, a.temperature.highTenths, a.temperature.lowTenths);
        const ValueScale ts = ValueScaleFor(lo, hi, ticks);
        m_tempWhole = {ts.low, ts.high};
        m_pTempAxis->setRange(ts.low, ts.high);
        if (a.humidity && !m_pRecord->humidity.empty()) {
            const auto [hlo, hhi] =
                ValueRange(m_pRecord->humidity, a.humidity->highTenths, a.humidity->lowTenths);
            const ValueScale hs = ValueScaleFor(std::max(hlo, -5.0), std::min(hhi, 105.0), ticks);
            m_humWhole = {hs.low, hs.high};
            m_pHumAxis->setRange(hs.low, hs.high);
        }
    } else {
        m_pTempAxis->setRange(0, 10);
    }
    RetickValues(m_pTempAxis);
    RetickValues(m_pHumAxis);
    m_bInRedraw = false;
    Redraw();
}

void RecordChartView::ZoomTime(double factor, double centreX) {
    if (!(factor > 0)) return;
    const double x0 = m_pTimeAxis->min();
    const double x1 = m_pTimeAxis->max();
    const QRectF plot = m_pChart->plotArea();
    const double share =
        plot.width() > 0 ? std::clamp((centreX - plot.left()) / plot.width(), 0.0, 1.0) : 0.5;
    const double centre = x0 + (x1 - x0) * share;
    // Never narrower than two samples, never wider than the record, never off it.
    const double width = (x1 - x0) / factor;
    const ViewRange v =
        ClampView(centre - width * share, centre + width * (1 - share), Domain(), Step() * 2);
    m_pTimeAxis->setRange(v.x0, v.x1);
}

void RecordChartView::Pan(double shareX, double shareY) {
    // The chart scrolls every axis; the ranges' handlers keep each on the record.
    const QRectF plot = m_pChart->plotArea();
    m_pChart->scroll(plot.width() * shareX, plot.height() * shareY);
}

int RecordChartView::PlotColumns() const {
    return std::max(1, static_cast<int>(std::ceil(m_pChart->plotArea().width())));
}

void RecordChartView::ScheduleRedraw() {
    if (m_bInRedraw || m_bRedrawPending) return;
    m_bRedrawPending = true;
    QTimer::singleShot(0, this, [this] { Redraw(); });
}

void RecordChartView::Redraw() {
    m_bRedrawPending = false;
    if (!HasSamples()) return;
    m_bInRedraw = true;
    const double x0 = m_pTimeAxis->min();
    const double x1 = m_pTimeAxis->max();
    const auto columns = static_cast<std::size_t>(PlotColumns());
    m_pTemperature->replace(
        ToPoints(ReduceToColumns(m_pRecord->temperature, Step(), x0, x1, columns)));
    if (!m_pRecord->humidity.empty()) {
        m_pHumidity->replace(
            ToPoints(ReduceToColumns(m_pRecord->humidity, Step(), x0, x1, columns)));
    } else {
        m_pHumidity->clear();
    }
    UpdateTimeLabels(x0, x1);
    m_bInRedraw = false;
    viewport()->update();
}

void RecordChartView::UpdateTimeLabels(double x0, double x1) {
    for (const QString& label : m_pTimeAxis->categoriesLabels()) m_pTimeAxis->remove(label);
    m_timeLabels.clear();
    const std::vector<device::LoggerTime>& times = m_pRecord->analysis->times;
    if (times.empty() || !(x1 > x0)) return;
    m_pTimeAxis->setStartValue(x0 - (x1 - x0) * 1e-6);
    // As many labels as fit the plot's width; the record's ends labelled when in view.
    const QFontMetricsF fm(m_pTimeAxis->labelsFont());
    const double labelWidth = fm.horizontalAdvance(QStringLiteral("8888-88-88 88:88"));
    const int maxLabels =
        std::max(1, static_cast<int>(m_pChart->plotArea().width() / (labelWidth * kLabelSpacing)));
    const double lastX = static_cast<double>(times.size() - 1) * Step();
    m_timeLabels = TimeLabels(x0, x1, lastX, times.front(), maxLabels);
    for (const TimeLabel& label : m_timeLabels) {
        const QString text = Utf8(label.text);
        // Category labels are unique.
        if (m_pTimeAxis->categoriesLabels().contains(text)) continue;
        m_pTimeAxis->append(text, label.x);
    }
}

QString RecordChartView::ValueTextAt(double x) const {
    if (!HasSamples()) return {};
    const std::optional<std::size_t> at = VisibleSampleAt(x, m_pTimeAxis->min(), m_pTimeAxis->max(),
                                                          Step(), m_pRecord->temperature.size());
    if (!at) return {};
    const std::size_t i = *at;
    const Texts& t = TextsFor(m_language);
    const SampleCells cells = SampleRow(*m_pRecord->record, *m_pRecord->analysis, i);
    const std::string unit = m_pRecord->analysis->fahrenheit ? "℉" : "℃";
    QString text = Utf8(t.sample) + " " + Utf8(cells.number) + "   " + Utf8(cells.time) + "   " +
                   Utf8(cells.temperature) + Utf8(unit);
    if (!cells.humidity.empty()) text += "   " + Utf8(cells.humidity) + "%RH";
    return text;
}

qsizetype RecordChartView::TemperaturePointCount() const { return m_pTemperature->count(); }
qsizetype RecordChartView::HumidityPointCount() const { return m_pHumidity->count(); }

void RecordChartView::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0) {
        const QPointF at = m_pChart->mapFromScene(mapToScene(event->position().toPoint()));
        ZoomTime(std::pow(kWheelStep, steps), at.x());
    }
    event->accept();
}

void RecordChartView::keyPressEvent(QKeyEvent* event) {
    const double centre = m_pChart->plotArea().center().x();
    switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            ZoomTime(kWheelStep, centre);
            break;
        case Qt::Key_Minus:
            ZoomTime(1 / kWheelStep, centre);
            break;
        case Qt::Key_Left:
            Pan(-0.1, 0);
            break;
        case Qt::Key_Right:
            Pan(0.1, 0);
            break;
        case Qt::Key_Up:
            Pan(0, 0.1);
            break;
        case Qt::Key_Down:
            Pan(0, -0.1);
            break;
        case Qt::Key_Home:
        case Qt::Key_0:
            Reset();
            break;
        default:
            QChartView::keyPressEvent(event);
            return;
    }
    event->accept();
}

void RecordChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier))) {
        m_bPanning = true;
        m_panFrom = event->position();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void RecordChartView::mouseMoveEvent(QMouseEvent* event) {
    if (m_bPanning) {
        const QPointF delta = event->position() - m_panFrom;
        m_panFrom = event->position();
        m_pChart->scroll(-delta.x(), delta.y());
        event->accept();
        return;
    }
    QChartView::mouseMoveEvent(event);
    if (!m_onPointer) return;
    const QPointF at = m_pChart->mapFromScene(mapToScene(event->position().toPoint()));
    if (!m_pChart->plotArea().contains(at)) {
        m_onPointer({});
        return;
    }
    m_onPointer(ValueTextAt(m_pChart->mapToValue(at, m_pTemperature).x()));
}

void RecordChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_bPanning) {
        m_bPanning = false;
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void RecordChartView::ReserveBottom() {
    // Tick, labels, the axis's title, a gap, the legend's rows.
    const QFontMetricsF fm(m_pTimeAxis->labelsFont());
    double height = 4;
    if (HasSamples()) {
        const double width = std::max(1, viewport()->width() - 8);
        height = fm.lineSpacing() * 2 + 12 +
                 LayOutLegend(LegendItems(*m_pRecord, m_language), fm, width, 22).height + 4;
    }
    m_pChart->setMargins(QMargins(4, 4, 4, static_cast<int>(std::ceil(height))));
}

void RecordChartView::resizeEvent(QResizeEvent* event) {
    ReserveBottom();
    QChartView::resizeEvent(event);
    RetickValues(m_pTempAxis);
    RetickValues(m_pHumAxis);
    ScheduleRedraw();
}

void RecordChartView::drawForeground(QPainter* painter, const QRectF& rect) {
    QChartView::drawForeground(painter, rect);
    const QRectF plot = m_pChart->mapRectToScene(m_pChart->plotArea());
    if (!HasSamples()) {
        const Texts& x = TextsFor(m_language);
        const bool record = m_pRecord && m_pRecord->record;
        painter->drawText(plot, Qt::AlignCenter | Qt::TextWordWrap,
                          Utf8(record ? x.noSamples : x.noRecord));
        return;
    }
    const double x0 = m_pTimeAxis->min();
    const double x1 = m_pTimeAxis->max();
    const int width = static_cast<int>(std::ceil(plot.width()));
    if (!(x1 > x0) || width <= 0) return;
    const double step = Step();
    const double scale = plot.width() / (x1 - x0);
    // The excursions in view as one row of pixel columns, stretched over the plot in one call: a
    // record can hold thousands of excursions, and blending each of them is slow.
    const auto shade = [&](const analysis::SeriesAnalysis& s, double top, double height,
                           const QColor& aboveColour, const QColor& belowColour) {
        QImage strip(width, 1, QImage::Format_ARGB32_Premultiplied);
        strip.fill(Qt::transparent);
        auto* pixels = reinterpret_cast<QRgb*>(strip.bits());
        const QRgb above = qPremultiply(aboveColour.rgba());
        const QRgb below = qPremultiply(belowColour.rgba());
        bool any = false;
        for (const analysis::Excursion& e : s.excursions) {
            // Half an interval either side of its samples, as the report draws it.
            const double from = (static_cast<double>(e.first) - 0.5) * step;
            const double to = (static_cast<double>(e.first + e.samples) - 0.5) * step;
            if (to < x0 || from > x1) continue;
            const int a =
                std::clamp(static_cast<int>(std::floor((from - x0) * scale)), 0, width - 1);
            const int b = std::clamp(static_cast<int>(std::ceil((to - x0) * scale)), a + 1, width);
            for (int c = a; c < b; ++c)
                pixels[c] = e.direction == analysis::Direction::Above ? above : below;
            any = true;
        }
        if (!any) return;
        const QRectF band(plot.left(), plot.top() + plot.height() * top, plot.width(),
                          plot.height() * height);
        painter->drawImage(band, strip);
    };
    const analysis::RecordAnalysis& a = *m_pRecord->analysis;
    using namespace chart_style;
    shade(a.temperature, 0, 1, kTempAboveShade, kTempBelowShade);
    if (a.humidity) {
        // Humidity excursions as a band along the top of the plot.
        shade(*a.humidity, 0, kHumBand, kHumAboveShade, kHumBelowShade);
    }
    // The verdict's first alarm: a line across the plot at its sample.
    const auto& verdict = m_pRecord->verdict;
    if (verdict && verdict->firstAlarmIndex) {
        const double at = static_cast<double>(*verdict->firstAlarmIndex) * step;
        if (at >= x0 && at <= x1) {
            const double x = plot.left() + (at - x0) * scale;
            painter->save();
            painter->setPen(QPen(kAlarmMarkColour, 2));
            painter->drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            painter->setPen(kAlarmMarkColour);
            painter->drawText(QPointF(x + 4, plot.top() + 14),
                              QString::fromUtf8(VerdictTextsFor(m_language).alarm));
            painter->restore();
        }
    }

    // Below the plot: the time labels, the axis's title, the legend.
    painter->save();
    const QFont font = m_pTimeAxis->labelsFont();
    painter->setFont(font);
    painter->setPen(Qt::black);
    const QFontMetricsF fm(font);
    const QRectF scene = sceneRect();
    const auto text = [painter](const QRectF& r, int flags, const QString& t) {
        painter->drawText(r, flags, t);
    };
    double y = plot.bottom() + 6;
    for (const PlacedLabel& label :
         PlaceTimeLabels(m_timeLabels, fm, x0, x1, plot.left(), plot.right(), scene.left() + 2,
                         scene.right() - 2, y)) {
        text(label.rect, static_cast<int>(Qt::AlignCenter), label.text);
    }
    y += fm.lineSpacing() + 2;
    QFont bold = font;
    bold.setBold(true);
    painter->setFont(bold);
    text(QRectF(plot.left(), y, plot.width(), fm.lineSpacing()), static_cast<int>(Qt::AlignCenter),
         Utf8(TextsFor(m_language).time));
    painter->setFont(font);
    y += fm.lineSpacing() + 4;
    const std::vector<LegendItem> items = LegendItems(*m_pRecord, m_language);
    PaintLegend(*painter, QPointF(scene.left() + 4, y), items,
                LayOutLegend(items, fm, scene.width() - 8, 22), fm, text);
    painter->restore();
}

}  // namespace viewer
