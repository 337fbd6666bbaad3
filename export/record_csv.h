// A downloaded record as CSV (RFC 4180, UTF-8, CRLF): no,time,temperature_c and, for a
// temperature/humidity logger, humidity_rh; numbers as plain decimals with a point, times as
// ISO 8601 of the logger's clock followed by zoneOffset, its zone's offset where the command line
// knows it (an empty field for a time that is no date: a logger whose clock was never set). The
// command line and the graph window write the same text (the window with no offset).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "device/download.h"

namespace history {

// Hundredths of a degree Celsius from tenths of a degree Fahrenheit, rounded to nearest.
std::int32_t CelsiusHundredths(std::int16_t fahrenheitTenths);

// Degrees Celsius of tenths of the logger's unit as a plain decimal: "25.3", or "25.06" from
// Fahrenheit (a Fahrenheit logger records in its own unit).
void AppendCelsius(std::string& out, std::int16_t tenths, bool fahrenheit);
// The same text written at to (room for kCelsiusTextMax characters); the end of what it wrote.
constexpr std::size_t kCelsiusTextMax = 8;  // "-1838.22" from Fahrenheit
char* WriteCelsius(char* to, std::int16_t tenths, bool fahrenheit);

std::string RecordCsv(const device::DownloadedRecord& record, std::string_view zoneOffset = {});
// The same text in pieces of about 64 KiB, each handed to write as it is made (one buffer
// reused, so that memory stays the same whatever the record's length): 0, or the first
// non-zero return of write, which ends it.
int WriteRecordCsv(const device::DownloadedRecord& record, std::string_view zoneOffset,
                   const std::function<int(std::string_view)>& write);

}  // namespace history
