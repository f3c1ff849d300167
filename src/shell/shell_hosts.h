#pragma once
// What the shell's parts ask of the services around them, one host per part over the calls more than one part
// makes (ShellCore): ShellHost for the main window itself, StatusItemHost for the tray item, CompactWindowHost for
// the compact window's road to a loaded page, WindowDelegateHost for the close and focus rules, ShellRoutesHost for
// the shell's page actions and links. The wiring implements them over the application's services
// (src/wiring/app_shell_host.*); tests fake them in a few lines.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/surfaces_api.h"
#include "app/lantern_entry.h"
#include "app/result.h"

namespace jev {

struct Platform;
struct RuntimeStatus;
struct SetupSession;
struct SetupShellPage;
class AskApi;
class Defaults;
class RestoreApi;
class RuntimeApi;
class Scheduler;
class WebView;
using Json = nlohmann::json;

class ShellCore {
public:
    virtual ~ShellCore() = default;

    // ---- The application core ----
    virtual Platform& platform() = 0;
    virtual Scheduler& scheduler() = 0;
    virtual Defaults& defaults() = 0;
    // The assistant's name as texts use it.
    virtual std::string displayName() = 0;
    virtual std::optional<std::string> envValue(const std::string& key) = 0;
    // The runtime's key is saved (the runtime is installed).
    virtual bool hasToken() = 0;
    virtual bool onboardingComplete() = 0;
    // A request to the runtime's API with the session cookie; the completion runs off the main thread.
    virtual void requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                             std::function<void(Result<Json>)> completion) = 0;
    // Runs `fn` on the main thread unless the application went first.
    virtual void onMainWhileAlive(std::function<void()> fn) = 0;
    // The current terms wait for acceptance, and the page that asks for it.
    virtual bool heldForTerms() = 0;
    virtual void showTermsGate() = 0;
    virtual void enterSetupMode() = 0;

    // ---- The owners' state ----
    virtual const SetupSession& setupSession() = 0;
    virtual const RuntimeStatus& runtimeStatus() = 0;
    virtual bool updatingInFlight() = 0;
    // The runtime's connector state as the model choice last read it; none before the first reading.
    virtual std::optional<std::string> modelState() = 0;
    // A free place on the waitlist is ready for this computer (the tray's row and the model card follow it).
    virtual bool freePlaceReady() = 0;
    virtual void loadCurrentSetupPage() = 0;
};

// The main window, its page drawing, the Dock and login answers and the records of name and persona.
class ShellHost : public virtual ShellCore {
public:
    virtual void windowDidResignKey() = 0;
    // ---- Set-up ----
    virtual void loadReadyPage(bool firstDream) = 0;
    virtual void loadOnboardingHTML(const SetupShellPage& page) = 0;
    // The model step asked to reveal the window with its next page (asked once).
    virtual bool takeRevealOnNextStep() = 0;
    virtual void adoptRenamedJev(const std::string& name) = 0;
    virtual void adoptPersonaChoice(const Json& value, bool inContext) = 0;
    virtual void askPersonaOnce() = 0;
    // ---- The runtime and ask anywhere ----
    virtual void showStartupPage() = 0;
    // An "ask" link from outside.
    virtual void handleAskLink(const std::string& url) = 0;
    // ---- The desktop presence ----
    virtual void applyDockIconPreference() = 0;
    virtual void registerForLaunchAtLoginIfPossible() = 0;
    virtual std::filesystem::path applicationSupportURL() = 0;
};

// The tray item: the state its menu shows beyond the shared one, and the owners' commands its rows run.
class StatusItemHost : public virtual ShellCore {
public:
    virtual std::string bundledAppVersion() = 0;
    virtual bool loginItemNeedsApproval() = 0;
    // "docker" when the runtime runs in containers.
    virtual std::string domoRuntimeMode() = 0;
    virtual std::optional<std::string> adminPassword() = 0;
    // The runtime's health as the operator sees it, and the failing checks the operator must act on.
    virtual std::optional<std::string> menuHealth() = 0;
    virtual std::int64_t healthNeedsYou() = 0;
    // ---- Chat capture's pause ----
    virtual void loadHostCapturePauseIfUnknown() = 0;
    virtual bool capturePaused() = 0;
    virtual std::optional<std::string> capturePausedSince() = 0;
    virtual void toggleCapturePause() = 0;
    // ---- The connected tools an update left unfinished ----
    virtual std::optional<SurfacesApi::UnfinishedGuidanceRow> unfinishedGuidanceRow() = 0;
    virtual void finishUnfinishedGuidance() = 0;
    // ---- Commands ----
    virtual void startJev() = 0;
    virtual void promptRenameStack() = 0;
    virtual void showStartupProgress() = 0;
    virtual void openLoginItemSettings() = 0;
    virtual void confirmUninstall() = 0;
    // The "Talk to" row: the ask panel.
    virtual void talkToJev() = 0;
    // The "Switch to your free place…" row: the runtime's web settings on the AI models.
    virtual void openFreePlaceSettings() = 0;
    // "Check for updates…": a check the operator asked for.
    virtual void checkForUpdatesManual() = 0;
};

// The compact window: set-up's facts for its address, the runtime's gates and the resident session it loads with.
class CompactWindowHost : public virtual ShellCore {
public:
    virtual std::vector<std::pair<std::string, std::string>> connectedToolNames() = 0;
    virtual void loadUpdatingPage() = 0;
    // ---- The runtime ----
    virtual void checkHealth(std::function<void(bool)> completion) = 0;
    virtual void noteStartupPageLeft() = 0;
    // The entry a landing left, taken by this opening.
    virtual std::optional<LanternEntry> takePendingEntry() = 0;
    // The full web UI's address; none without a port.
    virtual std::optional<std::string> uiURL() = 0;
    // ---- The resident session ----
    virtual void ensureFreshResidentSession(std::function<void(bool)> report) = 0;
    virtual void ensureResidentSession(bool force, std::function<void(bool)> report) = 0;
    virtual void installSessionAuthScript(WebView* webView) = 0;
    virtual void injectSessionCookieIntoWebView(WebView* webView, std::function<void()> continuation) = 0;
    virtual std::optional<std::string> lastAuthFailureReason() = 0;
};

// The main window's close and focus rules.
class WindowDelegateHost : public virtual ShellCore {
public:
    virtual bool termsCurrentAccepted() = 0;
    virtual void applyResidentDockPolicy() = 0;
    // The resident polling (sign-in, the engine-state poll and the periodic work).
    virtual void startStatusPolling() = 0;
    // The free-credit offer's text; empty while it is open.
    virtual std::string freeCreditOffer() = 0;
};

// The shell's page actions and links reach several services: the host hands out their faces.
class ShellRoutesHost : public virtual ShellCore {
public:
    virtual std::filesystem::path operatorHomeURL() = 0;
    virtual std::optional<std::string> mcpToken() = 0;
    virtual void enterResidentMode() = 0;
    virtual AskApi& ask() = 0;
    virtual RuntimeApi& runtime() = 0;
    virtual RestoreApi& restore() = 0;
};

// Everything the shell asks of its surroundings, as the one object it owns: each part gets its own host.
class ShellHosts {
public:
    virtual ~ShellHosts() = default;
    virtual ShellHost& shellHost() = 0;
    virtual StatusItemHost& statusItemHost() = 0;
    virtual CompactWindowHost& compactWindowHost() = 0;
    virtual WindowDelegateHost& windowDelegateHost() = 0;
    virtual ShellRoutesHost& routesHost() = 0;
};

}  // namespace jev
