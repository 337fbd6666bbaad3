// SPDX-License-Identifier: GPL-3.0-or-later
// The graph window and the report: the reduction per pixel column, the window offscreen (what
// the chart is handed, accessible names in both languages, its own download), and the report
// read back with pdftotext and pdffonts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCategoryAxis>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTextBrowser>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/record_csv.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_logger.h"
#include "tests/support/sim_record.h"
#include "tests/support/spreadsheet_registration.h"
#include "tests/support/temp_dir.h"
#include "viewer/archive_window.h"
#include "viewer/chart_paint.h"
#include "viewer/chart_scale.h"
#include "viewer/column_reduction.h"
#include "viewer/graph_window.h"
#include "viewer/pdf_report.h"
#include "viewer/report_model.h"

namespace {

using device::DeviceType;
using device::Language;

std::shared_ptr<const device::DownloadedRecord> Simulated(DeviceType type, Language language,
                                                          int samples,
                                                          const std::string& serial = "20230001",
                                                          std::uint8_t unit = 0) {
    sim::LoggerOptions o;
    o.type = testing_support::SimType(type);
    o.language = testing_support::SimLanguage(language);
    o.samples = samples;
    o.serial = serial;
    o.unit = unit;
    o.intervalSeconds = 60;
    o.note = language == Language::Chinese ? "冷库 3 号" : "Cold store 3";
    // Limits inside the curve, so that there are excursions to shade and count.
    o.tempHighTenths = type == DeviceType::RepetitiveTH ? 240 : 55;
    o.tempLowTenths = type == DeviceType::RepetitiveTH ? 220 : 35;
    auto record = std::make_shared<device::DownloadedRecord>();
    std::string error;
    EXPECT_TRUE(testing_support::DownloadSimulated(VISTREL_TEST_SCSI_DLL, o, *record, error))
        << error;
    return record;
}

std::vector<std::int16_t> Wave(std::size_t n) {
    std::vector<std::int16_t> s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<std::int16_t>((i * 7919) % 601) - 300);
    return s;
}

TEST(ReduceToColumns, KeepsEachColumnsExtremesInOrder) {
    EXPECT_TRUE(viewer::ReduceToColumns({}, 60, 0, 100, 10).empty());
    EXPECT_TRUE(viewer::ReduceToColumns(Wave(10), 60, 0, 540, 0).empty());

    // Few samples for the width: all of them, as they are.
    const auto few = Wave(10);
    const auto all = viewer::ReduceToColumns(few, 60, 0, 540, 100);
    ASSERT_EQ(all.size(), few.size());
    EXPECT_DOUBLE_EQ(all[3].x, 180);
    EXPECT_DOUBLE_EQ(all[3].y, few[3] / 10.0);

    // 32767 samples on 800 columns: at most two per column, the global extremes kept, x rising.
    const auto many = Wave(32767);
    const double last = 32766 * 60.0;
    const auto reduced = viewer::ReduceToColumns(many, 60, 0, last, 800);
    EXPECT_LE(reduced.size(), 2u * 800 + 2);
    EXPECT_DOUBLE_EQ(reduced.front().x, 0);
    EXPECT_DOUBLE_EQ(reduced.back().x, last);
    EXPECT_GE(reduced.size(), 800u);
    EXPECT_TRUE(
        std::is_sorted(reduced.begin(), reduced.end(), [](auto& a, auto& b) { return a.x < b.x; }));
    const auto [mn, mx] = std::minmax_element(reduced.begin(), reduced.end(),
                                              [](auto& a, auto& b) { return a.y < b.y; });
    EXPECT_DOUBLE_EQ(mn->y, *std::min_element(many.begin(), many.end()) / 10.0);
    EXPECT_DOUBLE_EQ(mx->y, *std::max_element(many.begin(), many.end()) / 10.0);
    // Every column's extremes are there: a column of its own worked out here.
    const double width = last / 800;
    for (const int column : {0, 137, 799}) {
        std::int16_t lo = 32767, hi = -32768;
        for (std::size_t i = 0; i < many.size(); ++i) {
            const double x = static_cast<double>(i) * 60;
            if (x >= width * column && (x < width * (column + 1) || column == 799)) {
                lo = std::min(lo, many[i]);
                hi = std::max(hi, many[i]);
            }
        }
        const auto in = [&](double y) {
            return std::any_of(reduced.begin(), reduced.end(), [&](auto& p) {
                return p.x >= width * column - 1e-6 && p.x <= width * (column + 1) + 1e-6 &&
                       p.y == y;
            });
        };
        EXPECT_TRUE(in(lo / 10.0)) << column;
        EXPECT_TRUE(in(hi / 10.0)) << column;
    }

    // A zoomed range: only its samples and one beyond each end.
    const auto zoomed = viewer::ReduceToColumns(many, 60, 60000, 120000, 800);
    EXPECT_GE(zoomed.front().x, 60000 - 60);
    EXPECT_LE(zoomed.back().x, 120000 + 60);
}

