// The guidance refresh after an update: which surfaces a pass touches, the receipts it writes, the Claude app's
// entry in its read-back, rollback of a failed transaction, and one locked update of the manifest at the end.
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "surfaces/drift_rules.h"
#include "surfaces/surfaces_manifest.h"
#include "named_service_fixture.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ToolPaths::ToolFile;
using Step = DriftRules::RefreshStep;

// The same key serves both ways of connecting: applySurfaceConfigurator() gets it as an argument,
// and two tests write it by hand into claude-code.env as the JEV_API_KEY line.
constexpr const char* kKey = "refresh_key_0123456789";

// The step depends on nothing but the five arguments, so no fixture is needed. When the surface is
// protected and protected access is not allowed, a receipt of the current version holds the pass
// back: failed and unconfirmed stay as they are, while pending, no status or another persona is
// marked pending. Allowing access, or a surface that is not protected, turns the same failed and
// pending receipts into a refresh.
TEST(RefreshStep, ProtectedBackgroundMatrix) {
    // Version, persona and status all match here, which is what makes the step leave even in the
    // second row, where the surface is unprotected and access is allowed.
    const Json current = {{"version", "2.0"}, {"persona", "jev"}, {"status", "complete"}};
    struct Case {
        Json receipt;  // null: none
        bool isProtected;
        bool allow;
        Step step;
    };
    // The version must match as text. In the row with the number 2.0 the receipt does not count as
    // one for "2.0", so a protected surface is refreshed in the background just as with "1.9" or
    // with no receipt at all.
    const std::vector<Case> cases = {
        {current, true, false, Step::leave},
        {current, false, true, Step::leave},
        {{{"version", "2.0"}, {"status", "failed"}}, true, false, Step::leave},
        {{{"version", "2.0"}, {"persona", "jev"}, {"status", "unconfirmed"}}, true, false, Step::leave},
        {{{"version", "2.0"}, {"status", "pending-protected-access"}}, true, false, Step::markPending},
        {{{"version", "2.0"}}, true, false, Step::markPending},
        {{{"version", "2.0"}, {"persona", "memory"}, {"status", "complete"}}, true, false, Step::markPending},
        {{{"version", "2.0"}, {"status", "failed"}}, true, true, Step::refresh},
        {{{"version", "2.0"}, {"status", "pending-protected-access"}}, true, true, Step::refresh},
        {{{"version", "2.0"}, {"status", "failed"}}, false, false, Step::refresh},
        {{{"version", "2.0"}, {"status", "pending-protected-access"}}, false, false, Step::refresh},
        {{{"version", "1.9"}, {"status", "failed"}}, true, false, Step::refresh},
        {{{"version", 2.0}, {"status", "failed"}}, true, false, Step::refresh},
        {nullptr, true, false, Step::refresh},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A null JSON value would still be a receipt that exists, so the row without one has to be
        // handed over as a null pointer.
        const Json* r = cases[i].receipt.is_null() ? nullptr : &cases[i].receipt;
        EXPECT_EQ(DriftRules::refreshStep(r, "2.0", "jev", cases[i].isProtected, cases[i].allow), cases[i].step)
            << "case " << i;
    }
}

