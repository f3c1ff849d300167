#pragma once
// The set-up road's surroundings over the application object, and the wizard built with them.
#include <memory>

#include "setup/setup_host.h"
#include "setup/setup_wizard.h"

namespace jev {

class JevDomoApp;

class AppSetupHost final : public SetupHost {
public:
    explicit AppSetupHost(JevDomoApp& app) : app_(app) {}

    std::string displayName() override;
    Defaults& defaults() override;
    bool tokenSaved() override;
    bool onboardingComplete() override;
    std::optional<std::string> envValue(const std::string& key) override;
    std::optional<std::string> mcpToken() override;
    void updateStateFile(const Json& fields) override;
    bool restorePending() override;
    bool termsAccepted() override;
    void recordTermsAccepted() override;
    ModelsApi& models() override;
    bool claudeDesktopPresent() override;
    SurfaceChangesView surfaceChangesView(const std::vector<std::string>& availableSurfaces) override;
    void requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                     std::function<void(Result<Json>)> completion) override;
    void reportSetupFact() override;
    void setStatus(const std::string& text) override;
    bool shellBusy() override;
    void drawAttentionQuietly() override;
    void answerPage(const std::string& function, const Json& value) override;

private:
    JevDomoApp& app_;
};

// The wizard's parts as the product runs them: this host, and the stand-ins of the road's parts not built yet
// (each logged once as "[wiring] stand-in: setup.<part>").
SetupParts wiredSetupParts(JevDomoApp& app);
std::unique_ptr<SetupApi> makeWiredSetup(JevDomoApp& app);

}  // namespace jev
