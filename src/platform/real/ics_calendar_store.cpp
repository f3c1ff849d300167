/*
 * Turns iCalendar files on disk into lists of calendars and of events within a time window. A
 * query checks that libical could be loaded, lists the candidate files, parses them one by one
 * into a component tree, and then reads either the display name or the VEVENTs. Times pass through
 * zonedTime and then toTimePoint, so that starts, exceptions and replaced instances written in
 * different zones can be compared as instants. No parsed data outlives a call: results hold
 * copies, and a tree is freed before the next file is opened. The store's lasting state is its
 * configuration, with consent and the extra folder looked up in the user defaults when needed.
 */
#include "platform/real/ics_calendar_store.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/defaults.h"
#include "platform/lazy_library.h"
#include "platform/log.h"
#include "platform/main_loop.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// 64 shifted left by 20 bits is 67,108,864 bytes. The test is a strict greater-than, so a file of
// exactly this size is still read. The log message in readCalendarText spells the figure out and
// has to change with it.
constexpr std::uintmax_t kMaxCalendarFileBytes = 64u << 20;
// A rule that yields more occurrences than this before the window ends is cut there (an hourly rule over ten
// years stays well below it).
constexpr int kMaxOccurrencesWalked = 200000;

// The calls of libical this store makes, found in the library when a calendar is first read (the header is included,
// the library is not linked: a run that reads no calendar never loads it).
#define JEV_ICAL_CALLS(X) \
    X(icalcomponent_free) \
    X(icalcomponent_get_description) \
    X(icalcomponent_get_dtend) \
    X(icalcomponent_get_dtstart) \
    X(icalcomponent_get_first_component) \
    X(icalcomponent_get_first_property) \
    X(icalcomponent_get_location) \
    X(icalcomponent_get_next_component) \
    X(icalcomponent_get_next_property) \
    X(icalcomponent_get_status) \
    X(icalcomponent_get_summary) \
    X(icalcomponent_get_timezone) \
    X(icalcomponent_get_uid) \
    X(icalcomponent_isa) \
    X(icalmemory_free_buffer) \
    X(icalparameter_get_cn) \
    X(icalparameter_get_cutype) \
    X(icalparameter_get_partstat) \
    X(icalparameter_get_role) \
    X(icalparameter_get_tzid) \
    X(icalparser_parse_string) \
    X(icalproperty_get_attendee) \
    X(icalproperty_get_datetime_with_component) \
    X(icalproperty_get_dtstart) \
    X(icalproperty_get_first_parameter) \
    X(icalproperty_get_geo) \
    X(icalproperty_get_organizer) \
    X(icalproperty_get_rdate) \
    X(icalproperty_get_rrule) \
    X(icalproperty_get_transp) \
    X(icalproperty_get_url) \
    X(icalproperty_get_x) \
    X(icalproperty_get_x_name) \
    X(icalrecur_iterator_free) \
    X(icalrecur_iterator_new) \
    X(icalrecur_iterator_next) \
    X(icalrecurrencetype_as_string_r) \
    X(icaltime_as_timet_with_zone) \
    X(icaltime_is_null_time) \
    X(icaltime_is_utc) \
    X(icaltime_is_valid_time) \
    X(icaltimezone_get_builtin_timezone) \
    X(icaltimezone_get_utc_timezone)

// The list above is expanded twice, here into members and in ical() into lookups, so a new libical
// call needs only one more X line. decltype takes each signature from the header without referring
// to the symbol at link time.
struct Ical {
#define JEV_ICAL_POINTER(name) decltype(&::name) name = nullptr;
    JEV_ICAL_CALLS(JEV_ICAL_POINTER)
#undef JEV_ICAL_POINTER
    bool usable = false;
};

