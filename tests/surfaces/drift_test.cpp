// Drift detection and repair over a real runtime: every surface in its own state in one home, the runtime's answers
// and its faults, and the repair each drift leads to.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "platform/log.h"
#include "support/fake_claude.h"
#include "surfaces/drift_rules.h"
#include "surfaces/source_registry.h"
#include "surfaces/surfaces_manifest.h"
#include "drift_rig.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

namespace fs = std::filesystem;
using ToolPaths::ToolFile;

// ---- The pure rules ----

TEST(DriftRules, RepliesAreReadByTheirStrictRules) {
    // Only the JSON boolean true counts as a key. A reply that arrives without it, whether the
    // field is absent, a string or the number 1, reads as no key. Only a request that failed gives
    // nullopt, which classification keeps apart as unknown.
    const std::vector<std::pair<Result<Json>, std::optional<bool>>> actors = {
        {Json{{"has_key", true}}, true},
        {Json{{"has_key", false}}, false},
        {Json::object(), false},
        {Json{{"has_key", "true"}}, false},
        {Json{{"has_key", 1}}, false},
        {Json{{"other", true}}, false},
        {SetupRequestError{"HTTP 500", false}, std::nullopt},
    };
    for (const auto& [reply, want] : actors) EXPECT_EQ(DriftRules::hasKeyFrom(reply), want);
    // The default is the other way round from has_key: only the JSON boolean false refuses a key.
    // An empty object, the string "false", the number 0 and a failed request all leave the key
    // valid, so a garbled answer does not turn a working surface into a dead token.
    const std::vector<std::pair<Result<Json>, bool>> verify = {
        {Json{{"valid", true}}, true},  {Json{{"valid", false}}, false}, {Json::object(), true},
        {Json{{"valid", "false"}}, true}, {Json{{"valid", 0}}, true},   {SetupRequestError{"down", false}, true},
    };
    for (const auto& [reply, want] : verify) EXPECT_EQ(DriftRules::keyValidFrom(reply), want);
}

TEST(DriftRules, ClassificationTable) {
    using F = DriftRules::DriftFacts;
    struct Case {
        F facts;
        Drift drift;
        bool keyCheck;
    };
    // The facts are positional. The first is the runtime's answer about a key, the last the
    // verdict of the key check, unset until one is made. An unset first fact gives unknown
    // whatever the others say. Cases 6 to 8 differ only in the last fact: unset and true give
    // none, false gives deadToken, and all three want a check, so needsKeyCheck does not look at a
    // verdict already there. Case 4 is a dead token with no check at all.
    const std::vector<Case> cases = {
        {F{std::nullopt, true, true, false, true, std::nullopt}, Drift::unknown, false},
        {F{std::nullopt, false, false, false, false, std::nullopt}, Drift::unknown, false},
        {F{true, false, false, false, false, std::nullopt}, Drift::missingLocally, false},
        {F{true, true, false, false, true, std::nullopt}, Drift::incompleteContract, false},
        {F{true, true, true, true, true, std::nullopt}, Drift::deadToken, false},
        {F{true, true, true, false, false, std::nullopt}, Drift::none, false},
        {F{true, true, true, false, true, std::nullopt}, Drift::none, true},
        {F{true, true, true, false, true, true}, Drift::none, true},
        {F{true, true, true, false, true, false}, Drift::deadToken, true},
        {F{false, true, true, false, true, std::nullopt}, Drift::strandedLocally, false},
        {F{false, true, false, false, false, std::nullopt}, Drift::strandedLocally, false},
        {F{false, false, false, false, false, std::nullopt}, Drift::none, false},
    };
    // The printed case number counts from zero, so "case 3" is the fourth row, the incomplete
    // contract.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(DriftRules::classify(cases[i].facts), cases[i].drift) << "case " << i;
        EXPECT_EQ(DriftRules::needsKeyCheck(cases[i].facts), cases[i].keyCheck) << "case " << i;
    }
}

// ---- Over the real runtime ----

using DriftOverRuntime = DriftRig;

