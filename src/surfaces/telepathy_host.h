#pragma once
// Claude Code's background-task settings for telepathy: two values in the "env" object of
// ~/.claude/settings.json, switched on with a receipt of what they replaced (telepathy-host-settings.json in the
// hooks folder) and restored from it when switched off. A value the operator changed while telepathy was on is
// left alone. The receipt exists exactly while telepathy is on; a second switch-on keeps the first receipt.
#include <array>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "surfaces/writers/hooks.h"

namespace jev::TelepathyHost {

using Json = nlohmann::json;
using Path = std::filesystem::path;

// Key and our value, both JSON strings.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kValues = {{
    {"CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS", "1000"},
    {"CLAUDE_AUTO_BACKGROUND_TASKS", "1"},
}};
inline constexpr std::string_view kReceiptName = "telepathy-host-settings.json";

// ---- Pure decisions ----------------------------------------------------------------------------------------

// The "env" object of the settings; an empty object when absent or of another type.
Json envOf(const Json& settings);
// For each of our keys, the env's value, or null when absent.
Json receiptFor(const Json& env);
// The env with both keys set to our values.
Json envSwitchedOn(const Json& env);
// The env with each key that still holds our value put back as the receipt noted it (removed when the receipt
// holds null or lacks the key).
Json envSwitchedOff(const Json& env, const Json& receipt);

// ---- The whole step ----------------------------------------------------------------------------------------

Path receiptFile(const SurfaceHooks::HookContext& context);
Path claudeSettingsFile(const SurfaceHooks::HookContext& context);

// The long MCP timeout on our entry in ~/.claude.json belongs to the connections' upkeep; it is called with the
// same choice and the receipt's path after the settings are written.
using TimeoutStep = std::function<void(bool on, const Path& receipt)>;

// Switches the settings on or off. The settings file is read through `files.read` (its refusals are thrown
// before anything is written) and written pretty-printed with sorted keys through the guarded write (former mode,
// 0600 when new); the receipt is compact JSON, 0600 when new. Switching off without a receipt writes nothing.
void configureTelepathyHost(bool on, const SurfaceHooks::HookContext& context, const SurfaceHooks::JsonFileAccess& files,
                            const TimeoutStep& timeout);

}  // namespace jev::TelepathyHost