// Loaded once per process, on whichever thread first reads a calendar; without it no calendar is read (said once).
const Ical& ical() {
    // A function-local static is initialised once even when several threads arrive together; the
    // late ones wait for the lookups to finish. After that the table is only read, so it needs no
    // lock.
    static const Ical loaded = [] {
        Ical calls;
        LazyLibrary library("libical.so.3", "[calendar] calendars are not read here");
// The name serves twice: as the member to fill and, turned into a string, as the symbol to look
// up.
#define JEV_ICAL_FIND(name) library.find(calls.name, #name);
        JEV_ICAL_CALLS(JEV_ICAL_FIND)
#undef JEV_ICAL_FIND
        calls.usable = library.whyNot().empty();
        return calls;
    }();
    return loaded;
}

// Freeing the root also frees its subcomponents and properties, so every raw icalcomponent or
// icalproperty pointer taken from a tree is valid only while its ComponentPtr lives.
struct ComponentDeleter {
    void operator()(icalcomponent* c) const { ical().icalcomponent_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentDeleter>;

// One calendar file and what it is called.
struct CalendarSource {
    fs::path file;
    // Prefix plus folder or file name, such as "evolution:system" or "file:work.ics". The prefix
    // keeps the two kinds of source apart, and events() filters by this value.
    std::string uid;
    // Shown when the file carries no X-WR-CALNAME of its own.
    std::string fallbackName;
    std::string account;
};

// Gives nullopt when the file cannot be sized or opened, or is too large; only the last case is
// logged. An empty file gives an empty string instead. The size is checked before opening so that
// an oversized file is never loaded into memory.
std::optional<std::string> readCalendarText(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    if (size > kMaxCalendarFileBytes) {
        logLine("[calendar] skipped " + file.filename().string() + ": larger than 64 MiB");
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Null stands for both an unreadable file and one libical cannot parse, so callers need a single
// check and go on with the next file.
ComponentPtr parseCalendar(const fs::path& file) {
    auto text = readCalendarText(file);
    if (!text) return nullptr;
    // The parser gets a C string, so it sees the text only up to the first zero byte.
    ComponentPtr root(ical().icalparser_parse_string(text->c_str()));
    if (!root) logLine("[calendar] " + file.filename().string() + " is not an iCalendar file");
    return root;
}

// Compares names case-sensitively and stops at the first match. A missing property and one without
// a value both give an empty string, which makes calendars() use the fallback name.
std::string xProperty(icalcomponent* root, const char* name) {
    for (icalproperty* p = ical().icalcomponent_get_first_property(root, ICAL_X_PROPERTY); p;
         p = ical().icalcomponent_get_next_property(root, ICAL_X_PROPERTY)) {
        const char* x = ical().icalproperty_get_x_name(p);
        if (x && std::string(x) == name) {
            const char* value = ical().icalproperty_get_x(p);
            return value ? value : "";
        }
    }
    return "";
}

// Building a std::string from a null pointer is undefined, and libical answers null for a property
// that is not there.
std::string text(const char* s) { return s ? s : ""; }

// Dates and floating times are the operator's local time; the rest carry their zone (or are UTC).
std::optional<Clock::time_point> toTimePoint(icaltimetype t) {
    // Absent properties arrive here as null times, so this check also covers an event that lacks
    // the value altogether.
    if (ical().icaltime_is_null_time(t) || !ical().icaltime_is_valid_time(t)) return std::nullopt;
    time_t seconds;
    if (t.is_date || (!t.zone && !ical().icaltime_is_utc(t))) {
        std::tm tm{};
        // std::tm counts years from 1900 and months from 0: 15 March 2024 becomes 124, 2 and 15.
        tm.tm_year = t.year - 1900;
        tm.tm_mon = t.month - 1;
        tm.tm_mday = t.day;
        if (!t.is_date) {
            tm.tm_hour = t.hour;
            tm.tm_min = t.minute;
            tm.tm_sec = t.second;
        }
        // -1 makes mktime work out whether summer time applies on that day; a fixed 0 would move
        // summer times by an hour wherever the clocks change.
        tm.tm_isdst = -1;
        seconds = std::mktime(&tm);
    } else {
        // Floating values went the other way above, so a time that gets here without a zone
        // pointer is UTC.
        seconds = ical().icaltime_as_timet_with_zone(t, t.zone ? t.zone : ical().icaltimezone_get_utc_timezone());
    }
    return Clock::from_time_t(seconds);
}

// A date-time property's value with its TZID resolved against the file's VTIMEZONEs, then the system's zones.
icaltimetype zonedTime(icalproperty* p, icaltimetype value, icalcomponent* root) {
    // A date has no zone to resolve, and UTC or zoned values are already complete; only a floating
    // value goes on to look for a TZID.
    if (value.is_date || ical().icaltime_is_utc(value) || value.zone) return value;
    icalparameter* tzid = ical().icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
    if (!tzid) return value;
    const char* id = ical().icalparameter_get_tzid(tzid);
    if (!id) return value;
    icaltimezone* zone = ical().icalcomponent_get_timezone(root, id);
    if (!zone) zone = ical().icaltimezone_get_builtin_timezone(id);
    // Only the zone is attached and the clock fields stay as they are: 09:00 remains 09:00, now in
    // that zone. With an unknown TZID the value stays floating, and toTimePoint then reads it as
    // local time.
    if (zone) value.zone = zone;
    return value;
}

// Values without a word here, such as an X- extension, give an empty string.
std::string partStat(icalparameter_partstat p) {
    switch (p) {
        case ICAL_PARTSTAT_NEEDSACTION: return "needs-action";
        case ICAL_PARTSTAT_ACCEPTED: return "accepted";
        case ICAL_PARTSTAT_DECLINED: return "declined";
        case ICAL_PARTSTAT_TENTATIVE: return "tentative";
        case ICAL_PARTSTAT_DELEGATED: return "delegated";
        case ICAL_PARTSTAT_COMPLETED: return "completed";
        case ICAL_PARTSTAT_INPROCESS: return "in-process";
        default: return "";
    }
}

// iCalendar treats a missing ROLE as a required participant, but that default is not filled in:
// participant() calls this only when the parameter is present.
std::string role(icalparameter_role r) {
    switch (r) {
        case ICAL_ROLE_CHAIR: return "chair";
        case ICAL_ROLE_REQPARTICIPANT: return "required";
        case ICAL_ROLE_OPTPARTICIPANT: return "optional";
        case ICAL_ROLE_NONPARTICIPANT: return "non-participant";
        default: return "";
    }
}

std::string cuType(icalparameter_cutype c) {
    switch (c) {
        case ICAL_CUTYPE_INDIVIDUAL: return "individual";
        case ICAL_CUTYPE_GROUP: return "group";
        case ICAL_CUTYPE_RESOURCE: return "resource";
        case ICAL_CUTYPE_ROOM: return "room";
        default: return "";
    }
}

// Organizer and attendee values are fetched by different libical calls, so the caller passes the
// address in, while the parameters are read the same way for both. The address is kept as the file
// writes it, usually a mailto: URI.
CalendarParticipant participant(icalproperty* p, const char* address) {
    CalendarParticipant person;
    person.address = text(address);
    if (icalparameter* cn = ical().icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER)) person.name = text(ical().icalparameter_get_cn(cn));
    if (icalparameter* s = ical().icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER))
        person.status = partStat(ical().icalparameter_get_partstat(s));
    if (icalparameter* r = ical().icalproperty_get_first_parameter(p, ICAL_ROLE_PARAMETER)) person.role = role(ical().icalparameter_get_role(r));
    if (icalparameter* c = ical().icalproperty_get_first_parameter(p, ICAL_CUTYPE_PARAMETER))
        person.type = cuType(ical().icalparameter_get_cutype(c));
    return person;
}

// Reads the first property of the given kind. A missing property and a value that is null or
// invalid both come back as nullopt.
std::optional<Clock::time_point> propertyTime(icalcomponent* event, icalproperty_kind kind, icalcomponent* root) {
    icalproperty* p = ical().icalcomponent_get_first_property(event, kind);
    if (!p) return std::nullopt;
    return toTimePoint(zonedTime(p, ical().icalproperty_get_datetime_with_component(p, event), root));
}

// Everything of an event but its times and occurrence.
CalendarEvent describe(icalcomponent* event, icalcomponent* root, const std::string& calendarUid) {
    CalendarEvent e;
    e.calendarUid = calendarUid;
    e.externalId = text(ical().icalcomponent_get_uid(event));
    // A file has one identifier per event, so both fields carry the UID. Occurrences of a series
    // and its changed instances share it; occurrenceDate tells them apart.
    e.localId = e.externalId;
    e.title = text(ical().icalcomponent_get_summary(event));
    switch (ical().icalcomponent_get_status(event)) {
        case ICAL_STATUS_CANCELLED: e.status = "cancelled"; break;
        case ICAL_STATUS_TENTATIVE: e.status = "tentative"; break;
        case ICAL_STATUS_CONFIRMED: e.status = "confirmed"; break;
        default: e.status = ""; break;
    }
    // iCalendar takes an event without TRANSP as opaque, so busy is the starting value and only an
    // explicit transparent marking changes it.
    e.availability = "busy";
    if (icalproperty* t = ical().icalcomponent_get_first_property(event, ICAL_TRANSP_PROPERTY)) {
        const icalproperty_transp transp = ical().icalproperty_get_transp(t);
        if (transp == ICAL_TRANSP_TRANSPARENT || transp == ICAL_TRANSP_TRANSPARENTNOCONFLICT) e.availability = "free";
    }
    e.location = text(ical().icalcomponent_get_location(event));
    e.notes = text(ical().icalcomponent_get_description(event));
    if (icalproperty* u = ical().icalcomponent_get_first_property(event, ICAL_URL_PROPERTY)) e.url = text(ical().icalproperty_get_url(u));
    if (icalproperty* g = ical().icalcomponent_get_first_property(event, ICAL_GEO_PROPERTY)) {
        const icalgeotype geo = ical().icalproperty_get_geo(g);
        e.latitude = geo.lat;
        e.longitude = geo.lon;
        // GEO holds nothing but two numbers, so the LOCATION text doubles as the title of the
        // place.
        e.locationTitle = e.location;
    }
    // This is the zone's name as the file writes it, not a resolved zone. An all-day or floating
    // start without a TZID leaves the field untouched.
    if (icalproperty* start = ical().icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY)) {
        if (icalparameter* tzid = ical().icalproperty_get_first_parameter(start, ICAL_TZID_PARAMETER))
            e.timeZone = text(ical().icalparameter_get_tzid(tzid));
        else if (ical().icaltime_is_utc(ical().icalproperty_get_dtstart(start)))
            e.timeZone = "UTC";
    }
    e.created = propertyTime(event, ICAL_CREATED_PROPERTY, root);
    e.modified = propertyTime(event, ICAL_LASTMODIFIED_PROPERTY, root);
    if (icalproperty* r = ical().icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY)) {
        struct icalrecurrencetype rule = ical().icalproperty_get_rrule(r);
        // The _r variant hands over a buffer the caller owns. It has to go back through libical's
        // own free call once the text is copied.
        if (char* s = ical().icalrecurrencetype_as_string_r(&rule)) {
            e.recurrenceRule = s;
            ical().icalmemory_free_buffer(s);
        }
    }
    if (icalproperty* o = ical().icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY))
        e.organizer = participant(o, ical().icalproperty_get_organizer(o));
    for (icalproperty* a = ical().icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); a;
         a = ical().icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY))
        e.attendees.push_back(participant(a, ical().icalproperty_get_attendee(a)));
    return e;
}

