// The surfaces service as the wiring builds it: the application's facts reach the writers, and the answers that
// uninstall and the launch ask of it come from the manifest, the registry and the tools' files.
#include <nlohmann/json.hpp>

#include "support/owned_state_seam.h"
#include "app/features/setup_api.h"
#include "app/features/surfaces_api.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "support/app_fixture.h"
#include "surfaces/writers/hooks.h"
#include "surfaces/shell_quote.h"
#include "surfaces/surfaces.h"
#include "surfaces/tool_paths.h"
#include "surfaces_fixture.h"
#include "support/test_paths.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;

// Builds the whole application in a temporary home and questions the surfaces service it wired up.
// Each test calls fx_.make() itself, so deploy files can be staged before the application exists.
// After that, tests change the session name, the defaults or the manifest on disk and check that
// the service's next answer follows.
class SurfacesService : public ::testing::Test {
protected:
    jev::test::AppFixture fx_;
    // The application hands the service out through its interface. The cast reaches the concrete
    // class, whose files() and surfaceQueue() the tests work with.
    Surfaces& surfaces() {
        auto* real = dynamic_cast<Surfaces*>(&fx_.app->surfaces());
        EXPECT_NE(real, nullptr) << "the wiring builds the real surfaces service";
        return *real;
    }
    // Creates the parent folders first, since a stream does not, and writes in binary mode so
    // later comparisons can be made byte for byte. An existing file is replaced.
    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
};

TEST_F(SurfacesService, TheWiringBuildsItAndTheRegistryJoinsTheKnownSurfaces) {
    fx_.make();
    EXPECT_EQ(surfaces().registrySurfacesWithMcp(), std::vector<std::string>{"kilo"});
    const auto& known = fx_.app->knownSurfaceIDs();
    // Surfaces from the registry come after the known ones, so the single registry surface has to
    // be the last id.
    EXPECT_EQ(known.back(), "kilo");
    EXPECT_NE(dynamic_cast<Surfaces*>(&fx_.app->surfaces()), nullptr) << "the wiring builds the service itself";
}

TEST_F(SurfacesService, FactsComeFromTheNameThePersonaAndTheEnv) {
    // Both the ports and the project name are given here so the checks below can tell a value read
    // from the env from a default: 9311 in the address, where the default is 8211.
    fx_.stageDeploy("JEV_DOMO_MCP_PORT=9311\nJEV_DOMO_API_PORT=9111\nCOMPOSE_PROJECT_NAME=jev-test\n");
    fx_.make();
    fx_.app->supportFiles().setDeployDir(fx_.deploy());
    // The name goes through two steps: "  Night Owl " is trimmed to "Night Owl" for display and
    // then becomes "night-owl" for the server and the launcher's file name.
    jev::test::presetSession(fx_.app->setup(), [&](jev::SetupSession& s) { s.jevName = "  Night Owl "; });
    fx_.defaults->setBool("personaEnabled", true);
    Surfaces& s = surfaces();
    EXPECT_EQ(s.files().assistantName(), "Night Owl");
    EXPECT_EQ(s.files().serverName(), "night-owl");
    EXPECT_EQ(s.files().personaChoice(), true);
    EXPECT_EQ(s.files().mcpURL(), "http://127.0.0.1:9311/mcp");
    const OwnServerFacts facts = s.files().ownServerFacts();
    EXPECT_EQ(facts.launcherPath, (fx_.home() / ".local/share/Jev Domo/bin/night-owl-mcp.sh").string());
    EXPECT_EQ(facts.composeProject, "jev-test");
    EXPECT_EQ(facts.apiPort, "9111");

    // A name of blanks trims to nothing, and the server name falls back to "jev". The same service
    // object is asked again, so the facts must be read at each call and not kept from the time it
    // was built.
    jev::test::presetSession(fx_.app->setup(), [&](jev::SetupSession& s) { s.jevName = " "; });
    // Removing the key is not the same as storing false: the answer must be empty, meaning that no
    // choice was made.
    fx_.defaults->remove("personaEnabled");
    EXPECT_EQ(s.files().serverName(), "jev");
    EXPECT_EQ(s.files().personaChoice(), std::nullopt);
    // With no deploy folder there is no env to read, and the address returns to port 8211.
    fx_.app->supportFiles().setDeployDir(std::nullopt);
    EXPECT_EQ(s.files().mcpURL(), "http://127.0.0.1:8211/mcp");
}

