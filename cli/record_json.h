// The logger's settings and record as JSON with stable keys: numbers as JSON numbers (tenths
// as decimals), times as ISO 8601 without a zone (the logger's clock keeps none). Shared by
// list, info and export.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>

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

// Everything the settings block holds: the identity, unit, interval, start delay, clock, both
// alarm limit pairs (null where the two raw values are equal, which the logger shows as
// "--/--"), the device flags and the raw 30 bytes as hex.
Json SettingsJson(const device::SettingsBlock& block, std::span<const std::uint8_t> rawBytes);

// The record's header: start, stop, samples, total time, and the statistics the logger
// computed itself, temperatures in degrees Celsius (humidity only when withHumidity).
Json HeaderJson(const device::HistoryHeader& header, bool withHumidity, bool fahrenheit);

// The whole download: settings, note, header with statistics, and every sample with its time;
// temperatures in degrees Celsius.
Json RecordJson(const device::DownloadedRecord& record);

}  // namespace cli
