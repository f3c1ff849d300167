#pragma once
// The set-up pages' messages and links over the application object and the product's shell.
#include "setup/setup_routes_host.h"

namespace jev {

class JevDomoApp;
class Shell;

class AppSetupRoutesHost final : public SetupRoutesHost {
public:
    // `shell`: the product's shell, which opens the compact window with the way in a landing left; without it
    // (a test's own window service) the compact window opens through the shell's face, without that way in.
    explicit AppSetupRoutesHost(JevDomoApp& app, Shell* shell = nullptr) : app_(app), shell_(shell) {}

    SetupApi& setup() override;
    ModelsApi& models() override;
    CaptureApi& capture() override;
    RestoreApi& restore() override;
    Defaults& defaults() override;
    std::string displayName() override;
    bool onboardingComplete() override;
    std::optional<std::string> mcpToken() override;
    std::optional<std::string> envValue(const std::string& key) override;
    std::optional<std::filesystem::path> deployDir() override;
    bool termsAccepted() override;
    void recordTermsAccepted() override;
    void setTelepathy(bool on, std::function<void(const std::optional<SetupRequestError>&)> completion) override;
    void draftTelepathySelection(bool on) override;
    bool runtimeStartFailed() override;
    void reviveRuntime() override;
    void requestForceRebuild() override;
    void ensureFreshResidentSession(std::function<void(bool)> report) override;
    void copySecretToClipboard(const std::string& text) override;
    void showAlert(const AlertSpec& alert) override;
    void setStatus(const std::string& text) override;
    void showCompactWindow(const std::string& view, bool withWayIn) override;

private:
    JevDomoApp& app_;
    Shell* shell_;
};

}  // namespace jev
