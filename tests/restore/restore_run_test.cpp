// The restore run over a recording host: the guards, a real restore script in a deploy folder of the test's own,
// and what the run re-establishes against a real runtime (sign-in, the model connector, the owner key, the
// carried preferences, the tools page or the Telegram offer).
#include <gtest/gtest.h>

#include <algorithm>

#include "recording_restore_host.h"
#include "restore/restore_decisions.h"
#include "restore/restore_service.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using test::RecordingHost;
using test::RuntimeServer;
using test::TempDir;

// Describes every archive as Nova's, with tools when its name says so and preferences of mixed types; the
// run's outcome follows the archive's name.
constexpr const char* kRunScript = R"SH(#!/bin/bash
name="$(basename "$1")"
if [ "$2" = "--describe" ]; then
  surfaces='[]'
  case "$name" in *tools*) surfaces='["claude-code","cursor"]' ;; esac
  printf '{"jev":"Nova","counts":{"memories":3},"surfaces":%s,' "$surfaces"
  printf '"app_preferences":{"jevKeepDockIcon":"yes","jevLanternTextZoom":1.25,"jevOpenAtLogin":true,'
  printf '"jevGrantedImportSources":["chatgpt",2]}}\n'
  exit 0
fi
[ "$2" = "--yes" ] || exit 64
case "$name" in
  fail-silent*) exit 3 ;;
  fail-lines*) printf 'unpacking\nthe database is locked\n\n   \n'; exit 1 ;;
esac
exit 0
)SH";

// Each test gets a temporary folder laid out like an install: a support folder with runtime data,
// a deploy folder with the real script, and backups. Background work queues in the host until
// settle() runs it, so a test can look at the state between starting a run and its answer. Members
// are destroyed in reverse order, so the service goes before the host it works on, and the folder
// goes last.
class RestoreRunTest : public ::testing::Test {
protected:
    TempDir root{"jevrestorerun"};
    RecordingHost host;
    std::unique_ptr<RestoreService> service;

    void SetUp() override {
        // Canonical paths matter because the service holds the resolved path of an archive. A
        // temporary folder reached through a link would otherwise make the path comparisons fail.
        host.support = fs::canonical(root.path()) / "support";
        host.home = fs::canonical(root.path());
        host.deploy = host.support / "runtime" / "deploy" / "domo";
        fs::create_directories(*host.deploy);
        // The content is no real database. The file stands for a runtime that can be restored
        // into, and deleting the native folder is what brings up the "no Jev on this computer"
        // refusal.
        root.write("support/native/data/jev.sqlite3", "a database");
        root.write("support/runtime/deploy/domo/restore.sh", kRunScript);
        service = std::make_unique<RestoreService>(host);
    }

    // Chooses and describes an archive of this name, so it is pending with what it carries held.
    void choose(const std::string& name) {
        // The settle() lets the describe run finish before anything else. Events and statuses are
        // then cleared, so statuses[0] in a test is the first status of the run itself. Alerts are
        // left alone and add up across calls. A failed ASSERT here leaves only this helper, not
        // the calling test.
        const fs::path archive = fs::canonical(root.write("support/backups/" + name, "x"));
        service->beginRestorePreview(archive, "welcome");
        host.settle();
        ASSERT_EQ(service->state().pendingRestoreArchive, archive);
        host.events.clear();
        host.statuses.clear();
    }

    bool saw(const std::string& event) const {
        return std::find(host.events.begin(), host.events.end(), event) != host.events.end();
    }
};

TEST_F(RestoreRunTest, TheGuardsRefuseWithoutRunningAndKeepTheArchiveWhenThereIsNothingToRestoreInto) {
    const std::string nothingWaiting = "There is no backup waiting to be restored.\n\nNothing was changed.";
    // No archive pending.
    service->runPendingRestore();
    host.settle();
    // An archive pending but no deploy folder known.
    choose("ok.zip");
    // The deploy path is put back after this guard; otherwise the next runs would stop here again
    // and never reach the check for a runtime's data.
    const auto deploy = host.deploy;
    host.deploy.reset();
    service->runPendingRestore();
    host.settle();
    host.deploy = deploy;
    // No runtime's data to restore into: twice, and the archive stays for a later attempt.
    fs::remove_all(host.support / "native");
    // The second call shows that the first kept the archive: had it been dropped, the second alert
    // would be the "no backup waiting" text instead of a repeat.
    service->runPendingRestore();
    service->runPendingRestore();
    host.settle();

    // One alert comes from the run without an archive, one from the run without a deploy folder
    // and two from the runs without data. choose() does not clear alerts, so the first is still at
    // index 0.
    ASSERT_EQ(host.alerts.size(), 4u);
    EXPECT_EQ(host.alerts[0].second, nothingWaiting);
    EXPECT_EQ(host.alerts[1].second, nothingWaiting);
    EXPECT_EQ(host.alerts[2].second,
              "There is no Jev on this computer yet to restore into. Finish setting one up, then restore this backup "
              "from Settings, under Backup.\n\nNothing was changed.");
    EXPECT_EQ(host.alerts[3], host.alerts[2]);
    EXPECT_FALSE(saw("installing"));
    EXPECT_TRUE(host.statuses.empty());
    EXPECT_TRUE(service->state().pendingRestoreArchive.has_value());
}