// Fixture for whole passes. A test puts the manifest and the tools' files into a starting state,
// runs pass(), and then judges the result by the receipt, the manifest and the bytes on disk.
class GuidanceRefresh : public NamedServiceFixture {
protected:
    jev::test::ScopedToolFolder tools_;  // no tool program: a test puts its stand-ins in place
    void SetUp() override {
        fx_.stageDeploy("");
        NamedServiceFixture::SetUp();
        // version() asks this same supportFiles() for the bundled version, so the receipts a pass
        // writes and the version the tests expect come from one deploy folder.
        fx_.app->supportFiles().setDeployDir(fx_.deploy());  // the launcher's runtime
    }
    std::string version() { return fx_.app->supportFiles().bundledAppVersion(); }
    // The refresh call returns while its work is still running on the surface queue. Waiting for
    // the queue and then pumping the main loop, in that order, also covers what the queued work
    // hands to the main thread; reading the manifest earlier could show a half-finished pass.
    void pass(const std::vector<std::string>& surfaces, bool allowProtected) {
        s().refreshSurfaceGuidanceAfterUpdate(surfaces, allowProtected);
        s().surfaceQueue().waitUntilIdle();
        pumpMainPending();
    }
    Json manifest() { return s().files().readSurfacesManifest(); }
    // Gives a null value when the manifest has no receipts or none for this surface. json::value()
    // works on objects only, so a test that calls it on a missing receipt throws instead of
    // quietly getting its default.
    Json receipt(const std::string& surface) {
        Json m = manifest();
        return m.contains("guidanceReceipts") ? m["guidanceReceipts"].value(surface, Json()) : Json();
    }
    // Replaces the surface's whole receipt and leaves the rest of the manifest alone. The index
    // operator creates guidanceReceipts when it is not there yet, so this also works before the
    // first pass.
    void setReceipt(const std::string& surface, const Json& r) {
        s().updateSurfacesManifest([&](Json& m) {
            m["guidanceReceipts"][surface] = r;
            return true;
        });
    }
    // Claude Code connected by its writer while the Claude app was not there.
    void connectClaudeCode() {
        s().files().applySurfaceConfigurator("claude-code", kKey);
        // A failed ASSERT leaves only this helper, not the test that called it. Its use here is to
        // tell a broken starting state from a broken refresh.
        ASSERT_TRUE(s().files().surfaceContractComplete("claude-code"));
    }
    // The tests use this file as the sign that the Claude app is there: removing it stands for an
    // app that is not installed, and "{}" for one without any entry.
    fs::path claudeApp() { return ToolPaths::url(home(), ToolFile::claudeDesktopConfig); }
};