TEST_F(DriftOverRuntime, EachSurfaceIsClassifiedFromItsFilesAndTheRuntime) {
    // Each case is its own surface, so that one home and one runtime hold them all.
    s().files().applySurfaceConfigurator("cursor", liveKey_);
    // The row is what makes the runtime say that the surface has a key; the key in the file is the
    // application's own. The two are independent here: has_key follows the row, while the
    // verification judges the key in the file.
    runtimeKey("cursor");
    s().files().applySurfaceConfigurator("gemini", "tool_key_the_runtime_never_issued");
    runtimeKey("gemini");
    // No row follows for this surface, so even an accepted key in its file leaves it stranded. The
    // next surface is the reverse: a row, and nothing written.
    s().files().applySurfaceConfigurator("opencode", liveKey_);
    runtimeKey("antigravity");
    s().files().applySurfaceConfigurator("kilo", liveKey_);
    runtimeKey("kilo");
    // The entry and its key stay in place; without the guidance file the contract is no longer
    // complete, and that is decided before a key check would be made.
    fs::remove(home() / ".config/kilo/AGENTS.md");
    runtimeKey("qwen", "2026-02-01T00:00:00Z");  // revoked only
    const std::vector<std::pair<std::string, Drift>> cases = {
        {"cursor", Drift::none},           // written, key accepted
        {"gemini", Drift::deadToken},      // written, key refused
        {"opencode", Drift::strandedLocally},
        {"antigravity", Drift::missingLocally},
        {"kilo", Drift::incompleteContract},
        {"qwen", Drift::none},  // nothing written, only a revoked key
    };
    for (const auto& [surface, want] : cases)
        EXPECT_EQ(DriftRules::name(drift(surface)), DriftRules::name(want)) << surface;
    // Only the two complete surfaces with a live key had their key checked.
    EXPECT_EQ(asked("/keys/verify"), 2);
}

TEST_F(DriftOverRuntime, MalformedAndFailedRuntimeAnswers) {
    s().files().applySurfaceConfigurator("cursor", liveKey_);
    runtimeKey("cursor");
    struct Case {
        const char* surface;
        int status;
        std::optional<std::string> body;
        Drift drift;
    };
    // The same reply means different things depending on the home. An unusable has_key reads as no
    // key, so cursor, which has an entry, is stranded, while qwen, which has nothing written, is
    // simply off. A 500 or 503 says nothing about the key and gives unknown for both.
    const std::vector<Case> cases = {
        {"cursor", 500, std::nullopt, Drift::unknown},
        {"cursor", 200, "{}", Drift::strandedLocally},
        {"cursor", 200, R"({"has_key": "true"})", Drift::strandedLocally},
        {"qwen", 200, R"({"has_key": "true"})", Drift::none},
        {"qwen", 200, "{}", Drift::none},
        {"qwen", 503, std::nullopt, Drift::unknown},
    };
    for (const auto& c : cases) {
        // The fault is armed for one request, which the drift call right after it uses up. One
        // left over would answer for the next case.
        fault("GET", std::string("/actors/") + c.surface, c.status, 1, c.body);
        EXPECT_EQ(DriftRules::name(drift(c.surface)), DriftRules::name(c.drift)) << c.surface << " " << c.status;
    }
}

TEST_F(DriftOverRuntime, AKeyCheckThatFailsOrSaysNothingCountsAsValid) {
    // The runtime would refuse this key, so none in the first three cases can come only from the
    // faulted reply. The last case sets no fault and gets the real refusal, which shows that the
    // check does run.
    s().files().applySurfaceConfigurator("cursor", "tool_key_the_runtime_never_issued");
    runtimeKey("cursor");
    const std::vector<std::pair<std::optional<std::pair<int, std::string>>, Drift>> cases = {
        {std::make_pair(500, std::string()), Drift::none},
        {std::make_pair(200, std::string("{}")), Drift::none},
        {std::make_pair(200, std::string(R"({"valid": "false"})")), Drift::none},
        {std::nullopt, Drift::deadToken},
    };
    for (const auto& [f, want] : cases) {
        if (f) fault("GET", "/keys/verify", f->first, 1, f->second.empty() ? std::nullopt : std::optional<std::string>(f->second));
        EXPECT_EQ(DriftRules::name(drift("cursor")), DriftRules::name(want));
    }
}

TEST_F(DriftOverRuntime, ACompleteSurfaceWithoutAReadableKeyIsNotChecked) {
    s().files().applySurfaceConfigurator("opencode", liveKey_);
    runtimeKey("opencode");
    // Taking the headers out leaves this surface's contract complete but gives the check no key to
    // send. The result is then none with no verification request, as in case 5 of the
    // classification table.
    dropEntryKey(ToolFile::opencodeConfig, "mcp");
    ASSERT_EQ(s().files().bakedSurfaceToken("opencode"), std::nullopt);
    EXPECT_EQ(drift("opencode"), Drift::none);
    EXPECT_EQ(asked("/keys/verify"), 0);
}

