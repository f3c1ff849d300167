// The calendar reader: the payload it builds from calendar events, its windows, and its passes against the real
// runtime server.
#include "history/calendar_reader.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "app/api_client.h"
#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "app/support_files.h"
#include "platform/defaults.h"
#include "platform/fake/fakes.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "support/civil_time.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"

namespace jev {
namespace {

using namespace std::chrono_literals;

using Clock = std::chrono::system_clock;
using test::localTime;
using test::utcTime;
using test::AppFixture;
using test::RuntimeServer;

// ---- The payload ----

TEST(CalendarPayload, PersonObjects) {
    // The first member is what the calendar store would give, the second the exact object expected
    // for it. The comparison covers the whole object, so a key too many fails a row just as a
    // missing one does.
    struct Case {
        CalendarParticipant person;
        Json expected;
    };
    // Only "response" appears in each row; empty fields leave their key out altogether. The kind
    // "individual" is renamed "person", while "room" and "group" pass through. The last row shows
    // values the payload has no word for: the answer "in-process" turns into an empty response,
    // and the role "x-other" and the kind "unknown" leave no key. "is_me" is written only when it
    // is true.
    const std::vector<Case> cases = {
        {{"Ann", "mailto:ann@example.com", "accepted", "required", "individual", false},
         {{"response", "accepted"}, {"name", "Ann"}, {"email", "ann@example.com"}, {"role", "required"}, {"kind", "person"}}},
        // The scheme in capitals still names an address; the rest keeps its letter case.
        {{"", "MAILTO:Bob@Example.COM", "needs-action", "", "", false},
         {{"response", "needs-action"}, {"email", "Bob@Example.COM"}}},
        // Another scheme gives no address; a delegated answer is no answer the payload knows.
        {{"Room 4", "urn:uuid:1234", "delegated", "non-participant", "room", false},
         {{"response", ""}, {"name", "Room 4"}, {"role", "non-participant"}, {"kind", "room"}}},
        {{"Me", "mailto:me@example.com", "tentative", "chair", "group", true},
         {{"response", "tentative"}, {"name", "Me"}, {"email", "me@example.com"}, {"role", "chair"}, {"kind", "group"},
          {"is_me", true}}},
        {{"", "", "in-process", "x-other", "unknown", false}, {{"response", ""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(calendarPerson(c.person), c.expected) << c.person.address;
}

// Sets little more than a start and a local id, so that each fallback shows by itself: the uid
// comes from the local id because there is no external one, and an empty status reads as
// "confirmed".
TEST(CalendarPayload, EventObjectFillsWhatTheEventLacks) {
    CalendarEvent e;
    e.calendarUid = "";
    e.localId = "local-1";
    e.start = utcTime(2026, 1, 31, 23);
    // The end is 22:00 and the start 23:00. The payload must not carry a negative length, so the
    // expected end is the start, 23:00.
    e.end = e.start - std::chrono::hours(1);  // no usable end
    e.status = "";
    const Json out = calendarEventJSON(e, std::nullopt);
    EXPECT_EQ(out["calendar_uid"], "unknown");
    EXPECT_EQ(out["calendar_name"], "Calendar");
    EXPECT_EQ(out["uid"], "local-1");
    EXPECT_EQ(out["title"], "");
    EXPECT_EQ(out["start"], "2026-01-31T23:00:00Z");
    EXPECT_EQ(out["end"], "2026-01-31T23:00:00Z");
    EXPECT_EQ(out["status"], "confirmed");
    EXPECT_EQ(out["availability"], "unknown");
    // Attendees are the exception among the missing fields: the key stays, with an empty array,
    // while the optional fields below are left out.
    EXPECT_EQ(out["attendees"], Json::array());
    // Tests for the key itself, since a key holding null would still count as contained and so
    // fail here.
    for (const char* absent : {"occurrence", "location", "notes", "organizer", "url", "location_title", "latitude",
                               "longitude", "time_zone", "created", "modified", "rrule"})
        EXPECT_FALSE(out.contains(absent)) << absent;
}

// The counterpart of the sparse event: each optional field is set, and both ids are given to show
// which one wins.
TEST(CalendarPayload, EventObjectCarriesEverythingGiven) {
    CalendarEvent e;
    e.calendarUid = "cal-1";
    e.externalId = "ext-1";
    e.localId = "local-1";
    e.title = "Standup";
    e.start = utcTime(2026, 3, 2, 9);
    e.end = utcTime(2026, 3, 2, 9, 15);
    e.status = "cancelled";
    e.availability = "free";
    e.occurrenceDate = e.start;
    e.location = "Room 4";
    e.locationTitle = "Room 4";
    e.latitude = 52.5;
    e.longitude = 13.4;
    // Five characters over the limit of 20000, so the size checked below proves that a cut took
    // place.
    e.notes = std::string(20005, 'n');
    e.url = "https://example.com/m";
    e.timeZone = "Europe/Berlin";
    e.created = utcTime(2025, 1, 1);
    e.modified = utcTime(2025, 2, 1);
    e.recurrenceRule = "FREQ=WEEKLY;BYDAY=MO";
    e.organizer = CalendarParticipant{"Ann", "mailto:ann@example.com", "accepted", "chair", "individual", false};
    e.attendees.push_back({"Bob", "mailto:bob@example.com", "declined", "optional", "individual", false});
    const Json out = calendarEventJSON(e, std::string("Work"));
    EXPECT_EQ(out["calendar_uid"], "cal-1");
    EXPECT_EQ(out["calendar_name"], "Work");
    // The external id takes precedence; the local id is used only when there is no external one,
    // as in the test before.
    EXPECT_EQ(out["uid"], "ext-1");
    EXPECT_EQ(out["status"], "cancelled");
    EXPECT_EQ(out["availability"], "free");
    EXPECT_EQ(out["occurrence"], "2026-03-02T09:00:00Z");
    EXPECT_EQ(out["notes"].get<std::string>().size(), 20000u);
    EXPECT_EQ(out["latitude"], 52.5);
    EXPECT_EQ(out["time_zone"], "Europe/Berlin");
    EXPECT_EQ(out["created"], "2025-01-01T00:00:00Z");
    EXPECT_EQ(out["rrule"], "FREQ=WEEKLY;BYDAY=MO");
    EXPECT_EQ(out["organizer"]["role"], "chair");
    EXPECT_EQ(out["attendees"][0]["response"], "declined");
}

// The limit counts characters: 20001 of them at two bytes each make 40002 bytes, and dropping the
// last one leaves 40000. A cut at 20000 bytes would keep only half of the allowed text.
TEST(CalendarPayload, NotesAreCutByCharactersNotBytes) {
    CalendarEvent e;
    e.start = e.end = utcTime(2026, 1, 1);
    std::string notes;
    for (int i = 0; i < 20001; ++i) notes += "\xC3\xA9";  // é, two bytes each
    e.notes = notes;
    const std::string cut = calendarEventJSON(e, std::nullopt)["notes"];
    EXPECT_EQ(cut.size(), 40000u);
}

// The display name is trimmed before it goes into the sentence, and a name of blanks alone falls
// back to "Jev".
TEST(CalendarPayload, RefusalNamesTheAssistant) {
    EXPECT_EQ(calendarRefusalPayload("  Atlas \n"),
              Json({{"unreadable", "Atlas has not been allowed to read your calendars. Switch the calendar on in "
                                   "Atlas's Data sources to allow it."}}));
    // A search with rfind from position 0 can only match at the very start, so this compares the
    // beginning of the sentence and leaves the rest open.
    EXPECT_EQ(calendarRefusalPayload(" ")["unreadable"].get<std::string>().rfind("Jev has not been allowed", 0), 0u);
}

// ---- Windows ----

TEST(CalendarWindows, RegularWindowIsSixtyEightLocalDays) {
    // Seven days back from 16 December gives the 9th, and 61 days forward gives 15 February: 68
    // days in all. The afternoon hour of "now" does not carry over, as both ends fall on the start
    // of a local day.
    const auto now = localTime(2026, 12, 16, 15);
    const CalendarWindow w = regularCalendarWindow(now);
    EXPECT_EQ(w.start, localTime(2026, 12, 9));
    EXPECT_EQ(w.end, localTime(2027, 2, 15));
}

TEST(CalendarWindows, HistoryYearsRunNewestFirstForTenYears) {
    const auto regularStart = localTime(2026, 12, 9);
    // Empty means that no history has been read yet. Afterwards it holds the start of the oldest
    // year read, which is the same thing the reader keeps as its marker in the defaults.
    std::optional<Clock::time_point> readBack;
    std::vector<CalendarWindow> years;
    // The function returns nothing once the ten years are used up, and that ends the loop.
    while (auto next = nextCalendarHistoryYear(regularStart, readBack)) {
        // Makes a function that never runs out fail the test here instead of looping for ever.
        ASSERT_LT(years.size(), 20u);
        years.push_back(*next);
        readBack = next->start;
    }
    ASSERT_EQ(years.size(), 10u);
    EXPECT_EQ(years.front().end, regularStart);  // the first history window ends where the regular one begins
    EXPECT_EQ(years.front().start, localTime(2025, 12, 9));
    // Each year must end exactly where the newer one before it starts; a gap would lose events and
    // an overlap would send them twice.
    for (std::size_t i = 1; i < years.size(); ++i) EXPECT_EQ(years[i].end, years[i - 1].start);
    EXPECT_EQ(years.back().start, localTime(2016, 12, 9));
    // A marker later than the regular window (a clock set back) starts again at the regular window.
    EXPECT_EQ(nextCalendarHistoryYear(regularStart, localTime(2027, 6, 1))->end, regularStart);
}

// ---- The reader against the runtime ----

class RecordingHost final : public CalendarReaderHost {
public:
    // The list belongs to the test and is held by reference, because the host itself is handed
    // over to the reader. Both the app and the list must therefore outlive the reader.
    explicit RecordingHost(JevDomoApp& app, std::vector<Json>& told) : app_(app), told_(told) {}
    void requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                     std::function<void(Result<Json>)> completion) override {
        // Goes through the app's real API client, so that the passes are tested with real requests
        // and answers; only the page and the name are stood in for.
        app_.api().requestJSON(path, method, payload, std::nullopt, timeout, false, std::move(completion));
    }
    void tellPageCalendarAccess(const Json& access) override { told_.push_back(access); }
    // The refusal tests rely on this name: the payload posted has to equal the one built for
    // "Atlas".
    std::string displayName() override { return "Atlas"; }

private:
    JevDomoApp& app_;
    std::vector<Json>& told_;
};

// Members are destroyed in reverse order, so the reader goes first, while the list, the store, the
// app and the server it works with still exist. Keep the reader last when adding members.
struct ReaderFixture {
    RuntimeServer server;
    AppFixture app;
    FakeCalendarStore store;
    std::vector<Json> told;  // what the page was told of the calendar access
    std::unique_ptr<CalendarReader> reader;

    // The app needs the server's deploy directory and a signed-in session before the reader sends
    // anything. Making the reader starts no pass: each test sets the access and the opt-in first
    // and then sets off the read itself.
    ReaderFixture() {
        JevDomoApp& a = app.make();
        a.supportFiles().setDeployDir(server.deployDir());
        a.session().setSessionCookieHeader(server.login());
        reader = std::make_unique<CalendarReader>(std::make_unique<RecordingHost>(a, told), store, app.scheduler,
                                                  *app.defaults);
        CalendarEvent e;
        e.calendarUid = "cal-1";
        e.externalId = "soon@test";
        e.title = "Soon";
        // One day ahead lies well inside the regular window, which reaches from a week back to
        // about two months on, so the regular post carries exactly this event.
        e.start = app.scheduler.now() + std::chrono::hours(24);
        e.end = e.start + std::chrono::hours(1);
        store.calendarList = {{"cal-1", "Work", "On This Computer"}};
        store.eventList = {e};
        // Empties the server's request log, so that the tests start counting from nothing.
        server.control({{"clear_requests", true}});
    }
    // Sets the runtime's own record of the opt-in through its test route, without the reader
    // taking part. A failed assertion leaves only this helper, not the test that called it.
    void optIn(bool yes) {
        ASSERT_EQ(server.request("POST", "/__test__/state", Json{{"calendar", {{"opted_in", yes}}}}.dump(),
                                 server.testHeaders())
                      .status,
                  200);
    }
    // The calendar requests the server has seen, in order: "METHOD path" and the body for ingests.
    std::vector<Json> calendarRequests() const {
        std::vector<Json> out;
        for (const auto& r : server.requests()) {
            // Keeps only paths that begin with "/calendar/", which leaves out the login and the
            // test's own control requests.
            if (r["path"].get<std::string>().rfind("/calendar/", 0) == 0) out.push_back(r);
        }
        return out;
    }
    // The server logs bodies as text; they are parsed here so that tests can compare fields. The
    // order is that of arrival, which is how tests tell the regular post (first) from the history
    // post (second).
    std::vector<Json> ingests() const {
        std::vector<Json> out;
        for (const auto& r : calendarRequests())
            if (r["path"] == "/calendar/ingest") out.push_back(Json::parse(r["body"].get<std::string>()));
        return out;
    }
    // Waits until the reader has finished its pass (no read or post in flight and the server idle).
    void settle(std::size_t ingestCount) {
        ASSERT_TRUE(pumpMainUntil([&] { return ingests().size() >= ingestCount; }, 20s));
        // The condition is never true, so this runs the main loop for the full 300 ms. A post is
        // in the server's log before the reader has dealt with the answer, and the marker moves
        // only after that. The extra time also lets an unwanted further post turn up, so that
        // exact counts mean something.
        pumpMainUntil([] { return false; }, 300ms);
    }
};

// The runtime's yes is in place, so the open question of access is the only thing that can hold
// the reader back. Not even the GET for the opt-in may go out.
TEST(CalendarReaderPasses, NotAskedReadsAndAsksNothing) {
    ReaderFixture f;
    f.optIn(true);
    f.store.access = CalendarAccess::notAsked;
    f.reader->readCalendarsIfAllowed();
    pumpMainUntil([] { return false; }, 500ms);
    EXPECT_TRUE(f.calendarRequests().empty());
}

TEST(CalendarReaderPasses, WithoutAccessOnlyTheRefusalIsPosted) {
    // Permission to write only counts as a refusal, just like a denial. Each case gets a fixture
    // of its own, with a fresh server log and reader.
    for (CalendarAccess access : {CalendarAccess::denied, CalendarAccess::writeOnly}) {
        ReaderFixture f;
        f.optIn(true);
        f.store.access = access;
        f.reader->readCalendarsIfAllowed();
        f.settle(1);
        const auto bodies = f.ingests();
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0], calendarRefusalPayload("Atlas"));
        // The runtime's yes and the system's permission are separate: the reader has learned the
        // first although it lacks the second.
        EXPECT_TRUE(f.reader->jevSaidYes());
    }
}

// The fixture leaves the opt-in unset. The reader has to ask the runtime first and stop at its
// answer, so one GET is all that may be seen.
TEST(CalendarReaderPasses, WithoutTheRuntimesYesNothingIsRead) {
    ReaderFixture f;
    f.store.access = CalendarAccess::granted;
    f.reader->readCalendarsIfAllowed();
    ASSERT_TRUE(pumpMainUntil([&] { return !f.calendarRequests().empty(); }, 10s));
    pumpMainUntil([] { return false; }, 300ms);
    const auto requests = f.calendarRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_FALSE(f.reader->jevSaidYes());
}

// A pass sends the regular window and then, if any are left, one history year. The first pass is
// checked in detail, the following ten by their number and by where they end.
TEST(CalendarReaderPasses, RegularWindowThenOneHistoryYearPerPassForTenYears) {
    ReaderFixture f;
    f.optIn(true);
    f.store.access = CalendarAccess::granted;
    f.reader->readCalendarsIfAllowed();
    f.settle(2);
    auto bodies = f.ingests();
    ASSERT_EQ(bodies.size(), 2u);
    const CalendarWindow regular = regularCalendarWindow(f.app.scheduler.now());
    EXPECT_EQ(bodies[0]["window_start"], iso8601(regular.start));
    EXPECT_EQ(bodies[0]["window_end"], iso8601(regular.end));
    ASSERT_EQ(bodies[0]["events"].size(), 1u);
    // The event itself knows only "cal-1"; the name is looked up in the store's calendar list.
    EXPECT_EQ(bodies[0]["events"][0]["calendar_name"], "Work");
    EXPECT_EQ(bodies[0]["calendars"][0], Json({{"uid", "cal-1"}, {"name", "Work"}, {"account", "On This Computer"}}));
    // The first history window is one year ending exactly where the regular one begins.
    EXPECT_EQ(bodies[1]["window_end"], iso8601(regular.start));
    EXPECT_EQ(bodies[1]["window_start"], iso8601(nextCalendarHistoryYear(regular.start, std::nullopt)->start));
    // The marker is the start of the last year the runtime took, stored as ISO text; the next year
    // to send ends there.
    EXPECT_EQ(f.app.defaults->string(kCalendarHistoryReadBackKey), bodies[1]["window_start"].get<std::string>());

    for (int pass = 0; pass < 10; ++pass) {
        const std::size_t before = f.ingests().size();
        f.reader->readCalendarsIfAllowed();
        // Waits for one post only, because the tenth of these passes has no history year left to
        // send. The second post of the others comes within the settling time.
        f.settle(before + 1);
    }
    bodies = f.ingests();
    // Nine more history years, then passes with the regular window alone.
    ASSERT_EQ(bodies.size(), 2u + 9 * 2 + 1);
    EXPECT_EQ(bodies.back()["window_start"], iso8601(regular.start));
    std::optional<Clock::time_point> oldest;
    while (auto next = nextCalendarHistoryYear(regular.start, oldest)) oldest = next->start;
    // The last post is a regular one, so the oldest history year is the one before it, at index 19
    // of 21.
    EXPECT_EQ(bodies[bodies.size() - 2]["window_start"], iso8601(*oldest));
    EXPECT_EQ(f.app.defaults->string(kCalendarHistoryReadBackKey), iso8601(*oldest));
}

TEST(CalendarReaderPasses, AFailedHistoryPostIsTriedAgainAfterTheNextRegularPost) {
    ReaderFixture f;
    f.optIn(true);
    f.store.access = CalendarAccess::granted;

    // A failed regular post reads no history year.
    f.server.control({{"faults", {{{"path", "/calendar/ingest"}, {"status", 503}}}}});
    f.reader->readCalendarsIfAllowed();
    f.settle(1);
    // Settling accepts more posts than it was asked for, so the exact count is checked here: no
    // history post followed the failed regular one.
    EXPECT_EQ(f.ingests().size(), 1u);
    EXPECT_FALSE(f.app.defaults->contains(kCalendarHistoryReadBackKey));

    // The regular post is taken, the history post after it fails: the marker does not move.
    f.server.control({{"clear_requests", true},
                      {"faults", {{{"path", "/calendar/ingest"}, {"status", 200}, {"body", "{}"}},
                                  {{"path", "/calendar/ingest"}, {"status", 503}}}}});
    // The two faults on the same path answer the two posts of this pass in turn, 200 for the
    // regular window and 503 for the history year.
    f.reader->readCalendarsIfAllowed();
    f.settle(2);
    const std::string year = f.ingests()[1]["window_start"];
    EXPECT_FALSE(f.app.defaults->contains(kCalendarHistoryReadBackKey));

    // The next pass sends the same year again, and this time it is taken.
    f.server.control({{"clear_requests", true}});
    f.reader->readCalendarsIfAllowed();
    f.settle(2);
    ASSERT_EQ(f.ingests().size(), 2u);
    EXPECT_EQ(f.ingests()[1]["window_start"], year);
    EXPECT_EQ(f.app.defaults->string(kCalendarHistoryReadBackKey), year);
}

TEST(CalendarReaderPasses, SwitchingOnRecordsTheYesAndTellsThePage) {
    ReaderFixture f;
    // A marker from an earlier opt-in. Were it kept, history newer than 2020 would never be sent
    // to a runtime that has just said yes.
    f.app.defaults->setString(kCalendarHistoryReadBackKey, "2020-01-01T00:00:00Z");
    f.store.access = CalendarAccess::notAsked;
    f.reader->handleCalendarBridge("calendarAccess");
    ASSERT_TRUE(pumpMainUntil([&] { return !f.told.empty(); }, 10s));
    // Switched on before the runtime's yes was known: the history marker is gone, the store was asked.
    EXPECT_EQ(f.told[0], (Json{{"jev_opted_in", true}, {"status", "granted"}}));
    EXPECT_EQ(f.store.calls().front(), "requestAccess");
    f.settle(2);  // the read that follows posts the regular window and a first history year
    // A new marker is there because the pass after the switch sent a first history year; value()
    // throws if there is none, which fails the test.
    const std::string marker = f.app.defaults->string(kCalendarHistoryReadBackKey).value();
    EXPECT_NE(marker, "2020-01-01T00:00:00Z");

    // Switched on again once the yes is known: the marker stays; access was given before, so "reused".
    f.told.clear();
    f.server.control({{"clear_requests", true}});
    f.reader->handleCalendarBridge("calendarAccess");
    ASSERT_TRUE(pumpMainUntil([&] { return !f.told.empty(); }, 10s));
    EXPECT_EQ(f.told[0], (Json{{"jev_opted_in", true}, {"reused", true}, {"status", "granted"}}));
    f.settle(1);
    EXPECT_EQ(f.ingests()[0]["window_start"], iso8601(regularCalendarWindow(f.app.scheduler.now()).start));

    // The status asks the runtime and answers the page without "reused"; privacy opens the store's settings.
    f.told.clear();
    f.reader->handleCalendarBridge("calendarStatus");
    ASSERT_TRUE(pumpMainUntil([&] { return !f.told.empty(); }, 10s));
    EXPECT_EQ(f.told[0], (Json{{"jev_opted_in", true}, {"status", "granted"}}));
    // Opening the settings needs no answer from the runtime, so the call is checked without
    // running the main loop.
    f.reader->handleCalendarBridge("calendarPrivacy");
    EXPECT_EQ(f.store.calls().back(), "openPrivacySettings");
}

TEST(CalendarReaderPasses, SwitchingOffStopsTheReadsUntilSwitchedOnAgain) {
    ReaderFixture f;
    f.reader->handleCalendarBridge("calendarAccess");
    ASSERT_TRUE(pumpMainUntil([&] { return !f.told.empty(); }, 10s));
    // Lets the pass set off by switching on finish, so that none of its posts arrive after the log
    // is cleared below.
    f.settle(2);

    f.told.clear();
    f.reader->handleCalendarBridge("calendarStop");
    // The page is told at once, before the main loop runs again.
    ASSERT_EQ(f.told.size(), 1u);
    EXPECT_EQ(f.told[0], (Json{{"jev_opted_in", true}, {"status", "not-asked"}}));
    EXPECT_EQ(f.store.access, CalendarAccess::notAsked);
    // Nothing is read or sent while it is off, although the runtime's yes stays.
    f.server.control({{"clear_requests", true}});
    f.reader->readCalendarsIfAllowed();
    pumpMainPending();
    EXPECT_TRUE(f.calendarRequests().empty());

    // Switched on again: the operator's yes is asked for afresh, and the reads come back.
    f.told.clear();
    f.reader->handleCalendarBridge("calendarAccess");
    ASSERT_TRUE(pumpMainUntil([&] { return !f.told.empty(); }, 10s));
    EXPECT_EQ(f.told[0], (Json{{"jev_opted_in", true}, {"status", "granted"}}));
    // Two requests to the store, one for each switching on: stopping took the access back, so it
    // could not be reused.
    EXPECT_EQ(f.store.count("requestAccess"), 2u);
    f.settle(1);
    EXPECT_FALSE(f.ingests().empty());
}

}  // namespace
}  // namespace jev
