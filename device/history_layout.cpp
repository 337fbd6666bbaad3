#include "device/history_layout.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "device/bytes.h"

namespace device {

namespace {

// Bit 25 selects the high address range where every series continues past its split.
inline constexpr std::uint32_t kHighRange = 0x2000000;
inline constexpr std::uint32_t kHumidityLowBase = 7424;  // 0x1D00
// Added to the byte offset before the OR, so that the continuation starts at
// 0x21F5000 (temperature) or 0x21F9200 (humidity).
inline constexpr std::uint32_t kTempHighShift = 2037696;
inline constexpr std::uint32_t kTempHighShiftTH = 2044896;
inline constexpr std::uint32_t kHumHighShift = 2061792;

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Days of the month the logger's calendar uses; any month value outside 1..12 counts 30.
int MonthLength(std::uint8_t month, std::uint8_t yearByte) {
    switch (month) {
        case 1:
        case 3:
        case 5:
        case 7:
        case 8:
        case 10:
        case 12:
            return 31;
        case 2:
            return IsLeapYear(yearByte + 1980) ? 29 : 28;
        default:
            return 30;
    }
}

// Byte arithmetic modulo 256, as the logger's fields wrap.
void AddByte(std::uint8_t& field, unsigned amount) {
    field = static_cast<std::uint8_t>((field + amount) & 0xFFu);
}

// At most one month boundary: the day steps back by one month length.
void DayCarry(LoggerTime& t) {
    const int length = MonthLength(t.month, t.year);
    if (t.day > length) {
        t.day = static_cast<std::uint8_t>(t.day - length);
        AddByte(t.month, 1);
        if (t.month > 12) {
            t.month = static_cast<std::uint8_t>(t.month - 12);
            AddByte(t.year, 1);
        }
    }
}

void HourCarry(LoggerTime& t) {
    if (t.hour >= 24) {
        t.hour = static_cast<std::uint8_t>(t.hour - 24);
        AddByte(t.day, 1);
        DayCarry(t);
    }
}

void MinuteCarry(LoggerTime& t) {
    if (t.minute >= 60) {
        t.minute = static_cast<std::uint8_t>(t.minute - 60);
        AddByte(t.hour, 1);
        HourCarry(t);
    }
}

}  // namespace

LoggerTime LoggerTime::FromBytes(std::span<const std::uint8_t, 6> b) {
    return LoggerTime{b[0], b[1], b[2], b[3], b[4], b[5]};
}

void LoggerTime::ToBytes(std::span<std::uint8_t, 6> b) const {
    b[0] = year;
    b[1] = month;
    b[2] = day;
    b[3] = hour;
    b[4] = minute;
    b[5] = second;
}

void AddSeconds(LoggerTime& t, std::uint32_t n) {
    // 1. Seconds, then each level up at most once, only when the level below carried.
    const std::uint32_t q1 = n / 60;
    AddByte(t.second, n % 60);
    if (t.second >= 60) {
        t.second = static_cast<std::uint8_t>(t.second - 60);
        AddByte(t.minute, 1);
        MinuteCarry(t);
    }
    // 2. Whole minutes.
    const std::uint32_t q2 = q1 / 60;
    AddByte(t.minute, q1 % 60);
    MinuteCarry(t);
    // 3. Whole hours.
    std::uint32_t q3 = q2 / 24;
    AddByte(t.hour, q2 % 24);
    HourCarry(t);
    // 4. Whole days, at most 28 at a time so that one step crosses at most one month end.
    while (q3 > 0) {
        const std::uint32_t step = std::min<std::uint32_t>(q3, 28);
        AddByte(t.day, step);
        q3 -= step;
        DayCarry(t);
    }
}

std::string FormatLoggerTime(const LoggerTime& t) {
    std::string text;
    AppendLoggerTime(text, t);
    return text;
}

void AppendLoggerTime(std::string& into, const LoggerTime& t) {
    char text[kLoggerTimeMaxChars];
    into.append(text, WriteLoggerTime(text, t));
}

namespace {

template <class Char>
Char* WriteLoggerTimeAs(Char* out, const LoggerTime& t) {
    // "%d/%d/%d %d:%d:%d" without printf: the sample list formats one time per row. Every
    // field is a byte, the year one less 20.
    if (t.year >= 20) {
        out = WriteByteDecimal(out, static_cast<std::uint8_t>(t.year - 20));
    } else {
        *out++ = '-';
        out = WriteByteDecimal(out, static_cast<std::uint8_t>(20 - t.year));
    }
    *out++ = '/';
    out = WriteByteDecimal(out, t.month);
    *out++ = '/';
    out = WriteByteDecimal(out, t.day);
    *out++ = ' ';
    out = WriteByteDecimal(out, t.hour);
    *out++ = ':';
    out = WriteByteDecimal(out, t.minute);
    *out++ = ':';
    return WriteByteDecimal(out, t.second);
}

}  // namespace

char* WriteLoggerTime(char* out, const LoggerTime& t) { return WriteLoggerTimeAs(out, t); }

char16_t* WriteLoggerTime(char16_t* out, const LoggerTime& t) { return WriteLoggerTimeAs(out, t); }

bool IsCalendarTime(const LoggerTime& t) {
    static constexpr std::uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.month < 1 || t.month > 12 || t.day < 1) return false;
    const int year = 1980 + t.year;
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int days = t.month == 2 && leap ? 29 : kDays[t.month - 1];
    return t.day <= days && t.hour < 24 && t.minute < 60 && t.second < 60;
}

