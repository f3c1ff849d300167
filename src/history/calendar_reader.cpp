/*
 * Turns the operator's calendar into JSON and posts it to the runtime, one window of time after
 * another. A pass starts in readCalendarsIfAllowed, which checks the operator's access and the
 * runtime's yes, then posts either a refusal or the regular window; once that window is taken, one
 * more year of history follows. The store is read in the background, while readInFlight_ and
 * jevSaidYes_ change on the main thread. How far back the history was taken is kept in the
 * defaults, where the next pass picks it up. Page actions enter through handleCalendarBridge and
 * can start a pass too.
 */
#include "history/calendar_reader.h"

#include <ctime>
#include <unordered_map>

#include "app/iso_time.h"
#include "app/log.h"
#include "app/platform_words.h"
#include "app/text.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"

namespace jev {
namespace {

constexpr double kReaderTimeout = 20;
// The ingest post carries a whole window of events, so it is given six times as long as the small
// opt-in requests.
constexpr double kIngestTimeout = 120;
constexpr std::size_t kNotesCharacters = 20000;

// Local calendar arithmetic on broken-down time: days and years are added in the operator's zone, so a window
// runs from midnight to midnight across a daylight-saving change.
CalendarTime localShift(CalendarTime t, int days, int years, bool toMidnight) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    if (!localtime_r(&seconds, &tm)) return t;
    // The fields may leave their normal range here, because mktime carries them over: 3 March less
    // 7 days gives day -4, which becomes 24 February in a common year. In the same way 29 February
    // less one year becomes 1 March.
    tm.tm_mday += days;
    tm.tm_year += years;
    if (toMidnight) tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // A negative flag makes mktime work out daylight saving for the shifted date. Keeping the flag
    // of the original date would move the result by an hour when the two lie on different sides of
    // a change.
    tm.tm_isdst = -1;
    const std::time_t shifted = std::mktime(&tm);
    // A date that can't be converted leaves the time unshifted.
    if (shifted == static_cast<std::time_t>(-1)) return t;
    return std::chrono::system_clock::from_time_t(shifted);
}

// Strips blanks at both ends so that the name fits into a sentence: "  Sam \n" gives "Sam", and an
// empty or all-blank name gives "Jev".
std::string trimmedName(const std::string& name) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = name.size();
    while (b < e && blank(name[b])) ++b;
    while (e > b && blank(name[e - 1])) --e;
    return e > b ? name.substr(b, e - b) : "Jev";
}

}  // namespace

// These words are more than labels: readCalendarsIfAllowed and handleCalendarBridge compare
// against "not-asked" and "granted", and the page gets them as its status. Change a word here and
// in those places together.
std::string calendarAccessText(CalendarAccess access) {
    switch (access) {
        case CalendarAccess::notAsked: return "not-asked";
        case CalendarAccess::restricted: return "restricted";
        case CalendarAccess::denied: return "denied";
        case CalendarAccess::writeOnly: return "write-only";
        case CalendarAccess::granted: return "granted";
    }
    return "granted";
}

Json calendarPerson(const CalendarParticipant& person) {
    Json out = Json::object();
    const std::string& s = person.status;
    // The response key is present for each person, empty when the status is not one of the four
    // known words. The other keys are left out when there is nothing to say.
    out["response"] = (s == "needs-action" || s == "accepted" || s == "declined" || s == "tentative") ? s : "";
    if (!person.name.empty()) out["name"] = person.name;
    // The scheme is matched in any letter case, but the address is cut from the original text,
    // after the seven characters of "mailto:". An address with another scheme gives no email.
    if (toLowerAscii(person.address).rfind("mailto:", 0) == 0) out["email"] = person.address.substr(7);
    if (person.role == "required" || person.role == "optional" || person.role == "chair" ||
        person.role == "non-participant")
        out["role"] = person.role;
    if (person.type == "individual") out["kind"] = "person";
    else if (person.type == "room" || person.type == "resource" || person.type == "group") out["kind"] = person.type;
    if (person.isMe) out["is_me"] = true;
    return out;
}