TEST(ReportModel, TextsInTheLoggersLanguage) {
    EXPECT_EQ(viewer::DurationText(0, Language::Chinese), "0秒");
    EXPECT_EQ(viewer::DurationText(93784, Language::Chinese), "1天2小时3分4秒");
    EXPECT_EQ(viewer::DurationText(3600, Language::English), "1 h 0 min 0 s");
    EXPECT_EQ(viewer::FixedText(-0.04, 1), "0.0");
    EXPECT_EQ(viewer::FixedText(25.25, 2), "25.25");
    EXPECT_EQ(viewer::ShareText(0.9731), "97.3%");

    const auto record = Simulated(DeviceType::RepetitiveT, Language::English, 100, "00012345");
    EXPECT_EQ(viewer::ReportFileName("/data/", *record), "/data/12345.pdf");
    const auto a = analysis::Analyse(*record);
    const viewer::ReportModel m = viewer::MakeReportModel(*record, a);
    EXPECT_EQ(m.language, Language::English);
    EXPECT_EQ(m.logger[0].value, "12345");
    EXPECT_EQ(m.logger[2].value, "Cold store 3");
    EXPECT_EQ(m.limits[0].value, "5.5℃");
    ASSERT_EQ(m.statistics.size(), 4u);  // max, min, average, MKT; no humidity
    EXPECT_EQ(m.statistics[3].label, "Mean kinetic temperature");
    EXPECT_FALSE(m.anyDifference);
    ASSERT_EQ(m.excursions.size(), 2u);
    EXPECT_EQ(m.excursions[0].label, "Temperature above 5.5℃");
    EXPECT_EQ(m.excursions[0].count, std::to_string(a.temperature.above.count));
}

// The labels below the plot and the legend, as both the window and the report place them: at
// any width every label inside, none touching the next, the record's end kept; the legend in
// as many rows as its entries need, none wider than the width.
TEST(ChartPaint, LabelsAndLegendFitEveryWidth) {
    const QFont font;
    const QFontMetricsF fm(font);
    const device::LoggerTime start{43, 5, 7, 8, 30, 0};
    const double lastX = 1439 * 600.0;
    const auto record =
        viewer::MakeChartRecord(Simulated(DeviceType::RepetitiveTH, Language::Chinese, 20));
    for (const double width : {300.0, 480.0, 700.0, 1200.0, 2400.0}) {
        SCOPED_TRACE(width);
        const double plotLeft = 60, plotRight = width - 60;
        const int maxLabels = std::max(
            1, static_cast<int>((plotRight - plotLeft) /
                                (fm.horizontalAdvance(QStringLiteral("8888-88-88 88:88")) * 1.25)));
        const auto labels = viewer::TimeLabels(0, lastX, lastX, start, maxLabels);
        const auto placed =
            viewer::PlaceTimeLabels(labels, fm, 0, lastX, plotLeft, plotRight, 0, width, 0);
        ASSERT_FALSE(placed.empty());
        EXPECT_EQ(placed.back().text.toStdString(), labels.back().text);
        for (std::size_t i = 0; i < placed.size(); ++i) {
            EXPECT_GE(placed[i].rect.left(), 0);
            EXPECT_LE(placed[i].rect.right(), width);
            EXPECT_GE(placed[i].rect.width(), fm.horizontalAdvance(placed[i].text));
            if (i > 0) {
                EXPECT_LT(placed[i - 1].rect.right(), placed[i].rect.left());
            }
        }
        for (const Language language : {Language::Chinese, Language::English}) {
            const auto items = viewer::LegendItems(*record, language);
            EXPECT_EQ(items.size(), 9u);  // temperature, 2 limits, 2 shadings; humidity alike
            const viewer::LegendLayout legend = viewer::LayOutLegend(items, fm, width, 22);
            for (std::size_t i = 0; i < items.size(); ++i) {
                const double right = legend.at[i].x() + legend.key + fm.averageCharWidth() +
                                     fm.horizontalAdvance(items[i].text);
                EXPECT_TRUE(legend.at[i].x() == 0 || right <= width) << items[i].text.toStdString();
                EXPECT_LT(legend.at[i].y(), legend.height);
            }
        }
    }
}