TEST_F(SurfacesService, InstallIdentityIsCreatedOnceAndKept) {
    fx_.make();
    const std::string id = surfaces().files().installId();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(surfaces().files().installId(), id);
    // The id must be the one on disk too, or another start of the application would have nothing
    // to read it back from.
    EXPECT_EQ(Json::parse(bytesOf(fx_.support() / "surfaces-written.json"))["installId"], id);
    EXPECT_TRUE(fs::exists(fx_.support() / ".jev-domo-owned"));
}

TEST_F(SurfacesService, RecordedSurfacesAndNamesComeFromTheManifest) {
    fx_.make();
    // No manifest has been written yet, and that has to read as nothing recorded, not as an error.
    EXPECT_TRUE(surfaces().recordedSurfaces().empty());
    EXPECT_EQ(surfaces().recordedServerName("vscode"), std::nullopt);
    write(fx_.support() / "surfaces-written.json",
          R"({"surfaces": {"vscode": {"name": "old-owl"}, "cursor": {"name": 5}}, "installId": "X"})");
    // The order is sorted by id, not that of the file, which lists vscode first. Cursor counts as
    // recorded although its name is unusable.
    EXPECT_EQ(surfaces().recordedSurfaces(), (std::vector<std::string>{"cursor", "vscode"}));
    EXPECT_EQ(surfaces().recordedServerName("vscode"), "old-owl");
    // The stored name is the number 5. A name that is not a string gives no name at all, neither
    // "5" nor an exception.
    EXPECT_EQ(surfaces().recordedServerName("cursor"), std::nullopt);
    // Text that does not parse is treated like a missing manifest, so callers get an empty list
    // and no exception.
    write(fx_.support() / "surfaces-written.json", "[not an object");
    EXPECT_TRUE(surfaces().recordedSurfaces().empty());
}

TEST_F(SurfacesService, RenamesFoldOldBlocksIntoTheCurrentOne) {
    fx_.make();
    jev::test::presetSession(fx_.app->setup(), [&](jev::SetupSession& s) { s.jevName = "Night Owl"; });
    Surfaces& s = surfaces();
    const fs::path agents = ToolPaths::url(fx_.home(), ToolPaths::ToolFile::opencodeGuidance);
    // Written under the old name's block first, as an older version did.
    write(agents, "# Mine\n\n<!-- JEV DOMO MANAGED START jev-domo-night-owl -->\nold\n"
                  "<!-- JEV DOMO MANAGED END jev-domo-night-owl -->\n");
    jev::test::presetSession(fx_.app->setup(), [&](jev::SetupSession& s) { s.jevName = "Owl"; });
    // The old name is recorded as retired before the write, so by then the service knows
    // "night-owl" as a former name of this installation.
    s.recordRetiredServerName("night-owl");
    // The block's name is made from the install id and not from the server name, so it stays the
    // same when the assistant is renamed again.
    const std::string id = ManagedGuidance::guidanceBlockName(s.files().installId());
    const std::string block = ManagedGuidance::guidanceBlock(ManagedGuidance::GuidanceTool::opencode, s.files().guidanceFacts());
    s.files().writeManagedText(agents, ManagedGuidance::markdownStart(id), ManagedGuidance::markdownEnd(id), block);
    // Compares the entire file. The old block must be replaced, not joined by a second one, and
    // the operator's heading and blank line must stay as they were.
    EXPECT_EQ(bytesOf(agents), "# Mine\n\n" + block + "\n");
    EXPECT_NE(block.find("Owl is my persistent memory, available through the `owl` MCP server"), std::string::npos);
}

