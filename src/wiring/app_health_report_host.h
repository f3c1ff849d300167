#pragma once
// The health report's surroundings over the application: names, the recorded tools, versions, disk space, the
// engine's records, the set-up side of the report and the values that never leave the machine.
#include "reports/health_reporter.h"

namespace jev {

class JevDomoApp;

class AppHealthReportHost final : public HealthReportHost {
public:
    explicit AppHealthReportHost(JevDomoApp& app) : app_(app) {}
    std::filesystem::path applicationSupportURL() override;
    std::optional<std::string> envValue(const std::string& key) override;
    std::string bundledAppVersion() override;
    bool termsCurrentAccepted() override;
    Scheduler& scheduler() override;
    Defaults& defaults() override;
    ReportNames names() override;
    std::vector<std::string> recordedSurfaces() override;
    std::optional<std::string> installedAppVersion() override;
    std::optional<std::uint64_t> freeDiskBytes(const std::filesystem::path& path) override;
    std::optional<nlohmann::json> dreamHealth() override;
    std::optional<nlohmann::json> deadProducers() override;
    SetupAppFacts setupAppFacts() override;
    std::vector<std::string> secrets() override;
    void onMainWhileAlive(std::function<void()> fn) override;

private:
    JevDomoApp& app_;
};

}  // namespace jev
