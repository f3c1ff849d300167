#pragma once
// The one application object. It holds the application core's fields and shared helpers; every other
// subsystem's services are reached through its feature interface (app.shell(), app.runtime(), ...), built and
// handed over by the one wiring (src/wiring/).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/jev_state.h"
#include "app/keep_awake.h"
#include "app/process_sync.h"
#include "app/result.h"
#include "app/running_program.h"
#include "platform/life_token.h"
#include "platform/scheduler.h"

namespace jev {

using Json = nlohmann::json;

struct Platform;
class Defaults;
class ShellApi;
class RuntimeApi;
class SurfacesApi;
class CaptureApi;
class SetupApi;
class ModelsApi;
class AskApi;
class UpdatesApi;
class ReportsApi;
class RestoreApi;
struct MenuModel;
struct LoginItemState;
class WebView;
class HttpEngine;

// The services of every subsystem, all present (the wiring builds stand-ins for those not built yet).
struct Features {
    std::unique_ptr<ShellApi> shell;
    std::unique_ptr<RuntimeApi> runtime;
    std::unique_ptr<SurfacesApi> surfaces;
    std::unique_ptr<CaptureApi> capture;
    std::unique_ptr<SetupApi> setup;
    std::unique_ptr<ModelsApi> models;
    std::unique_ptr<AskApi> ask;
    std::unique_ptr<UpdatesApi> updates;
    std::unique_ptr<ReportsApi> reports;
    std::unique_ptr<RestoreApi> restore;
    Features();
    Features(Features&&) noexcept;
    Features& operator=(Features&&) noexcept;
    ~Features();
};

class JevDomoApp {
public:
    JevDomoApp(Platform& platform, Scheduler& scheduler, Defaults& defaults);
    ~JevDomoApp();
    JevDomoApp(const JevDomoApp&) = delete;
    JevDomoApp& operator=(const JevDomoApp&) = delete;

    // Takes the subsystems' services (every one present) and applies the other groups' initial values.
    void wire(Features features);

    Platform& platform() { return platform_; }
    Scheduler& scheduler() { return scheduler_; }
    Defaults& defaults() { return defaults_; }
    ShellApi& shell();
    RuntimeApi& runtime();
    SurfacesApi& surfaces();
    CaptureApi& capture();
    SetupApi& setup();
    ModelsApi& models();
    AskApi& ask();
    UpdatesApi& updates();
    ReportsApi& reports();
    RestoreApi& restore();

    // ---- Fields of the application core --------------------------------------------------------------------
    bool onboardingComplete = true;
    KeepAwake keepAwake;
    bool jevStatePolling = false;
    std::optional<std::string> lastAuthFailureReason;
    std::optional<std::string> mcpToken;
    std::optional<std::chrono::system_clock::time_point> appLaunchedAt;
    std::optional<std::chrono::system_clock::time_point> lastWakeAt;
    // True while the system waits for the operator to approve starting at login (read by the menu).
    bool loginItemNeedsApproval = false;
    const std::string onboardingSurfaceOutcomeFallbackKey = "jevOnboardingSurfaceOutcome";
    const std::vector<std::string>& knownSurfaceIDs() const { return knownSurfaceIDs_; }
    std::optional<std::filesystem::path> deployDir;

    // Terms of this build and the operator's last acceptance.
    const std::string termsVersion = "2026-12-06";
    const std::string termsSetUpJevsNeed = "2026-12-04";
    std::string termsAcceptedVersion;
    std::string termsAcceptedAt;

    // The engine session cookie header; other threads set it, so it is read and written under its lock.
    std::optional<std::string> sessionCookieHeader() const;
    void setSessionCookieHeader(std::optional<std::string> header);

    // ---- Launch ------------------------------------------------------------------------------------------
    void applicationDidFinishLaunching();
    // The reopen rules (a second launch, a launcher click). Always answers true.
    bool applicationShouldHandleReopen();
    void enterSetupMode();
    bool hasUnfinishedInstall() const;
    std::optional<std::filesystem::path> jevAppIconImage();
    // The main menu: "Jev" (Quit Jev), "Edit" (Cut, Copy, Paste, Select All), "View" (Bigger Text, Smaller
    // Text, Actual Size).
    static MenuModel mainMenu();
    // True when this build is a test-rig build that may not run here (the launch then stops).
    static bool rigGuardRefuses(const std::string& bundleIdentifier);

    static std::optional<std::string> sanitizedPersona(const Json& value);
    static std::string sanitizedPersonaList(const Json& value, const std::string& excluding);

