// vistrel-cli set: the window's Set, step for step, on one logger or on every one present.
// The entries come from the flags, over the values of a settings file of the window's kind
// when --from names one; the checks, the writes, the read-backs and the messages are the Set
// command's own (config/set_command.h).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include "cli/commands.h"
#include "config/clock.h"
#include "config/set_command.h"
#include "config/settings_file.h"
#include "ops/messages.h"
#include "platform/code_page.h"
#include "platform/time_value.h"

namespace cli {
namespace {

// The index of each time zone in the window's list.
constexpr std::uint8_t kTimeZoneCct = 0;
constexpr std::uint8_t kTimeZoneUt = 1;

struct SetOptions {
    std::int32_t index = 0;
    bool all = false;
    std::string from;
    std::string unit;
    double tempHigh = 0;
    double tempLow = 0;
    std::int32_t humHigh = 0;
    std::int32_t humLow = 0;
    std::string interval;
    std::int32_t delay = 0;
    std::string note;
    std::string timeZone;
    std::string clock = "now";

    // Which of them were given.
    CLI::Option* unitOption = nullptr;
    CLI::Option* tempHighOption = nullptr;
    CLI::Option* tempLowOption = nullptr;
    CLI::Option* humHighOption = nullptr;
    CLI::Option* humLowOption = nullptr;
    CLI::Option* intervalOption = nullptr;
    CLI::Option* delayOption = nullptr;
    CLI::Option* timeZoneOption = nullptr;
};

bool Given(const CLI::Option* option) { return option != nullptr && option->count() > 0; }

bool ReadNumber(std::string_view text, std::int64_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// "1h30m", "90m", "45s", "2h", or plain seconds ("5400"): the record interval in seconds;
// nullopt when the text is none of these.
std::optional<std::int64_t> ParseInterval(std::string_view text) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    std::int64_t total = 0;
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
        if (!ReadNumber(text, total) || total > kMax) return std::nullopt;
        return total;
    }
    // Parts in the order hours, minutes, seconds, each at most once.
    static constexpr struct {
        char suffix;
        std::int64_t seconds;
    } kParts[] = {{'h', 3600}, {'m', 60}, {'s', 1}};
    std::size_t part = 0;
    bool any = false;
    while (!text.empty()) {
        const std::size_t digits = text.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string_view::npos) return std::nullopt;
        while (part < std::size(kParts) && kParts[part].suffix != text[digits]) ++part;
        if (part == std::size(kParts)) return std::nullopt;
        std::int64_t n = 0;
        if (!ReadNumber(text.substr(0, digits), n) || n > kMax) return std::nullopt;
        total += n * kParts[part].seconds;
        if (total > kMax) return std::nullopt;
        ++part;
        any = true;
        text.remove_prefix(digits + 1);
    }
    if (!any) return std::nullopt;
    return total;
}

