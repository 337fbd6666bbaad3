// SPDX-License-Identifier: GPL-3.0-or-later
// The texts of the graph window and the PDF report, in the logger's language, and the rows the
// window's analysis panel and the report's first page show: the logger, the record, the limits,
// the logger's figures beside the computed ones, and the excursions. Pure: no Qt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/record_analysis.h"
#include "device/download.h"
#include "device/settings_block.h"

namespace viewer {

// Every fixed text of the window and the report, in one language.
struct Texts {
    const char* menuItem;  // the main window's context-menu item
    const char* windowTitle;
    const char* download;
    const char* saveReport;
    const char* resetZoom;
    const char* chart;
    const char* analysisPanel;
    const char* pointerValues;
    const char* noRecord;
    const char* downloading;
    const char* downloadFailed;
    const char* saved;
    const char* saveFailed;
    const char* time;
    const char* temperature;
    const char* humidity;
    const char* highLimit;
    const char* lowLimit;
    const char* sample;  // "No."
    const char* reportTitle;
    const char* loggerHeading;
    const char* recordHeading;
    const char* limitsHeading;
    const char* statisticsHeading;
    const char* excursionsHeading;
    const char* graphHeading;
    const char* samplesHeading;
    const char* serial;
    const char* type;
    const char* note;
    const char* start;
    const char* stop;
    const char* interval;
    const char* startDelay;
    const char* samples;
    const char* totalTime;
    const char* figure;
    const char* byLogger;
    const char* computed;
    const char* firstReached;
    const char* maximum;
    const char* minimum;
    const char* average;
    const char* mkt;
    const char* differs;  // the mark beside a figure that differs by more than 0.1
    const char* differsNote;
    const char* above;
    const char* below;
    const char* count;
    const char* totalDuration;
    const char* longest;
    const char* longestStart;
    const char* firstStart;
    const char* inside;
    const char* none;
    const char* page;       // "n / N" follows
    const char* noSamples;  // the report of a logger that holds no record
    const char* band;       // after a humidity excursion's legend: where its band is drawn
    // The sample table's short column names, so that its columns are as narrow in English
    const char* sampleTemperature;
    const char* sampleHumidity;
};

const Texts& TextsFor(device::Language language);

// "1天2小时3分4秒" / "1 d 2 h 3 min 4 s"; leading zero units left out ("0秒" / "0 s" for none).
std::string DurationText(std::uint64_t seconds, device::Language language);
// value with exactly `decimals` decimals, independent of the process locale.
std::string FixedText(double value, int decimals);
// 0.9731 as "97.3%".
std::string ShareText(double share);

struct Row {
    std::string label;
    std::string value;
};

struct StatisticRow {
    std::string label;
    std::string logger;    // the header's figure; empty where the logger keeps none
    std::string computed;  // from the samples
    std::string firstReached;
    bool differs = false;
};

struct ExcursionRow {
    std::string label;  // "Temperature above 8.0℉"
    std::string count;
    std::string total;
    std::string longest;  // duration, then its start
    std::string first;
};

struct ReportModel {
    device::Language language = device::Language::Chinese;
    std::string unit;  // "℃" or "℉"
    std::vector<Row> logger;
    std::vector<Row> record;
    std::vector<Row> limits;
    std::vector<StatisticRow> statistics;
    bool anyDifference = false;
    std::vector<ExcursionRow> excursions;
    std::vector<Row> inside;  // the share inside the limits, per series
};

// In the record's own language, or in the one given.
ReportModel MakeReportModel(const device::DownloadedRecord& record,
                            const analysis::RecordAnalysis& analysis);
ReportModel MakeReportModel(const device::DownloadedRecord& record,
                            const analysis::RecordAnalysis& analysis, device::Language language);

// The logger's language as the record's settings tell it (Chinese without settings).
device::Language RecordLanguage(const device::DownloadedRecord& record);

// directory (ending in '/') + the serial's text + ".pdf": the workbook's name with another
// extension.
std::string ReportFileName(std::string_view directory, const device::DownloadedRecord& record);

// Whether a sample lies beyond an alarm limit (both, where the limits are crossed).
struct LimitMarks {
    bool above = false;
    bool below = false;
    bool any() const { return above || below; }
};

// One sample's cells as the table lists them: number from 1, time, temperature, humidity
// (empty without a humidity series), and the limits each value is beyond.
struct SampleCells {
    std::string number;
    std::string time;
    std::string temperature;
    std::string humidity;
    LimitMarks temperatureMarks;
    LimitMarks humidityMarks;
};
SampleCells SampleRow(const device::DownloadedRecord& record,
                      const analysis::RecordAnalysis& analysis, std::size_t index);

}  // namespace viewer
