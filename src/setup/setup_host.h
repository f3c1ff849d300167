#pragma once
// What the set-up road's steps ask of the services around set-up: the application's facts and files, the model
// choice, the tools, the runtime's API, the status line and the main window's page. The wiring implements it
// (src/wiring/app_setup_host.*); tests record it in a few lines.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/surface_changes_view.h"
#include "app/result.h"

namespace jev {

class Defaults;
class ModelsApi;
using Json = nlohmann::json;

class SetupHost {
public:
    virtual ~SetupHost() = default;

    // ---- The application's facts and files ----
    // The assistant's name as texts use it.
    virtual std::string displayName() = 0;
    virtual Defaults& defaults() = 0;
    // The runtime holds the key set-up saved; set-up has ended.
    virtual bool tokenSaved() = 0;
    virtual bool onboardingComplete() = 0;
    // A value of the deploy folder's .env, none when missing.
    virtual std::optional<std::string> envValue(const std::string& key) = 0;
    virtual std::optional<std::string> mcpToken() = 0;
    // Merges the given members into the state file.
    virtual void updateStateFile(const Json& fields) = 0;
    // A backup restore waits to be run by set-up.
    virtual bool restorePending() = 0;
    // The current terms are accepted; records their acceptance now, also in the state file.
    virtual bool termsAccepted() = 0;
    virtual void recordTermsAccepted() = 0;

    // ---- The services set-up leads the operator through ----
    // The model choice and its checks.
    virtual ModelsApi& models() = 0;
    // The Claude app is on this computer; what changed in the tools found since the last connection.
    virtual bool claudeDesktopPresent() = 0;
    virtual SurfaceChangesView surfaceChangesView(const std::vector<std::string>& availableSurfaces) = 0;
    // A request to the runtime's API with the resident session; the completion runs off the main thread.
    virtual void requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                             std::function<void(Result<Json>)> completion) = 0;
    // One report of the set-up facts noted so far.
    virtual void reportSetupFact() = 0;

    // ---- The shell ----
    // The status line under the window's title; whether the shell shows work under way.
    virtual void setStatus(const std::string& text) = 0;
    virtual bool shellBusy() = 0;
    // While the application is not in front: asks for the operator's attention and raises the main window
    // without taking the focus.
    virtual void drawAttentionQuietly() = 0;
    // Calls the page function `function` of the main window's page with `value`; nothing while no page is shown.
    virtual void answerPage(const std::string& function, const Json& value) = 0;
};

}  // namespace jev
