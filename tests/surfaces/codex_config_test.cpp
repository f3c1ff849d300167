// Codex's config.toml as Codex itself edits it around our block: the tables `codex mcp add` puts between our marker
// lines (codex_edit_fixture.h) survive every later change of ours; the folder CODEX_HOME names; and the private
// mode of the file that holds our key.
#include <cstdlib>

#include "codex_edit_fixture.h"
#include "support/temp_dir.h"
#include "surfaces/writers/codex_toml.h"
#include "surfaces/tool_paths.h"
#include "writers_fixture.h"

namespace jev::surfaces::test {
namespace {

using ToolPaths::ToolFile;

TEST(CodexToml, TableKeysAreReadAsTomlWritesThem) {
    using Key = std::vector<std::string>;
    const std::vector<std::pair<std::string, std::optional<Key>>> cases = {
        {"[mcp_servers.ops]", Key{"mcp_servers", "ops"}},
        {"[mcp_servers.\"jev\"]", Key{"mcp_servers", "jev"}},
        {"  [ mcp_servers . 'night owl' . env ]  # note\r", Key{"mcp_servers", "night owl", "env"}},
        {"[mcp_servers.\"a\\\"b\\\\c\"]", Key{"mcp_servers", "a\"b\\c"}},
        {"[projects.\"/home/op/work\"]", Key{"projects", "/home/op/work"}},
        {"[[profiles]]", std::nullopt},
        {"[mcp_servers.ops] extra", std::nullopt},
        {"[mcp_servers.]", std::nullopt},
        {"[mcp_servers.\"\\u00e9\"]", std::nullopt},
        {"url = \"[x]\"", std::nullopt},
        {"# [mcp_servers.ops]", std::nullopt},
    };
    for (const auto& [line, key] : cases) EXPECT_EQ(CodexToml::tableKey(line), key) << line;
}

TEST(CodexToml, TablesCodexPutInsideOurBlockMoveOutByteForByte) {
    // This set decides which blocks may be changed. It holds a retired name besides the current
    // one, and jev-domo-other is left out on purpose, so a block under that marker must come back
    // untouched.
    const std::set<std::string> markers = {"jev-domo-jev", "jev-domo-old-owl"};
    const std::string start = "# JEV DOMO MANAGED START jev-domo-jev\n";
    // The server's name is quoted here but bare in the [mcp_servers.jev.tools] row; both spell the
    // same key, so that sub-table still counts as ours and stays inside.
    const std::string ours = "[mcp_servers.\"jev\"]\nurl = \"u\"\n";
    const std::string end = "# JEV DOMO MANAGED END jev-domo-jev\n";
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    // A released table lands right after the end marker, with a blank line before it and another
    // before whatever follows. In the [tui] row the order becomes end marker, blank line,
    // [mcp_servers.b], blank line, [tui]. The table's own bytes are kept, even the \r\n ending in
    // the team row, and unpaired markers leave the whole text as it was.
    const std::vector<Case> cases = {
        {"Codex's own insertion", codexEditedFile(), codexConnectedFile() + codexInsertion()},
        {"a table inside, the operator's tables after the block",
         start + ours + "\n[mcp_servers.later]\ncommand = \"later\"\n" + end + "\n[profiles.fast]\nmodel = \"o3\"\n",
         start + ours + end + "\n[mcp_servers.later]\ncommand = \"later\"\n\n[profiles.fast]\nmodel = \"o3\"\n"},
        {"no blank line follows the block",
         start + ours + "[mcp_servers.b]\nx = 1\n" + end + "[tui]\n",
         start + ours + end + "\n[mcp_servers.b]\nx = 1\n\n[tui]\n"},
        {"a comment right above a table goes with it; our sub-table stays",
         start + ours + "[mcp_servers.\"jev\".env]\nA = \"1\"\n\n# the team's server\n[mcp_servers.team]\nurl = \"t\"\r\n" + end,
         start + ours + "[mcp_servers.\"jev\".env]\nA = \"1\"\n" + end + "\n# the team's server\n[mcp_servers.team]\nurl = \"t\"\r\n"},
        {"a table between ours and our sub-table",
         start + ours + "[mcp_servers.x]\ny = 2\n[mcp_servers.jev.tools]\nz = 3\n" + end,
         start + ours + "[mcp_servers.jev.tools]\nz = 3\n" + end + "\n[mcp_servers.x]\ny = 2\n"},
        {"a block under a retired name keeps its server",
         "# JEV DOMO MANAGED START jev-domo-old-owl\n[mcp_servers.old-owl]\n[mcp_servers.ops]\n# JEV DOMO MANAGED END jev-domo-old-owl\n",
         "# JEV DOMO MANAGED START jev-domo-old-owl\n[mcp_servers.old-owl]\n# JEV DOMO MANAGED END jev-domo-old-owl\n\n[mcp_servers.ops]\n"},
        {"nothing of anyone else's inside", start + ours + end, start + ours + end},
        {"another install's block is not ours to change",
         "# JEV DOMO MANAGED START jev-domo-other\n[mcp_servers.other]\n[mcp_servers.ops]\n# JEV DOMO MANAGED END jev-domo-other\n",
         "# JEV DOMO MANAGED START jev-domo-other\n[mcp_servers.other]\n[mcp_servers.ops]\n# JEV DOMO MANAGED END jev-domo-other\n"},
        {"markers that do not pair up are left to the splice's refusal", start + ours + "[mcp_servers.ops]\n" + start + end,
         start + ours + "[mcp_servers.ops]\n" + start + end},
    };
    for (const auto& c : cases) EXPECT_EQ(CodexToml::releasingForeignTables(c.before, markers), c.after) << c.what;
}

class CodexConfig : public WriterApp {
protected:
    fs::path config() const { return ToolPaths::url(home(), ToolFile::codexConfig); }
};

TEST_F(CodexConfig, AServerCodexAddedInsideOurBlockSurvivesReconnectAndDisconnect) {
    Surfaces& s = make("Jev");
    // The operator's file before the connect: what precedes our block in the captured one.
    const std::string connected = codexConnectedFile();
    // The cut falls before the newline that ends the operator's last line, so one newline is put
    // back; without it the file would not end as an ordinary text file does.
    write(".codex/config.toml", connected.substr(0, connected.find("\n\n# JEV DOMO MANAGED START")) + "\n");
    s.files().applySurfaceConfigurator("codex", kKey);
    // This stops the test on a mismatch because every later expectation is built from the same
    // captured text.
    ASSERT_EQ(read(".codex/config.toml"), connected) << "the fixture is what our connect writes";

    // Codex adds the operator's server between our marker lines; the repair and the reconnect rewrite our block.
    write(".codex/config.toml", codexEditedFile());
    // The key is the same as before, so the only change this connect can make is to move the
    // inserted tables out behind our block.
    s.files().applySurfaceConfigurator("codex", kKey);
    EXPECT_EQ(read(".codex/config.toml"), connected + codexInsertion());
    // The previous connect has already moved the tables out, so the edited file is written again
    // to make the new key meet them inside the block.
    write(".codex/config.toml", codexEditedFile());
    s.files().applySurfaceConfigurator("codex", "key_Fresh-9876543210");
    EXPECT_NE(read(".codex/config.toml").find("Bearer key_Fresh-9876543210"), std::string::npos);
    // The inserted tables must start directly after the line that ends our block, which shows that
    // they were moved whole and not just kept somewhere in the file.
    EXPECT_NE(read(".codex/config.toml").find("\n" + kCodexEndLine + "\n" + codexInsertion()), std::string::npos);

    // Disconnect: our block goes, the operator's tables stay as Codex wrote them.
    write(".codex/config.toml", codexEditedFile());
    // The tables are inside the block again at this point, so the removal has to release them
    // itself; deleting everything between the markers would take the operator's server along.
    s.removal().removeOrThrow("codex");
    const std::string left = read(".codex/config.toml");
    EXPECT_EQ(left.find("jev-domo"), std::string::npos) << left;
    EXPECT_EQ(left.find("[mcp_servers.\"jev\"]"), std::string::npos) << left;
    // What came before the start marker stays, including the blank line above it, and the inserted
    // tables follow it directly.
    EXPECT_EQ(left, connected.substr(0, connected.find("# JEV DOMO MANAGED START")) + codexInsertion());
}

// A file holding the key that a connect finds with a looser mode ends private even when its text needs no change
// (the same key again), and behind a link the file it leads to is the one made private.
TEST_F(CodexConfig, TheKeyFilesEndPrivateWhenTheirTextStaysTheSame) {
    Surfaces& s = make("Night Owl");
    // Both calls pass the same key every time, so a second run produces the same text and leaves
    // only the file modes to correct.
    const auto connect = [&] {
        s.files().applySurfaceConfigurator("codex", kKey);
        s.files().applySurfaceConfigurator("dsh", kKey);
    };
    connect();
    const std::string text = read(".codex/config.toml");
    // Each file gets a different loose mode: 0644 and 0604 must both end as 0600, while the
    // guidance file has to keep its 0640.
    fs::permissions(home() / ".codex/config.toml", fs::perms(0644));
    fs::permissions(home() / ".dsh/cordis.patch.yml", fs::perms(0604));
    fs::permissions(home() / ".codex/AGENTS.md", fs::perms(0640));
    connect();
    // Equal text shows that the private mode does not depend on the content having changed.
    EXPECT_EQ(read(".codex/config.toml"), text);
    EXPECT_EQ(modeOf(home() / ".codex/config.toml"), 0600u);
    EXPECT_EQ(modeOf(home() / ".dsh/cordis.patch.yml"), 0600u);
    EXPECT_EQ(modeOf(home() / ".codex/AGENTS.md"), 0640u) << "guidance holds no key and keeps the operator's mode";

    // Renaming keeps the 0600 from the last connect, so the moved file has to be loosened again
    // below or the final check would pass without any work done.
    fs::rename(home() / ".codex/config.toml", home() / "dotfiles-config.toml");
    fs::create_symlink(home() / "dotfiles-config.toml", home() / ".codex/config.toml");
    fs::permissions(home() / "dotfiles-config.toml", fs::perms(0644));
    connect();
    // The link itself must survive: writing a new file over it would cut the operator's config off
    // from the place where it is kept.
    EXPECT_TRUE(isLink(home() / ".codex/config.toml"));
    EXPECT_EQ(modeOf(home() / "dotfiles-config.toml"), 0600u);
}

TEST_F(CodexConfig, CodexHomeTakesCodexsFilesWhereverItPoints) {
    const fs::path elsewhere = fx_->root / "codex-elsewhere";
    // The folder is made first because a CODEX_HOME that names no existing folder is refused.
    fs::create_directories(elsewhere);
    // The variable stays set until the test ends, so the connect, the checks and the removal all
    // resolve to the same folder.
    jev::test::ScopedEnv codexHome{"CODEX_HOME", elsewhere.string()};
    Surfaces& s = make("Jev");
    s.files().applySurfaceConfigurator("codex", kKey);
    for (const char* name : {"config.toml", "AGENTS.md", "hooks.json"}) EXPECT_TRUE(present(elsewhere / name)) << name;
    // Nothing may be left in the default place as well, or the key would lie in a second file that
    // Codex does not read.
    EXPECT_FALSE(present(home() / ".codex"));
    EXPECT_EQ(modeOf(elsewhere / "config.toml"), 0600u);
    EXPECT_TRUE(s.files().surfaceContractComplete("codex"));
    EXPECT_EQ(s.files().bakedSurfaceToken("codex"), kKey);
    // The config file is first among the write targets but last among the listed changes, so
    // front() here and back() below name the same path.
    EXPECT_EQ(s.files().surfaceWriteTargets("codex").front(), elsewhere / "config.toml");
    EXPECT_EQ(s.surfaceChanges("codex").back().path, (elsewhere / "config.toml").string());
    s.removal().removeOrThrow("codex");
    EXPECT_EQ(bytesOf(elsewhere / "config.toml").find("jev-domo"), std::string::npos);
    EXPECT_FALSE(s.files().surfaceEntryPresent("codex", std::nullopt));
}

TEST_F(CodexConfig, ACodexHomeThatIsNoFolderIsRefusedAndNothingIsMade) {
    jev::test::TempDir scratch{"codexhome"};
    const fs::path missing = scratch / "no-such-folder";
    const fs::path file = scratch.write("a-file", "x");
    // The three values are a path that does not exist, a path to a regular file, and a single
    // blank, which counts as a set value and not as an unset one.
    for (const std::string& value : {missing.string(), file.string(), std::string(" ")}) {
        SCOPED_TRACE(value);
        jev::test::ScopedEnv codexHome{"CODEX_HOME", value};
        fresh();
        Surfaces& s = make("Jev");
        const std::string sentence = "CODEX_HOME points to \"" + value + "\", which is not a folder, so Codex cannot use it either.";
        // The check made beforehand and the connect itself give the same sentence, so a caller
        // that skips the first is still refused by the second. The value is quoted exactly as it
        // was set.
        EXPECT_EQ(sentenceOf([&] { s.files().preflightSurfaceConfiguration("codex"); }), sentence);
        EXPECT_EQ(sentenceOf([&] { s.files().applySurfaceConfigurator("codex", kKey); }), sentence);
        EXPECT_FALSE(present(missing));
        // A blank is a relative path, so a folder made by mistake would appear in the working
        // folder under that name.
        EXPECT_FALSE(present(fs::current_path() / " "));
        EXPECT_FALSE(present(home() / ".codex"));
        EXPECT_EQ(bytesOf(file), "x");
    }
}

TEST(CodexHome, FollowsCodexsOwnReadingOfTheVariable) {
    jev::test::TempDir scratch{"codexhome"};
    // The temporary folder may itself lie behind a link. The paths expected below are resolved
    // ones, so the root is resolved before they are built from it.
    const fs::path root = fs::canonical(scratch.path());
    const fs::path home = root / "home";
    fs::create_directories(root / "work/codex-folder");
    fs::create_symlink(root / "work/codex-folder", root / "link");
    // The working folder belongs to the whole process, so it is remembered here and put back at
    // the end; the checks in between do not stop the test, so that line is reached even when one
    // fails.
    const fs::path before = fs::current_path();
    fs::current_path(root / "work");
    struct Case {
        std::optional<std::string> value;
        fs::path folder;
        bool problem;
    };
    // Unset and empty both mean the default folder, which is no problem even though home/.codex
    // was never created. A relative value starts from the working folder, and a link is followed
    // to the folder it leads to.
    const std::vector<Case> cases = {
        {std::nullopt, home / ".codex", false},
        {"", home / ".codex", false},
        {(root / "work/codex-folder").string(), root / "work/codex-folder", false},
        {"codex-folder", root / "work/codex-folder", false},  // from the working folder
        {(root / "link").string(), root / "work/codex-folder", false},
        {"missing", root / "work/missing", true},
        {" ", root / "work/ ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        jev::test::ScopedEnv env{"CODEX_HOME", c.value};
        // A path comes back even when the folder is missing: "missing" gives root/work/missing.
        // The path alone therefore does not tell that the folder is usable; codexHomeProblem()
        // does.
        EXPECT_EQ(ToolPaths::codexHome(home), c.folder);
        // The files inside follow the same resolved folder, so the row with the link expects
        // work/codex-folder/sessions and not link/sessions.
        EXPECT_EQ(ToolPaths::url(home, ToolFile::codexSessions), c.folder / "sessions");
        EXPECT_EQ(ToolPaths::codexHomeProblem().has_value(), c.problem);
        // The other tools stay in the home.
        EXPECT_EQ(ToolPaths::url(home, ToolFile::claudeJson), home / ".claude.json");
    }
    fs::current_path(before);
}

}  // namespace
}  // namespace jev::surfaces::test
