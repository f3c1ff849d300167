/*
 * Declares a single adapter that implements the five host interfaces of the shell's parts and also
 * ShellHosts, the interface that gives those hosts out. The shell asks ShellHosts for a host,
 * receives this same object seen through the matching base, and its calls then go to the
 * application. The object holds just a reference to JevDomoApp, so the parts share the
 * application's state without sharing any kept here. makeWiredShell joins the adapter to a Shell.
 */
#pragma once
// The shell's surroundings over the application: the hosts of its parts (the main window, the tray item, the
// compact window, the close rules, the page actions and links) as one object, over the application core and the
// other services. The one place the shell's parts reach JevDomoApp.
#include <memory>

#include "shell/shell_hosts.h"

namespace jev {

// Forward declarations suffice for the reference and for naming Shell in a return type. Code that
// destroys the returned unique_ptr needs the full Shell definition.
class JevDomoApp;
class Shell;
class ShellApi;

// When more than one base declares a virtual method with the same signature, the single override
// here serves them all. Changing such a signature in one base therefore splits the method, and
// each version then needs its own override.
class AppShellHost : public ShellHost,
                     public StatusItemHost,
                     public CompactWindowHost,
                     public WindowDelegateHost,
                     public ShellRoutesHost,
                     public ShellHosts {
public:
    // Stores the reference and makes no calls, so it places no demand on which services exist yet.
    // The methods do, since they reach through app_ each time.
    explicit AppShellHost(JevDomoApp& app) : app_(app) {}

    // ShellHosts: this object is every part's host.
    ShellHost& shellHost() override { return *this; }
    // Each accessor converts *this to another base, so the references point into one object and
    // die with it. None of them may be deleted or kept beyond the adapter.
    StatusItemHost& statusItemHost() override { return *this; }
    CompactWindowHost& compactWindowHost() override { return *this; }
    WindowDelegateHost& windowDelegateHost() override { return *this; }
    ShellRoutesHost& routesHost() override { return *this; }

    // ---- Shared by the parts ----
    Platform& platform() override;
    Scheduler& scheduler() override;
    Defaults& defaults() override;
    std::string displayName() override;
    std::optional<std::string> envValue(const std::string& key) override;
    bool hasToken() override;
    bool onboardingComplete() override;
    // The bearer that the surfaces host accepts is absent from this signature; the implementation
    // fills that place with nullopt.
    void requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                     std::function<void(Result<Json>)> completion) override;
    void onMainWhileAlive(std::function<void()> fn) override;
    bool heldForTerms() override;
    void showTermsGate() override;
    void enterSetupMode() override;
    // This and runtimeStatus return const references: the shell may read set-up and runtime state
    // but must change it through the action methods.
    const SetupSession& setupSession() override;
    const RuntimeStatus& runtimeStatus() override;
    bool updatingInFlight() override;
    std::optional<std::string> modelState() override;
    bool freePlaceReady() override;
    void loadCurrentSetupPage() override;

    // ---- The main window ----
    void windowDidResignKey() override;
    void loadReadyPage(bool firstDream) override;
    void loadOnboardingHTML(const SetupShellPage& page) override;
    bool takeRevealOnNextStep() override;
    void adoptRenamedJev(const std::string& name) override;
    void adoptPersonaChoice(const Json& value, bool inContext) override;
    void askPersonaOnce() override;
    void showStartupPage() override;
    void handleAskLink(const std::string& url) override;
    void applyDockIconPreference() override;
    void registerForLaunchAtLoginIfPossible() override;
    std::filesystem::path applicationSupportURL() override;

    // ---- The tray item ----
    std::string bundledAppVersion() override;
    // An optional text, unlike the plain count beside it: the menu has to handle having no health
    // text at all, whereas healthNeedsYou is a number it can compare directly.
    std::optional<std::string> menuHealth() override;
    std::int64_t healthNeedsYou() override;
    bool loginItemNeedsApproval() override;
    std::string domoRuntimeMode() override;
    std::optional<std::string> adminPassword() override;
    void loadHostCapturePauseIfUnknown() override;
    bool capturePaused() override;
    std::optional<std::string> capturePausedSince() override;
    void toggleCapturePause() override;
    // The row type is nested in SurfacesApi, so the tray item and the surfaces service share one
    // definition and no conversion is needed between them.
    std::optional<SurfacesApi::UnfinishedGuidanceRow> unfinishedGuidanceRow() override;
    void finishUnfinishedGuidance() override;
    void startJev() override;
    void promptRenameStack() override;
    void showStartupProgress() override;
    void openLoginItemSettings() override;
    void confirmUninstall() override;
    void talkToJev() override;
    void openFreePlaceSettings() override;
    void checkForUpdatesManual() override;

    // ---- The compact window ----
    std::vector<std::pair<std::string, std::string>> connectedToolNames() override;
    void loadUpdatingPage() override;
    void checkHealth(std::function<void(bool)> completion) override;
    void noteStartupPageLeft() override;
    std::optional<LanternEntry> takePendingEntry() override;
    std::optional<std::string> uiURL() override;
    // The bool given to report is the outcome; these methods return void, so returning from them
    // says nothing about whether a session exists.
    void ensureFreshResidentSession(std::function<void(bool)> report) override;
    void ensureResidentSession(bool force, std::function<void(bool)> report) override;
    void installSessionAuthScript(WebView* webView) override;
    // The view is a raw pointer that this adapter neither keeps nor owns.
    void injectSessionCookieIntoWebView(WebView* webView, std::function<void()> continuation) override;
    std::optional<std::string> lastAuthFailureReason() override;

    // ---- The close and focus rules ----
    bool termsCurrentAccepted() override;
    void applyResidentDockPolicy() override;
    void startStatusPolling() override;
    std::string freeCreditOffer() override;

    // ---- The page actions and links ----
    std::filesystem::path operatorHomeURL() override;
    std::optional<std::string> mcpToken() override;
    void enterResidentMode() override;
    // The three services below are returned by reference and stay owned elsewhere; the page
    // actions must not hold them past the application's life.
    AskApi& ask() override;
    RuntimeApi& runtime() override;
    RestoreApi& restore() override;

private:
    // A reference cannot be rebound, so an adapter serves one application for its whole life.
    JevDomoApp& app_;
};

// The product's shell over the application's core and services.
std::unique_ptr<Shell> makeWiredShell(JevDomoApp& app);

}  // namespace jev
