/*
 * Carries a health report from its gate to its follow-ups. A heartbeat checks the e-mail gate,
 * asks the local runtime for its health, gathers the body on the main thread and hands it to the
 * sender; the reply comes back to the main thread, where it may schedule the next heartbeat. Each
 * hop between threads checks a life token before touching the reporter again. The follow-up
 * counter and the change state are the only data kept from one report to the next, and both are
 * used on the main thread.
 */
#include "reports/health_reporter.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/clean_stop.h"
#include "app/files.h"
#include "app/features/reports_api.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "platform/scheduler.h"
#include "reports/install_id.h"
#include "reports/report_site.h"

#ifndef JEV_RIG_ACCOUNT_EMAIL
#error "JEV_RIG_ACCOUNT_EMAIL is a build setting"
#endif

namespace jev {

namespace {

constexpr double kSnapshotTimeout = 5;
constexpr const char* kLastUpdateFailure = "jevLastUpdateFailure";
constexpr const char* kLastRuntimeFailure = "jevLastRuntimeFailure";

// A process environment value as given (not trimmed); "" when unset.
std::string environmentValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// A missing file, broken JSON or a value that is not an object all mean no known stop. Parsing
// runs with exceptions off, so bad text gives a discarded value instead of a throw.
std::optional<CleanStop> lastCleanStop(const std::filesystem::path& support) {
    const auto text = readFile(support / CleanStop::kFileName);
    if (!text) return std::nullopt;
    const auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return CleanStop::from(parsed);
}

}  // namespace

HealthReporter::HealthReporter(HealthReportHost& host, ReportsApi& reports, ReportSender& sender)
    : host_(host), reports_(reports), sender_(sender), snapshotEngine_(1) {}

HealthReporter::~HealthReporter() = default;

nlohmann::json HealthReporter::setupReport() { return jev::setupReport(setupFacts().held(), host_.setupAppFacts()); }

// Follow-ups come back through here too, so switching reports off or changing the address takes
// effect on a retry that is already scheduled.
void HealthReporter::sendBetaHeartbeat() {
    const ReportNames names = host_.names();
    const auto email = healthReportEmail(reports_.healthReportsOn(), names.adminAccountEmail,
                                         host_.envValue("JEV_ADMIN_EMAIL"), JEV_RIG_ACCOUNT_EMAIL,
                                         environmentValue("JEV_DOMO_SEED_ACCOUNT_EMAIL"));
    if (!email) return;
    // The completions hold the host, which outlives this part, and reach this part only while it lives.
    stackHealthSnapshot([this, host = &host_, life = life_.weak(), email = *email](std::optional<nlohmann::json> snapshot) {
        // Held by shared pointer so that copying the callback on its way to the main thread does
        // not copy the whole JSON object.
        auto held = std::make_shared<std::optional<nlohmann::json>>(std::move(snapshot));
        // The body reads fields the main thread owns: it is gathered there.
        host->onMainWhileAlive([this, life, email, held] {
            // The token is tested on the main thread, right before use; a test on the request's
            // thread could be out of date by the time this runs.
            if (life.alive()) sendWithSnapshot(email, std::move(*held));
        });
    });
}

void HealthReporter::stackHealthSnapshot(std::function<void(std::optional<nlohmann::json>)> completion) {
    const std::string port = host_.envValue("JEV_DOMO_API_PORT").value_or("8111");
    // The port goes straight into the URL, so only digits are accepted. The default applies when
    // no value is given; a value that is present but empty ends here without a snapshot.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
        completion(std::nullopt);
        return;
    }
    HttpRequest request;
    request.url = "http://127.0.0.1:" + port + "/health";
    request.timeoutSeconds = kSnapshotTimeout;
    snapshotEngine_.send(std::move(request), [completion = std::move(completion)](HttpResponse response) {
        std::optional<nlohmann::json> snapshot;
        // The HTTP status is not consulted: an answer counts if its body is a JSON object that
        // names a version. Anything else leads to a report without a stack version, which
        // settleReply may follow up.
        if (response.answered) {
            auto parsed = nlohmann::json::parse(response.body, nullptr, false);
            if (!parsed.is_discarded() && parsed.is_object() && snapshotVersion(parsed)) snapshot = std::move(parsed);
        }
        completion(std::move(snapshot));
    });
}

