/*
 * Declares the adapter that lets the install step work against an interface while the application
 * does the work, with each override forwarding to one owner.
 */
#pragma once
// The install step's surroundings over the application object.
#include "setup/road/install_step.h"

namespace jev {

class JevDomoApp;

class AppInstallHost final : public InstallStepHost {
public:
    explicit AppInstallHost(JevDomoApp& app) : app_(app) {}

    RuntimeApi& runtime() override;
    std::optional<std::filesystem::path> deployDir() override;
    void setDeployDir(const std::filesystem::path& dir) override;
    std::optional<std::filesystem::path> prepareRuntime() override;
    std::optional<std::string> installedAppVersion() override;
    std::string bundledAppVersion() override;
    std::filesystem::path applicationSupportDir() override;
    void showTermsGate() override;
    void noteUpdateStarted() override;
    void whenHoldPainted(std::function<void()> work) override;
    void holdForStartup() override;
    void setBusy(bool busy) override;
    void showWindow() override;
    bool mainWindowExists() override;
    void openURL(const std::string& url) override;
    void openSettingsPane(SettingsPane pane) override;

private:
    // Not owned: the application must outlive this host. As the only member, it leaves the host
    // with no state that could fall out of step.
    JevDomoApp& app_;
};

}  // namespace jev