// "YYYY-MM-DDTHH:MM:SS", a real date and time from 1980 to 2235 (what the logger's year byte
// holds); nullopt otherwise.
std::optional<device::ClockEntry> ParseClock(std::string_view text) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto field = [text](std::size_t at, std::size_t length, int low, int high, int& out) {
        std::int64_t n = 0;
        const std::string_view digits = text.substr(at, length);
        if (digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
        if (!ReadNumber(digits, n) || n < low || n > high) return false;
        out = static_cast<int>(n);
        return true;
    };
    device::ClockEntry c;
    if (!field(0, 4, 1980, 2235, c.year) || !field(5, 2, 1, 12, c.month) ||
        !field(8, 2, 1, 31, c.day) || !field(11, 2, 0, 23, c.hour) ||
        !field(14, 2, 0, 59, c.minute) || !field(17, 2, 0, 59, c.second)) {
        return std::nullopt;
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = c.year % 4 == 0 && (c.year % 100 != 0 || c.year % 400 == 0);
    const int days = c.month == 2 && leap ? 29 : kDays[c.month - 1];
    if (c.day > days) return std::nullopt;
    return c;
}

// The entries the window's Set would gather: the settings file's values (or none), then every
// flag given over them. The clock is left to the caller, which takes it per logger.
std::optional<config::SetInputs> GatherInputs(const SetOptions& o, std::string& usage) {
    config::SetInputs inputs;
    device::SettingsEntries& e = inputs.entries;
    if (!o.from.empty()) {
        const config::MainSettings main = config::ReadMainSettings(o.from);
        const config::AlarmLimits alarm = config::ReadAlarmLimits(o.from);
        const config::IntervalEntries interval = config::ReadInterval(o.from);
        e.unitIndex = config::ReadUnit(o.from);
        e.tempHigh = alarm.tempHigh;
        e.tempLow = alarm.tempLow;
        e.humHighPercent = alarm.humHigh;
        e.humLowPercent = alarm.humLow;
        e.hours = interval.hours;
        e.minutes = interval.minutes;
        e.seconds = interval.seconds;
        e.delayMinutes = main.delay;
        e.timeZone = main.timeZone;
    } else {
        e.timeZone = kTimeZoneUt;  // the window's time zone before any settings file
        // Without a settings file nothing may fall back silently on an alarm limit or interval.
        for (const CLI::Option* required :
             {o.unitOption, o.tempHighOption, o.tempLowOption, o.intervalOption}) {
            if (!Given(required)) {
                usage = "set: " + required->get_name() + " is required unless --from FILE gives it";
                return std::nullopt;
            }
        }
    }
    if (Given(o.unitOption)) e.unitIndex = (o.unit == "F" || o.unit == "f") ? 1 : 0;
    if (Given(o.tempHighOption)) e.tempHigh = o.tempHigh;
    if (Given(o.tempLowOption)) e.tempLow = o.tempLow;
    if (Given(o.humHighOption)) e.humHighPercent = o.humHigh;
    if (Given(o.humLowOption)) e.humLowPercent = o.humLow;
    if (Given(o.intervalOption)) {
        // The checked syntax: parsed again here, split into the window's three fields.
        const std::int64_t total = ParseInterval(o.interval).value_or(0);
        e.hours = static_cast<std::int32_t>(total / 3600);
        e.minutes = static_cast<std::int32_t>(total % 3600 / 60);
        e.seconds = static_cast<std::int32_t>(total % 60);
    }
    if (Given(o.delayOption)) e.delayMinutes = o.delay;
    if (Given(o.timeZoneOption)) e.timeZone = o.timeZone == "cct" ? kTimeZoneCct : kTimeZoneUt;
    inputs.note = platform::Utf8ToUtf16(o.note);
    return inputs;
}

// The clock to send at this moment: the window's clock fields for the time zone chosen, the
// date and time given, or none ("keep": the clock is not to be updated).
std::optional<device::ClockEntry> ClockToSend(const SetOptions& o, std::uint8_t timeZone) {
    if (o.clock == "keep") return std::nullopt;
    if (o.clock != "now") return ParseClock(o.clock);
    // The list's selection: an index beyond it leaves none selected.
    const int selection = timeZone < std::size(config::kTimeZoneNames) ? timeZone : -1;
    const platform::CTime clock = config::ClockValue(platform::CTime::GetCurrentTime(), selection);
    return config::ClockEntryOf(clock, clock);
}

int ExitStatusOf(config::SetStatus status) {
    switch (status) {
        case config::SetStatus::Ok:
            return kExitOk;
        case config::SetStatus::OpenFailed:
            return kExitNoLogger;
        default:
            return kExitFailed;
    }
}

// One Set run; its message lines, prefixed under --all, on standard output for "OK!" and on
// standard error otherwise.
config::SetStatus SetOne(const device::DeviceApi& api, config::SetInputs inputs,
                         const SetOptions& o, std::int32_t index, const std::string& prefix) {
    inputs.entries.clock = ClockToSend(o, inputs.entries.timeZone);
    BoxLines boxes(BoxLines::Mode::Collect);
    const config::SetStatus status = config::RunSet(api, inputs, index);
    for (const std::string& text : boxes.Take()) {
        (status == config::SetStatus::Ok ? PrintOut : PrintError)(prefix + text);
    }
    return status;
}

int RunSetCommand(Context& context, const SetOptions& o) {
    std::string usage;
    const auto inputs = GatherInputs(o, usage);
    if (!inputs) {
        PrintError(usage);
        return kExitUsage;
    }
    const device::DeviceApi* api = context.Api();
    if (api == nullptr) return kExitFailed;
    if (!o.all) return ExitStatusOf(SetOne(*api, *inputs, o, o.index, ""));

    const std::vector<FoundLogger> loggers = FindLoggers(*api);
    if (loggers.empty()) {
        PrintError(ops::MessageOf(ops::SetStatus::OpenFailed));
        return kExitNoLogger;
    }
    std::size_t failed = 0;
    for (const FoundLogger& logger : loggers) {
        if (SetOne(*api, *inputs, o, logger.index, LoggerName(logger) + ": ") !=
            config::SetStatus::Ok) {
            ++failed;
        }
    }
    if (failed == 0) return kExitOk;
    PrintError(std::to_string(failed) + " of " + std::to_string(loggers.size()) +
               " loggers not set");
    return kExitFailed;
}

}  // namespace

