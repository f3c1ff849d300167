/*
 * Assembles the JSON body of a health report and takes the decisions around sending one. A report
 * starts with the e-mail gate, then the body is built from one gathered input value, and the reply
 * is turned into a step that says whether and when to send again. The body is layered: basic facts
 * go out with any report, while attention ids, causes, models, lost steps and set-up need the
 * accepted terms. Failure records have their long texts cleaned first, and the finished body
 * passes one more redaction at the end. Nothing is stored here: the caller keeps the follow-up
 * counter and the change state and passes them in.
 */
#include "reports/health_report.h"

#include <algorithm>
#include <cmath>

#include "app/iso_time.h"
#include "app/redact.h"
#include "app/text.h"
#include "reports/redacted_paths.h"
#include "updates/update_policy.h"

namespace jev {

namespace {

// Seconds. After a failure it is multiplied by the follow-up number, so the waits are 300, 600 and
// 900 s; a resend for a missing stack version waits a plain 300 s.
constexpr double kFollowUpSpacing = 300;
constexpr int kFollowUps = 3;
constexpr double kChangeSpacing = 3600;
// Counts the producers looked at, not the ones kept: an entry among the first ten that yields
// nothing is not replaced by an eleventh.
constexpr std::size_t kDeadProducersConsidered = 10;
// The keys of a crash record, sent only with the current terms.
constexpr const char* kCrashRecordKeys[] = {"stack_version",    "dream", "cause_types", "frames",
                                            "frames_elsewhere", "sql",   "sql_params",  "corpus"};

// Without keepEmpty, runs of separators and separators at either end leave no piece, so "a..b."
// gives "a" and "b", and an empty text gives no pieces at all.
std::vector<std::string> split(const std::string& text, char at, bool keepEmpty) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(at, start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (keepEmpty || !piece.empty()) out.push_back(std::move(piece));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// The multi-line texts of a failure record that leave the machine.
Json redactedRecord(const Json& record, const std::vector<std::string>& secrets) {
    // The stored record stays as it is; only the copy is cleaned. A value under these keys that is
    // not text is left alone here.
    Json out = record;
    for (const char* key : {"log_tail", "detail"}) {
        auto it = out.find(key);
        if (it != out.end() && it->is_string()) *it = redactedTransportText(it->get<std::string>(), secrets);
    }
    return out;
}

}  // namespace

std::optional<std::string> healthReportEmail(bool reportsOn, const std::string& typedEmail,
                                             const std::optional<std::string>& envEmail, const std::string& rigEmail,
                                             const std::string& seededAccountEmail) {
    if (!reportsOn) return std::nullopt;
    // The typed address wins. The environment's address is read only when the typed one is blank
    // after trimming, not when it is merely malformed: a typed text without "@" ends in no report.
    std::string email = trimWhitespaceAndNewlines(typedEmail);
    if (email.empty()) {
        if (!envEmail) return std::nullopt;
        email = trimWhitespaceAndNewlines(*envEmail);
    }
    if (email.empty() || email.find('@') == std::string::npos) return std::nullopt;
    // Compared without regard to case or surrounding white space. An empty rig address switches
    // this test off.
    if (!rigEmail.empty() && toLowerUnicode(email) == toLowerUnicode(trimWhitespaceAndNewlines(rigEmail)))
        return std::nullopt;
    // The seeded address is not compared with the chosen one: its mere presence stops the report.
    if (!seededAccountEmail.empty()) return std::nullopt;
    return email;
}

std::optional<std::int64_t> freeDiskGB(std::optional<std::uint64_t> bytes) {
    if (!bytes) return std::nullopt;
    // Counts whole half-gigabytes, adds one and halves, which rounds in integers without a detour
    // through floating point. 1,499,999,999 bytes are 2 halves, (2 + 1) / 2 = 1; 1,500,000,000
    // bytes are 3 halves, (3 + 1) / 2 = 2.
    return static_cast<std::int64_t>((*bytes / 500'000'000 + 1) / 2);
}

// "source.documents.42" becomes "source.documents", so whatever follows the second piece stays out
// of the report. An id with a single piece is returned as that piece.
std::string reportedAttentionID(const std::string& id) {
    const auto pieces = split(id, '.', false);
    std::string out;
    for (std::size_t i = 0; i < pieces.size() && i < 2; ++i) out += (i ? "." : "") + pieces[i];
    return out;
}

std::optional<int> versionOrder(const std::string& a, const std::string& b) {
    using UpdatePolicy::VersionOrder;
    const auto order = UpdatePolicy::compareVersions(a, b);
    if (!order) return std::nullopt;
    return *order == VersionOrder::ascending ? -1 : *order == VersionOrder::same ? 0 : 1;
}

// In doubt the failure counts as unsettled: with no stack version, no "app_version" text in the
// record or versions that cannot be compared, the record is kept and goes on being reported.
bool updateFailureSettled(const std::optional<std::string>& stackVersion, const Json& record) {
    if (!stackVersion || !record.is_object()) return false;
    auto it = record.find("app_version");
    if (it == record.end() || !it->is_string()) return false;
    const auto order = versionOrder(*stackVersion, it->get<std::string>());
    return order && *order >= 0;
}

std::string redactedTransportText(const std::string& text, const std::vector<std::string>& secrets) {
    std::string cleared = text;
    // Known secrets are replaced before the pattern-based pass, because that pass may rewrite part
    // of a secret and the exact match would then miss the rest. Blank entries are skipped, since
    // one made of spaces would match ordinary text.
    for (const auto& secret : secrets)
        if (!trimWhitespaceAndNewlines(secret).empty()) replaceAll(cleared, secret, "[redacted]");
    cleared = redactSecrets(cleared);
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = cleared.find('\n', start);
        // Paths are reduced line by line and the newlines put back, so the text keeps its line
        // count; a trailing newline gives an empty last piece and survives.
        out += redactedPaths(std::string_view(cleared).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

// Also serves as the test of whether a /health reply is usable at all, so a snapshot without a
// version is treated like no answer.
std::optional<std::string> snapshotVersion(const std::optional<Json>& snapshot) {
    if (!snapshot || !snapshot->is_object()) return std::nullopt;
    auto it = snapshot->find("app_version");
    if (it == snapshot->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

HealthReportBody healthReportBody(const HealthReportInput& in) {
    HealthReportBody out;
    Json body = Json::object();
    const auto stack = snapshotVersion(in.snapshot);
    body["install_id"] = in.installID;
    body["email"] = in.email;
    body["operator_name"] = trimSpacesAndTabs(in.operatorName);
    const std::string name = trimWhitespaceAndNewlines(in.jevName);
    body["jev_name"] = name.empty() ? "Jev" : name;
    body["surfaces"] = in.surfaces;
    body["app_version"] = in.appVersion;
    if (stack) body["stack_version"] = *stack;
    // A record of another shape than an object is not sent.
    if (in.updateFailure && in.updateFailure->is_object()) {
        // A settled record is not sent; the flag tells the caller to drop the stored copy. The
        // test needs the stack version, so without a snapshot the record is sent again.
        if (updateFailureSettled(stack, *in.updateFailure))
            out.updateFailureSettled = true;
        else
            body["update_failure"] = redactedRecord(*in.updateFailure, in.secrets);
    }

    Json debug = Json::object();
    // An unset mode counts as native, and any set value other than exactly "native" is reported as
    // docker.
    debug["runtime"] = !in.runtimeMode || *in.runtimeMode == "native" ? "native" : "docker";
    if (in.installedVersion) debug["installed_version"] = *in.installedVersion;
    // A plain text comparison, unlike versionOrder: "1.2" against "1.2.0" is reported as skew.
    // Without a stack version the key is absent rather than false.
    if (stack) debug["skew"] = *stack != in.appVersion;
    if (in.freeDiskGB) debug["free_disk_gb"] = *in.freeDiskGB;
    // A stack version exists only if the snapshot is an object, which is what makes the
    // dereference and find below valid.
    if (stack) {
        auto procs = in.snapshot->find("native_processes");
        // One element that is not an object drops the whole list, because the key lookups below
        // work on objects only. An empty array passes and is sent as an empty list.
        if (procs != in.snapshot->end() && procs->is_array() &&
            std::all_of(procs->begin(), procs->end(), [](const Json& p) { return p.is_object(); })) {
            Json list = Json::array();
            for (const auto& p : *procs) {
                Json entry = Json::object();
                for (const char* key : {"name", "alive", "restarts"})
                    if (auto v = p.find(key); v != p.end()) entry[key] = *v;
                list.push_back(std::move(entry));
            }
            debug["native_processes"] = std::move(list);
        }
    }
    if (in.health.healthOverall) {
        // The overall status and the attention value go out without the terms; the finer detail
        // below waits for them.
        Json health = {{"overall", *in.health.healthOverall}, {"attention", in.health.healthAttention}};
        if (in.termsAccepted) {
            // Sent even when empty. Two ids that shorten to the same text both stay in the list.
            Json ids = Json::array();
            for (const auto& id : in.health.healthAttentionIDs) ids.push_back(reportedAttentionID(id));
            health["attention_ids"] = std::move(ids);
            if (in.health.healthAttentionDetail && !in.health.healthAttentionDetail->empty())
                health["attention_detail"] = *in.health.healthAttentionDetail;
            if (!in.health.healthAttentionCauses.empty()) health["attention_causes"] = in.health.healthAttentionCauses;
            if (in.health.healthReportModels && !in.health.healthReportModels->empty())
                health["models"] = *in.health.healthReportModels;
        }
        debug["health"] = std::move(health);
    }
    if (in.dreamHealth && in.dreamHealth->is_object()) {
        Json dream = Json::object();
        for (const char* key : {"last_completed_age_days", "consecutive_failures"})
            if (auto v = in.dreamHealth->find(key); v != in.dreamHealth->end()) dream[key] = *v;
        if (!dream.empty()) debug["dream"] = std::move(dream);
    }
    if (in.termsAccepted && in.deadProducers && in.deadProducers->is_object()) {
        auto producers = in.deadProducers->find("producers");
        if (producers != in.deadProducers->end() && producers->is_array() &&
            std::all_of(producers->begin(), producers->end(), [](const Json& p) { return p.is_object(); })) {
            Json list = Json::array();
            std::size_t seen = 0;
            for (const auto& p : *producers) {
                if (seen++ >= kDeadProducersConsidered) break;
                Json entry = Json::object();
                // Values that are not text are left out one by one, and a producer left with no
                // key at all is not listed.
                for (const char* key : {"producer", "reason", "error_class"})
                    if (auto v = p.find(key); v != p.end() && v->is_string()) entry[key] = *v;
                if (!entry.empty()) list.push_back(std::move(entry));
            }
            if (!list.empty()) {
                Json lost = {{"producers", std::move(list)}};
                if (auto at = in.deadProducers->find("at"); at != in.deadProducers->end() && at->is_string())
                    lost["at"] = *at;
                debug["dream_lost_steps"] = std::move(lost);
            }
        }
    }
    if (in.termsAccepted) debug["setup"] = in.setup;
    if (in.operatorStopped) debug["operator_stopped"] = true;
    if (in.lastStop)
        debug["last_stop"] = {{"at", iso8601(in.lastStop->at)}, {"how", cleanStopHowName(in.lastStop->how)}};
    if (in.lastFailure && in.lastFailure->is_object()) {
        Json failure = redactedRecord(*in.lastFailure, in.secrets);
        // The crash keys are taken out of the copy only, so the stored record can still be sent in
        // full once the terms are accepted.
        if (!in.termsAccepted)
            for (const char* key : kCrashRecordKeys) failure.erase(key);
        debug["last_failure"] = std::move(failure);
    }
    body["debug"] = std::move(debug);
    // Has to come last, so that it covers the fields set directly above as well as the records
    // already cleaned.
    out.body = redactedForTransport(body);
    return out;
}

// `attempt` is the counter left by the previous step, 0 for a fresh report. Resends and retries
// share it, so a mixture of both is still bounded by kFollowUps.
HeartbeatReplyStep heartbeatReply(int attempt, long status, const std::string& error, const std::string& appVersion,
                                  const std::optional<std::string>& stackVersion) {
    HeartbeatReplyStep step;
    if (error.empty() && status >= 200 && status <= 299) {
        step.logLine = "[beta] reported " + appVersion + " / stack " + stackVersion.value_or("unknown");
        // A delivered report that lacked the stack version is sent again in the hope that the
        // runtime answers by then. Counters 0, 1 and 2 each lead to another send; at 3 the step
        // keeps its default 0 and the series ends.
        if (!stackVersion && attempt <= kFollowUps - 1) {
            step.attempt = attempt + 1;
            step.againAfter = kFollowUpSpacing;
        }
        return step;
    }
    step.attempt = attempt + 1;
    const std::string reason = !error.empty() ? error : "HTTP " + std::to_string(status);
    // The first three failures give counters 1, 2 and 3 and a retry each; the fourth gives 4 and
    // stops. The counter returns to 0 so that the next report starts with a full set of
    // follow-ups.
    if (step.attempt > kFollowUps) {
        step.logLine = "[beta] report failed (" + reason + "); giving up until the next daily run";
        step.attempt = 0;
        return step;
    }
    step.againAfter = step.attempt * kFollowUpSpacing;
    step.logLine = "[beta] report failed (" + reason + "); retrying in " +
                   std::to_string(static_cast<long long>(*step.againAfter)) + "s";
    return step;
}

namespace HealthChangeReport {

// Takes the ids by value so it can sort its own copy: the same ids in another order give the same
// signature. Overall "warn", ids "b" and "a", and cause "x" under "a" give "warn|a|b|a=x".
std::string signature(const std::string& overall, std::vector<std::string> ids,
                      const std::map<std::string, std::string>& causes) {
    std::sort(ids.begin(), ids.end());
    std::string out = overall;
    for (const auto& id : ids) out += "|" + id;
    for (const auto& [key, cause] : causes) out += "|" + key + "=" + cause;
    return out;
}

}  // namespace HealthChangeReport

bool healthChangeDue(HealthChangeState& state, bool termsAccepted, const HealthReading& reading,
                     std::chrono::system_clock::time_point now) {
    // Leaves the state untouched, so a reading without an overall status does not use up the
    // first-reading report.
    if (!termsAccepted || !reading.healthOverall) return false;
    const std::string sig =
        HealthChangeReport::signature(*reading.healthOverall, reading.healthAttentionIDs, reading.healthAttentionCauses);
    // The first report does not set lastChangeAt, so a change straight after it is not held back
    // by the spacing.
    if (!state.firstReadingReported) {
        state.firstReadingReported = true;
    } else {
        if (state.signature == sig) return false;
        if (state.lastChangeAt) {
            const double since = std::chrono::duration<double>(now - *state.lastChangeAt).count();
            // The old signature stays, so a lasting change still differs at later readings and is
            // reported once the hour has passed. If health goes back to the reported state before
            // that, nothing is sent.
            if (since < kChangeSpacing) return false;
        }
        state.lastChangeAt = now;
    }
    state.signature = sig;
    return true;
}

}  // namespace jev
