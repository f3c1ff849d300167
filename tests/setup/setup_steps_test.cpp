// The model, history, areas, tools and Telegram entries of set-up: what each entry keeps (and reads back), the
// model step's checks, where each submission leads, and that no entered secret reaches the log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/owned_state_seam.h"
#include "app/features/provider_policy.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/setup_entries.h"
#include "shell/shell.h"
#include "shell/bridge_fixture.h"
#include "shell/neighbour_recorders.h"

using Json = nlohmann::json;
using namespace jev::test;
using jev::ModelProbeIdentity;
using jev::setup_entries::ModelStepFinish;

namespace {

// The product's window and bridge, with the neighbours recording.
struct StepsFixture : BridgeFixture {
    // These point at services the app owns. They give the tests the recorders' own switches, such
    // as sourceHeld or telepathyError, which the plain interfaces do not offer.
    RecordingSetup* setup = nullptr;
    RecordingModels* models = nullptr;
    RecordingSurfaces* surfaces = nullptr;
    RecordingRestore* restore = nullptr;

    StepsFixture()
        : BridgeFixture("", [](jev::JevDomoApp&, jev::Features& f) {
              // The services are built before the fixture's members: they record into one list per thread.
              f.setup = std::make_unique<RecordingSetup>(holder());
              f.models = std::make_unique<RecordingModels>(holder());
              f.surfaces = std::make_unique<RecordingSurfaces>(holder());
              f.capture = std::make_unique<RecordingCapture>(holder());
              f.restore = std::make_unique<RecordingRestore>(holder());
          }) {
        // The casts wait until the base has built the app with the recorders in place. A cast to a
        // reference throws on a wrong type, so a service that was not replaced stops the test here
        // and leaves no null pointer.
        setup = &dynamic_cast<RecordingSetup&>(app->setup());
        models = &dynamic_cast<RecordingModels&>(app->models());
        surfaces = &dynamic_cast<RecordingSurfaces&>(app->surfaces());
        restore = &dynamic_cast<RecordingRestore&>(app->restore());
    }
    // Being static, the list exists before any member of the fixture does. Two fixtures in one
    // test share it, which works because send empties it first.
    static Calls& holder() {
        static thread_local Calls c;
        return c;
    }
    // Returns what one message caused. Calls left from building the fixture or from direct set-up
    // are cleared first, and the main loop is pumped before reading so that deferred calls are
    // included. The result is a copy, so a later send does not change it.
    Calls send(const Json& body) {
        holder().clear();
        post(body);
        jev::pumpMainPending();
        return holder();
    }
};

}  // namespace

// The decision is a function of its arguments alone, so no fixture is needed. A refusal goes with
// the finish none; without a refusal the finish says where to go next.
TEST(SetupSteps, ModelStepDecisions) {
    // The values are provider, key, base address and model, in that order. A check counts only
    // when the whole identity matches the entered one.
    const ModelProbeIdentity entered{"openai", "sk", "", "gpt"};
    const ModelProbeIdentity keyless{"ollama", "", "http://127.0.0.1:11434", "llama"};
    const std::string wait = "Wait for this model to return a successful answer before continuing.";
    // Some rows also fix which rule comes first. The keyless row lacks both address and model and
    // is asked for the address. The row without a model needs no check and is refused all the
    // same. In the last row the key is verified, which alone would mean submit, yet recovery wins.
    struct Row {
        const char* name;
        ModelProbeIdentity id;
        bool checkRequired;
        std::optional<ModelProbeIdentity> verified;
        bool recovery, keyVerified;
        std::optional<std::string> refusal;
        ModelStepFinish finish;
    } rows[] = {
        {"keyless without base", {"ollama", "sk", "", ""}, true, std::nullopt, false, false,
         "Enter the local endpoint URL to finish setup.", ModelStepFinish::none},
        {"no model", {"openai", "sk", "", ""}, false, std::nullopt, false, false, "Choose a model to finish setup.",
         ModelStepFinish::none},
        {"never checked", entered, true, std::nullopt, false, true, wait, ModelStepFinish::none},
        {"another model checked", entered, true, ModelProbeIdentity{"openai", "sk", "", "other"}, false, true, wait,
         ModelStepFinish::none},
        {"another key checked", entered, true, ModelProbeIdentity{"openai", "sk2", "", "gpt"}, false, true, wait,
         ModelStepFinish::none},
        {"this model checked, key verified", entered, true, entered, false, true, std::nullopt, ModelStepFinish::submit},
        {"this model checked, key not verified", entered, true, entered, false, false, std::nullopt,
         ModelStepFinish::verifyKey},
        {"after set-up no check needed", entered, false, std::nullopt, false, false, std::nullopt,
         ModelStepFinish::verifyKey},
        {"keyless submits", keyless, false, std::nullopt, false, false, std::nullopt, ModelStepFinish::submit},
        {"recovery first", entered, false, std::nullopt, true, true, std::nullopt, ModelStepFinish::recovery},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto d = jev::setup_entries::modelStepDecision(r.id, r.checkRequired, r.verified, r.recovery, r.keyVerified);
        EXPECT_EQ(d.refusal, r.refusal);
        EXPECT_EQ(d.finish, r.finish);
    }
}

