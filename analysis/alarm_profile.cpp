#include "analysis/alarm_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace analysis {
namespace {

constexpr double kZeroCelsius = 273.15;  // kelvin
// A mean kinetic temperature within this of its limit (degrees) counts as at the limit, so that
// a record sitting exactly on it is not turned into an alarm by rounding.
constexpr double kMktSlack = 1e-6;

constexpr std::int32_t kNoHigh = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kNoLow = std::numeric_limits<std::int32_t>::min();

// A zone as the samples' own integers: a sample is in it when at or above highMin or at or
// below lowMax.
struct SampleZone {
    std::int32_t highMin = kNoHigh;
    std::int32_t lowMax = kNoLow;
    bool Above(std::int32_t s) const { return highMin != kNoHigh && s >= highMin; }
    bool Below(std::int32_t s) const { return lowMax != kNoLow && s <= lowMax; }
    bool In(std::int32_t s) const { return Above(s) || Below(s); }
};

// A threshold in tenths of the samples' unit; a value that lands within a millionth of a tenth
// of a whole one is that whole one (8 °C is 464 tenths of °F, not 463.99999).
double TenthsOf(const Threshold& t, Channel channel, const JudgedSeries& s) {
    const bool temperature = channel == Channel::Temperature;
    switch (t.source) {
        case ThresholdSource::LoggerHigh:
            return temperature ? s.tempHighTenths : s.humHighTenths;
        case ThresholdSource::LoggerLow:
            return temperature ? s.tempLowTenths : s.humLowTenths;
        case ThresholdSource::Value:
            break;
    }
    double tenths = temperature && s.fahrenheit ? t.value * 18.0 + 320.0 : t.value * 10.0;
    const double whole = std::round(tenths);
    if (std::fabs(tenths - whole) < 1e-6) tenths = whole;
    return tenths;
}

std::int32_t Clamp(double v) { return static_cast<std::int32_t>(std::clamp(v, -1e9, 1e9)); }

SampleZone ZoneOf(const Zone& zone, Channel channel, const JudgedSeries& s) {
    SampleZone z;
    if (zone.high) {
        const double t = TenthsOf(*zone.high, channel, s);
        z.highMin = Clamp(zone.high->inclusive ? std::ceil(t) : std::floor(t) + 1);
    }
    if (zone.low) {
        const double t = TenthsOf(*zone.low, channel, s);
        z.lowMax = Clamp(zone.low->inclusive ? std::floor(t) : std::ceil(t) - 1);
    }
    return z;
}

device::LoggerTime TimeAt(std::span<const device::LoggerTime> times, std::size_t i) {
    return i < times.size() ? times[i] : device::LoggerTime{};
}

// The runs in the zone, an above run and a below run apart.
std::vector<Excursion> RunsIn(std::span<const std::int16_t> samples, const SampleZone& z,
                              const JudgedSeries& s) {
    std::vector<Excursion> runs;
    std::optional<Excursion> run;
    const auto close = [&] {
        if (!run) return;
        run->seconds = static_cast<std::uint64_t>(run->samples) * s.intervalSeconds;
        runs.push_back(*run);
        run.reset();
    };
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::int16_t v = samples[i];
        const bool above = z.Above(v);
        const bool below = !above && z.Below(v);
        const Direction d = above ? Direction::Above : Direction::Below;
        if (run && (!(above || below) || run->direction != d)) close();
        if (!above && !below) continue;
        if (!run) run = Excursion{d, i, 0, 0, TimeAt(s.times, i), v};
        ++run->samples;
        if (above ? v > run->peakTenths : v < run->peakTenths) run->peakTenths = v;
    }
    close();
    return runs;
}

// Samples in a window of the given length: those whose intervals fit in it, at least one; the
// whole record when the interval is unknown (0).
std::size_t WindowSamples(std::uint64_t windowSeconds, const JudgedSeries& s, std::size_t n) {
    if (s.intervalSeconds == 0) return std::max<std::size_t>(n, 1);
    return std::max<std::size_t>(static_cast<std::size_t>(windowSeconds / s.intervalSeconds), 1);
}

void SetAlarm(RuleResult& r, std::size_t i, const JudgedSeries& s) {
    if (r.alarmIndex) return;
    r.status = RuleStatus::Alarm;
    r.alarmIndex = i;
    r.alarmTime = TimeAt(s.times, i);
}

