#pragma once
// The Claude launcher: a small POSIX shell script that Claude Code and the Claude desktop app start as their
// stdio MCP server (they render the runtime's cards only for stdio servers). It loads the Claude Code surface key
// from the hook environment file and replaces itself with the runtime's own stdio bridge, `jev-runtime
// --mcp-stdio` from the staged runtime, which relays each message to the MCP endpoint on loopback. The runtime
// always runs on this computer, so the launcher is the same whatever runtime mode the .env names. The
// registrations name the launcher's path, which never changes; only the script's content follows the runtime, and
// the repair at launch keeps it in step (and moves a launcher of an older form to the bridge).
//
// The key never appears in the script: it stays in the 0600 environment file the script sources.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "surfaces/hooks.h"

namespace jev::ClaudeLauncher {

namespace fs = std::filesystem;

inline constexpr const char* kNoStoredKey = "Claude Code has no persisted surface key; use Repair to provision one";
inline constexpr const char* kNoEntryPoint = "Cannot resolve the mcp entry point for the Claude Code launcher";
inline constexpr unsigned kLauncherMode = 0700;

// What the runtime's .env and folders say, each value already defaulted.
struct RuntimeFacts {
    bool docker = false;  // JEV_DOMO_RUNTIME is set to something other than "" or "native" (said in the log only)
    std::string mcpPort = "8211";          // JEV_DOMO_MCP_PORT
    std::optional<fs::path> deployDir;     // the staged runtime's deploy folder, which holds jev-runtime
};

struct LauncherFacts {
    fs::path launcherPath;      // <home>/.local/share/Jev Domo/bin/<server name>-mcp.sh
    std::string assistantName;  // trimmed, "Jev" when blank
    SurfaceHooks::HookContext hooks;  // the hooks folder and the API port of the environment file
    RuntimeFacts runtime;
};

// ---- Pure decisions ----------------------------------------------------------------------------------------

// Docker for any JEV_DOMO_RUNTIME value other than absent, empty or exactly "native".
bool isDockerMode(const std::optional<std::string>& runtimeValue);
// "<deploy>/jev-runtime" (not checked for existence); none without a deploy folder.
std::optional<fs::path> mcpBridgePath(const std::optional<fs::path>& deployDir);
// "http://127.0.0.1:<MCP port>/mcp"
std::string mcpUrl(const RuntimeFacts& runtime);

// The tail of the script: the MCP address, then the exec of the bridge; throws SetupRequestFailure
// kNoEntryPoint without a deploy folder.
std::string scriptTail(const RuntimeFacts& runtime);
// The whole script: the header lines, the sourcing of `envFile`, the key check, then `tail`. Lines joined by
// single line feeds, none after the last.
std::string launcherText(const std::string& assistantName, const fs::path& envFile, const std::string& tail);

// Whether an existing launcher no longer fits the runtime: it does not exec the current bridge (an older form, or
// a runtime staged elsewhere), or names another MCP address. False when the bridge cannot be resolved.
bool needsRewrite(std::string_view text, const RuntimeFacts& runtime);

// ---- The file ----------------------------------------------------------------------------------------------

// Writes the launcher (mode 0700) and answers its path. With a key, the hook environment file is written first;
// without one the key stored there is used. Throws SetupRequestFailure (the sentences above, a malformed key),
// EnvironmentWrites::Failure (a launcher path that is not a regular file), or the file system's error.
fs::path write(const std::optional<std::string>& token, const LauncherFacts& facts);

// The launch-time repair: rewrites the launcher with the stored key when it no longer fits the runtime. Does
// nothing when there is no launcher. Never throws; a rewrite is logged, and so is a rewrite that failed.
void repair(const LauncherFacts& facts);

}  // namespace jev::ClaudeLauncher
