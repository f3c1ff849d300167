// Each surface's written file against the configuration format its tool publishes, written over files in the
// shapes the tools write themselves (their own servers and keys stay). The tools' own listings are run by the
// separate interop program (tests/surfaces/interop), which needs the tools installed.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/jev_domo_app.h"
#include "app/support_files.h"
#include "support/app_fixture.h"
#include "surfaces/surfaces.h"
#include "surfaces/tool_paths.h"
#include "surfaces_fixture.h"
#include "tool_home_fixture.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
using ToolPaths::ToolFile;

const std::string kKey = "jev_interop-format-key";
const std::string kURL = "http://127.0.0.1:8211/mcp";

class InteropFormats : public ToolHomeFixture {};

// A JSON tool: the operator's file as the tool writes it, where our entry lands and what the tool's format
// requires of a remote HTTP server there.
struct JsonFormat {
    std::string surface;
    ToolFile file;
    std::string toolsOwn;  // the file before, in the tool's own shape
    std::string ownPointer;  // the tool's own entry, which must stay as it was
    std::string ourPointer;
    Json required;           // members our entry must carry exactly
    std::string urlKey;      // the member that holds the address in this tool's format
    std::vector<std::string> absent;  // members that would mean something else to the tool
};

TEST_F(InteropFormats, JsonToolsGetARemoteHttpEntryInTheirOwnShape) {
    const Json headers = {{"Authorization", "Bearer " + kKey}};
    const std::vector<JsonFormat> table = {
        // Cursor's ~/.cursor/mcp.json: "mcpServers", remote servers by "url" (+ "headers").
        {"cursor", ToolFile::cursorMcp, R"({"mcpServers": {"github": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-github"], "env": {"GITHUB_TOKEN": "t"}}}})",
         "/mcpServers/github", "/mcpServers/jev", {{"headers", headers}}, "url", {"httpUrl", "serverUrl"}},
        // Gemini CLI's settings.json: "httpUrl" is streamable HTTP; "url" would mean SSE.
        {"gemini", ToolFile::geminiSettings, R"({"theme": "GitHub", "mcpServers": {"fs": {"command": "npx", "args": ["fs"], "timeout": 600000, "trust": false}}})",
         "/mcpServers/fs", "/mcpServers/jev", {{"headers", headers}}, "httpUrl", {"url", "type"}},
        // Qwen Code follows Gemini CLI's format.
        {"qwen", ToolFile::qwenSettings, R"({"mcpServers": {"fs": {"command": "npx", "args": ["fs"]}}})",
         "/mcpServers/fs", "/mcpServers/jev", {{"headers", headers}}, "httpUrl", {"url"}},
        // VS Code's user mcp.json: "servers", each with "type" ("http" for a remote HTTP server).
        {"vscode", ToolFile::vscodeMcp, R"({"servers": {"pylance": {"type": "stdio", "command": "pylance-mcp"}}, "inputs": []})",
         "/servers/pylance", "/servers/jev", {{"type", "http"}, {"headers", headers}}, "url", {"httpUrl"}},
        // Copilot CLI's mcp-config.json: "mcpServers" with "type" "http".
        {"vscode", ToolFile::copilotMcp, R"({"mcpServers": {"gh": {"type": "local", "command": "gh-mcp", "tools": ["*"]}}})",
         "/mcpServers/gh", "/mcpServers/jev", {{"type", "http"}, {"headers", headers}}, "url", {}},
        // OpenCode's opencode.json: "mcp", remote servers {"type": "remote", "url", "enabled", "headers"}.
        {"opencode", ToolFile::opencodeConfig, R"({"$schema": "https://opencode.ai/config.json", "mcp": {"local": {"type": "local", "command": ["bun", "x"], "enabled": true}}})",
         "/mcp/local", "/mcp/jev", {{"type", "remote"}, {"enabled", true}, {"headers", headers}}, "url", {}},
        // AnythingLLM's plugin file: "mcpServers", "type" "streamable" for streamable HTTP.
        {"anythingllm", ToolFile::anythingllmMcp, R"({"mcpServers": {"time": {"command": "uvx", "args": ["mcp-server-time"]}}})",
         "/mcpServers/time", "/mcpServers/jev", {{"type", "streamable"}, {"headers", headers}}, "url", {}},
        // Antigravity's mcp_config.json: remote servers by "serverUrl".
        {"antigravity", ToolFile::antigravityMcp, R"({"mcpServers": {"fs": {"command": "npx", "args": ["fs"]}}})",
         "/mcpServers/fs", "/mcpServers/jev", {{"headers", headers}}, "serverUrl", {"url"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.surface + " " + std::string(ToolPaths::relativePath(row.file)));
        put(row.file, row.toolsOwn);
        s().files().applySurfaceConfigurator(row.surface, kKey);
        const Json written = Json::parse(bytesOf(url(row.file)));
        const Json::json_pointer own(row.ownPointer), ours(row.ourPointer);
        EXPECT_EQ(written.at(own), Json::parse(row.toolsOwn).at(own));
        ASSERT_TRUE(written.contains(ours));
        const Json& entry = written.at(ours);
        EXPECT_EQ(entry.value(row.urlKey, ""), kURL);
        for (const auto& [key, value] : row.required.items()) EXPECT_EQ(entry.value(key, Json()), value) << key;
        for (const auto& key : row.absent) EXPECT_FALSE(entry.contains(key)) << key;
        EXPECT_EQ(modeOf(url(row.file)) & 0777, 0600u) << "the file holds a key";
    }
}

