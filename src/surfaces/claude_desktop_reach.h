#pragma once
// How well the Claude desktop app ("Claude chat and CoWork") is reached. It has no command line and no hooks:
// it sees the runtime only through our entry in its configuration file, which names the Claude launcher, and it
// reads that file only when it starts. Here: the reach state, its classification from one read of the file, the
// operator's sentence for each state, whether the running app must be restarted to see a fresh entry, the
// surfaces screen's row, and the small record these checks share across threads.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace jev {

using Json = nlohmann::json;

enum class ClaudeDesktopReachState { notInstalled, connected, missing, launcherMissing, blocked, unreadable, nameTaken };

namespace ClaudeDesktopReach {

using Clock = std::chrono::system_clock;

// The Claude app's key for the workspace (its desktop entries; its processes for the launch time).
inline constexpr const char* kAppKey = "com.anthropic.claudefordesktop";

// "not-installed", "connected", "missing", "launcher-missing", "blocked", "unreadable", "name-taken".
std::string rawValue(ClaudeDesktopReachState state);
std::optional<ClaudeDesktopReachState> fromRawValue(std::string_view raw);
// True for missing and launcherMissing: putting the entry back mends them.
bool fixable(ClaudeDesktopReachState state);

// One read of the configuration file.
struct Read {
    enum class Kind { data, failed, absent };
    Kind kind = Kind::absent;
    std::string bytes;       // data
    int errorCode = 0;       // failed: the errno
    std::string description;  // failed

    static Read ofData(std::string bytes) { return {Kind::data, std::move(bytes), 0, {}}; }
    static Read ofFailure(int code, std::string description) { return {Kind::failed, {}, code, std::move(description)}; }
    static Read ofAbsence() { return {}; }
};

// First matching rule: not installed; a failed read (blocked for a permission denial, else unreadable); absent
// or blank text: missing; not a JSON object: unreadable; no "mcpServers" or no entry under the name: missing;
// "mcpServers" not an object: unreadable; an entry not ours: nameTaken; ours naming a "...-mcp.sh" command that
// cannot run: launcherMissing; otherwise connected.
ClaudeDesktopReachState classify(bool installed, const Read& read, const std::string& serverName,
                                 const std::function<bool(const Json*)>& isOwn,
                                 const std::function<bool(const std::string&)>& launcherExists);

// The errors that mean the system refused access: EPERM and EACCES.
bool isPermissionDenial(int errorCode);

// Both known and our write later than the app's launch.
bool needsRestart(const std::optional<Clock::time_point>& writtenAt,
                  const std::optional<Clock::time_point>& claudeLaunchedAt);

// The operator's sentence for the state, naming the assistant; empty for notInstalled.
std::string message(ClaudeDesktopReachState state, const std::string& jevName, bool restartNeeded);

// The surfaces screen's row: surface, available, on, drift, reach, reachMessage, fixable.
Json detectRow(ClaudeDesktopReachState state, const std::string& reachMessage);

// What the checks remember for the whole process. Each field is read and written under the lock for that access
// alone; any thread may use it.
class Memory {
public:
    std::optional<Clock::time_point> writtenAt() const;
    void noteWritten(Clock::time_point at);
    bool accessConfirmed() const;
    void confirmAccess();
    // Marks the quit watcher installed; true only for the call that did so.
    bool startWatching();

private:
    mutable std::mutex lock_;
    std::optional<Clock::time_point> writtenAt_;
    bool accessConfirmed_ = false;
    bool watching_ = false;
};

// Reads the whole file: data (and access confirmed in `memory`), absent when nothing is at the path, otherwise
// the failure with its errno.
Read readConfig(const std::filesystem::path& file, Memory& memory);

}  // namespace ClaudeDesktopReach
}  // namespace jev
