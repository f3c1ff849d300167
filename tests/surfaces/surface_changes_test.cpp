// What connecting a tool will change: the rows per tool with the assistant's name filled in, and the view of the
// available tools that the set-up pages draw (through the surfaces service, included).
#include <gtest/gtest.h>

#include "app/features/shell_api.h"
#include "platform/fake/fakes.h"
#include "surfaces/named_service_fixture.h"
#include "surfaces/surface_changes.h"

namespace jev::surfaces::test {
namespace {

namespace SC = SurfaceChanges;
using Rows = std::vector<SC::Row>;

// The name is used in two forms: as a slug in file names, where Atlas Two becomes atlas-two, and
// as typed in the sentences shown to the reader.
TEST(SurfaceChangeRows, NamesAndSlugsAreFilledIn) {
    const Rows vscode = SC::rows("vscode", "Atlas Two", false);
    // The size is asserted, not merely expected, because indexing a shorter vector would be
    // undefined behaviour.
    ASSERT_EQ(vscode.size(), 4u);
    EXPECT_EQ(vscode[0].path, "~/.config/Code/User/prompts/atlas-two-jev.instructions.md");
    EXPECT_EQ(vscode[1], (SC::Row{"~/.config/Code/User/mcp.json", "Atlas Two's connection, for VS Code"}));
    EXPECT_EQ(vscode[2].path, "~/.copilot/instructions/atlas-two-jev.instructions.md");

    const Rows codex = SC::rows("codex", "Atlas Two", false);
    ASSERT_EQ(codex.size(), 3u);
    EXPECT_EQ(codex[1], (SC::Row{"~/.codex/hooks.json",
                                 "Hooks that wake Atlas Two when a session starts and keep the conversation when it ends"}));

    // A name of white space only counts as blank and falls back to Jev. The file name then reads
    // jev-jev: the first part is the slug and the second belongs to the fixed suffix.
    const Rows blank = SC::rows("vscode", " \n", false);
    EXPECT_EQ(blank[0].path, "~/.config/Code/User/prompts/jev-jev.instructions.md");
    EXPECT_EQ(blank[1].what, "Jev's connection, for VS Code");
}

// The claudeApp flag adds one row, the desktop configuration, and only to claude-code.
// claude-desktop has no rows of its own even with the flag set, and an unknown tool gives an empty
// list instead of an error.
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
        // Only the paths are compared, in order, so a reworded description does not fail this
        // test.
        for (const auto& row : SC::rows(c.surface, "Jev", c.claudeApp)) paths.push_back(row.path);
        EXPECT_EQ(paths, c.paths);
    }
}

TEST(SurfaceChangeRows, TheViewKeepsToolsWithRowsInOrder) {
    EXPECT_EQ(SC::view({}, "Jev", false), (SurfaceChangesView{"Jev", {}}));
    // Tools without rows leave no empty group behind, and the blank name is replaced in the view
    // just as it is in the rows.
    EXPECT_EQ(SC::view({"claude-desktop", "unknown"}, " ", true), (SurfaceChangesView{"Jev", {}}));

    // claude-desktop drops out from between its neighbours and the other three keep the order they
    // were asked in.
    const SurfaceChangesView out = SC::view({"dsh", "claude-desktop", "gemini", "claude-code"}, "R&D <b>", false);
    // The name comes through exactly as typed, ampersand and angle brackets included, so the view
    // itself does no HTML escaping.
    EXPECT_EQ(out.jev, "R&D <b>");
    std::vector<std::pair<std::string, std::string>> titles;
    for (const auto& group : out.groups) titles.emplace_back(group.surface, group.title);
    // Claude Code's group is titled for the whole family.
    EXPECT_EQ(titles, (std::vector<std::pair<std::string, std::string>>{
                          {"dsh", "DeepSeek Harness"}, {"gemini", "Gemini CLI"}, {"claude-code", "Claude"}}));
    EXPECT_EQ(out.groups[0].rows, (Rows{{"~/.dsh/cordis.patch.yml", "R&D <b>'s connection"}}));
}

class SurfaceChangesService : public NamedServiceFixture {};

TEST_F(SurfaceChangesService, TheViewNamesTheAssistant) {
    // The service is given only the tool ids. It supplies the assistant's name and whether the
    // Claude app is present, which the tests above pass by hand.
    const SurfaceChangesView out = s().surfaceChangesView({"codex", "claude-code"});
    ASSERT_EQ(out.groups.size(), 2u);
    EXPECT_EQ(out.jev, "Night Owl");
    EXPECT_EQ(out.groups[0].rows, SC::rows("codex", "Night Owl", false));
    EXPECT_EQ(out.groups[0].rows.back(), (SC::Row{"~/.codex/config.toml", "Night Owl's connection"}));
    EXPECT_EQ(out.groups[1].rows.size(), 3u) << "no Claude app in the fixture's home";
    EXPECT_EQ(s().surfaceChanges("claude-code").size(), 3u);

    // The backups: their folder when there is one, else its parent shown selected.
    auto& workspace = dynamic_cast<FakeWorkspace&>(*fx_.platform->workspace);
    s().revealConnectCopies();
    EXPECT_EQ(workspace.calls().back(), "reveal " + (fx_.support() / "backups").string());
    std::filesystem::create_directories(fx_.support() / "backups" / "settings.noindex");
    // The same call now opens the folder itself, so the service looks at the disk each time and
    // does not keep its first answer.
    s().revealConnectCopies();
    EXPECT_EQ(workspace.calls().back(), "openFolder " + (fx_.support() / "backups" / "settings.noindex").string());
}

}  // namespace
}  // namespace jev::surfaces::test
