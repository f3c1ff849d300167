#pragma once
// The Claude launcher: a small POSIX shell script that Claude Code and the Claude desktop app start as their
// stdio MCP server (they render the runtime's cards only for stdio servers). It loads the Claude Code surface key
// from the hook environment file and replaces itself with the runtime's MCP server: the native runtime's Node.js
// and entry point, or `docker exec -i` into the MCP container. The registrations name the launcher's path, which
// never changes; only the script's content follows the runtime, and the repair at launch keeps it in step.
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
inline constexpr const char* kNoDocker = "Docker is not available to write the Claude Code launcher";
inline constexpr const char* kNoEntryPoint = "Cannot resolve the mcp entry point for the Claude Code launcher";
inline constexpr unsigned kLauncherMode = 0700;

// What the runtime's .env and folders say, each value already defaulted.
struct RuntimeFacts {
    bool docker = false;  // JEV_DOMO_RUNTIME is set to something other than "" or "native"
    std::string apiPort = "8111";          // JEV_DOMO_API_PORT
    std::string jevId = "jev-domo";        // JEV_ID
    std::string orchestration = "1";       // JEV_MCP_ORCHESTRATION
    std::string adminTools = "0";          // JEV_MCP_ADMIN_TOOLS
    std::string composeProject = "jev-domo";  // COMPOSE_PROJECT_NAME
    std::optional<fs::path> deployDir;     // the staged runtime's deploy folder
    fs::path supportDir;                   // holds native/pack/node/bin/node
    std::string dockerSearchPath;          // where `docker` is looked for (CLILaunch::dockerAugmentedPATH)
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
// "<compose project>-mcp-1".
std::string mcpContainer(const std::string& composeProject);
// "<deploy>/../../mcp/build/index.js" (not checked for existence); none without a deploy folder.
std::optional<fs::path> nativeMcpEntryPath(const std::optional<fs::path>& deployDir);
// <support>/native/pack/node/bin/node
fs::path nativeNodePath(const fs::path& supportDir);
// The first folder of the ":"-separated search path (empty pieces dropped) holding an executable "docker".
std::optional<fs::path> findDocker(std::string_view searchPath);

// The tail of the script for the runtime's mode; throws SetupRequestFailure kNoDocker or kNoEntryPoint.
std::string scriptTail(const RuntimeFacts& runtime);
// The whole script: the header lines, the sourcing of `envFile`, the key check, then `tail`. Lines joined by
// single line feeds, none after the last.
std::string launcherText(const std::string& assistantName, const fs::path& envFile, const std::string& tail);

// Whether an existing launcher no longer fits the runtime: a Docker launcher under a native runtime or the other
// way round, a native launcher without the current entry point, a Docker launcher naming another container.
// False when the native entry point cannot be resolved.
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