TEST_F(DriftOverRuntime, CodeWhaleWithItsKeyOnlyInTheHookFileIsADeadToken) {
    s().files().applySurfaceConfigurator("codewhale", liveKey_);
    runtimeKey("codewhale");
    // Its entry keeps no key of its own: the key is only in the hook file.
    dropEntryKey(ToolFile::codewhaleMcp, "servers");
    put(fx_.support() / "hooks" / "codewhale.env", "JEV_API_KEY=" + liveKey_ + "\n");
    ASSERT_EQ(s().files().bakedSurfaceToken("codewhale"), std::nullopt);
    // The key in the hook file is one the runtime accepts, yet the surface counts as dead: what
    // decides is that its entry holds no key, not a verdict on the key. This is case 4 of the
    // classification table.
    EXPECT_EQ(drift("codewhale"), Drift::deadToken);
}

TEST_F(DriftOverRuntime, AFolderInPlaceOfTheConfigIsUnreadableAndAsksNothing) {
    runtimeKey("cursor");
    // A folder exists at the path but cannot be read as a file, whichever user runs the test;
    // permission bits would not stop root.
    fs::create_directories(ToolPaths::url(home(), ToolFile::cursorMcp));
    LogCapture log;
    EXPECT_EQ(drift("cursor"), Drift::unreadableConfig);
    EXPECT_EQ(asked("/actors/cursor"), 0);
    // The message is checked in two pieces because the system's own error text stands between the
    // parentheses.
    EXPECT_TRUE(log.contains("[surfaces] cursor: " + ToolPaths::url(home(), ToolFile::cursorMcp).string() +
                             " is there but could not be read ("));
    EXPECT_TRUE(log.contains("); treating its state as unknown, not off"));
    EXPECT_EQ(outcome(repair("cursor")),
              "failure: Cursor's settings file is there but Night Owl could not read it, so nothing was changed and no "
              "key was replaced. Check that the file belongs to you and that you can read it, then try Repair again.");
    // Still zero after the repair, so it too stops at the unreadable file before it asks the
    // runtime. The row checked next stays live: nothing was revoked on a guess about the local
    // state.
    EXPECT_EQ(asked("/actors/cursor"), 0);
    EXPECT_TRUE(runtimeHasLiveKey("cursor"));
    // A missing folder on the way (ENOTDIR's cousin ENOENT) is simply "not there".
    EXPECT_EQ(drift("qwen"), Drift::none);
}

TEST_F(DriftOverRuntime, RepairSentencesThatChangeNothing) {
    std::size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(home()); it != fs::recursive_directory_iterator(); ++it) ++entries;
    EXPECT_EQ(outcome(repair("qwen")), "Qwen Code already in sync");
    std::size_t after = 0;
    for (auto it = fs::recursive_directory_iterator(home()); it != fs::recursive_directory_iterator(); ++it) ++after;
    EXPECT_EQ(after, entries) << "nothing written";
    // With the runtime's answer failing, the repair must not fall back to "already in sync",
    // although the same home gave just that a moment ago.
    fault("GET", "/actors/qwen", 500);
    EXPECT_EQ(outcome(repair("qwen")),
              "failure: Could not read Night Owl's state for Qwen Code. Try Repair again in a moment.");
}

TEST_F(DriftOverRuntime, AnIncompleteContractIsReappliedWithTheKeyFromTheHookFile) {
    s().files().applySurfaceConfigurator("cursor", liveKey_);
    runtimeKey("cursor");
    const fs::path config = ToolPaths::url(home(), ToolFile::cursorMcp);
    const fs::path hooks = ToolPaths::url(home(), ToolFile::cursorHooks);
    // What the connect's writer wrote, in the tool's format: the repair writes the same again.
    const std::string connected = bytesOf(config), connectedHooks = bytesOf(hooks);
    // The entry keeps no key and one hook event is gone: only the hook file still holds the key.
    dropEntryKey(ToolFile::cursorMcp, "mcpServers");
    Json settings = Json::parse(*readFile(hooks));
    // Whichever event comes first is erased; the test does not depend on which one it is.
    settings["hooks"].erase(settings["hooks"].begin());
    put(hooks, settings.dump(2));
    // These two checks pin the starting point: the entry has no key, so the hook file is the only
    // local place the repair can take one from.
    ASSERT_EQ(s().files().bakedSurfaceToken("cursor"), std::nullopt);
    ASSERT_EQ(s().files().hookEnvToken("cursor"), liveKey_);
    EXPECT_EQ(drift("cursor"), Drift::incompleteContract);
    EXPECT_EQ(outcome(repair("cursor")), "Cursor guidance and capture repaired");
    // The saved bytes include the headers with the original key, so equality shows that the repair
    // put the same key back and did not mint another.
    EXPECT_EQ(bytesOf(config), connected);
    EXPECT_EQ(bytesOf(hooks), connectedHooks);
    EXPECT_TRUE(s().files().surfaceContractComplete("cursor"));
    const auto recorded = s().recordedSurfaces();
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), "cursor"), recorded.end());
    EXPECT_EQ(drift("cursor"), Drift::none);
}

