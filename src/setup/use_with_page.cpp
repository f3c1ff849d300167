// The use-with page, the tool choice it sends, its draft, the install finishing while the operator chooses, and
// the soul page a Continue lands on when nothing is installed yet.
#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/setup_facts.h"
#include "platform/app_host.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "setup/setup_wizard.h"
#include "setup/use_with.h"
#include "shell/link_routes.h"
#include "surfaces/surfaces.h"

namespace jev {

namespace {

// Persisted flag saying the install has once been seen ready. It is set on loading the page with a
// token and an idle shell, on the install finishing, and on a Continue that finds things ready.
// useWithSubmitted reads it, so that a shell that is busy again later does not hold the operator
// back.
constexpr const char* kInstallReadyKey = "jevUseWithInstallReady";
// Both rememberUseWithDraft and restoreUseWithDraft use this key. The object under it has the
// shape of a page message, since choiceFromBody reads it back.
constexpr const char* kDraftKey = "use_with_draft";

// The ids of the options the scan found, in its order.
std::vector<std::string> availableIDs(const std::vector<SourceOption>& options) {
    std::vector<std::string> ids;
    for (const auto& option : options)
        if (option.available) ids.push_back(option.id);
    return ids;
}

// A std::set iterates in ascending order, so the same choice gives the same array whatever order
// the operator ticked it in; an empty set gives an empty array.
Json sortedList(const std::set<std::string>& ids) { return Json(std::vector<std::string>(ids.begin(), ids.end())); }

// dump() throws on a string that is not valid UTF-8. The fallback keeps one such value from
// throwing out of a task on the main loop.
std::string compact(const Json& value, const char* fallback) {
    try {
        return value.dump();
    } catch (const Json::exception&) {
        return fallback;
    }
}

// The Claude app counts for the "Claude" row; only the product's connections know where it lives.
bool claudeAppPresent(JevDomoApp& app) {
    // The cast gives null when the app runs with another implementation of the surfaces interface;
    // the Claude app then counts as absent.
    const auto* surfaces = dynamic_cast<const Surfaces*>(&app.surfaces());
    return surfaces && surfaces->claudeDesktopPresent();
}

}  // namespace

void SetupWizard::loadUseWithPage(const std::string& message) {
    // A waiting restore archive skips these checks. Otherwise token and idle records readiness,
    // and no token while busy leads to the getting-ready page. The two mixed cases, token while
    // busy and no token while idle, still show the choice, and useWithSubmitted decides at
    // Continue.
    if (!app_.restore().state().pendingRestoreArchive) {
        const bool token = app_.supportFiles().tokenSaved();
        const bool busy = app_.shell().busy();
        if (token && !busy) app_.defaults().setBool(kInstallReadyKey, true);
        if (!token && busy) {
            loadGettingReadyPage();
            return;
        }
    }
    logLine("[setup] page: use-with");
    setCurrentSetupPage("use-with");
    // The scan is started before the facts are gathered, because the rows and the changes view
    // below read the detected lists.
    detectSetupEnvironment(true, false);

    use_with::RowFacts facts;
    facts.detectedSurfaces = detectedSurfaces();
    facts.detectedSources = detectedSources();
    facts.claudeDesktopPresent = claudeAppPresent(app_);
    // Without a known draft the member stays none. Passing the empty pending set instead would
    // look like an operator who had chosen no tools.
    if (useWithDraftKnown_) facts.draftSurfaces = session().pendingSetupSurfaces;
    facts.noToolsRig = use_with::noToolsRigFromEnvironment();
    const Json rows = use_with::useWithRows(facts);
    int found = 0;
    // A row without "found" counts as not found. The total drives both the page's anyFound and the
    // set-up fact below, which is recorded only until onboarding is complete.
    for (const Json& row : rows)
        if (row.value("found", false)) ++found;
    if (!app_.supportFiles().onboardingComplete())
        setupFacts().change([found](SetupFactsHeld& held) {
            held.toolsFound = found;
            return true;
        });

    const std::string name = app_.displayName();
    Pages::UseWithView view;
    view.jev = name;
    view.anyFound = found > 0;
    view.message = message;
    view.changes = app_.surfaces().surfaceChangesView(availableIDs(detectedSurfaces()));
    view.rows = rows;
    // Copying is offered only when a configuration text can be made from the present name and
    // token; pushUseWithState applies the same test, so the two must change together.
    view.canCopy = mcpConfigText(name, "", app_.supportFiles().mcpToken()).has_value();
    view.modelState = useWithModelState();
    showSetupPage(view);
}

// Reduces the model choice and the key wait to plain facts, passing on only whether a provider key
// exists and not the key itself. The page load and the later pushes both come through here, so
// they show the same word.
std::string SetupWizard::useWithModelState() {
    const ModelChoice& choice = app_.models().choice();
    const JevKeyWait& wait = app_.models().jevKeyWait();
    use_with::ModelFacts facts;
    facts.provider = choice.provider;
    facts.keyGiven = !choice.providerKey.empty();
    facts.probePassed = choice.verifiedModelProbe.has_value();
    facts.keyChecking = wait.checking;
    facts.keyCheckFailed = !wait.checkFailure.empty();
    facts.linkPending = wait.nonce.has_value();
    return use_with::useWithModelState(facts);
}

// Refreshes the open page without reloading it. The work runs later on the main loop, so the weak
// life token guards against a wizard that is gone, and the page name is checked then, not at the
// call, as the operator may have moved on.
void SetupWizard::pushUseWithState() {
    onMain([this, life = life_.weak()] {
        if (!life.alive() || currentSetupPage() != "use-with") return;
        const Json state = {{"model", useWithModelState()},
                            {"email", session().adminAccountEmail},
                            {"copy", mcpConfigText(app_.displayName(), "", app_.supportFiles().mcpToken()).has_value()}};
        // The guard in the script makes this a no-op while the page has not defined its function.
        app_.shell().evaluateInPage("window.jevUseWith && window.jevUseWith(" + compact(state, "{}") + ");");
    });
}

// Writes what the session holds, so the choice has to be put there first, as useWithDrafted does.
// From here on the rows carry the operator's choice.
void SetupWizard::rememberUseWithDraft() {
    useWithDraftKnown_ = true;
    app_.updateStateFile(Json{{kDraftKey,
                               {{"imports", sortedList(session().pendingSetupImports)},
                                {"surfaces", sortedList(session().pendingSetupSurfaces)}}}});
}

// Returns false and leaves the session as it is when the state, or the draft in it, is missing or
// no object. A draft of {} is still a draft: both sets come out empty, and the page then treats
// "no tools" as the operator's choice.
bool SetupWizard::restoreUseWithDraft(const Json& state) {
    if (!state.is_object()) return false;
    const auto draft = state.find(kDraftKey);
    if (draft == state.end() || !draft->is_object()) return false;
    use_with::Choice choice = use_with::choiceFromBody(*draft);
    keepChoicesForModelStep(std::move(choice.imports), std::move(choice.surfaces));
    useWithDraftKnown_ = true;
    return true;
}

void SetupWizard::useWithDrafted(const Json& body) {
    use_with::Choice choice = use_with::choiceFromBody(body);
    keepChoicesForModelStep(std::move(choice.imports), std::move(choice.surfaces));
    rememberUseWithDraft();
}

// Saves the choice as a draft before anything else, so it survives even when Continue is held, and
// so the session read below already holds this message's sets.
void SetupWizard::useWithSubmitted(const Json& body) {
    useWithDrafted(body);
    const SetupSession& s = session();
    Defaults& defaults = app_.defaults();
    // A pending web chat import also brings history, so an empty import list alone does not mean
    // waking empty.
    defaults.setBool(SetupKeys::kWakesEmpty, s.pendingSetupImports.empty() && !s.pendingWebChatImportRunID);
    defaults.setBool(SetupKeys::kSkipsTools, s.pendingSetupSurfaces.empty());
    defaults.setBool(SetupKeys::kLandInChat, s.pendingSetupSurfaces.empty());

    const bool token = app_.supportFiles().tokenSaved();
    const bool busy = app_.shell().busy();
    const bool installReady = defaults.boolValue(kInstallReadyKey).value_or(false);
    // With a token, a busy shell and no stored flag this is false; with the flag set it is true.
    // Without a token it is false in every case.
    const bool ready = token && (installReady || !busy);
    if (!app_.supportFiles().onboardingComplete()) {
        bool firstContinue = false;
        // The callback writes firstContinue through a reference that is read right after the call,
        // so change() has to run it before returning. Marking toolsContinued inside limits the
        // report to the first Continue, and then only when it was not ready.
        setupFacts().change([&firstContinue](SetupFactsHeld& held) {
            firstContinue = !held.toolsContinued;
            held.toolsContinued = true;
            return firstContinue;
        });
        if (firstContinue && !ready) app_.reports().reportSetupFact();
    }

    using use_with::Next;
    const Next next = use_with::afterContinue(installReady, token, busy);
    // The logged "ready" is the stored flag, not the combined value computed above.
    // modelStepNowReady is logged too, although it goes on to the model step.
    if (next != Next::modelStep)
        logLine("[use-with] Continue held: ready=" + std::to_string(installReady ? 1 : 0) + " key=" +
                std::to_string(token ? 1 : 0) + " busy=" + std::to_string(busy ? 1 : 0));
    const std::string name = app_.displayName();
    switch (next) {
        case Next::modelStepNowReady:
            // Stored before the fall through, so a later Continue finds the flag even if the shell
            // is busy by then.
            defaults.setBool(kInstallReadyKey, true);
            [[fallthrough]];
        case Next::modelStep: return loadApiKeyPage("", false);
        case Next::useWithStarting: return loadUseWithPage(name + " is still starting. Press Continue again in a moment.");
        case Next::gettingReady: return loadGettingReadyPage();
        case Next::soul: return loadSoulPage(name + " needs installing before it can go on.");
    }
}

// Takes the sets directly and, unlike useWithDrafted, does not call rememberUseWithDraft.
void SetupWizard::proceedToModelStep(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) {
    keepChoicesForModelStep(importIDs, surfaceIDs);
    loadApiKeyPage("", false);
}

void SetupWizard::proceedToTelegramOrApply(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) {
    keepChoicesForModelStep(importIDs, surfaceIDs);
    if (telegramFeatureEnabled())
        loadTelegramPage(false);
    else
        loadApiKeyPage("", false);
}

// The flag is set first, so a Continue pressed after this is judged with the install ready. A
// getting-ready or use-with page is updated in place, which keeps what the operator has ticked;
// from elsewhere the use-with page is loaded.
void SetupWizard::installFinishedDuringChoice() {
    app_.defaults().setBool(kInstallReadyKey, true);
    app_.shell().setStatus("Choose your tools");
    const std::string page = currentSetupPage();
    AppHost& host = *app_.platform().host;
    // Attention is asked for only when the operator was left waiting and is now in another
    // application. Raising the window is put off to the main loop, hence the life check.
    if (page == "getting-ready" && !host.isActive()) {
        host.requestAttention(true);
        onMain([this, life = life_.weak()] {
            if (life.alive()) app_.shell().raiseMainWindowQuietly();
        });
    }
    if (page == "getting-ready")
        pushGettingReadyState();
    else if (page == "use-with")
        pushUseWithState();
    else
        loadUseWithPage("");
}

// The model is switched before the push, so that the page receives the new state word.
void SetupWizard::useJevsModelInstead() {
    app_.models().useHostedModel();
    pushUseWithState();
}

// The fields are filled from the session, so answers given earlier reappear; a persona not yet
// chosen goes to the page as an empty string.
void SetupWizard::loadSoulPage(const std::string& message) {
    logLine("[setup] page: soul");
    setCurrentSetupPage("soul");
    const SetupSession& s = session();
    showSetupPage(Pages::SoulView{app_.displayName(), message, s.jevName, s.operatorAbout, s.operatorName,
                                  s.operatorPersona.value_or(""), s.operatorPersonaAlso});
}

}  // namespace jev
