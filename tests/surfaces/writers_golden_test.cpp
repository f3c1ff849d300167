// Every surface's writer run through the configurator in a temporary home, once on an empty home and once on a
// home holding the operator's own settings for every tool: what it creates, changes and deletes is compared
// with golden files (the temporary folder shown as "<ROOT>"), and a second run changes nothing.
#include <cstdlib>
#include <set>

#include "writers_fixture.h"
#include "support/test_paths.h"

namespace jev::surfaces::test {
namespace {

const fs::path kGolden = fs::path(JEV_TEST_SOURCE_DIR) / "tests" / "surfaces" / "golden" / "writers";
constexpr const char* kDeletedList = "DELETED";

struct Case {
    const char* surface;
    const char* sentence;
    // The files backed up before anything is read, in order, under the home; "{name}" is the server name.
    std::vector<const char*> backedUp;
};

const std::vector<Case> kCases = {
    {"codex", "Codex connected. In Codex, run /hooks once and trust Jev's hooks so session capture can run.",
     {".codex/config.toml", ".codex/AGENTS.md", ".codex/hooks.json"}},
    {"cursor", "Cursor connected", {".cursor/mcp.json", ".cursor/rules/jev-domo.mdc"}},
    {"vscode", "VS Code connected",
     {".config/Code/User/mcp.json", ".config/Code/User/prompts/{name}-jev.instructions.md", ".copilot/mcp-config.json",
      ".copilot/instructions/{name}-jev.instructions.md"}},
    {"gemini", "Gemini CLI connected", {".gemini/settings.json"}},
    {"qwen", "Qwen Code connected", {".qwen/settings.json"}},
    {"anythingllm", "AnythingLLM connected",
     {".config/anythingllm-desktop/storage/plugins/anythingllm_mcp_servers.json"}},
    {"codewhale", "CodeWhale connected",
     {".codewhale/mcp.json", ".codewhale/AGENTS.md", ".codewhale/global.md", ".codewhale/config.toml"}},
    {"dsh", "DeepSeek Harness connected. Restart dsh to load the tools (it reads its config at startup).",
     {".dsh/cordis.patch.yml"}},
    {"antigravity",
     "Antigravity connected. Quit and reopen AntiGravity to load it (it reads its MCP config at startup).",
     {".gemini/config/mcp_config.json", ".gemini/GEMINI.md"}},
    {"opencode", "OpenCode connected. Restart opencode to load the tools (it reads its config at startup).",
     {".config/opencode/opencode.json", ".config/opencode/AGENTS.md"}},
    {"kilo",
     "Kilo Code connected. Restart kilo, or reload VS Code, to load the tools (it reads its config at startup).",
     {".config/kilo/kilo.json", ".config/kilo/AGENTS.md"}},
};

std::string withoutRoot(std::string text, const std::string& root) {
    for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "<ROOT>");
    return text;
}

// What the run changed: every file created or changed (its new bytes), and the list of files it deleted.
std::map<std::string, std::string> changes(const std::map<std::string, std::string>& before,
                                           const std::map<std::string, std::string>& after, const std::string& root) {
    std::map<std::string, std::string> changed;
    std::string deleted;
    for (const auto& [rel, bytes] : after) {
        const auto was = before.find(rel);
        if (was == before.end() || was->second != bytes) changed[rel] = withoutRoot(bytes, root);
    }
    for (const auto& [rel, bytes] : before)
        if (!after.count(rel)) deleted += rel + "\n";
    if (!deleted.empty()) changed[kDeletedList] = deleted;
    return changed;
}

void expectGoldenTree(const std::string& name, const std::map<std::string, std::string>& changed) {
    const fs::path dir = kGolden / name;
    if (const char* update = std::getenv("JEV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        fs::remove_all(dir);
        for (const auto& [rel, bytes] : changed) {
            fs::create_directories((dir / rel).parent_path());
            std::ofstream(dir / rel, std::ios::binary) << bytes;
        }
        return;
    }
    const auto golden = filesUnder(dir);
    std::set<std::string> want, got;
    for (const auto& item : golden) want.insert(item.first);
    for (const auto& item : changed) got.insert(item.first);
    EXPECT_EQ(got, want) << name << ": the files the writer touched";
    for (const auto& [rel, bytes] : changed)
        if (golden.count(rel)) EXPECT_EQ(bytes, golden.at(rel)) << name << ": " << rel;
}

class WriterGolden : public WriterApp, public ::testing::WithParamInterface<std::tuple<Case, bool>> {};

TEST_P(WriterGolden, WritesTheGoldenFilesOnceAndASecondRunChangesNothing) {
    const auto& [c, seeded] = GetParam();
    // The seeded home was written by an install that was named "Jev" before: its entries and blocks under that
    // name are replaced by the current ones.
    Surfaces& s = make("  Night Owl ", seeded ? nlohmann::json{{"retiredServerNames", {"jev"}}} : nlohmann::json{});
    if (seeded) seedHome();
    const auto before = everything();

    EXPECT_EQ(s.files().applySurfaceConfigurator(c.surface, kKey), c.sentence);
    const auto after = everything();
    expectGoldenTree(std::string(c.surface) + (seeded ? "-seeded" : "-empty"),
                     changes(before, after, fx_->root.path().string()));
    ASSERT_EQ(backups(), 1u) << "one backup transaction before the writes";
    const fs::path transaction = *fs::directory_iterator(fx_->support() / "backups" / "settings.noindex");
    EXPECT_NE(transaction.filename().string().find(std::string("-") + c.surface + "-"), std::string::npos);
    std::vector<std::string> targets, want;
    const auto manifest = nlohmann::json::parse(bytesOf(transaction / "manifest.json"));
    for (const auto& entry : manifest["entries"])
        targets.push_back(entry["target"].get<std::string>());
    for (std::string rel : c.backedUp) {
        if (const auto at = rel.find("{name}"); at != std::string::npos) rel.replace(at, 6, "night-owl");
        want.push_back((home() / rel).string());
    }
    EXPECT_EQ(targets, want);

    EXPECT_EQ(s.files().applySurfaceConfigurator(c.surface, kKey), c.sentence);
    EXPECT_EQ(everything(), after) << c.surface << ": a second run changes nothing";
}

INSTANTIATE_TEST_SUITE_P(EverySurface, WriterGolden, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param).surface;
                             return name + (std::get<1>(info.param) ? "_seeded" : "_empty");
                         });

}  // namespace
}  // namespace jev::surfaces::test
