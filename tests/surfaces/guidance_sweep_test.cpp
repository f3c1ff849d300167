// The uninstall sweep of owned guidance files and the removal of our managed blocks from text files.
#include <nlohmann/json.hpp>

#include "app/log.h"
#include "surfaces/writers/managed_guidance.h"
#include "surfaces/tool_paths.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
namespace mg = ManagedGuidance;

// guidanceBlockName() turns this identity into the name of our own block. The tests set it against
// jev-domo-id-ffffffff, the block of another install, which has to stay.
constexpr const char* kInstall = "0A1B2C3D-0000-4000-8000-00000000ABCD";

// Fixture with a home and a backup folder under one scratch root. It counts what the sweep does at
// its edges: how often the install identity is asked for and how many backups were made.
class GuidanceSweep : public Scratch {
protected:
    fs::path home_ = at("home");
    int installIdAsked_ = 0;
    mg::SweepPlaces places() {
        mg::SweepPlaces p;
        p.home = home_;
        p.backupRoot = at("support/backups/settings.noindex");
        // The identity is handed over as a callback, so asking for it can be counted. It captures
        // the fixture, so the returned places must not be used after the test.
        p.installId = [this] {
            ++installIdAsked_;
            return std::string(kInstall);
        };
        p.ownServer.mcpURL = "http://127.0.0.1:8211/mcp";
        return p;
    }
    // file() and link() are given paths below the scratch root, while ToolPaths builds them below
    // home_; this turns the second kind into the first.
    std::string rel(const fs::path& path) const { return fs::relative(path, root_).string(); }
    // With an error code the iterator of a missing folder is simply at its end, so no backups and
    // no backup folder both count as 0.
    std::size_t backups() const {
        std::error_code ec;
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(at("support/backups/settings.noindex"), ec)) {
            (void)entry;
            ++n;
        }
        return n;
    }
};

// The start and end markers carry the same name, each on its own line, and the text ends with a
// newline. A test can therefore join blocks and reckon the bytes left over exactly.
std::string namedBlock(const std::string& name) {
    return "<!-- JEV DOMO MANAGED START " + name + " -->\nguidance\n<!-- JEV DOMO MANAGED END " + name + " -->\n";
}

// A file's name is not enough for its removal: every name in the table is handed to the sweep, and
// the block inside decides. The block must carry the whole name, so jev-domo-owl2-extra does not
// make owl2.md ours.
TEST_F(GuidanceSweep, DeletesOursEmptiesALinkedOneAndKeepsForeignOnes) {
    struct Case {
        const char* what;
        std::string name;
        std::string content;
        bool linked;
        bool ours;
    };
    // In the first row the front matter before the block does not keep the file: it goes although
    // text stands outside the markers. In the second row the file's name is owl, but the block is
    // named after the install, and that counts as ours too.
    const std::vector<Case> cases = {
        {"named after the server", "night-owl", "---\napplyTo: '**'\n---\n\n" + namedBlock("jev-domo-night-owl"), false, true},
        {"named after this install", "owl", namedBlock(mg::guidanceBlockName(kInstall)), false, true},
        {"a link to ours", "linked", namedBlock("jev-domo-linked"), true, true},
        {"the operator's own file", "mine", "# My own instructions, no block of ours\n", false, false},
        {"a longer name is another name", "owl2", namedBlock("jev-domo-owl2-extra"), false, false},
        {"another install", "other", namedBlock("jev-domo-id-ffffffff"), false, false},
    };
    std::set<std::string> names;
    for (const auto& c : cases) {
        names.insert(c.name);
        const fs::path vscode = ToolPaths::vscodeInstructionFile(home_, c.name);
        if (c.linked) {
            // Only the VS Code file is a link in this row; the Copilot file of the same name is a
            // plain one. So one name shows both outcomes: the link stays with its target emptied
            // and its mode kept, and the plain file is deleted.
            file("dotfiles/" + c.name + ".md", c.content, 0640);
            link(rel(vscode), root_.string() + "/dotfiles/" + c.name + ".md");
        } else {
            file(rel(vscode), c.content);
        }
        file(rel(ToolPaths::copilotInstructionFile(home_, c.name)), c.content);
    }
    LogCapture log;
    mg::sweepOwnedGuidanceFiles(names, places());
    for (const auto& c : cases) {
        const fs::path vscode = ToolPaths::vscodeInstructionFile(home_, c.name);
        const fs::path copilot = ToolPaths::copilotInstructionFile(home_, c.name);
        if (c.linked) {
            EXPECT_TRUE(isLink(vscode)) << c.what;
            EXPECT_EQ(bytesOf(at("dotfiles/" + std::string(c.name) + ".md")), "") << c.what;
            EXPECT_EQ(modeOf(at("dotfiles/" + std::string(c.name) + ".md")), 0640u) << c.what;
        } else {
            EXPECT_EQ(present(vscode), !c.ours) << c.what;
        }
        EXPECT_EQ(present(copilot), !c.ours) << c.what;
        EXPECT_EQ(log.contains("[surfaces] sweep: removed " + copilot.string()), c.ours) << c.what;
        if (!c.ours) EXPECT_EQ(bytesOf(vscode), c.content) << c.what;
    }
    // Every removed file was backed up first: three names, two files each.
    EXPECT_EQ(backups(), 6u);
    EXPECT_EQ(log.count("left behind"), 0u);
}

