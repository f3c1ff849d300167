/*
 * Words instants by calendar day, not by elapsed time. Both wordings parse the text first and give
 * none when that fails. They then reduce the instant and `now` to a Day in the same zone and
 * compare the two, and that picks the wording ICU prints.
 */
#include "shell/jev_stamps.h"

#include <memory>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "app/iso_time.h"

namespace jev {

namespace {

UDate toUDate(JevStamps::TimePoint t) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// The caller owns the returned zone; both callers pass it to an ICU object that adopts it, so it
// must not be deleted here. ICU answers an id it does not know with a GMT zone, not null.
icu::TimeZone* zoneFor(const std::string& id) {
    if (id.empty()) return icu::TimeZone::createDefault();
    return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id));
}

std::string format(const char* pattern, const icu::Locale& locale, const std::string& zone, JevStamps::TimePoint t) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(icu::UnicodeString(pattern), locale, status);
    if (U_FAILURE(status)) return {};
    formatter.adoptTimeZone(zoneFor(zone));
    icu::UnicodeString out;
    formatter.format(toUDate(t), out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

// The calendar day (era, year, day of year) of an instant in a zone.
struct Day {
    int year = 0;
    int dayOfYear = 0;
    bool operator==(const Day&) const = default;
};

// Steps back by calendar date rather than by 24 hours, so days of 23 or 25 hours still count as
// one. With 1 January 2025 and `daysBack` 1, the result is year 2024, day 366.
std::optional<Day> dayOf(JevStamps::TimePoint t, const std::string& zone, int daysBack = 0) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(zoneFor(zone), icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) return std::nullopt;
    calendar.setTime(toUDate(t), status);
    if (daysBack) calendar.add(UCAL_DATE, -daysBack, status);
    Day day{calendar.get(UCAL_EXTENDED_YEAR, status), calendar.get(UCAL_DAY_OF_YEAR, status)};
    // One check is enough: ICU calls do nothing once `status` holds a failure.
    if (U_FAILURE(status)) return std::nullopt;
    return day;
}

}  // namespace

std::optional<JevStamps::TimePoint> JevStamps::failureDate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return parseIso8601WholeSecond(*text);
}

std::optional<std::string> JevStamps::friendly(const std::string& text, TimePoint now, const std::string& timeZone) {
    const auto when = parseIso8601(text);
    if (!when) return std::nullopt;
    const std::string time = format("HH:mm", icu::Locale("en_GB"), timeZone, *when);
    const auto day = dayOf(*when, timeZone);
    // Without the test of `day`, two failed lookups would compare equal as empty optionals and
    // read as today.
    if (day && day == dayOf(now, timeZone)) return "today at " + time;
    if (day && day == dayOf(now, timeZone, 1)) return "yesterday at " + time;
    return "on " + format("d MMMM", icu::Locale("en_GB"), timeZone, *when) + " at " + time;
}

std::optional<std::string> sinceWords(const std::optional<std::string>& isoText, JevStamps::TimePoint now,
                                      const std::string& timeZone) {
    const auto when = JevStamps::failureDate(isoText);
    if (!when) return std::nullopt;
    const auto day = dayOf(*when, timeZone);
    const bool today = day && day == dayOf(now, timeZone);
    // The locale changes the month's name, but the order of day, month and time stays as the
    // pattern has it.
    return format(today ? "HH:mm" : "d MMMM, HH:mm", icu::Locale::getDefault(), timeZone, *when);
}

}  // namespace jev
