// vistrel-cli info: everything the device information page shows, the note, and the header of
// the record the logger holds.
#include <array>
#include <optional>

#include "cli/commands.h"
#include "cli/record_json.h"
#include "device/logger_session.h"
#include "export/history_export.h"
#include "export/summary_texts.h"
#include "info/device_texts.h"
#include "ops/messages.h"
#include "viewer/clock_texts.h"

namespace cli {
namespace {

struct InfoOptions {
    LoggerChoice choice;
    bool json = false;
    std::string timeZone;  // --time-zone
};

// What one read of the logger gives: the page's settings block and note, and the header.
struct LoggerInfo {
    device::SettingsBytes settingsBytes{};
    device::SettingsBlock settings;
    std::array<std::uint8_t, device::kNoteReadLength> note{};
    device::HeaderBytes headerBytes{};
    std::optional<device::HistoryHeader> header;  // only when the logger holds a record
    device::ClockReading reading;                 // the PC's clock at the settings read
};

// The page's read (settings block, magic bytes, note), then the history header. The first
// failure's message is returned; the logger is closed on every path.
std::optional<std::string> ReadInfo(const device::DeviceApi& api, std::int32_t index,
                                    LoggerInfo& out, bool& noLogger) {
    device::LoggerSession logger(api);
    if (!logger.Open(index)) {
        noLogger = true;
        return std::string(ops::MessageOf(ops::ReadStatus::OpenFailed));
    }
    if (!logger.ReadSettings(out.settingsBytes)) {
        return std::string(ops::MessageOf(ops::ReadStatus::SettingsReadFailed));
    }
    out.reading.pcUtc = device::PcUtcNow();
    const auto block = device::DecodeSettingsBlock(out.settingsBytes);
    if (!block) return std::string(ops::MessageOf(ops::ReadStatus::NoMagic));
    out.settings = *block;
    if (!logger.ReadMemory(device::kNoteAreaAddress, out.note)) {
        return std::string(ops::MessageOf(ops::ReadStatus::NoteReadFailed));
    }
    if (!logger.ReadMemory(device::kHistoryHeaderAddress, out.headerBytes)) {
        return std::string(ops::MessageOf(ops::ExportStatus::HeaderReadFailed));
    }
    const auto header = device::DecodeHistoryHeader(out.headerBytes);
    if (header && header->HasRecord()) out.header = header;
    return std::nullopt;
}

// A temperature in tenths of the logger's unit, in that unit: "25.3℃", "77.5℉".
std::string UnitTenths(std::int16_t tenths, const std::string& unit) {
    std::string text;
    history::AppendTenths(text, tenths);
    return text + unit;
}

void PrintField(const char* label, const std::string& value) {
    std::string line = label;
    line.resize(std::max<std::size_t>(line.size() + 1, 22), ' ');
    PrintOut(line + Printable(value));
}

void PrintRecord(const device::HistoryHeader& h, bool th, const std::string& unit,
                 const std::string& zone) {
    PrintField("Record:", std::to_string(h.sampleCount) + " samples");
    PrintField("Start time:", LoggerTimeText(h.startTime, zone, ' '));
    PrintField("Stop time:", LoggerTimeText(h.stopTime, zone, ' '));
    PrintField("Total time:", history::TotalTimeText(h.totalTime, info::kEnglish));
    PrintField("Max temperature:", UnitTenths(h.tempMaxTenths, unit));
    PrintField("Min temperature:", UnitTenths(h.tempMinTenths, unit));
    PrintField("Average temperature:", UnitTenths(h.tempAvgTenths, unit));
    PrintField("MKT:", UnitTenths(h.tempMktTenths, unit));
    if (th) {
        PrintField("Max humidity:", history::HumidityText(h.humMaxTenths));
        PrintField("Min humidity:", history::HumidityText(h.humMinTenths));
        PrintField("Average humidity:", history::HumidityText(h.humAvgTenths));
    }
}

void PrintText(const LoggerInfo& read, std::int32_t index, const std::string& zone,
               const analysis::ClockCheck& clock) {
    const device::SettingsBlock& b = read.settings;
    const bool th = b.deviceType() == device::DeviceType::RepetitiveTH;
    const std::string unit = info::UnitText(b.unit);
    PrintField("Index:", std::to_string(index));
    PrintField("Serial number:", device::SerialText(b.serialDigits));
    PrintField("Type:",
               info::TypeName(b.deviceType(), info::kEnglish, info::DecodeVariant::PageRead));
    PrintField("Language:", LanguageText(b.language()));
    PrintField("Interval:", info::IntervalText(b.intervalSeconds, info::kEnglish));
    PrintField("Start delay:", info::DelayText(b.startDelayMinutes, info::kEnglish));
    PrintField("Unit:", unit);
    PrintField("Device time:", LoggerTimeText(b.clock, zone, ' '));
    PrintField("Temperature limits:", info::TempLimitText(b.tempHighTenths, b.tempLowTenths, unit));
    PrintField("Humidity limits:", info::HumiLimitText(b.humHighTenths, b.humLowTenths));
    PrintField("Note:", info::NoteText(read.note));
    if (read.header)
        PrintRecord(*read.header, th, unit, zone);
    else
        PrintField("Record:", "none");
    // Last, so that the lines above read as they always have.
    PrintField("Clock:", viewer::ClockDriftText(clock, device::Language::English));
    for (const std::string& flag : viewer::ClockFlagTexts(clock, device::Language::English)) {
        PrintField("Clock warning:", flag);
    }
}

int RunInfo(Context& context, const InfoOptions& options) {
    const device::DeviceApi* api = context.Api();
    if (api == nullptr) return kExitFailed;
    int status = kExitOk;
    const auto index = ChosenIndex(*api, options.choice, status);
    if (!index) return status;
    LoggerInfo read;
    bool noLogger = false;
    if (const auto failure = ReadInfo(*api, *index, read, noLogger)) {
        PrintError(*failure);
        return noLogger ? kExitNoLogger : kExitFailed;
    }
    const std::string zone = LoggerZoneOffset(options.timeZone);
    read.reading.zoneOffsetSeconds = ZoneOffsetSeconds(zone);
    const analysis::ClockCheck clock =
        analysis::CheckClock(read.settings, read.header, read.reading);
    if (!options.json) {
        PrintText(read, *index, zone, clock);
        return kExitOk;
    }
    const bool th = read.settings.deviceType() == device::DeviceType::RepetitiveTH;
    Json json = {{"index", *index},
                 {"time_zone", ZoneJson(zone)},
                 {"settings", SettingsJson(read.settings, read.settingsBytes, zone)},
                 {"clock", ClockJson(clock, read.reading)},
                 {"note", info::NoteText(read.note)},
                 {"record", nullptr}};
    if (read.header) json["record"] = HeaderJson(*read.header, th, read.settings.unit != 0, zone);
    PrintOut(JsonText(json, 2));
    return kExitOk;
}

}  // namespace

void AddInfoCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* info =
        app.add_subcommand("info", "Show a logger's settings, its note and its record's header");
    info->footer(
        "Everything the device information page shows, the note, and, when the logger holds a "
        "record, its start, stop, samples and the statistics the logger computed itself.");
    AddLoggerChoice(*info, options->choice);
    info->add_flag("--json", options->json,
                   "print JSON: stable keys, numbers as numbers, temperatures in the logger's "
                   "unit (unit) and in degrees Celsius (_c), times as ISO 8601 of the logger's "
                   "clock with its zone's offset when known (time_zone; null, with the raw "
                   "bytes, for one that is no date), the raw settings block as hex, and the "
                   "clock against the PC's (clock: drift_seconds, flags)");
    AddLoggerZoneOption(*info, options->timeZone);
    info->callback([&context, options] {
        context.run = [&context, options] { return RunInfo(context, *options); };
    });
}

}  // namespace cli
