#include "platform/time_value.h"

#include <ctime>

namespace platform {

CTime CTime::GetCurrentTime() { return CTime(static_cast<std::int64_t>(std::time(nullptr))); }

LocalTime CTime::GetLocalTm() const {
    const std::time_t t = static_cast<std::time_t>(m_time);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return {};
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace platform
