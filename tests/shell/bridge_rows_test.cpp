// The bridge's dispatcher table: every page action reaches the operation that owns it (with its values read
// leniently), names no row has reach the set-up bridge and then the hosted-key bridge, and the product's table
// holds every action once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/owned_state_seam.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "bridge_fixture.h"
#include "shell/bridge_rows.h"
#include "shell/script_bridge.h"
#include "shell/setup_entries.h"
#include "shell/shell.h"
#include "support/app_fixture.h"
#include "neighbour_recorders.h"

using Json = nlohmann::json;
using namespace jev::test;

namespace {

// Every neighbour records into one list; the bridge answers into the recording window service.
struct RowsFixture : AppFixture {
    // Shared by all the recorders, so calls to different services keep the order in which they
    // were made; recheckAccess, for one, spans more than a single step.
    Calls calls;
    // These plain pointers look into services the app owns. They are null until the constructor
    // has built the app and fetched them.
    RecordingShell* shell = nullptr;
    RecordingRuntime* runtime = nullptr;
    RecordingSetup* setup = nullptr;
    RecordingModels* models = nullptr;
    RecordingSurfaces* surfaces = nullptr;
    RecordingCapture* capture = nullptr;
    std::unique_ptr<jev::ScriptBridge> bridge;
    std::unique_ptr<jev::ShellPageAnswer> toPage;

    RowsFixture() {
        // The .env is staged before the app is built, so the file is in place for whatever reads
        // it.
        stageDeploy("JEV_DOMO_API_PORT=8111\n");
        // Puts a recorder in place of each service the routes under test would reach. Ask and
        // restore get no pointer of their own, because the tests need just their entries in the
        // shared list.
        make([this](jev::JevDomoApp&, jev::Features& f) {
            f.shell = std::make_unique<RecordingShell>(calls);
            f.runtime = std::make_unique<RecordingRuntime>(calls);
            f.setup = std::make_unique<RecordingSetup>(calls);
            f.models = std::make_unique<RecordingModels>(calls);
            f.surfaces = std::make_unique<RecordingSurfaces>(calls);
            f.capture = std::make_unique<RecordingCapture>(calls);
            f.ask = std::make_unique<RecordingAsk>(calls);
            f.restore = std::make_unique<RecordingRestore>(calls);
        });
        app->supportFiles().setDeployDir(deploy());
        // A cast to a reference throws std::bad_cast when the type is wrong, so a service that was
        // not replaced stops the fixture at once instead of leaving a null pointer for a test to
        // use.
        shell = &dynamic_cast<RecordingShell&>(app->shell());
        runtime = &dynamic_cast<RecordingRuntime&>(app->runtime());
        setup = &dynamic_cast<RecordingSetup&>(app->setup());
        models = &dynamic_cast<RecordingModels&>(app->models());
        surfaces = &dynamic_cast<RecordingSurfaces&>(app->surfaces());
        capture = &dynamic_cast<RecordingCapture&>(app->capture());
        bridge = std::make_unique<jev::ScriptBridge>(*app);
        // Kept as a member because the routes are handed this object to answer the page through,
        // and posts arrive long after the constructor has returned. Its answers end up in the
        // recording shell's scripts.
        toPage = std::make_unique<jev::ShellPageAnswer>(app->shell());
        // Adds the rows to the bridge's own route table, so this has to come after the bridge is
        // built and before the first post.
        jev::addNeighbourRoutes(*app, bridge->routes(), *toPage);
    }
    // Posts the body from the app's own page and lets queued work run.
    Calls post(const Json& body) {
        // Only the call list is emptied. The shell's scripts pile up from post to post, which is
        // why tests read the last one or clear them first.
        calls.clear();
        bridge->receive(pageMessage(body));
        // Some operations are queued on the main loop and not run inside receive; without this the
        // returned list could lack them.
        jev::pumpMainPending();
        return calls;
    }
};

struct Row {
    // A braced list of pairs that each begin with a string becomes a JSON object, and other braced
    // lists become arrays. So the body is an object, while the surfaces list in the
    // surfaceReconnect row is an array.
    Json body;
    Calls expected;
};

}  // namespace

