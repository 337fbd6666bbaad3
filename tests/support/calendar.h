// The C library's calendar as an oracle for the logger's times: a logger time plus seconds,
// worked out with timegm and gmtime_r, independently of the program's AddSeconds.
#pragma once

#include <ctime>

#include "device/history_layout.h"

namespace testing_support {

inline std::tm CalendarAfter(const device::LoggerTime& start, long seconds) {
    std::tm tm{};
    tm.tm_year = start.year + 80;
    tm.tm_mon = start.month - 1;
    tm.tm_mday = start.day;
    tm.tm_hour = start.hour;
    tm.tm_min = start.minute;
    tm.tm_sec = start.second;
    const std::time_t at = ::timegm(&tm) + seconds;
    std::tm out{};
    ::gmtime_r(&at, &out);
    return out;
}

}  // namespace testing_support
