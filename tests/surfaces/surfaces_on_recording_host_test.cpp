// The connect, repair and removal transactions on a host that is only a record: what they ask of the services around
// them, in order, with the application core, the tools' files in a temporary home and the runtime on loopback real.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/main_loop.h"
#include "surfaces/source_registry.h"
#include "surfaces/surfaces.h"
#include "wiring/app_surfaces_host.h"
#include "drift_rig.h"
#include "recording_surfaces_host.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// Builds the surfaces feature from the real AppSurfacesCore and a host that only records, then
// checks both sides of a transaction. The tests clear the record after their setup, run a connect,
// repair or removal, and compare calls() with the full expected list, so an extra, missing or
// reordered request fails. They then read the files in the temporary home to see what was added,
// kept or taken out.
class SurfacesOnRecordingHost : public DriftRig {
protected:
    // The raw pointer is taken before the move, because ownership passes into the surfaces object
    // and `owned` is empty afterwards.
    SurfacesOnRecordingHost() {
        build_ = [this](JevDomoApp& app, Features& f) {
            auto owned = std::make_unique<RecordingSurfacesHost>(app);
            host = owned.get();
            f.surfaces = makeSurfaces(std::make_unique<AppSurfacesCore>(app), std::move(owned));
        };
    }
    // Not owned: it points into the feature made by build_, so it is null until that callback has
    // run and must not outlive that feature.
    RecordingSurfacesHost* host = nullptr;
};