std::optional<std::int64_t> CalendarSeconds(const LoggerTime& t) {
    if (!IsCalendarTime(t)) return std::nullopt;
    using namespace std::chrono;
    const sys_days date = year_month_day{year(1980 + t.year), month(t.month), day(t.day)};
    return date.time_since_epoch().count() * std::int64_t{86400} + t.hour * 3600 + t.minute * 60 +
           t.second;
}

std::string FormatIsoTime(const LoggerTime& t) {
    std::string text;
    AppendIsoTime(text, t);
    return text;
}

void AppendIsoTime(std::string& into, const LoggerTime& t) {
    // Fixed widths: four digits of year, two of every other field.
    const int fields[6] = {1980 + t.year, t.month, t.day, t.hour, t.minute, t.second};
    static constexpr char kSeparators[6] = {'-', '-', 'T', ':', ':', '\0'};
    char text[32];
    char* out = text;
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && fields[i] < 10) *out++ = '0';
        out = std::to_chars(out, text + sizeof text, fields[i]).ptr;
        if (kSeparators[i] != '\0') *out++ = kSeparators[i];
    }
    into.append(text, out);
}

IsoTimeSteps::IsoTimeSteps(const LoggerTime& start, std::uint32_t interval)
    : m_time(start), m_interval(interval) {
    Write(nullptr);
}

void IsoTimeSteps::Next() {
    const LoggerTime before = m_time;
    AddSeconds(m_time, m_interval);
    Write(&before);
}

void IsoTimeSteps::Write(const LoggerTime* before) {
    m_calendar = IsCalendarTime(m_time);
    if (!m_calendar) {
        m_written = false;  // the text no longer holds the fields of the time before
        return;
    }
    const bool whole = before == nullptr || !m_written;
    m_written = true;
    // A calendar time's fields all have two digits, and its year four (1980 + a byte).
    const auto two = [this](std::size_t at, std::uint8_t value) {
        m_text[at] = static_cast<char>('0' + value / 10);
        m_text[at + 1] = static_cast<char>('0' + value % 10);
    };
    if (whole || before->year != m_time.year) {
        const int year = 1980 + m_time.year;
        m_text[0] = static_cast<char>('0' + year / 1000);
        m_text[1] = static_cast<char>('0' + year / 100 % 10);
        two(2, static_cast<std::uint8_t>(year % 100));
    }
    if (whole) {
        m_text[4] = '-';
        m_text[7] = '-';
        m_text[10] = 'T';
        m_text[13] = ':';
        m_text[16] = ':';
    }
    if (whole || before->month != m_time.month) two(5, m_time.month);
    if (whole || before->day != m_time.day) two(8, m_time.day);
    if (whole || before->hour != m_time.hour) two(11, m_time.hour);
    if (whole || before->minute != m_time.minute) two(14, m_time.minute);
    two(17, m_time.second);
}

std::uint32_t HistoryAddress(Series series, std::uint32_t byteOffset, bool isRepetitiveTH) {
    const std::uint32_t split = SeriesSplitOffset(isRepetitiveTH);
    if (series == Series::Humidity) {
        // Only a temperature/humidity logger has a humidity series; it always has this layout.
        if (byteOffset < 7200) return kHumidityLowBase + byteOffset;
        return (byteOffset + kHumHighShift) | kHighRange;
    }
    if (byteOffset < split) return byteOffset;
    return (byteOffset + (isRepetitiveTH ? kTempHighShiftTH : kTempHighShift)) | kHighRange;
}

std::optional<HistoryHeader> DecodeHistoryHeader(std::span<const std::uint8_t> bytes) {
    namespace off = header_offset;
    if (bytes.size() < off::kSize) return std::nullopt;
    HistoryHeader h;
    h.humAvgTenths = ReadS16Le(bytes, off::kHumAvg);
    h.humMinTenths = ReadS16Le(bytes, off::kHumMin);
    h.humMaxTenths = ReadS16Le(bytes, off::kHumMax);
    h.tempMktTenths = ReadS16Le(bytes, off::kTempMkt);
    h.tempAvgTenths = ReadS16Le(bytes, off::kTempAvg);
    h.tempMinTenths = ReadS16Le(bytes, off::kTempMin);
    h.tempMaxTenths = ReadS16Le(bytes, off::kTempMax);
    std::copy_n(bytes.begin() + off::kTotalTime, 6, h.totalTime.begin());
    h.stopTime = LoggerTime::FromBytes(bytes.subspan<off::kStopTime, 6>());
    h.startTime = LoggerTime::FromBytes(bytes.subspan<off::kStartTime, 6>());
    h.recordMarker = bytes[off::kRecordMarker];
    h.sampleCount = ReadS16Le(bytes, off::kSampleCount);
    return h;
}

void EncodeHistoryHeader(const HistoryHeader& h,
                         std::span<std::uint8_t, header_offset::kSize> out) {
    namespace off = header_offset;
    WriteS16Le(out, off::kHumAvg, h.humAvgTenths);
    WriteS16Le(out, off::kHumMin, h.humMinTenths);
    WriteS16Le(out, off::kHumMax, h.humMaxTenths);
    WriteS16Le(out, off::kTempMkt, h.tempMktTenths);
    WriteS16Le(out, off::kTempAvg, h.tempAvgTenths);
    WriteS16Le(out, off::kTempMin, h.tempMinTenths);
    WriteS16Le(out, off::kTempMax, h.tempMaxTenths);
    std::copy(h.totalTime.begin(), h.totalTime.end(), out.begin() + off::kTotalTime);
    h.stopTime.ToBytes(out.subspan<off::kStopTime, 6>());
    h.startTime.ToBytes(out.subspan<off::kStartTime, 6>());
    out[off::kRecordMarker] = h.recordMarker;
    WriteS16Le(out, off::kSampleCount, h.sampleCount);
}

}  // namespace device
