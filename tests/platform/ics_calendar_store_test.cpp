// The operator's calendars from iCalendar files: where they are found, what a pass reads of them (recurrences
// expanded, left-out and moved instances, all-day events, people), and the operator's consent.
#include "platform/real/ics_calendar_store.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "app/iso_time.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "support/civil_time.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

using Clock = std::chrono::system_clock;
using test::localTime;
using test::utcTime;
using test::TempDir;

// Makes the folders above the file first. The stream is a temporary, so the file is flushed and
// closed by the end of the statement, and binary mode keeps the line ends as written.
void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// In January the zone is one hour ahead of UTC, so 09:00 in Berlin is 08:00Z in the checks below.
// The weekly rule has no end; the range asked for limits what is expanded. The day off has no
// DTEND, which makes it last one day.
const char* kWorkCalendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nX-WR-CALNAME:Work\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
    // Weekly on Mondays at 09:00 Berlin time; one week left out, one moved to 10:00.
    "BEGIN:VEVENT\r\nUID:standup@test\r\nSUMMARY:Standup\r\n"
    "DTSTART;TZID=Europe/Berlin:20260105T090000\r\nDTEND;TZID=Europe/Berlin:20260105T091500\r\n"
    "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nEXDATE;TZID=Europe/Berlin:20260112T090000\r\n"
    "ORGANIZER;CN=Ann:mailto:ann@example.com\r\n"
    "ATTENDEE;CN=Bob;PARTSTAT=ACCEPTED;ROLE=OPT-PARTICIPANT;CUTYPE=INDIVIDUAL:MAILTO:Bob@Example.com\r\n"
    "TRANSP:TRANSPARENT\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:standup@test\r\nRECURRENCE-ID;TZID=Europe/Berlin:20260119T090000\r\nSUMMARY:Standup (late)\r\n"
    "DTSTART;TZID=Europe/Berlin:20260119T100000\r\nDTEND;TZID=Europe/Berlin:20260119T101500\r\nEND:VEVENT\r\n"
    // A day off, all day, cancelled.
    "BEGIN:VEVENT\r\nUID:off@test\r\nSUMMARY:Day off\r\nDTSTART;VALUE=DATE:20260114\r\nSTATUS:CANCELLED\r\n"
    "GEO:52.5;13.4\r\nLOCATION:Home\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// The order of the members matters: the store gets a pointer to defaults, which is built from
// config, and members are destroyed in reverse, so the store goes first.
struct StoreFixture {
    TempDir home{"calhome"};
    TempDir config{"calcfg"};
    Defaults defaults{config / "defaults.json"};
    std::unique_ptr<CalendarStore> store = makeIcsCalendarStore({home.path(), &defaults});
};

TEST(IcsCalendarStore, ConsentIsTheOperatorsOwnYes) {
    StoreFixture f;
    EXPECT_EQ(f.store->accessState(), CalendarAccess::notAsked);
    bool answered = false, granted = false;
    f.store->requestAccess([&](bool g) {
        answered = true;
        granted = g;
    });
    ASSERT_TRUE(pumpMainUntil([&] { return answered; }));
    EXPECT_TRUE(granted);
    EXPECT_EQ(f.store->accessState(), CalendarAccess::granted);
    // The consent is kept in the defaults, not only in the store.
    EXPECT_EQ(f.defaults.string(kCalendarAccessKey), "granted");
    // Taken back, it is as never asked: the next switch on asks again.
    f.store->withdrawAccess();
    // The key is removed rather than set to a refusal, which is what makes the state notAsked
    // again.
    EXPECT_EQ(f.store->accessState(), CalendarAccess::notAsked);
    EXPECT_FALSE(f.defaults.contains(kCalendarAccessKey));
}

