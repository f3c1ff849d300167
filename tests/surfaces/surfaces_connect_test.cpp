// The connect transaction against the real runtime over a real temporary home: every surface connects with the
// writer's sentence and a key that opens the MCP endpoint, a second connect keeps the key, and every failure
// leaves the files, the key and the manifest as the transaction promises.
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "app/features/capture_api.h"
#include "platform/defaults.h"
#include "platform/log.h"
#include "surfaces/source_registry.h"
#include "surfaces/surfaces_manifest.h"
#include "surfaces/tool_paths.h"
#include "transaction_fixture.h"

namespace jev::surfaces::test {
namespace {

namespace fs = std::filesystem;
using ToolPaths::ToolFile;

std::vector<std::string> everySurface() {
    std::vector<std::string> ids = SourceRegistry::builtInSurfaceIDs();
    for (const auto& id : SourceRegistry::surfacesWithMcp()) ids.push_back(id);
    return ids;
}

class Connect : public TransactionFixture {};

TEST_F(Connect, EverySurfaceConnectsWithAKeyThatOpensTheEndpointAndASecondConnectKeepsIt) {
    for (const std::string& id : everySurface()) {
        SCOPED_TRACE(id);
        LogCapture log;
        const auto first = connect(id);
        ASSERT_TRUE(first.ok()) << outcome(first);
        EXPECT_TRUE(log.contains("[surfaces] connect(" + id + ") begin"));
        EXPECT_TRUE(log.contains("[surfaces] connect(" + id + ") done: " + first.value()));
        const std::string key = heldKey(id);
        ASSERT_FALSE(key.empty());
        EXPECT_EQ(mcpStatus(key), 200);
        EXPECT_TRUE(s().files().surfaceContractComplete(id));
        const Json manifest = s().files().readSurfacesManifest();
        EXPECT_EQ(manifest["surfaces"][id]["name"], "jev");
        EXPECT_EQ(manifest["surfaces"][id]["url"], "http://127.0.0.1:" + std::to_string(server_.mcpPort()) + "/mcp");
        EXPECT_EQ(manifest["guidanceReceipts"][id]["status"], "complete");

        // The second connect sends the key the tool holds and the runtime keeps it.
        const auto second = connect(id);
        ASSERT_TRUE(second.ok()) << outcome(second);
        EXPECT_EQ(second.value(), first.value());
        EXPECT_EQ(heldKey(id), key);
        const auto provisions = requestsTo("/agents/" + id + "/provision");
        ASSERT_EQ(provisions.size(), 2u);
        const Json firstBody = Json::parse(provisions[0]["body"].get<std::string>());
        const Json secondBody = Json::parse(provisions[1]["body"].get<std::string>());
        EXPECT_EQ(firstBody, (Json{{"surface", id}, {"scope", "all"}, {"label", "Jev " + SourceRegistry::displayName(id)}}));
        EXPECT_EQ(secondBody["current_token"], "<redacted>");
        EXPECT_TRUE(provisions[1]["has_cookie"]);
        EXPECT_FALSE(provisions[1]["has_authorization"]);
        EXPECT_TRUE(requestsTo("/agents/" + id + "/revoke-surface").empty());
    }
}

TEST_F(Connect, AKeyOnlyInTheHookEnvironmentFileIsOfferedAndKept) {
    ASSERT_TRUE(connect("cursor").ok());
    const std::string key = heldKey("cursor");
    // The MCP entry is gone; the hook environment file still holds the key.
    fs::remove(ToolPaths::url(home(), ToolFile::cursorMcp));
    ASSERT_FALSE(s().files().bakedSurfaceToken("cursor"));
    ASSERT_EQ(s().files().hookEnvToken("cursor"), key);
    ASSERT_TRUE(connect("cursor").ok());
    EXPECT_EQ(s().files().bakedSurfaceToken("cursor"), key);
}

TEST_F(Connect, RefusalsSendNothingAndChangeNothing) {
    struct Case {
        std::string surface;
        std::function<void()> arrange;
        std::string sentence;
    };
    const fs::path gemini = ToolPaths::url(home(), ToolFile::geminiSettings);
    const fs::path codex = ToolPaths::url(home(), ToolFile::codexConfig);
    const std::vector<Case> cases = {
        {"gemini", [&] { put(gemini, "{ not json"); }, "Gemini CLI was not changed: "},
        {"codex", [&] { put(codex / "kept", "a folder where the file belongs"); }, "Codex was not changed: "},
        {"no-such-tool", [] {}, "no-such-tool was not changed: Unknown surface no-such-tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surface);
        c.arrange();
        const auto before = digests(c.surface);
        server_.control({{"clear_requests", true}});
        const auto r = connect(c.surface);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message.rfind(c.sentence, 0), 0u) << r.error().message;
        EXPECT_FALSE(r.error().timedOut);
        EXPECT_EQ(digests(c.surface), before);
        EXPECT_TRUE(requestsTo("/provision").empty());
        EXPECT_TRUE(requestsTo("/revoke-surface").empty());
    }
}

TEST_F(Connect, AFailedProvisionPassesItsErrorUnchangedAndWritesNothing) {
    const auto before = digests("cursor");
    fault("POST", "/agents/cursor/provision", 500, 3);
    const auto r = connect("cursor");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.find("HTTP 500"), 0u) << r.error().message;
    EXPECT_EQ(digests("cursor"), before);
    EXPECT_TRUE(requestsTo("/revoke-surface").empty());
    EXPECT_FALSE(s().files().readSurfacesManifest().contains("surfaces"));