// Runs on the main thread, because the host's fields are owned there. The values are read after
// the snapshot has arrived, so they are current at the time of sending.
void HealthReporter::sendWithSnapshot(const std::string& email, std::optional<nlohmann::json> snapshot) {
    const std::filesystem::path support = host_.applicationSupportURL();
    const ReportNames names = host_.names();
    Defaults& defaults = host_.defaults();
    HealthReportInput in;
    in.installID = ReportFiles::healthReportInstallID(support);
    in.email = email;
    in.operatorName = names.operatorName;
    in.jevName = names.jevName;
    in.surfaces = host_.recordedSurfaces();
    in.appVersion = host_.bundledAppVersion();
    in.snapshot = std::move(snapshot);
    in.updateFailure = defaults.value(kLastUpdateFailure);
    in.lastFailure = defaults.value(kLastRuntimeFailure);
    in.runtimeMode = host_.envValue("JEV_DOMO_RUNTIME");
    in.installedVersion = host_.installedAppVersion();
    in.freeDiskGB = freeDiskGB(host_.freeDiskBytes(support));
    in.health = reports_.health();
    in.dreamHealth = host_.dreamHealth();
    in.deadProducers = host_.deadProducers();
    in.termsAccepted = host_.termsCurrentAccepted();
    // Without the terms the set-up facts are not even collected; healthReportBody leaves the key
    // out as well.
    if (in.termsAccepted) in.setup = setupReport();
    std::error_code ec;
    // The error_code form does not throw: a path that cannot be examined counts as not stopped.
    in.operatorStopped = std::filesystem::exists(support / ".operator-stopped", ec);
    in.lastStop = lastCleanStop(support);
    in.secrets = host_.secrets();

    const HealthReportBody built = healthReportBody(in);
    // Does not wait for delivery. A settled record is not in the body, so a failed send loses
    // nothing that a retry would need.
    if (built.updateFailureSettled) defaults.remove(kLastUpdateFailure);
    // Read from the input, since the snapshot parameter was moved into it above. The reply handler
    // needs it to tell whether the runtime's version was part of the report.
    const std::optional<std::string> stack = snapshotVersion(in.snapshot);
    sender_.send(SiteReport::healthReport, built.body, in.appVersion, [this] { return reports_.localOnlyIsOn(); },
                 [this, host = &host_, life = life_.weak(), stack](SiteReply reply) {
                     if (reply.outcome != SiteReply::Outcome::sent) return;  // nothing left: no retry
                     const long status = reply.response.answered ? reply.response.status : 0;
                     std::string error = reply.response.answered ? "" : reply.response.error;
                     // heartbeatReply takes an empty error to mean that a status arrived; without
                     // this text a silent failure would be logged as "HTTP 0".
                     if (!reply.response.answered && error.empty()) error = "no answer";
                     host->onMainWhileAlive([this, life, status, error, stack] {
                         if (life.alive()) settleReply(status, error, stack);
                     });
                 });
}

void HealthReporter::settleReply(long status, const std::string& error, const std::optional<std::string>& stack) {
    const HeartbeatReplyStep step = heartbeatReply(attempt_, status, error, host_.bundledAppVersion(), stack);
    // Stored before the timer is set, as the next heartbeat's reply continues from this count.
    attempt_ = step.attempt;
    logLine(step.logLine);
    if (step.againAfter)
        host_.scheduler().after(*step.againAfter, [this, life = life_.weak()] {
            if (life.alive()) sendBetaHeartbeat();
        });
}

// A change goes out as an ordinary full report, so the e-mail gate applies to it and its
// follow-ups use the same counter as any other heartbeat.
void HealthReporter::reportHealthChangeIfDue(std::chrono::system_clock::time_point now) {
    if (healthChangeDue(change_, host_.termsCurrentAccepted(), reports_.health(), now)) sendBetaHeartbeat();
}

}  // namespace jev