TEST_F(InteropFormats, CodexGetsAStreamableHttpTableWithItsHeaders) {
    put(ToolFile::codexConfig,
        "model = \"o3\"\n\n[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"docs-mcp\"]\n");
    s().files().applySurfaceConfigurator("codex", kKey);
    const std::string text = bytesOf(url(ToolFile::codexConfig));
    EXPECT_NE(text.find("[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"docs-mcp\"]\n"), std::string::npos);
    // [mcp_servers.<name>] with "url" and "http_headers" (an inline table), in TOML's quoted-key form.
    const std::regex table(
        R"(\n\[mcp_servers\."jev"\]\nurl = "http://127\.0\.0\.1:8211/mcp"\nhttp_headers = \{ "Authorization" = "Bearer jev_interop-format-key" \}\n)");
    EXPECT_TRUE(std::regex_search(text, table)) << text;
}

TEST_F(InteropFormats, ClaudeCodeGetsAUserEntryLikeTheOneItsOwnAddWrites) {
    // What `claude mcp add --scope user` leaves in ~/.claude.json, plus a project of the operator's.
    put(ToolFile::claudeJson, R"({"numStartups": 12, "mcpServers": {"sentry": {"type": "http", "url": "https://mcp.sentry.dev/mcp", "headers": {}}},
        "projects": {"/work/app": {"mcpServers": {"db": {"type": "stdio", "command": "db-mcp", "args": [], "env": {}}}, "allowedTools": []}}})");
    s().files().applySurfaceConfigurator("claude-code", kKey);
    const Json written = Json::parse(bytesOf(url(ToolFile::claudeJson)));
    EXPECT_EQ(written["numStartups"], 12);
    EXPECT_EQ(written["mcpServers"]["sentry"]["url"], "https://mcp.sentry.dev/mcp");
    EXPECT_EQ(written["projects"]["/work/app"]["mcpServers"]["db"]["command"], "db-mcp");
    const Json& ours = written["mcpServers"]["jev"];
    // A stdio server: "command" runs the launcher (its path has a space), "args" a list; no key on the line.
    ASSERT_TRUE(ours["command"].is_string()) << ours.dump();
    const fs::path launcher = ours["command"].get<std::string>();
    EXPECT_EQ(launcher, s().files().claudeCodeLauncherURL());
    EXPECT_NE(launcher.string().find("Jev Domo"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(launcher));
    EXPECT_TRUE(ours["args"].is_array());
    EXPECT_EQ(ours.dump().find(kKey), std::string::npos);
    EXPECT_TRUE(!ours.contains("type") || ours["type"] == "stdio");
}

}  // namespace
}  // namespace jev::surfaces::test
