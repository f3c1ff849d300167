#pragma once
// What the runtime's parts ask of the application core: identity and versions, the support paths and .env, the
// install's saved state, the terms rule, the local API client and the resident sign-in, and the launch's few
// steps around a start. Every such call of a part goes through this one interface, so that the core's groups
// can change shape behind it; `src/wiring/app_runtime_host.*` implements it over the application object.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/result.h"

namespace jev {

struct Platform;
class Defaults;
struct ScriptSnapshot;
using Json = nlohmann::json;

class RuntimeCore {
public:
    virtual ~RuntimeCore() = default;

    // ---- Identity, versions, the platform ----
    // The assistant's name as texts use it.
    virtual std::string displayName() = 0;
    virtual std::string bundledAppVersion() = 0;
    virtual Platform& platform() = 0;
    virtual Defaults& defaults() = 0;

    // ---- Support paths and .env ----
    virtual std::filesystem::path applicationSupportURL() = 0;
    virtual std::filesystem::path operatorHomeURL() = 0;
    virtual std::optional<std::filesystem::path> stateFileURL() = 0;
    virtual std::optional<std::string> envValue(const std::string& key) = 0;
    // "native" or "docker".
    virtual std::string domoRuntimeMode() = 0;
    virtual std::string healthURL() = 0;
    // The staged runtime's deploy folder.
    virtual std::optional<std::filesystem::path> deployDir() = 0;
    virtual void setDeployDir(const std::filesystem::path& folder) = 0;

    // ---- The install's saved state ----
    virtual std::optional<std::string> mcpToken() = 0;
    virtual void setMcpToken(std::optional<std::string> token) = 0;
    virtual bool onboardingComplete() = 0;
    virtual std::string termsAcceptedVersion() = 0;
    virtual std::string termsAcceptedAt() = 0;
    // The administrator's password (the set-up value, else the .env one).
    virtual std::optional<std::string> adminPassword() = 0;
    virtual bool writeStateFilePrivately(const Json& object, const std::filesystem::path& to) = 0;
    // Forgets the operator's set-up identity (after a wipe).
    virtual void clearOnboardingIdentity() = 0;
    // What a script run reads of the operator's identity and model choice.
    virtual ScriptSnapshot scriptSnapshot() = 0;

    // ---- The terms rule ----
    virtual bool heldForTerms() = 0;

    // ---- The local API client and the resident sign-in ----
    virtual void requestJSON(const std::string& path, const std::string& method, const Json& payload,
                             const std::optional<std::string>& bearer, double timeout, bool retried,
                             std::function<void(Result<Json>)> completion) = 0;
    // One health probe; the completion runs off the main thread.
    virtual void checkHealth(std::function<void(bool)> completion) = 0;
    virtual void ensureFreshResidentSession(std::function<void(bool)> report) = 0;

    // ---- The launch ----
    virtual std::optional<std::chrono::system_clock::time_point> appLaunchedAt() = 0;
    virtual std::optional<std::chrono::system_clock::time_point> lastWakeAt() = 0;
    // Reopens the pending or last view once the start-up page is done.
    virtual void landAfterStartup() = 0;
    // Queues one guarded automatic revival.
    virtual void attemptAutoRevive(bool canStartDocker) = 0;
    virtual void continueLaunch() = 0;
    virtual void enterSetupMode() = 0;
    // The ids of the tools the application knows.
    virtual std::vector<std::string> knownSurfaceIDs() = 0;
};

}  // namespace jev
