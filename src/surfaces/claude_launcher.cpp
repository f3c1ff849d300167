#include "surfaces/claude_launcher.h"

#include <vector>

#include "app/files.h"
#include "app/log.h"
#include "fileguard/environment_writes.h"
#include "surfaces/claude_errors.h"
#include "surfaces/shell_quote.h"
#include "surfaces/tool_config_files.h"

namespace jev::ClaudeLauncher {

namespace EW = EnvironmentWrites;

namespace {

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// The exec line of the bridge.
std::string bridgeLine(const fs::path& bridge) { return "exec " + shellQuoted(bridge.string()) + " --mcp-stdio"; }

std::string mcpUrlLine(const RuntimeFacts& runtime) { return "JEV_MCP_URL=" + shellQuoted(mcpUrl(runtime)); }

}  // namespace

bool isDockerMode(const std::optional<std::string>& runtimeValue) {
    return runtimeValue && !runtimeValue->empty() && *runtimeValue != "native";
}

std::optional<fs::path> mcpBridgePath(const std::optional<fs::path>& deployDir) {
    if (!deployDir) return std::nullopt;
    return *deployDir / "jev-runtime";
}

std::string mcpUrl(const RuntimeFacts& runtime) { return "http://127.0.0.1:" + runtime.mcpPort + "/mcp"; }

std::string scriptTail(const RuntimeFacts& runtime) {
    const auto bridge = mcpBridgePath(runtime.deployDir);
    if (!bridge) throw SetupRequestFailure(kNoEntryPoint);
    return joinLines({mcpUrlLine(runtime), "export JEV_MCP_URL", bridgeLine(*bridge)});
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
    const auto bridge = mcpBridgePath(runtime.deployDir);
    if (!bridge) return false;
    return text.find(bridgeLine(*bridge)) == std::string_view::npos ||
           text.find(mcpUrlLine(runtime)) == std::string_view::npos;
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