// The table shows vscode as protected and cursor as not: the same failed receipt with allow false
// stays untouched for vscode and ends complete for cursor. An older version's receipt is refreshed
// for vscode even in the background.
TEST_F(GuidanceRefresh, ReceiptsFollowTheProtectedRule) {
    for (const char* surface : {"cursor", "vscode"}) s().files().applySurfaceConfigurator(surface, kKey);
    // What the connect's writers wrote, in the tools' formats: every refresh writes the same again.
    const std::vector<fs::path> files = {ToolPaths::url(home(), ToolFile::cursorMcp),
                                         ToolPaths::url(home(), ToolFile::cursorHooks),
                                         ToolPaths::url(home(), ToolFile::vscodeMcp),
                                         ToolPaths::url(home(), ToolFile::copilotMcp)};
    std::vector<std::string> connected;
    // Taken once, before the first row, and compared only after the last one, so a change by any
    // of the passes in between would show.
    for (const auto& file : files) connected.push_back(bytesOf(file));
    const std::string v = version();
    struct Case {
        const char* surface;
        Json before;
        bool allow;
        const char* status;  // after the pass
        bool untouched;      // the receipt is exactly as before
    };
    // The detail "x" and the time "t" are marks no pass writes. They tell a rewritten receipt from
    // a kept one when the status is the same: vscode's pending receipt stays pending in the first
    // row, but its detail becomes the Reconnect sentence, so untouched is false.
    const Json pending = {{"version", v}, {"status", "pending-protected-access"}, {"detail", "x"}, {"at", "t"}};
    const Json failed = {{"version", v}, {"status", "failed"}, {"detail", "x"}, {"at", "t"}};
    const Json older = {{"version", "0.0.1-old"}, {"persona", "memory"}, {"status", "complete"}, {"at", "t"}};
    const Json done = {{"version", v}, {"persona", "memory"}, {"status", "complete"}, {"at", "t"}};
    const std::vector<Case> cases = {
        {"vscode", pending, false, "pending-protected-access", false},
        {"vscode", failed, false, "failed", true},
        {"vscode", failed, true, "complete", false},
        {"vscode", pending, true, "complete", false},
        {"vscode", older, false, "complete", false},
        {"vscode", done, false, "complete", true},
        {"cursor", failed, false, "complete", false},
        {"cursor", pending, false, "complete", false},
        {"cursor", done, true, "complete", true},
    };
    for (const auto& c : cases) {
        // Each row overwrites the receipt the row before left, so the outcome depends on the row's
        // own receipt and permission and not on the order of the table.
        setReceipt(c.surface, c.before);
        pass({c.surface}, c.allow);
        Json after = receipt(c.surface);
        EXPECT_EQ(after.value("status", ""), c.status) << c.surface << " " << c.before.dump() << " " << c.allow;
        EXPECT_EQ(after == c.before, c.untouched) << c.surface << " " << c.before.dump() << " " << c.allow;
        if (std::string(c.status) == "pending-protected-access") {
            EXPECT_EQ(after["detail"], "Choose Reconnect from the icon in the tray to finish this update.");
        }
        // Only a receipt written by this pass is looked at here. In an untouched one, persona and
        // version would merely be what setReceipt() put there.
        if (std::string(c.status) == "complete" && !c.untouched) {
            EXPECT_EQ(after["persona"], "memory");
            EXPECT_EQ(after["version"], v);
            EXPECT_EQ(manifest()["surfaces"][c.surface]["name"], "night-owl");
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(bytesOf(files[i]), connected[i]) << files[i];
}

// guidanceVersion stands in the manifest only while the recorded surfaces all have complete
// receipts. Codex alone gives the version; adding gemini to the record, with no complete receipt,
// makes the next pass take it out.
TEST_F(GuidanceRefresh, CodexCarriesItsHooksStepAndAllCompleteSetsTheVersion) {
    s().files().applySurfaceConfigurator("codex", kKey);
    pass({"codex"}, false);
    Json r = receipt("codex");
    EXPECT_EQ(r["status"], "complete");
    EXPECT_EQ(r["manual_action"], "Run /hooks in Codex and trust Night Owl's hooks.");
    EXPECT_EQ(manifest().value("guidanceVersion", ""), version());
    // A recorded surface without a complete receipt takes the version away again.
    pass({"gemini"}, false);  // nothing written: no key
    // The record is made by hand because gemini has no key and so was not connected. The pass that
    // follows then finds a recorded surface that it cannot complete.
    s().updateSurfacesManifest([](Json& m) {
        m["surfaces"]["gemini"] = {{"name", "night-owl"}, {"url", "u"}};
        return true;
    });
    pass({"gemini"}, false);
    EXPECT_FALSE(manifest().contains("guidanceVersion"));
}

// Access is allowed here, so the failure comes from the missing key and not from protection. The
// receipt still carries the version, but no persona, since no guidance was written for one.
TEST_F(GuidanceRefresh, NoKeyGivesAFailedReceiptWithoutPersona) {
    LogCapture log;
    pass({"gemini"}, true);
    Json r = receipt("gemini");
    EXPECT_EQ(r["status"], "failed");
    EXPECT_EQ(r["detail"], "No readable surface token; Repair is required.");
    EXPECT_FALSE(r.contains("persona"));
    EXPECT_EQ(r["version"], version());
    EXPECT_TRUE(r["at"].get<std::string>().ends_with("Z"));
    EXPECT_TRUE(log.contains("[surfaces] refresh gemini: no readable token, left to repair"));
    EXPECT_TRUE(log.contains("[surfaces] guidance refreshed for " + version() + ": "));
    EXPECT_TRUE(Surfaces::guidancePassRan());
}

// The list of surfaces is empty, yet the manifest update at the end of the pass still runs. That
// is what clears the old version and writes the closing log line.
TEST_F(GuidanceRefresh, WithNoSurfacesThePassRemovesTheGuidanceVersion) {
    s().updateSurfacesManifest([](Json& m) {
        m["guidanceVersion"] = "0.0.1-old";
        return true;
    });
    LogCapture log;
    pass({}, false);
    EXPECT_FALSE(manifest().contains("guidanceVersion"));
    EXPECT_TRUE(log.contains("[surfaces] guidance refreshed for " + version() + ": "));
}

TEST_F(GuidanceRefresh, AFailedReadBackRollsEveryFileBackByteForByte) {
    // Claude Code's key is in its hook file, but its registration is gone from ~/.claude.json: the guidance and
    // hooks get written, the contract does not read back, and the transaction is rolled back.
    put(fx_.support() / "hooks" / "claude-code.env", std::string("JEV_API_KEY=") + kKey + "\n");
    const fs::path guidance = put(ToolPaths::url(home(), ToolFile::claudeGuidance), "# my own notes\n");
    // The operator's own hook and an unrelated key share the file with our hooks. The spacing of
    // this text matters too: a rollback that parsed and wrote the JSON again could keep the
    // meaning and still fail the comparison of bytes.
    const fs::path settings =
        put(ToolPaths::url(home(), ToolFile::claudeSettings), R"({"hooks": {"Stop": [{"command": "mine"}]}, "x": 1})");
    const std::string guidanceBefore = bytesOf(guidance), settingsBefore = bytesOf(settings);
    const std::string envBefore = bytesOf(fx_.support() / "hooks" / "claude-code.env");
    LogCapture log;
    pass({"claude-code"}, true);
    Json r = receipt("claude-code");
    EXPECT_EQ(r["status"], "failed");
    EXPECT_EQ(r["detail"], "the full surface contract did not read back");
    EXPECT_EQ(bytesOf(guidance), guidanceBefore);
    EXPECT_EQ(bytesOf(settings), settingsBefore);
    EXPECT_EQ(bytesOf(fx_.support() / "hooks" / "claude-code.env"), envBefore);
    EXPECT_TRUE(log.contains("[surfaces] refresh claude-code failed: the full surface contract did not read back"));
    // The transaction's backup stays.
    bool kept = false;
    // The iterator throws when the folder does not exist, so a missing backup folder fails the
    // test as surely as a folder without the transaction's backup.
    for (const auto& e : fs::directory_iterator(fx_.support() / "backups" / "settings.noindex"))
        kept = kept || e.path().filename().string().find("claude-code-update-transaction") != std::string::npos;
    EXPECT_TRUE(kept);
}

TEST_F(GuidanceRefresh, ClaudeAppEntryCases) {
    connectClaudeCode();
    const std::string could = "Guidance and hooks are up to date; the entry in the Claude app could not be confirmed (";
    struct Case {
        const char* what;
        std::optional<std::string> appConfig;  // none: the Claude app is not there
        bool allow;
        const char* status;
        std::optional<std::string> detail;
    };
    // The entry has our name but another program's command. Even with access allowed it is
    // reported as name-taken and not replaced, while the last row, with the same permission and no
    // entry, gets ours written.
    const std::string foreign = R"({"mcpServers": {"night-owl": {"command": "/usr/bin/someone-else"}}})";
    const std::vector<Case> cases = {
        {"not installed", std::nullopt, false, "complete", std::nullopt},
        {"missing, background", "{}", false, "failed", could + "missing)."},
        {"name taken, operator", foreign, true, "failed", could + "name-taken)."},
        {"missing, operator: written", "{}", true, "complete", std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove(claudeApp());
        if (c.appConfig) put(claudeApp(), *c.appConfig);
        // An empty receipt names no version, so what the previous row recorded cannot hold this
        // row's pass back.
        setReceipt("claude-code", Json::object());
        pass({"claude-code"}, c.allow);
        Json r = receipt("claude-code");
        EXPECT_EQ(r.value("status", ""), c.status) << c.what;
        // Unlike the failure without a key, this failed receipt does have a persona: the guidance
        // and hooks were brought up to date and only the app's entry is in doubt.
        if (c.detail) {
            EXPECT_EQ(r.value("detail", ""), *c.detail) << c.what;
            EXPECT_EQ(r.value("persona", ""), "memory") << c.what;
        }
    }
    // Asked once after the loop, so it tells of the last row, the one that writes the entry. A new
    // row has to go before that one or leave the app connected as well.
    EXPECT_EQ(s().files().claudeDesktopReachState(), ClaudeDesktopReachState::connected);
}

TEST_F(GuidanceRefresh, AFailingSnapshotLeavesTheClaudeAppFileUntouched) {
    connectClaudeCode();
    const fs::path app = put(claudeApp(), R"({"mcpServers": {"theirs": {"command": "x"}}, "keep": true})");
    const std::string before = bytesOf(app);
    // The backup root is a file: no snapshot can be taken.
    fs::remove_all(fx_.support() / "backups");
    put(fx_.support() / "backups", "not a folder");
    LogCapture log;
    const auto outcome = s().files().assertClaudeDesktopEntry("fix");
    EXPECT_EQ(bytesOf(app), before);
    ASSERT_TRUE(outcome.error.has_value());
    // rfind() with position 0 matches only at the start. The rest of the sentence is the cause of
    // the failed snapshot and is left open.
    EXPECT_EQ(outcome.error->rfind("Night Owl is not in the Claude app: ", 0), 0u) << *outcome.error;
    EXPECT_EQ(outcome.state, ClaudeDesktopReachState::missing);
    EXPECT_TRUE(log.contains("[surfaces] claude-desktop (fix): not written, the snapshot failed: "));
}

TEST_F(GuidanceRefresh, ARecordMadeDuringThePassSurvivesIt) {
    // Claude Code's key is in its hook file and its registration is not in ~/.claude.json, so the read-back asks
    // the `claude` command, which holds the pass until the test lets it go.
    put(fx_.support() / "hooks" / "claude-code.env", std::string("JEV_API_KEY=") + kKey + "\n");
    const fs::path started = fx_.root / "started", release = fx_.root / "release";
    const fs::path claude = put(fx_.root / "bin" / "claude",
                                "#!/bin/sh\ntouch '" + started.string() + "'\nwhile [ ! -e '" + release.string() +
                                    "' ]; do sleep 0.05; done\nexit 1\n");
    ::chmod(claude.c_str(), 0755);
    jev::test::ScopedToolFolder tools(fx_.root / "bin");
    // The refresh is started directly, because pass() would wait for the queue to become idle, and
    // the queue stays busy until the release file exists.
    s().refreshSurfaceGuidanceAfterUpdate({"claude-code"}, true);
    ASSERT_TRUE(pumpMainUntil([&] { return fs::exists(started); }));
    // This update lands while the pass is held. If the pass wrote back a manifest it had read at
    // its start, both cursor entries would be lost.
    s().updateSurfacesManifest([](Json& m) {
        m["surfaces"]["cursor"] = {{"name", "night-owl"}, {"url", "made during the pass"}};
        m["guidanceReceipts"]["cursor"] = {{"status", "kept"}};
        return true;
    });
    // The release has to come before the wait for the queue; the other way round the script and
    // the test would wait for each other.
    put(release, "");
    s().surfaceQueue().waitUntilIdle();
    pumpMainPending();
    Json m = manifest();
    EXPECT_EQ(m["surfaces"]["cursor"]["url"], "made during the pass");
    EXPECT_EQ(m["guidanceReceipts"]["cursor"]["status"], "kept");
    EXPECT_TRUE(m["guidanceReceipts"].contains("claude-code"));
}

}  // namespace
}  // namespace jev::surfaces::test