TEST_F(RestoreRunTest, AFailedRunClearsTheArchiveAndShowsItsLastLineOrWhatFailed) {
    // One way for a run to fail: the archive's name picks the script's behaviour, and removeScript
    // takes the script away between the describe and the run.
    struct Row {
        std::string archive;
        bool removeScript;
        std::string alert;  // the sentence before the closing one; empty: the script's own missing-file line
    };
    // fail-silent exits 3 without output, so the general sentence is used. fail-lines prints
    // "unpacking", "the database is locked" and two blank lines, so the last line with text, "the
    // database is locked", becomes the alert.
    const std::vector<Row> rows = {
        {"fail-silent.zip", false, "The restore did not finish."},
        {"fail-lines.zip", false, "the database is locked"},
        {"ok.zip", true, ""},
    };
    // A copy of the host as SetUp left it. Assigning it back in each row empties the alerts and
    // defaults, which lets every row expect exactly one alert.
    const RecordingHost fresh = host;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.archive);
        // Written anew in each row because a row may delete it, and the describe in choose() needs
        // it.
        root.write("support/runtime/deploy/domo/restore.sh", kRunScript);
        host = fresh;
        service = std::make_unique<RestoreService>(host);
        choose(row.archive);
        // The script has to go after choose(), since without it the archive would be refused at
        // the preview and never become pending.
        if (row.removeScript) fs::remove(*host.deploy / "restore.sh");
        service->runPendingRestore();
        // Checked before settle(): the busy flag and the first status are set by the call itself,
        // while the script is still queued.
        EXPECT_TRUE(host.busy);
        EXPECT_EQ(host.statuses, std::vector<std::string>{"Restoring from backup"});
        host.settle();
        EXPECT_FALSE(host.busy);
        EXPECT_EQ(host.statuses.back(), "Restore failed");
        EXPECT_EQ(service->state().pendingRestoreArchive, std::nullopt);
        ASSERT_EQ(host.alerts.size(), 1u);
        EXPECT_EQ(host.alerts[0].first, "Could not restore");
        // Only the end of the shell's message is matched, because the text before it holds the
        // path of the temporary folder.
        if (row.alert.empty())
            EXPECT_NE(host.alerts[0].second.find("restore.sh: No such file or directory"), std::string::npos)
                << host.alerts[0].second;
        else
            EXPECT_EQ(host.alerts[0].second, row.alert + "\n\nNothing was changed.");
        EXPECT_EQ(host.events.back(), "welcome");
        // The carried preferences wait for a run that works.
        EXPECT_TRUE(host.defaults.empty());
        EXPECT_FALSE(service->heldRestorePreferences().empty());
        EXPECT_FALSE(service->pendingRestorePassword().has_value());
    }
}

// The run stays in flight from the first call until settle(), because its script waits in the
// host's queue. The second call must leave that queue and the installing page as they are.
TEST_F(RestoreRunTest, ASecondRunWhileOneIsInFlightIsRefused) {
    choose("ok.zip");
    service->runPendingRestore();
    ASSERT_TRUE(service->restoreRunning());
    service->runPendingRestore();
    // One script run is waiting, not two.
    EXPECT_EQ(host.offMain.size(), 1u);
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "installing"), 1);
    host.settle();
    EXPECT_FALSE(service->restoreRunning());
    // Index 0 is "Restoring from backup", so index 1 is the first status after the script ended.
    EXPECT_EQ(host.statuses[1], "Restored");
}

// Adds a runtime server that answers the requests made after the script, so the steps that need
// sign-in can be followed. Without the pointer set in SetUp the host has no runtime to reach.
class RestoreRunRuntimeTest : public RestoreRunTest {
protected:
    RuntimeServer runtime;
    void SetUp() override {
        RestoreRunTest::SetUp();
        host.runtime = &runtime;
    }
    // Gives the first logged request with this method and path, with the status it was answered
    // with, or a null Json when there was none. Callers check is_null() before reading fields.
    // Since the first match wins, requests from an earlier row must be cleared before it is used
    // again.
    Json recorded(const std::string& method, const std::string& path) {
        for (const auto& r : runtime.requests())
            if (r.value("method", "") == method && r.value("path", "") == path) return r;
        return nullptr;
    }
};

