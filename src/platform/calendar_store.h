#pragma once
// Calendars and their events. On Linux they come from iCalendar files: the desktop's local calendars and the
// .ics files of a folder the operator names (real/ics_calendar_store.h).
// Not on Linux: an access prompt (access is the operator's own consent, kept by the application), restricted and
// write-only access, recurrence rule descriptions (the RRULE text is given), "is me" without an identity service.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jev {

enum class CalendarAccess { notAsked, restricted, denied, writeOnly, granted };

struct CalendarInfo {
    std::string uid;
    std::string name;
    std::string account;
};

struct CalendarParticipant {
    std::string name;
    std::string address;  // the calendar address as written, normally "mailto:..."
    std::string status;  // PARTSTAT: "accepted", "declined", "tentative", "needs-action", ...
    std::string role;    // "chair", "required", "optional", "non-participant"
    std::string type;    // CUTYPE: "individual", "group", "resource", "room"
    bool isMe = false;
};

struct CalendarEvent {
    std::string calendarUid;
    std::string externalId;  // UID
    std::string localId;
    std::string title;
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    bool allDay = false;
    std::string status;        // "confirmed", "tentative", "cancelled", ""
    std::string availability;  // "busy", "free", ...
    std::optional<std::chrono::system_clock::time_point> occurrenceDate;
    std::string location;
    // A place with coordinates (iCalendar GEO): its title is the location text.
    std::string locationTitle;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::string notes;
    std::string url;
    std::string timeZone;
    std::optional<std::chrono::system_clock::time_point> created;
    std::optional<std::chrono::system_clock::time_point> modified;
    std::string recurrenceRule;  // the first RRULE, as text
    std::optional<CalendarParticipant> organizer;
    std::vector<CalendarParticipant> attendees;
};

class CalendarStore {
public:
    virtual ~CalendarStore() = default;
    virtual CalendarAccess accessState() const = 0;
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
    virtual void refreshSources() = 0;
    virtual std::vector<CalendarInfo> calendars() const = 0;
    // Occurrences overlapping [start, end) in the given calendars (all when empty).
    virtual std::vector<CalendarEvent> events(std::chrono::system_clock::time_point start,
                                              std::chrono::system_clock::time_point end,
                                              const std::vector<std::string>& calendarUids) const = 0;
    virtual void openPrivacySettings() = 0;
    // The operator switched reading off: access is as never asked again, so nothing is read until the switch is
    // turned on again.
    virtual void withdrawAccess() = 0;
};

}  // namespace jev