// Shows how leniently values are read and where that ends. A wrong type counts as absent: "yes"
// for a flag gives (none), and the number 5 as a name leads to no call. Most text is trimmed, so "
// codex " launches codex, but surfaceCaptureStop passes " codex" on with its space, and
// telepathyToggle wants exactly "claude-code".
TEST(BridgeRows, EveryNeighbourActionReachesItsOperation) {
    RowsFixture f;
    // A recorded call joins its values with spaces, so an empty one shows as a double space:
    // probeModel with an empty baseUrl gives "openai k  m". An empty expected list means the
    // action was dropped, as with a blank name. Action names are case-sensitive, so "LOG" does not
    // find the row for "log" and falls through to both bridges.
    const Row rows[] = {
        {{{"action", "startupRetry"}}, {"startJev"}},
        {{{"action", "modelCardDismissed"}}, {"modelCardDismissed"}},
        {{{"action", "openWebSettings"}, {"item", "backups"}}, {"openWebSettings backups"}},
        {{{"action", "openWebSettings"}}, {"openWebSettings "}},
        {{{"action", "revealConnectCopies"}}, {"revealConnectCopies"}},
        {{{"action", "claudeNote"}, {"on", false}}, {"answerClaudeNote false"}},
        {{{"action", "claudeNote"}, {"on", "yes"}}, {"answerClaudeNote (none)"}},
        {{{"action", "dockIcon"}, {"show", true}}, {"answerDockIcon true"}},
        {{{"action", "dockIcon"}}, {"answerDockIcon (none)"}},
        {{{"action", "openAtLogin"}, {"open", false}}, {"answerOpenAtLogin false"}},
        {{{"action", "askAnywhereShortcut"}, {"code", 49}}, {R"(shortcutMessage {"action":"askAnywhereShortcut","code":49})"}},
        {{{"action", "personaChanged"}, {"enabled", "maybe"}}, {R"(adoptPersonaChoice "maybe" true)"}},
        {{{"action", "personaChanged"}}, {"adoptPersonaChoice null true"}},
        {{{"action", "jevRenamed"}, {"name", "  Ada "}}, {"adoptRenamedJev Ada"}},
        {{{"action", "jevRenamed"}, {"name", "   "}}, {}},
        {{{"action", "jevRenamed"}, {"name", 5}}, {}},
        {{{"action", "operatorRenamed"}, {"name", " Sam"}}, {"adoptRenamedOperator Sam"}},
        {{{"action", "lanternView"}, {"view", "chat"}}, {"rememberLanternView chat"}},
        {{{"action", "lanternView"}, {"view", ""}}, {}},
        {{{"action", "lanternSection"}, {"section", "people"}}, {"rememberLanternSection people"}},
        {{{"action", "lanternSection"}}, {"rememberLanternSection (none)"}},
        {{{"action", "lanternLastViews"}, {"views", "a,b"}}, {"rememberLanternLastViews a,b"}},
        {{{"action", "priceImport"}}, {"priceImportForModelStep"}},
        {{{"action", "restartOllama"}}, {"restartOllamaAndReprobe"}},
        {{{"action", "findLocalModels"}}, {"findLocalModelServers"}},
        {{{"action", "probeModel"}, {"provider", " openai "}, {"apiKey", " k "}, {"baseUrl", ""}, {"model", " m "}},
         {"probeModelHealth openai k  m"}},
        {{{"action", "recheckAccess"}},
         {"forgetCachedSourceCounts", "detectSetupEnvironment true false", "loadSelectionPage "}},
        {{{"action", "rescanSources"}}, {"detectSetupEnvironment true false", "loadSelectionPage "}},
        {{{"action", "openTelegramSetup"}}, {"openTelegramSettings"}},
        {{{"action", "saveTelegramToken"}, {"token", " 123:abc "}}, {"saveTelegramToken 123:abc"}},
        {{{"action", "saveTelegramAvatar"}}, {"saveTelegramAvatar"}},
        {{{"action", "confirmTelegramBinding"}, {"pendingId", "42"}, {"allow", true}}, {"resolveTelegramBinding 42 true"}},
        {{{"action", "confirmTelegramBinding"}}, {"resolveTelegramBinding 0 false"}},
        {{{"action", "birthAnswer"}, {"answerText", " hi "}}, {"postBirthAnswer hi"}},
        {{{"action", "birthAnswer"}, {"answerText", " \n "}}, {}},
        {{{"action", "birthSkipOne"}}, {"postBirthSkipOne"}},
        {{{"action", "birthSkipAll"}}, {"enterBirthPause (none)", "postBirthComplete true"}},
        {{{"action", "launchSurface"}, {"surface", " codex "}}, {"launchSurfaceSession codex"}},
        {{{"action", "openDreamProgress"}}, {"showCompactWindow dreaming (none)"}},
        {{{"action", "firstDreamStalled"}},
         {"showFirstDreamFailure I stopped receiving progress before the first memory was ready. Nothing was deleted; "
          "try again, or check the model first."}},
        {{{"action", "surfaceToggle"}, {"surface", " cursor "}, {"on", true}}, {"handleSurfaceToggle cursor true"}},
        {{{"action", "surfaceToggle"}, {"on", true}}, {}},
        {{{"action", "telepathyToggle"}, {"surface", "claude-code"}, {"on", true}}, {"setTelepathy true"}},
        {{{"action", "telepathyToggle"}, {"surface", " claude-code"}, {"on", true}}, {}},
        {{{"action", "telepathyToggle"}, {"surface", "codex"}, {"on", true}}, {}},
        {{{"action", "surfaceRepair"}, {"surface", "vscode"}}, {"handleSurfaceRepair vscode"}},
        {{{"action", "surfaceRepair"}, {"surface", " "}}, {}},
        {{{"action", "surfaceDetect"}}, {"pushSurfaceDetect"}},
        {{{"action", "surfaceReconnect"}, {"surfaces", {"codex", "", 3, "cursor"}}}, {"handleSurfaceReconnect [codex,cursor]"}},
        {{{"action", "surfaceState"}}, {"pushSurfaceState"}},
        {{{"action", "claudeDesktopFix"}}, {"handleClaudeDesktopFix"}},
        {{{"action", "surfaceTidyRestore"}}, {"restoreTidiedSurfaces"}},
        {{{"action", "surfaceTidyDismiss"}}, {"answerKeyTidy dismissed", "pushSurfaceTidyNotice"}},
        {{{"action", "importMore"}, {"surface", " codex "}}, {"handleImportMore codex"}},
        {{{"action", "importMore"}, {"surface", ""}}, {"handleImportMore (none)"}},
        {{{"action", "sourceCounts"}}, {"pushSourceCounts"}},
        {{{"action", "surfaceCaptureStop"}, {"surface", " codex"}}, {"stopSurfaceCapture  codex"}},
        {{{"action", "surfaceCaptureStop"}}, {"stopSurfaceCapture (none)"}},
        {{{"action", "surfaceRemove"}, {"surface", "codex "}, {"forget", true}}, {"removeSurface codex true"}},
        {{{"action", "surfaceRemove"}, {"forget", true}}, {}},
        {{{"action", "importWebChatExport"}}, {"importWebChatExport dataSources"}},
        {{{"action", "wakingMoment"}}, {"handleWakingMoment"}},
        {{{"action", "helloBurst"}}, {"playJevWakingSound"}},
        {{{"action", "feedback"}}, {"showCompactWindow feedback (none)"}},
        {{{"action", "calendarStatus"}}, {"handleCalendarBridge calendarStatus"}},
        {{{"action", "calendarAccess"}}, {"handleCalendarBridge calendarAccess"}},
        {{{"action", "calendarStop"}}, {"handleCalendarBridge calendarStop"}},
        {{{"action", "calendarPrivacy"}}, {"handleCalendarBridge calendarPrivacy"}},
        // Names no row has: the set-up bridge first, then the hosted-key bridge when the set-up bridge declines.
        {{{"action", "introduce"}}, {"handleFiveScreensBridge introduce"}},
        {{{"action", "jevKeyStart"}}, {"handleFiveScreensBridge jevKeyStart", "handleJevKeyBridge jevKeyStart"}},
        {{{"action", "LOG"}}, {"handleFiveScreensBridge LOG", "handleJevKeyBridge LOG"}},
    };
    // One fixture serves all the rows, so state set by one action is still there for the next;
    // post empties just the call list.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body.dump());
        // Whole lists are compared, so an extra call or a changed order fails too. For
        // recheckAccess the cached counts must be forgotten before the detection runs.
        EXPECT_EQ(f.post(r.body), r.expected);
    }
}