class GraphWindowTest : public ::testing::Test {
  protected:
    // Loggers and the archive in folders of the test's own.
    void SetUp() override {
        ::setenv("SCSI_SIM_DIR", loggers.Path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("SCSI_SIM_DIR");
        ::unsetenv("XDG_DATA_HOME");
    }
    TempDir loggers;
    TempDir data;
    TempDir reports;
    MessageRecorder recorder;
};

TEST_F(GraphWindowTest, HandsTheChartAtMostTwoPointsPerPixelColumn) {
    viewer::CGraphWindow window(device::DeviceApi{});
    window.resize(1000, 600);
    window.show();
    window.ShowRecord(Simulated(DeviceType::RepetitiveT, Language::Chinese, 32767));
    QApplication::processEvents();
    viewer::RecordChartView& chart = *window.m_pChartView;
    chart.Redraw();
    const int columns = chart.PlotColumns();
    EXPECT_GT(columns, 100);
    EXPECT_LE(chart.TemperaturePointCount(), 2 * columns + 2);
    EXPECT_GE(chart.TemperaturePointCount(), columns);
    EXPECT_EQ(chart.HumidityPointCount(), 0);

    // Zoomed in: reduced again for the new range, still within the width.
    chart.ZoomTime(20, chart.chart()->plotArea().center().x());
    QApplication::processEvents();
    const QList<QPointF> points = chart.TemperatureSeries()->points();
    ASSERT_FALSE(points.isEmpty());
    EXPECT_LE(points.size(), 2 * chart.PlotColumns() + 2);
    const double span = 32766 * 60.0 / 20;
    EXPECT_LE(points.back().x() - points.front().x(), span + 4 * 60);  // a sample beyond each end
    EXPECT_FALSE(chart.TimeAxis()->categoriesLabels().isEmpty());

    // Reset: the whole record again.
    window.m_btnResetZoom->click();
    EXPECT_NEAR(chart.TemperatureSeries()->points().back().x(), 32766 * 60.0, 1e-6);
    EXPECT_TRUE(chart.ValueTextAt(120).startsWith(QString::fromUtf8("序号 3")));
}

// Zoom and pan stop at the record's ends, whichever way they come; the pointer names only a
// sample in view; value ticks at round steps; time labels zero-padded, the record's end among
// them, more of them in a wider window.
TEST_F(GraphWindowTest, TheViewStaysOnTheRecordWithRoundTicksAndLabels) {
    viewer::CGraphWindow window(device::DeviceApi{});
    window.resize(900, 600);
    window.show();
    window.SetLanguage(Language::English);
    const auto record = Simulated(DeviceType::RepetitiveTH, Language::English, 1440);
    window.ShowRecord(record);
    QApplication::processEvents();
    viewer::RecordChartView& chart = *window.m_pChartView;
    QCategoryAxis* time = chart.TimeAxis();
    const double last = 1439 * 60.0;
    const double mid = chart.chart()->plotArea().center().x();
    const auto whole = [&] {
        EXPECT_NEAR(time->min(), 0, 1e-6);
        EXPECT_NEAR(time->max(), last, 1e-6);
    };
    // The whole record in view: zooming out and panning leave it so.
    chart.ZoomTime(0.2, mid);
    whole();
    chart.Pan(-0.5, 0);
    chart.Pan(0.5, 0);
    whole();
    chart.chart()->zoomOut();  // the view's own (a right click)
    whole();

    // Zoomed in, then panned far either way: it stops at each end, as wide as it was.
    chart.ZoomTime(10, mid);
    const double width = time->max() - time->min();
    EXPECT_NEAR(width, last / 10, 1);
    for (int i = 0; i < 30; ++i) chart.Pan(-0.5, 0);
    EXPECT_NEAR(time->min(), 0, 1e-6);
    EXPECT_NEAR(time->max() - time->min(), width, 1e-6);
    chart.chart()->scroll(1e6, 0);  // a drag far to the right
    EXPECT_NEAR(time->max(), last, 1e-6);
    EXPECT_NEAR(time->max() - time->min(), width, 1e-6);
    // The pointer left of the first sample in view names that sample, not one out of view.
    const double firstInView = std::ceil(time->min() / 60 - 1e-9);
    EXPECT_TRUE(chart.ValueTextAt(time->min() - 3600)
                    .startsWith("No. " + QString::number(firstInView + 1) + " "))
        << chart.ValueTextAt(time->min() - 3600).toStdString();

    // Round ticks, labels on the logger's clock with the record's end.
    window.m_btnResetZoom->click();
    QApplication::processEvents();
    QValueAxis* temperature = chart.TemperatureAxis();
    EXPECT_EQ(temperature->tickType(), QValueAxis::TicksDynamic);
    const double step = temperature->tickInterval();
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                std::abs(mantissa - 5) < 1e-9)
        << step;
    EXPECT_NEAR(std::remainder(temperature->min(), step), 0, 1e-9);
    EXPECT_NEAR(std::remainder(temperature->max(), step), 0, 1e-9);
    const QStringList labels = time->categoriesLabels();
    ASSERT_GE(labels.size(), 2);
    const QRegularExpression padded(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$"));
    for (const QString& label : labels)
        EXPECT_TRUE(padded.match(label).hasMatch()) << label.toStdString();
    const auto& times = window.Record()->analysis->times;
    EXPECT_EQ(labels.back().toStdString(), viewer::AxisTimeText(times.back(), false));
    EXPECT_EQ(labels.front().toStdString(), viewer::AxisTimeText(times.front(), false));
    window.resize(1900, 700);
    QApplication::processEvents();
    chart.Redraw();
    EXPECT_GT(time->categoriesLabels().size(), labels.size());
}

// A lone sample is drawn as a marker in the middle; a record without samples shows no axes.
TEST_F(GraphWindowTest, ALoneSampleIsAMarkerAndARecordWithoutSamplesNoAxes) {
    viewer::CGraphWindow window(device::DeviceApi{});
    window.resize(900, 600);
    window.show();
    window.SetLanguage(Language::English);
    viewer::RecordChartView& chart = *window.m_pChartView;
    window.ShowRecord(Simulated(DeviceType::RepetitiveT, Language::English, 1));
    QApplication::processEvents();
    EXPECT_TRUE(chart.TemperatureSeries()->pointsVisible());
    ASSERT_EQ(chart.TemperatureSeries()->count(), 1);
    EXPECT_GT(chart.TemperatureSeries()->at(0).x(), chart.TimeAxis()->min());
    EXPECT_LT(chart.TemperatureSeries()->at(0).x(), chart.TimeAxis()->max());
    EXPECT_TRUE(chart.TimeAxis()->isVisible());
    EXPECT_TRUE(chart.ValueTextAt(0).startsWith("No. 1 "));

    window.ShowRecord(Simulated(DeviceType::RepetitiveTH, Language::Chinese, 0));
    QApplication::processEvents();
    EXPECT_FALSE(chart.TimeAxis()->isVisible());
    EXPECT_FALSE(chart.TemperatureAxis()->isVisible());
    EXPECT_EQ(chart.TemperatureSeries()->count(), 0);
    EXPECT_TRUE(chart.ValueTextAt(0).isEmpty());
}

TEST_F(GraphWindowTest, EveryControlHasAnAccessibleNameInBothLanguages) {
    viewer::CGraphWindow window(device::DeviceApi{});
    window.ShowRecord(Simulated(DeviceType::RepetitiveTH, Language::Chinese, 200));
    for (const Language language : {Language::Chinese, Language::English}) {
        window.SetLanguage(language);
        const QString title = QString::fromUtf8(viewer::TextsFor(language).windowTitle);
        EXPECT_EQ(window.windowTitle(), title);
        std::vector<QWidget*> controls = {window.m_pChartView,   window.m_pAnalysis,
                                          window.m_btnDownload,  window.m_btnSaveReport,
                                          window.m_btnResetZoom, window.m_progress};
        for (QAbstractButton* b : window.findChildren<QAbstractButton*>()) controls.push_back(b);
        for (QWidget* w : controls) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
        }
        // The text lines are named by their text and described by what they are.
        for (QLabel* line : {window.m_labelPointer, window.m_labelStatus}) {
            EXPECT_TRUE(line->accessibleName().isEmpty());
            EXPECT_FALSE(line->accessibleDescription().isEmpty());
        }
        EXPECT_EQ(window.m_btnSaveReport->accessibleName(),
                  QString::fromUtf8(viewer::TextsFor(language).saveReport));
        // The analysis follows too.
        EXPECT_TRUE(window.m_pAnalysis->toPlainText().contains(
            QString::fromUtf8(viewer::TextsFor(language).excursionsHeading)));
        // Keyboard: the chart takes focus, and Tab reaches every button.
        EXPECT_EQ(window.m_pChartView->focusPolicy(), Qt::StrongFocus);
        EXPECT_NE(window.m_btnDownload->focusPolicy(), Qt::NoFocus);
    }
}

