#pragma once
// Services of health, diagnostics and reports.
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/feedback_attachment.h"
#include "app/features/owned_state.h"

namespace jev {

// The local-only mode values of the runtime's .env as the launch read them, owned by the reports service.
struct LocalOnlyConfiguration {
    std::optional<std::string> localOnlyConfiguredFlag;
    std::optional<std::string> localOnlyConfiguredHome;

    bool operator==(const LocalOnlyConfiguration&) const = default;
};

// The latest reading of the runtime's health, owned by the reports service (main thread; memory only).
struct HealthReading {
    // The runtime's own overall status ("status" of the last health reply).
    std::optional<std::string> healthOverall;
    // Failing checks ("degraded" or "down"), whoever owns them.
    std::int64_t healthAttention = 0;
    // The health shown to the operator, and how many failing checks the operator must act on.
    std::optional<std::string> menuHealth;
    std::int64_t healthNeedsYou = 0;
    // Ids of the failing checks, sorted, at most 12.
    std::vector<std::string> healthAttentionIDs;
    // The filtered detail of the failing checks and of their models (JSON objects; none: empty).
    std::shared_ptr<const nlohmann::json> healthAttentionDetail;
    std::shared_ptr<const nlohmann::json> healthReportModels;
    // Check key to cause of the failing checks.
    std::map<std::string, std::string> healthAttentionCauses;

    bool operator==(const HealthReading& other) const;
};

class ReportsApi {
public:
    virtual ~ReportsApi() = default;

    // ---- The local-only values (main thread) ----
    const LocalOnlyConfiguration& localOnly() const { return localOnly_.value(); }
    using LocalOnlyObserver = OwnedState<LocalOnlyConfiguration>::Observer;
    std::size_t onLocalOnlyChanged(LocalOnlyObserver fn) { return localOnly_.observe(std::move(fn)); }
    void removeLocalOnlyObserver(std::size_t id) { localOnly_.remove(id); }
    // The launch hands over the .env's JEV_LOCAL_ONLY and JEV_HOME.
    void noteLocalOnlyConfiguration(const std::optional<std::string>& flag, const std::optional<std::string>& home) {
        localOnly_.change([&](LocalOnlyConfiguration& c) {
            c.localOnlyConfiguredFlag = flag;
            c.localOnlyConfiguredHome = home;
        });
    }

    // ---- The health reading (main thread) ----
    const HealthReading& health() const { return health_.value(); }
    using HealthObserver = OwnedState<HealthReading>::Observer;
    std::size_t onHealthChanged(HealthObserver fn) { return health_.observe(std::move(fn)); }
    void removeHealthObserver(std::size_t id) { health_.remove(id); }
    // Whether health reports may be sent now: the .env's JEV_TELEMETRY is not exactly "0" and no
    // "health-reports-off" entry is in the support folder. Read afresh on every call.
    virtual bool healthReportsOn() { return false; }
    // Whether <support>/tool-has-talked holds this install's id (a tool has talked to the runtime).
    virtual bool toolTalkRemembered() { return false; }

    // Whether Local-only mode is on now (the environment, the launch's .env value, a marker entry).
    bool localOnlyIsOn() const;

    virtual void sendBetaHeartbeat() = 0;
    // A new set-up fact was noted: one health report for any number of calls made before it is sent.
    virtual void reportSetupFact() {}
    // Deletes <support>/install-id so that the next report gets a new install id; failures are ignored.
    virtual void forgetHealthReportInstallID() = 0;
    virtual void refreshHealthOverall() = 0;

    // The feedback page's send: the trimmed message, the page's attachment objects and whether the connected-tools
    // record goes with them. `report` answers the page (success and a reason, "" when none). Until the feedback
    // service is built nothing is sent, and the page hears that it was not.
    virtual void sendFeedbackFromPage(const std::string& message, const nlohmann::json& attachments,
                                      bool connectedTools, std::function<void(bool ok, const std::string& reason)> report) {
        (void)message, (void)attachments, (void)connectedTools;
        if (report) report(false, "");
    }

    // ---- The welcome e-mail and postbox letters (main thread) ----
    // Asks the product site once per install to send the welcome e-mail, when reports are allowed and the operator
    // runs on the hosted model.
    virtual void sendWelcomeEmail() {}
    // Sends a letter the operator approved ({memory_id, title, body}); problems show the "Postbox" alert.
    virtual void sendLetter(const nlohmann::json& letter) { (void)letter; }
    // True while a letter is with the product site.
    virtual bool postboxBusy() const { return false; }

    // ---- The connected-tools record a feedback message may carry ----
    // The attachment "jev-connected-tools.json" from the surfaces manifest and the run's facts; none when it cannot
    // be built. None until the feedback service is built.
    virtual std::optional<FeedbackAttachment> connectedToolsRecord(const nlohmann::json& manifest,
                                                                   const std::string& appVersion,
                                                                   const std::string& persona,
                                                                   const std::vector<std::string>& protectedTools,
                                                                   const std::set<std::string>& asked,
                                                                   const std::set<std::string>& tried,
                                                                   std::chrono::system_clock::time_point at) {
        (void)manifest, (void)appVersion, (void)persona, (void)protectedTools, (void)asked, (void)tried, (void)at;
        return std::nullopt;
    }

protected:
    // The owner's change of the reading; observers hear of it when something changed.
    void changeHealth(const std::function<void(HealthReading&)>& apply) { health_.change(apply); }

private:
    OwnedState<LocalOnlyConfiguration> localOnly_;
    OwnedState<HealthReading> health_;
};

}  // namespace jev
