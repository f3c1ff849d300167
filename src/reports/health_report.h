#pragma once
// The health report's decisions as pure functions over values: who it is sent for, what its body holds, what a
// reply leads to, and whether a health reading is a change worth a report. Safe on any thread.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/clean_stop.h"
#include "app/features/reports_api.h"

namespace jev {

using Json = nlohmann::json;

// The account e-mail a report is sent for, or none when no report may go: reports off, no address with an "@"
// (the typed one, else the .env's), the automated set-up rig's account, or a seeded test account.
std::optional<std::string> healthReportEmail(bool reportsOn, const std::string& typedEmail,
                                             const std::optional<std::string>& envEmail, const std::string& rigEmail,
                                             const std::string& seededAccountEmail);

// Free space in whole gigabytes (10^9 bytes), rounded half away from zero.
std::optional<std::int64_t> freeDiskGB(std::optional<std::uint64_t> bytes);

// An attention id as reported: its first two dot-separated pieces (empty pieces dropped).
std::string reportedAttentionID(const std::string& id);

// The order of two versions by their numeric parts (a suffix after "-" or "+" ignored; missing positions 0);
// none when either is unreadable. Negative: a before b.
std::optional<int> versionOrder(const std::string& a, const std::string& b);

// An update failure is settled once the runtime reports the failed version or a later one.
bool updateFailureSettled(const std::optional<std::string>& stackVersion, const Json& record);

// Multi-line text that leaves the machine: the known secrets (tokens, passwords, keys) replaced, secret-looking
// values redacted, and the paths of every line reduced.
std::string redactedTransportText(const std::string& text, const std::vector<std::string>& secrets);

// Everything the body is built from, gathered on the main thread.
struct HealthReportInput {
    std::string installID;
    std::string email;
    std::string operatorName;
    std::string jevName;
    std::vector<std::string> surfaces;
    std::string appVersion;
    // The runtime's GET /health object (with a non-empty "app_version"); none when it did not answer.
    std::optional<Json> snapshot;
    // The stored update and runtime failure records, as stored (any JSON value).
    std::optional<Json> updateFailure;
    std::optional<Json> lastFailure;
    std::optional<std::string> runtimeMode;  // the .env's JEV_DOMO_RUNTIME
    std::optional<std::string> installedVersion;
    std::optional<std::int64_t> freeDiskGB;
    HealthReading health;
    std::optional<Json> dreamHealth;
    std::optional<Json> deadProducers;
    bool termsAccepted = false;
    Json setup;  // the set-up object, sent with the terms
    bool operatorStopped = false;
    std::optional<CleanStop> lastStop;
    // Values that must never leave the machine (the MCP token, the admin password, the provider key).
    std::vector<std::string> secrets;
};

struct HealthReportBody {
    Json body;
    // The stored update failure is settled: the caller removes it.
    bool updateFailureSettled = false;
};

// The body, redacted for transport.
HealthReportBody healthReportBody(const HealthReportInput& in);

// The stack version a snapshot gives: its non-empty "app_version" text.
std::optional<std::string> snapshotVersion(const std::optional<Json>& snapshot);

// What one reply leads to. `status` is the HTTP status (0 without an answer), `error` the transport error.
struct HeartbeatReplyStep {
    int attempt = 0;                  // the follow-up counter afterwards
    std::optional<double> againAfter;  // a resend or retry after so many seconds
    std::string logLine;
};
HeartbeatReplyStep heartbeatReply(int attempt, long status, const std::string& error, const std::string& appVersion,
                                  const std::optional<std::string>& stackVersion);

namespace HealthChangeReport {
// The overall status, the sorted ids, then the causes ordered by key as "key=cause", joined with "|".
std::string signature(const std::string& overall, std::vector<std::string> ids,
                      const std::map<std::string, std::string>& causes);
}  // namespace HealthChangeReport

// What the health-change report remembers for the run.
struct HealthChangeState {
    std::optional<std::string> signature;
    std::optional<std::chrono::system_clock::time_point> lastChangeAt;
    bool firstReadingReported = false;
};

// Whether a reading is a change to report now; updates the state as it decides. The first reading with the terms
// accepted always is; one like the last reported is not; a change within 3600 s of the last reported change is
// held back without touching the state.
bool healthChangeDue(HealthChangeState& state, bool termsAccepted, const HealthReading& reading,
                     std::chrono::system_clock::time_point now);

}  // namespace jev
