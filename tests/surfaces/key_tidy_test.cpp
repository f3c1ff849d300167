// The stranded-key tidy: its pure rules, then the tidy against the real runtime's key list in a temporary home.
#include <gtest/gtest.h>

#include <set>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/fake/fakes.h"
#include "app/features/shell_api.h"
#include "platform/log.h"
#include "surfaces/key_tidy.h"
#include "surfaces/source_registry.h"
#include "drift_rig.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

namespace fs = std::filesystem;
using ToolPaths::ToolFile;

// An agent counts only when its surface is present, its kind is exactly "api", has_key is the
// boolean true, and revoked_at is absent or null. So "dsh" fails on the string "true", "qwen" on
// its absent kind, while opencode passes because a null revoked_at means not revoked.
TEST(KeyTidyRules, LiveKeysAreApiKeysWithoutRevocation) {
    const Json reply = Json::parse(R"({"agents": [
        {"surface": "cursor", "kind": "api", "has_key": true},
        {"surface": "codex", "kind": "api", "has_key": true, "revoked_at": "2026-01-01T00:00:00Z"},
        {"surface": "gemini", "kind": "owner", "has_key": true},
        {"surface": "qwen", "has_key": true},
        {"surface": "dsh", "kind": "api", "has_key": "true"},
        {"surface": "kilo", "kind": "api", "has_key": false},
        {"surface": "opencode", "kind": "api", "has_key": true, "revoked_at": null},
        {"kind": "api", "has_key": true},
        "cursor-again"
    ]})");
    EXPECT_EQ(KeyTidy::liveKeySurfaces(reply), (std::set<std::string>{"cursor", "opencode"}));
    // A reply of the wrong shape yields an empty set instead of throwing, whether the agents key
    // is absent, is not an array, or the root itself is an array.
    for (const char* odd : {R"({})", R"({"agents": {}})", R"([1])", R"({"agents": "x"})"})
        EXPECT_TRUE(KeyTidy::liveKeySurfaces(Json::parse(odd)).empty()) << odd;
}

