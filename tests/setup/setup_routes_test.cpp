// The set-up wizard's rows: each set-up page's message reaches the operation that owns its step with its values
// read leniently, the Telegram gate and the vault choice answer the page, the rows and links are the set-up pages'
// own, and the links to the use-with page count the histories afresh.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "app/features/setup_api.h"
#include "setup/setup_routes.h"
#include "setup/setup_wizard.h"
#include "shell/bridge_fixture.h"
#include "shell/route_rig.h"
#include "support/owned_state_seam.h"
#include "wiring/app_setup_routes_host.h"

using Json = nlohmann::json;
using namespace jev::test;

namespace {

// The rows go into the table that the base rig has already built, with a real host over its app.
// The constructor body runs after the base, so table, app and toPage exist by then.
struct SetupRig : RouteRig {
    SetupRig() { jev::addSetupRoutes(table, std::make_shared<jev::AppSetupRoutesHost>(*app), *toPage); }
};

// Each row pairs a message with the operations it must reach, in order; an empty list means the
// message is dropped. Text is trimmed, so "  Ada " arrives as "Ada", while a blank name or the
// number 5 calls nothing. A missing pendingId reads as 0 and a missing allow as false. In a list,
// entries that are not text are skipped: codex, 3 and claude-code arrive as claude-code and codex.
TEST(SetupRoutes, EachMessageReachesItsOperation) {
    SetupRig f;
    expectCalls(f, {
        {{{"action", "startupRetry"}}, {"startJev"}},
        {{{"action", "personaChanged"}, {"enabled", "maybe"}}, {R"(adoptPersonaChoice "maybe" true)"}},
        {{{"action", "personaChanged"}}, {"adoptPersonaChoice null true"}},
        {{{"action", "jevRenamed"}, {"name", "  Ada "}}, {"adoptRenamedJev Ada"}},
        {{{"action", "jevRenamed"}, {"name", "   "}}, {}},
        {{{"action", "jevRenamed"}, {"name", 5}}, {}},
        {{{"action", "operatorRenamed"}, {"name", " Sam"}}, {"adoptRenamedOperator Sam"}},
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
        {{{"action", "firstDreamStalled"}},
         {"showFirstDreamFailure I stopped receiving progress before the first memory was ready. Nothing was deleted; "
          "try again, or check the model first."}},
        {{{"action", "wakingMoment"}}, {"handleWakingMoment"}},
        {{{"action", "helloBurst"}}, {"playJevWakingSound"}},
        {{{"action", "introduce"}, {"x", 1}}, {R"(introduceSubmitted {"action":"introduce","x":1})"}},
        {{{"action", "useWith"}}, {R"(useWithSubmitted {"action":"useWith"})"}},
        {{{"action", "useWithDraft"}}, {R"(useWithDrafted {"action":"useWithDraft"})"}},
        // The page's state after the current event; the export control's at once.
        {{{"action", "useWithState"}},
         {"refreshWebChatExportControl", "followWebChatImportOnSourcesStep", "pushUseWithState"}},
        {{{"action", "gettingReadyState"}}, {"pushGettingReadyState"}},
        {{{"action", "gettingReadyRetry"}}, {"restartSetupDownload"}},
        {{{"action", "useJevsModel"}}, {"useJevsModelInstead"}},
        {{{"action", "useWithRestored"}, {"surfaces", {"codex", 3, "claude-code"}}},
         {"applyRestoreSurfaces [claude-code,codex]"}},
        {{{"action", "useWithRestored"}, {"surfaces", "codex"}}, {"applyRestoreSurfaces []"}},
    });
}

// The same message calls startJev when no failure is recorded, as the table above shows. With a
// recorded failure it clears the mark of an earlier revival attempt instead.
TEST(SetupRoutes, StartupRetryRevivesAfterAFailedStart) {
    SetupRig f;
    // Both values are needed: the failure text selects the revival branch, and the mark set to
    // true lets the last check see it being cleared.
    f.runtime->set([](jev::RuntimeStatus& s) {
        s.startupFailure = "Docker did not start.";
        s.autoReviveAttempted = true;
    });
    EXPECT_EQ(f.post({{"action", "startupRetry"}}), Calls{});  // no start: the revival is queued instead
    EXPECT_FALSE(f.runtime->status().autoReviveAttempted);
}

// The gate is answered by a script to the page and not by an operation, so the test reads the last
// script. It is open until the env file says JEV_TELEGRAM_ENABLED=0, and the second message sees
// the new file without a restart.
TEST(SetupRoutes, TelegramGateFollowsTheEnvFile) {
    SetupRig f;
    f.post({{"action", "telegramGate"}});
    // The script tests for the function before calling it, so a page that does not define
    // jevTelegramGate is left alone.
    EXPECT_EQ(f.shell->scripts.back(), "window.jevTelegramGate && window.jevTelegramGate(true);");
    f.stageDeploy("JEV_DOMO_API_PORT=8111\nJEV_TELEGRAM_ENABLED=0\n");
    f.post({{"action", "telegramGate"}});
    EXPECT_EQ(f.shell->scripts.back(), "window.jevTelegramGate && window.jevTelegramGate(false);");
}

// A path from the page counts only if it names a detected vault. Without a usable path the first
// detected one is taken.
TEST(SetupRoutes, ConnectVaultChoosesADetectedVault) {
    SetupRig f;
    // Nothing is detected yet, so no operation runs and the page gets a refusal with its reason.
    EXPECT_EQ(f.post({{"action", "connectVault"}}), Calls{});
    // The text can be compared whole because nlohmann::json keeps object keys sorted: "message"
    // comes before "ok".
    EXPECT_EQ(f.shell->scripts.back(), "window.jevVaultConnected && window.jevVaultConnected("
                                       R"({"message":"No Obsidian vault found on this computer.","ok":false});)");
    presetSession(*f.setup, [&](jev::SetupSession& s) { s.detectedVaults = {{"/v/one"}, {"/v/two"}}; });
    // A missing path and a blank one both choose /v/one, " /v/two " is trimmed before the lookup,
    // and /v/three is refused because it is not in the list.
    const struct {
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
        // Scripts of the previous row must go first, or the check for an empty list would see
        // them.
        f.shell->scripts.clear();
        EXPECT_EQ(f.post(c.body), c.expected);
        // A row either starts the connection or answers the page at once, not both: the script
        // list is empty exactly when a call was expected.
        EXPECT_EQ(f.shell->scripts.empty(), !c.expected.empty());
    }
}

// The full set of names is compared, so a row that is added, dropped or renamed fails here until
// this list follows. Order does not matter, as both sides are sorted.
TEST(SetupRoutes, TheSetUpPagesRows) {
    SetupRig f;
    EXPECT_EQ(f.names(),
              sortedNames({"draftWelcome", "welcomeAccount", "draftSoul", "soul", "discoverModels", "apiKey",
                           "modelChoice", "useJevsModel", "sourceToggles", "importExport", "draftImports",
                           "recheckAccess", "rescanSources", "connectVault", "draftAreas", "areas", "connectJev",
                           "draftSurfaces", "introduce", "useWith", "useWithDraft", "useWithState", "personaChanged",
                           "personaDraft", "jevRenamed", "operatorRenamed", "telegramGate", "openTelegramSetup",
                           "saveTelegramToken", "saveTelegramAvatar", "confirmTelegramBinding", "telegramContinue",
                           "startupRetry", "gettingReadyState", "gettingReadyRetry", "setUpCardDismissed",
                           "birthAnswer", "birthSkipOne", "birthSkipAll", "firstDreamStalled", "wakingMoment",
                           "helloBurst", "retryExtraction", "restorePick", "restorePickFile", "restoreAccount",
                           "restorePassword", "copyRecoveryKey", "recoveryKeySaved", "useWithRestored"}));
}

// Links are registered by their own function into a separate table, so none of the message rows
// above appear in this list.
TEST(SetupRoutes, TheSetUpPagesLinks) {
    BridgeFixture f;
    jev::RouteTable table;
    jev::addSetupLinks(table, std::make_shared<jev::AppSetupRoutesHost>(*f.app, f.shell));
    auto names = table.names();
    std::sort(names.begin(), names.end());
    std::vector<std::string> hosts = {
        "welcome", "intro", "memory", "soul", "api-key", "change-model", "areas", "keep-waiting", "birth-skip-one",
        "birth-skip-all", "restore-unlock", "terms-accept", "terms-quit", "ready", "menu", "meet",
        "view-memories", "import-export", "detect", "use-with", "submit-soul", "connect", "sources",
        "telegram-continue", "telegram", "retry-surface-setup", "continue-surface-setup", "skip-surfaces",
        "verify-onboarding-surface", "connect-jev", "surfaces", "restore-jev", "restore-run", "restore-setup",
        "restore-cancel", "start", "install", "force-update", "trouble-retry", "trouble-restage", "trouble-wifi",
        "trouble-storage", "trouble-privacy", "trouble-write", "back-to-docker", "migrate-native"};
    for (auto& host : hosts) host = "jevdomo://" + host;
    EXPECT_EQ(names, sortedNames(hosts));
    // Each set-up link carries the trustedPageLink level, and a new link registered with another
    // level fails here with its name.
    for (const auto& name : table.names()) EXPECT_EQ(table.find(name)->trust, jev::RouteTrust::trustedPageLink) << name;
}

// The links that lead to the use-with page count the histories afresh: a transcript written after a scan shows at
// once, though the counts of a scan are otherwise kept for 90 s (the tools page and the history page take the kept
// ones). The product's own wizard over a real home; the clock stands still.
TEST(SetupRoutes, TheUseWithLinksCountTheHistoriesAfresh) {
    // Two transcripts exist when the row's link is followed. A link that counts afresh reports 2;
    // one that takes the kept counts still reports the 1 found by the scan before.
    const struct {
        const char* host;
        std::int64_t claudeSessions;
    } rows[] = {{"connect", 2}, {"sources", 2}, {"surfaces", 1}, {"detect", 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        // A new fixture for each row gives it its own app and counts, so nothing kept by the row
        // before can affect the result.
        BridgeFixture f;
        jev::RouteTable table;
        jev::addSetupLinks(table, std::make_shared<jev::AppSetupRoutesHost>(*f.app, f.shell));
        // Follows a link as the page would and returns once its count has landed. It has to return
        // nothing, because ASSERT_TRUE leaves the enclosing function with a plain return; here
        // that ends the lambda and not the test.
        const auto follow = [&](const std::string& host) {
            const std::string name = std::string(jev::kLinkScheme) + "://" + host;
            table.dispatch(jev::PageCall{name, Json{{"url", name}, {"host", host}}, jev::RouteTrust::trustedPageLink});
            // The counts are taken on the worker pool: wait for a count under way to land.
            auto& wizard = dynamic_cast<jev::SetupWizard&>(f.app->setup());
            ASSERT_TRUE(jev::pumpMainUntil([&] { return !wizard.sourceCountsRunning(); }));
            // Runs what is still queued on the main loop, so that the sources read next are up to
            // date.
            jev::pumpMainPending();
        };
        // The answer is -1 when the card is missing, which keeps that case apart from a card that
        // counted zero sessions.
        const auto claudeSessions = [&] {
            const auto sources = f.app->setup().detectedSources();
            const auto card = std::find_if(sources.begin(), sources.end(),
                                           [](const jev::SourceOption& o) { return o.id == "claude-code-history"; });
            return card == sources.end() ? -1 : card->count;
        };
        // The stream is a temporary, so the file is written and closed at the end of the
        // statement, before any link is followed.
        const auto transcript = [&](const std::string& name) {
            std::filesystem::create_directories(f.home() / ".claude/projects/p");
            std::ofstream(f.home() / ".claude/projects/p" / name) << "{}\n";
        };
        transcript("one.jsonl");
        follow("detect");
        // Sets the starting point: the first scan has counted one transcript and its result is now
        // the kept one. Without it, a 1 at the end would not show that the kept counts were used.
        ASSERT_EQ(claudeSessions(), 1);
        transcript("two.jsonl");
        follow(r.host);
        EXPECT_EQ(claudeSessions(), r.claudeSessions);
    }
}

}  // namespace