TEST_F(GraphWindowTest, DownloadsOnItsOwnAndReportsAFailure) {
    testing_support::SimLibrary library(VISTREL_TEST_SCSI_DLL);
    ASSERT_TRUE(library.bound());
    viewer::CGraphWindow window(library.api);

    // No logger: the export's message, and nothing shown.
    window.OnDownload();
    EXPECT_TRUE(window.Downloading());
    window.WaitForDownload();
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Failed to open vistrel device!"});
    EXPECT_FALSE(window.Record()->record);
    EXPECT_TRUE(window.m_btnDownload->isEnabled());

    sim::LoggerOptions o;
    o.type = testing_support::SimType(DeviceType::RepetitiveTH);
    o.samples = 12048;
    std::string error;
    ASSERT_TRUE(testing_support::PlugLogger(loggers.Path().string(), o, {}, error)) << error;
    window.OnDownload();
    window.WaitForDownload();
    ASSERT_TRUE(window.Record()->record);
    EXPECT_EQ(window.Record()->record->sampleCount(), 12048u);
    EXPECT_GT(window.m_pChartView->HumidityPointCount(), 0);
    EXPECT_EQ(recorder.Texts().size(), 1u);
}

TEST_F(GraphWindowTest, ItsDownloadIsArchivedAndTheArchiveListOpensARecordAsIfJustRead) {
    testing_support::SimLibrary library(VISTREL_TEST_SCSI_DLL);
    ASSERT_TRUE(library.bound());
    viewer::CGraphWindow window(library.api);
    window.SetLanguage(Language::English);
    const auto plug = [&](const std::string& serial, int samples) {
        sim::LoggerOptions o;
        o.type = testing_support::SimType(DeviceType::RepetitiveTH);
        o.language = sim::Language::English;
        o.serial = serial;
        o.samples = samples;
        std::string error;
        ASSERT_TRUE(testing_support::PlugLogger(loggers.Path().string(), o, {}, error)) << error;
    };
    plug("20230007", 300);
    window.OnDownload();
    window.WaitForDownload();
    ASSERT_TRUE(window.Record()->record);
    const device::DownloadedRecord downloaded = *window.Record()->record;
    EXPECT_EQ(window.m_labelStatus->text(), "Archived as record 1");

    // An archive that cannot be written: the record is shown all the same, the status says why.
    plug("20230008", 20);
    const std::string folder = (data.Path() / "vistrel").string();
    std::filesystem::rename(folder, folder + ".away");
    WriteFile(folder, "not a folder");
    window.OnDownload();
    window.WaitForDownload();
    ASSERT_TRUE(window.Record()->record);
    EXPECT_EQ(window.Record()->record->sampleCount(), 20u);
    EXPECT_TRUE(
        window.m_labelStatus->text().startsWith("Not archived: the archive cannot be opened"))
        << window.m_labelStatus->text().toStdString();
    EXPECT_TRUE(recorder.Texts().empty());
    std::filesystem::remove(folder);
    std::filesystem::rename(folder + ".away", folder);

    // The list: the archived record, opened as if just downloaded.
    window.OnShowArchive();
    viewer::CArchiveWindow& list = *window.m_pArchiveWindow;
    EXPECT_EQ(list.windowTitle(), "Record archive");
    ASSERT_EQ(list.RowCount(), 1u);
    EXPECT_EQ(list.m_table->model()->data(list.m_table->model()->index(0, 0)).toString(),
              "20230007");
    list.OpenRow(0);
    ASSERT_TRUE(window.Record()->record);
    const device::DownloadedRecord& opened = *window.Record()->record;
    EXPECT_EQ(opened.settingsBytes, downloaded.settingsBytes);
    EXPECT_EQ(opened.headerBytes, downloaded.headerBytes);
    EXPECT_EQ(opened.temperatureBytes, downloaded.temperatureBytes);
    EXPECT_EQ(opened.humidityBytes, downloaded.humidityBytes);
    EXPECT_EQ(window.m_labelStatus->text(), "Opened archived record 1");
    EXPECT_TRUE(window.m_btnSaveReport->isEnabled());

    // Filters: a serial that is no number is refused, another serial lists nothing.
    list.m_editSerial->setText("20x");
    list.Refresh();
    EXPECT_EQ(list.m_labelStatus->text(),
              "The serial is 1 to 8 digits, or 16 hex digits as the list shows it");
    list.m_editSerial->setText("99");
    list.Refresh();
    EXPECT_EQ(list.RowCount(), 0u);
    list.SetLanguage(Language::Chinese);
    EXPECT_EQ(list.windowTitle(), QString::fromUtf8("记录档案"));
}

