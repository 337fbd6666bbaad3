#include "cli/commands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>

#include "cli/export_formats.h"
#include "config/settings_file.h"

namespace cli {

namespace {

using CommandAdder = void (*)(CLI::App&, Context&);

// Each command with the function that adds it, in the order --help lists them. A function that
// adds two commands stands beside both; archive takes two functions.
constexpr struct {
    std::string_view name;
    CommandAdder add;
} kCommands[] = {
    {"list", AddListCommand},        {"info", AddInfoCommand},
    {"set", AddSetCommand},          {"export", AddExportCommand},
    {"verdict", AddVerdictCommands}, {"profiles", AddVerdictCommands},
    {"archive", AddArchiveCommand},  {"archive", AddArchiveServerCommands},
    {"audit", AddAuditCommand},      {"serve", AddServeCommand},
    {"watch", AddWatchCommand},      {"keys", AddSignCommands},
    {"sign", AddSignCommands},       {"verify", AddVerifyCommand},
};

}  // namespace

void AddCommands(CLI::App& app, Context& context, std::string_view first) {
    // Building every command's options is most of what the program does before it reads its
    // arguments: when the first argument names a command, only that one is built, which is all
    // that parsing and that command's --help look at.
    const bool named = std::any_of(std::begin(kCommands), std::end(kCommands),
                                   [first](const auto& command) { return command.name == first; });
    CommandAdder added = nullptr;
    for (const auto& command : kCommands) {
        if ((named && command.name != first) || command.add == added) continue;
        command.add(app, context);
        added = command.add;
    }
}

bool EndsWhenDone(std::string_view first) {
    return first != "watch" && first != "serve" &&
           std::any_of(std::begin(kCommands), std::end(kCommands),
                       [first](const auto& command) { return command.name == first; });
}

std::vector<ExportFormat> ExportFormats() {
    return {XlsExportFormat(), CsvExportFormat(), JsonExportFormat(), PdfExportFormat()};
}

CLI::Option* AddIndexOption(CLI::App& command, std::int32_t& index) {
    return command
        .add_option("--index", index,
                    "the logger's index as `list` shows it (default 0, the first one present)")
        ->check(CLI::NonNegativeNumber);
}

CLI::Option* AddLoggerChoice(CLI::App& command, LoggerChoice& choice) {
    CLI::Option* index = AddIndexOption(command, choice.index);
    command
        .add_option("--serial", choice.serial,
                    "the logger with this serial number, as `list` shows it (an error when none "
                    "or two have it)")
        ->check(SerialNumberText())
        ->excludes(index);
    return index;
}

}  // namespace cli

namespace cli {

CLI::Validator FiniteNumber() {
    return CLI::Validator(
        [](const std::string& text) {
            double value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
                return std::string("not a number: ") + text;
            }
            return std::string();
        },
        "NUMBER");
}

CLI::Validator SerialNumberText() {
    return CLI::Validator(
        [](const std::string& text) {
            if (device::ParseSerialText(text)) return std::string();
            return "not a serial number (1 to 8 digits, or 16 hex digits as `list` shows a "
                   "serial of other bytes): " +
                   Printable(text);
        },
        "SERIAL");
}

std::chrono::milliseconds ServerTimes::Step() const {
    return std::chrono::milliseconds(std::llround(stepSeconds * 1000));
}

std::chrono::milliseconds ServerTimes::Limit() const {
    return std::chrono::milliseconds(std::llround(limitSeconds * 1000));
}

void AddServerTimeOptions(CLI::App& command, ServerTimes& times) {
    command
        .add_option("--timeout", times.stepSeconds,
                    "seconds to wait for the server at each step (default 5)")
        ->check(FiniteNumber())
        ->check(CLI::Range(0.1, 3600.0));
    command
        .add_option("--time-limit", times.limitSeconds,
                    "seconds the whole command may take with the server (default 300)")
        ->check(FiniteNumber())
        ->check(CLI::Range(1.0, 86400.0));
}

std::string LoggerZoneOffset(const std::string& flag) {
    if (flag == "cct") return "+08:00";
    if (flag == "ut") return "+00:00";
    return config::SettingsZoneOffset(config::SettingsPath());
}

std::optional<std::int32_t> ZoneOffsetSeconds(std::string_view offset) {
    if (offset == "+08:00") return 8 * 3600;
    if (offset == "+00:00") return 0;
    return std::nullopt;
}

void AddLoggerZoneOption(CLI::App& command, std::string& flag) {
    command
        .add_option("--time-zone", flag,
                    "the logger's time zone, for the offset its times carry: cct (+08:00) or ut "
                    "(+00:00) (default: TimeZone of the settings file; without it, times carry "
                    "no offset)")
        ->check(CLI::IsMember({"cct", "ut"}));
}

}  // namespace cli
