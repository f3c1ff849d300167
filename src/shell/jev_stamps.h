#pragma once
// Times that the runtime and our own records write as ISO 8601 text, read into instants and worded for the
// operator ("today at 09:51", "yesterday at 22:10", "on 3 December at 14:05").
#include <chrono>
#include <optional>
#include <string>

namespace jev {

namespace JevStamps {

using TimePoint = std::chrono::system_clock::time_point;

// A failure time: none when absent or empty; a fraction of a second (from the first "." up to the zone, or to
// the end when no zone follows) is dropped, and the rest must be an internet date-time with its zone.
std::optional<TimePoint> failureDate(const std::optional<std::string>& text);

// "today at HH:mm", "yesterday at HH:mm" or "on d MMMM at HH:mm" (English month names, 24-hour clock, never the
// year), judged and printed in the time zone `timeZone` (an IANA id; empty: the system's own). None when the text
// is not an ISO 8601 date-time.
std::optional<std::string> friendly(const std::string& text, TimePoint now, const std::string& timeZone = {});

}  // namespace JevStamps

// The words after "Capture paused since ": "HH:mm" when the time falls on the current day, else "d MMMM, HH:mm"
// in the current locale; none when the text is none or does not read as a failure time.
std::optional<std::string> sinceWords(const std::optional<std::string>& isoText, JevStamps::TimePoint now,
                                      const std::string& timeZone = {});

}  // namespace jev