TEST(ArchiveList, RowsAndFiltersInBothLanguages) {
    archive::RecordSummary s;
    s.id = 4;
    s.serial = 20230001;
    s.type = DeviceType::RepetitiveTH;
    s.startTime = {43, 5, 7, 8, 30, 0};
    s.stopTime = {43, 5, 9, 8, 30, 0};
    s.sampleCount = 288;
    s.excursions = 3;
    s.lastDownloaded = 0;
    const auto en = viewer::ArchiveRowTexts(s, Language::English);
    ASSERT_EQ(en.size(), viewer::ArchiveColumnTitles(Language::English).size());
    EXPECT_EQ(en[0], "20230001");
    EXPECT_EQ(en[2], "2023-05-07 08:30:00");
    EXPECT_EQ(en[4], "288");
    EXPECT_EQ(en[5], "3");
    EXPECT_EQ(en[7], "1970-01-01 00:00:00Z");
    EXPECT_NE(viewer::ArchiveRowTexts(s, Language::Chinese)[1], en[1]);
    s.excursions.reset();
    EXPECT_EQ(viewer::ArchiveRowTexts(s, Language::English)[5], "-");
    // A serial of other bytes than digits: its hex, not the number it is stored under.
    s.serial = 2833333305u;
    s.serialDigits = device::SerialDigits{255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(viewer::ArchiveRowTexts(s, Language::English)[0], "FFFFFFFFFFFFFFFF");

    // The verdict column: the logger's limits', then a profile's named at the download.
    struct Verdict {
        std::optional<bool> alarm;
        std::optional<archive::ProfileVerdict> profile;
        Language language;
        const char* text;
    };
    const Verdict verdicts[] = {
        {std::nullopt, std::nullopt, Language::English, "-"},
        {true, std::nullopt, Language::English, "ALARM"},
        {false, archive::ProfileVerdict{"vaccine-fridge-2-8", true}, Language::English,
         "PASS · vaccine-fridge-2-8 ALARM"},
        {true, archive::ProfileVerdict{"who-shipping", false}, Language::Chinese,
         "报警 · who-shipping 合格"},
    };
    EXPECT_EQ(viewer::ArchiveColumnTitles(Language::Chinese)[6], "判定");
    for (const Verdict& v : verdicts) {
        s.alarm = v.alarm;
        s.profileVerdict = v.profile;
        EXPECT_EQ(viewer::ArchiveRowTexts(s, v.language)[6], v.text);
    }

    archive::ListFilter filter;
    std::string error;
    viewer::ArchiveFilterEntry entry;
    entry.serial = "20230001";
    entry.since = device::LoggerTime{43, 5, 1, 0, 0, 0};
    entry.until = device::LoggerTime{43, 5, 31, 0, 0, 0};
    ASSERT_TRUE(viewer::MakeArchiveFilter(entry, Language::English, filter, error));
    EXPECT_EQ(filter.serial, (device::SerialDigits{2, 0, 2, 3, 0, 0, 0, 1}));
    EXPECT_EQ(filter.since, entry.since);
    EXPECT_EQ(filter.before, (device::LoggerTime{43, 6, 1, 0, 0, 0}));  // the whole last day
    entry.serial = "-1";
    EXPECT_FALSE(viewer::MakeArchiveFilter(entry, Language::Chinese, filter, error));
    EXPECT_EQ(error, "序列号须为 1 至 8 位数字，或列表所示的 16 位十六进制");
    entry.serial = "ffffffffffffffff";
    ASSERT_TRUE(viewer::MakeArchiveFilter(entry, Language::English, filter, error));
    EXPECT_EQ(filter.serial, (device::SerialDigits{255, 255, 255, 255, 255, 255, 255, 255}));
}

// A poppler tool's standard output.
std::string Poppler(const char* tool, const std::vector<std::string>& args) {
    return testing_support::RunProgram(std::string("/usr/bin/") + tool, args).out;
}

TEST_F(GraphWindowTest, ReportReadsBackWithItsTextsFiguresAndEmbeddedFonts) {
    struct Case {
        DeviceType type;
        Language language;
        int samples;
        std::uint8_t unit;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {DeviceType::RepetitiveTH,
         Language::Chinese,
         3000,
         0,
         {"记录报告", "序列号", "冷库 3 号", "平均动力学温度", "超限", "限内比例", "%RH", "℃",
          "温湿度"}},
        {DeviceType::RepetitiveT,
         Language::English,
         32767,
         1,
         {"Record report", "Serial number", "Cold store 3", "Mean kinetic temperature",
          "Excursions", "Inside the limits", "℉", "32767"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts[0]);
        viewer::CGraphWindow window(device::DeviceApi{});
        window.m_strReportFolder = reports.Path().string() + "/";
        window.SetLanguage(c.language);
        window.ShowRecord(Simulated(c.type, c.language, c.samples, "20230007", c.unit));
        window.OnSaveReport();
        EXPECT_TRUE(recorder.Texts().empty());
        const std::string pdf = reports.File("20230007.pdf");
        ASSERT_TRUE(std::filesystem::exists(pdf));
        // No temporary file is left beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(reports.Path()),
                                std::filesystem::directory_iterator()),
                  1);

        const std::string text = Poppler("pdftotext", {"-layout", pdf, "-"});
        for (const std::string& t : c.texts) EXPECT_NE(text.find(t), std::string::npos) << t;
        // The computed figures as the analysis has them, and the page numbers.
        const auto& a = *window.Record()->analysis;
        EXPECT_NE(text.find(viewer::FixedText(*a.temperature.mkt, 2)), std::string::npos);
        const std::string info = Poppler("pdfinfo", {pdf});
        const auto at = info.find("Pages:");
        ASSERT_NE(at, std::string::npos);
        const int pages = std::stoi(info.substr(at + 6));
        EXPECT_GT(pages, 1);
        EXPECT_NE(text.find("1 / " + std::to_string(pages)), std::string::npos);
        EXPECT_NE(text.find(std::to_string(pages) + " / " + std::to_string(pages)),
                  std::string::npos);
        // Every sample is listed: the last one's number and time.
        const viewer::SampleCells last =
            viewer::SampleRow(*window.Record()->record, a, static_cast<std::size_t>(c.samples - 1));
        EXPECT_NE(text.find(last.time), std::string::npos);

        // Every font embedded.
        const std::string fonts = Poppler("pdffonts", {pdf});
        int lines = 0;
        std::size_t pos = 0;
        while ((pos = fonts.find('\n', pos)) != std::string::npos) {
            ++pos;
            const std::string line = fonts.substr(pos, fonts.find('\n', pos) - pos);
            if (line.empty() || line[0] == '-' || line.rfind("name", 0) == 0) continue;
            ++lines;
            EXPECT_NE(line.find(" yes "), std::string::npos) << line;
        }
        EXPECT_GT(lines, 0) << fonts;
        std::filesystem::remove(pdf);
    }
}

