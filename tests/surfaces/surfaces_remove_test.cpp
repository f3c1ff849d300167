// Taking a surface's configuration out of a real temporary home: only our entries, blocks and hook groups go,
// emptied files follow the emptied-file rule (deleted, or emptied through a link), and each refusal names its
// file. The tools are written first by the product's own writers.
#include <fstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/jev_domo_app.h"
#include "app/support_files.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "surfaces/source_registry.h"
#include "surfaces/surfaces.h"
#include "surfaces/tool_paths.h"
#include "surfaces_fixture.h"
#include "tool_home_fixture.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
using ToolPaths::ToolFile;

const std::string kKey = "jev_removal-test-key";

// Each test lets the service write a tool's configuration into the temporary home, takes it out
// again and looks at what is left on disk. The helpers turn the two outcomes of a removal, success
// or a thrown refusal, into one string, and read the backup folder for the labels a removal leaves
// there.
class Removal : public ToolHomeFixture {
protected:
    // Configures first and records second. The record lands under "surfaces" in the manifest,
    // where tests look to see whether a removal got as far as dropping it.
    void write(const std::string& surface) {
        s().files().applySurfaceConfigurator(surface, kKey);
        s().files().recordSurfaceWritten(surface);
    }
    // Gives the text of the thrown error, or "no error" when nothing was thrown, so one string
    // comparison covers both outcomes.
    std::string removal(const std::string& surface) {
        return sentenceOf([&] { s().removal().removeOrThrow(surface); });
    }
    std::vector<fs::path> backups() {
        std::vector<fs::path> out;
        std::error_code ec;
        // The error code overload matters: a backup folder that was never created gives an empty
        // list here, where the throwing form would abort the test that expects no backups.
        for (const auto& e : fs::directory_iterator(fx_.support() / "backups" / "settings.noindex", ec))
            out.push_back(e.path().filename());
        return out;
    }
    // Looks for the label anywhere in the file name. "gemini-hooks-off" does not contain
    // "gemini-off", so a backup with the hooks label cannot satisfy a check for the other one.
    bool labelled(const std::string& label) {
        for (const auto& b : backups())
            if (b.string().find(label) != std::string::npos) return true;
        return false;
    }
};

TEST_F(Removal, AFileHoldingOnlyOurEntryIsDeletedOneWithTheOperatorsKeysIsRewritten) {
    write("gemini");
    ASSERT_EQ(removal("gemini"), "no error");
    EXPECT_FALSE(fs::exists(url(ToolFile::geminiSettings)));
    EXPECT_TRUE(labelled("gemini-off"));
    EXPECT_TRUE(labelled("gemini-hooks-off"));

    put(url(ToolFile::geminiSettings), R"({"theme": "Default"})");
    write("gemini");
    ASSERT_EQ(removal("gemini"), "no error");
    const Json left = Json::parse(bytesOf(url(ToolFile::geminiSettings)));
    // Comparing the whole object also shows that no emptied container, such as "hooks", stays
    // behind next to the operator's key.
    EXPECT_EQ(left, (Json{{"theme", "Default"}}));
    EXPECT_FALSE(s().files().readSurfacesManifest()["surfaces"].contains("gemini"));
}

TEST_F(Removal, AnEntryUnderOurNameThatPointsElsewhereStays) {
    // The entry carries our name but port 9999, so the name alone must not be enough to claim it.
    // Nothing is written by the service first, and the byte comparison below also rules out a mere
    // reformatting.
    const std::string foreign = R"({"mcpServers": {"jev": {"url": "http://127.0.0.1:9999/mcp"}}})";
    put(url(ToolFile::cursorMcp), foreign);
    ASSERT_EQ(removal("cursor"), "no error");
    EXPECT_EQ(bytesOf(url(ToolFile::cursorMcp)), foreign);
}

TEST_F(Removal, OurOnlyBlockDeletesTheFileOrEmptiesTheLinksDestination) {
    write("claude-code");
    ASSERT_EQ(removal("claude-code"), "no error");
    EXPECT_FALSE(fs::exists(url(ToolFile::claudeGuidance)));

    const fs::path real = fx_.root / "dotfiles" / "CLAUDE.md";
    fs::create_directories(real.parent_path());
    fs::create_directories(url(ToolFile::claudeGuidance).parent_path());
    // The destination starts empty, so after the write it holds nothing but our block and removal
    // has to bring it back to zero bytes.
    std::ofstream(real) << "";
    fs::create_symlink(real, url(ToolFile::claudeGuidance));
    write("claude-code");
    // Proves that the write went through the link. Without this check the last comparison would
    // also hold for a file that was never written.
    ASSERT_NE(bytesOf(real), "");
    ASSERT_EQ(removal("claude-code"), "no error");
    // The link itself has to survive. Deleting it would cut the operator's dotfiles folder off
    // from the tool.
    EXPECT_TRUE(isLink(url(ToolFile::claudeGuidance)));
    EXPECT_EQ(bytesOf(real), "");
}

TEST_F(Removal, VSCodesOwnedInstructionFilesAreDeletedOrEmptiedThroughALink) {
    write("vscode");
    const fs::path prompts = ToolPaths::vscodeInstructionFile(fx_.home(), "jev");
    const fs::path copilot = ToolPaths::copilotInstructionFile(fx_.home(), "jev");
    ASSERT_TRUE(fs::exists(prompts) && fs::exists(copilot));
    // The operator keeps the prompts file in a dotfiles folder and links it in.
    const fs::path real = put(fx_.root / "dotfiles" / "jev.instructions.md", bytesOf(prompts));
    fs::remove(prompts);
    fs::create_symlink(real, prompts);
    ASSERT_EQ(removal("vscode"), "no error");
    EXPECT_TRUE(isLink(prompts));
    EXPECT_EQ(bytesOf(real), "");
    EXPECT_FALSE(fs::exists(copilot));
    EXPECT_FALSE(fs::exists(url(ToolFile::vscodeMcp)));
}

