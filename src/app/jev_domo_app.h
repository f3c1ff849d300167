#pragma once
// The one application object, the composition root: it builds the application core's parts (support files, API
// client, resident session, terms gate, launch, desktop presence) and connects their hosts; callers reach each
// part through its accessor (app.api(), app.terms(), ...) and call it directly. Every other subsystem's services
// are reached through its feature interface (app.shell(), app.runtime(), ...), built and handed over by the one
// wiring (src/wiring/).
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

#include "app/api_client.h"
#include "app/desktop_presence.h"
#include "app/jev_state.h"
#include "app/keep_awake.h"
#include "app/launch.h"
#include "app/process_sync.h"
#include "app/resident_session.h"
#include "app/result.h"
#include "app/running_program.h"
#include "app/support_files.h"
#include "app/terms_gate.h"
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

    // ---- The application core's own parts ----------------------------------------------------------------
    // Support folders, .env, the state file's place, the saved token and whether set-up finished.
    SupportFiles& supportFiles() { return *supportFiles_; }
    const SupportFiles& supportFiles() const { return *supportFiles_; }
    // The local API client (requestJSON, checkHealth, the addresses).
    ApiClient& api() { return *api_; }
    // The resident session: the cookie and the sign-in ladder.
    ResidentSession& session() { return *session_; }
    const ResidentSession& session() const { return *session_; }
    // The terms of this build, the operator's acceptance and the terms hold.
    TermsGate& terms() { return *terms_; }
    const TermsGate& terms() const { return *terms_; }
    // The launch and reopen rules and the resident start.
    Launch& launch() { return *launch_; }
    const Launch& launch() const { return *launch_; }
    // Login item, carried preferences, Dock preference and keep-awake.
    DesktopPresence& desktop() { return *desktop_; }

    const std::vector<std::string>& knownSurfaceIDs() const { return knownSurfaceIDs_; }
    static std::string onboardingSurfaceOutcomeFallbackKey();

    // ---- The state file's content (what it restores into the services and what set-up forgets) ------------
    void updateStateFile(const Json& updates);
    std::optional<std::string> readSavedMcpToken();
    void clearOnboardingIdentity();
    // The assistant's name as texts use it: jevName trimmed, or "Jev".
    std::string displayName();

    // ---- Processes ---------------------------------------------------------------------------------------
    ProcessOutcome runProcessSync(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                  double timeout);

    // Queues fn on the main thread; it is dropped when this object is gone by then.
    void onMainWhileAlive(std::function<void()> fn) const;
    // What work on other threads keeps to learn whether this object still lives.
    LifeToken::Weak lifeWeak() const { return life_.weak(); }


private:
    struct Hosts;

    Platform& platform_;
    Scheduler& scheduler_;
    Defaults& defaults_;
    Features features_;
    std::vector<std::string> knownSurfaceIDs_;
    LifeToken life_;
    // The core's parts, built in the constructor in the order they depend on each other. Declared so that the
    // API client goes first: its threads stop before anything its completions call into goes away.
    std::unique_ptr<Hosts> hosts_;
    std::unique_ptr<SupportFiles> supportFiles_;
    std::unique_ptr<ResidentSession> session_;
    std::unique_ptr<TermsGate> terms_;
    std::unique_ptr<DesktopPresence> desktop_;
    std::unique_ptr<Launch> launch_;
    std::unique_ptr<ApiClient> api_;
};

// The value of a seed variable in the process environment, untrimmed, or empty text when unset.
std::string seededEnv(const char* name);

}  // namespace jev