TEST_F(DriftOverRuntime, AFailedReapplyNamesTheSurfaceAndTheError) {
    s().files().applySurfaceConfigurator("cursor", liveKey_);
    runtimeKey("cursor");
    // The hooks file became a folder: the writer cannot put the hooks back.
    const fs::path hooks = ToolPaths::url(home(), ToolFile::cursorHooks);
    fs::remove(hooks);
    fs::create_directories(hooks);
    // A folder in place of the hooks file is an incomplete contract, while one in place of the MCP
    // config is an unreadable config. Only the second stops a repair before it tries to write.
    EXPECT_EQ(drift("cursor"), Drift::incompleteContract);
    const std::string said = outcome(repair("cursor"));
    // rfind with position 0 is a test for the prefix; the error text after it is left open.
    EXPECT_EQ(said.rfind("failure: Cursor repair failed: ", 0), 0u) << said;
}

// The writer can succeed and still leave the contract short: the repair reads it back and says what is missing.
TEST_F(DriftOverRuntime, AReapplyThatDoesNotReadBackIsAFailure) {
    ASSERT_TRUE(connect("claude-code").ok());
    // The Claude app appears: Claude Code's contract now wants its entry there too.
    put(ToolPaths::url(home(), ToolFile::claudeDesktopConfig), "{}");
    EXPECT_EQ(drift("claude-code"), Drift::incompleteContract);
    // Claude Code's command is on the search path now, and a folder holds the launcher's place: the writer
    // registers Claude Code over HTTP, which gives the Claude app no entry.
    jev::test::TempDir bin("claudebin");
    jev::test::FakeClaude claude(bin.path());
    claude.answer("get", 1, "", 1);
    jev::test::ScopedToolFolder tools(bin.path());
    const fs::path launcher = s().files().claudeCodeLauncherURL();
    fs::remove(launcher);
    // The child keeps the folder from being empty, so a plain remove cannot clear the launcher's
    // place.
    fs::create_directories(launcher / "in-the-way");
    EXPECT_EQ(outcome(repair("claude-code")),
              "failure: Claude repair failed: still missing the entry in the Claude app (Settings, Developer)");
    EXPECT_EQ(drift("claude-code"), Drift::incompleteContract);
}

TEST_F(DriftOverRuntime, AnOwedRevocationThatStillFailsStaysOwed) {
    ASSERT_TRUE(s().files().recordRevokeOwed("cursor"));
    server_.control({{"faults", Json::array({Json{{"method", "POST"}, {"path", "/agents/cursor/revoke-surface"},
                                                   {"status", 500}, {"times", 1}}})}});
    LogCapture log;
    // The drain gives no completion to wait for, so the test follows its progress through the log.
    s().repairs().drainOwedRevokes();
    EXPECT_TRUE(log.contains("[surfaces] draining 1 owed revoke(s)"));
    EXPECT_TRUE(jev::pumpMainUntil([&] { return log.contains("[surfaces] owed revoke for cursor still failing: HTTP 500"); }));
    // The record outlives the failed attempt, which is what lets a later drain try again.
    EXPECT_TRUE(s().files().revokeIsOwed("cursor"));
    // Nothing owed: nothing logged, nothing asked.
    ASSERT_TRUE(s().files().clearRevokeOwed("cursor"));
    log.clear();
    s().repairs().drainOwedRevokes();
    // Checking at once is enough: the "draining" line is written before drainOwedRevokes returns,
    // as the check above without pumping shows. The log was cleared first, or the earlier line
    // would match.
    EXPECT_FALSE(log.contains("draining"));
}

