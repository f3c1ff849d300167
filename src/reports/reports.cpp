#include "reports/reports.h"

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "app/setup_facts.h"
#include "reports/health_reading.h"
#include "reports/heartbeat_check_detail.h"
#include "platform/scheduler.h"
#include "reports/install_id.h"

namespace jev {

namespace {
constexpr double kHealthTimeout = 20;

std::string menuHealthWords(const HealthReading& r) {
    return (r.menuHealth ? *r.menuHealth : std::string("none")) + ", " + std::to_string(r.healthNeedsYou) + " for you";
}
}  // namespace

Reports::Reports(ReportsHost& host, HealthReportHost& healthReportHost)
    : host_(host), healthReportHost_(healthReportHost), healthReport_(healthReportHost, *this, sender_) {}

Reports::~Reports() = default;

void Reports::refreshHealthOverall() {
    host_.requestJSON("/jev/health", kHealthTimeout, [this, life = life_.weak()](Result<nlohmann::json> reply) {
        auto answer = std::make_shared<std::optional<nlohmann::json>>();
        if (reply.ok()) *answer = std::move(reply.value());
        host_.onMainWhileAlive([this, life, answer] {
            if (!life.alive()) return;
            applyHealthReply(*answer ? &**answer : nullptr);
        });
    });
}

void Reports::applyHealthReply(const nlohmann::json* reply) {
    const HealthReading before = health();
    HealthReplyOutcome outcome = readHealthReply(reply, before);
    changeHealth([&](HealthReading& r) { r = outcome.reading; });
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
    healthReport_.reportHealthChangeIfDue(healthReportHost_.scheduler().now());
    host_.refreshActivityUnread();
    host_.syncCapturePauses();
}

void Reports::refreshHealthReportModels(bool wanted) {
    if (!wanted) return;  // the reading emptied the model detail already
    host_.requestJSON("/jev/health/report-models", kHealthTimeout, [this, life = life_.weak()](Result<nlohmann::json> reply) {
        std::shared_ptr<const nlohmann::json> models;
        if (reply.ok()) models = std::make_shared<const nlohmann::json>(HeartbeatCheckDetail::models(reply.value()));
        host_.onMainWhileAlive([this, life, models] {
            if (!life.alive()) return;
            changeHealth([&](HealthReading& r) { r.healthReportModels = models; });
        });
    });
}

void Reports::sendBetaHeartbeat() { healthReport_.sendBetaHeartbeat(); }

void Reports::reportSetupFact() {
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
    sender_.send(report, body, host_.bundledAppVersion(), [this] { return localOnlyIsOn(); }, std::move(completion));
}

}  // namespace jev