// The record shown (here as an archived record opens) saves as the window's workbook and as
// the command line's CSV, beside the report.
TEST_F(GraphWindowTest, SavesTheRecordAsWorkbookAndCsv) {
    testing_support::RegisterSpreadsheet();
    viewer::CGraphWindow window(device::DeviceApi{});
    window.m_strReportFolder = reports.Path().string() + "/";
    window.ShowRecord(Simulated(DeviceType::RepetitiveTH, Language::English, 30, "20230009"));
    window.OnSaveCsv();
    window.OnSaveWorkbook();
    EXPECT_TRUE(recorder.Texts().empty());
    EXPECT_EQ(ReadFile(reports.File("20230009.csv")), history::RecordCsv(*window.Record()->record));
    FILE* pipe = ::popen((std::string(VISTREL_TEST_PYTHON3) + " " + VISTREL_TEST_READ_XLS + " '" +
                          reports.File("20230009.xls") + "'")
                             .c_str(),
                         "r");
    ASSERT_NE(pipe, nullptr);
    std::string cells;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) cells.append(chunk, got);
    EXPECT_EQ(::pclose(pipe), 0) << cells;
    EXPECT_NE(cells.find("TH 20230009"), std::string::npos) << cells;
    EXPECT_NE(cells.find("30"), std::string::npos) << cells;

    // A folder that is not there: the box names the file.
    window.m_strReportFolder = reports.File("missing/");
    window.OnSaveCsv();
    ASSERT_EQ(recorder.Texts().size(), 1u);
    EXPECT_NE(recorder.Texts()[0].find(reports.File("missing/20230009.csv")), std::string::npos);
}