// The window and the events are half-open: an event from 10:00 to 11:00 is not in a window that
// begins at 11:00. A zero-length event at 11:00 would fail that test too, since its end is not
// after the window's start, so it is judged by its start alone.
bool overlaps(Clock::time_point start, Clock::time_point end, Clock::time_point from, Clock::time_point to) {
    if (start == end) return from <= start && start < to;
    return start < to && from < end;
}

struct EventTimes {
    // Kept in libical's form beside the time point because the recurrence iterator needs the clock
    // fields and the zone, not an instant.
    icaltimetype start;
    Clock::time_point startAt;
    // Never negative; every occurrence of a series is given this same length.
    Clock::duration length;
    bool allDay = false;
};

std::optional<EventTimes> eventTimes(icalcomponent* event, icalcomponent* root) {
    icalproperty* startProperty = ical().icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (!startProperty) return std::nullopt;  // an event without a start cannot be placed
    EventTimes times;
    times.start = zonedTime(startProperty, ical().icalcomponent_get_dtstart(event), root);
    auto startAt = toTimePoint(times.start);
    if (!startAt) return std::nullopt;
    times.startAt = *startAt;
    times.allDay = times.start.is_date;
    // libical gives the implied end when there is none: the next day for a date, the start for a date-time.
    icaltimetype end = ical().icalcomponent_get_dtend(event);
    // A DTEND may name a different zone than the start, as for a flight, so its own TZID is
    // resolved. An implied end has no property to look at and takes the start's zone; without it
    // the end would be read as local time.
    if (icalproperty* endProperty = ical().icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY))
        end = zonedTime(endProperty, end, root);
    else if (!end.zone && times.start.zone)
        end.zone = times.start.zone;
    auto endAt = toTimePoint(end);
    // An unreadable end, or one before the start, gives length zero: 10:00 to 09:30 becomes a
    // point at 10:00 instead of minus 30 minutes, and the event is kept.
    times.length = endAt && *endAt >= *startAt ? *endAt - *startAt : Clock::duration::zero();
    return times;
}

