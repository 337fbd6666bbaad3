#include "viewer/verdict_model.h"

#include "viewer/report_model.h"

namespace viewer {
namespace {

constexpr VerdictTexts kChinese = {
    "判定",     "合格", "报警",   "报警方案",       "报警方案：", "（示例，非标准）",
    "首次报警", "规则", "区间",   "允许",           "计入",       "状态",
    "合格",     "报警", "不适用", "方案计入的超限", "方向",       "高于",
    "低于",     "开始", "结束",   "持续",           "无",         "方案被拒绝：",
};

constexpr VerdictTexts kEnglish = {
    "Verdict",     "PASS",
    "ALARM",       "Profile",
    "Profile:",    " (an example, not a standard)",
    "First alarm", "Rule",
    "Zone",        "Allowed",
    "Counted",     "Status",
    "pass",        "alarm",
    "n/a",         "Excursions the profile counts",
    "Direction",   "above",
    "below",       "Start",
    "End",         "Duration",
    "none",        "Profile refused: ",
};

// A threshold as the Chinese texts write it: "> 8 °C", "≤ 0.5 °C", "高于记录仪上限".
std::string ChineseSide(const analysis::Threshold& t, bool high, analysis::Channel channel) {
    switch (t.source) {
        case analysis::ThresholdSource::LoggerHigh:
            return std::string(high ? (t.inclusive ? "不低于" : "高于")
                                    : (t.inclusive ? "不高于" : "低于")) +
                   "记录仪上限";
        case analysis::ThresholdSource::LoggerLow:
            return std::string(high ? (t.inclusive ? "不低于" : "高于")
                                    : (t.inclusive ? "不高于" : "低于")) +
                   "记录仪下限";
        case analysis::ThresholdSource::Value:
            break;
    }
    std::string value = FixedText(t.value, 2);
    while (value.back() == '0') value.pop_back();
    if (value.back() == '.') value.pop_back();
    return std::string(high ? (t.inclusive ? "≥ " : "> ") : (t.inclusive ? "≤ " : "< ")) + value +
           (channel == analysis::Channel::Temperature ? " °C" : " %RH");
}

std::string ChineseZone(const analysis::AlarmRule& rule) {
    std::string out;
    if (rule.zone.high) out = ChineseSide(*rule.zone.high, true, rule.channel);
    if (rule.zone.low)
        out += (out.empty() ? "" : " 或 ") + ChineseSide(*rule.zone.low, false, rule.channel);
    return out;
}

// "48小时", "1小时30分钟", "30天": the units analysis::DurationText uses, in Chinese.
std::string ChineseDuration(std::uint64_t seconds) {
    std::string english = analysis::DurationText(seconds);
    const std::pair<const char*, const char*> units[] = {
        {" min", "分钟"}, {" d", "天"}, {" h", "小时"}, {" s", "秒"}};
    for (const auto& [from, to] : units) {
        for (std::size_t at; (at = english.find(from)) != std::string::npos;)
            english.replace(at, std::string(from).size(), to);
    }
    for (std::size_t at; (at = english.find(' ')) != std::string::npos;) english.erase(at, 1);
    return english;
}

std::string ChineseAllowance(const analysis::AlarmRule& rule) {
    switch (rule.kind) {
        case analysis::RuleKind::Instant:
            return "不允许";
        case analysis::RuleKind::Single:
            return "单次 " + ChineseDuration(rule.allowedSeconds);
        case analysis::RuleKind::Cumulative:
            return "累计 " + ChineseDuration(rule.allowedSeconds);
        case analysis::RuleKind::Window:
            return "任意 " + ChineseDuration(rule.windowSeconds) + " 内 " +
                   ChineseDuration(rule.allowedSeconds);
        case analysis::RuleKind::Mkt:
            // The MKT may be at most the value: "≤ 25 °C".
            return "MKT " +
                   (rule.zone.high ? ChineseSide({analysis::ThresholdSource::Value,
                                                  rule.zone.high->value, true},
                                                 false, rule.channel)
                                   : std::string()) +
                   (rule.windowSeconds ? "（任意 " + ChineseDuration(rule.windowSeconds) + "）"
                                       : std::string("（全程）"));
    }
    return {};
}

}  // namespace

const VerdictTexts& VerdictTextsFor(device::Language language) {
    return language == device::Language::English ? kEnglish : kChinese;
}

VerdictModel MakeVerdictModel(const analysis::AlarmProfile& profile,
                              const analysis::Verdict& verdict,
                              const device::DownloadedRecord& record, device::Language language) {
    const VerdictTexts& x = VerdictTextsFor(language);
    const std::vector<device::LoggerTime> times = record.SampleTimes();
    const std::uint32_t interval = record.settings ? record.settings->intervalSeconds : 0;
    VerdictModel m;
    m.alarm = verdict.alarm;
    m.banner = std::string(verdict.alarm ? x.alarm : x.pass) + " · " + profile.title;
    m.profile = profile.title + (profile.title != profile.name ? " (" + profile.name + ")" : "") +
                (profile.example ? x.example : "");
    if (verdict.firstAlarmIndex) m.firstAlarm = device::FormatLoggerTime(verdict.firstAlarmTime);
    for (std::size_t i = 0; i < profile.rules.size() && i < verdict.rules.size(); ++i) {
        const analysis::AlarmRule& rule = profile.rules[i];
        const analysis::RuleResult& r = verdict.rules[i];
        VerdictRuleRow row;
        row.rule = rule.name;
        const bool english = language == device::Language::English;
        row.zone = rule.kind == analysis::RuleKind::Mkt ? "MKT"
                   : english ? analysis::ZoneText(rule.zone, rule.channel)
                             : ChineseZone(rule);
        row.allowed = english ? analysis::AllowanceText(rule) : ChineseAllowance(rule);
        if (r.status == analysis::RuleStatus::NotApplicable) {
            row.counted = "-";
        } else if (r.mktCelsius) {
            row.counted = "MKT " + FixedText(*r.mktCelsius, 2) + " °C";
        } else {
            row.counted = DurationText(r.countedSeconds, language);
        }
        row.alarm = r.status == analysis::RuleStatus::Alarm;
        row.status = r.status == analysis::RuleStatus::Pass    ? x.statusPass
                     : r.status == analysis::RuleStatus::Alarm ? x.statusAlarm
                                                               : x.statusNotApplicable;
        if (r.alarmIndex) row.firstAlarm = device::FormatLoggerTime(r.alarmTime);
        m.rules.push_back(std::move(row));
        for (const analysis::Excursion& e : r.excursions) {
            m.excursions.push_back(
                {rule.name, e.direction == analysis::Direction::Above ? x.above : x.below,
                 device::FormatLoggerTime(e.start),
                 device::FormatLoggerTime(analysis::ExcursionEnd(e, times, interval)),
                 DurationText(e.seconds, language)});
        }
    }
    return m;
}

}  // namespace viewer