Json calendarEventJSON(const CalendarEvent& e, const std::optional<std::string>& calendarName) {
    // The uid and the name go together: if either is missing, both fall back to "unknown" and
    // "Calendar", so an event never carries a real uid beside a placeholder name.
    const bool hasCalendar = !e.calendarUid.empty() && calendarName.has_value();
    Json attendees = Json::array();
    for (const auto& a : e.attendees) attendees.push_back(calendarPerson(a));
    // The keys set here are always present, with a fallback for odd input. An event from 10:00 to
    // 09:00 is sent as 10:00 to 10:00, a status other than cancelled or tentative becomes
    // confirmed, and the local id stands in for an empty external one.
    Json out = {
        {"calendar_uid", hasCalendar ? e.calendarUid : "unknown"},
        {"calendar_name", hasCalendar ? *calendarName : "Calendar"},
        {"uid", e.externalId.empty() ? e.localId : e.externalId},
        {"title", e.title},
        {"start", iso8601(e.start)},
        {"end", iso8601(e.end < e.start ? e.start : e.end)},
        {"all_day", e.allDay},
        {"status", e.status == "cancelled" || e.status == "tentative" ? e.status : "confirmed"},
        {"attendees", attendees},
        {"availability", e.availability.empty() ? "unknown" : e.availability},
    };
    // Every instance of a series carries its own start, so that the runtime keeps the instances apart.
    if (e.occurrenceDate) out["occurrence"] = iso8601(*e.occurrenceDate);
    if (!e.location.empty()) out["location"] = e.location;
    if (!e.notes.empty()) out["notes"] = prefixCharacters(e.notes, kNotesCharacters);
    if (e.organizer) out["organizer"] = calendarPerson(*e.organizer);
    if (!e.url.empty()) out["url"] = e.url;
    if (!e.locationTitle.empty()) out["location_title"] = e.locationTitle;
    // A position needs both numbers, so a lone latitude or longitude is dropped.
    if (e.latitude && e.longitude) {
        out["latitude"] = *e.latitude;
        out["longitude"] = *e.longitude;
    }
    if (!e.timeZone.empty()) out["time_zone"] = e.timeZone;
    if (e.created) out["created"] = iso8601(*e.created);
    if (e.modified) out["modified"] = iso8601(*e.modified);
    if (!e.recurrenceRule.empty()) out["rrule"] = e.recurrenceRule;
    return out;
}

Json calendarWindowPayload(CalendarTime start, CalendarTime end, const std::vector<CalendarInfo>& calendars,
                           const std::vector<CalendarEvent>& events) {
    Json list = Json::array();
    std::unordered_map<std::string, std::string> names;
    for (const auto& c : calendars) {
        list.push_back({{"uid", c.uid}, {"name", c.name}, {"account", c.account}});
        // emplace keeps the first name if a uid comes twice, although both entries stay in the
        // list.
        names.emplace(c.uid, c.name);
    }
    Json described = Json::array();
    for (const auto& e : events) {
        // An event whose calendar is not in the list is still sent, with the fallback uid and
        // name.
        auto name = names.find(e.calendarUid);
        described.push_back(calendarEventJSON(
            e, name == names.end() ? std::nullopt : std::optional<std::string>(name->second)));
    }
    return {{"window_start", iso8601(start)}, {"window_end", iso8601(end)}, {"calendars", list}, {"events", described}};
}

Json calendarRefusalPayload(const std::string& displayName) {
    const std::string name = trimmedName(displayName);
    return {{"unreadable", name + " has not been allowed to read your calendars. Switch the calendar on in " + name +
                               "'s Data sources to allow it."}};
}

// Called on 15 May at 14:00, this gives 8 May 00:00 to 15 July 00:00. The shift is 61 days rather
// than 60 because the window ends at the midnight after its last day, 14 July.
CalendarWindow regularCalendarWindow(CalendarTime now) {
    return {localShift(now, -7, 0, true), localShift(now, 61, 0, true)};
}