// A moved or changed instance of a series: its series' uid and the start it replaces.
using InstanceKey = std::pair<std::string, Clock::time_point>;

// A value marks the event as a replacement for one occurrence; nullopt means a single event or the
// series itself. Both passes of collectEvents rely on this distinction.
std::optional<Clock::time_point> recurrenceId(icalcomponent* event, icalcomponent* root) {
    return propertyTime(event, ICAL_RECURRENCEID_PROPERTY, root);
}

// Works in two passes, because a changed instance may stand before or after its series in the
// file: the first notes the replaced starts and the series' rules, the second produces the events.
// Results are appended, so one vector can gather several files.
void collectEvents(icalcomponent* root, const std::string& calendarUid, Clock::time_point from, Clock::time_point to,
                   std::vector<CalendarEvent>& out) {
    std::vector<icalcomponent*> events;
    for (icalcomponent* c = ical().icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); c;
         c = ical().icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT))
        events.push_back(c);
    // A lone VEVENT (no VCALENDAR around it) is a calendar of one event.
    if (ical().icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) events.push_back(root);

    // Starts that the expansion must leave out. If a Monday 10:00 meeting is moved to Tuesday
    // 14:00, the pair of its uid and Monday 10:00 is kept here; the series then skips that Monday,
    // and the changed instance adds the Tuesday itself.
    std::set<InstanceKey> replaced;
    // Changed instances usually carry no RRULE, so the series' rule text is looked up here by uid.
    // A series made of RDATEs alone stores an empty string.
    std::map<std::string, std::string> seriesRules;
    for (icalcomponent* event : events) {
        // Testing for a RECURRENCE-ID first keeps a changed instance from being recorded as a
        // series of its own.
        if (auto id = recurrenceId(event, root)) replaced.insert({text(ical().icalcomponent_get_uid(event)), *id});
        else if (ical().icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) ||
                 ical().icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY))
            seriesRules[text(ical().icalcomponent_get_uid(event))] = describe(event, root, calendarUid).recurrenceRule;
    }

    for (icalcomponent* event : events) {
        auto times = eventTimes(event, root);
        if (!times) continue;
        CalendarEvent base = describe(event, root, calendarUid);
        base.allDay = times->allDay;

        if (auto id = recurrenceId(event, root)) {
            // An instance of a series, standing on its own.
            base.start = times->startAt;
            base.end = times->startAt + times->length;
            base.occurrenceDate = *id;
            if (base.recurrenceRule.empty()) {
                if (auto rule = seriesRules.find(base.externalId); rule != seriesRules.end())
                    base.recurrenceRule = rule->second;
            }
            // The new time is tested, not the replaced one, so an instance moved into the window
            // appears even when its original start lies outside.
            if (overlaps(base.start, base.end, from, to)) out.push_back(std::move(base));
            continue;
        }

        icalproperty* rruleProperty = ical().icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
        icalproperty* rdateProperty = ical().icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
        if (!rruleProperty && !rdateProperty) {
            base.start = times->startAt;
            base.end = times->startAt + times->length;
            if (overlaps(base.start, base.end, from, to)) out.push_back(std::move(base));
            continue;
        }

        // Exclusions are compared as instants, so an EXDATE in UTC removes a start written in a
        // named zone when both mean the same moment.
        std::set<Clock::time_point> excluded;
        for (icalproperty* x = ical().icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); x;
             x = ical().icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
            if (auto at = toTimePoint(zonedTime(x, ical().icalproperty_get_datetime_with_component(x, event), root)))
                excluded.insert(*at);
        }
        // A set, so a start given by both the rule and an RDATE yields one event, and the
        // occurrences come out in time order.
        std::set<Clock::time_point> starts;
        if (rruleProperty) {
            // The series' first start counts as its first occurrence, as iCalendar has it.
            starts.insert(times->startAt);
            // The walk begins at the series' first start and not at the window, because COUNT and
            // INTERVAL are reckoned from there. Stepping in the series' own clock keeps a 09:00
            // meeting at 09:00 when summer time begins.
            icalrecur_iterator* it = ical().icalrecur_iterator_new(ical().icalproperty_get_rrule(rruleProperty), times->start);
            if (it) {
                int walked = 0;
                for (icaltimetype next = ical().icalrecur_iterator_next(it); !ical().icaltime_is_null_time(next);
                     next = ical().icalrecur_iterator_next(it)) {
                    // Counted before the time is converted, so values that are then skipped use up
                    // the limit too and the loop ends in any case.
                    if (++walked > kMaxOccurrencesWalked) break;
                    // The occurrence belongs to the series' zone; without one, toTimePoint would
                    // take it for local time.
                    next.zone = times->start.zone;
                    auto at = toTimePoint(next);
                    if (!at) continue;
                    // Occurrences come in ascending order, so the first at or past the window's
                    // end finishes the walk. Those before the window are kept for now, since a
                    // long one may still reach into it; overlaps() decides below.
                    if (*at >= to) break;
                    starts.insert(*at);
                }
                ical().icalrecur_iterator_free(it);
            }
        } else {
            starts.insert(times->startAt);
        }
        for (icalproperty* r = rdateProperty; r; r = ical().icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
            const icaldatetimeperiodtype value = ical().icalproperty_get_rdate(r);
            // An RDATE holds either a time or a period. For a period the plain time is null, and
            // the period's start is used.
            const icaltimetype when = ical().icaltime_is_null_time(value.time) ? value.period.start : value.time;
            if (auto at = toTimePoint(zonedTime(r, when, root))) starts.insert(*at);
        }
        for (const auto& start : starts) {
            // Applied after all starts are merged, so an EXDATE or a changed instance can also
            // take out the series' very first start.
            if (excluded.count(start) || replaced.count({base.externalId, start})) continue;
            const auto end = start + times->length;
            if (!overlaps(start, end, from, to)) continue;
            CalendarEvent occurrence = base;
            occurrence.start = start;
            occurrence.end = end;
            occurrence.occurrenceDate = start;
            out.push_back(std::move(occurrence));
        }
    }
}

