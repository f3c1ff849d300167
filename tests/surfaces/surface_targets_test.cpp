// What a change of a surface touches and the checks before it: the targets in order without repeats, and every
// refusal of the preflight with its sentence, the refused file byte for byte as it was.
#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "surfaces/surfaces.h"
#include "surfaces/tool_paths.h"
#include "named_service_fixture.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
using ToolPaths::ToolFile;

// Checks which files a surface change would write, and what the preflight says about those files
// before anything is written. The fixture shortens absolute targets to labels, so that a whole
// ordered list can be compared in one expectation. The refusal tests put one bad file under the
// home, run the preflight, and compare both its sentence and the hash of the file. The passing
// tests do the same with missing, blank or balanced files, where sentenceOf yields "no error".
class SurfaceTargets : public NamedServiceFixture {
protected:
    // Works on the path text alone, so the targets need not exist on disk.
    std::vector<std::string> relative(const std::vector<fs::path>& files) const {
        std::vector<std::string> out;
        for (const auto& f : files) {
            const auto rel = f.lexically_relative(home());
            // A target outside the home comes out starting with "..", and is then labelled from
            // the support folder: with home /h and support /s, /s/hooks/a.env becomes
            // ../s/hooks/a.env and ends as support/hooks/a.env. The empty check must come first,
            // because an empty path has no first element to read.
            out.push_back(rel.empty() || rel.begin()->string() == ".." ? "support/" + f.lexically_relative(fx_.support()).string()
                                                                       : rel.string());
        }
        return out;
    }
};

// The tail expected after the env file of a surface that has hooks. The lists are compared element
// by element, so the order here matters.
const std::vector<std::string> kHookScripts = {
    "support/hooks/jev-capture.sh",      "support/hooks/jev-onboard-inject.sh", "support/hooks/jev-wake-gate.sh",
    "support/hooks/jev-hard-rules.sh",   "support/hooks/jev-recall-first.sh",   "support/hooks/_receipt.py",
    "support/hooks/_jev_state.py"};

// Takes head by value and appends to that copy, so a shared list such as own below can be extended
// twice without changing.
std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(SurfaceTargets, EachSurfacesFilesInOrderWithoutRepeats) {
    // Comparing whole vectors makes a missing, repeated or misplaced file fail alike.
    EXPECT_EQ(relative(s().files().surfaceWriteTargets("gemini")),
              with({".gemini/settings.json", "support/hooks/gemini.env"}, kHookScripts));
    EXPECT_EQ(relative(s().files().surfaceWriteTargets("cursor")),
              with({".cursor/mcp.json", ".cursor/rules/jev-domo.mdc", ".cursor/hooks.json", "support/hooks/cursor.env"},
                   kHookScripts));
    EXPECT_EQ(relative(s().files().surfaceWriteTargets("vscode")),
              (std::vector<std::string>{".config/Code/User/mcp.json", ".config/Code/User/prompts/night-owl-jev.instructions.md",
                                        ".copilot/mcp-config.json", ".copilot/instructions/night-owl-jev.instructions.md"}));
    EXPECT_EQ(relative(s().files().surfaceWriteTargets("kilo")),
              (std::vector<std::string>{".config/kilo/kilo.json", ".config/kilo/AGENTS.md"}));
    // An unknown surface has an empty list here, while the preflight answers it with an error. The
    // desktop app has no targets under its own id either; its file is reached through claude-code
    // below.
    EXPECT_TRUE(s().files().surfaceWriteTargets("nonesuch").empty());
    EXPECT_TRUE(s().files().surfaceWriteTargets("claude-desktop").empty());

    // The Claude app's file joins Claude Code's targets only while the app is present; its file alone is enough.
    const auto claude = [&] { return relative(s().files().surfaceWriteTargets("claude-code")); };
    // These four lead the list whether or not the desktop app is present.
    const std::vector<std::string> own = {".claude/CLAUDE.md", ".claude.json", ".claude/settings.json",
                                          ".local/share/Jev Domo/bin/night-owl-mcp.sh"};
    EXPECT_EQ(claude(), with(with(own, {"support/hooks/claude-code.env"}), kHookScripts));
    put(ToolPaths::url(home(), ToolFile::claudeDesktopConfig), "");
    // The app's file goes between the four own files and the env file, not at the end. The same
    // service gives the new answer, so presence is looked up on each call.
    EXPECT_EQ(claude(), with(with(own, {".config/Claude/claude_desktop_config.json", "support/hooks/claude-code.env"}),
                             kHookScripts));
    // The config files are a narrower list than the write targets: the settings, the launcher and
    // the hooks stay out, and so does the desktop app's file, although it exists by now.
    EXPECT_EQ(relative(s().files().surfaceConfigFiles("claude-code")), (std::vector<std::string>{".claude/CLAUDE.md", ".claude.json"}));
    EXPECT_EQ(relative(s().files().surfaceConfigFiles("dsh")), std::vector<std::string>{".dsh/cordis.patch.yml"});
    EXPECT_TRUE(s().files().surfaceConfigFiles("claude-desktop").empty());
    EXPECT_TRUE(s().isHookCapableSurface("codex"));
    EXPECT_FALSE(s().isHookCapableSurface("opencode"));
}

