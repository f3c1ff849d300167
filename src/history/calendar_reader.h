#pragma once
// The calendar reader: gives the runtime the operator's calendar. At each read (the shell's resident timers pace
// them: every 300 s, and once 60 s after they start) it posts a window of recent and coming days, then, one year
// per pass, the past ten years. It reads only with two
// yeses: the runtime's (its calendar-reader opt-in, GET/POST /calendar/reader) and the operator's calendar access
// (the CalendarStore's). Pages ask for the state, switch the reader on, or ask for the privacy settings.
//
// State lives on the main thread. The calendar files are read and the payload built on the worker pool (one read at
// a time: a read, and its post, end before the next starts).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/result.h"
#include "platform/calendar_store.h"
#include "platform/life_token.h"
#include "platform/scheduler.h"

namespace jev {

class Defaults;
using Json = nlohmann::json;

// ---- Pure parts ----
using CalendarTime = std::chrono::system_clock::time_point;

// "not-asked", "restricted", "denied", "write-only" or "granted".
std::string calendarAccessText(CalendarAccess access);
// The person object of an attendee or organizer.
Json calendarPerson(const CalendarParticipant& person);
// The event object; `calendarName` is the title of the event's calendar (none: the event has no calendar).
Json calendarEventJSON(const CalendarEvent& event, const std::optional<std::string>& calendarName);
// The body of POST /calendar/ingest for one window.
Json calendarWindowPayload(CalendarTime start, CalendarTime end, const std::vector<CalendarInfo>& calendars,
                           const std::vector<CalendarEvent>& events);
// {unreadable: ...}, sent while the runtime said yes but the operator's calendar access is missing.
Json calendarRefusalPayload(const std::string& displayName);

struct CalendarWindow {
    CalendarTime start;
    CalendarTime end;
};
// The seven local days before today, today and the sixty after it, midnight to midnight.
CalendarWindow regularCalendarWindow(CalendarTime now);
// The next history year to read, newest first, ending where the last one read began (or at the regular window's
// start); none once ten years before the regular window are read.
std::optional<CalendarWindow> nextCalendarHistoryYear(CalendarTime regularStart, std::optional<CalendarTime> readBack);

// ---- The reader ----
class CalendarReaderHost {
public:
    virtual ~CalendarReaderHost() = default;
    // The runtime's API with its sign-in cookie; the completion may run on any thread.
    virtual void requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                             std::function<void(Result<Json>)> completion) = 0;
    // Tells the page shown, if any, the calendar access ({status, jev_opted_in[, reused]}).
    virtual void tellPageCalendarAccess(const Json& access) = 0;
    virtual std::string displayName() = 0;
};

// The user default holding the start of the oldest history window the runtime has taken (ISO 8601).
inline constexpr const char* kCalendarHistoryReadBackKey = "jevCalendarHistoryReadBack";

class CalendarReader {
public:
    CalendarReader(std::unique_ptr<CalendarReaderHost> host, CalendarStore& store, Scheduler& scheduler,
                   Defaults& defaults);
    ~CalendarReader();
    CalendarReader(const CalendarReader&) = delete;
    CalendarReader& operator=(const CalendarReader&) = delete;

    void readCalendarsIfAllowed();
    // "calendarStatus", "calendarAccess" (switch on), "calendarStop" (switch off) or "calendarPrivacy".
    void handleCalendarBridge(const std::string& action);
    std::string calendarAccessState() const;
    bool jevSaidYes() const { return jevSaidYes_; }

private:
    void reportCalendarAccess(bool reused);
    void askJevCalendarYes(std::function<void(bool)> then);
    void recordJevCalendarYes(std::function<void()> then);
    void requestCalendarAccess(std::function<void()> then);
    void readCalendarWindow(CalendarTime start, CalendarTime end, std::function<void(bool)> then);
    void postCalendarWindow(std::function<void(bool)> then, Json payload);
    void readNextCalendarHistoryYear(CalendarTime regularStart);
    // Runs the completion on the main thread while the reader lives.
    std::function<void(Result<Json>)> onMainGuarded(std::function<void(const Result<Json>&)> fn);

    std::unique_ptr<CalendarReaderHost> host_;
    CalendarStore& store_;
    Scheduler& scheduler_;
    Defaults& defaults_;
    bool readInFlight_ = false;
    bool jevSaidYes_ = false;
    LifeToken life_;
};

}  // namespace jev