    // ---- Neighbours of the launch, built by their own issues -----------------------------------------------
    virtual void continueLaunch();
    virtual void registerForLaunchAtLoginIfPossible();
    virtual void startMirroringCarriedPreferences();
    // One health probe of the runtime; the completion runs off the main thread with whether it answered.
    virtual void checkHealth(std::function<void(bool)> completion);
    void holdForTerms();
    void showTermsGate();

    // ---- Login item, carried preferences, Dock icon and keep-awake -----------------------------------------
    // Writes "[launch-at-login] <message>" to the log and appends "<UTC time> <message>" to launch-at-login.log
    // in the support folder. Never fails towards the caller.
    void loginItemLog(const std::string& message);
    // "enabled", "notRegistered", "requiresApproval", "notFound", "unknown(<raw>)".
    static std::string statusName(const LoginItemState& state);
    // The user-defaults keys that a backup carries, in this order.
    static const std::vector<std::string> carriedPreferenceKeys;
    // Carried preferences a backup restore holds until it applies them (a JSON object; empty at start).
    static Json heldRestorePreferences;
    // Brings app-preferences.json up to date with the carried keys that have a value; writes only when its bytes
    // change, and never creates the support folder.
    void writeCarriedPreferences();
    // While resident, shows the main window in the task bar (jevKeepDockIcon true) or keeps it to the tray.
    void applyDockIconPreference();
    // The main window lost the keyboard focus: its page hears "jev-window-inactive" (nothing without a page).
    void windowDidResignKey();
    // Holds the machine awake while the engine state is importing or dreaming, releases it otherwise.
    void holdAwakeForWork(JevState jevState);

    // ---- Support folders, .env and the state file ---------------------------------------------------------
    std::filesystem::path applicationSupportURL() const;
    std::filesystem::path operatorHomeURL() const;
    std::optional<std::string> envValue(const std::string& key) const;
    std::string domoRuntimeMode() const;
    std::string bundledAppVersion() const;
    std::optional<std::filesystem::path> stateFileURL() const;
    void updateStateFile(const Json& updates);
    bool writeStateFilePrivately(const Json& object, const std::filesystem::path& to);
    std::optional<std::string> readSavedMcpToken();
    void clearOnboardingIdentity();
    // The assistant's name as texts use it: jevName trimmed, or "Jev".
    std::string displayName();

    // ---- Terms -------------------------------------------------------------------------------------------
    bool termsCurrentAccepted() const;
    // The terms hold applies: a token is saved, set-up is complete and this build's terms are not accepted. While
    // it does, the runtime stays stopped and every way into the window leads to the terms page.
    bool heldForTerms() const;

    // ---- Processes ---------------------------------------------------------------------------------------
    ProcessOutcome runProcessSync(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                  double timeout);

    // ==== Resident start and status polling =====================================================================
    // How the application becomes resident once a runtime token is saved: the status item, the resident polling
    // (sign-in, the engine-state poll and the periodic work, once per process), the health check after launch
    // and what follows it, the guarded automatic revival, the Docker-to-native offer and the return to the last
    // view after a start-up page. Main thread, unless a comment says otherwise.
    // One forced retry of the runtime update when the running runtime answers another version (once a process).
    bool autoSkewRetryAttempted = false;
    // The daily beta-heartbeat timer.
    std::optional<TimerId> betaHeartbeatTimer;
    // Status item, Dock policy and the resident polling.
    void enterResidentMode();
    void startStatusPolling();
    // Queues one guarded automatic revival on the main thread (canStartDocker: may start Docker Desktop).
    void attemptAutoRevive(bool canStartDocker);
    // The Docker-to-native offer, at most once per application version.
    void maybeOfferMigration();
    // "<operator home>/.local/share/Jev Domo/.migration-offered": the version the offer was last shown for.
    std::filesystem::path migrationOfferedMarkerURL() const;
    // Reopens the pending or last view once the start-up page is done.
    void landAfterStartup();
    // Queues a tool scan on the main thread.
    void scanEnvironmentAfterLaunchHealth();
    // The operator stopped the runtime: ".operator-stopped" exists in the support folder.
    bool operatorStopMarkerPresent() const;

private:
    // The post-health chain of the launch, and what a skewed (or matching) runtime version leads to.
    void afterLaunchHealth(bool healthy);
    void handleStackSkew(const std::optional<std::string>& stack);

public:
    // Test seam: reads a file's mode back after the state file was written (the real one uses stat).
    std::function<std::optional<unsigned>(const std::filesystem::path&)> readModeForTesting;
    // Test seam: the bundle identifier that the launch's test-rig guard judges (the real one is the build's).
    std::function<std::string()> bundleIdentifierForTesting;
    // Test seam: what the login item judges this program to run from (the real one reads the process).
    std::function<BundleFacts()> bundleFactsForTesting;

private:
    Platform& platform_;
    Scheduler& scheduler_;
    Defaults& defaults_;
    Features features_;
    std::vector<std::string> knownSurfaceIDs_;
    mutable std::mutex sessionCookieLock_;
    std::optional<std::string> sessionCookieHeader_;