TEST_F(SurfaceTargets, TheLauncherStaysUnderTheHomeWhenTheSupportFolderMoves) {
    jev::test::ScopedEnv moved("JEV_DOMO_SUPPORT_DIR", (fx_.root / "elsewhere").string());
    EXPECT_EQ(s().files().claudeCodeLauncherURL(), home() / ".local/share/Jev Domo/bin/night-owl-mcp.sh");
    // Only the name in the session changes, and the next call already gives owl-mcp.sh instead of
    // night-owl-mcp.sh.
    jev::test::presetSession(fx_.app->setup(), [](jev::SetupSession& session) { session.jevName = "Owl"; });
    EXPECT_EQ(s().files().claudeCodeLauncherURL(), home() / ".local/share/Jev Domo/bin/owl-mcp.sh");
    // Index 1 is the instructions file in the vscode order checked above; its name follows the
    // assistant's name too.
    EXPECT_EQ(relative({s().files().surfaceWriteTargets("vscode")[1]}),
              std::vector<std::string>{".config/Code/User/prompts/owl-jev.instructions.md"});
}

TEST_F(SurfaceTargets, EveryRefusalLeavesTheFileAsItWas) {
    // Each helper makes a single marker line, so a case can leave a block open: start("night-owl")
    // + start("x") + end("x") closes x but has two starts against one end.
    const auto start = [](const std::string& n) { return "# JEV DOMO MANAGED START jev-domo-" + n + "\n"; };
    const auto end = [](const std::string& n) { return "# JEV DOMO MANAGED END jev-domo-" + n + "\n"; };
    struct Case {
        const char* surface;
        std::string rel;
        std::string bytes;
        std::string sentence;  // after the path
    };
    // Each case breaks one rule: paired markers, valid UTF-8, well-formed JSON, or an object where
    // one is expected. A null mcpServers is refused like any other value that is not an object,
    // whereas a missing file passes.
    const std::vector<Case> cases = {
        {"codex", ".codex/config.toml", start("night-owl") + start("x") + end("x"),
         " because a Jev managed block is incomplete. Jev left it unchanged."},
        {"codex", ".codex/AGENTS.md", "\xff\xfe", " because it is not UTF-8. Jev left it unchanged."},
        {"codex", ".codex/hooks.json", R"({"hooks": []})", " because hooks is not an object. Jev left it unchanged."},
        {"gemini", ".gemini/settings.json", R"({"mcpServers": {}, "hooks": []})",
         " because hooks is not an object. Jev left it unchanged."},
        {"qwen", ".qwen/settings.json", "[]", " because its JSON root is not an object. Jev left it unchanged."},
        {"cursor", ".cursor/rules/jev-domo.mdc", "<!-- JEV DOMO MANAGED END jev-domo-night-owl -->",
         " because a Jev managed block is incomplete. Jev left it unchanged."},
        {"vscode", ".config/Code/User/mcp.json", R"({"servers": "x"})",
         " because servers is not an object. Jev left it unchanged."},
        {"claude-code", ".config/Claude/claude_desktop_config.json", "{broken",
         " because its JSON is malformed. Jev left it unchanged: "},
        {"codewhale", ".codewhale/config.toml", start("a"), " because a Jev managed block is incomplete. Jev left it unchanged."},
        {"dsh", ".dsh/cordis.patch.yml", end("night-owl"), " because a Jev managed block is incomplete. Jev left it unchanged."},
        {"antigravity", ".gemini/config/mcp_config.json", R"({"mcpServers": null})",
         " because mcpServers is not an object. Jev left it unchanged."},
        {"opencode", ".config/opencode/opencode.json", R"({"mcp": 1})", " because mcp is not an object. Jev left it unchanged."},
        {"kilo", ".config/kilo/kilo.json", R"({"mcp": []})", " because mcp is not an object. Jev left it unchanged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        std::error_code ec;
        // Two cases share codex, so a bad config.toml left from the first could be refused in
        // place of the AGENTS.md under test. Emptying the home leaves one possible culprit.
        fs::remove_all(home(), ec);
        const fs::path file = put(home() / c.rel, c.bytes);
        const std::string before = crypto::sha256Hex(bytesOf(file));
        const std::string sentence = sentenceOf([&] { s().files().preflightSurfaceConfiguration(c.surface); });
        const std::string prefix = "Cannot safely update " + file.string() + c.sentence;
        // Only the beginning is compared, because the malformed JSON sentence goes on with details
        // after its colon. A sentence shorter than the prefix simply compares unequal.
        EXPECT_EQ(sentence.substr(0, prefix.size()), prefix);
        EXPECT_EQ(crypto::sha256Hex(bytesOf(file)), before);
    }
}

TEST_F(SurfaceTargets, WhatPasses) {
    // Missing files pass every check, and so do files without markers, balanced blocks and blank JSON.
    for (const char* surface : {"codex", "claude-code", "cursor", "vscode", "gemini", "qwen", "anythingllm", "codewhale",
                                "dsh", "antigravity", "opencode", "kilo"})
        EXPECT_EQ(sentenceOf([&] { s().files().preflightSurfaceConfiguration(surface); }), "no error") << surface;
    // Whitespace alone counts as blank JSON and passes, unlike the broken text refused above.
    put(home() / ".gemini/settings.json", "  \n");
    put(home() / ".dsh/cordis.patch.yml", "# JEV DOMO MANAGED START a\n# JEV DOMO MANAGED END a\n- op: x\n");
    put(home() / ".config/Claude/claude_desktop_config.json", " \n\t");
    for (const char* surface : {"gemini", "dsh", "claude-code"})
        EXPECT_EQ(sentenceOf([&] { s().files().preflightSurfaceConfiguration(surface); }), "no error") << surface;
    // Codex counts on the healed text: a table of ours whose start line was lost heals into balance.
    const std::string stranded = "[mcp_servers.night-owl]\nurl = \"x\"\n# JEV DOMO MANAGED END jev-domo-night-owl\n";
    // Counted as it stands, this text has an end marker without a start, which is what gets the
    // dsh file refused above. Codex passes because the count is made after healing.
    const fs::path config = put(home() / ".codex/config.toml", stranded);
    EXPECT_EQ(sentenceOf([&] { s().files().preflightSurfaceConfiguration("codex"); }), "no error");
    // Healing for the check happens on the text in memory; the preflight must not write the healed
    // form back.
    EXPECT_EQ(bytesOf(config), stranded);
    EXPECT_EQ(sentenceOf([&] { s().files().preflightSurfaceConfiguration("nonesuch"); }), "Unknown surface nonesuch");
}

}  // namespace
}  // namespace jev::surfaces::test
