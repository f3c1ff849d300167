/*
 * Keeps the health reading up to date and hands feedback, letters and site reports to the parts
 * that send them. refreshHealthOverall asks the runtime, brings the reply to the main thread, and
 * applyHealthReply puts the new reading in place before it starts the work that depends on it.
 * Many of the remaining methods only forward to one of the two hosts, because this object is
 * itself the host of its feedback, welcome and postbox members. A reply can outlast the object, so
 * the callbacks carry a weak life token and test it before they touch the reading.
 */
#include "reports/reports.h"

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "app/setup_facts.h"
#include "app/text.h"
#include "reports/feedback_attachments.h"
#include "reports/health_reading.h"
#include "reports/heartbeat_check_detail.h"
#include "platform/scheduler.h"
#include "reports/install_id.h"

namespace jev {

namespace {
constexpr double kHealthTimeout = 20;

// Without a menu health and with nothing waiting, this reads "none, 0 for you".
std::string menuHealthWords(const HealthReading& r) {
    return (r.menuHealth ? *r.menuHealth : std::string("none")) + ", " + std::to_string(r.healthNeedsYou) + " for you";
}
}  // namespace

// sender_ is declared before healthReport_, so it is already constructed when the reporter
// receives it.
Reports::Reports(ReportsHost& host, HealthReportHost& healthReportHost)
    : host_(host), healthReportHost_(healthReportHost), healthReport_(healthReportHost, *this, sender_) {}

// Members are destroyed in reverse order of declaration: life_ goes first, which ends the weak
// tokens, then healthReport_, then sender_, and only then the feedback, welcome and postbox parts.
// Moving a field in the class changes this order.
Reports::~Reports() = default;

void Reports::refreshHealthOverall() {
    host_.requestJSON("/jev/health", kHealthTimeout, [this, life = life_.weak()](Result<nlohmann::json> reply) {
        // The inner callback captures this pointer, so copying the callback does not copy the
        // JSON. An optional left empty marks a failed request and reaches applyHealthReply as a
        // null pointer.
        auto answer = std::make_shared<std::optional<nlohmann::json>>();
        if (reply.ok()) *answer = std::move(reply.value());
        host_.onMainWhileAlive([this, life, answer] {
            if (!life.alive()) return;
            applyHealthReply(*answer ? &**answer : nullptr);
        });
    });
}

void Reports::applyHealthReply(const nlohmann::json* reply) {
    // A copy, because changeHealth replaces the held reading and the old values are still needed
    // for the comparison below.
    const HealthReading before = health();
    HealthReplyOutcome outcome = readHealthReply(reply, before);
    changeHealth([&](HealthReading& r) { r = outcome.reading; });
    // Logged only when one of the two values changed, so ticks that repeat the same reading add no
    // lines.
    if (health().menuHealth != before.menuHealth || health().healthNeedsYou != before.healthNeedsYou)
        logLine("[health] menu health: " + menuHealthWords(health()));
    if (outcome.checksRead) {
        refreshHealthReportModels(outcome.modelsWanted);
        // The set-up report learns that a reading arrived, and a tool's first check-in is remembered.
        setupFacts().change([](SetupFactsHeld& held) {
            held.healthRead = true;
            return true;
        });
        if (outcome.toolCheckedIn) ReportFiles::noteToolCheckIn(host_.applicationSupportURL());
    }
    // These steps run after a failed request too. They come last so that the new reading is
    // already in place.
    healthReport_.reportHealthChangeIfDue(healthReportHost_.scheduler().now());
    host_.refreshActivityUnread();
    host_.syncCapturePauses();
}

void Reports::refreshHealthReportModels(bool wanted) {
    if (!wanted) return;  // the reading emptied the model detail already
    host_.requestJSON("/jev/health/report-models", kHealthTimeout, [this, life = life_.weak()](Result<nlohmann::json> reply) {
        std::shared_ptr<const nlohmann::json> models;
        // After a failed request the pointer stays null, and that null then replaces the model
        // detail held so far.
        if (reply.ok()) models = std::make_shared<const nlohmann::json>(HeartbeatCheckDetail::models(reply.value()));
        host_.onMainWhileAlive([this, life, models] {
            if (!life.alive()) return;
            changeHealth([&](HealthReading& r) { r.healthReportModels = models; });
        });
    });
}

void Reports::sendBetaHeartbeat() { healthReport_.sendBetaHeartbeat(); }

void Reports::reportSetupFact() {
    // The callback tests the life token first, so a call that comes after this object has gone
    // does nothing.
    queueSetupReport(setupFacts(), host_.termsCurrentAccepted(), [this, life = life_.weak()] {
        if (life.alive()) sendBetaHeartbeat();
    });
}

void Reports::forgetHealthReportInstallID() { ReportFiles::forgetHealthReportInstallID(host_.applicationSupportURL()); }

bool Reports::healthReportsOn() {
    return ReportFiles::healthReportsOn(host_.envValue("JEV_TELEMETRY"), host_.applicationSupportURL());
}

bool Reports::toolTalkRemembered() { return ReportFiles::toolTalkRemembered(host_.applicationSupportURL()); }

std::string Reports::healthReportInstallID() { return ReportFiles::healthReportInstallID(host_.applicationSupportURL()); }

void Reports::sendReport(SiteReport report, const nlohmann::json& body, std::function<void(SiteReply)> completion) {
    // ReportSender::send asks the Local-only question before it returns and does not keep the
    // function, so capturing this needs no life token here.
    sender_.send(report, body, host_.bundledAppVersion(), [this] { return localOnlyIsOn(); }, std::move(completion));
}

// ---- Feedback ------------------------------------------------------------------------------------------------------

void Reports::sendFeedbackFromPage(const std::string& message, const nlohmann::json& attachments, bool connectedTools,
                                   std::function<void(bool ok, const std::string& reason)> report) {
    feedback_.sendFromPage(message, attachments, connectedTools, std::move(report));
}

std::optional<FeedbackAttachment> Reports::connectedToolsRecord(const nlohmann::json& manifest,
                                                                const std::string& appVersion,
                                                                const std::string& persona,
                                                                const std::vector<std::string>& protectedTools,
                                                                const std::set<std::string>& asked,
                                                                const std::set<std::string>& tried,
                                                                std::chrono::system_clock::time_point at) {
    return FeedbackAttachments::connectedToolsRecord(manifest, appVersion, persona, protectedTools, asked, tried, at);
}

// The feedback part asks without arguments and gets the host's record; the overload above builds
// one from the values it is given.
std::optional<FeedbackAttachment> Reports::connectedToolsRecordForFeedback() {
    return host_.connectedToolsRecordForFeedback();
}
// An unset or blank variable gives an empty address.
std::string Reports::adminEmail() { return trimWhitespaceAndNewlines(host_.envValue("JEV_ADMIN_EMAIL").value_or("")); }
std::string Reports::bundledAppVersion() { return host_.bundledAppVersion(); }
void Reports::onMainWhileAlive(std::function<void()> fn) { host_.onMainWhileAlive(std::move(fn)); }

// ---- The welcome e-mail and postbox letters ----------------------------------------------------------------------

void Reports::sendWelcomeEmail() { welcome_.send(); }
void Reports::sendLetter(const nlohmann::json& letter) { postbox_.sendLetter(letter); }
bool Reports::postboxBusy() const { return postbox_.busy(); }

std::optional<std::string> Reports::envValue(const std::string& key) { return host_.envValue(key); }
// The three names come from the health report's host, the rest of the letters' surroundings from
// host_. Each is asked for again on every call, so no copy here can go stale.
std::string Reports::adminAccountEmail() { return healthReportHost_.names().adminAccountEmail; }
std::string Reports::operatorName() { return healthReportHost_.names().operatorName; }
std::string Reports::jevName() { return healthReportHost_.names().jevName; }
std::string Reports::modelProvider() { return host_.modelProvider(); }
std::set<std::string> Reports::welcomeSurfaces() { return host_.welcomeSurfaces(); }
bool Reports::welcomeEmailSent() { return host_.welcomeEmailSent(); }
void Reports::setWelcomeEmailSent() { host_.setWelcomeEmailSent(); }
void Reports::markLetterSent(std::int64_t memoryID) { host_.markLetterSent(memoryID); }
void Reports::postboxFailureAlert(const std::string& sentence) { host_.postboxFailureAlert(sentence); }

}  // namespace jev
