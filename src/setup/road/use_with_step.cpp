/*
 * Runs the page where the operator picks tools, from showing it to deciding where Continue leads.
 * A choice from the page's body goes into the session through road_, is then written to the state
 * file as a draft, and comes back from there through restoreUseWithDraft. A stored install-ready
 * flag links the parts: loading the page, a finished install and a Continue can each set it, and
 * the Continue weighs it with the saved token and the shell's busy state. Loading shows a whole
 * view, while pushUseWithState only refreshes the page already open.
 */
#include "setup/road/use_with_step.h"

#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/log.h"
#include "app/setup_facts.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/road/setup_road.h"
#include "setup/setup_host.h"
#include "setup/use_with.h"
#include "shell/link_routes.h"

namespace jev {

namespace {

constexpr const char* kInstallReadyKey = "jevUseWithInstallReady";
constexpr const char* kDraftKey = "use_with_draft";

// The ids of the options the scan found, in its order.
std::vector<std::string> availableIDs(const std::vector<SourceOption>& options) {
    std::vector<std::string> ids;
    for (const auto& option : options)
        if (option.available) ids.push_back(option.id);
    return ids;
}

Json sortedList(const std::set<std::string>& ids) { return Json(std::vector<std::string>(ids.begin(), ids.end())); }

}  // namespace

void UseWithStep::loadUseWithPage(const std::string& message) {
    // A pending restore skips this gate, so the page is shown whatever the token and shell say.
    // Otherwise a saved token with an idle shell records the install as ready, and no token with a
    // busy shell diverts to the getting-ready page before anything here is marked as current.
    if (!host_.restorePending()) {
        const bool token = host_.tokenSaved();
        const bool busy = host_.shellBusy();
        if (token && !busy) host_.defaults().setBool(kInstallReadyKey, true);
        if (!token && busy) {
            road_.loadGettingReadyPage();
            return;
        }
    }
    logLine("[setup] page: use-with");
    road_.setCurrentSetupPage("use-with");
    // Detection comes before the facts are filled, since they are read back from road_ just below.
    road_.detectSetupEnvironment(true, false);

    use_with::RowFacts facts;
    facts.detectedSurfaces = road_.detectedSurfaces();
    facts.detectedSources = road_.detectedSources();
    // The Claude app counts for the "Claude" row; only the product's connections know where it lives.
    facts.claudeDesktopPresent = host_.claudeDesktopPresent();
    // An empty pending set could mean "nothing ticked" or "nothing chosen yet". Only a known draft
    // is passed on, so the second case is not taken for a choice.
    if (draftKnown_) facts.draftSurfaces = road_.session().pendingSetupSurfaces;
    facts.noToolsRig = use_with::noToolsRigFromEnvironment();
    const Json rows = use_with::useWithRows(facts);
    int found = 0;
    for (const Json& row : rows)
        if (row.value("found", false)) ++found;
    if (!host_.onboardingComplete())
        setupFacts().change([found](SetupFactsHeld& held) {
            held.toolsFound = found;
            return true;
        });

    const std::string name = host_.displayName();
    Pages::UseWithView view;
    view.jev = name;
    view.anyFound = found > 0;
    view.message = message;
    view.changes = host_.surfaceChangesView(availableIDs(road_.detectedSurfaces()));
    view.rows = rows;
    view.canCopy = mcpConfigText(name, "", host_.mcpToken()).has_value();
    view.modelState = useWithModelState();
    wizard_.showSetupPage(view);
}

// Reduces the model choice and the key wait to yes-or-no facts plus the provider; the key itself
// is not handed on, only whether one is there.
std::string UseWithStep::useWithModelState() {
    const ModelChoice& choice = host_.models().choice();
    const JevKeyWait& wait = host_.models().jevKeyWait();
    use_with::ModelFacts facts;
    facts.provider = choice.provider;
    facts.keyGiven = !choice.providerKey.empty();
    facts.probePassed = choice.verifiedModelProbe.has_value();
    facts.keyChecking = wait.checking;
    facts.keyCheckFailed = !wait.checkFailure.empty();
    facts.linkPending = wait.nonce.has_value();
    return use_with::useWithModelState(facts);
}

void UseWithStep::pushUseWithState() {
    onMain([this, life = life_.weak()] {
        // The queued call may run after this step is gone or the page has changed. The life check
        // must stay first, because road_ is reached through `this`.
        if (!life.alive() || road_.currentSetupPage() != "use-with") return;
        const Json state = {{"model", useWithModelState()},
                            {"email", road_.session().adminAccountEmail},
                            {"copy", mcpConfigText(host_.displayName(), "", host_.mcpToken()).has_value()}};
        host_.answerPage("jevUseWith", state);
    });
}

// Reads the choice back from the session, so keepChoicesForModelStep has to run before it. The
// member names "imports" and "surfaces" are stored in the form restoreUseWithDraft passes to
// choiceFromBody.
void UseWithStep::rememberUseWithDraft() {
    draftKnown_ = true;
    host_.updateStateFile(Json{{kDraftKey,
                                {{"imports", sortedList(road_.session().pendingSetupImports)},
                                 {"surfaces", sortedList(road_.session().pendingSetupSurfaces)}}}});
}

bool UseWithStep::restoreUseWithDraft(const Json& state) {
    if (!state.is_object()) return false;
    const auto draft = state.find(kDraftKey);
    // A missing or non-object draft leaves the session and draftKnown_ untouched; an object counts
    // as a draft even if it holds no choices.
    if (draft == state.end() || !draft->is_object()) return false;
    use_with::Choice choice = use_with::choiceFromBody(*draft);
    road_.keepChoicesForModelStep(std::move(choice.imports), std::move(choice.surfaces));
    draftKnown_ = true;
    return true;
}

void UseWithStep::useWithDrafted(const Json& body) {
    use_with::Choice choice = use_with::choiceFromBody(body);
    road_.keepChoicesForModelStep(std::move(choice.imports), std::move(choice.surfaces));
    rememberUseWithDraft();
}

void UseWithStep::useWithSubmitted(const Json& body) {
    // Has to come first: the flags below read the session's pending sets, which this call fills
    // from the body.
    useWithDrafted(body);
    const SetupSession& s = road_.session();
    Defaults& defaults = host_.defaults();
    // With no imports, no web-chat run and one surface picked, kWakesEmpty becomes true and the
    // other two false. Each Continue overwrites all three, so going back and choosing differently
    // corrects them.
    defaults.setBool(SetupKeys::kWakesEmpty, s.pendingSetupImports.empty() && !s.pendingWebChatImportRunID);
    defaults.setBool(SetupKeys::kSkipsTools, s.pendingSetupSurfaces.empty());
    defaults.setBool(SetupKeys::kLandInChat, s.pendingSetupSurfaces.empty());

    const bool token = host_.tokenSaved();
    const bool busy = host_.shellBusy();
    const bool installReady = defaults.boolValue(kInstallReadyKey).value_or(false);
    // The stored flag outweighs a busy shell: token saved, busy and installReady true still gives
    // ready. Without a token it is never ready.
    const bool ready = token && (installReady || !busy);
    if (!host_.onboardingComplete()) {
        bool firstContinue = false;
        setupFacts().change([&firstContinue](SetupFactsHeld& held) {
            // The old value is taken before it is overwritten, so only the first Continue sees
            // true; the report below is then sent at most for that one, and only when it came
            // before the install was ready.
            firstContinue = !held.toolsContinued;
            held.toolsContinued = true;
            return firstContinue;
        });
        if (firstContinue && !ready) host_.reportSetupFact();
    }

    using use_with::Next;
    const Next next = use_with::afterContinue(installReady, token, busy);
    if (next != Next::modelStep)
        logLine("[use-with] Continue held: ready=" + std::to_string(installReady ? 1 : 0) + " key=" +
                std::to_string(token ? 1 : 0) + " busy=" + std::to_string(busy ? 1 : 0));
    const std::string name = host_.displayName();
    switch (next) {
        case Next::modelStepNowReady:
            // Stored before falling through, so a later Continue finds the install ready even if
            // the shell is busy again.
            defaults.setBool(kInstallReadyKey, true);
            [[fallthrough]];
        case Next::modelStep: return road_.loadApiKeyPage("", false);
        case Next::useWithStarting:
            return road_.loadUseWithPage(name + " is still starting. Press Continue again in a moment.");
        case Next::gettingReady: return road_.loadGettingReadyPage();
        case Next::soul: return road_.loadSoulPage(name + " needs installing before it can go on.");
    }
}

void UseWithStep::proceedToModelStep(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) {
    road_.keepChoicesForModelStep(importIDs, surfaceIDs);
    road_.loadApiKeyPage("", false);
}

// Like proceedToModelStep, this keeps the choice through road_ without calling
// rememberUseWithDraft; the Telegram page comes first only when the feature is on.
void UseWithStep::proceedToTelegramOrApply(const std::set<std::string>& importIDs,
                                           const std::set<std::string>& surfaceIDs) {
    road_.keepChoicesForModelStep(importIDs, surfaceIDs);
    if (road_.telegramFeatureEnabled())
        road_.loadTelegramPage(false);
    else
        road_.loadApiKeyPage("", false);
}

void UseWithStep::installFinishedDuringChoice() {
    // Set before any page is touched, so a Continue pressed next already reads it. The two waiting
    // pages are refreshed in place; from any other page the operator is brought to the tool
    // choice.
    host_.defaults().setBool(kInstallReadyKey, true);
    host_.setStatus("Choose your tools");
    const std::string page = road_.currentSetupPage();
    if (page == "getting-ready") {
        host_.drawAttentionQuietly();
        road_.pushGettingReadyState();
    } else if (page == "use-with")
        pushUseWithState();
    else
        road_.loadUseWithPage("");
}

void UseWithStep::useJevsModelInstead() {
    // The switch precedes the push, so the state word sent to the page describes the new choice.
    host_.models().useHostedModel();
    pushUseWithState();
}

void UseWithStep::loadSoulPage(const std::string& message) {
    logLine("[setup] page: soul");
    road_.setCurrentSetupPage("soul");
    const SetupSession& s = road_.session();
    wizard_.showSetupPage(Pages::SoulView{host_.displayName(), message, s.jevName, s.operatorAbout, s.operatorName,
                                          s.operatorPersona.value_or(""), s.operatorPersonaAlso});
}

}  // namespace jev