// Each row follows the whole chain after a good script run: sign in, save the model connector,
// mint the owner key, then go on to the tools page or the Telegram check.
TEST_F(RestoreRunRuntimeTest, ASuccessfulRunSignsInSavesTheModelAndMintsTheOwnerKey) {
    struct Row {
        std::string name, archive;
        std::string label;
        bool modelSaves;
        std::vector<std::string> after;  // the events after the mint
    };
    // The second name is only white space, so nothing is left after trimming and the label falls
    // back to "Jev MCP". The last row's archive name contains "tools", which makes the script list
    // two surfaces and sends the run to the tools page.
    const std::vector<Row> rows = {
        {"Nova", "ok.zip", "Nova MCP", true, {"GET /connections", "hello again"}},
        {" \n\t", "ok.zip", "Jev MCP", true, {"GET /connections", "hello again"}},
        // The hosted model without a key is refused: the key is minted all the same.
        {"Nova", "ok.zip", "Nova MCP", false, {"GET /connections", "hello again"}},
        {"Nova", "tools.zip", "Nova MCP", true, {"use with restored"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.archive + " / " + row.name);
        // recorded() returns the first match, so a PUT left from an earlier row would be read as
        // this row's answer.
        runtime.control({{"reset", true}, {"clear_requests", true}});
        // A new host loses everything SetUp gave it, the runtime pointer included, so it is all
        // set again. The script and the data file are on disk and stay.
        host = RecordingHost{};
        host.runtime = &runtime;
        host.support = fs::canonical(root.path()) / "support";
        host.home = fs::canonical(root.path());
        host.deploy = host.support / "runtime" / "deploy" / "domo";
        host.name = row.name;
        host.connector = row.modelSaves ? Json{{"provider", "ollama"}, {"model", "qwen"}, {"base_url", "http://127.0.0.1:9"}}
                                        : Json{{"provider", "jev"}, {"model", "jev-1"}};
        service = std::make_unique<RestoreService>(host);
        choose(row.archive);
        service->runPendingRestore();
        host.settle();

        EXPECT_EQ(host.statuses.front(), "Restoring from backup");
        EXPECT_EQ(host.statuses[1], "Restored");
        // The provider key is cleared only once the runtime has accepted the connector; after the
        // 422 it is left as it was.
        EXPECT_EQ(host.providerKeyClears, row.modelSaves ? 1 : 0);
        const Json put = recorded("PUT", "/llm-connectors/default");
        ASSERT_FALSE(put.is_null());
        EXPECT_EQ(put.value("status", 0), row.modelSaves ? 200 : 422);
        const Json mint = recorded("POST", "/users/me/mcp-key");
        ASSERT_FALSE(mint.is_null());
        // The whole logged request is searched, so the test does not depend on which field carries
        // the label.
        EXPECT_NE(mint.dump().find(row.label), std::string::npos) << mint.dump();
        EXPECT_NE(mint.dump().find("domo-jev-app"), std::string::npos) << mint.dump();
        // The saved key is one the runtime accepts.
        ASSERT_EQ(host.savedTokens.size(), 1u);
        const auto me = runtime.request("POST", "/auth/session-from-key", "{}", {{"Authorization", "Bearer " + host.savedTokens[0]}});
        EXPECT_EQ(me.status, 200) << me.body;
        const auto minted = std::find(host.events.begin(), host.events.end(), "POST /users/me/mcp-key");
        // Comparing everything after the mint, not just looking for one event, also shows that
        // nothing else followed. With tools the page opens at once and /connections is not asked.
        EXPECT_EQ(std::vector<std::string>(minted + 1, host.events.end()), row.after);
        if (row.archive == "tools.zip") {
            EXPECT_EQ(host.restoredSelection, (std::set<std::string>{"claude-code", "cursor"}));
            EXPECT_EQ(host.statuses.back(), "Connected tools");
            EXPECT_EQ(host.detections, 1);
        } else {
            EXPECT_EQ(host.detections, 0);
            EXPECT_FALSE(host.restoredSelection);
        }
        // A successful run keeps the archive for the pages after it; the closing page clears it.
        EXPECT_EQ(service->state().pendingRestoreArchive.has_value(), row.archive == "tools.zip");
    }
}

// The script carries four preferences. jevLanternTextZoom 1.25 is stored, and jevOpenAtLogin true
// goes through the host's own login setting instead of the defaults. The text "yes" for
// jevKeepDockIcon and the source list with the number 2 in it are skipped, which leaves one
// default.
TEST_F(RestoreRunRuntimeTest, TheCarriedPreferencesApplyOnceAndSkipValuesOfTheWrongType) {
    choose("ok.zip");
    service->runPendingRestore();
    host.settle();
    ASSERT_EQ(host.defaults.size(), 1u);
    EXPECT_EQ(host.defaults[0].first, "jevLanternTextZoom");
    EXPECT_EQ(host.defaults[0].second, Json(1.25));
    EXPECT_EQ(host.openAtLogin, std::vector<bool>{true});
    // The run has already applied and used up the held preferences, so a second call adds nothing.
    service->applyHeldRestorePreferences();
    EXPECT_EQ(host.defaults.size(), 1u);
    EXPECT_EQ(host.openAtLogin.size(), 1u);
}

TEST_F(RestoreRunRuntimeTest, WithoutASignInOrAKeyTheChainGoesOnWithoutTheKey) {
    // No sign-in: neither the model nor a key is asked for.
    host.signInWorks = false;
    choose("tools.zip");
    service->runPendingRestore();
    host.settle();
    EXPECT_FALSE(saw("PUT /llm-connectors/default"));
    EXPECT_FALSE(saw("POST /users/me/mcp-key"));
    EXPECT_TRUE(host.savedTokens.empty());

    // A mint reply with an empty key: no key saved, no tools page, no Telegram check.
    host.signInWorks = true;
    host.events.clear();
    // The status is a success, so it is the empty api_key alone that makes the run treat the key
    // as absent.
    runtime.control({{"faults", Json::array({{{"path", "/users/me/mcp-key"}, {"status", 201},
                                               {"body", R"({"api_key":""})"}}})}});
    choose("tools.zip");
    service->runPendingRestore();
    host.settle();
    EXPECT_TRUE(saw("POST /users/me/mcp-key"));
    // The saved tokens are not cleared between the halves, so this covers both runs.
    EXPECT_TRUE(host.savedTokens.empty());
    EXPECT_FALSE(saw("use with restored"));
    EXPECT_FALSE(saw("GET /connections"));
}

// An absent switch counts as on, while "0" stops the request itself, even though the reply would
// name Telegram.
TEST_F(RestoreRunRuntimeTest, TheTelegramOfferFollowsTheFeatureSwitchAndTheRuntimesChannels) {
    struct Row {
        std::optional<std::string> enabled;
        std::optional<std::string> connectionsBody;  // none: the runtime's own answer
        bool asks, telegram;
    };
    // The channel list is read from "connections" or "items" in an object. A plain text value or a
    // bare array gives no offer, though the request was made.
    const std::vector<Row> rows = {
        {std::nullopt, std::nullopt, true, false},
        {"0", R"({"connections":[{"kind":"telegram"}]})", false, false},
        {"1", R"({"connections":[{"kind":"telegram"}]})", true, true},
        {std::nullopt, R"({"items":[{"kind":"slack"},{"kind":"telegram"}]})", true, true},
        {std::nullopt, R"({"connections":"telegram"})", true, false},
        {std::nullopt, R"([{"kind":"telegram"}])", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.connectionsBody.value_or("(runtime)") + " / " + row.enabled.value_or("(absent)"));
        runtime.control({{"reset", true}});
        if (row.connectionsBody)
            runtime.control({{"faults", Json::array({{{"path", "/connections"}, {"status", 200},
                                                       {"body", *row.connectionsBody}}})}});
        // The host lives through all rows, so the "1" of the third row would otherwise still be
        // set in the fourth, which needs the switch absent.
        host.env.clear();
        if (row.enabled) host.env["JEV_TELEGRAM_ENABLED"] = *row.enabled;
        choose("ok.zip");
        service->runPendingRestore();
        host.settle();
        EXPECT_EQ(saw("GET /connections"), row.asks);
        EXPECT_EQ(saw("telegram"), row.telegram);
        if (row.telegram) EXPECT_EQ(host.statuses.back(), "Telegram");
    }
}

// The text helpers on their own: labels are trimmed before the fallback is chosen, and a number or
// a reply that is no object gives no text instead of an exception.
TEST(RestoreRunDecisions, TheOwnerKeyLabelAndTheFailureText) {
    EXPECT_EQ(ownerKeyLabel("  Nova \n"), "Nova MCP");
    EXPECT_EQ(ownerKeyLabel(" \r\n"), "Jev MCP");
    EXPECT_EQ(restoreFailureText(""), "The restore did not finish.");
    EXPECT_EQ(restoreFailureText("boom"), "boom");
    EXPECT_EQ(nonEmptyText(Json{{"api_key", 7}}, "api_key"), std::nullopt);
    EXPECT_EQ(nonEmptyText(Json::array(), "api_key"), std::nullopt);
}

}  // namespace
}  // namespace jev