// single, cumulative, window, instant: one pass, a window's far end following its near end.
// Not whole: only the status, the pass ending at the first alarm.
void JudgeTime(const AlarmRule& rule, std::span<const std::int16_t> samples, const SampleZone& z,
               const JudgedSeries& s, RuleResult& r, bool whole) {
    const std::uint64_t interval = s.intervalSeconds;
    const std::size_t n = samples.size();
    const std::size_t width = WindowSamples(rule.windowSeconds, s, n);
    std::uint64_t run = 0;  // samples in the current run (single: one direction)
    std::uint64_t total = 0;
    std::uint64_t inWindow = 0;
    std::uint64_t most = 0;
    bool wasAbove = false;
    for (std::size_t i = 0; i < n; ++i) {
        const bool above = z.Above(samples[i]);
        const bool in = above || z.Below(samples[i]);
        run = in ? (run > 0 && above == wasAbove ? run + 1 : 1) : 0;
        wasAbove = above;
        total += in;
        switch (rule.kind) {
            case RuleKind::Single:
                most = std::max(most, run);
                if (run * interval > rule.allowedSeconds) SetAlarm(r, i, s);
                break;
            case RuleKind::Cumulative:
                if (total * interval > rule.allowedSeconds) SetAlarm(r, i, s);
                break;
            case RuleKind::Instant:
                if (in) SetAlarm(r, i, s);
                break;
            case RuleKind::Window:
                inWindow += in;
                if (i >= width && z.In(samples[i - width])) --inWindow;
                most = std::max(most, inWindow);
                if (inWindow * interval > rule.allowedSeconds) SetAlarm(r, i, s);
                break;
            case RuleKind::Mkt:
                break;
        }
        if (!whole && r.alarmIndex) return;
    }
    const bool longest = rule.kind == RuleKind::Single || rule.kind == RuleKind::Window;
    r.countedSeconds = (longest ? most : total) * interval;
    if (whole) r.excursions = RunsIn(samples, z, s);
}

double Celsius(std::int16_t tenths, bool fahrenheit) {
    const double unit = tenths / 10.0;
    return fahrenheit ? (unit - 32.0) * 5.0 / 9.0 : unit;
}

// The whole record's MKT, or every window's with a sum that gains the sample entering and loses
// the one leaving. Each distinct sample value costs one exponential.
void JudgeMkt(const AlarmRule& rule, std::span<const std::int16_t> samples, const JudgedSeries& s,
              RuleResult& r) {
    const std::size_t n = samples.size();
    const double ratio = rule.activationEnergy / kGasConstant;  // kelvin
    // Plain values, not a structured binding: a lambda may capture those in every compiler.
    const auto extremes = std::minmax_element(samples.begin(), samples.end());
    const std::int16_t lo = *extremes.first;
    const std::int16_t hi = *extremes.second;
    std::vector<double> table(static_cast<std::size_t>(hi - lo) + 1, -1.0);
    const auto term = [&](std::int16_t t) {
        double& e = table[static_cast<std::size_t>(t - lo)];
        if (e < 0) e = std::exp(-ratio / (Celsius(t, s.fahrenheit) + kZeroCelsius));
        return e;
    };
    const double limit = rule.zone.high ? rule.zone.high->value : 0;
    // MKT above the limit is a mean of the terms above this.
    const double limitTerm = std::exp(-ratio / (limit + kMktSlack + kZeroCelsius));
    const std::size_t width =
        rule.windowSeconds == 0 ? n : std::min(WindowSamples(rule.windowSeconds, s, n), n);
    double sum = 0;
    double most = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += term(samples[i]);
        if (i >= width) sum -= term(samples[i - width]);
        if (i + 1 < width) continue;
        const double mean = sum / static_cast<double>(width);
        most = std::max(most, mean);
        if (rule.zone.high && mean > limitTerm) SetAlarm(r, i, s);
    }
    r.mktCelsius = -ratio / std::log(most) - kZeroCelsius;
}

// Not whole: only whether any rule alarms, found as soon as one does.
Verdict JudgeSeries(const AlarmProfile& profile, const JudgedSeries& series, bool whole) {
    Verdict v;
    for (const AlarmRule& rule : profile.rules) {
        RuleResult r;
        const bool humidity = rule.channel == Channel::Humidity;
        const std::span<const std::int16_t> samples =
            humidity ? series.humidityTenths : series.temperatureTenths;
        if ((humidity && !series.hasHumidity) || samples.empty()) {
            r.status = RuleStatus::NotApplicable;
        } else if (rule.kind == RuleKind::Mkt) {
            JudgeMkt(rule, samples, series, r);
        } else {
            JudgeTime(rule, samples, ZoneOf(rule.zone, rule.channel, series), series, r, whole);
        }
        if (r.alarmIndex && (!v.firstAlarmIndex || *r.alarmIndex < *v.firstAlarmIndex)) {
            v.firstAlarmIndex = r.alarmIndex;
            v.firstAlarmTime = r.alarmTime;
        }
        v.alarm = v.alarm || r.status == RuleStatus::Alarm;
        v.rules.push_back(std::move(r));
        if (!whole && v.alarm) break;
    }
    return v;
}

