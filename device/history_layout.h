// Where the logger keeps its record: the 243-byte history header and the sample series in
// two address ranges; and the logger's six-byte time with its own calendar arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/contract.h"

namespace device {

// year - 1980, month, day, hour, minute, second; stored as the logger stores them.
struct LoggerTime {
    std::uint8_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;

    static LoggerTime FromBytes(std::span<const std::uint8_t, 6> b);
    void ToBytes(std::span<std::uint8_t, 6> b) const;
    bool operator==(const LoggerTime&) const = default;
};

// Advances t in place by n seconds with the logger's carry rules (every byte modulo 256).
void AddSeconds(LoggerTime& t, std::uint32_t n);

// "23/5/7 8:30:0": the year shown as the year byte - 20 (signed), no leading zeros.
std::string FormatLoggerTime(const LoggerTime& t);
// The same appended to text, for the lists that format one time per row.
void AppendLoggerTime(std::string& text, const LoggerTime& t);
// The most characters that text takes: six fields of up to three characters ("-20", "255")
// and five separators.
inline constexpr std::size_t kLoggerTimeMaxChars = 23;
// The same written at out, which has room for kLoggerTimeMaxChars; returns the end. The
// UTF-16 form is for texts that go on as UTF-16 (a workbook's cells).
char* WriteLoggerTime(char* out, const LoggerTime& t);
char16_t* WriteLoggerTime(char16_t* out, const LoggerTime& t);

// "0" to "255" for each byte value: the digits in the low three bytes, their count in the top.
inline constexpr auto kByteDecimals = [] {
    std::array<std::uint32_t, 256> texts{};
    for (std::uint32_t v = 0; v < 256; ++v) {
        const std::uint32_t d0 = '0' + v / 100, d1 = '0' + v / 10 % 10, d2 = '0' + v % 10;
        texts[v] = v >= 100  ? d0 | d1 << 8 | d2 << 16 | 3u << 24
                   : v >= 10 ? d1 | d2 << 8 | 2u << 24
                             : d2 | 1u << 24;
    }
    return texts;
}();

// value in decimal at out (char or char16_t), which has room for three characters; returns the
// end.
template <class Char>
Char* WriteByteDecimal(Char* out, std::uint8_t value) {
    const std::uint32_t text = kByteDecimals[value];
    out[0] = static_cast<Char>(text & 0xFF);
    out[1] = static_cast<Char>((text >> 8) & 0xFF);
    out[2] = static_cast<Char>((text >> 16) & 0xFF);
    return out + (text >> 24);
}

// Whether t is a real date and time: month 1-12, a day the month has (leap years by the
// Gregorian rule), hour below 24, minute and second below 60.
bool IsCalendarTime(const LoggerTime& t);

// Seconds from 1970-01-01 00:00:00 to t on the same clock (t read as UTC); none for a time that
// is no calendar time (IsCalendarTime).
std::optional<std::int64_t> CalendarSeconds(const LoggerTime& t);

// "2023-05-07T08:30:00": ISO 8601 without a zone (the logger's clock keeps none), the year
// as 1980 + the year byte; the fields as stored, with no calendar check.
std::string FormatIsoTime(const LoggerTime& t);
// The same appended to text.
void AppendIsoTime(std::string& text, const LoggerTime& t);

// The times of a sample list in turn, from start, each one AddSeconds(interval) after the one
// before, with each time's FormatIsoTime text. A step writes again only the fields of the text
// that changed, so that a list of thousands of samples costs little more than its carries.
class IsoTimeSteps {
  public:
    IsoTimeSteps(const LoggerTime& start, std::uint32_t interval);
    const LoggerTime& Time() const { return m_time; }
    // The text of Time(), or empty when it is no calendar time (IsCalendarTime).
    std::string_view Text() const {
        return m_calendar ? std::string_view(m_text, sizeof m_text) : std::string_view();
    }
    void Next();

  private:
    // Writes the fields that differ from before (every field when before is none).
    void Write(const LoggerTime* before);

    LoggerTime m_time;
    std::uint32_t m_interval;
    bool m_calendar = false;
    bool m_written = false;  // m_text holds every field of the time before this one
    char m_text[19] = {};    // "2023-05-07T08:30:00"
};

enum class Series { Temperature, Humidity };

// Device address of the 200-byte page at byteOffset of a series.
std::uint32_t HistoryAddress(Series series, std::uint32_t byteOffset, bool isRepetitiveTH);

// Byte offset within a series at which it moves to the high address range.
constexpr std::uint32_t SeriesSplitOffset(bool isRepetitiveTH) {
    return isRepetitiveTH ? 7200u : 14400u;
}

inline constexpr std::uint8_t kRecordMarker = 0x55;

struct HistoryHeader {
    std::int16_t humAvgTenths = 0;  // tenths of %RH
    std::int16_t humMinTenths = 0;
    std::int16_t humMaxTenths = 0;
    std::int16_t tempMktTenths = 0;  // tenths of a degree
    std::int16_t tempAvgTenths = 0;
    std::int16_t tempMinTenths = 0;
    std::int16_t tempMaxTenths = 0;
    std::array<std::uint8_t, 6> totalTime{};  // years, months, days, hours, minutes, seconds
    LoggerTime stopTime;
    LoggerTime startTime;
    std::uint8_t recordMarker = 0;
    std::int16_t sampleCount = 0;  // signed as stored; valid counts are 0..32767

    bool HasRecord() const { return recordMarker == kRecordMarker; }
};

// Offsets of the header fields, read by the decoder and written by the encoder beside it.
namespace header_offset {
inline constexpr std::size_t kHumAvg = 0;
inline constexpr std::size_t kHumMin = 2;
inline constexpr std::size_t kHumMax = 4;
inline constexpr std::size_t kTempMkt = 6;
inline constexpr std::size_t kTempAvg = 8;
inline constexpr std::size_t kTempMin = 10;
inline constexpr std::size_t kTempMax = 12;
inline constexpr std::size_t kTotalTime = 14;
inline constexpr std::size_t kStopTime = 20;
inline constexpr std::size_t kStartTime = 26;
inline constexpr std::size_t kRecordMarker = 50;
inline constexpr std::size_t kSampleCount = 240;
inline constexpr std::size_t kSize = kHistoryHeaderLength;
// The s16 statistics back to back, then the three six-byte time fields; the marker and the
// count further on, inside the header.
static_assert(kHumMin == kHumAvg + 2 && kHumMax == kHumMin + 2 && kTempMkt == kHumMax + 2);
static_assert(kTempAvg == kTempMkt + 2 && kTempMin == kTempAvg + 2 && kTempMax == kTempMin + 2);
static_assert(kTotalTime == kTempMax + 2 && kStopTime == kTotalTime + 6);
static_assert(kStartTime == kStopTime + 6 && kRecordMarker >= kStartTime + 6);
static_assert(kSampleCount > kRecordMarker && kSampleCount + 2 <= kSize);
}  // namespace header_offset

// nullopt when the buffer is shorter than 243 bytes.
std::optional<HistoryHeader> DecodeHistoryHeader(std::span<const std::uint8_t> bytes);
// The inverse: fills the interpreted fields of a 243-byte buffer, leaving the other bytes.
void EncodeHistoryHeader(const HistoryHeader& h, std::span<std::uint8_t, header_offset::kSize> out);

}  // namespace device