// Asking for a listing makes earlier checks void, since the key may have changed, while the chosen
// model survives unless the message brings one.
TEST(SetupSteps, DiscoverModelsKeepsTheEntriesAndStartsAFreshListing) {
    StepsFixture f;
    // The choice is filled with values that each must either survive or be reset, so both halves
    // of the rule can be seen.
    jev::test::presetChoice(*f.models, [&](jev::ModelChoice& s) { s.chosenModel = "kept"; });
    jev::test::presetChoice(*f.models, [&](jev::ModelChoice& s) { s.availableModels = {"a", "b"}; });
    jev::test::presetChoice(*f.models, [&](jev::ModelChoice& s) { s.providerKeyVerified = true; });
    jev::test::presetChoice(*f.models, [&](jev::ModelChoice& s) { s.verifiedModelProbe = ModelProbeIdentity{"openai", "sk", "", "kept"}; });
    // Kept for comparison: the new listing must work under another probe id.
    const std::string probeBefore = f.models->choice().activeModelProbeID;

    // Without a model the chosen model and the list stay; the checks no longer count.
    EXPECT_EQ(f.send({{"action", "discoverModels"}, {"provider", " openai "}, {"apiKey", " sk-1 "}, {"baseUrl", " "}}),
              Calls{"discoverOnboardingModels openai sk-1 "});
    EXPECT_EQ(f.models->choice().chosenModel, "kept");
    EXPECT_EQ(f.models->choice().availableModels, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(f.models->choice().providerKeyVerified);
    // This looks at whether a probe is held at all; the optional has to be empty.
    EXPECT_FALSE(f.models->choice().verifiedModelProbe);
    EXPECT_NE(f.models->choice().activeModelProbeID, probeBefore);

    // No provider: "anthropic"; a model given replaces the chosen one and empties the list.
    f.send({{"action", "discoverModels"}, {"apiKey", "k"}, {"model", " claude "}});
    EXPECT_EQ(f.models->choice().provider, "anthropic");
    EXPECT_EQ(f.models->choice().chosenModel, "claude");
    // The old names were listed for the previous entries, so a and b are gone once a model arrives
    // with the message.
    EXPECT_TRUE(f.models->choice().availableModels.empty());
}

// Walks one set-up through the outcomes of the model step in turn: refused for its address,
// refused for its check, sent to verify the key, submitted, and at last repaired. The state
// carries over from one submission to the next, so the order matters.
TEST(SetupSteps, ApiKeySubmissionLeadsWhereItsChecksSay) {
    StepsFixture f;
    // While set-up is unfinished, a successful answer from the model is required before going on.
    f.app->supportFiles().setOnboardingComplete(false);
    EXPECT_EQ(f.send({{"action", "apiKey"}, {"provider", "ollama"}, {"apiKey", "x"}, {"model", "m"}}),
              Calls{"loadApiKeyPage Enter the local endpoint URL to finish setup. false"});
    EXPECT_EQ(f.send({{"action", "apiKey"}, {"provider", "openai"}, {"apiKey", "sk"}, {"model", "gpt"}}),
              Calls{"loadApiKeyPage Wait for this model to return a successful answer before continuing. false"});
    jev::test::presetChoice(*f.models, [&](jev::ModelChoice& s) { s.verifiedModelProbe = ModelProbeIdentity{"openai", "sk", "", "gpt"}; });
    // The entries are trimmed before they are compared: " openai" and "sk " match the verified
    // openai and sk. The two spaces in the expected call surround the empty base address.
    EXPECT_EQ(f.send({{"action", "apiKey"}, {"provider", " openai"}, {"apiKey", "sk "}, {"model", "gpt"}}),
              Calls{"verifyKeyThenProceed openai sk  gpt"});
    // Submitting the same entries again keeps both marks, so with the key verified the step goes
    // straight on.
    jev::test::presetChoice(*f.models, [&](jev::ModelChoice& s) { s.providerKeyVerified = true; });
    EXPECT_EQ(f.send({{"action", "apiKey"}, {"provider", "openai"}, {"apiKey", "sk"}, {"model", "gpt"}}),
              Calls{"modelStepSubmitted"});
    // After set-up the check is not asked for; a model repair takes its own way.
    f.app->supportFiles().setOnboardingComplete(true);
    jev::test::presetChoice(*f.models, [&](jev::ModelChoice& s) { s.modelRecoveryMode = true; });
    // The verified probe still belongs to openai, but anthropic is not refused, because a finished
    // set-up asks for no check.
    EXPECT_EQ(f.send({{"action", "apiKey"}, {"provider", "anthropic"}, {"apiKey", "k2"}, {"model", "new"}}),
              Calls{"applyModelRecovery"});
    // The new entries are stored as well, so the repair has them in the model choice.
    EXPECT_EQ(f.models->choice().providerKey, "k2");
    EXPECT_EQ(f.models->choice().chosenModel, "new");
}

// The page saved as current decides whether ticks count, so a late message from the history page
// cannot change the selection after the user has moved on.
TEST(SetupSteps, HistoryTicksCountOnlyOnTheHistoryPage) {
    StepsFixture f;
    // The quiet form sets the page without running the page-change hook.
    f.setup->assignCurrentSetupPageQuietly("soul");
    EXPECT_EQ(f.send({{"action", "sourceToggles"}, {"imports", {"codex-history"}}}), Calls{});
    EXPECT_TRUE(f.setup->session().selectedImportIDs.empty());
    f.setup->assignCurrentSetupPageQuietly("connect");
    // The blank entry is dropped and the repeated one collapses in the set, which leaves a single
    // id.
    EXPECT_EQ(f.send({{"action", "sourceToggles"}, {"imports", {"codex-history", "", "codex-history"}}}),
              Calls{"refreshImportEstimate"});
    EXPECT_EQ(f.setup->session().selectedImportIDs, (std::set<std::string>{"codex-history"}));
    // An export import first takes over the ticks sent along. An empty list is a real answer here
    // and clears the selection, and the estimate is refreshed before the import starts.
    EXPECT_EQ(f.send({{"action", "importExport"}, {"imports", Json::array()}}),
              (Calls{"refreshImportEstimate", "importWebChatExport setup"}));
    EXPECT_TRUE(f.setup->session().selectedImportIDs.empty());
}

// Without a readable source there are three ways on: the page asks for itself, the history page is
// drawn again with a message, or the user has chosen to start empty. The sends share one fixture,
// so the saved flag is checked after it turns true and again after it turns back.
TEST(SetupSteps, DraftImportsAsksThePageBeforeAnEmptyStart) {
    StepsFixture f;
    f.app->supportFiles().setOnboardingComplete(false);
    const std::string again = "loadSelectionPage Choose a readable history or import a chat export, or continue with nothing.";
    // The page has no confirmation of its own: the history page asks again.
    EXPECT_EQ(f.send({{"action", "draftImports"}, {"imports", {"x"}}}), (Calls{"hasOnboardingSource [x]", again}));
    // The script yields true only where the page defines the function, and this tells the caller
    // whether the page has taken over the question.
    EXPECT_EQ(f.lastScript(), "window.jevConfirmWakeEmpty ? (window.jevConfirmWakeEmpty(), true) : false");
    EXPECT_EQ(f.defaults->boolValue("jevSetupWakesEmpty"), std::optional<bool>(false));
    // The page confirms: its own confirmation decides what follows.
    f.script.answerScript("jevConfirmWakeEmpty", jev::ScriptResult::value("true"));
    EXPECT_EQ(f.send({{"action", "draftImports"}, {"imports", {"x"}}}), Calls{"hasOnboardingSource [x]"});
    // Text "true" is no confirmation.
    f.script.answerScript("jevConfirmWakeEmpty", jev::ScriptResult::value("\"true\""));
    EXPECT_EQ(f.send({{"action", "draftImports"}}), (Calls{"hasOnboardingSource []", again}));
    // Waking empty on purpose goes on to the tools page.
    EXPECT_EQ(f.send({{"action", "draftImports"}, {"empty", true}}),
              (Calls{"hasOnboardingSource []", "loadSurfacesPage "}));
    // The choice is saved, not just acted on, so later steps can tell a deliberate empty start
    // from a missing history.
    EXPECT_EQ(f.defaults->boolValue("jevSetupWakesEmpty"), std::optional<bool>(true));
    // A readable source, with a scan first when the last one was not full.
    f.setup->sourceHeld = true;
    // The last scan did not cover everything, so the full scan has to come before the tools page
    // is drawn.
    f.setup->fullScanNeeded = true;
    EXPECT_EQ(f.send({{"action", "draftImports"}, {"imports", {"codex-history"}}}),
              (Calls{"hasOnboardingSource [codex-history]", "detectSetupEnvironment true false", "loadSurfacesPage "}));
    // Replaces the true saved by the empty start just before. If it stayed, a set-up with a
    // history would still count as an empty one.
    EXPECT_EQ(f.defaults->boolValue("jevSetupWakesEmpty"), std::optional<bool>(false));
}

// Each kind of entry has its own reading rule: account fields are trimmed, areas are kept exactly
// as sent, and surfaces lose their blanks and become a set.
TEST(SetupSteps, DraftsAreKeptAndReadBack) {
    StepsFixture f;
    f.send({{"action", "draftWelcome"}, {"adminEmail", " me@ex.org "}, {"adminPassword", " hunter22 "}});
    EXPECT_EQ(f.setup->session().adminAccountEmail, "me@ex.org");
    EXPECT_EQ(f.setup->session().adminAccountPassword, "hunter22");
    EXPECT_EQ(f.send({{"action", "draftAreas"}, {"areas", {"work", "", " home "}}}), Calls{});
    // Blank and padded areas stay in place and in order, so the page can show the list again as
    // the user left it.
    EXPECT_EQ(f.setup->session().enteredAreas, (std::vector<std::string>{"work", "", " home "}));
    EXPECT_EQ(f.send({{"action", "draftSurfaces"}, {"telepathy", true}, {"surfaces", {"codex", "", "claude-code"}}}), Calls{});
    EXPECT_EQ(f.surfaces->state().telepathySelectionDraft, std::optional<bool>(true));
    EXPECT_EQ(f.setup->session().surfaceSelectionDraft, (std::set<std::string>{"claude-code", "codex"}));
    // "yes" is text and not a boolean, so it reads as false. The missing list is stored as an
    // empty set, which replaces the draft from before.
    f.send({{"action", "draftSurfaces"}, {"telepathy", "yes"}});
    EXPECT_EQ(f.surfaces->state().telepathySelectionDraft, std::optional<bool>(false));
    EXPECT_EQ(f.setup->session().surfaceSelectionDraft, std::set<std::string>{});
    // The areas page's submission keeps the list as sent, scans in full and draws the history page.
    EXPECT_EQ(f.send({{"action", "areas"}, {"areas", {"a", ""}}}),
              (Calls{"detectSetupEnvironment true true", "loadSelectionPage "}));
    EXPECT_EQ(f.setup->session().enteredAreas, (std::vector<std::string>{"a", ""}));
}

// The draft is ignored once set-up is complete. Before that, a message without enabled counts as
// off.
TEST(SetupSteps, PersonaDraftCountsOnlyBeforeSetUpIsComplete) {
    StepsFixture f;
    f.app->supportFiles().setOnboardingComplete(true);
    f.send({{"action", "personaDraft"}, {"enabled", true}});
    // The optional is empty, so nothing was stored; a stored false would fail this check, unlike
    // in the last step below.
    EXPECT_FALSE(f.setup->persona);
    f.app->supportFiles().setOnboardingComplete(false);
    f.send({{"action", "personaDraft"}, {"enabled", true}});
    EXPECT_EQ(f.setup->persona, std::optional<bool>(true));
    f.send({{"action", "personaDraft"}});
    EXPECT_EQ(f.setup->persona, std::optional<bool>(false));
}

TEST(SetupSteps, ConnectJevSavesTelepathyThenMovesOn) {
    // Telepathy is saved on only if the page asks for it, Claude Code is among the surfaces and
    // the persona is on. Each of the first and third cases lacks one of these, and the second has
    // them all.
    struct Case {
        const char* name;
        Json body;
        std::optional<bool> persona;
        Calls expected;
    } cases[] = {
        {"telepathy without Claude Code is saved off",
         {{"action", "connectJev"}, {"surfaces", {"codex"}}, {"imports", {"codex-history"}}, {"telepathy", true}}, true,
         {"validateFirstRunChoices [codex-history] [codex]", "setTelepathy false",
          "proceedToTelegramOrApply [codex-history] [codex]"}},
        {"Claude Code with the persona on",
         {{"action", "connectJev"}, {"surfaces", {"claude-code", ""}}, {"telepathy", true}}, true,
         {"validateFirstRunChoices [kept] [claude-code]", "setTelepathy true", "proceedToTelegramOrApply [kept] [claude-code]"}},
        {"an unset persona counts as off",
         {{"action", "connectJev"}, {"surfaces", {"claude-code"}}, {"imports", "not a list"}, {"telepathy", true}},
         std::nullopt,
         {"validateFirstRunChoices [kept] [claude-code]", "setTelepathy false", "proceedToTelegramOrApply [kept] [claude-code]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StepsFixture f;
        // Shows what happens to earlier ticks: a list in the message replaces "kept", while a
        // missing list or a text in its place leaves it alone.
        jev::test::presetSession(*f.setup, [&](jev::SetupSession& s) { s.selectedImportIDs = {"kept"}; });
        f.setup->persona = c.persona;
        // Both flags are set beforehand as if left by an earlier skip of the tools step, so that
        // connecting has something to undo.
        f.defaults->setBool("jevSetupSkipsTools", true);
        f.defaults->setBool("jevSetupLandInChat", true);
        EXPECT_EQ(f.send(c.body), c.expected);
        // The two flags are undone differently: one is saved as false and the other is removed
        // altogether.
        EXPECT_EQ(f.defaults->boolValue("jevSetupSkipsTools"), std::optional<bool>(false));
        EXPECT_FALSE(f.defaults->contains("jevSetupLandInChat"));
    }

    StepsFixture f;
    // Choices that fail validation stop the step there, before telepathy is saved or anything
    // moves on.
    f.setup->choicesUsable = false;
    EXPECT_EQ(f.send({{"action", "connectJev"}, {"surfaces", {"codex"}}}), Calls{"validateFirstRunChoices [] [codex]"});
    f.setup->choicesUsable = true;
    // A failed save keeps the user on the tools page with the reason shown, and
    // proceedToTelegramOrApply is not reached.
    f.surfaces->telepathyError = jev::SetupRequestError{"Telepathy could not be saved."};
    EXPECT_EQ(f.send({{"action", "connectJev"}, {"surfaces", {"codex"}}}),
              (Calls{"validateFirstRunChoices [] [codex]", "setTelepathy false", "loadSurfacesPage Telepathy could not be saved."}));

    // During a restore the restored surfaces are reconnected instead.
    StepsFixture r;
    // A pending archive is what marks a restore as under way.
    jev::test::presetRestore(*r.restore, [&](jev::RestoreState& s) { s.pendingRestoreArchive = "/backups/one.zip"; });
    // The first-run validation is left out. The persona is unset on this fixture too, yet
    // telepathy is saved on, so in a restore the persona has no say.
    EXPECT_EQ(r.send({{"action", "connectJev"}, {"surfaces", {"claude-code"}}, {"telepathy", true}}),
              (Calls{"setTelepathy true", "applyRestoreSurfaces [claude-code]"}));
    EXPECT_EQ(r.setup->session().selectedSurfaceIDs, std::set<std::string>{"claude-code"});
}

// The polling for a pending binding is stopped first on every way out. Where the step then leads
// depends on how it was reached: set-up, settings or a restore.
TEST(SetupSteps, TelegramContinueLeavesTheStep) {
    StepsFixture f;
    // The choices made on the tools page wait in the session while the Telegram step is shown, and
    // are handed to the model step from there.
    jev::test::presetSession(*f.setup, [&](jev::SetupSession& s) { s.pendingSetupImports = {"i"}; });
    jev::test::presetSession(*f.setup, [&](jev::SetupSession& s) { s.pendingSetupSurfaces = {"s"}; });
    EXPECT_EQ(f.send({{"action", "telegramContinue"}}), (Calls{"stopTelegramPendingPoll", "proceedToModelStep [i] [s]"}));
    // The origin is stored when the token is saved, because the later continue message does not
    // carry it.
    f.send({{"action", "saveTelegramToken"}, {"token", "t"}, {"from", "settings"}});
    EXPECT_TRUE(f.setup->session().telegramFromSettings);
    EXPECT_EQ(f.send({{"action", "telegramContinue"}}), (Calls{"stopTelegramPendingPoll", "loadReadyPage false"}));
    jev::test::presetRestore(*f.restore, [&](jev::RestoreState& s) { s.pendingRestoreArchive = "/backups/one.zip"; });
    // Surfaces that could not be reconnected are passed on, so the restored page can name them.
    jev::test::presetRestore(*f.restore, [&](jev::RestoreState& s) { s.pendingRestoreSurfacesFailed = {"cursor"}; });
    EXPECT_EQ(f.send({{"action", "telegramContinue"}}),
              (Calls{"stopTelegramPendingPoll", "loadRestoredPage [cursor] true"}));
}

// Keys and passwords typed into the set-up pages never reach a log line, whatever the entry does with them.
TEST(SetupSteps, EnteredSecretsStayOutOfTheLog) {
    StepsFixture f;
    f.app->supportFiles().setOnboardingComplete(false);
    // Key and password are unusual texts that share no common form with ordinary log output, so a
    // match can only come from the entry itself.
    const std::string key = "sk-secret-4b1d";
    const std::string password = "pw-secret-9c2e";
    // The capture starts after the fixture is built and must be alive before the first message is
    // sent.
    jev::LogCapture log;
    // The bodies cover accepted entries, a refused account with a bad address, a refused model
    // step and an action that no row knows. Refusals and unknown messages matter most, since that
    // is where a whole body is easily written to the log.
    const Json bodies[] = {
        {{"action", "draftWelcome"}, {"adminEmail", "a@b.co"}, {"adminPassword", password}},
        {{"action", "welcomeAccount"}, {"adminEmail", "bad"}, {"adminPassword", password}, {"termsAccepted", true}},
        {{"action", "welcomeAccount"}, {"adminEmail", "a@b.co"}, {"adminPassword", password}, {"termsAccepted", true}},
        {{"action", "discoverModels"}, {"provider", "openai"}, {"apiKey", key}},
        {{"action", "probeModel"}, {"provider", "openai"}, {"apiKey", key}, {"model", "m"}},
        {{"action", "apiKey"}, {"provider", "openai"}, {"apiKey", key}, {"model", "m"}},
        {{"action", "saveTelegramToken"}, {"token", key}},
        {{"action", "noSuchAction"}, {"apiKey", key}},
    };
    for (const auto& body : bodies) f.send(body);
    // Every line is searched for both secrets, because a value kept by one message could come out
    // while a later one is handled.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(key), std::string::npos) << line;
        EXPECT_EQ(line.find(password), std::string::npos) << line;
    }
}
