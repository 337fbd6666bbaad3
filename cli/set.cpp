// vistrel-cli set: the window's Set, step for step, on one logger or on every one present.
// The entries come from the flags, over the values of a settings file of the window's kind
// when --from names one; the checks, the writes, the read-backs and the messages are the Set
// command's own (config/set_command.h).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include "cli/commands.h"
#include "cli/record_json.h"
#include "config/clock.h"
#include "config/set_audit.h"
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
    LoggerChoice choice;
    bool all = false;
    bool json = false;
    bool quiet = false;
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
    std::string clock = "keep";
    std::string comment;

    // Which of them were given.
    CLI::Option* unitOption = nullptr;
    CLI::Option* tempHighOption = nullptr;
    CLI::Option* tempLowOption = nullptr;
    CLI::Option* humHighOption = nullptr;
    CLI::Option* humLowOption = nullptr;
    CLI::Option* intervalOption = nullptr;
    CLI::Option* delayOption = nullptr;
    CLI::Option* timeZoneOption = nullptr;
    CLI::Option* noteOption = nullptr;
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
    const device::LoggerTime asStored{
        static_cast<std::uint8_t>(c.year - 1980), static_cast<std::uint8_t>(c.month),
        static_cast<std::uint8_t>(c.day),         static_cast<std::uint8_t>(c.hour),
        static_cast<std::uint8_t>(c.minute),      static_cast<std::uint8_t>(c.second)};
    if (!device::IsCalendarTime(asStored)) return std::nullopt;
    return c;
}