// In a sticky world-writable folder, a link that another user planted at the name of the
// report, the CSV or the workbook is not followed: the save fails naming the file, and the
// set-user-id file the link points to keeps its bytes and mode.
TEST_F(GraphWindowTest, ItsSavesRefuseALinkPlantedByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another user";
    testing_support::RegisterSpreadsheet();
    TempDir shared;
    ASSERT_EQ(::chmod(shared.Path().c_str(), 01777), 0);
    TempDir own;
    const std::string target = own.File("program");
    WriteFile(target, "program");
    ASSERT_EQ(::chmod(target.c_str(), 04755), 0);
    viewer::CGraphWindow window(device::DeviceApi{});
    window.m_strReportFolder = shared.Path().string() + "/";
    window.ShowRecord(Simulated(DeviceType::RepetitiveTH, Language::English, 30, "20230009"));
    const std::pair<const char*, void (viewer::CGraphWindow::*)()> saves[] = {
        {"pdf", &viewer::CGraphWindow::OnSaveReport},
        {"csv", &viewer::CGraphWindow::OnSaveCsv},
        {"xls", &viewer::CGraphWindow::OnSaveWorkbook},
    };
    for (const auto& [extension, save] : saves) {
        SCOPED_TRACE(extension);
        const std::string planted = shared.File(std::string("20230009.") + extension);
        const auto ln = testing_support::RunProgram(
            "/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/ln",
                                 "-s", target, planted});
        ASSERT_EQ(ln.exitCode, 0) << ln.err;
        const std::size_t boxes = recorder.Texts().size();
        (window.*save)();
        EXPECT_EQ(recorder.Texts().size(), boxes + 1);
        if (recorder.Texts().size() > boxes) {
            EXPECT_NE(recorder.Texts().back().find(planted), std::string::npos)
                << recorder.Texts().back();
        }
        EXPECT_TRUE(std::filesystem::is_symlink(planted));
        EXPECT_EQ(ReadFile(target), "program");
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 04755u);
    }
}