class IcsCalendarStore final : public CalendarStore {
public:
    explicit IcsCalendarStore(IcsCalendarConfig config) : config_(std::move(config)) {}

    // A missing store of defaults, a missing value and an unknown word all count as not asked;
    // only the two exact words give an answer.
    CalendarAccess accessState() const override {
        if (!config_.defaults) return CalendarAccess::notAsked;
        const auto consent = config_.defaults->string(kCalendarAccessKey);
        if (consent == "granted") return CalendarAccess::granted;
        if (consent == "denied") return CalendarAccess::denied;
        return CalendarAccess::notAsked;
    }

    // The operator's switch is the yes: nothing else is asked.
    void requestAccess(std::function<void(bool)> completion) override {
        // The completion hears true only if the consent was really stored; without defaults it
        // hears false.
        const bool kept = config_.defaults && config_.defaults->setString(kCalendarAccessKey, "granted");
        // The task captures the result and the completion but not the store, so it can still run
        // after the store is gone.
        onMain([kept, completion = std::move(completion)] {
            if (completion) completion(kept);
        });
    }

    // Every query lists and parses the files again, so there is nothing to bring up to date.
    void refreshSources() override {}

    std::vector<CalendarInfo> calendars() const override {
        std::vector<CalendarInfo> list;
        if (!ical().usable) return list;
        for (const auto& source : sources()) {
            ComponentPtr root = parseCalendar(source.file);
            if (!root) continue;
            std::string name = xProperty(root.get(), "X-WR-CALNAME");
            list.push_back({source.uid, name.empty() ? source.fallbackName : name, source.account});
        }
        return list;
    }

