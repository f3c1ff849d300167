#pragma once
// Shared by the failure-record, self-heal, install-failure and migration tests: services that record what the
// code under test asked of them.
#include <optional>
#include <string>
#include <vector>

#include "app/features/reports_api.h"
#include "app/features/shell_api.h"
#include "runtime/install_failure.h"
#include "wiring/app_runtime_host.h"

namespace jev::test {

class CountingReports final : public ReportsApi {
public:
    int heartbeats = 0;
    void sendBetaHeartbeat() override { ++heartbeats; }
    void forgetHealthReportInstallID() override {}
    void refreshHealthOverall() override {}
};

class RecordingShell final : public ShellApi {
public:
    // Every page the code under test asked to show, in order.
    std::vector<Page> pages;
    const SetupShellPage& setupPage(std::size_t i) const { return std::get<SetupShellPage>(pages.at(i)); }
    int windowShown = 0;
    void showWindow() override { ++windowShown; }
    void ensureStatusItem() override {}
    void removeStatusItem() override {}
    bool hasStatusItem() const override { return false; }
    void rebuildMenu() override {}
    std::string statusLineText(JevState) override { return {}; }
    void refreshStatusIcon() override {}
    bool routeToWindowOwner(const std::string&) override { return false; }
    void showCompactWindow(const std::string&, const std::optional<std::string>&) override {}
    void showCompactWindowNow(const std::string&, const std::optional<std::string>&) override {}
    void applyClassicChrome() override {}
    void comeForward() override {}
    bool mainWindowExists() const override { return windowShown > 0; }
    bool mainWebViewHasPage() const override { return !pages.empty(); }
    std::optional<std::string> bundledText(const std::string&, const std::string&) override { return std::nullopt; }
    std::string lanternLastViewToRestore(const std::optional<std::string>& r) override { return r.value_or(""); }
    void drawPage(const Page& page) override { pages.push_back(page); }
};

// The set-up trouble page the classification hands a trouble to, recording what it was given.
class RecordingTroublePages final : public InstallTroublePages {
public:
    struct Shown {
        std::string kind, title, detail, retry;
        bool rollback = false;
    };
    std::vector<Shown> shown;
    std::string backURL = "jevdomo://soul";
    void loadSetupTrouble(const SetupTroubleWords::Trouble& trouble, const std::string& detail,
                          const std::string& retryURL, bool dockerRollback) override {
        shown.push_back({trouble.kind, trouble.title, detail, retryURL, dockerRollback});
    }
    std::string installTroubleBackURL() override { return backURL; }
};

// The install failure's handling on the application's own host and core, with the trouble page recorded.
struct InstallFailureOnApp {
    explicit InstallFailureOnApp(JevDomoApp& app) : core(app), host(app), failure(core, host, trouble) {}
    AppRuntimeCore core;
    AppRuntimeHost host;
    RecordingTroublePages trouble;
    InstallFailure failure;
};

}  // namespace jev::test
