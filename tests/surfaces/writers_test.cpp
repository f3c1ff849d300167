// The configurator and the writers on a real temporary home: what stops a writer before it reads or writes
// anything, what a refused file leaves behind, renames, the Codex heal, the DeepSeek Harness patch file, and the
// time it takes to configure every surface.
#include <chrono>
#include <cstdio>

#include "fileguard/guidance_dedup.h"
#include "fileguard/managed_text.h"
#include "surfaces/writers/dsh_patch.h"
#include "surfaces/source_registry.h"
#include "surfaces/tool_paths.h"
#include "writers_fixture.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;

// Every surface the configurator writes in this build, in dispatch order (Claude Code's writer is its own).
std::vector<std::string> writtenSurfaces() {
    std::vector<std::string> ids;
    for (const auto& id : SourceRegistry::builtInSurfaceIDs())
        if (id != "claude-code") ids.push_back(id);
    for (const auto& id : SourceRegistry::surfacesWithMcp()) ids.push_back(id);
    return ids;
}

class Writers : public WriterApp {};

TEST_F(Writers, AMalformedKeyStopsBeforeAnyFileIsRead) {
    Surfaces& s = make("Night Owl");
    // Files that would be refused if they were read: the key's sentence comes first.
    write(".cursor/mcp.json", "{ not json");
    write(".codex/config.toml", "\xff\xfe");
    const auto before = everything();
    for (const std::string& surface : writtenSurfaces())
        for (const char* key : {"", "has space", "line\nfeed", "plus+", "slash/", "eq=", "\xc3\xa9t\xc3\xa9"})
            EXPECT_EQ(sentenceOf([&] { s.files().applySurfaceConfigurator(surface, key); }),
                      "Jev refused a malformed surface key; no client configuration was changed")
                << surface << " with " << key;
    EXPECT_EQ(sentenceOf([&] { s.files().applySurfaceConfigurator("Cursor", "bad key"); }),
              "Jev refused a malformed surface key; no client configuration was changed");
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(backups(), 0u);
}

TEST_F(Writers, AnUnknownSurfaceWritesNothing) {
    Surfaces& s = make("Night Owl");
    for (const char* surface : {"Cursor", "claude-desktop", "CODEX", "kilo-code", ""})
        EXPECT_EQ(sentenceOf([&] { s.files().applySurfaceConfigurator(surface, kKey); }),
                  std::string("Unknown surface ") + surface);
    EXPECT_TRUE(everything().empty());
    EXPECT_EQ(backups(), 0u);
}

TEST_F(Writers, ARegistryToolWithoutAnMcpDescriptionIsRefused) {
    Surfaces& s = make("Night Owl");
    SourceRegistry::Tool zed;
    zed.surface = "zed";
    zed.label = "Zed";
    EXPECT_EQ(sentenceOf([&] { s.files().configureRegistrySurface(zed, kKey); }), "Zed has no MCP config to write");
    EXPECT_TRUE(everything().empty());
}

TEST_F(Writers, AFailedBackupStopsTheWriterBeforeAnythingIsRead) {
    Surfaces& s = make("Night Owl");
    // A file where the backups folder belongs: the snapshot cannot be made.
    fs::create_directories(fx_->support());
    std::ofstream(fx_->support() / "backups") << "in the way";
    write(".gemini/settings.json", "{ not json");
    for (const std::string& surface : writtenSurfaces()) {
        const std::string sentence = sentenceOf([&] { s.files().applySurfaceConfigurator(surface, kKey); });
        EXPECT_EQ(sentence.find("malformed"), std::string::npos) << surface << ": " << sentence;
        EXPECT_NE(sentence, "no error") << surface;
    }
    EXPECT_EQ(everything(), (std::map<std::string, std::string>{{".gemini/settings.json", "{ not json"}}));
}

