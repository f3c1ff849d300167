#pragma once
// The calendar reader as the application runs it: the runtime's API through the application's client, the
// page through the shell, the calendar store, scheduler and defaults of the platform.
#include <memory>

#include "history/calendar_reader.h"

namespace jev {

class JevDomoApp;

std::unique_ptr<CalendarReader> makeAppCalendarReader(JevDomoApp& app);

}  // namespace jev
