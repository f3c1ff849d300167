// The tool registry and the naming functions shared by all surface code.
#include <set>

#include <gtest/gtest.h>

#include "surfaces/source_registry.h"
#include "surfaces/tool_names.h"
#include "surfaces/tool_paths.h"

namespace jev {
namespace {

// Letters are lowered, beyond ASCII too, and each run of other characters becomes one hyphen, with
// none left at the ends: "  Night  Owl!! " gives "night-owl". A byte that is not valid UTF-8
// separates words like a space does. If nothing remains, the slug is "jev", so a server name is
// never empty.
TEST(ToolNames, Slugs) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Jev Domo", "jev-domo"},
        {"  Night  Owl!! ", "night-owl"},
        {"Åsa", "åsa"},
        {"ÅSA", "åsa"},
        {"Ōkami 2", "ōkami-2"},
        {"日本語の名前", "日本語の名前"},
        {"!!!", "jev"},
        {"", "jev"},
        {"a--b", "a-b"},
        {"-lead and trail-", "lead-and-trail"},
        {"Jev", "jev"},
        {"tab\there", "tab-here"},
        {"emoji 🦉 owl", "emoji-owl"},
        {std::string("bad\xff" "byte"), "bad-byte"},
    };
    for (const auto& [text, slug] : cases) EXPECT_EQ(slugify(text), slug) << text;
}

// The name is trimmed and defaulted before it becomes a slug: blank text turns into "Jev" and then
// "jev", and " Night Owl " into "Night Owl" and then "night-owl".
TEST(ToolNames, ServerNameOfTheEffectiveName) {
    EXPECT_EQ(effectiveJevName(" \n "), "Jev");
    EXPECT_EQ(effectiveJevName("  Night Owl\n"), "Night Owl");
    EXPECT_EQ(serverNameFor("   "), "jev");
    EXPECT_EQ(serverNameFor(" Night Owl "), "night-owl");
}

TEST(ToolNames, DisplayNamesAndSetupTitles) {
    struct Case {
        const char* surface;
        const char* display;
        const char* setup;
    };
    // The two names differ only in the three Claude rows: setup says "Claude Code" for the
    // command-line tool and "Claude" for the others, while the display name knows only
    // "claude-code". Lookup is case-sensitive, and an id that is not found comes back unchanged.
    const std::vector<Case> cases = {
        {"codex", "Codex", "Codex"},
        {"claude-code", "Claude", "Claude Code"},
        {"claude-desktop", "claude-desktop", "Claude"},
        {"claude", "claude", "Claude"},
        {"cursor", "Cursor", "Cursor"},
        {"vscode", "VS Code", "VS Code"},
        {"gemini", "Gemini CLI", "Gemini CLI"},
        {"qwen", "Qwen Code", "Qwen Code"},
        {"anythingllm", "AnythingLLM", "AnythingLLM"},
        {"codewhale", "CodeWhale", "CodeWhale"},
        {"antigravity", "Antigravity", "Antigravity"},
        {"opencode", "OpenCode", "OpenCode"},
        {"dsh", "DeepSeek Harness", "DeepSeek Harness"},
        {"kilo", "Kilo Code", "Kilo Code"},
        {"Cursor", "Cursor", "Cursor"},  // not a known id: the id itself
        {"unknown-tool", "unknown-tool", "unknown-tool"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SourceRegistry::displayName(c.surface), c.display) << c.surface;
        EXPECT_EQ(setupToolName(c.surface), c.setup) << c.surface;
    }
}

// Two names are joined by "or" alone; from three on, each name is followed by a comma, including
// the one before "or". An empty list gives an empty phrase.
TEST(ToolNames, JoinedLabels) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{"Cursor"}, "Cursor"},
        {{"Cursor", "Codex"}, "Cursor or Codex"},
        {{"Cursor", "Codex", "Gemini CLI"}, "Cursor, Codex, or Gemini CLI"},
        {{"A", "B", "C", "D"}, "A, B, C, or D"},
    };
    for (const auto& [names, phrase] : cases) EXPECT_EQ(joinSurfaceLabels(names), phrase);
}

TEST(ToolNames, OptionLogos) {
    // This is the test's own copy of the map. The added row shows that the function goes by the
    // map it is given and not by the registry, and "chatgpt-export", which has no row in it, keeps
    // its own id.
    std::map<std::string, std::string> sources = SourceRegistry::historySourceToSurface();
    sources["claude-history"] = "claude-code";
    EXPECT_EQ(optionLogoSurface("kilo-history", "imports", sources), "kilo");
    EXPECT_EQ(optionLogoSurface("claude-history", "imports", sources), "claude-code");
    EXPECT_EQ(optionLogoSurface("chatgpt-export", "imports", sources), "chatgpt-export");
    // In the list of surfaces the id is a surface id already, even when it is also a source id.
    EXPECT_EQ(optionLogoSurface("kilo-history", "surfaces", sources), "kilo-history");
}