// "U+1F9CA".
std::string CodePointText(char32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

// Why the note cannot go to the logger exactly as given (nothing is ever replaced by '?'), or
// nullopt; its length in the code page is the Set command's own check.
std::optional<std::string> NoteRefusal(const std::string& note) {
    const auto obstacle = platform::FirstNonAnsi(note);
    if (!obstacle) return std::nullopt;
    if (obstacle->invalidUtf8) {
        char text[96];
        std::snprintf(text, sizeof text, "set: --note is not valid UTF-8: byte 0x%02X at byte %zu",
                      static_cast<unsigned>(obstacle->codePoint), obstacle->offset + 1);
        return std::string(text);
    }
    return "set: --note: the character " +
           Printable(note.substr(obstacle->offset, obstacle->length)) + " (" +
           CodePointText(obstacle->codePoint) +
           ") cannot be stored: the logger's code page (GBK) lacks it";
}

// The entries to send: each flag given; else the settings file's value when --from names a
// file that holds the key; else the logger's own value, read just before the write (kept). The
// time zone is never read back from a logger: without a flag or a key it is UT, the window's
// default. The clock is left to the caller, which takes it per logger.
std::optional<config::SetInputs> GatherInputs(const SetOptions& o, std::string& usage) {
    config::SetInputs inputs;
    device::SettingsEntries& e = inputs.entries;
    config::KeptFields& kept = inputs.kept;
    config::PresentEntries inFile;
    e.timeZone = kTimeZoneUt;
    if (!o.from.empty()) {
        inFile = config::ReadPresentEntries(o.from);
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
        if (inFile.timeZone) e.timeZone = main.timeZone;
    }
    kept.unit = !Given(o.unitOption) && !inFile.unit;
    kept.tempHigh = !Given(o.tempHighOption) && !inFile.tempHigh;
    kept.tempLow = !Given(o.tempLowOption) && !inFile.tempLow;
    kept.humHigh = !Given(o.humHighOption) && !inFile.humHigh;
    kept.humLow = !Given(o.humLowOption) && !inFile.humLow;
    kept.interval = !Given(o.intervalOption) && !inFile.interval;
    kept.delay = !Given(o.delayOption) && !inFile.delay;
    kept.clock = o.clock == "keep";
    kept.note = !Given(o.noteOption);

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
    if (Given(o.noteOption)) {
        if (auto refusal = NoteRefusal(o.note)) {
            usage = std::move(*refusal);
            return std::nullopt;
        }
        inputs.note = platform::Utf8ToUtf16(o.note);
    }
    return inputs;
}

// The clock to send at this moment: the window's clock fields for the time zone chosen, or the
// date and time given; none for "keep", which RunSet takes from the logger.
std::optional<device::ClockEntry> ClockToSend(const SetOptions& o, std::uint8_t timeZone) {
    if (o.clock == "keep") return std::nullopt;
    if (o.clock != "now") return ParseClock(o.clock);
    // The list's selection: an index beyond it leaves none selected.
    const int selection = timeZone < std::size(config::kTimeZoneNames) ? timeZone : -1;
    const platform::CTime clock = config::ClockValue(platform::CTime::GetCurrentTime(), selection);
    return config::ClockEntryOf(clock, clock);
}

// Values refused before anything was written are the caller's to change (2); the logger's
// failures are 1; no logger 3.
int ExitStatusOf(config::SetStatus status) {
    switch (status) {
        case config::SetStatus::Ok:
            return kExitOk;
        case config::SetStatus::OpenFailed:
            return kExitNoLogger;
        case config::SetStatus::Refused:
        case config::SetStatus::NoteTooLong:
        case config::SetStatus::NoteConversionFailed:
            return kExitUsage;
        default:
            return kExitFailed;
    }
}

// The names of the fields kept, for --json.
Json KeptJson(const config::KeptFields& k) {
    Json names = Json::array();
    const std::pair<bool, const char*> fields[] = {{k.unit, "unit"},
                                                   {k.tempHigh, "temperature_high"},
                                                   {k.tempLow, "temperature_low"},
                                                   {k.humHigh, "humidity_high"},
                                                   {k.humLow, "humidity_low"},
                                                   {k.interval, "interval"},
                                                   {k.delay, "start_delay"},
                                                   {k.clock, "clock"},
                                                   {k.note, "note"}};
    for (const auto& [isKept, name] : fields) {
        if (isKept) names.push_back(name);
    }
    return names;
}

// One Set run: its message lines, prefixed under --all, on standard error ("OK!" too: standard
// output carries only data), "OK!" left out under --quiet; with --json its entry in json.
config::SetStatus SetOne(const device::DeviceApi& api, config::SetInputs inputs,
                         const SetOptions& o, std::int32_t index, const std::string& prefix,
                         Json* json) {
    inputs.entries.clock = ClockToSend(o, inputs.entries.timeZone);
    BoxLines boxes(BoxLines::Mode::Collect);
    config::SetWritten written;
    const config::SetStatus status = config::RunSet(api, inputs, index, &written);
    std::vector<std::string> texts = boxes.Take();
    if (archive::Error error;
        written.sent && !config::RecordSetInTrail(written, status, o.comment, &error)) {
        PrintError(prefix + "warning: not in the audit trail: " + error.Message());
    }
    for (const std::string& text : texts) {
        if (status == config::SetStatus::Ok && (o.quiet || json != nullptr)) continue;
        PrintError(prefix + text);
    }
    if (json != nullptr) {
        Json entry = {{"index", index},
                      {"ok", status == config::SetStatus::Ok},
                      {"message", texts.empty() ? std::string() : texts.front()}};
        if (status == config::SetStatus::Ok) {
            entry["written"] = WrittenSettingsJson(written.settings, written.note);
            entry["kept"] = KeptJson(inputs.kept);
        }
        json->push_back(std::move(entry));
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
    Json json = Json::array();
    Json* report = o.json ? &json : nullptr;
    const auto finish = [&](int status) {
        if (report != nullptr) PrintOut(JsonText(json, 2));
        return status;
    };
    if (!o.all) {
        int status = kExitOk;
        const auto index = ChosenIndex(*api, o.choice, status);
        if (!index) return status;
        return finish(ExitStatusOf(SetOne(*api, *inputs, o, *index, "", report)));
    }

    const std::vector<FoundLogger> loggers = FindLoggers(*api);
    if (loggers.empty()) {
        PrintError(ops::MessageOf(ops::SetStatus::OpenFailed));
        return finish(kExitNoLogger);
    }
    std::size_t failed = 0;
    int worst = kExitOk;
    for (const FoundLogger& logger : loggers) {
        const int status =
            ExitStatusOf(SetOne(*api, *inputs, o, logger.index, LoggerName(logger) + ": ", report));
        if (status == kExitOk) continue;
        ++failed;
        // A logger's failure outweighs a refusal.
        if (worst != kExitFailed) worst = status == kExitUsage ? kExitUsage : kExitFailed;
    }
    if (failed != 0) {
        PrintError(std::to_string(failed) + " of " + std::to_string(loggers.size()) +
                   " loggers not set");
    }
    return finish(worst);
}

}  // namespace

std::optional<config::SetInputs> SetInputsFromFile(const std::string& file, std::string& usage) {
    SetOptions o;
    o.from = file;
    auto inputs = GatherInputs(o, usage);
    if (inputs) inputs->entries.clock = ClockToSend(o, inputs->entries.timeZone);
    return inputs;
}

void AddSetCommand(CLI::App& app, Context& context) {
    auto o = std::make_shared<SetOptions>();
    CLI::App* set =
        app.add_subcommand("set", "Configure a logger, or all of them, as the window does");
    set->footer(
        "Changes only what it is told: each value not given comes from --from FILE when that "
        "file holds its key, else stays as the logger has it (read just before the write): "
        "unit, limits, interval, delay, clock and note alike. The time zone, which a logger "
        "never reports, is UT unless --time-zone or the file gives it. Then the window's Set, "
        "step for step: the same checks in the same order, the same writes, read-backs and "
        "comparisons, the same message for the first refusal or failure, \"OK!\" on success "
        "(standard error). Exit status: 0 set; 1 the logger failed; 2 a value refused before "
        "anything was written; 3 no logger.\n"
        "\n"
        "Examples:\n"
        "  vistrel-cli set --temp-high 8 --temp-low 2        # the limits, nothing else\n"
        "  vistrel-cli set --note \"\"                         # clears the note\n"
        "  vistrel-cli set --all --from QuendalVistrel.ini --clock now");
    CLI::Option* index = AddLoggerChoice(*set, o->choice);
    set->add_flag("--all", o->all, "configure every logger present, one after another")
        ->excludes(index)
        ->excludes(set->get_option("--serial"));
    set->add_option("--from", o->from,
                    "take the values of a settings file of the window's kind "
                    "(QuendalVistrel.ini) that it holds; flags given override them")
        ->check(CLI::ExistingFile);
    set->add_flag("--json", o->json,
                  "print on standard output, per logger, what was written and verified, and "
                  "what was kept");
    set->add_flag("--quiet,-q", o->quiet, "print nothing on success");
    const CLI::Validator finite = FiniteNumber();
    o->unitOption = set->add_option("--unit", o->unit, "temperature unit: C or F")
                        ->check(CLI::IsMember({"C", "F", "c", "f"}));
    o->tempHighOption = set->add_option("--temp-high", o->tempHigh,
                                        "high temperature limit in the unit chosen (the "
                                        "logger's when --unit is not given)")
                            ->check(finite);
    o->tempLowOption =
        set->add_option("--temp-low", o->tempLow, "low temperature limit in the unit chosen")
            ->check(finite);
    o->humHighOption =
        set->add_option("--hum-high", o->humHigh, "high humidity limit in whole percent");
    o->humLowOption =
        set->add_option("--hum-low", o->humLow, "low humidity limit in whole percent");
    o->intervalOption =
        set->add_option("--interval", o->interval,
                        "record interval: 1h30m, 90m, 45s ... or plain seconds (5400)")
            ->check(CLI::Validator(
                [](const std::string& text) {
                    return ParseInterval(text) ? std::string()
                                               : "not an interval like 1h30m or 5400: " + text;
                },
                "1h30m|SECONDS"));
    o->delayOption = set->add_option("--delay", o->delay, "start delay in minutes");
    o->noteOption = set->add_option(
        "--note", o->note,
        "note, at most 40 bytes in the logger's code page (GBK: 20 Chinese characters), stored "
        "exactly or refused; \"\" clears it");
    o->timeZoneOption = set->add_option("--time-zone", o->timeZone,
                                        "time zone sent, and the clock's zone for --clock now: "
                                        "cct (+08:00) or ut (+00:00, the default)")
                            ->check(CLI::IsMember({"cct", "ut"}));
    set->add_option("--clock", o->clock,
                    "the logger's clock: keep (the default: its running clock as read, refused "
                    "when that is no valid date), now (the PC's time in the time zone chosen, as "
                    "the window sends it) or a time YYYY-MM-DDTHH:MM:SS")
        ->check(CLI::Validator(
            [](const std::string& text) {
                if (text == "now" || text == "keep" || ParseClock(text)) return std::string();
                return "not now, keep or a time YYYY-MM-DDTHH:MM:SS: " + text;
            },
            "keep|now|YYYY-MM-DDTHH:MM:SS"));
    AddCommentOption(*set, o->comment);
    set->callback(
        [&context, o] { context.run = [&context, o] { return RunSetCommand(context, *o); }; });
}

}  // namespace cli