// The two halves share a prefix: a session, then the provision request. Resume, grant and reimport
// follow only when a key came back, so the second list ends at the failed request.
TEST_F(SurfacesOnRecordingHost, AConnectTakesAKeyFromTheRuntimeThenHandsTheToolsChatsToHistory) {
    const fs::path config = put(home() / ".cursor/mcp.json", R"({"mcpServers":{"theirs":{"url":"http://example.test/mcp"}}})");
    host->clear();
    EXPECT_EQ(outcome(connect("cursor")), "Cursor connected");
    EXPECT_EQ(host->calls(), (Calls{"fresh session", "POST /agents/cursor/provision", "resume cursor", "grant cursor",
                                    "reimport cursor"}));
    EXPECT_EQ(mcpStatus(heldKey("cursor")), 200);
    const Json written = Json::parse(bytesOf(config));
    // The entry is merged in, not written over the file: the operator's server keeps its value and
    // ours sits beside it.
    EXPECT_EQ(written["mcpServers"]["theirs"], (Json{{"url", "http://example.test/mcp"}}));
    EXPECT_TRUE(written["mcpServers"].contains("night-owl"));

    // A key the runtime will not give: no file changes, and history is not asked for anything.
    host->clear();
    const auto before = digests("gemini");
    fault("POST", "/agents/gemini/provision", 500, 3);
    EXPECT_FALSE(connect("gemini").ok());
    EXPECT_EQ(host->calls(), (Calls{"fresh session", "POST /agents/gemini/provision"}));
    EXPECT_EQ(digests("gemini"), before);
}

TEST_F(SurfacesOnRecordingHost, EachRepairAsksItsHostForWhatItsDriftNeeds) {
    // Three kinds of drift are set up here. Opencode gets a key in its files but no runtimeKey
    // call, and its expected disconnect depends on that gap.
    s().files().applySurfaceConfigurator("cursor", liveKey_);
    runtimeKey("cursor");
    s().files().applySurfaceConfigurator("gemini", "tool_key_the_runtime_never_issued");
    runtimeKey("gemini");
    s().files().applySurfaceConfigurator("opencode", liveKey_);
    // A second "fresh session" in a list marks where the check ends and the follow-up transaction
    // begins. For gemini the first three calls are the check and the last five are the same
    // sequence a plain connect makes.
    const struct {
        const char* surface;
        std::string outcome;
        Calls calls;
    } cases[] = {
        // In sync: the runtime is only asked.
        {"cursor", "Cursor already in sync", {"fresh session", "GET /actors/cursor", "GET /keys/verify"}},
        // A key the runtime refuses: a fresh connect, which hands the chats to history.
        {"gemini",
         "Gemini CLI reconnected with a fresh key",
         {"fresh session", "GET /actors/gemini", "GET /keys/verify", "fresh session", "POST /agents/gemini/provision",
          "resume gemini", "grant gemini", "reimport gemini"}},
        // Our entry without a key on the runtime: switched off, and its chats no longer read.
        {"opencode",
         SourceRegistry::displayName("opencode") + " disconnected",
         {"fresh session", "GET /actors/opencode", "fresh session", "POST /agents/opencode/revoke-surface",
          "stop chats opencode"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surface);
        host->clear();
        EXPECT_EQ(outcome(repair(c.surface)), c.outcome);
        EXPECT_EQ(host->calls(), c.calls);
    }
    // Gemini's files started with a key that was never issued, so a 200 here shows that the
    // reconnect replaced the key on disk too.
    EXPECT_EQ(mcpStatus(heldKey("gemini")), 200);
    EXPECT_FALSE(s().files().surfaceEntryPresent("opencode", std::nullopt));
}

TEST_F(SurfacesOnRecordingHost, ARemovalTakesOutOnlyWhatWeWroteAndAsksTheServicesAroundNothing) {
    using ToolPaths::ToolFile;
    const auto url = [&](ToolFile file) { return ToolPaths::url(home(), file); };
    // Removing the whole "hooks" key would lose this SessionEnd group and fail the JSON comparison
    // below.
    const std::string geminiOwn =
        R"({"hooks":{"SessionEnd":[{"hooks":[{"command":"echo bye","type":"command"}]}]},"theme":"Default"})";
    const struct {
        const char* surface;
        // A case that goes through needs at least one file here, since the hooks check at the end
        // calls front().
        std::vector<std::pair<ToolFile, std::string>> operatorFiles;
        std::string refusal;  // empty: the removal goes through
    } cases[] = {
        {"cursor", {{ToolFile::cursorMcp, R"({"mcpServers":{"theirs":{"url":"http://example.test/mcp"}}})"}}, ""},
        {"gemini", {{ToolFile::geminiSettings, geminiOwn}}, ""},
        {"codex",
         {{ToolFile::codexConfig, "[mcp_servers.theirs]\ncommand = \"their-server\"\n"},
          {ToolFile::codexAgents, "# House rules\n\nKeep it short.\n"}},
         ""},
        {"dsh", {{ToolFile::dshPatch, "- remove:\n    id: their-op\n"}}, ""},
        // An event of the operator's that is not a list of groups: the hooks step refuses, the record stays.
        {"qwen",
         {{ToolFile::qwenSettings, R"({"hooks":{"Odd":"not groups"}})"}},
         "Cannot safely update " + url(ToolFile::qwenSettings).string() +
             " because hooks.Odd is not an array of hook groups. Jev left it unchanged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surface);
        // The operator's text goes in first, so the configurator has to work with a file that
        // already has content.
        for (const auto& [file, text] : c.operatorFiles) put(url(file), text);
        s().files().applySurfaceConfigurator(c.surface, liveKey_);
        s().files().recordSurfaceWritten(c.surface);
        const fs::path env = fx_.support() / "hooks" / (std::string(c.surface) + ".env");
        host->clear();

        const std::optional<std::string> failure = s().removeSurfaceConfig(c.surface);
        EXPECT_EQ(host->calls(), Calls{});
        // The manifest entry must remain exactly when a refusal is expected: cursor's empty
        // refusal expects it gone, qwen's text expects it kept.
        EXPECT_EQ(s().files().readSurfacesManifest()["surfaces"].contains(c.surface), !c.refusal.empty());
        if (!c.refusal.empty()) {
            EXPECT_EQ(failure.value_or("no error"), c.refusal);
            continue;
        }
        EXPECT_EQ(failure.value_or("no error"), "no error");
        EXPECT_FALSE(fs::exists(env));
        for (const auto& [file, text] : c.operatorFiles) {
            const std::string left = bytesOf(url(file));
            // JSON is compared parsed, so spacing may change. The other formats must still contain
            // the operator's text byte for byte, with no managed marker left.
            if (url(file).extension() == ".json") {
                EXPECT_EQ(Json::parse(left), Json::parse(text));
            } else {
                EXPECT_NE(left.find(text), std::string::npos) << left;
                EXPECT_EQ(left.find("JEV DOMO MANAGED"), std::string::npos) << left;
            }
        }
        // The hook settings that only held ours go (Codex's and Cursor's have a file of their own).
        if (const auto hooks = ToolPaths::surfaceHooksFile(home(), c.surface);
            hooks && *hooks != url(c.operatorFiles.front().first))
            EXPECT_FALSE(fs::exists(*hooks)) << hooks->string();
    }
}

TEST_F(SurfacesOnRecordingHost, ClaudeCodesRemovalSwitchesTelepathyOffAndForgetsTheAppliedChoice) {
    s().files().applySurfaceConfigurator("claude-code", liveKey_);
    s().files().recordSurfaceWritten("claude-code");
    // The outer optional says whether the callback has run, the inner one whether it brought an
    // error. A successful save is therefore a set outer value holding an empty inner one.
    std::optional<std::optional<SetupRequestError>> saved;
    s().setTelepathy(true, [&](const std::optional<SetupRequestError>& e) { saved = e; });
    ASSERT_TRUE(pumpMainUntil([&] { return saved.has_value(); }));
    ASSERT_FALSE(saved->has_value()) << (*saved)->description();
    ASSERT_EQ(s().state().telepathyApplied, true);
    const fs::path settings = home() / ".claude/settings.json";
    // Without this check, the variable's absence after the removal would prove nothing.
    ASSERT_TRUE(Json::parse(bytesOf(settings))["env"].contains("CLAUDE_AUTO_BACKGROUND_TASKS"));
    host->clear();

    // Starts as a failure text, so a task that never ran cannot pass for a removal without error.
    std::optional<std::string> failure = "not run";
    ASSERT_TRUE(s().surfaceQueue().post([&] { failure = s().removeSurfaceConfig("claude-code"); }));
    ASSERT_TRUE(pumpMainUntil([&] { return !s().state().telepathyApplied.has_value(); }));
    // The applied choice can clear before the posted task returns, so the queue is drained before
    // `failure` is read.
    s().surfaceQueue().waitUntilIdle();
    EXPECT_EQ(failure.value_or("no error"), "no error");
    EXPECT_EQ(host->calls(), Calls{});
    // Either outcome passes: the file is gone, which skips the parse, or it remains without the
    // variable, even with no "env" object at all.
    EXPECT_FALSE(fs::exists(settings) && Json::parse(bytesOf(settings)).value("env", Json::object())
                                             .contains("CLAUDE_AUTO_BACKGROUND_TASKS"));
    EXPECT_FALSE(s().files().surfaceEntryPresent("claude-code", std::nullopt));
}

}  // namespace
}  // namespace jev::surfaces::test
