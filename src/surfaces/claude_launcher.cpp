#include "surfaces/claude_launcher.h"

#include <vector>

#include "app/files.h"
#include "app/log.h"
#include "fileguard/environment_writes.h"
#include "surfaces/claude_errors.h"
#include "surfaces/cli_launch.h"
#include "surfaces/shell_quote.h"
#include "surfaces/tool_config_files.h"

namespace jev::ClaudeLauncher {

namespace EW = EnvironmentWrites;

namespace {

constexpr std::string_view kDockerMarker = "' exec -i ";

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

}  // namespace

bool isDockerMode(const std::optional<std::string>& runtimeValue) {
    return runtimeValue && !runtimeValue->empty() && *runtimeValue != "native";
}

std::string mcpContainer(const std::string& composeProject) { return composeProject + "-mcp-1"; }

std::optional<fs::path> nativeMcpEntryPath(const std::optional<fs::path>& deployDir) {
    if (!deployDir) return std::nullopt;
    fs::path base = *deployDir;
    // A trailing separator would count as an empty last component.
    if (!base.has_filename()) base = base.parent_path();
    return base.parent_path().parent_path() / "mcp" / "build" / "index.js";
}

fs::path nativeNodePath(const fs::path& supportDir) { return supportDir / "native" / "pack" / "node" / "bin" / "node"; }

std::optional<fs::path> findDocker(std::string_view searchPath) {
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string_view::npos) end = searchPath.size();
        if (end > start) {
            const fs::path candidate = fs::path(std::string(searchPath.substr(start, end - start))) / "docker";
            if (CLILaunch::isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string scriptTail(const RuntimeFacts& runtime) {
    if (runtime.docker) {
        const auto docker = findDocker(runtime.dockerSearchPath);
        if (!docker) throw SetupRequestFailure(kNoDocker);
        return "exec " + shellQuoted(docker->string()) +
               " exec -i -e JEV_API_KEY -e JEV_SURFACE -e CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS"
               " -e CLAUDE_AUTO_BACKGROUND_TASKS -e CLAUDE_CODE_DISABLE_BACKGROUND_TASKS " +
               shellQuoted(mcpContainer(runtime.composeProject)) + " node /app/build/index.js";
    }
    const fs::path node = nativeNodePath(runtime.supportDir);
    const auto entry = nativeMcpEntryPath(runtime.deployDir);
    if (!entry) throw SetupRequestFailure(kNoEntryPoint);
    return joinLines({
        "JEV_API_URL=" + shellQuoted("http://127.0.0.1:" + runtime.apiPort),
        "export JEV_API_URL",
        "JEV_ID=" + shellQuoted(runtime.jevId),
        "export JEV_ID",
        "export JEV_MCP_ORCHESTRATION=" + shellQuoted(runtime.orchestration),
        "export JEV_MCP_ADMIN_TOOLS=" + shellQuoted(runtime.adminTools),
        "exec " + shellQuoted(node.string()) + " " + shellQuoted(entry->string()),
    });
}

std::string launcherText(const std::string& assistantName, const fs::path& envFile, const std::string& tail) {
    return joinLines({
        "#!/bin/sh",
        "# Managed by Jev Domo. Runs " + assistantName + " as a stdio MCP server",
        "# for Claude Code, which renders cards only for stdio servers.",
        "# Do not edit: rewritten whenever the surface is connected or repaired.",
        "set -eu",
        ". " + shellQuoted(envFile.string()),
        ": \"${JEV_API_KEY:?Claude Code surface key is missing}\"",
        "export JEV_API_KEY",
        "JEV_SURFACE=claude-code",
        "export JEV_SURFACE",
        tail,
    });
}

bool needsRewrite(std::string_view text, const RuntimeFacts& runtime) {
    const bool dockerLauncher = text.find(kDockerMarker) != std::string_view::npos;
    if (runtime.docker != dockerLauncher) return true;
    if (runtime.docker) return text.find(shellQuoted(mcpContainer(runtime.composeProject))) == std::string_view::npos;
    const auto entry = nativeMcpEntryPath(runtime.deployDir);
    if (!entry) return false;
    return text.find(shellQuoted(entry->string())) == std::string_view::npos;
}

fs::path write(const std::optional<std::string>& token, const LauncherFacts& facts) {
    fs::create_directories(facts.launcherPath.parent_path());
    fs::create_directories(facts.hooks.hooksDir);
    if (token) ClaudeErrors::asFailure([&] { SurfaceHooks::writeHookEnv("claude-code", *token, facts.hooks); });
    if (!SurfaceHooks::hookEnvToken("claude-code", facts.hooks)) throw SetupRequestFailure(kNoStoredKey);

    const std::string text = launcherText(facts.assistantName,
                                          SurfaceHooks::hookEnvFile(facts.hooks.hooksDir, "claude-code"),
                                          scriptTail(facts.runtime));
    // A folder (or anything else but a file or a link to one) where the launcher belongs is never replaced.
    std::error_code ec;
    const auto status = fs::status(facts.launcherPath, ec);
    if (!ec && fs::exists(status) && !fs::is_regular_file(status))
        throw EW::Failure("Surface write target is not a regular file: " +
                          fs::weakly_canonical(facts.launcherPath, ec).string());
    const fs::path written = EW::guardedWrite(facts.launcherPath, text, kLauncherMode);
    EW::setMode(kLauncherMode, written);
    return facts.launcherPath;
}

void repair(const LauncherFacts& facts) {
    const auto text = readFile(facts.launcherPath);
    if (!text) return;
    if (!needsRewrite(*text, facts.runtime)) return;
    const char* mode = facts.runtime.docker ? "docker" : "native";
    try {
        write(std::nullopt, facts);
        logLine(std::string("[surfaces] claude-code launcher rewritten for the ") + mode + " runtime");
    } catch (...) {
        // A launcher left pointing at the other runtime fails every Claude session: say why it was not mended.
        logLine(std::string("[surfaces] claude-code launcher not rewritten for the ") + mode +
                " runtime: " + ClaudeErrors::describe(std::current_exception()));
    }
}

}  // namespace jev::ClaudeLauncher