// The record's series and limits; whole, the samples' times too (they only date what the rules
// find).
Verdict JudgeRecord(const AlarmProfile& profile, const device::DownloadedRecord& record,
                    bool whole) {
    const std::vector<std::int16_t> temperature = TemperatureTenths(record);
    const std::vector<std::int16_t> humidity =
        record.hasHumidity() ? HumidityTenths(record) : std::vector<std::int16_t>{};
    const std::vector<device::LoggerTime> times =
        whole ? record.SampleTimes() : std::vector<device::LoggerTime>{};
    const device::SettingsBlock settings = record.settings.value_or(device::SettingsBlock{});
    JudgedSeries s;
    s.temperatureTenths = temperature;
    s.humidityTenths = humidity;
    s.hasHumidity = record.hasHumidity() && humidity.size() == temperature.size();
    s.fahrenheit = settings.unit != 0;
    s.intervalSeconds = settings.intervalSeconds;
    s.times = times;
    s.tempHighTenths = settings.tempHighTenths;
    s.tempLowTenths = settings.tempLowTenths;
    s.humHighTenths = settings.humHighTenths;
    s.humLowTenths = settings.humLowTenths;
    return JudgeSeries(profile, s, whole);
}

}  // namespace

Verdict Judge(const AlarmProfile& profile, const JudgedSeries& series) {
    return JudgeSeries(profile, series, true);
}

bool JudgeAlarm(const AlarmProfile& profile, const JudgedSeries& series) {
    return JudgeSeries(profile, series, false).alarm;
}

Verdict Judge(const AlarmProfile& profile, const device::DownloadedRecord& record) {
    return JudgeRecord(profile, record, true);
}

bool JudgeAlarm(const AlarmProfile& profile, const device::DownloadedRecord& record) {
    return JudgeRecord(profile, record, false).alarm;
}

device::LoggerTime ExcursionEnd(const Excursion& e, std::span<const device::LoggerTime> times,
                                std::uint32_t intervalSeconds) {
    device::LoggerTime end = TimeAt(times, e.first + e.samples - 1);
    device::AddSeconds(end, intervalSeconds);
    return end;
}

const char* VerdictText(bool alarm) { return alarm ? "ALARM" : "PASS"; }

const char* RuleStatusName(RuleStatus status) {
    switch (status) {
        case RuleStatus::Pass:
            return "pass";
        case RuleStatus::Alarm:
            return "alarm";
        case RuleStatus::NotApplicable:
            return "n/a";
    }
    return "n/a";
}

const char* RuleKindName(RuleKind kind) {
    switch (kind) {
        case RuleKind::Single:
            return "single";
        case RuleKind::Cumulative:
            return "cumulative";
        case RuleKind::Window:
            return "window";
        case RuleKind::Instant:
            return "instant";
        case RuleKind::Mkt:
            return "mkt";
    }
    return "instant";
}

std::string DurationText(std::uint64_t seconds) {
    if (seconds == 0) return "0 s";
    struct Unit {
        std::uint64_t seconds;
        const char* name;
    };
    // Days only from three on: "48 h" reads better than "2 d".
    static constexpr Unit kUnits[] = {{86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}};
    std::string out;
    for (const Unit& u : kUnits) {
        if (seconds < u.seconds || (u.seconds == 86400 && seconds < 3 * 86400)) continue;
        if (!out.empty()) out += ' ';
        out += std::to_string(seconds / u.seconds) + " " + u.name;
        seconds %= u.seconds;
    }
    return out;
}

namespace {

std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s(buf);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

std::string SideText(const Threshold& t, bool high, Channel channel) {
    std::string words =
        t.inclusive ? (high ? "at or above " : "at or below ") : (high ? "above " : "below ");
    switch (t.source) {
        case ThresholdSource::LoggerHigh:
            return words + "the logger's high limit";
        case ThresholdSource::LoggerLow:
            return words + "the logger's low limit";
        case ThresholdSource::Value:
            break;
    }
    return words + Number(t.value) + (channel == Channel::Temperature ? " °C" : " %RH");
}

}  // namespace

std::string ZoneText(const Zone& zone, Channel channel) {
    std::string out;
    if (zone.high) out = SideText(*zone.high, true, channel);
    if (zone.low) out += (out.empty() ? "" : " or ") + SideText(*zone.low, false, channel);
    return out;
}

std::string AllowanceText(const AlarmRule& rule) {
    switch (rule.kind) {
        case RuleKind::Instant:
            return "none";
        case RuleKind::Single:
        case RuleKind::Cumulative:
            return DurationText(rule.allowedSeconds);
        case RuleKind::Window:
            return DurationText(rule.allowedSeconds) + " in any " +
                   DurationText(rule.windowSeconds);
        case RuleKind::Mkt:
            return "MKT ≤ " + (rule.zone.high ? Number(rule.zone.high->value) : "?") + " °C" +
                   (rule.windowSeconds ? " over any " + DurationText(rule.windowSeconds)
                                       : " over the record");
    }
    return {};
}

}  // namespace analysis
