// The pages at the end of set-up: the indexing page that accompanies the first reading, the indexing
// continuation of the router, the first conversation's page (a stand-in whose Meet counts as first light), the
// end of set-up at first light, the woken home page and the first compact view.
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "history/import_candidates.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/setup_wizard.h"
#include "shell/last_view.h"

namespace jev {

namespace {

constexpr const char* kNoSourceYet =
    "Connect or import at least one data source successfully before finishing setup. Your conversation has been kept.";

}  // namespace

// ---- The indexing page -----------------------------------------------------------------------------------------

void SetupWizard::loadReadyPage(bool firstDream) {
    // Off the main thread the call posts itself there and returns, so everything below works on
    // the session and the pages from the main thread.
    if (!isMainThread()) {
        onMain(life_.guard([this, firstDream] { loadReadyPage(firstDream); }));
        return;
    }
    setCurrentSetupPage(firstDream ? "indexing" : "ready");
    app_.shell().ensureStatusItem();
    RestoreApi& restore = app_.restore();
    // While the recovery key is held no page may replace it. The current page's name is already
    // set by then, and the callback of the offer further down enters again after releasing the
    // hold.
    if (restore.state().recoveryKeyHolding) return;
    if (!firstDream) {
        app_.surfaces().verifyRecordedSurfaces();
        if (app_.supportFiles().onboardingComplete()) {
            // A finished set-up with a way in opens the compact window instead of the home page.
            // Without one, control falls through to the woken page.
            const auto way =
                LanternWayIn::wayIn(app_.runtime().status().pendingEntry, app_.defaults(), app_.scheduler().now());
            if (way) {
                const std::string view = firstLandingView();
                // The entry is used up before the window is shown, so a later load does not take
                // the same way in again on its account.
                app_.runtime().clearPendingEntry();
                app_.defaults().remove(LanternLastView::kNightEndedAtKey);
                app_.shell().showCompactWindow(view, way->first);
                return;
            }
        }
        loadWokenReadyPage();
        return;
    }
    // First pass of a first reading: offer the recovery key and stop. The callback releases the
    // hold and calls this method again, which gets past this test only once the key is marked as
    // checked.
    if (!restore.state().recoveryKeyChecked) {
        restore.noteRecoveryKeyOffered();
        restore.offerRecoveryKey(false, life_.guard([this] {
            onMain(life_.guard([this] {
                app_.restore().releaseRecoveryKeyHold();
                loadReadyPage(true);
            }));
        }));
        return;
    }
    // A qualified flag left from an earlier attempt would let completeFirstLight pass before this
    // reading has made anything, so it is cleared as the page opens.
    changeSession([](SetupSession& s) { s.firstDreamQualified = false; });
    // watchTick applies its stall limit, and finishDream reports a result, only while the first
    // dream counts as running.
    noteFirstDreamRunning(true);
    app_.runtime().leavePendingEntry({"install", ""});
    logLine("[setup] page: indexing");
    showSetupPage(Pages::IndexingView{app_.displayName(), session().operatorName,
                                      Pages::DreamingPanel{app_.runtime().status().importFailedText, true},
                                      SetupFilms::howToFilm(filmPlaces(), personaChoice().value_or(false)),
                                      orderedLaunchSurfaceIDs()});
}

// The page is shown before any work starts, so the progress that follows has somewhere to go.
// After that an unfinished web-chat import takes precedence over transcript files; its follower
// starts the reading itself.
void SetupWizard::continueToFirstDream() {
    loadReadyPage(true);
    if (const auto run = session().pendingWebChatImportRunID) {
        // A follower already at work is left alone, so that one run is not polled by two loops.
        if (!session().webChatImportPolling) pollPendingWebChatImport(*run);
        return;
    }
    const std::set<std::string> ids = onboardingImportIDs();
    // The ids are captured by value, so the import uses the same set that was scanned even if the
    // choice changes meanwhile. When nothing is found, the runtime is still asked to read.
    collectImportCandidatesInBackground(app_.lifeWeak(), ids, life_.guard([this, ids](std::vector<ImportCandidate> found) {
        if (!found.empty())
            startSelectedImports(ids, true);
        else
            beginExtraction();
    }));
}

// ---- The first conversation's page -----------------------------------------------------------------------------

void SetupWizard::loadBirthConversationPage() {
    logLine("[setup] page: birth-conversation");
    setCurrentSetupPage("birth-conversation");
    app_.runtime().leavePendingEntry({"install", ""});
    showSetupPage(Pages::BirthView{app_.displayName(), orderedLaunchSurfaceIDs()});
}

void SetupWizard::meetAfterFirstConversation() {
    // A Meet that arrives after the page has changed is ignored; otherwise it would qualify first
    // light from the wrong place.
    if (currentSetupPage() != "birth-conversation") return;
    // Has to come before handleWakingMoment, which does nothing while first light is not
    // qualified.
    changeSession([](SetupSession& s) { s.firstDreamQualified = true; });
    handleWakingMoment();
}

// ---- The end of set-up ---------------------------------------------------------------------------------------

bool SetupWizard::hasOnboardingSourceReceipt() {
    // Any obstacle counts as "no receipt": no folder, no file, broken JSON, a missing key or an
    // empty string. followTick records the same key once a web-chat import has brought in a
    // conversation.
    const auto dir = app_.supportFiles().deployDir();
    if (!dir) return false;
    std::ifstream in(*dir / ".jev-domo-state.json");
    if (!in) return false;
    // Parsing without exceptions gives a discarded value for malformed text. That is not an
    // object, so the next test catches it.
    const Json state = Json::parse(in, nullptr, false);
    if (!state.is_object()) return false;
    const auto receipt = state.find("onboarding_source_receipt");
    return receipt != state.end() && receipt->is_string() && !receipt->get<std::string>().empty();
}

// Returns true when set-up may move on to its last page. Callers must stop on false, because in
// the case without a source this method has already led the operator to the selection page.
bool SetupWizard::completeFirstLight() {
    if (!session().firstDreamQualified) return false;
    // A source receipt is required unless set-up was finished before, surfaces are being restored,
    // or the defaults say it wakes empty. Any one of these is enough.
    if (!app_.supportFiles().onboardingComplete() && !restoringSurfaces() && !hasOnboardingSourceReceipt() &&
        !app_.defaults().boolValue(SetupKeys::kWakesEmpty).value_or(false)) {
        // Qualification is withdrawn along with the running flag and the busy text, so a later
        // attempt has to earn first light again.
        changeSession([](SetupSession& s) {
            s.firstDreamQualified = false;
            s.firstDreamRunning = false;
            s.setupBusyText.reset();
        });
        app_.capture().loadSelectionPage(kNoSourceYet);
        return false;
    }
    setCurrentSetupPage("ready");
    // The finished import and the birth conversation are forgotten in the session here and in the
    // state file just below. Keep the two lists in step, or one place would still name work that
    // is over.
    changeSession([](SetupSession& s) {
        s.pendingWebChatImportRunID.reset();
        s.pendingWebChatImportProvider.clear();
        s.pendingWebChatImportTotal = 0;
        s.webChatImportPolling = false;
        s.birthState = BirthConversationState{};
        s.birthQuestionText.clear();
    });
    app_.updateStateFile(Json{{"pending_web_import_run_id", ""},
                              {"pending_web_import_provider", ""},
                              {"pending_web_import_total", 0},
                              {"birth_session_id", 0},
                              {"birth_question_id", ""},
                              {"birth_question_text", ""},
                              {"birth_awaiting_soul", false}});
    return true;
}

// Reading the chat wish uses it up: the first call returns "chat" and the next "memories". Call it
// only when the view is really about to be shown.
std::string SetupWizard::firstLandingView() {
    if (app_.defaults().boolValue(SetupKeys::kLandInChat).value_or(false)) {
        app_.defaults().remove(SetupKeys::kLandInChat);
        return "chat";
    }
    return "memories";
}

// ---- The woken home page ---------------------------------------------------------------------------------------

void SetupWizard::loadWokenReadyPage() {
    // Reaching the home page ends the first dream, so a watch tick that comes later no longer
    // applies the stall limit.
    noteFirstDreamRunning(false);
    const RuntimeStatus& status = app_.runtime().status();
    const JevState state = status.jevState;
    // The dreaming flag is true for dreaming alone, while the panel's flag also covers importing.
    // During an import the page therefore gets false for the first and true for the second.
    Pages::WokenView view{app_.displayName(), state == JevState::dreaming,
                          Pages::DreamingPanel{status.importFailedText,
                                               state == JevState::importing || state == JevState::dreaming},
                          orderedLaunchSurfaceIDs(),
                          app_.defaults().boolValue(SetupKeys::kBirthEmptyImports).value_or(false)};
    logLine("[setup] page: woken");
    showSetupPage(view);
}

}  // namespace jev
