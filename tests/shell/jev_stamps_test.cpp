// Friendly stamps: failure times read with and without fractions, worded as today, yesterday or a day and
// month in the calendar's time zone, and the capture pause's since-words.
#include <gtest/gtest.h>

#include "app/iso_time.h"
#include "shell/jev_stamps.h"

using jev::parseIso8601;
namespace Stamps = jev::JevStamps;

namespace {

Stamps::TimePoint at(const char* iso) { return parseIso8601(iso).value(); }

}  // namespace

TEST(JevStamps, FailureDateDropsTheFractionAndNeedsAZone) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> same;  // the instant it must equal, none: no date
    };
    const Case cases[] = {
        {"2026-03-04T10:20:30.123456+01:00", "2026-03-04T10:20:30+01:00"},
        {"2026-03-04T10:20:30.5Z", "2026-03-04T10:20:30Z"},
        {"2026-03-04T10:20:30.987-05:30", "2026-03-04T10:20:30-05:30"},
        {"2026-03-04T10:20:30Z", "2026-03-04T10:20:30Z"},
        {"2026-03-04T10:20:30.123456", std::nullopt},
        {"2026-03-04T10:20:30", std::nullopt},
        {"2026-03-04 10:20:30Z", std::nullopt},
        {"2026-02-30T10:20:30Z", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        const auto date = Stamps::failureDate(c.text);
        ASSERT_EQ(date.has_value(), c.same.has_value());
        if (date) EXPECT_EQ(*date, at(c.same->c_str()));
    }
}

TEST(JevStamps, FriendlyWordsTodayYesterdayOrTheDayInTheCalendarsZone) {
    const auto now = at("2026-12-16T10:00:00Z");
    struct Case {
        const char* text;
        const char* zone;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"2026-12-16T09:51:00Z", "UTC", "today at 09:51"},
        {"2026-12-16T22:15:00Z", "UTC", "today at 22:15"},  // later today, in the future
        {"2026-12-15T22:10:00Z", "UTC", "yesterday at 22:10"},
        {"2026-12-17T08:00:00Z", "UTC", "on 17 December at 08:00"},  // tomorrow
        {"2026-12-03T14:05:00Z", "UTC", "on 3 December at 14:05"},
        {"2025-12-03T14:05:00Z", "UTC", "on 3 December at 14:05"},  // no year, also for another year
        {"2026-12-16T09:51:00.250Z", "UTC", "today at 09:51"},     // a fraction is read too
        // UTC times shown at the operator's local hour, and judged by the local day.
        {"2026-12-15T23:30:00Z", "Europe/Berlin", "today at 00:30"},
        {"2026-12-16T01:00:00Z", "America/New_York", "yesterday at 20:00"},
        {"2026-07-01T12:00:00+02:00", "UTC", "on 1 July at 10:00"},
        {"not a time", "UTC", std::nullopt},
        {"2026-12-16", "UTC", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.zone);
        EXPECT_EQ(Stamps::friendly(c.text, now, c.zone), c.expected);
    }
}

TEST(JevStamps, SinceWordsShowTheHourTodayAndTheDayOtherwise) {
    const auto now = at("2026-12-16T18:00:00Z");
    EXPECT_EQ(jev::sinceWords("2026-12-16T09:05:00Z", now, "UTC"), "09:05");
    EXPECT_EQ(jev::sinceWords("2026-12-03T14:05:00.5Z", now, "UTC"), "3 December, 14:05");
    EXPECT_EQ(jev::sinceWords("2026-12-16T09:05:00", now, "UTC"), std::nullopt);
    EXPECT_EQ(jev::sinceWords(std::nullopt, now, "UTC"), std::nullopt);
}
