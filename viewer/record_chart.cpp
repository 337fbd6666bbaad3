#include "viewer/record_chart.h"

#include <QCategoryAxis>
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
#include "viewer/column_reduction.h"
#include "viewer/report_model.h"

namespace viewer {
namespace {

constexpr int kTimeLabels = 4;
constexpr double kWheelStep = 1.25;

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

std::shared_ptr<const ChartRecord> MakeChartRecord(
    std::shared_ptr<const device::DownloadedRecord> record) {
    auto r = std::make_shared<ChartRecord>();
    if (!record) return r;
    r->record = record;
    r->analysis = std::make_shared<const analysis::RecordAnalysis>(analysis::Analyse(*record));
    r->temperature = analysis::TemperatureTenths(*record);
    if (record->hasHumidity()) r->humidity = analysis::HumidityTenths(*record);
    return r;
}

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
    m_pChart->legend()->setVisible(true);
    m_pChart->legend()->setAlignment(Qt::AlignBottom);
    m_pChart->setMargins(QMargins(4, 4, 4, 4));
    // A blurred shadow costs more than the whole plot to paint.
    m_pChart->setDropShadowEnabled(false);
    m_pChart->setBackgroundRoundness(0);

    m_pTemperature = new QLineSeries(m_pChart);
    m_pTemperature->setPen(QPen(QColor(0xC0, 0x39, 0x2B), 1.2));
    m_pHumidity = new QLineSeries(m_pChart);
    m_pHumidity->setPen(QPen(QColor(0x1E, 0x84, 0x49), 1.2));
    m_pTempHigh = LimitLine(m_pChart, QColor(0xE6, 0x7E, 0x22), Qt::DashLine);
    m_pTempLow = LimitLine(m_pChart, QColor(0x29, 0x80, 0xB9), Qt::DashLine);
    m_pHumHigh = LimitLine(m_pChart, QColor(0x8E, 0x44, 0xAD), Qt::DashDotLine);
    m_pHumLow = LimitLine(m_pChart, QColor(0x8E, 0x44, 0xAD), Qt::DashDotLine);
    for (QLineSeries* s :
         {m_pTemperature, m_pTempHigh, m_pTempLow, m_pHumidity, m_pHumHigh, m_pHumLow}) {
        m_pChart->addSeries(s);
    }

    m_pTimeAxis = new QCategoryAxis(m_pChart);
    m_pTimeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_pTempAxis = new QValueAxis(m_pChart);
    m_pHumAxis = new QValueAxis(m_pChart);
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
    QObject::connect(m_pTimeAxis, &QValueAxis::rangeChanged, this,
                     [this](qreal, qreal) { ScheduleRedraw(); });
    Relabel();
}

double TimeStep(const ChartRecord& record) {
    const std::uint32_t interval = record.analysis ? record.analysis->intervalSeconds : 0;
    return interval > 0 ? static_cast<double>(interval) : 1.0;
}

double RecordChartView::Step() const { return m_pRecord ? TimeStep(*m_pRecord) : 1.0; }

double RecordChartView::LastX() const {
    const std::size_t n = m_pRecord ? m_pRecord->temperature.size() : 0;
    return n > 1 ? static_cast<double>(n - 1) * Step() : Step();
}

void RecordChartView::SetRecord(std::shared_ptr<const ChartRecord> record) {
    m_pRecord = std::move(record);
    const bool humidity = m_pRecord && !m_pRecord->humidity.empty();
    m_pHumidity->setVisible(humidity);
    m_pHumHigh->setVisible(humidity);
    m_pHumLow->setVisible(humidity);
    m_pHumAxis->setVisible(humidity);
    const auto limitLine = [this](QLineSeries* line, std::int16_t tenths) {
        line->replace(QList<QPointF>{{0.0, tenths / 10.0}, {LastX(), tenths / 10.0}});
    };
    if (m_pRecord && m_pRecord->analysis) {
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
    m_pTempAxis->setTitleText(temperature);
    m_pHumAxis->setTitleText(Utf8(x.humidity) + " (%RH)");
    setAccessibleName(Utf8(x.chart));
}

void RecordChartView::Reset() {
    m_bInRedraw = true;
    m_pChart->zoomReset();
    m_pTimeAxis->setRange(0.0, LastX());
    if (m_pRecord && m_pRecord->analysis) {
        const analysis::RecordAnalysis& a = *m_pRecord->analysis;
        const auto [lo, hi] =
            ValueRange(m_pRecord->temperature, a.temperature.highTenths, a.temperature.lowTenths);
        m_pTempAxis->setRange(lo, hi);
        if (a.humidity) {
            const auto [hlo, hhi] =
                ValueRange(m_pRecord->humidity, a.humidity->highTenths, a.humidity->lowTenths);
            m_pHumAxis->setRange(std::max(hlo, -5.0), std::min(hhi, 105.0));
        }
    } else {
        m_pTempAxis->setRange(0, 10);
    }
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
    // Never narrower than two samples.
    const double width = std::max((x1 - x0) / factor, Step() * 2);
    m_pTimeAxis->setRange(centre - width * share, centre + width * (1 - share));
}

void RecordChartView::Pan(double shareX, double shareY) {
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
    if (!m_pRecord || !m_pRecord->analysis) return;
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
    const std::vector<device::LoggerTime>& times = m_pRecord->analysis->times;
    if (times.empty() || !(x1 > x0)) return;
    m_pTimeAxis->setStartValue(x0 - (x1 - x0) * 1e-6);
    // The right end gets no label: it would stand half outside the chart.
    for (int k = 0; k < kTimeLabels; ++k) {
        const double x = x0 + (x1 - x0) * k / kTimeLabels;
        const double index =
            std::clamp(std::round(x / Step()), 0.0, static_cast<double>(times.size() - 1));
        const QString label =
            Utf8(device::FormatLoggerTime(times[static_cast<std::size_t>(index)]));
        // Category labels are unique: a label twice (a very narrow range) is shown once.
        if (m_pTimeAxis->categoriesLabels().contains(label)) continue;
        m_pTimeAxis->append(label, x);
    }
}

QString RecordChartView::ValueTextAt(double x) const {
    if (!m_pRecord || !m_pRecord->analysis || m_pRecord->temperature.empty()) return {};
    const double last = static_cast<double>(m_pRecord->temperature.size() - 1);
    const auto i = static_cast<std::size_t>(std::clamp(std::round(x / Step()), 0.0, last));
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

void RecordChartView::resizeEvent(QResizeEvent* event) {
    QChartView::resizeEvent(event);
    ScheduleRedraw();
}

void RecordChartView::drawForeground(QPainter* painter, const QRectF& rect) {
    QChartView::drawForeground(painter, rect);
    if (!m_pRecord || !m_pRecord->analysis) return;
    const QRectF plot = m_pChart->mapRectToScene(m_pChart->plotArea());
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
            const double from = static_cast<double>(e.first) * step;
            const double to = static_cast<double>(e.first + e.samples) * step;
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
    shade(a.temperature, 0, 1, QColor(231, 76, 60, 45), QColor(52, 152, 219, 45));
    if (a.humidity) {
        // Humidity excursions as a band along the top of the plot.
        shade(*a.humidity, 0, 0.04, QColor(142, 68, 173, 120), QColor(22, 160, 133, 120));
    }
}

}  // namespace viewer
