#pragma once
// What went wrong in the runtime, remembered in the user defaults in a privacy-filtered form: the last runtime
// failure (a crashed dream cycle, a native process that died or never started) with the markers already
// reported, and the last failed or stalled update. A new failure is reported once through the health report.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/life_token.h"

namespace jev {

class RuntimeCore;
class SharedHost;
class Scheduler;
using Json = nlohmann::json;

// User-defaults keys of the records.
inline constexpr const char* kLastRuntimeFailureKey = "jevLastRuntimeFailure";
inline constexpr const char* kLastRuntimeFailureMarkerKey = "jevLastRuntimeFailureMarker";
inline constexpr const char* kRuntimeFailureSeenMarkersKey = "jevRuntimeFailureSeenMarkers";
inline constexpr const char* kLastUpdateFailureKey = "jevLastUpdateFailure";
// How many reported markers are remembered, and how long an update failure's log tail may be.
inline constexpr std::size_t kRememberedFailureMarkers = 16;
inline constexpr std::size_t kUpdateFailureTailCharacters = 2000;

// The privacy-filtered tail of script output: the lines holding "JEV_" markers, then the last 25 lines, with
// secret-looking assignments cut to "NAME=[redacted]", lines with an "@" or a credential word dropped, paths
// scrubbed, duplicates dropped, and at most `maxChars` characters (the end is kept).
std::string sanitizedFailureTail(const std::string& text, std::size_t maxChars);

namespace JevCrashWords {
// A crash summary of a service log that keeps no messages or values: each traceback frame as
// "file.py:12 function", each exception type name; the last `keep` of them joined with "\n", or none.
std::optional<std::string> serviceLines(const std::string& text, int keep);
}  // namespace JevCrashWords

// A failure time: an ISO 8601 text with any fractional seconds dropped; none when absent, empty or unparsable.
std::optional<std::chrono::system_clock::time_point> failureDate(const std::optional<std::string>& text);

// Where a runtime failure goes (the failure records; a test may keep them itself).
class RuntimeFailureSink {
public:
    virtual ~RuntimeFailureSink() = default;
    virtual void recordRuntimeFailure(const std::string& kind, const std::string& detail,
                                      const std::optional<std::string>& at, const std::optional<std::string>& logTail,
                                      const std::string& marker, const Json& fields) = 0;
};

class FailureRecords final : public RuntimeFailureSink {
public:
    FailureRecords(RuntimeCore& core, SharedHost& host, Scheduler& scheduler);
    ~FailureRecords();
    FailureRecords(const FailureRecords&) = delete;
    FailureRecords& operator=(const FailureRecords&) = delete;

    // Any thread. Stores the record "kind", "detail", "app_version", "at" (`at`, else now), "log_tail" (when
    // given and not empty) and the extra `fields` whose keys the record does not have. A record older than the
    // stored one never replaces it; a marker already reported never reports again, and the same marker with
    // the same detail changes nothing. A new marker sends the health report (on the main thread).
    void recordRuntimeFailure(const std::string& kind, const std::string& detail,
                              const std::optional<std::string>& at, const std::optional<std::string>& logTail,
                              const std::string& marker, const Json& fields) override;
    // Any thread. Replaces "jevLastUpdateFailure" with "kind", "detail", "app_version", "at" (now) and, when
    // output is given, its sanitised tail (2000 characters) as "log_tail"; then sends the health report.
    void recordUpdateFailure(const std::string& kind, const std::string& detail,
                             const std::optional<std::string>& output);

private:
    RuntimeCore& core_;
    SharedHost& host_;
    Scheduler& scheduler_;
    LifeToken life_;
};

}  // namespace jev