// A refused file stays byte for byte, and no later file of the writer is written.
TEST_F(Writers, ARefusedFileStopsTheWriterThere) {
    struct Case {
        const char* surface;
        const char* file;
        const char* content;
        const char* reason;  // what follows the path in the sentence
        std::vector<const char*> untouched;
    };
    const std::vector<Case> cases = {
        {"cursor", ".cursor/mcp.json", "[1]", " because its JSON root is not an object. Jev left it unchanged.",
         {".cursor/hooks.json"}},
        {"gemini", ".gemini/settings.json", "{\"mcpServers\": {}, // mine\n}",
         " because its JSON is malformed. Jev left it unchanged: ", {"@hooks/gemini.env"}},
        {"vscode", ".config/Code/User/mcp.json", "{\"servers\": []}",
         " because servers is not an object. Jev left it unchanged.",
         {".copilot/mcp-config.json", ".config/Code/User/prompts/night-owl-jev.instructions.md"}},
        {"codex", ".codex/config.toml", "model = \"\xe9t\xe9\"\n", " because it is not UTF-8. Jev left it unchanged.",
         {".codex/AGENTS.md", ".codex/hooks.json", "@hooks/codex.env"}},
        {"codewhale", ".codewhale/mcp.json", "{\"servers\": null}",
         " because servers is not an object. Jev left it unchanged.", {".codewhale/AGENTS.md"}},
        {"opencode", ".config/opencode/opencode.json", "\"text\"", " because its JSON is malformed. Jev left it unchanged: ",
         {".config/opencode/AGENTS.md"}},
        {"dsh", ".dsh/cordis.patch.yml", "- op: \xff\n", " because it is not UTF-8. Jev left it unchanged.", {}},
    };
    for (const Case& c : cases) {
        fresh();
        Surfaces& s = make("Night Owl");
        write(c.file, c.content);
        const std::string sentence = sentenceOf([&] { s.files().applySurfaceConfigurator(c.surface, kKey); });
        EXPECT_EQ(sentence.rfind("Cannot safely update " + (home() / c.file).string() + c.reason, 0), 0u)
            << c.surface << ": " << sentence;
        EXPECT_EQ(read(c.file), c.content) << c.surface;
        const auto files = everything();
        for (const char* later : c.untouched) EXPECT_EQ(files.count(later), 0u) << c.surface << ": " << later;
    }
}

// Connected as "Jev", renamed "Night Owl" (the rename records the old slug), connected again: no tool file
// keeps an entry, block or hook command under the old name.
TEST_F(Writers, ARenameRemovesTheOldNameEverywhere) {
    Surfaces& s = make("Jev");
    for (const std::string& surface : writtenSurfaces()) s.files().applySurfaceConfigurator(surface, kKey);
    rename("Night Owl");
    s.recordRetiredServerName("jev");
    for (const std::string& surface : writtenSurfaces()) s.files().applySurfaceConfigurator(surface, kKey);

    const std::string hooksDir = (fx_->support() / "hooks").string();
    for (const auto& [rel, bytes] : everything()) {
        // The instruction files VS Code and Copilot got under the old name are the uninstall sweep's to remove.
        if (rel.find("/jev-jev.instructions.md") != std::string::npos) continue;
        EXPECT_FALSE(ManagedText::names("jev-domo-jev", bytes)) << rel;
        EXPECT_LE(ManagedText::occurrences(bytes, GuidanceDedup::startWord), 1u) << rel << ": one block";
        if (rel.size() < 5 || rel.substr(rel.size() - 5) != ".json") continue;
        const Json root = Json::parse(bytes);
        for (const char* map : {"mcpServers", "servers", "mcp"})
            if (root.contains(map)) {
                EXPECT_FALSE(root[map].contains("jev")) << rel;
                EXPECT_TRUE(root[map].contains("night-owl")) << rel;
            }
        if (root.contains("hooks"))
            EXPECT_EQ(GuidanceDedup::serverNamesInHooks(root["hooks"], hooksDir), std::set<std::string>{"night-owl"})
                << rel;
    }
    EXPECT_NE(read(".config/Code/User/prompts/night-owl-jev.instructions.md").find("# Night Owl"), std::string::npos);
}

// The name recorded when the tool was last connected may differ from the current one (a rename in between): the
// blocks under it are cleared from the files the writer only ever cleans, and the operator's own text stays.
TEST_F(Writers, BlocksUnderTheRecordedNameAreCleared) {
    struct Case {
        const char* surface;
        const char* file;
    };
    for (const Case& c : {Case{"cursor", ".cursor/rules/jev-domo.mdc"}, Case{"codewhale", ".codewhale/config.toml"},
                          Case{"codewhale", ".codewhale/global.md"}}) {
        fresh();
        Surfaces& s = make("Night Owl", {{"surfaces", {{c.surface, {{"name", "old-owl"}}}}}});
        write(c.file, "My own rule.\n\n# JEV DOMO MANAGED START jev-domo-old-owl\nold\n"
                      "# JEV DOMO MANAGED END jev-domo-old-owl\n");
        s.files().applySurfaceConfigurator(c.surface, kKey);
        EXPECT_EQ(read(c.file), "My own rule.\n") << c.surface << " " << c.file;
    }
}

TEST_F(Writers, KiloWithABlankNameWritesUnderJev) {
    Surfaces& s = make(" \t ");
    s.files().applySurfaceConfigurator("kilo", kKey);
    const Json kilo = readJSON(".config/kilo/kilo.json");
    EXPECT_EQ(kilo["mcp"].size(), 1u);
    EXPECT_EQ(kilo["mcp"]["jev"]["headers"]["Authorization"], std::string("Bearer ") + kKey);
    EXPECT_NE(read(".config/kilo/AGENTS.md").find("\n# Jev\n"), std::string::npos);
}