TEST(BridgeRows, StartupRetryRevivesAfterAFailedStart) {
    RowsFixture f;
    // A recorded failure is what sets this apart from the startupRetry row in the table above,
    // where the same action calls startJev. The attempt flag starts as true so that its being
    // cleared can be seen.
    f.runtime->set([](jev::RuntimeStatus& s) {
        s.startupFailure = "Docker did not start.";
        s.autoReviveAttempted = true;
    });
    EXPECT_EQ(f.post({{"action", "startupRetry"}}), Calls{});  // no start: the revival is queued instead
    // The flag is down again, so the earlier automatic attempt no longer counts against the
    // revival the operator has asked for.
    EXPECT_FALSE(f.runtime->status().autoReviveAttempted);
}

TEST(BridgeRows, LeavingTheDreamScreenIsNotedOnlyWhileImportingOrDreaming) {
    // Two conditions must both hold: the state is dreaming or importing, and the view opened is
    // not the dream screen. Dreaming with "chat" therefore counts as leaving, dreaming with
    // "dreaming" does not, and a healthy Jev with "chat" has no dream screen to leave.
    struct Case {
        jev::JevState state;
        const char* view;
        bool left;
    } cases[] = {
        {jev::JevState::dreaming, "chat", true},   {jev::JevState::importing, "memories", true},
        {jev::JevState::dreaming, "dreaming", false}, {jev::JevState::healthy, "chat", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(jev::jevStateName(c.state)) + " " + c.view);
        // A new fixture for each case, because a mark left by an earlier case would make a later
        // one that expects false fail.
        RowsFixture f;
        f.runtime->set([&](jev::RuntimeStatus& s) { s.jevState = c.state; });
        f.post({{"action", "lanternView"}, {"view", c.view}});
        EXPECT_EQ(f.runtime->status().leftDreamScreenThisCycle, c.left);
    }
    RowsFixture f;
    // The page can also say outright that it left. This sets the mark without a view, and without
    // the test having set a state.
    f.post({{"action", "leftDreamScreen"}});
    EXPECT_TRUE(f.runtime->status().leftDreamScreenThisCycle);
}

