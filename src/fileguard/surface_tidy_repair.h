#pragma once
// Puts back Claude settings that a key tidy removed although they still belonged to this install.
//
// Before a tidy switches a surface off it takes a backup transaction labelled "<surface>-off"; the tidy receipt
// marks a surface whose configuration still pointed at this install, though the runtime held no key for it, with
// the reason "settingsWithoutKey". For Claude Code this repair finds that backup and restores, from it, only what
// is missing now and only what is the application's: its MCP server entry in each Claude configuration file and
// its managed blocks in the Claude Code instruction file. It never overwrites an entry or block that is present,
// never removes a file, takes no snapshot of its own (it writes through the guarded writer its caller passes in)
// and never throws: whatever cannot be read or written leaves that file unrepaired.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev::SurfaceTidyRepair {

using Json = nlohmann::json;
using Path = std::filesystem::path;
using TimePoint = std::chrono::system_clock::time_point;

inline constexpr std::string_view kClaudeCode = "claude-code";
inline constexpr std::string_view kSettingsWithoutKey = "settingsWithoutKey";
inline constexpr std::string_view kServerMapKey = "mcpServers";

// Tells whether a server entry (any JSON value) is this install's.
using Owns = std::function<bool(const Json& entry)>;
// Writes the bytes to the file; throws when it cannot.
using Write = std::function<void(const Path& file, const std::string& bytes)>;

// Restores Claude Code's settings from the tidy's backup in `backupRoot`: the server entry `serverName` under
// "mcpServers" in each of `configs` (in order), then the missing managed blocks of `guidance`. Answers the last
// path component of every file it wrote, configuration files first; empty when nothing was repaired.
std::vector<std::string> repairClaudeCode(const Json& receipt, const Path& backupRoot, const std::string& serverName,
                                          const std::vector<Path>& configs, const Path& guidance, const Owns& owns,
                                          const Write& write);

// The surfaces the receipt switched off with the reason "settingsWithoutKey", in the receipt's "order"; empty
// once the operator has answered the tidy notice ("answered").
std::vector<std::string> settingsRemoved(const Json& receipt);

// The name of the earliest "<timestamp>-<surface>-off-<uuid>" folder among `directoryNames` whose time lies
// from 120 s before to 600 s after the tidy (both ends included); none when there is no such folder.
std::optional<std::string> tidySnapshot(std::string_view surface, TimePoint tidiedAt,
                                        const std::vector<std::string>& directoryNames);

// Target path to backup path for the manifest's entries that held a regular file.
std::map<std::string, std::string> backupFiles(const Json& manifest);

// `into` with the backup's entry `name` under `mapKey` put back; none when the backup has no such entry, the
// entry is not ours, or `into` already has an entry of that name.
std::optional<Json> restoringServer(const std::string& name, const std::string& mapKey, const Json& from,
                                    const Json& into, const Owns& owns);

// `currentText` with the backup's managed blocks appended whose start line it does not hold, each after one
// blank line; none when no block is missing.
std::optional<std::string> restoringManagedBlocks(std::string_view backupText, std::string_view currentText);

// The tidy receipt's time: an ISO 8601 text with a zone, any fractional seconds dropped; none when it is empty
// or does not parse.
std::optional<TimePoint> receiptDate(std::string_view text);

}  // namespace jev::SurfaceTidyRepair
