// The connect and repair transactions on a host that is only a record: what they ask of the services around them,
// in order, with the application core, the tools' files in a temporary home and the runtime on loopback real.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

class SurfacesOnRecordingHost : public DriftRig {
protected:
    SurfacesOnRecordingHost() {
        build_ = [this](JevDomoApp& app, Features& f) {
            auto owned = std::make_unique<RecordingSurfacesHost>(app);
            host = owned.get();
            f.surfaces = makeSurfaces(std::make_unique<AppSurfacesCore>(app), std::move(owned));
        };
    }
    RecordingSurfacesHost* host = nullptr;
};

TEST_F(SurfacesOnRecordingHost, AConnectTakesAKeyFromTheRuntimeThenHandsTheToolsChatsToHistory) {
    const fs::path config = put(home() / ".cursor/mcp.json", R"({"mcpServers":{"theirs":{"url":"http://example.test/mcp"}}})");
    host->clear();
    EXPECT_EQ(outcome(connect("cursor")), "Cursor connected");
    EXPECT_EQ(host->calls(), (Calls{"fresh session", "POST /agents/cursor/provision", "resume cursor", "grant cursor",
                                    "reimport cursor"}));
    EXPECT_EQ(mcpStatus(heldKey("cursor")), 200);
    const Json written = Json::parse(bytesOf(config));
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
    s().applySurfaceConfigurator("cursor", liveKey_);
    runtimeKey("cursor");
    s().applySurfaceConfigurator("gemini", "tool_key_the_runtime_never_issued");
    runtimeKey("gemini");
    s().applySurfaceConfigurator("opencode", liveKey_);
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
    EXPECT_EQ(mcpStatus(heldKey("gemini")), 200);
    EXPECT_FALSE(s().surfaceEntryPresent("opencode", std::nullopt));
}

}  // namespace
}  // namespace jev::surfaces::test
