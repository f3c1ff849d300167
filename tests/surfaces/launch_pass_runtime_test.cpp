// The launch pass against the real runtime with the repairs its drift checks lead to, in one home: an owed
// revocation drained, a recorded tool whose configuration was deleted connected again, a recorded tool whose key
// the runtime no longer holds switched off, a configuration that cannot be read left exactly as it was, and a
// protected tool skipped. The pass runs once, its steps in order, and each request goes out once.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "platform/log.h"
#include "surfaces/tool_paths.h"
#include "drift_rig.h"

namespace jev::surfaces::test {
namespace {

namespace fs = std::filesystem;
using ToolPaths::ToolFile;

class LaunchOverRuntime : public DriftRig {
protected:
    // The position of the first log line holding `text` (the end when none does).
    static std::size_t lineOf(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<std::size_t>(
            std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; }) -
            lines.begin());
    }
    // The request log as "METHOD path" lines, oldest first, without the session probes.
    std::vector<std::string> asks() {
        std::vector<std::string> out;
        for (const auto& q : server_.requests()) {
            const std::string path = q.value("path", "");
            if (path.starts_with("/jev/state")) continue;
            out.push_back(q.value("method", "") + " " + path);
        }
        return out;
    }
    static std::size_t countOf(const std::vector<std::string>& asked, const std::string& what) {
        return static_cast<std::size_t>(std::count(asked.begin(), asked.end(), what));
    }
    static std::size_t indexOf(const std::vector<std::string>& asked, const std::string& what) {
        return static_cast<std::size_t>(std::find(asked.begin(), asked.end(), what) - asked.begin());
    }
};

