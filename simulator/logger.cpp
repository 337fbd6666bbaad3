#include "simulator/logger.h"

#include <algorithm>
#include <chrono>

namespace sim {

LoggerType TypeOfFlags(std::uint8_t flags) { return static_cast<LoggerType>(flags & kTypeBits); }

std::uint8_t FlagsOf(LoggerType type, Language language) {
    return static_cast<std::uint8_t>((language == Language::Chinese ? kChineseFlag : 0) |
                                     static_cast<std::uint8_t>(type));
}

namespace {

using namespace std::chrono;

std::optional<sys_seconds> ToCalendar(const Time& t) {
    const year_month_day date{year(1980 + t.year), month(t.month), day(t.day)};
    if (!date.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    return sys_days(date) + hours(t.hour) + minutes(t.minute) + seconds(t.second);
}

}  // namespace

bool IsValidTime(const Time& t) { return ToCalendar(t).has_value(); }

std::optional<Time> TimeAfter(const Time& t, std::int64_t s) {
    const auto start = ToCalendar(t);
    if (!start) return std::nullopt;
    const sys_seconds when = *start + seconds(s);
    const sys_days dayStart = floor<days>(when);
    const year_month_day date(dayStart);
    const int y = static_cast<int>(date.year()) - 1980;
    if (y < 0 || y > 255) return std::nullopt;
    const hh_mm_ss<seconds> clock(when - dayStart);
    return Time{static_cast<std::uint8_t>(y),
                static_cast<std::uint8_t>(static_cast<unsigned>(date.month())),
                static_cast<std::uint8_t>(static_cast<unsigned>(date.day())),
                static_cast<std::uint8_t>(clock.hours().count()),
                static_cast<std::uint8_t>(clock.minutes().count()),
                static_cast<std::uint8_t>(clock.seconds().count())};
}

std::optional<std::int64_t> SecondsOf(const Time& t) {
    const auto at = ToCalendar(t);
    if (!at) return std::nullopt;
    return at->time_since_epoch().count();
}

std::optional<Time> TimeAtSeconds(std::int64_t s) {
    const Time epoch{0, 1, 1, 0, 0, 0};  // 1980-01-01, 315532800 s after 1970
    return TimeAfter(epoch, s - 315532800);
}

std::int32_t ZoneOffsetSeconds(std::uint8_t zone) { return zone == 0 ? 8 * 3600 : 0; }

void PutTime(std::span<std::uint8_t> b, std::size_t at, const Time& t) {
    const std::uint8_t fields[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
    std::copy_n(fields, 6, b.begin() + static_cast<std::ptrdiff_t>(at));
}

Time GetTime(std::span<const std::uint8_t> b, std::size_t at) {
    return Time{b[at], b[at + 1], b[at + 2], b[at + 3], b[at + 4], b[at + 5]};
}

std::uint32_t SampleAddress(LoggerType type, Series series, std::uint32_t k) {
    const SeriesPlace p = PlaceOf(type, series);
    if (k < p.lowSamples) return p.lowBase + 2 * k;
    return p.highBase + 2 * (k - p.lowSamples);
}

void StoreNote(AreaBytes& area, std::span<const std::uint8_t> note) {
    std::fill_n(area.begin(), kNoteBytes, std::uint8_t{0});
    std::copy_n(note.begin(), std::min(note.size(), kNoteBytes), area.begin());
}

std::vector<std::uint8_t> StoredNote(const AreaBytes& area) {
    const auto end = std::find(area.begin(), area.begin() + kNoteBytes, std::uint8_t{0});
    return std::vector<std::uint8_t>(area.begin(), end);
}

std::uint8_t FatChecksum(std::span<const std::uint8_t, 11> shortName) {
    std::uint8_t sum = 0;
    for (std::uint8_t c : shortName) {
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
    }
    return sum;
}

}  // namespace sim