    // ==== Local API client and session ===========================================================================
    // The one client of the runtime's HTTP API on loopback, and the resident sign-in that keeps its session
    // cookie (sessionCookieHeader()) fresh. Call everything here on the main thread, except requestJSON and
    // checkHealth, which may be called from any thread. HTTP completions run on the client's own thread;
    // sign-in reports always run on the main thread.
public:
    // "http://127.0.0.1:" + the .env JEV_DOMO_API_PORT ("8111" when absent or blank) + path ("/...", query allowed).
    std::string apiURL(const std::string& path) const;
    // apiURL("/health").
    std::string healthURL() const;
    // Sends one JSON request to the runtime. `payload` (an object; null counts as empty) is the body of every
    // method but GET and HEAD; `bearer`, when present and not empty, is sent as "Authorization: Bearer ...";
    // `timeout` (seconds) bounds the whole request; `retried` is false from every caller. The completion gets
    // exactly one result: a JSON object, or a SetupRequestError. It runs on the client's thread (an encoding
    // failure or an address that cannot be formed completes at once on the calling thread). A 401 or 403, and
    // an unreachable runtime during set-up, may be recovered once (sign in again / start the runtime, retry).
    void requestJSON(const std::string& path, const std::string& method, const Json& payload,
                     const std::optional<std::string>& bearer, double timeout, bool retried,
                     std::function<void(Result<Json>)> completion);

    // Makes sure a working session exists: signs in when no cookie is held, else probes "/jev/state?scope=all"
    // and signs in again only when that answers 401 or 403. report(true): a cookie is held and works.
    void ensureFreshResidentSession(std::function<void(bool)> report);
    void ensureFreshResidentSession(std::function<void()> completion);
    // Drops the held cookie (when force, or none is held) and signs in from scratch.
    void ensureResidentSession(bool force, std::function<void(bool)> report);
    void ensureResidentSession(bool force, std::function<void()> completion);
    // The rungs of the sign-in ladder: the runtime token exchanged for a session (falls back to the password
    // sign-in), and the administrator's password sign-in. Each attempt is retried after 0.6, 1.8 and 4.0 s.
    void attemptSessionExchange(const std::string& token, int attempt, std::function<void(bool)> report);
    void startPasswordLogin(std::function<void(bool)> report);
    void attemptResidentLogin(const std::string& email, const std::string& password, int attempt,
                              std::function<void(bool)> report);
    // The administrator account's password: the set-up value trimmed, else the .env JEV_ADMIN_PASSWORD.
    std::optional<std::string> adminPassword();
    // The runtime's web UI: ".../ui/?uit=<JEV_UI_TOKEN percent-encoded>", or ".../ui/" without a token.
    // None (and one log line) when the .env port cannot form an address.
    std::optional<std::string> uiURL() const;
    // Hands the session to a web view through its cookie manager (HttpOnly, host 127.0.0.1, path /), so that
    // no page script can read it. Installs no script; removes only a session script of its own, if any.
    // A null view does nothing.
    void installSessionAuthScript(WebView* webView);
    // The same cookie hand-over; the continuation runs once the cookie is in place, or at once when there is
    // no cookie or no view.
    void injectSessionCookieIntoWebView(WebView* webView, std::function<void()> continuation);
    // Queues fn on the main thread; it is dropped when this object is gone by then.
    void onMainWhileAlive(std::function<void()> fn) const;

private:
    void runSignInLadder(std::function<void(bool)> report);
    void probeResidentSession(std::function<void(bool)> report);
    std::optional<std::string> adminAccountEmailForSignIn();
    HttpEngine& apiSession();
    HttpEngine& sharedSession();

    LifeToken apiLife_;
    std::mutex apiSessionLock_;
    // Declared last so that they stop (and join their threads) before anything they call into goes away.
    std::shared_ptr<HttpEngine> apiSession_;
    std::shared_ptr<HttpEngine> sharedSession_;
};

// The value of a seed variable in the process environment, untrimmed, or empty text when unset.
std::string seededEnv(const char* name);

}  // namespace jev