TEST(KeyTidyRules, StrandedReasons) {
    struct Case {
        bool hasKey, present, pointsHere;
        std::optional<std::string> reason;
    };
    // The full rule: a tool is stranded when exactly one of key and settings exists and its file
    // does not point here. A pointing file vetoes both reasons, so {true, false, true} gives none
    // although the settings entry is gone.
    const std::vector<Case> cases = {
        {true, false, false, "keyWithoutSettings"}, {true, false, true, std::nullopt},
        {false, true, false, "settingsWithoutKey"}, {false, true, true, std::nullopt},
        {true, true, false, std::nullopt},          {false, false, false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyTidy::strandedReason(c.hasKey, c.present, c.pointsHere), c.reason)
            << c.hasKey << c.present << c.pointsHere;
}

// One tool is named in the title, while two or more are counted there. The body follows with "set
// it up" or "set them up", and the comma before "and" appears only from three labels on.
TEST(KeyTidyRules, NotificationWordsForOneTwoAndThreeTools) {
    struct Case {
        std::vector<std::string> labels;
        const char* title;
        const char* body;
    };
    const std::vector<Case> cases = {
        {{"Cursor"}, "Owl switched Cursor off on this computer",
         "Owl's setup for Cursor had come apart here, so it was tidied away. If you still work with Owl there, click "
         "Owl's icon in the tray, then \"Connected tools\", and set it up again."},
        {{"Cursor", "Codex"}, "Owl switched 2 connections off on this computer",
         "Owl's setup for Cursor and Codex had come apart here, so it was tidied away. If you still work with Owl "
         "there, click Owl's icon in the tray, then \"Connected tools\", and set them up again."},
        {{"Cursor", "Codex", "Qwen Code"}, "Owl switched 3 connections off on this computer",
         "Owl's setup for Cursor, Codex, and Qwen Code had come apart here, so it was tidied away. If you still work "
         "with Owl there, click Owl's icon in the tray, then \"Connected tools\", and set them up again."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyTidy::notificationTitle("Owl", c.labels), c.title);
        EXPECT_EQ(KeyTidy::notificationBody("Owl", c.labels), c.body);
    }
}

TEST(KeyTidyRules, ReceiptAnswersAndPutBacks) {
    // r stays the untouched two-tool receipt throughout: withoutSurface and answered hand back
    // changed copies, so the later checks can start from r again.
    Json r = KeyTidy::receipt("2026-05-01T10:00:00Z");
    KeyTidy::addTidied(r, "cursor", "keyWithoutSettings", "Cursor");
    KeyTidy::addTidied(r, "gemini", "settingsWithoutKey", "Gemini CLI");
    EXPECT_TRUE(KeyTidy::ranThisVersion(r));
    EXPECT_EQ(KeyTidy::tidiedSurfaces(r), (std::vector<std::string>{"cursor", "gemini"}));
    // A put-back takes the tool out of the list still to be answered but keeps its entry under
    // "surfaces". With gemini still waiting, the receipt is not yet marked answered.
    const auto one = KeyTidy::withoutSurface(r, "cursor", "t1");
    ASSERT_TRUE(one);
    EXPECT_EQ(KeyTidy::tidiedSurfaces(*one), std::vector<std::string>{"gemini"});
    EXPECT_FALSE(one->contains("answered"));
    EXPECT_TRUE((*one)["surfaces"].contains("cursor")) << "entries stay after a put-back";
    // Removing a tool that is no longer listed returns nothing, so the caller can tell that there
    // is no change to store.
    EXPECT_EQ(KeyTidy::withoutSurface(*one, "cursor", "t2"), std::nullopt);
    // Taking out the last listed tool is what closes the receipt: it becomes "restored", stamped
    // with the time of that last call, t3, not t1.
    const auto none = KeyTidy::withoutSurface(*one, "gemini", "t3");
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)["answered"], "restored");
    EXPECT_EQ((*none)["answeredAt"], "t3");
    EXPECT_TRUE(KeyTidy::tidiedSurfaces(*none).empty());
    // Answering an empty receipt yields nothing, so a dismissal cannot create a receipt where no
    // tidy has run.
    EXPECT_EQ(KeyTidy::answered(Json::object(), "dismissed", "t"), std::nullopt);
    const auto dismissed = KeyTidy::answered(r, "dismissed", "t4");
    EXPECT_TRUE(KeyTidy::tidiedSurfaces(*dismissed).empty());
    // The label stored in the receipt wins over the lookup: the row says "Cursor", not "name of
    // cursor".
    const auto payload = KeyTidy::noticePayload(r, [](const std::string& id) { return "name of " + id; });
    EXPECT_EQ(payload, Json::parse(R"({"at": "2026-05-01T10:00:00Z", "surfaces": [
        {"surface": "cursor", "label": "Cursor", "reason": "keyWithoutSettings"},
        {"surface": "gemini", "label": "Gemini CLI", "reason": "settingsWithoutKey"}]})"));
    // The order list decides which rows exist. With gemini's entry erased it still gets the second
    // row, its label taken from the lookup and its reason left empty, and the absent "at" does not
    // stop the payload.
    Json bare = r;
    bare["surfaces"].erase("gemini");
    bare.erase("at");
    EXPECT_EQ(KeyTidy::noticePayload(bare, [](const std::string& id) { return "name of " + id; })["surfaces"][1],
              Json::parse(R"({"surface": "gemini", "label": "name of gemini", "reason": ""})"));
    for (const char* odd : {R"({"version": 2026})", R"({"version": "2026-01-old"})", "{}"})
        EXPECT_FALSE(KeyTidy::ranThisVersion(Json::parse(odd))) << odd;
}

