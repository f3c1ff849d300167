#pragma once
// The Telepathy preference: the runtime keeps it per tool (only Claude Code's is used); the application reads it
// every 60 s while Claude Code is connected and applies it to Claude Code's settings, saves the operator's change
// to the runtime before applying it, and switches it off when the memory persona is chosen. The pure decisions
// and the long MCP timeout on our entry in ~/.claude.json live here; the service's steps are in
// surfaces_telepathy.cpp.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace jev::TelepathyPreference {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

inline constexpr const char* kPreferencesPath = "/presence/telepathy/preferences/surfaces";
inline constexpr const char* kClaudeCodePreferencePath = "/presence/telepathy/preferences/surfaces/claude-code";
inline constexpr double kRequestTimeout = 20;
inline constexpr double kSyncIntervalSeconds = 60;
// Four hours, in milliseconds, on our entry while Telepathy is on.
inline constexpr std::int64_t kServerTimeoutMs = 14400000;
inline constexpr const char* kReceiptTimeoutKey = "jev_server_timeout";

inline constexpr const char* kSaveBusy = "A Telepathy setting is already being saved.";
inline constexpr const char* kSavedButNotApplied = "Telepathy preference saved, but Claude setup needs retrying: ";
inline constexpr const char* kSyncFailedLog = "[telepathy] host settings sync failed: ";
inline constexpr const char* kPersonaSwitchOffLog = "[persona] telepathy not switched off: ";

// Whether a preference read may start now: no read or save in flight and 60 s since the last read started (the
// caller then asks whether Claude Code is connected).
bool syncDue(bool syncBusy, bool settingBusy, Clock::time_point lastSync, Clock::time_point now);

// Claude Code's preference in the list's answer (false when it is not listed); none when "surfaces" is not an
// object of Booleans.
std::optional<bool> claudeCodeEnabled(const Json& reply);

// What a read's answer asks of the local settings: the value to apply, or none (a save started meanwhile, the
// read failed or was malformed, or the value is the one applied already).
std::optional<bool> syncApply(int notedGeneration, int generation, const std::optional<Json>& reply,
                              const std::optional<bool>& applied);

// The entry's "timeout" and the receipt's saved value for a switch. `entry` is our entry (an object), `receipt`
// the receipt object. Answers whether the entry changed; `receiptChanged` tells whether the receipt must be
// written first.
bool switchTimeout(bool on, Json& entry, Json& receipt, bool& receiptChanged);

// The whole step on the files: ~/.claude.json (`claudeJson`) and the receipt of the Claude Code settings switch.
// Does nothing when the file is absent or holds no entry of ours under `serverName`; throws the readers' and
// writers' failures (SetupRequestFailure, EnvironmentWrites::Failure, the file system's errors).
void configureTelepathyTimeout(bool on, const std::filesystem::path& claudeJson, const std::filesystem::path& receipt,
                               const std::string& serverName, const std::function<bool(const Json*)>& owns);

}  // namespace jev::TelepathyPreference
