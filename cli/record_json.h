// The logger's settings and record as JSON with stable keys: numbers as JSON numbers (tenths
// as decimals), times as ISO 8601 without a zone (the logger's clock keeps none). Shared by
// list, info and export.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/clock_check.h"
#include "device/download.h"
#include "device/history_layout.h"
#include "device/settings_block.h"

namespace cli {

// Keys in the order they are added, so that the output reads in a sensible order.
using Json = nlohmann::ordered_json;

// The JSON text, indented by indent spaces (-1: one line); a byte that is no valid UTF-8 becomes
// U+FFFD instead of failing the output.
std::string JsonText(const Json& json, int indent);

// "Chinese" or "English": the logger's display language, for people.
const char* LanguageText(device::Language language);
// "zh" or "en".
const char* LanguageCode(device::Language language);
// "Disposable", "RepetitiveTI", "RepetitiveT", "RepetitiveTH".
const char* TypeCode(device::DeviceType type);

// Lower-case hexadecimal of bytes, two digits each, no separator.
std::string HexBytes(std::span<const std::uint8_t> bytes);

// A count of tenths as the JSON number it stands for (253 -> 25.3).
double TenthsValue(std::int16_t tenths);

// Degrees Celsius of a temperature in tenths of the logger's unit: the tenths themselves for a
// Celsius logger, rounded to hundredths for a Fahrenheit one (which records in its own unit).
double CelsiusValue(std::int16_t tenths, bool fahrenheit);

// serial, type, type_name and language of a settings block, added to entry.
void AddIdentityJson(Json& entry, const device::SettingsBlock& block);

// json[key]: the time in ISO 8601 followed by zoneOffset ("+08:00", or "" where the zone is
// unknown); a time that is no real date gives null and key + "_bytes", its six bytes in hex.
void AddTimeJson(Json& json, const std::string& key, const device::LoggerTime& time,
                 std::string_view zoneOffset);

// The zone's name in JSON: "cct", "ut", or null when unknown.
Json ZoneJson(std::string_view zoneOffset);
// A logger time as text: ISO 8601 followed by zoneOffset ("2023-05-07T08:30:00+08:00"; with
// separator ' ' and a space before the offset for people); a time that is no real date as
// "not a date (bytes 2b 0d 07 08 1e 00)", never as if it were one.
std::string LoggerTimeText(const device::LoggerTime& time, std::string_view zoneOffset,
                           char separator = 'T');

// Everything the settings block holds: the identity, unit, interval, start delay, clock, both
// alarm limit pairs (null where the two raw values are equal, which the logger shows as
// "--/--"; temperatures in the logger's unit and, as temperature_limits_c, in degrees Celsius;
// humidity as humidity_limits_rh and, under its first name, humidity_limits), the device flags
// and the raw 30 bytes as hex.
Json SettingsJson(const device::SettingsBlock& block, std::span<const std::uint8_t> rawBytes,
                  std::string_view zoneOffset = {});

// What a Set wrote and read back equal (config::SetWritten): the values of the block sent, its
// clock in the zone sent, time_zone, the note (null when kept) and the block as hex.
Json WrittenSettingsJson(const device::SettingsBytes& sent,
                         const std::optional<std::vector<std::uint8_t>>& note);

// The clock check (analysis/clock_check.h) with stable keys: compared (whether the logger's
// clock was compared with the PC's at the download), zone_known, drift_seconds (the logger's clock
// less the PC's; null when unknown), drift ("behind", "ahead", "in_step" or null),
// stop_offset_seconds (the stop time less the last sample's time), flags (their keys, in order).
Json ClockJson(const analysis::ClockCheck& check,
               const std::optional<device::ClockReading>& reading);

// The record's header: start, stop, samples, total time, and the statistics the logger
// computed itself, temperatures in degrees Celsius (humidity only when withHumidity).
Json HeaderJson(const device::HistoryHeader& header, bool withHumidity, bool fahrenheit,
                std::string_view zoneOffset = {});

// The whole download: the logger's zone (time_zone), settings, the clock check (clock), note,
// header with statistics, and
// every sample with its time (null when it is no real date); temperatures in degrees Celsius;
// every time followed by zoneOffset.
Json RecordJson(const device::DownloadedRecord& record, std::string_view zoneOffset = {});

// RecordJson(record) with the members of after (an object: the verdict) following the samples,
// as JsonText(..., -1) gives it and a newline, handed to write in pieces of about 64 KiB as it
// is made: the samples are never held as JSON values, so memory stays flat however long the
// record. Stops at the first piece write refuses (non-zero), and returns that value.
int WriteRecordJson(const device::DownloadedRecord& record, const Json& after,
                    const std::function<int(std::string_view)>& write,
                    std::string_view zoneOffset = {});

// A sample's temperature as JsonText writes CelsiusValue(tenths, fahrenheit) (the shortest
// text that reads back as the value, with ".0" on a whole number), appended to out, made from
// the whole tenths or hundredths without a double. A humidity's is history::AppendTenths'.
void AppendJsonCelsius(std::string& out, std::int16_t tenths, bool fahrenheit);

}  // namespace cli