class KeyTidyOverRuntime : public DriftRig {
protected:
    FakeNotifier& notifier() { return fake<FakeNotifier>(fx_.platform->notifier); }
    // Runs the reconcile to its end: the key list, the tidy on the surface queue (every road logs one
    // "[surfaces] tidy: " line) and the main-thread work it queued.
    void reconcile() {
        // The count is taken before the tidy starts, so only a line logged by this run can end the
        // wait.
        LogCapture tidyLog;
        const std::size_t before = tidyLog.count("[surfaces] tidy: ");
        s().tidy().reconcileStrandedSurfaces();
        EXPECT_TRUE(pumpMainUntil([&] { return tidyLog.count("[surfaces] tidy: ") > before; }));
        // The log line can appear while the queue's job is still running. The queue must therefore
        // empty first, and only then is the main-thread work it posted run; the other way round
        // could leave that work pending.
        s().surfaceQueue().waitUntilIdle();
        pumpMainPending();
    }
    // Waits until no revocation is owed any more (the tidy's drain has run).
    void drained() {
        // An absent list and an empty one both mean nothing is owed. The contains check must come
        // first, because indexing a const Json with an absent key is undefined.
        EXPECT_TRUE(pumpMainUntil([&] {
            const Json m = s().files().readSurfacesManifest();
            return !m.contains("revokesOwed") || m["revokesOwed"].empty();
        }));
        s().surfaceQueue().waitUntilIdle();
    }
    // Puts the tidied surfaces back and waits for every row's answer.
    void putBack(std::size_t answers) {
        // An answer is a recorded script call that contains the page's result callback; other
        // scripts sent to the page are not counted.
        const auto counted = [&] {
            std::size_t n = 0;
            for (const auto& call : fx_.script.recorder.calls()) n += call.find("window.jevSurfaceResult") != std::string::npos;
            return n;
        };
        // The target is fixed before the put-back starts, so answers from an earlier put-back in
        // the same test are not mistaken for new ones.
        const std::size_t target = counted() + answers;
        s().restoreTidiedSurfaces();
        EXPECT_TRUE(pumpMainUntil([&] { return counted() >= target; }, std::chrono::seconds(60)));
        s().surfaceQueue().waitUntilIdle();
        pumpMainPending();
        // The wait above accepts the target or more; this exact check, made once everything has
        // settled, catches a row that was answered twice.
        EXPECT_EQ(counted(), target);
    }
    // An entry of ours (by its API address) that names neither the MCP address nor the launcher folder.
    std::string strayEntry() {
        // With such an entry the settings count as present but not as pointing here, which without
        // a key gives "settingsWithoutKey".
        return R"({"command": "npx", "args": ["jev-bridge"], "env": {"JEV_API_URL": "http://127.0.0.1:)" +
               std::to_string(server_.apiPort()) + R"("}})";
    }
};