TEST_F(Removal, AnIncompleteBlockThrowsNamingItsFileAfterTheEarlierStepsWereDone) {
    write("codex");
    const fs::path agents = url(ToolFile::codexAgents);
    // Adds a start marker with no matching end after the complete block, so there is no telling
    // where the second block stops.
    put(agents, bytesOf(agents) + "\n<!-- JEV DOMO MANAGED START jev-domo-jev -->\nhalf\n");
    const std::string sentence = removal("codex");
    EXPECT_NE(sentence.find("blocks from " + agents.string() + " because"), std::string::npos) << sentence;
    EXPECT_EQ(bytesOf(url(ToolFile::codexConfig)).find("JEV DOMO MANAGED"), std::string::npos)
        << "the config's blocks were removed before the guidance threw";
    EXPECT_TRUE(s().files().readSurfacesManifest()["surfaces"].contains("codex")) << "the record goes last";
}

TEST_F(Removal, HookFilesFollowTheirRules) {
    // Cursor: only "version" left after our groups go counts as empty.
    write("cursor");
    ASSERT_TRUE(fs::exists(url(ToolFile::cursorHooks)));
    ASSERT_EQ(removal("cursor"), "no error");
    EXPECT_FALSE(fs::exists(url(ToolFile::cursorHooks)));
    // The environment file lies in our own support folder, not among the tool's files, and has to
    // go with the hooks.
    EXPECT_FALSE(fs::exists(fx_.support() / "hooks" / "cursor.env"));

    // An event that is not a list of groups is refused by name.
    write("gemini");
    Json settings = Json::parse(bytesOf(url(ToolFile::geminiSettings)));
    // One malformed event beside our valid groups is enough to refuse the file, and the sentence
    // names it by its path, hooks.Odd.
    settings["hooks"]["Odd"] = "not groups";
    put(url(ToolFile::geminiSettings), settings.dump());
    EXPECT_EQ(removal("gemini"), "Cannot safely update " + url(ToolFile::geminiSettings).string() +
                                     " because hooks.Odd is not an array of hook groups. Jev left it unchanged.");
}

TEST_F(Removal, TheLauncherStaysWhileTheClaudeAppStillNamesOurServer) {
    write("claude-code");
    const fs::path launcher = s().files().claudeCodeLauncherURL();
    ASSERT_TRUE(fs::exists(launcher));
    // Puts the launcher's path into a second config, which gives it a user besides Claude Code.
    s().files().writeClaudeDesktopServer(launcher);
    LogCapture log;
    // Runs the launcher step alone. Inside a whole removal the app's entry would already be gone,
    // and the reason to keep the launcher with it.
    s().removal().removeClaudeCodeLauncher("jev");
    EXPECT_TRUE(fs::exists(launcher));
    EXPECT_TRUE(log.contains("[surfaces] claude-code: launcher kept, a Claude config still names it"));

    // The whole removal takes the app's entry first; its file is written back empty, never deleted.
    ASSERT_EQ(removal("claude-code"), "no error");
    EXPECT_EQ(Json::parse(bytesOf(url(ToolFile::claudeDesktopConfig))), Json::object());
    EXPECT_FALSE(fs::exists(launcher));
}

TEST_F(Removal, AnUnknownIdThrowsBeforeAnyBackup) {
    EXPECT_EQ(removal("no-such-tool"), "Unknown surface no-such-tool");
    EXPECT_TRUE(backups().empty());
}

TEST_F(Removal, PointsHereFindsOurAddressInAnyOfTheSurfacesFiles) {
    EXPECT_FALSE(s().removal().configPointsHere("cursor"));
    // The entry is called "x", so the match comes from the address and not from the server name.
    put(url(ToolFile::cursorMcp), R"({"mcpServers": {"x": {"url": "http://127.0.0.1:8211/mcp"}}})");
    EXPECT_TRUE(s().removal().configPointsHere("cursor"));
    // One port off, 8212 for 8211, is enough for a no: sharing the loopback host and path does not
    // count.
    put(url(ToolFile::cursorMcp), R"({"mcpServers": {"x": {"url": "http://127.0.0.1:8212/mcp"}}})");
    EXPECT_FALSE(s().removal().configPointsHere("cursor"));
    // Here neither an address nor an MCP entry is present; the text "jev-domo-mcp-1" under an
    // unrelated key is enough.
    put(url(ToolFile::geminiSettings), "{\"x\": \"jev-domo-mcp-1\"}");
    EXPECT_TRUE(s().removal().configPointsHere("gemini"));
    // A path inside our bin folder counts as well, although no script a.sh was created there.
    put(url(ToolFile::codexConfig), "command = \"" + (fx_.home() / ".local/share/Jev Domo/bin/a.sh").string() + "\"\n");
    EXPECT_TRUE(s().removal().configPointsHere("codex"));
    // An unknown id is simply answered with false here, while removing it throws.
    EXPECT_FALSE(s().removal().configPointsHere("no-such-tool"));
}

}  // namespace
}  // namespace jev::surfaces::test