TEST_F(LaunchOverRuntime, DrainsReconnectsDisconnectsAndLeavesTheUnreadableAloneOnce) {
    ASSERT_TRUE(connect("cursor").ok());
    ASSERT_TRUE(connect("opencode").ok());
    ASSERT_TRUE(connect("gemini").ok());
    ASSERT_TRUE(s().updateSurfacesManifest([](Json& m) {
        m["surfaces"]["vscode"] = {{"server_name", "night-owl"}};  // recorded, nothing written: drifted
        return true;
    }));
    // Qwen Code's revocation is owed: the runtime still holds its key.
    runtimeKey("qwen");
    ASSERT_TRUE(s().files().recordRevokeOwed("qwen"));
    // Cursor's configuration was deleted while the runtime kept its key.
    const fs::path cursorConfig = ToolPaths::url(home(), ToolFile::cursorMcp);
    const std::string cursorKey = heldKey("cursor");
    fs::remove(cursorConfig);
    // OpenCode's entry is there, but the runtime no longer holds its key.
    jev::test::queryRuntimeDb(server_.dataDir(),
                              "UPDATE api_key SET revoked_at = '2026-02-01T00:00:00Z' WHERE surface = 'opencode'", true);
    // Gemini CLI's settings file cannot be read (a folder in its place).
    const fs::path geminiSettings = ToolPaths::url(home(), ToolFile::geminiSettings);
    fs::remove(geminiSettings);
    fs::create_directories(geminiSettings);
    const auto geminiFiles = digests("gemini");
    ASSERT_TRUE(runtimeHasLiveKey("gemini"));
    server_.control({{"clear_requests", true}});

    LogCapture log;
    s().verifyRecordedSurfaces();
    s().verifyRecordedSurfaces();  // while the first pass is still going: nothing
    ASSERT_TRUE(pumpMainUntil(
        [&] {
            return log.count("[surfaces] verify cursor: ") + log.count("[surfaces] verify opencode: ") +
                           log.count("[surfaces] verify gemini failed: ") +
                           log.count("[surfaces] owed revoke: ") >=
                   4;
        },
        std::chrono::seconds(60)));
    s().surfaceQueue().waitUntilIdle();
    pumpMainPending();
    s().verifyRecordedSurfaces();  // after it ended: still nothing
    s().surfaceQueue().waitUntilIdle();
    pumpMainPending();

    // What each repair said, once.
    EXPECT_EQ(log.count("[surfaces] owed revoke: Qwen Code's key revoked"), 1u);
    EXPECT_EQ(log.count("[surfaces] verify cursor: Cursor connected"), 1u);
    EXPECT_EQ(log.count("[surfaces] repair opencode: drift strandedLocally"), 1u);
    EXPECT_EQ(log.count("[surfaces] verify opencode: "), 1u);
    EXPECT_EQ(log.count("[surfaces] verify gemini failed: Gemini CLI's settings file is there but Night Owl could not "
                        "read it, so nothing was changed and no key was replaced. Check that the file belongs to you "
                        "and that you can read it, then try Repair again. (timedOut: false)"),
              1u);
    EXPECT_EQ(log.count("[surfaces] gemini: " + geminiSettings.string() + " is there but could not be read ("), 1u);
    EXPECT_EQ(log.count("[surfaces] verify vscode: skipped on launch (protected app data; verified on the surfaces "
                        "screen)"),
              1u);
    EXPECT_EQ(log.count("[surfaces] draining 1 owed revoke(s)"), 1u);
    EXPECT_EQ(log.count("[surfaces] verifying 4 recorded surface(s) on launch"), 1u);

    // The steps in order: the drain, then the count, then the checks; the unreadable file's line before its failure.
    const auto lines = log.lines();
    const std::size_t verifying = lineOf(lines, "[surfaces] verifying 4");
    EXPECT_LT(lineOf(lines, "[surfaces] draining 1 owed revoke(s)"), verifying);
    for (const char* line : {"[surfaces] verify vscode: skipped", "[surfaces] verify cursor: ",
                             "[surfaces] verify opencode: ", "[surfaces] verify gemini failed: "})
        EXPECT_GT(lineOf(lines, line), verifying) << line;
    EXPECT_LT(lineOf(lines, "[surfaces] gemini: " + geminiSettings.string()), lineOf(lines, "[surfaces] verify gemini failed"));

    // The requests: each once; the unreadable and the protected tool were not asked about at all; each tool's
    // repair follows its own check.
    const auto asked = asks();
    EXPECT_EQ(countOf(asked, "POST /agents/qwen/revoke-surface"), 1u);
    for (const char* surface : {"cursor", "opencode"})
        EXPECT_EQ(countOf(asked, std::string("GET /actors/") + surface), 1u) << surface;
    EXPECT_EQ(countOf(asked, "GET /actors/gemini"), 0u);
    EXPECT_EQ(countOf(asked, "GET /actors/vscode"), 0u);
    EXPECT_EQ(countOf(asked, "GET /actors/qwen"), 0u);  // owed, not recorded: only its revocation
    EXPECT_EQ(countOf(asked, "POST /agents/cursor/provision"), 1u);
    EXPECT_LT(indexOf(asked, "GET /actors/cursor"), indexOf(asked, "POST /agents/cursor/provision"));
    EXPECT_EQ(countOf(asked, "POST /agents/opencode/revoke-surface"), 1u);
    EXPECT_LT(indexOf(asked, "GET /actors/opencode"), indexOf(asked, "POST /agents/opencode/revoke-surface"));
    for (const auto& a : asked) {
        EXPECT_EQ(a.find("gemini"), std::string::npos) << a;
        EXPECT_EQ(a.find("vscode"), std::string::npos) << a;
    }

    // The owed revocation is done.
    EXPECT_FALSE(s().files().revokeIsOwed("qwen"));
    EXPECT_FALSE(runtimeHasLiveKey("qwen"));
    // Cursor is back, with the key its hook file still held, which the runtime accepts.
    EXPECT_TRUE(fs::is_regular_file(cursorConfig));
    EXPECT_TRUE(s().files().surfaceContractComplete("cursor"));
    EXPECT_EQ(heldKey("cursor"), cursorKey);
    EXPECT_EQ(mcpStatus(heldKey("cursor")), 200);
    // OpenCode is switched off.
    EXPECT_FALSE(s().files().surfaceEntryPresent("opencode", std::nullopt));
    // Gemini CLI is exactly as it was, and the runtime still holds its key.
    EXPECT_TRUE(fs::is_directory(geminiSettings));
    EXPECT_EQ(digests("gemini"), geminiFiles);
    EXPECT_TRUE(runtimeHasLiveKey("gemini"));
    const auto recorded = s().recordedSurfaces();
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), "gemini"), recorded.end());
}