    // An empty uid list means all calendars. The filter runs before parsing, so files that were
    // not asked for are not opened.
    std::vector<CalendarEvent> events(Clock::time_point start, Clock::time_point end,
                                      const std::vector<std::string>& calendarUids) const override {
        std::vector<CalendarEvent> out;
        if (!ical().usable) return out;
        for (const auto& source : sources()) {
            if (!calendarUids.empty() &&
                std::find(calendarUids.begin(), calendarUids.end(), source.uid) == calendarUids.end())
                continue;
            ComponentPtr root = parseCalendar(source.file);
            if (root) collectEvents(root.get(), source.uid, start, end, out);
        }
        return out;
    }

    // Linux has no settings page for calendar access: the page's switch is the only control.
    void openPrivacySettings() override { logLine("[calendar] there is no system calendar privacy setting to open"); }
    // Removing the key leads back to "not asked", not to "denied". The folder setting stays.
    void withdrawAccess() override {
        if (config_.defaults) config_.defaults->remove(kCalendarAccessKey);
    }

private:
    std::vector<CalendarSource> sources() const {
        std::vector<CalendarSource> list;
        // The error_code overloads keep a missing folder from throwing: the iterator is then at
        // its end and the list simply stays empty.
        std::error_code ec;
        const fs::path evolution = config_.home / ".local/share/evolution/calendar";
        std::vector<fs::path> folders;
        for (fs::directory_iterator it(evolution, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec)) folders.push_back(it->path());
        }
        // Directory order is unspecified; sorting keeps the calendars in the same order from call
        // to call.
        std::sort(folders.begin(), folders.end());
        for (const auto& folder : folders) {
            const fs::path file = folder / "calendar.ics";
            if (!fs::is_regular_file(file, ec)) continue;
            const std::string id = folder.filename().string();
            list.push_back({file, "evolution:" + id, id == "system" ? "Personal" : id, "On This Computer"});
        }
        if (config_.defaults) {
            if (auto named = config_.defaults->string(kCalendarFolderKey); named && !named->empty()) {
                const fs::path folder(*named);
                std::vector<fs::path> files;
                for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                    // Lowercased so that "Work.ICS" counts as well. The lambda takes an unsigned
                    // char because tolower is undefined for negative values, which bytes beyond
                    // ASCII can be.
                    std::string extension = it->path().extension().string();
                    std::transform(extension.begin(), extension.end(), extension.begin(),
                                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                    if (extension == ".ics" && it->is_regular_file(ec)) files.push_back(it->path());
                }
                std::sort(files.begin(), files.end());
                // The uid keeps the extension and the name drops it: work.ics in a folder Team
                // becomes "file:work.ics", named "work", under the account "Team".
                for (const auto& file : files)
                    list.push_back({file, "file:" + file.filename().string(), file.stem().string(),
                                    folder.filename().string()});
            }
        }
        return list;
    }

    // The defaults pointer inside is not owned and has to outlive the store.
    IcsCalendarConfig config_;
};

}  // namespace

std::unique_ptr<CalendarStore> makeIcsCalendarStore(IcsCalendarConfig config) {
    return std::make_unique<IcsCalendarStore>(std::move(config));
}

}  // namespace jev