std::optional<CalendarWindow> nextCalendarHistoryYear(CalendarTime regularStart, std::optional<CalendarTime> readBack) {
    const CalendarTime floor = localShift(regularStart, 0, -10, false);
    // A mark that is not earlier than the regular window is ignored, and the history starts from
    // the window again.
    const CalendarTime from = readBack && *readBack < regularStart ? *readBack : regularStart;
    if (from <= floor) return std::nullopt;
    const CalendarTime stepStart = localShift(from, 0, -1, false);
    // The last step is cut at the ten-year floor. If the regular window starts on 12 May and the
    // mark is 8 May nine years back, a full step would reach 8 May ten years back, so the window
    // starts on 12 May of that year instead. The floor moves forward with the regular window, so a
    // finished history stays finished.
    return CalendarWindow{stepStart < floor ? floor : stepStart, from};
}

CalendarReader::CalendarReader(std::unique_ptr<CalendarReaderHost> host, CalendarStore& store, Scheduler& scheduler,
                               Defaults& defaults)
    : host_(std::move(host)), store_(store), scheduler_(scheduler), defaults_(defaults) {}

CalendarReader::~CalendarReader() = default;

std::string CalendarReader::calendarAccessState() const { return calendarAccessText(store_.accessState()); }

// The wrapped completion may be called on any thread; it hops to the main thread and checks there
// that the reader is still alive, dropping the result if not. It moves fn out when it runs, so it
// is good for one call.
std::function<void(Result<Json>)> CalendarReader::onMainGuarded(std::function<void(const Result<Json>&)> fn) {
    return [life = life_.weak(), fn = std::move(fn)](Result<Json> result) mutable {
        onMain([life, fn = std::move(fn), result = std::move(result)] {
            if (life.alive()) fn(result);
        });
    };
}

// Does nothing before the operator has been asked for access, or while a read or post is under
// way, so a timer may call it at any time.
void CalendarReader::readCalendarsIfAllowed() {
    const std::string state = calendarAccessState();
    if (state == "not-asked" || readInFlight_) return;
    if (!jevSaidYes_) {
        // On a yes, jevSaidYes_ is already set when this callback runs, so the second call passes
        // this branch and doesn't ask again. It also checks the access state afresh, as that may
        // have changed meanwhile.
        askJevCalendarYes([this](bool yes) {
            if (yes) readCalendarsIfAllowed();
        });
        return;
    }
    if (state != "granted") {
        // The refusal takes the same route as a window, but has no follow-up, so no history is
        // read without access.
        postCalendarWindow(nullptr, calendarRefusalPayload(host_->displayName()));
        return;
    }
    store_.refreshSources();
    const CalendarWindow window = regularCalendarWindow(scheduler_.now());
    // The history waits until the regular window is taken, so recent and coming days go first and
    // a failed post ends the pass.
    readCalendarWindow(window.start, window.end, [this, start = window.start](bool posted) {
        if (posted) readNextCalendarHistoryYear(start);
    });
}

void CalendarReader::readCalendarWindow(CalendarTime start, CalendarTime end, std::function<void(bool)> then) {
    // Taken now rather than at the post: a tick while the files are read must not start a second read.
    readInFlight_ = true;
    // The store outlives the application; the reader itself is only touched back on the main thread.
    runInBackground([this, store = &store_, life = life_.weak(), start, end, then = std::move(then)]() mutable {
        std::vector<CalendarInfo> calendars = store->calendars();
        std::vector<std::string> uids;
        for (const auto& c : calendars) uids.push_back(c.uid);
        // The events are asked for by the uids just listed, so the calendars must be read first.
        Json payload = calendarWindowPayload(start, end, calendars, store->events(start, end, uids));
        onMain([this, life, then = std::move(then), payload = std::move(payload)]() mutable {
            if (life.alive()) postCalendarWindow(std::move(then), std::move(payload));
        });
    });
}

void CalendarReader::postCalendarWindow(std::function<void(bool)> then, Json payload) {
    readInFlight_ = true;
    host_->requestJSON("/calendar/ingest", "POST", payload, kIngestTimeout,
                      onMainGuarded([this, then = std::move(then)](const Result<Json>& result) {
                          // Cleared before the follow-up runs, because that may start the next
                          // history read, which sets the flag again. Clearing it afterwards would
                          // let another pass begin during that read.
                          readInFlight_ = false;
                          if (!result.ok())
                              logLine("Jev calendar reader: the Jev did not take the window (" +
                                      result.error().message + ")");
                          if (then) then(result.ok());
                      }));
}

