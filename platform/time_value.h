// The time value of the dialogs' clock fields: a signed 64-bit count of seconds since
// 1970-01-01 00:00:00 UTC, broken down in the PC's local time.
#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
    int year = 0;   // e.g. 2024
    int month = 0;  // 1..12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class CTime {
  public:
    CTime() = default;
    explicit CTime(std::int64_t seconds) : m_time(seconds) {}

    static CTime GetCurrentTime();

    std::int64_t GetTime() const { return m_time; }
    // The local-time breakdown; all fields 0 when the value cannot be broken down.
    LocalTime GetLocalTm() const;

    bool operator==(const CTime&) const = default;

  private:
    std::int64_t m_time = 0;
};

}  // namespace platform
