#include "cli/verdict_report.h"

#include "analysis/profile_file.h"
#include "cli/cli.h"
#include "cli/record_json.h"

namespace cli {
namespace {

const char* ChannelName(analysis::Channel c) {
    return c == analysis::Channel::Temperature ? "temperature" : "humidity";
}

// A time with the zone's offset; null when there is none or it is no real date.
Json TimeOrNull(const std::optional<std::size_t>& index, const device::LoggerTime& time,
                std::string_view zone) {
    return index && device::IsCalendarTime(time) ? Json(LoggerTimeText(time, zone)) : Json(nullptr);
}

// The sample's number as the exports count them, from 1.
Json SampleNumberOrNull(const std::optional<std::size_t>& index) {
    return index ? Json(*index + 1) : Json(nullptr);
}

double PeakValue(const analysis::Excursion& e, analysis::Channel channel, bool fahrenheit) {
    return channel == analysis::Channel::Temperature ? CelsiusValue(e.peakTenths, fahrenheit)
                                                     : TenthsValue(e.peakTenths);
}

}  // namespace

std::optional<analysis::AlarmProfile> LoadProfile(const std::string& nameOrPath) {
    analysis::ParsedProfile parsed = analysis::FindProfile(nameOrPath, analysis::ProfileFolders());
    if (!parsed.profile) {
        PrintError("profile: " + Printable(parsed.error->Message()));
        return std::nullopt;
    }
    return std::move(parsed.profile);
}

Json VerdictJson(const analysis::AlarmProfile& profile, const analysis::Verdict& verdict,
                 const device::DownloadedRecord& record, std::string_view zone) {
    const std::vector<device::LoggerTime> times = record.SampleTimes();
    const std::uint32_t interval = record.settings ? record.settings->intervalSeconds : 0;
    const bool fahrenheit = record.settings && record.settings->unit != 0;
    Json out = {{"profile", profile.name},
                {"title", profile.title},
                {"example", profile.example},
                {"result", verdict.alarm ? "alarm" : "pass"}};
    out["time_zone"] = ZoneJson(zone);
    out["first_alarm"] = TimeOrNull(verdict.firstAlarmIndex, verdict.firstAlarmTime, zone);
    out["first_alarm_sample"] = SampleNumberOrNull(verdict.firstAlarmIndex);
    Json rules = Json::array();
    for (std::size_t i = 0; i < profile.rules.size() && i < verdict.rules.size(); ++i) {
        const analysis::AlarmRule& rule = profile.rules[i];
        const analysis::RuleResult& r = verdict.rules[i];
        Json j = {{"name", rule.name},
                  {"channel", ChannelName(rule.channel)},
                  {"kind", analysis::RuleKindName(rule.kind)},
                  {"zone", analysis::ZoneText(rule.zone, rule.channel)},
                  {"allowed", analysis::AllowanceText(rule)},
                  {"allowed_seconds", rule.allowedSeconds}};
        j["window_seconds"] = rule.windowSeconds ? Json(rule.windowSeconds) : Json(nullptr);
        j["counted_seconds"] = r.countedSeconds;
        j["mkt_c"] = r.mktCelsius ? Json(*r.mktCelsius) : Json(nullptr);
        j["status"] = analysis::RuleStatusName(r.status);
        j["first_alarm"] = TimeOrNull(r.alarmIndex, r.alarmTime, zone);
        j["first_alarm_sample"] = SampleNumberOrNull(r.alarmIndex);
        Json excursions = Json::array();
        for (const analysis::Excursion& e : r.excursions) {
            excursions.push_back(
                {{"direction", e.direction == analysis::Direction::Above ? "above" : "below"},
                 {"first_sample", e.first + 1},
                 {"samples", e.samples},
                 {"start", TimeOrNull(e.first, e.start, zone)},
                 {"end", TimeOrNull(e.first, analysis::ExcursionEnd(e, times, interval), zone)},
                 {"seconds", e.seconds},
                 {"peak", PeakValue(e, rule.channel, fahrenheit)}});
        }
        j["excursions"] = std::move(excursions);
        rules.push_back(std::move(j));
    }
    out["rules"] = std::move(rules);
    return out;
}

std::vector<std::string> VerdictLines(const analysis::AlarmProfile& profile,
                                      const analysis::Verdict& verdict,
                                      const device::DownloadedRecord& record,
                                      std::string_view zone) {
    const std::vector<device::LoggerTime> times = record.SampleTimes();
    const std::uint32_t interval = record.settings ? record.settings->intervalSeconds : 0;
    std::vector<std::string> lines;
    lines.push_back("Profile:  " + profile.name + " (" + profile.title + ")" +
                    (profile.example ? ", an example, not a standard" : ""));
    std::string result = std::string("Verdict:  ") + analysis::VerdictText(verdict.alarm);
    if (verdict.firstAlarmIndex)
        result += ", first at " + LoggerTimeText(verdict.firstAlarmTime, zone) + " (sample " +
                  std::to_string(*verdict.firstAlarmIndex + 1) + ")";
    lines.push_back(result);
    for (std::size_t i = 0; i < profile.rules.size() && i < verdict.rules.size(); ++i) {
        const analysis::AlarmRule& rule = profile.rules[i];
        const analysis::RuleResult& r = verdict.rules[i];
        // "alarm  NAME: counted 48 h of 1 h in any 48 h, first at TIME"; the zone is in JSON.
        std::string line =
            std::string(analysis::RuleStatusName(r.status)) + "  " + rule.name + ": ";
        if (r.status == analysis::RuleStatus::NotApplicable) {
            line += "not judged (no such samples)";
        } else if (r.mktCelsius) {
            char mkt[32];
            std::snprintf(mkt, sizeof mkt, "%.2f", *r.mktCelsius);
            line +=
                std::string("highest MKT ") + mkt + " °C, allowed " + analysis::AllowanceText(rule);
        } else {
            line += "counted " + analysis::DurationText(r.countedSeconds) +
                    (rule.kind == analysis::RuleKind::Instant
                         ? std::string(", none allowed")
                         : " of " + analysis::AllowanceText(rule) + " allowed");
        }
        if (r.alarmIndex) line += ", first at " + LoggerTimeText(r.alarmTime, zone);
        lines.push_back(line);
        for (const analysis::Excursion& e : r.excursions) {
            lines.push_back(
                "      " +
                std::string(e.direction == analysis::Direction::Above ? "above " : "below ") +
                LoggerTimeText(e.start, zone) + " - " +
                LoggerTimeText(analysis::ExcursionEnd(e, times, interval), zone) + "  " +
                analysis::DurationText(e.seconds));
        }
    }
    return lines;
}

}  // namespace cli
