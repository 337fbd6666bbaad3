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
        row.zone = rule.kind == analysis::RuleKind::Mkt
                       ? "MKT"
                       : analysis::ZoneText(rule.zone, rule.channel);
        row.allowed = analysis::AllowanceText(rule);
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
