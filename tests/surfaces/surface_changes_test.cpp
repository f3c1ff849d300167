// What connecting a tool will change: the rows per tool with the assistant's name filled in, and the page fragment
// built from the three templates (the bundled ones, through the surfaces service, included).
#include <gtest/gtest.h>

#include "app/features/shell_api.h"
#include "platform/fake/fakes.h"
#include "surfaces/named_service_fixture.h"
#include "surfaces/surface_changes.h"

namespace jev::surfaces::test {
namespace {

namespace SC = SurfaceChanges;
using Rows = std::vector<SC::Row>;

const SC::Templates kPlain{"[__JEV_PATH__|__JEV_WHAT__]", "<g id=__JEV_SURFACE_ID__>__JEV_SURFACE_LOGO__ __JEV_SURFACE_TITLE__: __JEV_CHANGES_ROWS__</g>",
                           "<all name=__JEV_NAME__>\n__JEV_CHANGES_GROUPS__\n</all>"};

TEST(SurfaceChangeRows, NamesAndSlugsAreFilledIn) {
    const Rows vscode = SC::rows("vscode", "Atlas Two", false);
    ASSERT_EQ(vscode.size(), 4u);
    EXPECT_EQ(vscode[0].path, "~/.config/Code/User/prompts/atlas-two-jev.instructions.md");
    EXPECT_EQ(vscode[1], (SC::Row{"~/.config/Code/User/mcp.json", "Atlas Two's connection, for VS Code"}));
    EXPECT_EQ(vscode[2].path, "~/.copilot/instructions/atlas-two-jev.instructions.md");

    const Rows codex = SC::rows("codex", "Atlas Two", false);
    ASSERT_EQ(codex.size(), 3u);
    EXPECT_EQ(codex[1], (SC::Row{"~/.codex/hooks.json",
                                 "Hooks that wake Atlas Two when a session starts and keep the conversation when it ends"}));

    const Rows blank = SC::rows("vscode", " \n", false);
    EXPECT_EQ(blank[0].path, "~/.config/Code/User/prompts/jev-jev.instructions.md");
    EXPECT_EQ(blank[1].what, "Jev's connection, for VS Code");
}

TEST(SurfaceChangeRows, EachToolHasItsFixedRows) {
    struct Case {
        const char* surface;
        bool claudeApp;
        std::vector<std::string> paths;
    } cases[] = {
        {"claude-code", false, {"~/.claude/CLAUDE.md", "~/.claude/settings.json", "~/.claude.json"}},
        {"claude-code", true, {"~/.claude/CLAUDE.md", "~/.claude/settings.json", "~/.claude.json", "~/.config/Claude/claude_desktop_config.json"}},
        {"cursor", false, {"~/.cursor/hooks.json", "~/.cursor/mcp.json"}},
        {"gemini", false, {"~/.gemini/settings.json"}},
        {"dsh", false, {"~/.dsh/cordis.patch.yml"}},
        {"claude-desktop", true, {}},
        {"no-such-tool", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surface);
        std::vector<std::string> paths;
        for (const auto& row : SC::rows(c.surface, "Jev", c.claudeApp)) paths.push_back(row.path);
        EXPECT_EQ(paths, c.paths);
    }
}

TEST(SurfaceChangeRows, TheFragmentEscapesTextAndKeepsTheLogoAsMarkup) {
    auto logo = [](const std::string& surface) { return "<svg id=\"" + surface + "\"/>"; };
    EXPECT_EQ(SC::html({}, "Jev", false, kPlain, logo), "");
    EXPECT_EQ(SC::html({"claude-desktop", "unknown"}, "Jev", true, kPlain, logo), "");

    const std::string out = SC::html({"dsh", "claude-desktop", "gemini"}, "R&D <b>", false, kPlain, logo);
    EXPECT_EQ(out,
              "<all name=R&amp;D &lt;b&gt;>\n"
              "<g id=dsh><svg id=\"dsh\"/> DeepSeek Harness: [~/.dsh/cordis.patch.yml|R&amp;D &lt;b&gt;'s connection]</g>\n"
              "<g id=gemini><svg id=\"gemini\"/> Gemini CLI: [~/.gemini/settings.json|R&amp;D &lt;b&gt;'s connection, and hooks "
              "that wake R&amp;D &lt;b&gt; when a session starts and keep the conversation when it ends]</g>\n</all>");
    // Claude Code's group is titled for the whole family.
    EXPECT_NE(SC::html({"claude-code"}, "Jev", false, kPlain, logo).find(" Claude: "), std::string::npos);
}

class SurfaceChangesService : public NamedServiceFixture {};

TEST_F(SurfaceChangesService, TheBundledTemplatesHoldEveryPlaceholder) {
    const std::string out = s().surfaceChangesHTML({"codex", "claude-code"});
    EXPECT_EQ(out.find("__JEV_"), std::string::npos) << out;
    EXPECT_NE(out.find("data-surface=\"codex\""), std::string::npos);
    EXPECT_NE(out.find("~/.codex/config.toml"), std::string::npos);
    EXPECT_NE(out.find("Night Owl's connection"), std::string::npos) << out;
    EXPECT_NE(out.find("<svg"), std::string::npos) << "the tools' marks come from the shell";
    EXPECT_EQ(s().surfaceChanges("claude-code").size(), 3u) << "no Claude app in the fixture's home";

    // The backups: their folder when there is one, else its parent shown selected.
    auto& workspace = dynamic_cast<FakeWorkspace&>(*fx_.platform->workspace);
    s().revealConnectCopies();
    EXPECT_EQ(workspace.calls().back(), "reveal " + (fx_.support() / "backups").string());
    std::filesystem::create_directories(fx_.support() / "backups" / "settings.noindex");
    s().revealConnectCopies();
    EXPECT_EQ(workspace.calls().back(), "openFolder " + (fx_.support() / "backups" / "settings.noindex").string());
}

}  // namespace
}  // namespace jev::surfaces::test
