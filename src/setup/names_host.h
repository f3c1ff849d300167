#pragma once
// What the names of record, the stack rename and the persona choice ask of their surroundings: the application's
// facts and files, the runtime's API, the tools' records and the shell's window, menu and alerts. The wiring
// implements it (src/wiring/app_setup_wizard_host.*); tests record it in a few lines.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/result.h"

namespace jev {

struct AlertAnswer;
struct AlertSpec;
class Defaults;
using Json = nlohmann::json;

class NamesHost {
public:
    virtual ~NamesHost() = default;

    // ---- The application's facts and files ----
    // The assistant's name as texts use it.
    virtual std::string displayName() = 0;
    virtual Defaults& defaults() = 0;
    // A value of the deploy folder's .env, none when missing.
    virtual std::optional<std::string> envValue(const std::string& key) = 0;
    virtual std::optional<std::string> mcpToken() = 0;
    virtual std::optional<std::filesystem::path> deployDir() = 0;
    // The state file's place, none without a deploy folder; writes a whole state object there, readable by
    // this user only.
    virtual std::optional<std::filesystem::path> stateFileURL() = 0;
    virtual void writeStateFilePrivately(const Json& state, const std::filesystem::path& file) = 0;
    // Merges the given members into the state file.
    virtual void updateStateFile(const Json& fields) = 0;
    // A request to the runtime's API with the resident session; the completion runs off the main thread.
    virtual void requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                             std::function<void(Result<Json>)> completion) = 0;
    // Runs `fn` on the main thread unless the application went first.
    virtual void onMainWhileAlive(std::function<void()> fn) = 0;

    // ---- The tools ----
    // A server name the tools' files may still carry from an earlier name of the assistant.
    virtual void recordRetiredServerName(const std::string& name) = 0;
    virtual void switchTelepathyOffForMemory() = 0;
    // The guidance written into the recorded tools, written again (nothing when no tool is recorded).
    virtual void refreshRecordedSurfaceGuidance(bool inContext) = 0;

    // ---- The shell ----
    virtual bool shellBusy() = 0;
    virtual void setStatus(const std::string& text) = 0;
    virtual void setMainWindowTitle(const std::string& title) = 0;
    virtual void rebuildMenu() = 0;
    virtual void showAlert(const AlertSpec& alert, std::function<void(const AlertAnswer&)> answered) = 0;
};

}  // namespace jev