TEST_F(GuidanceSweep, CleansCopilotAndTheRetiredCursorRules) {
    file("home/.copilot/mcp-config.json", R"({"mcpServers": {
        "night-owl": {"url": "http://127.0.0.1:8211/mcp", "headers": {"Authorization": "Bearer k"}},
        "github": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-github"]}}})");
    // The operator's line comes before our block in the same file. Taking out the block also takes
    // the blank line before it, so "English.\n\n" and the block become "English.\n".
    file("home/.cursor/rules/jev-domo.mdc", "Always answer in English.\n\n" + namedBlock("jev-domo-night-owl"));
    mg::sweepOwnedGuidanceFiles({"night-owl"}, places());
    // Compared as parsed JSON, since the sweep may lay the file out anew; what counts is that
    // github's entry is complete and ours is gone.
    EXPECT_EQ(Json::parse(bytesOf(at("home/.copilot/mcp-config.json"))),
              Json::parse(R"({"mcpServers": {"github": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-github"]}}})"));
    EXPECT_EQ(bytesOf(at("home/.cursor/rules/jev-domo.mdc")), "Always answer in English.\n");
}

TEST_F(GuidanceSweep, AFailureIsLoggedPerNameAndTheSweepGoesOn) {
    // mcpServers exists but is null, not an object, so our entry cannot be looked for. Both names
    // meet this same file, which is why the same sentence is expected once for a and once for b,
    // after their instruction files have been deleted.
    const std::string copilotText = R"({"mcpServers": null})";
    file("home/.copilot/mcp-config.json", copilotText);
    file(rel(ToolPaths::vscodeInstructionFile(home_, "a")), namedBlock("jev-domo-a"));
    file(rel(ToolPaths::vscodeInstructionFile(home_, "b")), namedBlock("jev-domo-b"));
    LogCapture log;
    mg::sweepOwnedGuidanceFiles({"a", "b"}, places());
    EXPECT_FALSE(present(ToolPaths::vscodeInstructionFile(home_, "a")));
    EXPECT_FALSE(present(ToolPaths::vscodeInstructionFile(home_, "b")));
    const std::string because = " guidance left behind: Cannot safely update " +
                                at("home/.copilot/mcp-config.json").string() +
                                " because mcpServers is not an object. Jev left it unchanged.";
    EXPECT_TRUE(log.contains("[surfaces] sweep: a" + because));
    EXPECT_TRUE(log.contains("[surfaces] sweep: b" + because));
    EXPECT_EQ(bytesOf(at("home/.copilot/mcp-config.json")), copilotText);
}

// The home is empty, so there is no block whose name would have to be compared with the install's.
TEST_F(GuidanceSweep, NothingToSweepAsksForNoInstallIdentity) {
    mg::sweepOwnedGuidanceFiles({"night-owl"}, places());
    EXPECT_EQ(installIdAsked_, 0);
}

class ManagedBlockRemoval : public Scratch {
protected:
    std::function<std::string()> installId = [] { return std::string(kInstall); };
};

TEST_F(ManagedBlockRemoval, OursGoTheRestStays) {
    const std::string other = namedBlock("jev-domo-id-ffffffff");
    // Three blocks are ours, by the current name, by an old name from the list and by the install
    // identity; the fourth is another install's. Before that one remain the two newlines after
    // "mine" and the one after each of the first two blocks, four in all. The newline after it
    // goes with the last block.
    const fs::path path = file("rules.mdc", "mine\n\n" + namedBlock("jev-domo-owl") + "\n" + namedBlock("jev-domo-old") +
                                                "\n" + other + "\n" + namedBlock(mg::guidanceBlockName(kInstall)));
    mg::removeAllManagedBlocks(path, "owl", {"old"}, installId);
    // The blank lines between the removed blocks stay, as the block engine leaves them.
    EXPECT_EQ(bytesOf(path), "mine\n\n\n\n" + other);

    // A plain file that held nothing but our block is deleted. The same content behind a link,
    // just below, leaves the link in place and an empty target with its mode unchanged.
    const fs::path only = file("only.mdc", namedBlock("jev-domo-owl"));
    mg::removeAllManagedBlocks(only, "owl", {}, installId);
    EXPECT_FALSE(present(only));

    const fs::path real = file("dotfiles/rules.mdc", namedBlock("jev-domo-owl"), 0640);
    const fs::path linked = link("linked.mdc", "dotfiles/rules.mdc");
    mg::removeAllManagedBlocks(linked, "owl", {}, installId);
    EXPECT_TRUE(isLink(linked));
    EXPECT_EQ(bytesOf(real), "");
    EXPECT_EQ(modeOf(real), 0640u);

    const std::string untouched = "nothing of ours\n";
    const fs::path none = file("none.mdc", untouched);
    // The file is aged before its time is read, so that even a rewrite with the same bytes would
    // show as a newer time.
    ageFile(none);
    const auto before = fs::last_write_time(none);
    mg::removeAllManagedBlocks(none, "owl", {}, installId);
    EXPECT_EQ(fs::last_write_time(none), before);
    // A path with no file is accepted without an error, and no file is created there.
    mg::removeAllManagedBlocks(at("absent.mdc"), "owl", {}, installId);
    EXPECT_FALSE(present(at("absent.mdc")));
}

TEST_F(ManagedBlockRemoval, UnsafeMarkersNameTheFile) {
    // The start marker has no end, so there is no telling where our text stops and the operator's
    // begins. The removal refuses with an error that names the file and leaves the bytes as they
    // were.
    const std::string text = "<!-- JEV DOMO MANAGED START jev-domo-owl -->\nno end\n";
    const fs::path path = file("rules.mdc", text);
    EXPECT_EQ(sentenceOf([&] { mg::removeAllManagedBlocks(path, "owl", {}, installId); }),
              "Cannot safely remove Jev's blocks from " + path.string() +
                  " because a managed block is incomplete. Jev left the file unchanged.");
    EXPECT_EQ(bytesOf(path), text);
}

}  // namespace
}  // namespace jev::surfaces::test