TEST(SourceRegistry, RowsAreUniqueAndApartFromTheBuiltInTools) {
    std::set<std::string> surfaces, sources;
    const auto& builtIn = SourceRegistry::builtInSurfaceIDs();
    for (const auto& tool : SourceRegistry::tools()) {
        // insert reports false for a value already in the set, so a second row with the same id
        // fails here and is named in the message.
        EXPECT_TRUE(surfaces.insert(tool.surface).second) << tool.surface;
        EXPECT_TRUE(sources.insert(tool.sourceID).second) << tool.sourceID;
        // A registry row that reused a built-in id would make lookups by surface ambiguous.
        EXPECT_EQ(std::find(builtIn.begin(), builtIn.end(), tool.surface), builtIn.end()) << tool.surface;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix check.
        EXPECT_EQ(tool.homepage.rfind("https://", 0), 0u) << tool.surface;
    }
    // The count is fixed on purpose: adding or removing a built-in tool has to be matched here.
    EXPECT_EQ(builtIn.size(), 11u);
}

TEST(SourceRegistry, KiloCodeRow) {
    // Surface ids and source ids are looked up separately: "kilo" finds the row only as a surface
    // and "kilo-history" only as a source. Both lookups return a pointer to the same row, not to
    // copies.
    const auto* kilo = SourceRegistry::tool("kilo");
    ASSERT_NE(kilo, nullptr);
    EXPECT_EQ(SourceRegistry::toolForSource("kilo-history"), kilo);
    EXPECT_EQ(SourceRegistry::tool("kilo-history"), nullptr);
    EXPECT_EQ(SourceRegistry::toolForSource("kilo"), nullptr);
    EXPECT_EQ(kilo->historyPath, ".local/share/kilo/kilo.db");
    EXPECT_EQ(kilo->executables, std::vector<std::string>{"kilo"});
    EXPECT_EQ(kilo->installMarkers, (std::vector<std::string>{".config/kilo", ".local/share/kilo"}));
    // The mcp and launch parts are optional, so each is asserted before it is read.
    ASSERT_TRUE(kilo->mcp);
    EXPECT_EQ(kilo->mcp->configPath, ".config/kilo/kilo.json");
    EXPECT_EQ(kilo->mcp->guidancePath, ".config/kilo/AGENTS.md");
    ASSERT_TRUE(kilo->launch);
    EXPECT_EQ(kilo->launch->kind, SourceRegistry::Launch::Kind::app);
    EXPECT_EQ(kilo->launch->value, "Visual Studio Code");
    // These two lists cover the whole registry, so they change when a tool with a history source
    // or an MCP configuration is added.
    EXPECT_EQ(SourceRegistry::historySourceToSurface(),
              (std::map<std::string, std::string>{{"kilo-history", "kilo"}}));
    EXPECT_EQ(SourceRegistry::surfacesWithMcp(), std::vector<std::string>{"kilo"});
}

TEST(ToolPaths, OneRowPerFileAndLinuxLocations) {
    // The key is base and relative path together, so the same relative path may appear under two
    // different bases.
    std::set<std::pair<ToolPaths::Base, std::string_view>> paths;
    for (const auto& row : ToolPaths::table()) {
        EXPECT_TRUE(paths.insert({row.base, row.relative}).second) << row.relative;
        // Joining a path that starts with a slash onto a directory discards the directory, so such
        // a row would point outside the home folder.
        EXPECT_FALSE(row.relative.starts_with('/')) << row.relative;
        // "Library/" is where macOS keeps per-user files, and it has no place in the Linux table.
        EXPECT_EQ(row.relative.find("Library/"), std::string_view::npos) << row.relative;
    }
    const std::filesystem::path home = "/home/op";
    EXPECT_EQ(ToolPaths::url(home, ToolPaths::ToolFile::claudeDesktopConfig),
              "/home/op/.config/Claude/claude_desktop_config.json");
    EXPECT_EQ(ToolPaths::url(home, ToolPaths::ToolFile::vscodeMcp), "/home/op/.config/Code/User/mcp.json");
    // The server name is part of the file name, so assistants with different names write separate
    // instruction files side by side.
    EXPECT_EQ(ToolPaths::vscodeInstructionFile(home, "night-owl"),
              "/home/op/.config/Code/User/prompts/night-owl-jev.instructions.md");
    EXPECT_EQ(ToolPaths::copilotInstructionFile(home, "night-owl"),
              "/home/op/.copilot/instructions/night-owl-jev.instructions.md");
    EXPECT_EQ(ToolPaths::claudeCodeLauncherURL(home, "jev"), "/home/op/.local/share/Jev Domo/bin/jev-mcp.sh");
    EXPECT_EQ(ToolPaths::surfaceHooksFile(home, "codex"), std::filesystem::path("/home/op/.codex/hooks.json"));
    // A tool without a hooks file gives no value instead of an empty path, so callers have to
    // check before using it.
    EXPECT_EQ(ToolPaths::surfaceHooksFile(home, "vscode"), std::nullopt);
}

}  // namespace
}  // namespace jev
