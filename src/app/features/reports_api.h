#pragma once
// Services of health, diagnostics and reports.
#include <cstddef>
#include <chrono>
#include <functional>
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

private:
    OwnedState<LocalOnlyConfiguration> localOnly_;
};

}  // namespace jev
