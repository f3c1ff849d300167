#pragma once
// The reports service: the health reading of every state tick (the operator's summary, the filtered failing
// checks, the first tool check-in), the reports' gate and shape toward the product site, the install id and the
// reports switch. The parts are pure functions (health_reading, health_for_you, heartbeat_check_detail), the
// report files (install_id) and the one sender (report_site); this face runs them on the main thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/features/reports_api.h"
#include "app/result.h"
#include "platform/life_token.h"
#include "reports/health_reporter.h"
#include "reports/report_site.h"

namespace jev {

// What the reports service asks of its surroundings.
class ReportsHost {
public:
    virtual ~ReportsHost() = default;
    virtual std::filesystem::path applicationSupportURL() = 0;
    virtual std::optional<std::string> envValue(const std::string& key) = 0;
    virtual std::string bundledAppVersion() = 0;
    virtual bool termsCurrentAccepted() = 0;
    // A GET of the runtime's API through the local client; the completion runs off the main thread.
    virtual void requestJSON(const std::string& path, double timeout, std::function<void(Result<nlohmann::json>)> completion) = 0;
    virtual void onMainWhileAlive(std::function<void()> fn) = 0;
    // After every reading, in this order: the unread activity count, then the capture-pause sync (the tray's icon
    // and menu follow the reading through its observers).
    virtual void refreshActivityUnread() = 0;
    virtual void syncCapturePauses() = 0;
};

class Reports : public ReportsApi {
public:
    Reports(ReportsHost& host, HealthReportHost& healthReportHost);
    ~Reports() override;

    void refreshHealthOverall() override;
    void sendBetaHeartbeat() override;
    void reportSetupFact() override;
    void forgetHealthReportInstallID() override;
    bool healthReportsOn() override;
    bool toolTalkRemembered() override;

    std::string healthReportInstallID();
    HealthReporter& healthReport() { return healthReport_; }
    // One report to the product site through the one sender and its gate.
    void sendReport(SiteReport report, const nlohmann::json& body, std::function<void(SiteReply)> completion);

private:
    // Main thread: the reading of one answer (none for a failed request).
    void applyHealthReply(const nlohmann::json* reply);
    void refreshHealthReportModels(bool wanted);
    ReportsHost& host_;
    HealthReportHost& healthReportHost_;
    ReportSender sender_;
    HealthReporter healthReport_;
    LifeToken life_;
};

}  // namespace jev
