#pragma once
// Instants from calendar fields, for tests that speak of dates: in UTC, or in this machine's zone (midnight of a
// local day moves with daylight saving).
#include <chrono>
#include <ctime>

namespace jev::test {

inline std::chrono::system_clock::time_point utcTime(int year, int month, int day, int hour = 0, int minute = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

inline std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace jev::test