void CalendarReader::readNextCalendarHistoryYear(CalendarTime regularStart) {
    std::optional<CalendarTime> readBack;
    if (auto text = defaults_.string(kCalendarHistoryReadBackKey)) readBack = parseIso8601(*text);
    const auto year = nextCalendarHistoryYear(regularStart, readBack);
    if (!year) return;
    readCalendarWindow(year->start, year->end, [this, start = year->start](bool posted) {
        // The mark moves back only when the runtime took the year. After a failure it stays, and a
        // later pass tries that year again.
        if (posted) defaults_.setString(kCalendarHistoryReadBackKey, iso8601(start));
    });
}

void CalendarReader::askJevCalendarYes(std::function<void(bool)> then) {
    host_->requestJSON("/calendar/reader", "GET", Json::object(), kReaderTimeout,
                      onMainGuarded([this, then = std::move(then)](const Result<Json>& result) {
                          if (result.ok()) {
                              const Json& reply = result.value();
                              auto it = reply.find("opted_in");
                              // The type is checked first because get<bool> throws on a value that
                              // is not a boolean. A failed request or another answer leaves an
                              // earlier yes standing, and the callback is given that remembered
                              // value.
                              if (it != reply.end() && it->is_boolean() && it->get<bool>()) jevSaidYes_ = true;
                          }
                          if (then) then(jevSaidYes_);
                      }));
}

// The follow-up runs even when the request fails. jevSaidYes_ then keeps its value, and a read
// started afterwards asks the runtime again if it is still false.
void CalendarReader::recordJevCalendarYes(std::function<void()> then) {
    host_->requestJSON("/calendar/reader", "POST", Json{{"via", "sources"}}, kReaderTimeout,
                      onMainGuarded([this, then = std::move(then)](const Result<Json>& result) {
                          if (!result.ok()) logLine("Jev calendar reader: this Jev did not record its yes");
                          else jevSaidYes_ = true;
                          if (then) then();
                      }));
}

void CalendarReader::requestCalendarAccess(std::function<void()> then) {
    // The store's answer is not passed on; callers look up the access state again instead.
    store_.requestAccess(life_.guard([then = std::move(then)](bool) {
        if (then) then();
    }));
}

void CalendarReader::handleCalendarBridge(const std::string& action) {
    if (action == "calendarAccess") {
        // Noted before the requests below, since asking the operator can change the state. A state
        // of "denied" counts as reused too: the operator is not asked again, and the read that
        // follows posts the refusal.
        const bool reused = calendarAccessState() != "not-asked";
        // Switched on before the runtime's yes is known: the history is read again from the newest year.
        if (!jevSaidYes_) defaults_.remove(kCalendarHistoryReadBackKey);
        recordJevCalendarYes([this, reused] {
            if (reused) {
                reportCalendarAccess(true);
                readCalendarsIfAllowed();
                return;
            }
            requestCalendarAccess([this] {
                reportCalendarAccess(false);
                readCalendarsIfAllowed();
            });
        });
    } else if (action == "calendarPrivacy") {
        store_.openPrivacySettings();
    } else if (action == "calendarStop") {
        // The operator's own switch off: the runtime's yes stays, but nothing is read any more.
        store_.withdrawAccess();
        reportCalendarAccess(false);
    } else {
        // Any other action, "calendarStatus" included, ends here: the runtime is asked first so
        // that the report carries its latest known yes.
        askJevCalendarYes([this](bool) { reportCalendarAccess(false); });
    }
}

void CalendarReader::reportCalendarAccess(bool reused) {
    Json payload = {{"status", calendarAccessState()}, {"jev_opted_in", jevSaidYes_}};
    if (reused) payload["reused"] = true;
    host_->tellPageCalendarAccess(payload);
}

}  // namespace jev