TEST_F(DriftOverRuntime, MissingLocallyWithAnOwedRevocationRevokesAndDoesNotReconnect) {
    runtimeKey("cursor");
    ASSERT_TRUE(s().files().recordRevokeOwed("cursor"));
    // The drift is the same as for a surface that only lost its files; the owed record alone turns
    // the repair from a fresh connect into a revocation. Without it the same state ends in "Cursor
    // connected" and a new key.
    EXPECT_EQ(drift("cursor"), Drift::missingLocally);
    EXPECT_EQ(outcome(repair("cursor")), "Cursor's key revoked");
    EXPECT_FALSE(s().files().revokeIsOwed("cursor"));
    EXPECT_FALSE(runtimeHasLiveKey("cursor"));
    EXPECT_EQ(asked("/agents/cursor/provision"), 0);
    EXPECT_FALSE(s().files().surfaceEntryPresent("cursor", std::nullopt));
}

TEST_F(DriftOverRuntime, RepairsThatHandOverToConnectAndDisconnect) {
    // Missing locally, no revocation owed: a fresh connect.
    runtimeKey("cursor");
    EXPECT_EQ(outcome(repair("cursor")), "Cursor connected");
    EXPECT_EQ(mcpStatus(heldKey("cursor")), 200);
    EXPECT_EQ(drift("cursor"), Drift::none);
    // A key the runtime refuses: reconnected with a fresh one, which it accepts.
    s().files().applySurfaceConfigurator("gemini", "tool_key_the_runtime_never_issued");
    runtimeKey("gemini");
    EXPECT_EQ(outcome(repair("gemini")), "Gemini CLI reconnected with a fresh key");
    // A changed key alone would not prove much, so the new one is also used against the runtime
    // and must get a 200.
    EXPECT_NE(heldKey("gemini"), "tool_key_the_runtime_never_issued");
    EXPECT_EQ(mcpStatus(heldKey("gemini")), 200);
    // An entry without a key on the runtime: switched off.
    s().files().applySurfaceConfigurator("opencode", liveKey_);
    EXPECT_EQ(drift("opencode"), Drift::strandedLocally);
    const auto off = repair("opencode");
    EXPECT_TRUE(off.ok()) << outcome(off);
    EXPECT_FALSE(s().files().surfaceEntryPresent("opencode", std::nullopt));
}

TEST_F(DriftOverRuntime, AnIncompleteContractWithNoKeyAnywhereGetsAFreshConnect) {
    s().files().applySurfaceConfigurator("cursor", liveKey_);
    runtimeKey("cursor");
    dropEntryKey(ToolFile::cursorMcp, "mcpServers");
    // The key is now gone from both places, the entry and the hook file. With nothing to reapply,
    // the repair goes through a connect, seen below as exactly one provision request.
    fs::remove(fx_.support() / "hooks" / "cursor.env");
    EXPECT_EQ(drift("cursor"), Drift::incompleteContract);
    EXPECT_EQ(outcome(repair("cursor")), "Cursor connected");
    EXPECT_EQ(asked("/agents/cursor/provision"), 1);
    EXPECT_TRUE(s().files().surfaceContractComplete("cursor"));
}

TEST_F(DriftOverRuntime, DrainingRevokesEveryOwedKey) {
    runtimeKey("cursor");
    runtimeKey("qwen");
    ASSERT_TRUE(s().files().recordRevokeOwed("cursor"));
    ASSERT_TRUE(s().files().recordRevokeOwed("qwen"));
    LogCapture log;
    s().repairs().drainOwedRevokes();
    EXPECT_TRUE(log.contains("[surfaces] draining 2 owed revoke(s)"));
    // Each finished revocation logs one line with "owed revoke: ". A failing one says "owed revoke
    // for" and the opening line says "owed revoke(s)", so neither is counted.
    EXPECT_TRUE(pumpMainUntil([&] { return log.count("[surfaces] owed revoke: ") == 2; }));
    EXPECT_TRUE(log.contains("[surfaces] owed revoke: Cursor's key revoked"));
    EXPECT_TRUE(log.contains("[surfaces] owed revoke: Qwen Code's key revoked"));
    // The log lines do not say that the queue's work is over, so the owed records are read only
    // once it is idle.
    s().surfaceQueue().waitUntilIdle();
    EXPECT_FALSE(s().files().revokeIsOwed("cursor"));
    EXPECT_FALSE(s().files().revokeIsOwed("qwen"));
    EXPECT_FALSE(runtimeHasLiveKey("cursor"));
    EXPECT_FALSE(runtimeHasLiveKey("qwen"));
}

}  // namespace
}  // namespace jev::surfaces::test
