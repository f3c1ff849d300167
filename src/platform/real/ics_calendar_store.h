#pragma once
// The operator's calendars from iCalendar files (libical): the desktop's local calendars that Evolution keeps
// under the operator's home (.local/share/evolution/calendar/<source>/calendar.ics) and every .ics file of the
// folder the user default "jevCalendarFolder" names. Recurring events are expanded into their occurrences within
// the window asked for (RRULE, RDATE, EXDATE, and instances moved or changed by their own RECURRENCE-ID).
//
// There is no system access prompt on Linux: access is the operator's own yes, kept in the user default
// "jevCalendarAccess" ("granted" once the page's switch asked for it; "not-asked" before).
//
// Reads are safe from any thread (each call parses the files afresh; a file over 64 MiB is skipped).
#include <filesystem>
#include <memory>

#include "platform/calendar_store.h"

namespace jev {

class Defaults;

struct IcsCalendarConfig {
    std::filesystem::path home;  // the operator's home
    Defaults* defaults = nullptr;  // where the consent and the folder live; none: never asked, no folder
};

// The user defaults the store reads and writes.
inline constexpr const char* kCalendarAccessKey = "jevCalendarAccess";
inline constexpr const char* kCalendarFolderKey = "jevCalendarFolder";

std::unique_ptr<CalendarStore> makeIcsCalendarStore(IcsCalendarConfig config);

}  // namespace jev
