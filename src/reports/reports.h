#pragma once
// The reports service: the health reading of every state tick (the operator's summary, the filtered failing
// checks, the first tool check-in), the reports' gate and shape toward the product site, the install id and the
// reports switch. The parts are pure functions (health_reading, health_for_you, heartbeat_check_detail), the
// report files (install_id) and the one sender (report_site); this face runs them on the main thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/features/reports_api.h"
#include "app/result.h"
#include "platform/life_token.h"
#include "reports/feedback.h"
#include "reports/health_reporter.h"
#include "reports/letters.h"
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
    // The record of how the tools are connected, for a feedback message that asks for it.
    virtual std::optional<FeedbackAttachment> connectedToolsRecordForFeedback() = 0;
    // What the welcome e-mail and the postbox letters read and call besides the names (see LettersHost).
    virtual std::string modelProvider() = 0;
    virtual std::set<std::string> welcomeSurfaces() = 0;
    virtual bool welcomeEmailSent() = 0;
    virtual void setWelcomeEmailSent() = 0;
    virtual void markLetterSent(std::int64_t memoryID) = 0;
    virtual void postboxFailureAlert(const std::string& sentence) = 0;
};

class Reports : public ReportsApi, private FeedbackHost, private LettersHost {
public:
    Reports(ReportsHost& host, HealthReportHost& healthReportHost);
    ~Reports() override;

    void refreshHealthOverall() override;
    void sendBetaHeartbeat() override;
    void reportSetupFact() override;
    void forgetHealthReportInstallID() override;
    bool healthReportsOn() override;
    bool toolTalkRemembered() override;
    void sendFeedbackFromPage(const std::string& message, const nlohmann::json& attachments, bool connectedTools,
                              std::function<void(bool ok, const std::string& reason)> report) override;
    void sendWelcomeEmail() override;
    void sendLetter(const nlohmann::json& letter) override;
    bool postboxBusy() const override;
    std::optional<FeedbackAttachment> connectedToolsRecord(const nlohmann::json& manifest, const std::string& appVersion,
                                                           const std::string& persona,
                                                           const std::vector<std::string>& protectedTools,
                                                           const std::set<std::string>& asked,
                                                           const std::set<std::string>& tried,
                                                           std::chrono::system_clock::time_point at) override;

    std::string healthReportInstallID();
    HealthReporter& healthReport() { return healthReport_; }
    // One report to the product site through the one sender and its gate.
    void sendReport(SiteReport report, const nlohmann::json& body, std::function<void(SiteReply)> completion) override;

private:
    // Main thread: the reading of one answer (none for a failed request).
    void applyHealthReply(const nlohmann::json* reply);
    void refreshHealthReportModels(bool wanted);
    // The feedback send's surroundings are this service's.
    std::optional<FeedbackAttachment> connectedToolsRecordForFeedback() override;
    std::string adminEmail() override;
    std::string bundledAppVersion() override;
    void onMainWhileAlive(std::function<void()> fn) override;
    // The letters' surroundings are this service's too.
    std::optional<std::string> envValue(const std::string& key) override;
    std::string adminAccountEmail() override;
    std::string operatorName() override;
    std::string jevName() override;
    std::string modelProvider() override;
    std::set<std::string> welcomeSurfaces() override;
    bool welcomeEmailSent() override;
    void setWelcomeEmailSent() override;
    void markLetterSent(std::int64_t memoryID) override;
    void postboxFailureAlert(const std::string& sentence) override;

    ReportsHost& host_;
    HealthReportHost& healthReportHost_;
    // Before the sender: the sender's engine ends (and with it every reply) before these parts go.
    FeedbackSender feedback_{*this};
    WelcomeEmail welcome_{*this};
    Postbox postbox_{*this};
    ReportSender sender_;
    HealthReporter healthReport_;
    LifeToken life_;
};

}  // namespace jev