    // The runtime stopped: the client's own error, and still nothing written.
    server_.stop();
    const auto down = connect("cursor");
    ASSERT_FALSE(down.ok());
    EXPECT_EQ(digests("cursor"), before);
}

TEST_F(Connect, AReplyWithoutAKeyFailsAndRevokesOnlyAKeyIssuedForNothing) {
    struct Case {
        std::string reply;
        bool revokes;
    };
    for (const auto& c : std::vector<Case>{{R"({"kept_key": false})", true},
                                           {R"({"kept_key": true, "raw_token": ""})", false},
                                           {R"({"kept_key": true})", false},
                                           {R"({"kept_key": "true"})", true},
                                           {R"({"raw_token": 7})", true}}) {
        SCOPED_TRACE(c.reply);
        server_.control({{"clear_requests", true}});
        const auto before = digests("gemini");
        fault("POST", "/agents/gemini/provision", 200, 1, c.reply);
        const auto r = connect("gemini");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "Provision for gemini returned no token.");
        EXPECT_EQ(digests("gemini"), before);
        EXPECT_EQ(requestsTo("/agents/gemini/revoke-surface").size(), c.revokes ? 1u : 0u);
    }
}

// A write that fails after the runtime answered: the configuration folder of Gemini CLI is a file, so its
// writer cannot create settings.json (preflight reads only).
void breakGeminiWrites(const fs::path& home) {
    fs::remove_all(home / ".gemini");
    fs::create_directories(home);
    std::ofstream(home / ".gemini") << "in the way";
}

TEST_F(Connect, AFailedWriteRollsBackAndRevokesTheNewKeyOrRecordsTheRevocationAsOwed) {
    breakGeminiWrites(home());
    const auto before = digests("gemini");
    auto r = connect("gemini");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("Gemini CLI config failed: ", 0), 0u) << r.error().message;
    EXPECT_EQ(digests("gemini"), before);
    EXPECT_EQ(requestsTo("/agents/gemini/revoke-surface").size(), 1u);
    EXPECT_FALSE(s().files().revokeIsOwed("gemini"));
    EXPECT_FALSE(s().files().readSurfacesManifest().contains("surfaces"));

    // The revoke fails too: the revocation is owed and the sentence says so; a later good connect clears it.
    fault("POST", "/agents/gemini/revoke-surface", 503);
    r = connect("gemini");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(" Jev could not revoke the replacement key yet and recorded it for retry: HTTP 503"),
              std::string::npos)
        << r.error().message;
    EXPECT_TRUE(s().files().revokeIsOwed("gemini"));
    EXPECT_EQ(digests("gemini"), before);

    fs::remove(home() / ".gemini");
    ASSERT_TRUE(connect("gemini").ok());
    EXPECT_FALSE(s().files().revokeIsOwed("gemini"));
}

