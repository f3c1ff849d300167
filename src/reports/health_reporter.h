#pragma once
// The health report to the product site: its gate, the runtime's open health snapshot, the body gathered on the
// main thread, the follow-ups after a report without the runtime's version or after a failure, and the
// health-change report after each reading. Main thread, but for the requests' own threads.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/http_engine.h"
#include "app/setup_facts.h"
#include "platform/life_token.h"
#include "reports/health_report.h"

namespace jev {

class Defaults;
class Scheduler;
class ReportSender;
class ReportsApi;

// The names a report carries: the account e-mail typed in set-up, the operator's and the assistant's names.
struct ReportNames {
    std::string adminAccountEmail;
    std::string operatorName;
    std::string jevName;
};

// What the health report asks of its surroundings.
class HealthReportHost {
public:
    virtual ~HealthReportHost() = default;
    virtual std::filesystem::path applicationSupportURL() = 0;
    virtual std::optional<std::string> envValue(const std::string& key) = 0;
    virtual std::string bundledAppVersion() = 0;
    virtual bool termsCurrentAccepted() = 0;
    virtual Scheduler& scheduler() = 0;
    virtual Defaults& defaults() = 0;
    virtual ReportNames names() = 0;
    virtual std::vector<std::string> recordedSurfaces() = 0;
    virtual std::optional<std::string> installedAppVersion() = 0;
    virtual std::optional<std::uint64_t> freeDiskBytes(const std::filesystem::path& path) = 0;
    // The engine state's last "dream_health" and "dead_producers" objects.
    virtual std::optional<nlohmann::json> dreamHealth() = 0;
    virtual std::optional<nlohmann::json> deadProducers() = 0;
    // The application's side of the set-up fields (all but the facts' own record).
    virtual SetupAppFacts setupAppFacts() = 0;
    // Values that never leave the machine: the MCP token, the admin password, the provider's key.
    virtual std::vector<std::string> secrets() = 0;
    virtual void onMainWhileAlive(std::function<void()> fn) = 0;
};

class HealthReporter {
public:
    // `reports`: the service's own reading, reports switch, install id and Local-only state; `sender`: the one
    // sender of reports to the product site.
    HealthReporter(HealthReportHost& host, ReportsApi& reports, ReportSender& sender);
    ~HealthReporter();
    HealthReporter(const HealthReporter&) = delete;
    HealthReporter& operator=(const HealthReporter&) = delete;

    // Starts one report when the gate lets it; returns at once.
    void sendBetaHeartbeat();
    // After every health reading, on the main thread.
    void reportHealthChangeIfDue(std::chrono::system_clock::time_point now);
    // The "setup" object of the report, from the facts as they are now.
    nlohmann::json setupReport();

    // The runtime's GET /health (5 s, no cookie): the object when it names a version, else none. The completion
    // runs on the request's thread, or at once when no address can be formed.
    void stackHealthSnapshot(std::function<void(std::optional<nlohmann::json>)> completion);

    int attempt() const { return attempt_; }

private:
    void sendWithSnapshot(const std::string& email, std::optional<nlohmann::json> snapshot);
    void settleReply(long status, const std::string& error, const std::optional<std::string>& stack);

    HealthReportHost& host_;
    ReportsApi& reports_;
    ReportSender& sender_;
    HttpEngine snapshotEngine_;
    int attempt_ = 0;
    HealthChangeState change_;
    LifeToken life_;
};

}  // namespace jev