// libical is loaded when a calendar is first read, not before: making the store and asking for consent do not load
// it (a run that reads no calendar never does).
TEST(IcsCalendarStore, TheCalendarLibraryIsLoadedOnlyWhenACalendarIsRead) {
    // RTLD_NOLOAD gives a handle only when the library is already in the process and does not load
    // it, so asking does not change the answer.
    auto loaded = [] { return dlopen("libical.so.3", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
    ASSERT_FALSE(loaded()) << "this test runs in a process of its own that has read no calendar";
    StoreFixture f;
    // The calendar exists before consent is asked for, so the library's absence below is not due
    // to there being nothing to read.
    writeFile(f.home / ".local/share/evolution/calendar/system/calendar.ics", kWorkCalendar);
    bool answered = false;
    f.store->requestAccess([&](bool) { answered = true; });
    ASSERT_TRUE(pumpMainUntil([&] { return answered; }));
    EXPECT_EQ(f.store->accessState(), CalendarAccess::granted);
    EXPECT_FALSE(loaded()) << "no calendar read yet";

    const auto calendars = f.store->calendars();
    EXPECT_TRUE(loaded());
    ASSERT_EQ(calendars.size(), 1u);
    EXPECT_EQ(calendars[0].name, "Work");
}

TEST(IcsCalendarStore, ReadsLocalCalendarsAndTheNamedFolder) {
    StoreFixture f;
    writeFile(f.home / ".local/share/evolution/calendar/system/calendar.ics", kWorkCalendar);
    // Shows that an extension in capitals is accepted; the uid below keeps that spelling.
    writeFile(f.home / "cals/family.ICS",
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:zoo@test\r\nSUMMARY:Zoo\r\n"
              "DTSTART:20260110T100000Z\r\nDTEND:20260110T120000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    writeFile(f.home / "cals/notes.txt", "not a calendar");
    writeFile(f.home / "cals/broken.ics", "this is not iCalendar");
    f.defaults.setString(kCalendarFolderKey, (f.home / "cals").string());

    const auto calendars = f.store->calendars();
    // The text file and the unreadable calendar are passed over and do not stop the others from
    // being read.
    ASSERT_EQ(calendars.size(), 2u);
    EXPECT_EQ(calendars[0].uid, "evolution:system");
    // The name comes from X-WR-CALNAME when the file has one; family.ICS has none and is named
    // after the file without its extension.
    EXPECT_EQ(calendars[0].name, "Work");
    EXPECT_EQ(calendars[0].account, "On This Computer");
    EXPECT_EQ(calendars[1].uid, "file:family.ICS");
    EXPECT_EQ(calendars[1].name, "family");

    // An empty list of uids means all calendars. January 2026 has Mondays on the 5th, 12th, 19th
    // and 26th: the 12th is excluded and the 19th is moved, which leaves two plain standups.
    const auto events = f.store->events(utcTime(2026, 1, 1), utcTime(2026, 2, 1), {});
    std::vector<std::string> seen;
    for (const auto& e : events) seen.push_back(e.title + " " + iso8601(e.start));
    // Both lists are sorted, so the test does not depend on the order in which events come back.
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected = {
        "Day off " + iso8601(localTime(2026, 1, 14)),
        "Standup 2026-01-05T08:00:00Z",
        "Standup 2026-01-26T08:00:00Z",
        "Standup (late) 2026-01-19T09:00:00Z",  // the moved week, in place of its 09:00
        "Zoo 2026-01-10T10:00:00Z",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);  // the left-out week (12 January) is absent

    for (const auto& e : events) {
        // The start is needed too, because the standup of 26 January has the same title.
        if (e.title == "Standup" && e.start == utcTime(2026, 1, 5, 8)) {
            EXPECT_EQ(e.end, utcTime(2026, 1, 5, 8, 15));
            EXPECT_EQ(e.occurrenceDate, e.start);
            EXPECT_EQ(e.recurrenceRule, "FREQ=WEEKLY;BYDAY=MO");
            EXPECT_EQ(e.timeZone, "Europe/Berlin");
            EXPECT_EQ(e.availability, "free");
            ASSERT_EQ(e.attendees.size(), 1u);
            const CalendarParticipant& bob = e.attendees[0];
            EXPECT_EQ(bob.name, "Bob");
            // The address is passed on as the file has it, prefix and capitals included.
            EXPECT_EQ(bob.address, "MAILTO:Bob@Example.com");
            EXPECT_EQ(bob.status, "accepted");
            EXPECT_EQ(bob.role, "optional");
            EXPECT_EQ(bob.type, "individual");
            ASSERT_TRUE(e.organizer);
            EXPECT_EQ(e.organizer->name, "Ann");
        }
        // The moved instance keeps its original slot here, 08:00Z, while its start is 09:00Z.
        if (e.title == "Standup (late)") EXPECT_EQ(e.occurrenceDate, utcTime(2026, 1, 19, 8));
        if (e.title == "Day off") {
            EXPECT_TRUE(e.allDay);
            EXPECT_EQ(e.end, localTime(2026, 1, 15));
            EXPECT_EQ(e.status, "cancelled");
            EXPECT_EQ(e.latitude, 52.5);
            EXPECT_EQ(e.locationTitle, "Home");
            // An event that does not recur has no occurrence date.
            EXPECT_FALSE(e.occurrenceDate);
        }
    }
    // One calendar asked for, one calendar read.
    EXPECT_EQ(f.store->events(utcTime(2026, 1, 1), utcTime(2026, 2, 1), {"file:family.ICS"}).size(), 1u);
}

}  // namespace
}  // namespace jev
