// The guidance texts (as golden files), the splice-and-write of text files, owned guidance files and the retired
// block names.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "surfaces/writers/managed_guidance.h"
#include "surfaces/tool_names.h"
#include "surfaces_fixture.h"
#include "support/test_paths.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
namespace mg = ManagedGuidance;

// Checks the guidance in two ways: generated texts are compared byte for byte with golden files,
// and files in a scratch folder are written through the two write functions and read back. Both
// halves take their facts from owl(), so names and install id are fixed. The write tests differ
// mainly in what they start from: no file, a current block, retired blocks, bad markers or a link.
// The golden folder lies in the source tree, so an update run changes the checkout itself.
const fs::path kGolden = fs::path(JEV_TEST_SOURCE_DIR) / "tests" / "surfaces" / "golden";

// Compares with the golden file; JEV_UPDATE_GOLDEN=1 writes it instead (then read the diff before committing).
void expectGolden(const std::string& name, const std::string& text) {
    const fs::path path = kGolden / name;
    if (const char* update = std::getenv("JEV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return;
    }
    // Stops this helper before it reads a missing file. The caller's loop still goes on to the
    // other goldens.
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(text, bytesOf(path)) << name;
}

// The name has spaces at both ends, so the texts also depend on how effectiveJevName and
// serverNameFor trim it. The install id is written in capitals, while block names carry it in
// small letters.
mg::GuidanceFacts owl(std::optional<bool> persona = std::nullopt) {
    mg::GuidanceFacts f;
    f.assistantName = effectiveJevName("  Night Owl ");
    f.serverName = serverNameFor("  Night Owl ");
    f.persona = persona;
    f.installId = "0A1B2C3D-0000-4000-8000-00000000ABCD";
    return f;
}

TEST(GuidanceTexts, Golden) {
    struct Case {
        const char* golden;
        mg::GuidanceTool tool;
        mg::GuidanceFacts facts;
    };
    mg::GuidanceFacts stopped = owl();
    stopped.claudeCaptureStopped = true;
    // A name of nothing but white space. Its golden pins what both functions fall back to, in the
    // same text.
    mg::GuidanceFacts blank = owl(false);
    blank.assistantName = effectiveJevName(" \t");
    blank.serverName = serverNameFor(" \t");
    const std::vector<Case> cases = {
        {"codex-AGENTS.md", mg::GuidanceTool::codex, owl()},
        {"codex-AGENTS-persona.md", mg::GuidanceTool::codex, owl(true)},
        {"antigravity-GEMINI.md", mg::GuidanceTool::antigravity, owl(false)},
        {"codewhale-AGENTS.md", mg::GuidanceTool::codewhale, owl()},
        {"opencode-AGENTS.md", mg::GuidanceTool::opencode, owl()},
        {"opencode-AGENTS-blank-name.md", mg::GuidanceTool::opencode, blank},
        {"claude-CLAUDE-hooked.md", mg::GuidanceTool::claudeCode, owl(true)},
        {"claude-CLAUDE-capture-stopped.md", mg::GuidanceTool::claudeCode, stopped},
    };
    // A block ends without a line break, so one is added to match the golden files. The owned file
    // below is compared as it comes, since it is already a whole file.
    for (const auto& c : cases) expectGolden(c.golden, mg::guidanceBlock(c.tool, c.facts) + "\n");
    const std::string owned = ManagedText::ownedFile(mg::kOwnedFrontMatter, mg::guidanceBlock(mg::GuidanceTool::vscode, owl()));
    expectGolden("vscode-night-owl-jev.instructions.md", owned);
}

TEST(GuidanceTexts, NoPersonaChoiceIsTheMemoryText) {
    EXPECT_EQ(mg::jevGuidanceParagraph("Owl", "owl", std::nullopt), mg::jevGuidanceParagraph("Owl", "owl", false));
    // Guards the check above, which would also hold if the persona argument were ignored
    // altogether.
    EXPECT_NE(mg::jevGuidanceParagraph("Owl", "owl", true), mg::jevGuidanceParagraph("Owl", "owl", false));
    EXPECT_EQ(mg::guidanceBlockName("0A1B2C3D-EF"), "jev-domo-id-0a1b2c3d-ef");
    EXPECT_EQ(mg::markdownStart("jev-domo-id-x"), "<!-- JEV DOMO MANAGED START jev-domo-id-x -->");
    EXPECT_EQ(mg::hashEnd("jev-domo-owl"), "# JEV DOMO MANAGED END jev-domo-owl");
}

// id_ comes from the same install id as the facts behind block_. The two must stay equal, because
// write() passes the markers made from id_ while the block brings its own.
class ManagedTextWrites : public Scratch {
protected:
    std::string id_ = mg::guidanceBlockName("0A1B2C3D-0000-4000-8000-00000000ABCD");
    std::string block_ = mg::guidanceBlock(mg::GuidanceTool::opencode, owl());
    void write(const fs::path& path, const std::set<std::string>& retired = {"jev-domo-night-owl"}) {
        mg::writeManagedText(path, mg::markdownStart(id_), mg::markdownEnd(id_), block_, retired);
    }
};

TEST_F(ManagedTextWrites, TheSameBlockTwiceWritesNothingTheSecondTime) {
    const fs::path path = file("home/.config/opencode/AGENTS.md", "# Mine\n");
    write(path);
    ::chmod(path.c_str(), 0640);
    // Without this, a second write within the same clock tick could leave an equal time and go
    // unnoticed.
    ageFile(path);
    const auto before = fs::last_write_time(path);
    const auto inode = fs::status(path).type();
    write(path);
    EXPECT_EQ(fs::last_write_time(path), before);
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(fs::status(path).type(), inode);
    // The operator's line stays on top, one blank line sets the block off, and the second write
    // has not added another copy.
    EXPECT_EQ(bytesOf(path), "# Mine\n\n" + block_ + "\n");
}

TEST_F(ManagedTextWrites, ANewFileComesWithItsFolder) {
    // Only the path is made here. None of its folders exist yet, so the writer has to create them.
    const fs::path path = at("home/.config/opencode/AGENTS.md");
    write(path);
    EXPECT_EQ(bytesOf(path), block_ + "\n");
    EXPECT_EQ(modeOf(path), 0644u);
    // A block that holds a key is created private.
    const fs::path toml = at("home/.codex/config.toml");
    // TOML takes comments with a hash sign, so this block uses the hash markers instead of the
    // HTML ones.
    mg::writeManagedText(toml, mg::hashStart("jev-domo-owl"), mg::hashEnd("jev-domo-owl"),
                         mg::hashStart("jev-domo-owl") + "\nkey = \"Bearer k\"\n" + mg::hashEnd("jev-domo-owl"),
                         {"jev-domo-owl"}, mg::kNewPrivateFileMode);
    EXPECT_EQ(modeOf(toml), 0600u);
}

TEST_F(ManagedTextWrites, RetiredNamesAreConsolidatedIntoOneBlockAtTheFirstPlace) {
    const fs::path path = file("AGENTS.md",
                               "intro\n\n<!-- JEV DOMO MANAGED START jev-domo-night-owl -->\nold\n"
                               "<!-- JEV DOMO MANAGED END jev-domo-night-owl -->\n\nmiddle\n\n"
                               "<!-- JEV DOMO MANAGED START jev-domo-older -->\nolder\n"
                               "<!-- JEV DOMO MANAGED END jev-domo-older -->\n\noutro\n");
    write(path, {"jev-domo-night-owl", "jev-domo-older"});
    // The new block takes the place of the first retired one. The second goes together with its
    // spacing, so "middle" and "outro" end up one blank line apart.
    EXPECT_EQ(bytesOf(path), "intro\n\n" + block_ + "\n\nmiddle\n\noutro\n");
}

TEST_F(ManagedTextWrites, UnsafeMarkersAreRefusedAndTheFileKept) {
    // The name is among the retired ones, but with no end marker nothing tells where the block
    // stops and the operator's text begins, so the writer must refuse.
    const std::string text = "<!-- JEV DOMO MANAGED START jev-domo-night-owl -->\nno end\n";
    const fs::path path = file("AGENTS.md", text, 0600);
    EXPECT_EQ(sentenceOf([&] { write(path); }),
              "Cannot safely update a managed instruction block because its markers are incomplete. Jev left the "
              "file unchanged.");
    EXPECT_EQ(bytesOf(path), text);
    // A block named in another way goes through the one-block replacement and its own guard.
    const std::string twice = "<!-- S -->\na\n<!-- E -->\n<!-- S -->\nb\n<!-- E -->\n";
    const fs::path other = file("other.md", twice);
    EXPECT_EQ(sentenceOf([&] { mg::writeManagedText(other, "<!-- S -->", "<!-- E -->", "<!-- S -->\nc\n<!-- E -->", {}); }),
              ManagedText::kIncompleteOrDuplicated);
    EXPECT_EQ(bytesOf(other), twice);
}

TEST_F(ManagedTextWrites, LinksAreWrittenThroughAndKept) {
    const fs::path real = file("dotfiles/AGENTS.md", "# Shared rules\n", 0640);
    // A relative target counts from the folder of the link: two steps up from home/.codex is the
    // scratch root, where dotfiles lies.
    const fs::path linked = link("home/.codex/AGENTS.md", "../../dotfiles/AGENTS.md");
    write(linked);
    EXPECT_TRUE(isLink(linked));
    EXPECT_EQ(bytesOf(real), "# Shared rules\n\n" + block_ + "\n");
    EXPECT_EQ(modeOf(real), 0640u);

    fs::create_directories(at("dotfiles/new"));
    // The target's folder exists but the file does not. The writer has to create the file there
    // and leave the link in place.
    const fs::path dangling = link("home/.gemini/GEMINI.md", root_.string() + "/dotfiles/new/GEMINI.md");
    write(dangling);
    EXPECT_TRUE(isLink(dangling));
    EXPECT_EQ(bytesOf(at("dotfiles/new/GEMINI.md")), block_ + "\n");

    fs::create_directories(at("dotfiles/a-folder"));
    link("chain-2", "dotfiles/a-folder");
    // Two hops: chain-1.md leads to chain-2, which leads to the folder.
    const fs::path chain = link("chain-1.md", "chain-2");
    // The chain ends in a folder: refused before anything is written.
    const std::string refusal = sentenceOf([&] { write(chain); });
    const std::string expected = "Cannot safely read " + chain.string() + ". Jev left it unchanged: ";
    // Only the beginning is compared, because the reason after the colon is not fixed here.
    EXPECT_EQ(refusal.substr(0, expected.size()), expected) << refusal;
    EXPECT_TRUE(fs::is_directory(at("dotfiles/a-folder")));
    EXPECT_TRUE(fs::is_empty(at("dotfiles/a-folder")));
}

TEST_F(ManagedTextWrites, OwnedFilesAreWrittenWholeOnce) {
    const fs::path path = at("home/.config/Code/User/prompts/night-owl-jev.instructions.md");
    const std::string block = mg::guidanceBlock(mg::GuidanceTool::vscode, owl());
    mg::writeOwnedGuidanceFile(path, mg::kOwnedFrontMatter, block);
    EXPECT_EQ(bytesOf(path), "---\napplyTo: '**'\n---\n\n" + block + "\n");
    ageFile(path);
    const auto before = fs::last_write_time(path);
    // The content is already the same, so the aged time must survive this call.
    mg::writeOwnedGuidanceFile(path, mg::kOwnedFrontMatter, block);
    EXPECT_EQ(fs::last_write_time(path), before);
}

TEST_F(ManagedTextWrites, RetiredMarkersGatherEveryNameThisInstallUsed) {
    const fs::path hooks = at("support/hooks");
    // The name is the second quoted word of the command, after the script in the hooks folder.
    // This is how a name known only to an installed hook is found.
    const std::string recall = "'" + hooks.string() + "/jev-recall-first.sh' 'hook-name'";
    const fs::path settings = file("home/.claude/settings.json",
                                   Json{{"hooks", {{"UserPromptSubmit", {{{"hooks", {{{"type", "command"}, {"command", recall}}}}}}}}}}.dump());
    const Json manifest = Json::parse(R"({"retiredServerNames": ["old-owl", "", 7],
        "surfaces": {"codex": {"name": "codex-name"}, "cursor": {"name": ""}, "odd": "not an object"}})");
    // One name from each source: old-owl from the retired list, codex-name from a surface,
    // hook-name from the hook command and night-owl from the argument. Empty names, the number 7
    // and the surface that is not an object are passed over.
    EXPECT_EQ(mg::retiredGuidanceMarkers(manifest, settings, hooks, "night-owl"),
              (std::set<std::string>{"jev-domo-old-owl", "jev-domo-codex-name", "jev-domo-hook-name",
                                     "jev-domo-night-owl"}));
    EXPECT_EQ(mg::retiredGuidanceMarkers(Json::object(), at("missing.json"), hooks, "night-owl"),
              std::set<std::string>{"jev-domo-night-owl"});
    file("bad.json", "{ not json");
    // With a manifest of the wrong shape and unreadable settings, the current name alone is left
    // and nothing is thrown.
    EXPECT_EQ(mg::retiredGuidanceMarkers(Json::array(), at("bad.json"), hooks, "jev"),
              std::set<std::string>{"jev-domo-jev"});
}

}  // namespace
}  // namespace jev::surfaces::test
