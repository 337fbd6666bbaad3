// SPDX-License-Identifier: GPL-3.0-or-later
// The record's chart: temperature (and humidity on a second axis), the alarm limits as dashed
// lines, the excursions shaded, the time axis labelled in the logger's clock. Each series is
// reduced to its lowest and highest sample per pixel column of the visible range before the
// chart gets it, and again whenever the range changes. Zoom with the wheel, a rubber band or
// + and -, pan by dragging with the middle button, Shift and the left button, or the arrow
// keys, reset with Home (or Reset()).
#pragma once

#include <QChartView>
#include <QString>
#include <functional>
#include <memory>

#include "device/settings_block.h"
#include "viewer/chart_record.h"
#include "viewer/chart_scale.h"

class QCategoryAxis;
class QLineSeries;
class QValueAxis;

namespace viewer {

class RecordChartView : public QChartView {
  public:
    explicit RecordChartView(QWidget* parent = nullptr);
    ~RecordChartView() override;

    void SetRecord(std::shared_ptr<const ChartRecord> record);
    void SetLanguage(device::Language language);
    // The whole record in view.
    void Reset();
    // Zooms the time axis by factor (> 1: in) about the time at x (plot coordinates), never
    // out past the whole record.
    void ZoomTime(double factor, double centreX);
    // Moves the view by a share of its width and height, never off the record.
    void Pan(double shareX, double shareY);
    // Reduces the series for the visible range and the plot's width now.
    void Redraw();

    // Told the sample under the pointer as a line of text (empty when outside the plot).
    std::function<void(const QString&)> m_onPointer;
    // The text for the sample nearest to x seconds from the start among those in view (empty
    // when none is).
    QString ValueTextAt(double x) const;

    // For tests and benchmarks: what the chart was handed at the last reduction.
    qsizetype TemperaturePointCount() const;
    qsizetype HumidityPointCount() const;
    int PlotColumns() const;
    QLineSeries* TemperatureSeries() const { return m_pTemperature; }
    QLineSeries* HumiditySeries() const { return m_pHumidity; }
    QCategoryAxis* TimeAxis() const { return m_pTimeAxis; }
    QValueAxis* TemperatureAxis() const { return m_pTempAxis; }

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

  private:
    void Build();
    void ScheduleRedraw();
    void Relabel();
    void UpdateTimeLabels(double x0, double x1);
    // Keeps an axis's range on the record (its whole range as Reset set it); true when it was
    // inside already.
    bool KeepInRange(QValueAxis* axis, const TimeDomain& whole, double minWidth);
    void RetickValues(QValueAxis* axis);
    // Room below the plot for what drawForeground paints there.
    void ReserveBottom();
    double Step() const;
    TimeDomain Domain() const;
    bool HasSamples() const;

    std::shared_ptr<const ChartRecord> m_pRecord;
    device::Language m_language = device::Language::Chinese;
    QChart* m_pChart = nullptr;
    QLineSeries* m_pTemperature = nullptr;
    QLineSeries* m_pHumidity = nullptr;
    QLineSeries* m_pTempHigh = nullptr;
    QLineSeries* m_pTempLow = nullptr;
    QLineSeries* m_pHumHigh = nullptr;
    QLineSeries* m_pHumLow = nullptr;
    std::vector<TimeLabel> m_timeLabels;  // those of the range in view
    // The value ranges Reset shows: zoom and pan stay inside them.
    TimeDomain m_tempWhole;
    TimeDomain m_humWhole;
    QCategoryAxis* m_pTimeAxis = nullptr;
    QValueAxis* m_pTempAxis = nullptr;
    QValueAxis* m_pHumAxis = nullptr;
    bool m_bRedrawPending = false;
    bool m_bInRedraw = false;
    bool m_bPanning = false;
    QPointF m_panFrom;
};

}  // namespace viewer
