#pragma once
// What the set-up pages' messages and links ask of the services around set-up. The rows walk the wizard, the
// model step, the history step and restore through many of their methods, so the host hands out those faces;
// everything else is one named question or command. The wiring implements it
// (src/wiring/app_setup_routes_host.*); tests use the wiring's host over recording services.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/result.h"

namespace jev {

struct AlertSpec;
class CaptureApi;
class Defaults;
class ModelsApi;
class RestoreApi;
class SetupApi;

class SetupRoutesHost {
public:
    virtual ~SetupRoutesHost() = default;

    // ---- The owners the rows lead through ----
    virtual SetupApi& setup() = 0;
    virtual ModelsApi& models() = 0;
    virtual CaptureApi& capture() = 0;
    virtual RestoreApi& restore() = 0;
    virtual Defaults& defaults() = 0;

    // ---- The application's facts ----
    // The assistant's name as texts use it.
    virtual std::string displayName() = 0;
    virtual bool onboardingComplete() = 0;
    virtual std::optional<std::string> mcpToken() = 0;
    // A value of the deploy folder's .env, none when missing.
    virtual std::optional<std::string> envValue(const std::string& key) = 0;
    virtual std::optional<std::filesystem::path> deployDir() = 0;
    // The current terms are accepted; records their acceptance now, also in the state file.
    virtual bool termsAccepted() = 0;
    virtual void recordTermsAccepted() = 0;

    // ---- The tools ----
    // Telepathy for Claude Code on or off; the completion runs off the main thread.
    virtual void setTelepathy(bool on, std::function<void(const std::optional<SetupRequestError>&)> completion) = 0;
    virtual void draftTelepathySelection(bool on) = 0;

    // ---- The runtime and its session ----
    // The last start of the runtime failed.
    virtual bool runtimeStartFailed() = 0;
    // Forgets the last revival attempt and tries once more, Docker's start included.
    virtual void reviveRuntime() = 0;
    // The next start rebuilds the runtime's images.
    virtual void requestForceRebuild() = 0;
    virtual void ensureFreshResidentSession(std::function<void(bool)> report) = 0;

    // ---- The desktop and the shell ----
    // Puts a secret on the clipboard, marked so.
    virtual void copySecretToClipboard(const std::string& text) = 0;
    virtual void showAlert(const AlertSpec& alert) = 0;
    // The status line under the window's title.
    virtual void setStatus(const std::string& text) = 0;
    // Opens the compact window on `view`; `withWayIn`: with the way in a landing left (taken by this opening).
    virtual void showCompactWindow(const std::string& view, bool withWayIn) = 0;
};

}  // namespace jev