TEST_F(SurfacesService, UninstallSweepRemovesOursThroughTheService) {
    fx_.make();
    SurfacesApi& api = fx_.app->surfaces();
    // Both files carry the same retired name and lie where our own files would. What separates
    // them is their content: one has our block, the other just the operator's words.
    const fs::path ours = ToolPaths::vscodeInstructionFile(fx_.home(), "old-owl");
    const fs::path mine = ToolPaths::copilotInstructionFile(fx_.home(), "old-owl");
    write(ours, "---\napplyTo: '**'\n---\n\n<!-- JEV DOMO MANAGED START jev-domo-old-owl -->\nx\n"
                "<!-- JEV DOMO MANAGED END jev-domo-old-owl -->\n");
    write(mine, "My own Copilot notes.\n");
    api.sweepOwnedGuidanceFiles({"old-owl"});
    // The front matter above the start marker lies outside the block, yet it does not keep the
    // file alive.
    EXPECT_FALSE(present(ours));
    EXPECT_EQ(bytesOf(mine), "My own Copilot notes.\n");
    EXPECT_TRUE(fs::exists(fx_.support() / "backups" / "settings.noindex"));
}

// The launch pass as the service runs it: the application's home, support folder, resources, port, name and
// capture choices reach the hooks, and Claude Code's settings go through the shared reader and writer.
class SurfacesHookPass : public SurfacesService {
protected:
    // Set before the test body runs, so the variable is already in place when prepare() builds the
    // application.
    jev::test::ScopedEnv resources_{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    // A group with a command that is not ours. It has to come through a rewrite unchanged and in
    // its old position.
    Json operatorGroup_ = {{"hooks", Json::array({{{"type", "command"}, {"command", "notify-send done"}}})}};

    fs::path hooksDir() const { return fx_.support() / "hooks"; }
    fs::path settings() const { return fx_.home() / ".claude" / "settings.json"; }
    // A capture command of ours as an older version wrote it: without the environment file.
    Json staleGroup() const {
        // Two arguments, the script and the surface. A current entry has the environment file as a
        // third, and its absence is what makes this one stale.
        const std::string command = shellQuoted((hooksDir() / "jev-capture.sh").string()) + " 'claude-code'";
        return {{"hooks", Json::array({{{"type", "command"}, {"command", command}}})}};
    }
    void prepare() {
        fx_.stageDeploy("JEV_DOMO_API_PORT=9111\n");
        fx_.make();
        fx_.app->supportFiles().setDeployDir(fx_.deploy());
        jev::test::presetSession(fx_.app->setup(), [](jev::SetupSession& s) { s.jevName = "  Night Owl "; });
        // An earlier environment file with an outdated address and a key. The launch pass is given
        // no key, so it has to take the existing one from here while it corrects the address.
        write(SurfaceHooks::hookEnvFile(hooksDir(), "claude-code"),
              "JEV_API_URL=http://127.0.0.1:1\nJEV_API_KEY=kept-key");
    }
    // Takes the first command of each Stop group, in file order. at() throws on a missing key, so
    // a settings file of the wrong shape fails the test instead of giving a shorter list.
    std::vector<std::string> stopCommands(const Json& root) const {
        std::vector<std::string> out;
        for (const Json& g : root.at("hooks").at("Stop")) out.push_back(g.at("hooks").at(0).at("command"));
        return out;
    }
};

TEST_F(SurfacesHookPass, AStaleEntryIsRewrittenBehindTheOperatorsGroup) {
    prepare();
    // The keys are deliberately out of alphabetical order, zeta, hooks, alpha, so that the order
    // checks further down mean something.
    write(settings(), "{\"zeta\": 1, \"hooks\": {\"Stop\": [" + operatorGroup_.dump() + ", " + staleGroup().dump() +
                          "]}, \"alpha\": true}");
    // Has to be in place before the pass starts, or the line it should catch would already be
    // gone.
    LogCapture log;
    fx_.app->surfaces().rewriteStaleHookEntries();
    surfaces().surfaceQueue().waitUntilIdle();  // the pass runs on the surface queue

    EXPECT_TRUE(log.contains("[hooks] claude-code: rewrote hook entries written without the env file"));
    const std::string text = bytesOf(settings());
    const Json after = Json::parse(text);
    EXPECT_FALSE(SurfaceHooks::hookEntriesStale(after, "claude-code", hooksDir()));
    const auto stop = stopCommands(after);
    // Two groups, as before: ours was replaced and not added again. The assertion also guards the
    // access to stop[1].
    ASSERT_EQ(stop.size(), 2u);
    EXPECT_EQ(after.at("hooks").at("Stop").at(0), operatorGroup_);
    EXPECT_EQ(stop[1], shellCommand({(hooksDir() / "jev-capture.sh").string(), "claude-code",
                                     SurfaceHooks::hookEnvFile(hooksDir(), "claude-code").string()}));
    // The input had no SessionStart event, so the rewrite installs the full set of our hooks and
    // not just the stale one. The command carries the server name and the display name as separate
    // quoted arguments.
    const std::string start = after.at("hooks").at("SessionStart").at(0).at("hooks").at(0).at("command");
    EXPECT_NE(start.find("'night-owl' 'Night Owl'"), std::string::npos) << start;
    EXPECT_EQ(after.at("zeta"), 1);
    EXPECT_EQ(after.at("alpha"), true);
    // The writer puts keys in alphabetical order, so alpha now stands before hooks and hooks
    // before zeta.
    EXPECT_LT(text.find("\"alpha\""), text.find("\"hooks\""));
    EXPECT_LT(text.find("\"hooks\""), text.find("\"zeta\""));
    EXPECT_EQ(modeOf(settings()), 0600u);
    // The port went from 1 to the 9111 of the deploy env, and the key is the one that was there
    // before.
    EXPECT_EQ(bytesOf(SurfaceHooks::hookEnvFile(hooksDir(), "claude-code")),
              "JEV_API_URL=http://127.0.0.1:9111\nJEV_API_KEY=kept-key");
    EXPECT_TRUE(present(hooksDir() / "jev-capture.sh"));
}

TEST_F(SurfacesHookPass, FilesTheOperatorMustMendOrStoppedCaptureAreLeftByteIdentical) {
    // Both texts hold a stale group that the pass would otherwise rewrite. The first is spared
    // because the comment makes it invalid JSON, the second because "claude-code" is in the list
    // of stopped captures, where it stands behind another surface.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> stopped;
    } cases[] = {
        {"comments in the file", "// mine\n{\"hooks\": {\"Stop\": [" + staleGroup().dump() + "]}}\n", {}},
        {"capture stopped", "{\"hooks\": {\"Stop\": [" + staleGroup().dump() + "]}}", {"codex", "claude-code"}},
    };
    prepare();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fx_.defaults->setStringList("jevCaptureStopped", c.stopped);
        write(settings(), c.text);
        ageFile(settings());
        // The time is compared as well as the text, since a rewrite with identical bytes would get
        // past a check of the text alone.
        const auto written = fs::last_write_time(settings());
        fx_.app->surfaces().rewriteStaleHookEntries();
        // Without this wait the checks could run before the pass has looked at the file, and would
        // then pass for the wrong reason.
        surfaces().surfaceQueue().waitUntilIdle();
        EXPECT_EQ(bytesOf(settings()), c.text);
        EXPECT_EQ(fs::last_write_time(settings()), written);
    }

    // Installing into the file with comments refuses with the reader's sentence, before the file is touched.
    fx_.defaults->remove("jevCaptureStopped");
    write(settings(), cases[0].text);
    const std::string before = bytesOf(settings());
    const std::string sentence = sentenceOf([&] {
        SurfaceHooks::installSurfaceHooks("claude-code", "kept-key", surfaces().files().hookContext());
    });
    // rfind with position 0 tests for a prefix. The parser's own words follow the colon and are
    // left open.
    EXPECT_EQ(sentence.rfind("Cannot safely update " + settings().string() +
                                 " because its JSON is malformed. Jev left it unchanged: ",
                             0),
              0u)
        << sentence;
    EXPECT_EQ(bytesOf(settings()), before);
}

}  // namespace
}  // namespace jev::surfaces::test