TEST(BridgeRows, TelepathyToggleAnswersThePage) {
    RowsFixture f;
    f.post({{"action", "telepathyToggle"}, {"surface", "claude-code"}, {"on", true}});
    // Reading the last element of an empty vector is undefined, so the test has to end here if the
    // page got no answer.
    ASSERT_FALSE(f.shell->scripts.empty());
    // The answer first checks that the page has the function, so it does nothing on a page without
    // it. The keys come in alphabetical order because nlohmann's default object type sorts them,
    // which lets the test compare the text exactly.
    EXPECT_EQ(f.shell->scripts.back(),
              R"(window.jevTelepathyResult && window.jevTelepathyResult({"enabled":true,"ok":true});)");
    // From here the recorder reports a failure, and the same post must bring its message to the
    // page with ok set to false, in place of the enabled value.
    f.surfaces->telepathyError = jev::SetupRequestError{"The runtime did not answer."};
    f.post({{"action", "telepathyToggle"}, {"surface", "claude-code"}, {"on", true}});
    EXPECT_EQ(f.shell->scripts.back(), R"(window.jevTelepathyResult && window.jevTelepathyResult()"
                                       R"({"error":"The runtime did not answer.","ok":false});)");
}

TEST(BridgeRows, TelegramGateFollowsTheEnvFile) {
    // The feature is on when the setting is absent or exactly "1". Everything else tried here
    // switches it off, including an empty value and the word "true", so absent and empty must be
    // kept apart.
    EXPECT_TRUE(jev::setup_entries::telegramFeatureEnabled(std::nullopt));
    EXPECT_TRUE(jev::setup_entries::telegramFeatureEnabled("1"));
    EXPECT_FALSE(jev::setup_entries::telegramFeatureEnabled("0"));
    EXPECT_FALSE(jev::setup_entries::telegramFeatureEnabled(""));
    EXPECT_FALSE(jev::setup_entries::telegramFeatureEnabled("true"));

    RowsFixture f;
    f.post({{"action", "telegramGate"}});
    EXPECT_EQ(f.shell->scripts.back(), "window.jevTelegramGate && window.jevTelegramGate(true);");
    // The file is written again under the running app and the next post already answers false, so
    // the gate has to be read when the page asks and not remembered from the start.
    f.stageDeploy("JEV_DOMO_API_PORT=8111\nJEV_TELEGRAM_ENABLED=0\n");
    f.post({{"action", "telegramGate"}});
    EXPECT_EQ(f.shell->scripts.back(), "window.jevTelegramGate && window.jevTelegramGate(false);");
}

// Until the feedback service is built the page hears that nothing was sent, in the answer's own form.
TEST(BridgeRows, SendFeedbackAnswersThePageThatNothingWasSent) {
    RowsFixture f;
    // The attachments are deliberately not a list: a value of the wrong type must not keep the
    // page from getting its answer.
    f.post({{"action", "sendFeedback"}, {"message", " hello "}, {"attachments", "not a list"}, {"connectedTools", true}});
    EXPECT_EQ(f.shell->scripts.back(), R"(window.jevFeedbackResult && window.jevFeedbackResult(false, "");)");
}