TEST_F(KeyTidyOverRuntime, TidiesWhatIsStrandedAndSkipsTheRest) {
    runtimeKey("cursor");                                  // key without settings
    put(ToolPaths::url(home(), ToolFile::geminiSettings),  // settings without key
        R"({"mcpServers": {"night-owl": )" + strayEntry() + "}}");
    runtimeKey("qwen");  // key and settings: nothing to do
    // Writing real settings for the key makes both sides present, the {true, true} case of the
    // rules.
    s().files().applySurfaceConfigurator("qwen", liveKey_);
    runtimeKey("opencode");  // key, no entry, but the file still names this installation
    // The address sits in a plain note, not in a server entry, so the tool has no entry and yet
    // its file points here. That combination is left alone and logged.
    put(ToolPaths::url(home(), ToolFile::opencodeConfig),
        R"({"note": "was http://127.0.0.1:)" + std::to_string(server_.mcpPort()) + R"(/mcp"})");
    runtimeKey("vscode");       // never tidied
    runtimeKey("codex");        // recorded
    s().updateSurfacesManifest([](Json& m) {
        m["surfaces"]["codex"] = {{"name", "night-owl"}, {"url", "u"}};
        return true;
    });
    runtimeKey("antigravity");  // owed already
    ASSERT_TRUE(s().files().recordRevokeOwed("antigravity"));
    runtimeKey("codex", "2026-01-01T00:00:00Z");
    // Capturing starts after the setup, so the lines checked below come from the tidy alone.
    LogCapture log;
    reconcile();
    Json receipt = s().readKeyTidyReceipt();
    // This string is the one ranThisVersion accepts; a stored receipt with another version counts
    // as not run.
    EXPECT_EQ(receipt["version"], "2026-09-stranded-surfaces");
    EXPECT_TRUE(receipt["at"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(receipt["order"], Json::parse(R"(["cursor", "gemini"])"));
    EXPECT_EQ(receipt["surfaces"], Json::parse(R"({
        "cursor": {"reason": "keyWithoutSettings", "label": "Cursor"},
        "gemini": {"reason": "settingsWithoutKey", "label": "Gemini CLI"}})"));
    EXPECT_TRUE(log.contains("[surfaces] tidy: cursor, gemini"));
    EXPECT_TRUE(log.contains("[surfaces] tidy: opencode left alone, its config still points at this Jev"));
    // The notification, with the notification server's answer as the authorisation.
    ASSERT_EQ(notifier().posts().size(), 1u);
    EXPECT_EQ(notifier().posts()[0].title, "Night Owl switched 2 connections off on this computer");
    // Only the start of the id is fixed: rfind from position 0 returns 0 just when the text begins
    // with the prefix.
    EXPECT_EQ(notifier().posts()[0].id.rfind("jev-surfaces-tidied-", 0), 0u);
    EXPECT_EQ(s().tidiedSurfaces(), (std::vector<std::string>{"cursor", "gemini"}));
    // The next launch asks nothing.
    EXPECT_EQ(asked("/keys/surfaces"), 1);
    // Called directly, since the reconcile helper would wait for a new tidy line. The stored
    // receipt stops this run before it asks for the key list, so the request count stays at 1.
    s().tidy().reconcileStrandedSurfaces();
    s().surfaceQueue().waitUntilIdle();
    pumpMainPending();
    EXPECT_EQ(asked("/keys/surfaces"), 1);
}

TEST_F(KeyTidyOverRuntime, NothingStrandedStillWritesTheReceipt) {
    LogCapture log;
    // A run that finds nothing must still leave a receipt, with an empty list and an empty object,
    // because the receipt is what marks the tidy as done.
    reconcile();
    Json receipt = s().readKeyTidyReceipt();
    EXPECT_EQ(receipt["order"], Json::array());
    EXPECT_EQ(receipt["surfaces"], Json::object());
    EXPECT_TRUE(log.contains("[surfaces] tidy: nothing stranded"));
    EXPECT_TRUE(notifier().posts().empty());
}

// A revocation owed when the key list was asked may land before or after the runtime answers: that tool's live key
// in the list is not taken for a stranded one (which would owe, and send, the same revocation again).
TEST_F(KeyTidyOverRuntime, AToolWhoseRevocationWasOwedWhenTheListWasAskedIsLeftToIt) {
    // An empty server list gives Cursor a settings file without an entry of ours, so the live key
    // in the reply looks stranded unless the owed set excludes it.
    const fs::path cursorConfig = ToolPaths::url(home(), ToolPaths::ToolFile::cursorMcp);
    fs::create_directories(cursorConfig.parent_path());
    std::ofstream(cursorConfig) << R"({"mcpServers": {}})";
    const Json reply = Json::parse(R"({"agents": [{"surface": "cursor", "kind": "api", "has_key": true}]})");
    struct Case {
        std::set<std::string> owedWhenAsked;
        const char* line;
        bool owedAfter;
    };
    // The cases share one home and their order matters: the first leaves Cursor untouched, so the
    // second still finds it stranded and records the owed revocation.
    for (const Case& c : {Case{{"cursor"}, "[surfaces] tidy: nothing stranded", false},
                          Case{{}, "[surfaces] tidy: cursor", true}}) {
        LogCapture log;
        // The tidy is posted because it belongs on the surface queue. The lambda holds references
        // to the loop's locals, so the wait on the next line must finish before they go out of
        // scope.
        s().surfaceQueue().post([&] { s().tidy().applyStrandedSurfaceTidy(reply, c.owedWhenAsked); });
        s().surfaceQueue().waitUntilIdle();
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_EQ(log.contains("[surfaces] revoke owed for cursor, recorded for retry"), c.owedAfter) << c.line;
    }
}

TEST_F(KeyTidyOverRuntime, AKeyListFailureWritesNothingAndTriesAgainNextTime) {
    // The fault hits the first request only: the second reconcile below gets its list and writes
    // the receipt.
    fault("GET", "/keys/surfaces", 500);
    LogCapture log;
    reconcile();
    EXPECT_TRUE(log.contains("[surfaces] tidy: could not read the key list, leaving it for another launch"));
    // No receipt may be written on a failure, or the next launch would take the tidy as done and
    // never retry.
    EXPECT_TRUE(s().readKeyTidyReceipt().empty());
    reconcile();
    EXPECT_EQ(asked("/keys/surfaces"), 2);
    EXPECT_FALSE(s().readKeyTidyReceipt().empty());
}

TEST_F(KeyTidyOverRuntime, NoTidyBeforeSetUpIsComplete) {
    fx_.app->supportFiles().setOnboardingComplete(false);
    s().tidy().reconcileStrandedSurfaces();
    // Both the main thread and the queue are run out before counting, so a request that was merely
    // delayed would still show up.
    pumpMainPending();
    s().surfaceQueue().waitUntilIdle();
    EXPECT_EQ(asked("/keys/surfaces"), 0);
}

TEST_F(KeyTidyOverRuntime, RefusedNotificationsShowNothingButTheNoticeStays) {
    // A refused notification does not undo the tidy: the receipt is written all the same, and the
    // in-app notice is read from it.
    notifier().setMode(FakeNotifier::Mode::refused);
    runtimeKey("cursor");
    reconcile();
    EXPECT_TRUE(notifier().posts().empty());
    EXPECT_EQ(s().tidiedSurfaces(), std::vector<std::string>{"cursor"});
}

TEST_F(KeyTidyOverRuntime, DismissEndsTheNoticeAndAnEmptyReceiptStaysUnwritten) {
    // Nothing has been tidied yet, so this dismissal finds an empty receipt and must not add a
    // "keyTidy" entry to the manifest.
    s().answerKeyTidy("dismissed");
    EXPECT_FALSE(s().files().readSurfacesManifest().contains("keyTidy"));
    runtimeKey("cursor");
    reconcile();
    s().answerKeyTidy("dismissed");
    Json receipt = s().readKeyTidyReceipt();
    EXPECT_EQ(receipt.value("answered", ""), "dismissed");
    EXPECT_TRUE(receipt.contains("answeredAt"));
    EXPECT_TRUE(s().tidiedSurfaces().empty());
}

TEST_F(KeyTidyOverRuntime, StrandedKeysAreRevokedAndStrandedSettingsRemovedWithTheirBackups) {
    runtimeKey("cursor");
    // Gemini's file also holds someone else's server, which has to survive when only our entry is
    // taken out.
    const fs::path gemini = put(ToolPaths::url(home(), ToolFile::geminiSettings),
                                R"({"mcpServers": {"night-owl": )" + strayEntry() + R"(, "theirs": {"command": "x"}}})");
    reconcile();
    // The tidy only records the revocation as owed and a later drain sends it, so the runtime's
    // key can be checked only after this wait.
    drained();
    EXPECT_FALSE(runtimeHasLiveKey("cursor"));
    const Json settings = Json::parse(bytesOf(gemini));
    EXPECT_FALSE(settings["mcpServers"].contains("night-owl"));
    EXPECT_TRUE(settings["mcpServers"].contains("theirs"));
    // Any backup whose file name contains "gemini" is enough; its contents are not compared.
    bool backedUp = false;
    for (const auto& e : fs::directory_iterator(fx_.support() / "backups" / "settings.noindex"))
        backedUp = backedUp || e.path().filename().string().find("gemini") != std::string::npos;
    EXPECT_TRUE(backedUp);
}

TEST_F(KeyTidyOverRuntime, PuttingBackTwoOfThreeThenTheLast) {
    for (const char* surface : {"cursor", "qwen", "gemini"}) runtimeKey(surface);
    reconcile();
    drained();
    // The receipt lists tools by name, not in the order their keys were made above (cursor, qwen,
    // gemini).
    ASSERT_EQ(s().tidiedSurfaces(), (std::vector<std::string>{"cursor", "gemini", "qwen"}));
    // Qwen Code cannot be connected for now: its settings file is a folder.
    const fs::path qwen = ToolPaths::url(home(), ToolFile::qwenSettings);
    fs::create_directories(qwen);
    fx_.app->shell().showWindow();
    LogCapture log;
    // Three answers are expected although Qwen Code fails, because a failed put-back also answers
    // its row.
    putBack(3);  // each put-back answers the page's row
    EXPECT_TRUE(log.contains("[surfaces] tidy: putting back cursor, gemini, qwen"));
    // Only a put-back that succeeded leaves the list, so the failed tool stays on offer and the
    // receipt stays open.
    EXPECT_EQ(s().tidiedSurfaces(), std::vector<std::string>{"qwen"});
    EXPECT_FALSE(s().readKeyTidyReceipt().contains("answered"));
    // The old keys were revoked by the drain, so a 200 shows that the put-back left a key in the
    // tool's files that the runtime accepts.
    EXPECT_EQ(mcpStatus(heldKey("cursor")), 200);
    EXPECT_EQ(mcpStatus(heldKey("gemini")), 200);
    fs::remove_all(qwen);
    // Only Qwen Code is still listed, so this round gives one answer, and its success closes the
    // receipt as "restored".
    putBack(1);
    Json receipt = s().readKeyTidyReceipt();
    EXPECT_EQ(receipt.value("answered", ""), "restored");
    EXPECT_EQ(receipt.value("order", Json()), Json::array());
    EXPECT_EQ(receipt.value("surfaces", Json()).size(), 3u) << "entries stay after a put-back";
    EXPECT_TRUE(s().tidiedSurfaces().empty());
    EXPECT_EQ(mcpStatus(heldKey("qwen")), 200);
}

}  // namespace
}  // namespace jev::surfaces::test