void AddSetCommand(CLI::App& app, Context& context) {
    auto o = std::make_shared<SetOptions>();
    CLI::App* set =
        app.add_subcommand("set", "Configure a logger, or all of them, as the window does");
    set->footer(
        "The window's Set, step for step: the same checks in the same order, the same writes, "
        "read-backs and comparisons, the same message for the first refusal or failure, \"OK!\" "
        "on success. Without --from, --unit, --temp-high, --temp-low and --interval are "
        "required.");
    CLI::Option* index = AddIndexOption(*set, o->index);
    set->add_flag("--all", o->all, "configure every logger present, one after another")
        ->excludes(index);
    set->add_option("--from", o->from,
                    "take the values of a settings file of the window's kind "
                    "(QuendalVistrel.ini); flags given override them")
        ->check(CLI::ExistingFile);
    const auto finite = CLI::Validator(
        [](const std::string& text) {
            double value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
                return std::string("not a number: ") + text;
            }
            return std::string();
        },
        "NUMBER");
    o->unitOption = set->add_option("--unit", o->unit, "temperature unit: C or F")
                        ->check(CLI::IsMember({"C", "F", "c", "f"}));
    o->tempHighOption =
        set->add_option("--temp-high", o->tempHigh, "high temperature limit in the unit chosen")
            ->check(finite);
    o->tempLowOption =
        set->add_option("--temp-low", o->tempLow, "low temperature limit in the unit chosen")
            ->check(finite);
    o->humHighOption = set->add_option("--hum-high", o->humHigh,
                                       "high humidity limit in whole percent (default 0)");
    o->humLowOption =
        set->add_option("--hum-low", o->humLow, "low humidity limit in whole percent (default 0)");
    o->intervalOption =
        set->add_option("--interval", o->interval,
                        "record interval: 1h30m, 90m, 45s ... or plain seconds (5400)")
            ->check(CLI::Validator(
                [](const std::string& text) {
                    return ParseInterval(text) ? std::string()
                                               : "not an interval like 1h30m or 5400: " + text;
                },
                "1h30m|SECONDS"));
    o->delayOption = set->add_option("--delay", o->delay, "start delay in minutes (default 0)");
    set->add_option("--note", o->note,
                    "note, at most 40 bytes in the logger's code page (20 Chinese characters); "
                    "default empty");
    o->timeZoneOption = set->add_option("--time-zone", o->timeZone,
                                        "time zone sent, and the clock's zone for --clock now: "
                                        "cct (+08:00) or ut (+00:00, the default)")
                            ->check(CLI::IsMember({"cct", "ut"}));
    set->add_option("--clock", o->clock,
                    "the logger's clock: now (the default: the PC's time in the time zone "
                    "chosen, as the window sends it), a time YYYY-MM-DDTHH:MM:SS, or keep "
                    "(the clock bytes sent as 0, as when the window does not update the clock)")
        ->check(CLI::Validator(
            [](const std::string& text) {
                if (text == "now" || text == "keep" || ParseClock(text)) return std::string();
                return "not now, keep or a time YYYY-MM-DDTHH:MM:SS: " + text;
            },
            "now|YYYY-MM-DDTHH:MM:SS|keep"));
    set->callback(
        [&context, o] { context.run = [&context, o] { return RunSetCommand(context, *o); }; });
}

}  // namespace cli
