/*
 * Turns clock times into UTC text of whole seconds and reads such text back, with an optional
 * fraction and a required zone. The parser walks one index through the text from left to right:
 * the small helpers move it past what they accept, and the first mismatch ends the parse with no
 * value. The whole-second variant cuts the fraction out of the text and hands the rest to the same
 * parser, so both apply the same date and zone rules.
 */
#include "app/iso_time.h"

#include <ctime>

namespace jev {

namespace {

// `month` must be 1 to 12, as it indexes the table. The century rule makes 2000 a leap year but
// not 1900.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return kDays[month - 1];
}

// `i` moves only on success; `value` may hold a partial number after a failure.
bool readDigits(std::string_view text, std::size_t& i, std::size_t count, int& value) {
    if (i + count > text.size()) return false;
    value = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const char c = text[i + k];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    i += count;
    return true;
}

bool expect(std::string_view text, std::size_t& i, char c) {
    if (i >= text.size() || text[i] != c) return false;
    ++i;
    return true;
}

}  // namespace

std::string iso8601(std::chrono::system_clock::time_point when) {
    // Floor rounds towards the past even before 1970: half a second before the epoch gives
    // 23:59:59, not 00:00:00.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string iso8601Now() { return iso8601(std::chrono::system_clock::now()); }

std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text) {
    std::size_t i = 0;
    int year, month, day, hour, minute, second;
    if (!readDigits(text, i, 4, year) || !expect(text, i, '-') || !readDigits(text, i, 2, month) ||
        !expect(text, i, '-') || !readDigits(text, i, 2, day) || !expect(text, i, 'T') ||
        !readDigits(text, i, 2, hour) || !expect(text, i, ':') || !readDigits(text, i, 2, minute) ||
        !expect(text, i, ':') || !readDigits(text, i, 2, second))
        return std::nullopt;
    // The month is tested before the day because daysInMonth relies on it. A leap second (":60")
    // is refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;

    std::int64_t nanos = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        const std::size_t start = i;
        // The first digit counts 10^8 nanoseconds, so ".25" gives 200000000 + 50000000. After nine
        // digits the scale is 0.
        std::int64_t scale = 100000000;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            nanos += (text[i] - '0') * scale;  // digits past nanoseconds add nothing
            scale /= 10;
            ++i;
        }
        if (i == start) return std::nullopt;
    }

    int offsetMinutes = 0;
    if (i < text.size() && text[i] == 'Z') {
        ++i;
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        const int sign = text[i] == '-' ? -1 : 1;
        ++i;
        int oh, om;
        if (!readDigits(text, i, 2, oh) || !expect(text, i, ':') || !readDigits(text, i, 2, om) || oh > 23 ||
            om > 59)
            return std::nullopt;
        // Subtracted below to reach UTC: "12:00:00+02:00" gives 120 minutes, hence 10:00:00Z.
        offsetMinutes = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;

    using namespace std::chrono;
    const sys_days days{year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                       std::chrono::day{static_cast<unsigned>(day)}}};
    auto tp = time_point_cast<system_clock::duration>(days + hours{hour} + minutes{minute} + seconds{second} -
                                                      minutes{offsetMinutes});
    tp += duration_cast<system_clock::duration>(nanoseconds{nanos});
    return tp;
}

std::optional<std::chrono::system_clock::time_point> parseIso8601WholeSecond(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string rest(text);
    if (const auto dot = rest.find('.'); dot != std::string::npos) {
        // Searching from the dot skips the hyphens of the date: "10:00:00.75+02:00" becomes
        // "10:00:00+02:00". Without a zone everything after the dot goes too, and the parser then
        // refuses the text.
        const auto zone = rest.find_first_of("+-Z", dot);
        rest.erase(dot, zone == std::string::npos ? std::string::npos : zone - dot);
    }
    if (rest.find('.') != std::string::npos) return std::nullopt;
    return parseIso8601(rest);
}

}  // namespace jev
