#pragma once
// The reports service's surroundings over the application: the support folder, the .env, the local API client,
// the tray's activity count and the capture-pause sync that follows each health reading.
#include <memory>

#include "reports/reports.h"

namespace jev {

class JevDomoApp;

class AppReportsHost final : public ReportsHost {
public:
    explicit AppReportsHost(JevDomoApp& app) : app_(app) {}
    std::filesystem::path applicationSupportURL() override;
    std::optional<std::string> envValue(const std::string& key) override;
    std::string bundledAppVersion() override;
    bool termsCurrentAccepted() override;
    void requestJSON(const std::string& path, double timeout, std::function<void(Result<nlohmann::json>)> completion) override;
    void onMainWhileAlive(std::function<void()> fn) override;
    void refreshActivityUnread() override;
    void syncCapturePauses() override;
    std::optional<FeedbackAttachment> connectedToolsRecordForFeedback() override;
    std::string modelProvider() override;
    std::set<std::string> welcomeSurfaces() override;
    bool welcomeEmailSent() override;
    void setWelcomeEmailSent() override;
    void markLetterSent(std::int64_t memoryID) override;
    void postboxFailureAlert(const std::string& sentence) override;

private:
    JevDomoApp& app_;
};

// The reports service with its host, as the wiring builds it.
std::unique_ptr<ReportsApi> makeWiredReports(JevDomoApp& app);

}  // namespace jev