TEST_F(Connect, AFailedWriteWhoseRevokeLandsClearsAnOlderOwedRevocation) {
    ASSERT_TRUE(s().files().recordRevokeOwed("gemini"));
    breakGeminiWrites(home());
    const auto r = connect("gemini");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("Gemini CLI config failed: ", 0), 0u) << r.error().message;
    EXPECT_EQ(requestsTo("/agents/gemini/revoke-surface").size(), 1u);
    EXPECT_FALSE(s().files().revokeIsOwed("gemini"));
}

// The connect is recorded, then the older owed revocation cannot be cleared: the files go back, and so does the
// manifest's record and receipt, to what they were before the connect (here: an earlier connection's).
TEST_F(Connect, AnOwedRevocationThatCannotBeClearedPutsTheRecordBackAsItWas) {
    const Json earlier = {{"name", "jev"}, {"url", "http://127.0.0.1:1/mcp"}};
    const Json earlierReceipt = {{"status", "failed"}, {"at", "2026-01-01T00:00:00Z"}};
    ASSERT_TRUE(s().updateSurfacesManifest([&](Json& m) {
        m["surfaces"]["gemini"] = earlier;
        m["guidanceReceipts"]["gemini"] = earlierReceipt;
        return true;
    }));
    ASSERT_TRUE(s().files().recordRevokeOwed("gemini"));
    const auto before = digests("gemini");
    // The disk refuses any write that would drop the owed revocation; the others land.
    SurfacesManifest::setWriteCheckForTesting([](const Json& m) { return m.contains("revokesOwed") && m["revokesOwed"].contains("gemini"); });
    const auto r = connect("gemini");
    SurfacesManifest::setWriteCheckForTesting(nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("Gemini CLI config failed: the connection was written but Jev could not clear its "
                                      "stale key-cleanup receipt",
                                      0),
              0u)
        << r.error().message;
    EXPECT_EQ(digests("gemini"), before);
    const Json manifest = s().files().readSurfacesManifest();
    EXPECT_EQ(manifest["surfaces"]["gemini"], earlier);
    EXPECT_EQ(manifest["guidanceReceipts"]["gemini"], earlierReceipt);
    EXPECT_TRUE(s().files().revokeIsOwed("gemini"));
}

