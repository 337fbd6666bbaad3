// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/report_model.h"

#include <charconv>
#include <cmath>

#include "export/summary_texts.h"
#include "info/device_texts.h"

namespace viewer {
namespace {

constexpr Texts kChineseTexts{
    "记录曲线",
    "记录曲线",
    "从记录仪下载",
    "保存PDF报告",
    "复位缩放",
    "记录曲线图",
    "分析",
    "指针处的数值",
    "没有记录：请从记录仪下载，或在主窗口导出EXCEL。",
    "正在下载…",
    "下载失败：",
    "报告已保存：",
    "报告保存失败：",
    "时间",
    "温度",
    "湿度",
    "上限",
    "下限",
    "序号",
    "记录报告",
    "记录仪",
    "记录",
    "报警限",
    "统计",
    "超限",
    "曲线",
    "全部数据",
    "序列号",
    "类型",
    "备注",
    "开始时间",
    "结束时间",
    "记录间隔",
    "启动延时",
    "数据点数",
    "总时间",
    "项目",
    "记录仪计算",
    "由数据计算",
    "首次出现",
    "最大值",
    "最小值",
    "平均值",
    "平均动力学温度",
    "≠",
    "≠：与记录仪的数值相差超过0.1",
    "高于",
    "低于",
    "次数",
    "总时长",
    "最长一次",
    "开始于",
    "第一次开始",
    "限内比例",
    "无",
    "页",
    "此记录仪的记录中没有数据点：没有曲线，也没有可列出的数据。",
    "（顶部色带）",
    "温度",
    "湿度",
};

constexpr Texts kEnglishTexts{
    "Record graph",
    "Record graph",
    "Download from logger",
    "Save PDF report",
    "Reset zoom",
    "Record chart",
    "Analysis",
    "Values under the pointer",
    "No record: download from the logger, or export to EXCEL in the main window.",
    "Downloading…",
    "Download failed: ",
    "Report saved: ",
    "The report could not be saved: ",
    "Time",
    "Temperature",
    "Humidity",
    "high limit",
    "low limit",
    "No.",
    "Record report",
    "Logger",
    "Record",
    "Alarm limits",
    "Statistics",
    "Excursions",
    "Graph",
    "All samples",
    "Serial number",
    "Type",
    "Note",
    "Start",
    "Stop",
    "Interval",
    "Start delay",
    "Samples",
    "Total time",
    "Figure",
    "By the logger",
    "From the samples",
    "First reached",
    "maximum",
    "minimum",
    "average",
    "Mean kinetic temperature",
    "≠",
    "≠: differs from the logger's figure by more than 0.1",
    "above",
    "below",
    "Count",
    "Total duration",
    "Longest",
    "starting",
    "First starts",
    "Inside the limits",
    "none",
    "Page",
    "The logger's record holds no samples: there is no graph and no sample to list.",
    " (band along the top)",
    "Temp.",
    "Humid.",
};

const char* LanguageText(device::Language language) {
    return language == device::Language::English ? info::kEnglish : info::kChinese;
}

std::string Tenths(std::int16_t tenths, std::string_view unit) {
    std::string text;
    history::AppendTenths(text, tenths);
    text += unit;
    return text;
}

std::string Time(const device::LoggerTime& t) { return device::FormatLoggerTime(t); }

void AddStatistics(ReportModel& m, const Texts& x, const analysis::SeriesAnalysis& s,
                   std::string_view unit, const char* series, bool temperature) {
    const std::string prefix =
        std::string(series) + (m.language == device::Language::English ? " " : "");
    const auto figure = [&](const std::optional<analysis::Comparison>& c, int decimals) {
        StatisticRow r;
        if (c) {
            r.logger = FixedText(c->logger, 1) + std::string(unit);
            r.computed = FixedText(c->computed, decimals) + std::string(unit);
            r.differs = c->differs;
        } else {
            r.logger = r.computed = "--";
        }
        return r;
    };
    StatisticRow max = figure(s.maxCheck, 1);
    max.label = prefix + x.maximum;
    if (s.max) max.firstReached = Time(s.max->time);
    StatisticRow min = figure(s.minCheck, 1);
    min.label = prefix + x.minimum;
    if (s.min) min.firstReached = Time(s.min->time);
    StatisticRow avg = figure(s.averageCheck, 2);
    avg.label = prefix + x.average;
    m.statistics.push_back(max);
    m.statistics.push_back(min);
    m.statistics.push_back(avg);
    if (temperature) {
        StatisticRow mkt = figure(s.mktCheck, 2);
        mkt.label = x.mkt;
        m.statistics.push_back(mkt);
    }
}

void AddExcursions(ReportModel& m, const Texts& x, const analysis::SeriesAnalysis& s,
                   std::string_view unit, const char* series) {
    const bool english = m.language == device::Language::English;
    for (const bool above : {true, false}) {
        const analysis::DirectionSummary& d = above ? s.above : s.below;
        ExcursionRow r;
        const std::int16_t limit = above ? s.highTenths : s.lowTenths;
        r.label = std::string(series) + (english ? " " : "") + (above ? x.above : x.below) +
                  (english ? " " : "") + Tenths(limit, unit);
        r.count = std::to_string(d.count);
        r.total = DurationText(d.seconds, m.language);
        if (d.longest) {
            r.longest = DurationText(d.longest->seconds, m.language) + ", " + x.longestStart +
                        (english ? " " : "") + Time(d.longest->start);
        } else {
            r.longest = x.none;
        }
        r.first = d.first ? Time(d.first->start) : std::string(x.none);
        m.excursions.push_back(std::move(r));
    }
    m.inside.push_back(
        {std::string(series), s.insideShare ? ShareText(*s.insideShare) : std::string("--")});
}

}  // namespace

const Texts& TextsFor(device::Language language) {
    return language == device::Language::English ? kEnglishTexts : kChineseTexts;
}

std::string DurationText(std::uint64_t seconds, device::Language language) {
    const bool english = language == device::Language::English;
    const std::uint64_t parts[4] = {seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60,
                                    seconds % 60};
    static constexpr const char* kChinese[4] = {"天", "小时", "分", "秒"};
    static constexpr const char* kEnglish[4] = {" d", " h", " min", " s"};
    std::string text;
    for (std::size_t i = 0; i < 4; ++i) {
        // From the first unit that is not zero on; the seconds always.
        if (text.empty() && parts[i] == 0 && i < 3) continue;
        if (english && !text.empty()) text += ' ';
        text += std::to_string(parts[i]);
        text += english ? kEnglish[i] : kChinese[i];
    }
    return text;
}

std::string FixedText(double value, int decimals) {
    if (!std::isfinite(value)) return "--";
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return "--";
    std::string text(buffer, result.ptr);
    // No "-0.0": a value that rounds to zero shows without a sign.
    if (text.find_first_not_of("-0.") == std::string::npos && text.front() == '-') text.erase(0, 1);
    return text;
}

std::string ShareText(double share) { return FixedText(share * 100.0, 1) + "%"; }

device::Language RecordLanguage(const device::DownloadedRecord& record) {
    return record.settings ? record.settings->language() : device::Language::Chinese;
}

ReportModel MakeReportModel(const device::DownloadedRecord& record,
                            const analysis::RecordAnalysis& analysis) {
    return MakeReportModel(record, analysis, RecordLanguage(record));
}

ReportModel MakeReportModel(const device::DownloadedRecord& record,
                            const analysis::RecordAnalysis& analysis, device::Language language) {
    ReportModel m;
    m.language = language;
    const Texts& x = TextsFor(m.language);
    const char* languageText = LanguageText(m.language);
    const device::SettingsBlock settings = record.settings.value_or(device::SettingsBlock{});
    const device::HistoryHeader header = record.header.value_or(device::HistoryHeader{});
    m.unit = info::UnitText(settings.unit);

    m.logger.push_back({x.serial, device::SerialText(settings.serialDigits)});
    m.logger.push_back(
        {x.type, info::TypeName(record.type(), languageText, info::DecodeVariant::PageRead)});
    m.logger.push_back({x.note, info::NoteText(record.noteBytes)});

    m.record.push_back({x.start, Time(header.startTime)});
    m.record.push_back({x.stop, Time(header.stopTime)});
    m.record.push_back({x.interval, info::IntervalText(settings.intervalSeconds, languageText)});
    m.record.push_back({x.startDelay, info::DelayText(settings.startDelayMinutes, languageText)});
    m.record.push_back({x.samples, std::to_string(record.sampleCount())});
    m.record.push_back({x.totalTime, history::TotalTimeText(header.totalTime, languageText)});

    const bool english = m.language == device::Language::English;
    const std::string sep = english ? " " : "";
    m.limits.push_back(
        {std::string(x.temperature) + sep + x.highLimit, Tenths(settings.tempHighTenths, m.unit)});
    m.limits.push_back(
        {std::string(x.temperature) + sep + x.lowLimit, Tenths(settings.tempLowTenths, m.unit)});
    if (analysis.humidity) {
        m.limits.push_back(
            {std::string(x.humidity) + sep + x.highLimit, Tenths(settings.humHighTenths, "%RH")});
        m.limits.push_back(
            {std::string(x.humidity) + sep + x.lowLimit, Tenths(settings.humLowTenths, "%RH")});
    }

    AddStatistics(m, x, analysis.temperature, m.unit, x.temperature, true);
    AddExcursions(m, x, analysis.temperature, m.unit, x.temperature);
    m.anyDifference = analysis.temperature.AnyDifference();
    if (analysis.humidity) {
        AddStatistics(m, x, *analysis.humidity, "%RH", x.humidity, false);
        AddExcursions(m, x, *analysis.humidity, "%RH", x.humidity);
        m.anyDifference = m.anyDifference || analysis.humidity->AnyDifference();
    }
    return m;
}

std::string ReportFileName(std::string_view directory, const device::DownloadedRecord& record) {
    std::string name(directory);
    const device::SerialDigits digits =
        record.settings ? record.settings->serialDigits : device::SerialDigits{};
    name += device::SerialText(digits);
    name += ".pdf";
    return name;
}

SampleCells SampleRow(const device::DownloadedRecord& record,
                      const analysis::RecordAnalysis& analysis, std::size_t index) {
    SampleCells c;
    c.number = std::to_string(index + 1);
    if (index < analysis.times.size()) c.time = Time(analysis.times[index]);
    const auto marks = [](std::int16_t v, const analysis::SeriesAnalysis& s) {
        return LimitMarks{v > s.highTenths, v < s.lowTenths};
    };
    const std::int16_t t = record.Temperature(index);
    history::AppendTenths(c.temperature, t);
    c.temperatureMarks = marks(t, analysis.temperature);
    if (analysis.humidity && record.humidityBytes.size() >= (index + 1) * 2) {
        const std::int16_t h = record.Humidity(index);
        history::AppendTenths(c.humidity, h);
        c.humidityMarks = marks(h, *analysis.humidity);
    }
    return c;
}

}  // namespace viewer