TEST_F(Writers, CodexHealsAStrandedTableBeforeWritingItsBlock) {
    Surfaces& s = make("Night Owl");
    // An earlier run's block lost its start line: its end line and table stand alone.
    write(".codex/config.toml",
          "model = \"o3\"\n\n[mcp_servers.\"night-owl\"]\nurl = \"http://127.0.0.1:8211/mcp\"\n# note kept\n"
          "# JEV DOMO MANAGED END jev-domo-night-owl\n\n[tui]\nnotifications = true\n");
    s.files().applySurfaceConfigurator("codex", kKey);
    const std::string toml = read(".codex/config.toml");
    EXPECT_EQ(ManagedText::occurrences(toml, "[mcp_servers.\"night-owl\"]"), 1u) << toml;
    EXPECT_EQ(ManagedText::occurrences(toml, "MANAGED START"), 1u);
    EXPECT_EQ(ManagedText::occurrences(toml, "MANAGED END"), 1u);
    EXPECT_EQ(toml.rfind("model = \"o3\"\n", 0), 0u);
    EXPECT_NE(toml.find("# note kept\n"), std::string::npos);
    EXPECT_NE(toml.find("[tui]\nnotifications = true\n"), std::string::npos);
}

// Files that hold the key are private when a writer creates them, and end private when they were there with
// another mode: the JSON files, Codex's TOML and DeepSeek Harness's patch file alike.
TEST_F(Writers, FilesHoldingTheKeyArePrivate) {
    Surfaces& s = make("Night Owl");
    s.files().applySurfaceConfigurator("codex", kKey);
    s.files().applySurfaceConfigurator("dsh", kKey);
    s.files().applySurfaceConfigurator("cursor", kKey);
    EXPECT_EQ(modeOf(home() / ".codex/config.toml"), 0600u);
    EXPECT_EQ(modeOf(home() / ".dsh/cordis.patch.yml"), 0600u);
    EXPECT_EQ(modeOf(home() / ".cursor/mcp.json"), 0600u);
    EXPECT_EQ(modeOf(home() / ".codex/AGENTS.md"), 0644u);

    fresh();
    Surfaces& t = make("Night Owl");
    write(".codex/config.toml", "model = \"o3\"\n");
    write(".dsh/cordis.patch.yml", "- op: mine\n");
    fs::permissions(home() / ".codex/config.toml", fs::perms(0640));
    fs::permissions(home() / ".dsh/cordis.patch.yml", fs::perms(0640));
    t.files().applySurfaceConfigurator("codex", kKey);
    t.files().applySurfaceConfigurator("dsh", kKey);
    EXPECT_EQ(modeOf(home() / ".codex/config.toml"), 0600u);
    EXPECT_EQ(modeOf(home() / ".dsh/cordis.patch.yml"), 0600u);
}

TEST_F(Writers, DeepSeekHarnessPatchFile) {
    Surfaces& s = make("Night Owl");
    const std::string block = DshPatch::block("night-owl", s.files().mcpURL(), kKey);
    struct Case {
        const char* before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {nullptr, block + "\n"},
        {"[]\n", block + "\n"},
        {"  [ ]  \n\n", block + "\n"},
        // An empty list inside the operator's own operation is YAML of theirs and stays.
        {"- replace:\n    tools:\n      []\n", "- replace:\n    tools:\n      []\n\n" + block + "\n"},
        // The block of the former name is replaced where it stood: one client, not two.
        {"- op: a\n# JEV DOMO MANAGED START jev-domo-jev\n- insert: old\n# JEV DOMO MANAGED END jev-domo-jev\n- op: b\n",
         "- op: a\n" + block + "\n- op: b\n"},
    };
    s.recordRetiredServerName("jev");
    for (const Case& c : cases) {
        fs::remove_all(home() / ".dsh");
        if (c.before) write(".dsh/cordis.patch.yml", c.before);
        s.files().applySurfaceConfigurator("dsh", kKey);
        EXPECT_EQ(read(".dsh/cordis.patch.yml"), c.after) << (c.before ? c.before : "(no file)");
        EXPECT_EQ(s.files().dshManagedBlock(home() / ".dsh/cordis.patch.yml"),
                  block.substr(s.files().dshMarkers().first.size(), block.size() - s.files().dshMarkers().first.size() -
                                                                s.files().dshMarkers().second.size()));
    }
    write(".dsh/cordis.patch.yml", "\xff");
    EXPECT_EQ(s.files().dshManagedBlock(home() / ".dsh/cordis.patch.yml"), std::nullopt);
}

TEST_F(Writers, ConfiguringEverySurfaceInOneRunTakes) {
    Surfaces& s = make("Night Owl");
    seedHome();
    const auto started = std::chrono::steady_clock::now();
    for (const std::string& surface : writtenSurfaces()) s.files().applySurfaceConfigurator(surface, kKey);
    const auto elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::printf("[timing] configured %zu surfaces in one run: %.1f ms\n", writtenSurfaces().size(), elapsed);
    RecordProperty("all_surfaces_ms", std::to_string(elapsed));
    EXPECT_EQ(backups(), writtenSurfaces().size());
}

}  // namespace
}  // namespace jev::surfaces::test