TEST_F(Connect, AFailedRecordWithAKeptKeyRollsBackAndRevokesNothing) {
    ASSERT_TRUE(connect("cursor").ok());
    const std::string key = heldKey("cursor");
    // A manifest that cannot be read is never replaced: recording the connection fails after the runtime kept
    // the key and the files were written and read back.
    const fs::path manifest = SurfacesManifest::url(fx_.support());
    fs::remove(manifest);
    fs::create_directories(manifest);
    put(ToolPaths::url(home(), ToolFile::cursorMcp), R"({"mcpServers": {"other": {"url": "http://example.invalid/"}}})");
    const auto before = digests("cursor");
    server_.control({{"clear_requests", true}});
    const auto r = connect("cursor");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Cursor config failed: Jev connected Cursor but could not persist its update receipt");
    EXPECT_EQ(digests("cursor"), before);
    EXPECT_TRUE(requestsTo("/revoke-surface").empty());
    EXPECT_EQ(mcpStatus(key), 200);
    ASSERT_EQ(requestsTo("/provision").size(), 1u);
}

TEST(SurfaceRecordPutBack, TheRecordAndReceiptReturnToTheirValuesBefore) {
    using Json = nlohmann::json;
    const Json old = {{"name", "old"}, {"url", "u"}};
    const Json receipt = {{"status", "failed"}};
    struct Case {
        Json before;
        Json after;
    };
    const Json recorded = {{"surfaces", {{"cursor", {{"name", "jev"}}}, {"codex", old}}},
                           {"guidanceReceipts", {{"cursor", {{"status", "complete"}}}}},
                           {"installId", "x"}};
    for (const auto& c : std::vector<Case>{
             // Not recorded before: both go, the others stay.
             {Json::object(), {{"surfaces", {{"codex", old}}}, {"guidanceReceipts", Json::object()}, {"installId", "x"}}},
             // Recorded before under an older name, with a failed receipt.
             {{{"surfaces", {{"cursor", old}}}, {"guidanceReceipts", {{"cursor", receipt}}}},
              {{"surfaces", {{"cursor", old}, {"codex", old}}}, {"guidanceReceipts", {{"cursor", receipt}}}, {"installId", "x"}}},
         }) {
        Json manifest = recorded;
        SurfacesManifest::putBackSurfaceRecord(manifest, "cursor", SurfacesManifest::surfaceRecordOf(c.before, "cursor"));
        EXPECT_EQ(manifest, c.after) << c.before.dump();
    }
    // A map of another type is left alone when nothing must go back into it.
    Json odd = {{"surfaces", 7}, {"guidanceReceipts", Json::array()}};
    SurfacesManifest::putBackSurfaceRecord(odd, "cursor", {});
    EXPECT_EQ(odd, (Json{{"surfaces", 7}, {"guidanceReceipts", Json::array()}}));
}

TEST_F(Connect, CaptureIsResumedAndTheHistoryGrantIsHandedTheSurface) {
    fx_.app->defaults().setStringList("jevCaptureStopped", {"codex", "cursor"});
    LogCapture log;
    ASSERT_TRUE(connect("cursor").ok());
    EXPECT_EQ(fx_.app->defaults().stringList("jevCaptureStopped"), std::vector<std::string>{"codex"});
    // The grant runs on the main thread: the tool's past chats are owed.
    EXPECT_TRUE(pumpMainUntil([&] { return log.contains("[tool-history] cursor was connected: reading its past chats"); }));
}

// The steps of one connect, in the order they ran ("begin", "done"), from the connect's own log lines.
std::vector<std::string> connectSteps(const LogCapture& log, const std::string& surface) {
    const std::string head = "[surfaces] connect(" + surface + ") ";
    std::vector<std::string> steps;
    for (const auto& line : log.lines()) {
        const auto at = line.find(head);
        if (at == std::string::npos) continue;
        const std::string step = line.substr(at + head.size());
        steps.push_back(step.rfind("done", 0) == 0 ? "done" : step);
    }
    return steps;
}

TEST_F(Connect, TwoConnectsOfOneToolDoNotInterleave) {
    LogCapture log;
    std::mutex lock;
    std::vector<Result<std::string>> results;
    for (int i = 0; i < 2; ++i)
        s().connect("codex", [&](const Result<std::string>& r) {
            std::lock_guard guard(lock);
            results.push_back(r);
        });
    ASSERT_TRUE(pumpMainUntil([&] {
        std::lock_guard guard(lock);
        return results.size() == 2;
    }, std::chrono::seconds(60)));
    s().surfaceQueue().waitUntilIdle();
    for (const auto& r : results) EXPECT_TRUE(r.ok()) << outcome(r);
    // The second began after the first was done: it backed up the first one's files and offered its key.
    EXPECT_EQ(connectSteps(log, "codex"), (std::vector<std::string>{"begin", "done", "begin", "done"}));
    const auto provisions = requestsTo("/agents/codex/provision");
    ASSERT_EQ(provisions.size(), 2u);
    EXPECT_FALSE(Json::parse(provisions[0]["body"].get<std::string>()).contains("current_token"));
    EXPECT_TRUE(Json::parse(provisions[1]["body"].get<std::string>()).contains("current_token"));
    EXPECT_EQ(mcpStatus(heldKey("codex")), 200);
}

TEST_F(Connect, QuittingWakesAnApplyThatWaitsForItsConnects) {
    LogCapture log;
    auto outcomes = std::make_shared<std::promise<std::vector<SurfaceApplyOutcome>>>();
    auto future = outcomes->get_future();
    // A set-up apply on a worker: its first connect begins, then waits for its session check on the main thread,
    // which this test holds until the application stops the surface work.
    std::thread([service = &s(), outcomes] { outcomes->set_value(service->applySurfaceSelections({"codex", "cursor"})); })
        .detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!log.contains("[surfaces] connect(codex) begin") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(log.contains("[surfaces] connect(codex) begin"));
    s().stopBackgroundWork();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the apply still waits";
    const std::string stopped = " was not changed: the change stopped before it could finish.";
    EXPECT_EQ(future.get(), (std::vector<SurfaceApplyOutcome>{{"codex", false, "Codex failed: Codex" + stopped},
                                                              {"cursor", false, "Cursor failed: Cursor" + stopped}}));
    EXPECT_TRUE(requestsTo("/provision").empty());
}

}  // namespace
}  // namespace jev::surfaces::test