TEST(BridgeRows, ConnectVaultChoosesADetectedVault) {
    RowsFixture f;
    // With no vault detected there is nothing to connect, so no service is called and the page is
    // told why.
    EXPECT_EQ(f.post({{"action", "connectVault"}}), Calls{});
    EXPECT_EQ(f.shell->scripts.back(), "window.jevVaultConnected && window.jevVaultConnected("
                                       R"({"message":"No Obsidian vault found on this computer.","ok":false});)");
    // Two vaults, so the cases can tell falling back to the first from choosing by path.
    jev::test::presetSession(*f.setup, [&](jev::SetupSession& s) { s.detectedVaults = {{"/v/one"}, {"/v/two"}}; });
    // An absent or blank path takes the first detected vault, and " /v/two " is trimmed before it
    // is matched. A path that was not detected, such as /v/three, is refused rather than
    // connected.
    struct Case {
        Json body;
        Calls expected;
    } cases[] = {
        {{{"action", "connectVault"}}, {"connectVault /v/one"}},
        {{{"action", "connectVault"}, {"path", "  "}}, {"connectVault /v/one"}},
        {{{"action", "connectVault"}, {"path", " /v/two "}}, {"connectVault /v/two"}},
        {{{"action", "connectVault"}, {"path", "/v/three"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        // Cleared for each case, so the check on scripts below speaks of this post alone.
        f.shell->scripts.clear();
        EXPECT_EQ(f.post(c.body), c.expected);
        // Exactly one of two things happens: either the vault is passed on and the bridge itself
        // stays silent, or nothing is passed on and the page gets an answer.
        EXPECT_EQ(f.shell->scripts.empty(), !c.expected.empty());
    }
}

// The product's own table: every action of the page protocol has exactly one row (the route table refuses a
// second), and nothing beyond them.
TEST(BridgeRows, TheProductTableHoldsEveryAction) {
    // Uses the product's own shell, because the recording fixture builds its own bridge and adds
    // just the neighbour routes, so its table would not show the full set.
    BridgeFixture f;
    // Links share the table under "jevdomo://<host>"; their rows are the link router's own.
    auto names = f.shell->bridge().routes().names();
    // Removed before the comparison, since the list below names page actions alone.
    std::erase_if(names, [](const std::string& name) { return name.starts_with("jevdomo://"); });
    // Both lists are sorted, so the order in which rows were added does not matter and the
    // expected names can stay grouped by subject.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {
        "startupRetry", "startupOpenDocker", "setUpCardDismissed", "modelCardDismissed", "openWebSettings",
        "openExternal", "chooseBackupFolder", "pickIncludeFolder", "revealFolder", "revealConnectCopies",
        "restoreArchive", "claudeNote", "dockIcon", "openAtLogin", "askAnywhere", "askAnywhereShortcut",
        "personaChanged", "jevRenamed", "operatorRenamed", "lanternDragRegions", "lanternView", "leftDreamScreen",
        "lanternSection", "lanternLastViews", "draftWelcome", "draftSoul", "discoverModels", "priceImport",
        "restartOllama", "findLocalModels", "probeModel", "welcomeAccount", "soul", "apiKey", "openPrivacySettings",
        "recheckAccess", "sourceToggles", "importExport", "draftImports", "draftAreas", "areas", "connectJev",
        "personaDraft", "openTelegramSetup", "saveTelegramToken", "saveTelegramAvatar", "confirmTelegramBinding",
        "telegramContinue", "birthAnswer", "birthSkipOne", "birthSkipAll", "launchSurface", "openDreamProgress",
        "firstDreamStalled", "retryExtraction", "surfaceToggle", "telepathyToggle", "surfaceRepair",
        "surfaceDetect", "surfaceReconnect", "surfaceState", "claudeDesktopFix", "surfaceTidyRestore",
        "surfaceTidyDismiss", "draftSurfaces", "importMore", "sourceCounts", "surfaceCaptureStop", "surfaceRemove",
        "importWebChatExport", "connectVault", "openPrivacy", "rescanSources", "openURL", "wakingMoment",
        "helloBurst", "log", "telegramGate", "sendFeedback", "feedback", "calendarStatus", "calendarAccess", "calendarStop",
        "calendarPrivacy"};
    std::sort(expected.begin(), expected.end());
    // Comparing the sorted lists catches a row that was lost, added or renamed. A new page action
    // therefore has to be entered in the expected list as well.
    EXPECT_EQ(names, expected);
}
