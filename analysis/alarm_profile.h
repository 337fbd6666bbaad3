// Alarm profiles and the verdict they give a record. A profile is a list of rules; each rule
// watches one channel for time spent in a zone (above a threshold, below one, or either) and
// says when the time allowed is used up, or watches the mean kinetic temperature. The verdict
// is an alarm when any rule alarms. Pure and linear in the number of samples: the sliding
// windows move two ends over the samples once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/record_analysis.h"
#include "device/download.h"
#include "device/history_layout.h"

namespace analysis {

enum class Channel { Temperature, Humidity };

enum class RuleKind {
    Single,      // one excursion lasting longer than the time allowed
    Cumulative,  // the time in the zone over the whole record exceeds the time allowed
    Window,      // the time in the zone within any sliding window exceeds the time allowed
    Instant,     // any sample in the zone
    Mkt,         // the mean kinetic temperature above the threshold (whole record or windows)
};

// Where a threshold comes from: a value in degrees Celsius or %RH, or one of the alarm limits
// the logger holds for the channel (in its own unit).
enum class ThresholdSource { Value, LoggerHigh, LoggerLow };

struct Threshold {
    ThresholdSource source = ThresholdSource::Value;
    double value = 0;        // degrees Celsius or %RH, for ThresholdSource::Value
    bool inclusive = false;  // "at or above" / "at or below" rather than strictly beyond
};

// The zone a rule counts time in: above the high side, below the low side, or either of the two
// when both are given. A mkt rule uses the high side only: the MKT may not exceed it.
struct Zone {
    std::optional<Threshold> high;
    std::optional<Threshold> low;
};

// Mean kinetic temperature's default activation energy, kJ/mol, and the gas constant in the
// same units: their quotient is 10000 K, the figure the record analysis uses.
inline constexpr double kDefaultActivationEnergy = 83.144;
inline constexpr double kGasConstant = 0.0083144;  // kJ/(mol K)

struct AlarmRule {
    std::string name;
    Channel channel = Channel::Temperature;
    RuleKind kind = RuleKind::Instant;
    Zone zone;
    std::uint64_t allowedSeconds = 0;  // single, cumulative, window
    std::uint64_t windowSeconds = 0;   // window (required); mkt: 0 for the whole record
    double activationEnergy = kDefaultActivationEnergy;  // kJ/mol, mkt only
};

struct AlarmProfile {
    std::string name;   // how it is chosen: the file's name without .toml
    std::string title;  // how it is shown; the name when the file gives none
    std::string description;
    bool example = false;  // an illustration, not a standard
    std::vector<AlarmRule> rules;
};

enum class RuleStatus {
    Pass,
    Alarm,
    NotApplicable,  // humidity on a logger without it, or no samples to judge
};

struct RuleResult {
    RuleStatus status = RuleStatus::Pass;
    // The sample at which the alarm condition was first met (the end of the first window over
    // the limit, for a mkt rule over windows).
    std::optional<std::size_t> alarmIndex;
    device::LoggerTime alarmTime;
    // The time counted against the allowance: the longest excursion (single), the total
    // (cumulative, instant) or the most in one window (window); 0 for mkt.
    std::uint64_t countedSeconds = 0;
    // mkt: the highest mean kinetic temperature found, degrees Celsius.
    std::optional<double> mktCelsius;
    // The runs of consecutive samples in the zone (none for mkt), a run above and a run below
    // apart even when they touch.
    std::vector<Excursion> excursions;
};

struct Verdict {
    bool alarm = false;
    std::vector<RuleResult> rules;  // one per rule of the profile, in its order
    // The earliest alarm of any rule.
    std::optional<std::size_t> firstAlarmIndex;
    device::LoggerTime firstAlarmTime;
};

// The samples a profile judges, as a record holds them.
struct JudgedSeries {
    std::span<const std::int16_t> temperatureTenths;  // tenths of the logger's unit
    std::span<const std::int16_t> humidityTenths;     // tenths of %RH; empty without humidity
    bool hasHumidity = false;
    bool fahrenheit = false;
    std::uint32_t intervalSeconds = 0;
    std::span<const device::LoggerTime> times;  // one per sample (may be empty: times unknown)
    // The logger's own alarm limits, tenths of its unit and of %RH.
    std::int16_t tempHighTenths = 0;
    std::int16_t tempLowTenths = 0;
    std::int16_t humHighTenths = 0;
    std::int16_t humLowTenths = 0;
};

Verdict Judge(const AlarmProfile& profile, const JudgedSeries& series);
// The record's series, limits and times; the analysis's decoding.
Verdict Judge(const AlarmProfile& profile, const device::DownloadedRecord& record);
// Judge's alarm alone, found without the rules' figures, the excursions or the samples' times,
// and as soon as one rule alarms.
bool JudgeAlarm(const AlarmProfile& profile, const JudgedSeries& series);
bool JudgeAlarm(const AlarmProfile& profile, const device::DownloadedRecord& record);

// When an excursion ended: the time of its last sample plus one interval (the logger's clock, one
// step), so that end - start is its duration.
device::LoggerTime ExcursionEnd(const Excursion& e, std::span<const device::LoggerTime> times,
                                std::uint32_t intervalSeconds);

// "PASS" / "ALARM", "pass" / "alarm" / "n/a", and the kinds' names as profile files write them.
const char* VerdictText(bool alarm);
const char* RuleStatusName(RuleStatus status);
const char* RuleKindName(RuleKind kind);

// A duration for people: "60 min", "48 h", "1 h 30 min", "45 s", "0 s".
std::string DurationText(std::uint64_t seconds);

// The zone as words in degrees Celsius or %RH: "above 8 °C or below 2 °C", "at or below
// 0.5 °C", "above the logger's high limit".
std::string ZoneText(const Zone& zone, Channel channel);

// What the rule allows, for tables: "60 min in any 48 h", "60 min", "none", "MKT ≤ 25 °C over
// any 30 d".
std::string AllowanceText(const AlarmRule& rule);

}  // namespace analysis
