// Reconnecting the tools of a restored backup, wired as the product wires it, over a real temporary home with
// the tools' own files and the real runtime: only the tools found on this computer are connected, each tool's
// configuration is written by the connect worker, a tool whose file cannot be read is reported, and the count
// reaches the set-up summary and the log.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/support_files.h"
#include "platform/log.h"
#include "surfaces/tool_paths.h"
#include "transaction_fixture.h"
#include "wiring/app_restore_host.h"

namespace jev::surfaces::test {
namespace {

namespace fs = std::filesystem;
using ToolPaths::ToolFile;

class RestoreReconnect : public TransactionFixture {
protected:
    void TearDown() override {
        for (int round = 0; round < 3; ++round) {
            s().surfaceQueue().waitUntilIdle();
            pumpMainUntil([] { return false; }, std::chrono::milliseconds(150));
        }
    }
    // The application's own key, minted by the runtime and held as the restore's host holds it.
    void holdOwnKey() {
        const auto minted = server_.request("POST", "/users/me/mcp-key",
                                            R"({"mode":"full","label":"Jev MCP","surface":"domo-jev-app"})",
                                            {{"Cookie", server_.login()}, {"Content-Type", "application/json"}});
        ASSERT_EQ(minted.status / 100, 2) << minted.body;
        AppRestoreHost(*fx_.app).saveMcpToken(minted.json().value("api_key", ""));
    }
    std::vector<std::string> provisioned() {
        std::vector<std::string> out;
        for (const auto& q : requestsTo("/provision")) {
            const std::string path = q["path"];
            out.push_back(path.substr(8, path.size() - 8 - 10));
        }
        return out;
    }
};

TEST_F(RestoreReconnect, TheToolsOnThisComputerAreReconnectedAndTheCountIsSummed) {
    // Cursor and Codex are here with nothing configured yet; Gemini CLI is here but its settings file is not
    // JSON; VS Code is not here at all.
    fs::create_directories(home() / ".cursor");
    fs::create_directories(ToolPaths::url(home(), ToolFile::codexFolder));
    put(ToolPaths::url(home(), ToolFile::geminiSettings), "{ not json");
    LogCapture log;
    holdOwnKey();
    // Held for this run, and written into the state file for the next.
    ASSERT_TRUE(fx_.app->supportFiles().mcpToken());
    EXPECT_NE(jev::test::readText(fx_.deploy() / ".jev-domo-state.json").find(*fx_.app->supportFiles().mcpToken()),
              std::string::npos);
    fx_.app->setup().detectSetupEnvironment(true, false);
    std::set<std::string> available;
    for (const auto& option : fx_.app->setup().detectedSurfaces())
        if (option.available) available.insert(option.id);
    EXPECT_EQ(available, (std::set<std::string>{"codex", "cursor", "gemini"}));

    fx_.app->restore().applyRestoreSurfaces({"cursor", "codex", "gemini", "vscode"});
    ASSERT_TRUE(pumpMainUntil([&] { return fx_.app->setup().currentSetupPage() == "restored"; }, std::chrono::seconds(120)))
        << fx_.app->setup().currentSetupPage() << " / " << testing::PrintToString(log.lines());
    pumpMainPending();

    EXPECT_TRUE(log.contains("[restore] 2/3 surfaces reconnected")) << testing::PrintToString(log.lines());
    EXPECT_EQ(fx_.app->setup().session().setupSummary, "2/3 surfaces reconnected");
    EXPECT_EQ(fx_.app->setup().session().selectedSurfaceIDs, (std::set<std::string>{"codex", "cursor", "gemini"}));
    EXPECT_FALSE(fx_.app->shell().busy());
    // The worker wrote each reconnected tool's own file with a key the runtime accepts; VS Code was never touched.
    for (const std::string surface : {"cursor", "codex"}) {
        const std::string key = heldKey(surface);
        ASSERT_FALSE(key.empty()) << surface;
        EXPECT_EQ(mcpStatus(key), 200) << surface;
    }
    EXPECT_TRUE(fs::exists(ToolPaths::url(home(), ToolFile::cursorMcp)));
    EXPECT_TRUE(fs::exists(ToolPaths::url(home(), ToolFile::codexConfig)));
    EXPECT_EQ(jev::test::readText(ToolPaths::url(home(), ToolFile::geminiSettings)), "{ not json");
    EXPECT_FALSE(fs::exists(ToolPaths::url(home(), ToolFile::vscodeMcp)));
    const auto asked = provisioned();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "vscode"), 0);
}

TEST_F(RestoreReconnect, WithoutTheApplicationsOwnKeyNothingIsReconnected) {
    fs::create_directories(home() / ".cursor");
    fx_.app->setup().detectSetupEnvironment(true, false);
    ASSERT_FALSE(fx_.app->supportFiles().mcpToken());
    fx_.app->restore().applyRestoreSurfaces({"cursor"});
    pumpMainPending();
    EXPECT_EQ(fx_.app->setup().currentSetupPage(), "api-key");
    EXPECT_FALSE(fs::exists(ToolPaths::url(home(), ToolFile::cursorMcp)));
    EXPECT_TRUE(requestsTo("/provision").empty());
}

}  // namespace
}  // namespace jev::surfaces::test
