#include "cli/record_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "export/record_csv.h"
#include "export/summary_texts.h"
#include "info/device_texts.h"

namespace cli {

std::string JsonText(const Json& json, int indent) {
    return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

const char* LanguageText(device::Language language) {
    return language == device::Language::Chinese ? "Chinese" : "English";
}

const char* LanguageCode(device::Language language) {
    return language == device::Language::Chinese ? "zh" : "en";
}

const char* TypeCode(device::DeviceType type) {
    switch (type) {
        case device::DeviceType::Disposable:
            return "Disposable";
        case device::DeviceType::RepetitiveTI:
            return "RepetitiveTI";
        case device::DeviceType::RepetitiveT:
            return "RepetitiveT";
        case device::DeviceType::RepetitiveTH:
            return "RepetitiveTH";
    }
    return "Disposable";
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

double TenthsValue(std::int16_t tenths) { return static_cast<double>(tenths) / 10.0; }

double CelsiusValue(std::int16_t tenths, bool fahrenheit) {
    if (!fahrenheit) return TenthsValue(tenths);
    return static_cast<double>(history::CelsiusHundredths(tenths)) / 100.0;
}

void AddIdentityJson(Json& entry, const device::SettingsBlock& block) {
    entry["serial"] = device::SerialText(block.serialDigits);
    entry["type"] = TypeCode(block.deviceType());
    entry["type_name"] =
        info::TypeName(block.deviceType(), info::kEnglish, info::DecodeVariant::PageRead);
    entry["language"] = LanguageCode(block.language());
}

namespace {

Json LimitPair(std::int16_t high, std::int16_t low) {
    if (high == low) return nullptr;
    return {{"high", TenthsValue(high)}, {"low", TenthsValue(low)}};
}

Json CelsiusLimitPair(std::int16_t high, std::int16_t low, bool fahrenheit) {
    if (high == low) return nullptr;
    return {{"high", CelsiusValue(high, fahrenheit)}, {"low", CelsiusValue(low, fahrenheit)}};
}

// What a settings block sets: unit, interval, delay, clock and both limit pairs, the
// temperature limits in the logger's unit and in degrees Celsius.
void AddSettingValuesJson(Json& settings, const device::SettingsBlock& block,
                          std::string_view zoneOffset) {
    const bool fahrenheit = block.unit != 0;
    settings["unit"] = fahrenheit ? "F" : "C";
    settings["interval_seconds"] = block.intervalSeconds;
    settings["start_delay_minutes"] = block.startDelayMinutes;
    AddTimeJson(settings, "clock", block.clock, zoneOffset);
    settings["temperature_limits"] = LimitPair(block.tempHighTenths, block.tempLowTenths);
    settings["temperature_limits_c"] =
        CelsiusLimitPair(block.tempHighTenths, block.tempLowTenths, fahrenheit);
    settings["humidity_limits_rh"] = LimitPair(block.humHighTenths, block.humLowTenths);
    settings["humidity_limits"] = settings["humidity_limits_rh"];
}

}  // namespace

void AddTimeJson(Json& json, const std::string& key, const device::LoggerTime& time,
                 std::string_view zoneOffset) {
    if (device::IsCalendarTime(time)) {
        json[key] = device::FormatIsoTime(time) + std::string(zoneOffset);
        return;
    }
    std::array<std::uint8_t, 6> bytes{};
    time.ToBytes(bytes);
    json[key] = nullptr;
    json[key + "_bytes"] = HexBytes(bytes);
}

Json ZoneJson(std::string_view zoneOffset) {
    if (zoneOffset == "+08:00") return "cct";
    if (zoneOffset == "+00:00") return "ut";
    return nullptr;
}

std::string LoggerTimeText(const device::LoggerTime& time, std::string_view zoneOffset,
                           char separator) {
    if (!device::IsCalendarTime(time)) {
        std::array<std::uint8_t, 6> bytes{};
        time.ToBytes(bytes);
        std::string hex = HexBytes(bytes);
        for (std::size_t at = 2; at < hex.size(); at += 3) hex.insert(at, " ");
        return "not a date (bytes " + hex + ")";
    }
    std::string text = device::FormatIsoTime(time);
    text[10] = separator;
    if (!zoneOffset.empty()) {
        if (separator == ' ') text += ' ';
        text += zoneOffset;
    }
    return text;
}

Json SettingsJson(const device::SettingsBlock& block, std::span<const std::uint8_t> rawBytes,
                  std::string_view zoneOffset) {
    Json settings = Json::object();
    AddIdentityJson(settings, block);
    AddSettingValuesJson(settings, block, zoneOffset);
    settings["device_flags"] = block.deviceFlags;
    settings["settings_hex"] = HexBytes(rawBytes);
    return settings;
}

Json WrittenSettingsJson(const device::SettingsBytes& sent,
                         const std::optional<std::vector<std::uint8_t>>& note) {
    Json json = Json::object();
    const auto block = device::DecodeSettingsBlock(sent);
    if (!block) return json;
    const std::uint8_t zone = sent[device::settings_offset::kFlags];
    const char* offset = zone == 0 ? "+08:00" : zone == 1 ? "+00:00" : "";
    AddSettingValuesJson(json, *block, offset);
    json["time_zone"] = zone == 0 ? Json("cct") : zone == 1 ? Json("ut") : Json(nullptr);
    json["note"] = note ? Json(info::NoteText(*note)) : Json(nullptr);
    json["settings_hex"] = HexBytes(sent);
    return json;
}

Json ClockJson(const analysis::ClockCheck& check,
               const std::optional<device::ClockReading>& reading) {
    Json json = Json::object();
    // Whether it was compared at all: a record archived before the reading was kept was not.
    json["compared"] = reading.has_value();
    json["zone_known"] = check.zoneKnown;
    json["drift_seconds"] = check.driftSeconds ? Json(*check.driftSeconds) : Json(nullptr);
    json["drift"] = !check.driftSeconds       ? Json(nullptr)
                    : *check.driftSeconds < 0 ? Json("behind")
                    : *check.driftSeconds > 0 ? Json("ahead")
                                              : Json("in_step");
    json["stop_offset_seconds"] =
        check.stopOffsetSeconds ? Json(*check.stopOffsetSeconds) : Json(nullptr);
    Json flags = Json::array();
    for (const analysis::ClockFlag flag : check.flags)
        flags.push_back(analysis::ClockFlagKey(flag));
    json["flags"] = std::move(flags);
    return json;
}

Json HeaderJson(const device::HistoryHeader& header, bool withHumidity, bool fahrenheit,
                std::string_view zoneOffset) {
    const auto& t = header.totalTime;
    Json json = {
        {"start", nullptr},
        {"stop", nullptr},
        {"samples", header.sampleCount},
        {"total_time",
         {{"years", t[0]},
          {"months", t[1]},
          {"days", t[2]},
          {"hours", t[3]},
          {"minutes", t[4]},
          {"seconds", t[5]}}},
        {"temperature_c",
         {{"max", CelsiusValue(header.tempMaxTenths, fahrenheit)},
          {"min", CelsiusValue(header.tempMinTenths, fahrenheit)},
          {"average", CelsiusValue(header.tempAvgTenths, fahrenheit)},
          {"mkt", CelsiusValue(header.tempMktTenths, fahrenheit)}}},
    };
    AddTimeJson(json, "start", header.startTime, zoneOffset);
    AddTimeJson(json, "stop", header.stopTime, zoneOffset);
    if (withHumidity) {
        json["humidity_rh"] = {{"max", TenthsValue(header.humMaxTenths)},
                               {"min", TenthsValue(header.humMinTenths)},
                               {"average", TenthsValue(header.humAvgTenths)}};
    }
    return json;
}

namespace {

// Everything before the samples.
Json RecordHeadJson(const device::DownloadedRecord& record, std::string_view zoneOffset) {
    Json json = Json::object();
    json["time_zone"] = ZoneJson(zoneOffset);
    if (record.settings) {
        json["settings"] = SettingsJson(*record.settings, record.settingsBytes, zoneOffset);
        json["clock"] = ClockJson(analysis::CheckClock(record), record.clockReading);
    }
    json["note"] = record.noteBytes.empty() ? std::string() : info::NoteText(record.noteBytes);
    const bool fahrenheit = record.settings && record.settings->unit != 0;
    if (record.header)
        json["record"] = HeaderJson(*record.header, record.hasHumidity(), fahrenheit, zoneOffset);
    return json;
}

constexpr std::size_t kPieceBytes = 64 * 1024;

}  // namespace

void AppendJsonCelsius(std::string& out, std::int16_t tenths, bool fahrenheit) {
    // The value is a whole number of tenths or hundredths, whose exact decimal text (at least
    // one digit after the point, no trailing zero beyond it) is the double's shortest one.
    history::AppendCelsius(out, tenths, fahrenheit);
    if (fahrenheit && out.back() == '0') out.pop_back();
}

int WriteRecordJson(const device::DownloadedRecord& record, const Json& after,
                    const std::function<int(std::string_view)>& write,
                    std::string_view zoneOffset) {
    std::string out = JsonText(RecordHeadJson(record, zoneOffset), -1);
    out.pop_back();  // the head's closing brace: the samples follow
    if (out.size() > 1) out += ',';
    out += "\"samples\":[";
    const bool humidity = record.hasHumidity();
    const bool fahrenheit = record.settings && record.settings->unit != 0;
    const std::size_t count = record.sampleCount();
    device::IsoTimeSteps times(record.header ? record.header->startTime : device::LoggerTime{},
                               record.settings ? record.settings->intervalSeconds : 0);
    out.reserve(kPieceBytes + 256 + zoneOffset.size());
    for (std::size_t i = 0; i < count; ++i, times.Next()) {
        out += i == 0 ? "{\"no\":" : ",{\"no\":";
        history::AppendDecimal(out, static_cast<long>(i + 1));
        if (const std::string_view time = times.Text(); !time.empty()) {
            out += ",\"time\":\"";
            out += time;
            out += zoneOffset;
            out += "\",\"temperature_c\":";
        } else {
            out += ",\"time\":null,\"temperature_c\":";
        }
        AppendJsonCelsius(out, record.Temperature(i), fahrenheit);
        if (humidity) {
            out += ",\"humidity_rh\":";
            history::AppendTenths(out, record.Humidity(i));
        }
        out += '}';
        if (out.size() >= kPieceBytes) {
            if (const int error = write(out)) return error;
            out.clear();
        }
    }
    out += ']';
    for (const auto& [key, value] : after.items()) {
        out += ',';
        out += JsonText(Json(key), -1);
        out += ':';
        out += JsonText(value, -1);
    }
    out += "}\n";
    return write(out);
}

Json RecordJson(const device::DownloadedRecord& record, std::string_view zoneOffset) {
    std::string text;
    (void)WriteRecordJson(
        record, Json::object(),
        [&text](std::string_view piece) {
            text += piece;
            return 0;
        },
        zoneOffset);
    return Json::parse(text);
}

}  // namespace cli