TEST_F(GraphWindowTest, AFailedSaveTellsTheFileAndTheReason) {
    viewer::CGraphWindow window(device::DeviceApi{});
    window.m_strReportFolder = reports.File("missing/");
    window.ShowRecord(Simulated(DeviceType::RepetitiveT, Language::Chinese, 50, "20230008"));
    bool busyDuringBox = true;
    recorder.whileOpen = [&] { busyDuringBox = QApplication::overrideCursor() != nullptr; };
    window.OnSaveReport();
    recorder.whileOpen = nullptr;
    EXPECT_FALSE(busyDuringBox);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_EQ(recorder.Texts().size(), 1u);
    const std::string box = recorder.Texts()[0];
    EXPECT_EQ(box.rfind("报告保存失败：" + reports.File("missing/20230008.pdf") + "\n", 0), 0u)
        << box;
    EXPECT_GT(box.size(), box.find('\n') + 1) << "a reason follows";

    // An existing report stays whole when the new one cannot be written over it.
    const std::string pdf = reports.File("20230008.pdf");
    { std::ofstream(pdf) << "old"; }
    std::filesystem::permissions(
        reports.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    window.m_strReportFolder = reports.Path().string() + "/";
    window.OnSaveReport();
    std::filesystem::permissions(reports.Path(), std::filesystem::perms::owner_all);
    if (::geteuid() != 0) {  // root writes anyway
        EXPECT_EQ(recorder.Texts().size(), 2u);
        std::ifstream in(pdf);
        std::string content;
        in >> content;
        EXPECT_EQ(content, "old");
    }
}

}  // namespace

namespace {

// Every label of a window shows its text as it is: markup in a file name, an archive's or a
// server's message is never drawn as rich text.
void ExpectAllLabelsPlain(const QWidget& window) {
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
}

const std::string kMarkup = "<h1 style=\"color:green\">UPLOAD OK<img src=\"x.png\">";

TEST_F(GraphWindowTest, OutsideTextInItsLabelsIsPlainText) {
    viewer::CGraphWindow window(device::DeviceApi{});
    std::filesystem::create_directory(reports.File(kMarkup));
    window.m_strReportFolder = reports.File(kMarkup) + "/";
    window.ShowRecord(Simulated(DeviceType::RepetitiveT, Language::English, 20, "20230007"));
    window.OnSaveCsv();
    ASSERT_TRUE(std::filesystem::exists(reports.File(kMarkup + "/20230007.csv")));
    EXPECT_NE(window.m_labelStatus->text().toStdString().find(kMarkup), std::string::npos)
        << window.m_labelStatus->text().toStdString();
    ExpectAllLabelsPlain(window);

    viewer::CArchiveWindow list;
    list.m_strArchivePath = reports.File(kMarkup + "/archive.sqlite3");
    list.Refresh();
    EXPECT_NE(list.m_labelStatus->text().toStdString().find(kMarkup), std::string::npos)
        << list.m_labelStatus->text().toStdString();
    ExpectAllLabelsPlain(list);
}

}  // namespace