// A recorded tool whose configuration was deleted while its revocation is owed gets the revocation, not a connect.
TEST_F(LaunchOverRuntime, AnOwedRevocationOfADeletedToolIsRetriedNotReconnected) {
    ASSERT_TRUE(connect("cursor").ok());
    fs::remove(ToolPaths::url(home(), ToolFile::cursorMcp));
    ASSERT_TRUE(s().files().recordRevokeOwed("cursor"));
    server_.control({{"clear_requests", true}});
    LogCapture log;
    s().verifyRecordedSurfaces();
    ASSERT_TRUE(pumpMainUntil([&] { return log.contains("[surfaces] verify cursor: "); }, std::chrono::seconds(60)));
    // The drain's answer, not its start ("draining 1 owed revoke(s)").
    ASSERT_TRUE(pumpMainUntil([&] { return log.contains("[surfaces] owed revoke: "); }, std::chrono::seconds(60)));
    s().surfaceQueue().waitUntilIdle();
    pumpMainPending();
    EXPECT_EQ(countOf(asks(), "POST /agents/cursor/provision"), 0u);
    EXPECT_EQ(countOf(asks(), "POST /agents/cursor/revoke-surface"), 1u);
    EXPECT_FALSE(runtimeHasLiveKey("cursor"));
    EXPECT_FALSE(s().files().revokeIsOwed("cursor"));
    EXPECT_FALSE(fs::exists(ToolPaths::url(home(), ToolFile::cursorMcp)));
}

// The launch drain may land while a tool's check is under way: the check saw the tool's key still live, but by
// the time it acts nothing is owed any more. A tool whose revocation was owed when the pass began is then not
// reconnected; a repair asked on its own reconnects it.
TEST_F(LaunchOverRuntime, ARevocationThatLandsDuringTheCheckStillKeepsTheToolOff) {
    ASSERT_TRUE(connect("cursor").ok());
    fs::remove(ToolPaths::url(home(), ToolFile::cursorMcp));
    ASSERT_FALSE(s().files().revokeIsOwed("cursor"));
    server_.control({{"clear_requests", true}});

    struct Case {
        bool owedBefore;
        std::size_t provisions;
        const char* outcome;
    };
    for (const Case& c : {Case{true, 0, "Cursor's key revoked"}, Case{false, 1, "Cursor connected"}}) {
        std::optional<Result<std::string>> got;
        s().repairs().repairSurface("cursor", [&](const Result<std::string>& r) { got = r; }, c.owedBefore);
        ASSERT_TRUE(pumpMainUntil([&] { return got.has_value(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(got->ok()) << got->error().message;
        EXPECT_EQ(got->value(), c.outcome);
        EXPECT_EQ(countOf(asks(), "POST /agents/cursor/provision"), c.provisions) << c.owedBefore;
        EXPECT_EQ(countOf(asks(), "POST /agents/cursor/revoke-surface"), 0u);
    }
}

// A runtime that cannot be asked: every check ends unknown, and nothing in the tools' files or the owed records changes.
TEST_F(LaunchOverRuntime, ARuntimeThatCannotBeAskedChangesNothing) {
    ASSERT_TRUE(connect("cursor").ok());
    ASSERT_TRUE(connect("opencode").ok());
    fs::remove(ToolPaths::url(home(), ToolFile::cursorMcp));
    ASSERT_TRUE(s().files().recordRevokeOwed("qwen"));
    const auto cursorFiles = digests("cursor"), opencodeFiles = digests("opencode");
    server_.stop();
    LogCapture log;
    s().verifyRecordedSurfaces();
    ASSERT_TRUE(pumpMainUntil(
        [&] {
            return log.count("[surfaces] verify cursor failed: ") + log.count("[surfaces] verify opencode failed: ") +
                       log.count("[surfaces] owed revoke for qwen still failing: ") ==
                   3;
        },
        std::chrono::seconds(90)));
    s().surfaceQueue().waitUntilIdle();
    pumpMainPending();
    for (const char* surface : {"cursor", "opencode"})
        EXPECT_EQ(log.count(std::string("[surfaces] repair ") + surface + ": drift unknown"), 1u) << surface;
    EXPECT_TRUE(log.contains("[surfaces] verify cursor failed: Could not read Night Owl's state for Cursor. Try Repair "
                             "again in a moment. (timedOut: false)"));
    EXPECT_EQ(digests("cursor"), cursorFiles);
    EXPECT_EQ(digests("opencode"), opencodeFiles);
    EXPECT_TRUE(s().files().revokeIsOwed("qwen"));
    const auto recorded = s().recordedSurfaces();
    EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.end()), (std::set<std::string>{"cursor", "opencode"}));
}

}  // namespace
}  // namespace jev::surfaces::test
