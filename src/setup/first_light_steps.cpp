// First light on the application's side: following a web-chat export import until it has finished, asking the
// runtime to read, the watch over the reading (every 2 s), a failed or stopped reading, its restart, and the
// waking moment that ends set-up on the hello page.
#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/features/models_api.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/app_host.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "setup/first_dream.h"
#include "setup/request_on_main.h"
#include "setup/setup_wizard.h"

namespace jev {

namespace {

constexpr double kFollowSeconds = 1.0;
constexpr double kWatchSeconds = 2.0;
constexpr double kResignInSeconds = 1.0;
constexpr const char* kDidNotMakeMemory =
    "I did not make a usable first memory yet. Nothing was deleted; check the model, then try again.";

}  // namespace

// ---- Following the web-chat export import --------------------------------------------------------------------

void SetupWizard::pollPendingWebChatImport(const std::string&) {
    // The run comes from the session, not from the argument. With none pending, or with a loop
    // already running, nothing starts.
    const std::optional<std::string> run = session().pendingWebChatImportRunID;
    if (!run || session().webChatImportPolling) return;
    changeSession([](SetupSession& s) { s.webChatImportPolling = true; });
    followTick(*run);
}

void SetupWizard::followTick(const std::string& runID) {
    // Checked at the start of every tick: once the session names another run, or none, this loop
    // ends and releases its flag so that a new one can begin.
    if (session().pendingWebChatImportRunID != runID) {
        changeSession([](SetupSession& s) { s.webChatImportPolling = false; });
        return;
    }
    auto handle = life_.guard([this, runID](const Result<Json>& reply) {
        // A failed request ends the following at once instead of being repeated. followReceiptLost
        // then finds out whether a reading came of the import anyway.
        if (!reply) return followReceiptLost(runID, reply.error().description());
        const first_dream::ImportRun run = first_dream::readImportRun(reply.value(), session().pendingWebChatImportTotal);
        // The receipt is recorded from the first imported conversation on, not at the end, because
        // first light can qualify while the import still runs and completeFirstLight asks for it.
        if (run.done > 0) app_.updateStateFile(Json{{"onboarding_source_receipt", "web-export:" + runID}});
        const ImportGate gate = first_dream::importGateOf(run);
        onMain(life_.guard([this, gate] { updateImportGate(gate); }));
        // The runtime may begin reading before the import is over. The watch then runs beside this
        // loop, and later ticks find it already polling.
        if (run.extractionStarted && !light_.extractionPolling) pollExtraction();
        if (!run.finished()) {
            app_.scheduler().after(kFollowSeconds, life_.guard([this, runID] { followTick(runID); }));
            return;
        }
        // From here on the import has finished and the loop is not scheduled again, so its flag
        // must be released on each of the paths below.
        changeSession([](SetupSession& s) { s.webChatImportPolling = false; });
        // One imported conversation is enough to go on, whatever failed: done 12 and failed 1 ask
        // for the reading unless it has started. Only done 0 is reported as a failure.
        if (run.done != 0) {
            if (!run.extractionStarted && !light_.extractionPolling) beginExtraction();
            return;
        }
        showFirstDreamFailure(first_dream::nothingImportedSentence(run.firstError));
    });
    requestOnMain(app_.api(), "/chat/import-export/" + runID, "GET", Json(), handle);
}

void SetupWizard::followReceiptLost(const std::string& runID, const std::string& errorMessage) {
    (void)runID;
    // One question about the reading settles the matter. If it runs or has run, the watch takes
    // over; if not, or if this request fails as well, the operator is asked to choose the export
    // again.
    auto handle = life_.guard([this, errorMessage](const Result<Json>& status) {
        changeSession([](SetupSession& s) { s.webChatImportPolling = false; });
        if (status && first_dream::readingUnderWay(status.value())) {
            pollExtraction();
            return;
        }
        showFirstDreamFailure(first_dream::receiptLostSentence(app_.displayName(), errorMessage));
    });
    requestOnMain(app_.api(), "/ingest/extraction-status", "GET", Json(), handle);
}

// ---- Starting the reading and its watch ------------------------------------------------------------------------

void SetupWizard::beginExtraction() {
    onMain(life_.guard([this] {
        // The page is drawn only when no first dream is running. loadReadyPage(true) would
        // otherwise redraw it and reset the qualified flag in the middle of a reading.
        if (!session().firstDreamRunning) loadReadyPage(true);
    }));
    // Cleared so that pollExtraction, called when the answer arrives, starts a fresh watch instead
    // of returning because one is marked as polling.
    light_.extractionPolling = false;
    const Json body = first_dream::extractNowBody(app_.models().choice().modelCheckSeconds);
    // Whatever the answer, the watch starts.
    requestOnMain(app_.api(), "/ingest/extract-now", "POST", body, life_.guard([this](const Result<Json>&) { pollExtraction(); }));
}

void SetupWizard::pollExtraction() {
    // Several paths lead here, among them the import follower, a restart and a lost receipt. The
    // flag lets the first one start the watch and turns the others away.
    if (light_.extractionPolling) return;
    light_.extractionPolling = true;
    // Despite its name this marks the last sign of progress rather than just the start: watchReply
    // moves it forward whenever the signature changes.
    light_.extractionPollStart = app_.scheduler().now();
    // The watch carries the signature, the stall limit and the last result from one tick to the
    // next. Each delayed call holds a share of it, so it lives until the last of them has run.
    light_.watch = std::make_shared<ReadingWatch>();
    watchTick(light_.watch);
}

// Clears the polling flag and then rebuilds the menu, in that order so that the busy line is gone
// from it. A tick already scheduled is not cancelled; watchTick drops it if first light is
// qualified as well.
void SetupWizard::stopWatch() {
    light_.extractionPolling = false;
    setSetupBusyText(std::nullopt);
    app_.shell().rebuildMenu();
}

void SetupWizard::watchTick(std::shared_ptr<ReadingWatch> watch) {
    // Both conditions are needed: a qualified session that is still polling goes on, and the pair
    // means the watch has ended in success.
    if (session().firstDreamQualified && !light_.extractionPolling) return;
    if (session().firstDreamRunning) {
        const double quiet = std::chrono::duration<double>(app_.scheduler().now() - light_.extractionPollStart).count();
        // Silence beyond the limit is settled before asking again. At 60 seconds per session the
        // limit is 270 seconds, so a tick at 271 quiet seconds goes in here, unless no first dream
        // is running.
        if (quiet > watch->stallLimit) {
            if (!watch->recognisable && !watch->ready) {
                toPage().answerWith("jevShowRecovery", {});
                // Restarting the quiet time gives the reading another full limit before recovery
                // is offered here again. Without it each tick would end in this branch and the
                // status would no longer be requested.
                light_.extractionPollStart = app_.scheduler().now();
                app_.scheduler().after(kWatchSeconds, life_.guard([this, watch] { watchTick(watch); }));
            } else {
                // Something was made or the runtime called itself ready, so the dream is closed
                // with that. finishDream still reports a failure when nothing recognisable exists.
                finishDream(*watch, "");
            }
            return;
        }
    }
    auto handle = life_.guard([this, watch](const Result<Json>& reply) { watchReply(watch, reply); });
    requestOnMain(app_.api(), "/ingest/extraction-status", "GET", Json(), handle);
}

void SetupWizard::watchReply(std::shared_ptr<ReadingWatch> watch, const Result<Json>& reply) {
    // The same test as in watchTick, repeated because first light may have been reached while the
    // request was under way.
    if (session().firstDreamQualified && !light_.extractionPolling) return;
    auto again = [this, watch](double seconds) {
        app_.scheduler().after(seconds, life_.guard([this, watch] { watchTick(watch); }));
    };
    if (!reply) {
        const std::string& message = reply.error().description();
        // An expired sign-in is known only by the status code in the error's text, so this depends
        // on that wording. The session is renewed first, since asking again without it would bring
        // the same refusal.
        if (message.find("HTTP 401") != std::string::npos || message.find("HTTP 403") != std::string::npos) {
            auto resume = life_.guard([this, watch] {
                app_.scheduler().after(kResignInSeconds, life_.guard([this, watch] { watchTick(watch); }));
            });
            // The watch resumes whether or not the renewal succeeded; another refusal leads back
            // here. The continuation is posted to the main thread and waits a second before the
            // next tick.
            app_.session().ensureResidentSession(true, std::function<void(bool)>([resume](bool) { onMain(resume); }));
        } else {
            // Other errors are simply tried again. They leave the quiet time running, so during a
            // first dream the stall limit in watchTick ends up handling a runtime that stays away.
            again(kWatchSeconds);
        }
        return;
    }
    const first_dream::ReadingStatus status = first_dream::readReadingStatus(reply.value());
    // The stopped mark lets mayMeetWithoutReading succeed. Only "extracting" takes it back here;
    // phases such as "linking" leave it as it was.
    if (status.phase == "error") {
        light_.readingFailureCause = status.errorCause;
        light_.readingStopped = true;
    } else if (status.phase == "extracting") {
        light_.readingFailureCause.clear();
        light_.readingStopped = false;
    }
    const std::string signature = first_dream::progressSignature(status);
    // Any change in phase or counts restarts the quiet time, which feeds both the stall limit and
    // the 15-second grace in decideWatch.
    if (signature != watch->signature) {
        watch->signature = signature;
        light_.extractionPollStart = app_.scheduler().now();
    }
    // These values are kept for watchTick, which has to judge a stall without a reply at hand.
    watch->written = status.written;
    watch->ready = status.ready;
    // The previous limit goes in and comes back unchanged when this reply names no pace, so a
    // limit learned earlier is not lost.
    watch->stallLimit = first_dream::stallLimit(watch->stallLimit, status.secondsPerSession);
    watch->recognisable = status.recognisable;
    setSetupBusyText(first_dream::readingBusyLine(status));
    app_.shell().rebuildMenu();
    const ModelsApi& models = app_.models();
    pushProgress(first_dream::progressPayload(status, models.choice().modelCheckSeconds, models.choice().provider == "jev",
                                              models.jevKeyWait().nonce.has_value()));

    // Measured after the possible restart above, so a reply that brought progress is judged with a
    // quiet time near 0.
    const double quiet = std::chrono::duration<double>(app_.scheduler().now() - light_.extractionPollStart).count();
    const first_dream::WatchDecision decision = first_dream::decideWatch(status, quiet, foldersReadingFromSetup_ > 0);
    using first_dream::WatchStep;
    switch (decision.step) {
        case WatchStep::handOver:
            stopWatch();
            // The mark on the watch and the page test together keep a second hand-over from
            // starting the birth conversation again.
            if (!watch->birthStarted && currentSetupPage() != "birth-conversation") {
                watch->birthStarted = true;
                loadBirthConversationPage();
                beginBirthConversation();
            }
            return;
        case WatchStep::waitForModel:
            // Waiting for a model counts as reached, so set-up can end now instead of holding the
            // operator on the indexing page.
            changeSession([](SetupSession& s) { s.firstDreamQualified = true; });
            stopWatch();
            revealReadyIfBirthPageGone();
            return;
        case WatchStep::qualify: return qualifyFirstLight();
        case WatchStep::again: return again(kWatchSeconds);
        case WatchStep::finishDream: return finishDream(*watch, status.wakingLine);
        case WatchStep::fail: return showFirstDreamFailure(decision.sentence);
        case WatchStep::offerRecovery:
            // The quiet time is not restarted here, unlike in the stall branch of watchTick, so
            // the offer is repeated every 2 seconds until something changes.
            toPage().answerWith("jevShowRecovery", {});
            return again(kWatchSeconds);
    }
}

void SetupWizard::pushProgress(const Json& payload) {
    // Kept so that revealReadyIfBirthPageGone can hand the same payload to a page drawn after it
    // was sent.
    light_.lastProgress = payload;
    toPage().answer("jevUpdateExtraction", payload);
}

void SetupWizard::qualifyFirstLight() {
    // This flag and the cleared polling flag together make watchTick and watchReply drop whatever
    // is still on its way. The busy text stays for now; handleWakingMoment removes it.
    changeSession([](SetupSession& s) { s.firstDreamQualified = true; });
    light_.extractionPolling = false;
    revealReadyIfBirthPageGone();
}

void SetupWizard::finishDream(const ReadingWatch& watch, const std::string& wakingLine) {
    stopWatch();
    // Outside a first dream the watch just ends: there is no result to announce and no failure to
    // show.
    if (!session().firstDreamRunning) return;
    if (!watch.recognisable) return showFirstDreamFailure(kDidNotMakeMemory);
    changeSession([](SetupSession& s) { s.firstDreamQualified = true; });
    // A closing payload in place of the runtime's last one. Only the written count and the waking
    // line are real; done and total are 0 because the page needs just the finished phase. It also
    // becomes the progress offered again below.
    pushProgress(Json{{"phase", "done"},
                                                    {"done", 0},
                                                    {"total", 0},
                                                    {"written", watch.written},
                                                    {"failed", 0},
                                                    {"running", false},
                                                    {"pending", 0},
                                                    {"recognisable", true},
                                                    {"waking_line", wakingLine},
                                                    {"recent_titles", Json::array()},
                      {"recent", Json::array()}});
    revealReadyIfBirthPageGone();
}

void SetupWizard::revealReadyIfBirthPageGone() { revealReadyIfBirthPageGone(true); }

void SetupWizard::revealReadyIfBirthPageGone(bool askAgain) {
    // Without a main window there is no page to ask, so first light stays qualified and nothing
    // moves on yet.
    if (!session().firstDreamQualified || !app_.shell().mainWindowExists()) return;
    // The page shows the result itself: it is handed the last progress again in case it was drawn after that
    // progress was sent (null before any, which the page passes over).
    toPage().offer(
        "jevUpdateExtraction", {light_.lastProgress}, life_.guard([this, askAgain](bool pageStillThere) {
            onMain(life_.guard([this, pageStillThere, askAgain] {
                // A page that answers takes over from here, and this method does nothing more.
                // Only an absent one makes set-up go on by itself.
                if (pageStillThere) return;
                // A first-light page drawn a moment ago may not have run its script yet: asked once more a
                // second later before set-up moves on.
                const std::string& page = currentSetupPage();
                if (askAgain && (page == "indexing" || page == "birth-conversation")) {
                    // Passing false allows a single repeat. If the page is still silent then, the
                    // last line runs instead of asking for ever.
                    app_.scheduler().after(1.0, life_.guard([this] { revealReadyIfBirthPageGone(false); }));
                    return;
                }
                // completeFirstLight may refuse and show the selection page, so the woken page
                // must not be loaded over it.
                if (completeFirstLight()) loadWokenReadyPage();
            }));
        }));
}

// ---- A failed reading, meeting anyway, restarting ------------------------------------------------------------

void SetupWizard::showFirstDreamFailure(const std::string& text) {
    // Qualification, the running flag and the busy text go together, so that neither a late tick
    // nor the waking moment treats the failed reading as a success.
    changeSession([](SetupSession& s) {
        s.firstDreamQualified = false;
        s.firstDreamRunning = false;
        s.setupBusyText.reset();
    });
    // Opens the way to mayMeetWithoutReading. With polling cleared on the next line, a restart can
    // set up a new watch.
    light_.readingStopped = true;
    light_.extractionPolling = false;
    // Stored in the runtime's status because the indexing and woken pages read their panel text
    // from there, which keeps the sentence when a page is drawn again.
    app_.runtime().noteImportFailedText(text);
    logLine("[setup] first reading stopped: " + text);
    // After a finished set-up the current page keeps its name, and only the progress callback
    // carries the failure.
    if (!app_.supportFiles().onboardingComplete()) setCurrentSetupPage("indexing");
    toPage().answer("jevUpdateExtraction", first_dream::failureObject(text, session().pendingWebChatImportTotal));
    app_.shell().rebuildMenu();
}

// Allowed only on the indexing page after a reading has stopped. The stopped mark is used up, so a
// second call returns false, and true leaves first light qualified for the caller to continue
// with.
bool SetupWizard::mayMeetWithoutReading() {
    if (currentSetupPage() != "indexing" || !light_.readingStopped) return false;
    light_.readingStopped = false;
    light_.extractionPolling = false;
    changeSession([](SetupSession& s) { s.firstDreamQualified = true; });
    return true;
}

void SetupWizard::restartReading() {
    auto handle = life_.guard([this](const Result<Json>& reply) {
        if (!reply) {
            // Nothing was restarted, so the sentence is stored first and then shown where the
            // operator is: as a failed first reading during set-up, otherwise on the home page.
            const std::string sentence = "I could not start reading again: " + reply.error().description();
            app_.runtime().noteImportFailedText(sentence);
            if (!app_.supportFiles().onboardingComplete()) return showFirstDreamFailure(sentence);
            return loadWokenReadyPage();
        }
        // The old failure has to go before a page is loaded below, since both pages draw their
        // panel from this text.
        app_.runtime().noteImportFailedText(std::nullopt);
        // A dreaming engine keeps its state; any other becomes importing, which switches on the
        // home page's panel.
        if (app_.runtime().status().jevState != JevState::dreaming) app_.runtime().noteJevState(JevState::importing);
        if (!app_.supportFiles().onboardingComplete()) {
            // loadReadyPage marks the first dream as running again, so the watch started next
            // works with its stall limit.
            loadReadyPage(true);
            pollExtraction();
        } else {
            loadWokenReadyPage();
        }
    });
    requestOnMain(app_.api(), "/ingest/extract-now", "POST", Json::object(), handle);
}

// ---- The waking moment ---------------------------------------------------------------------------------------

void SetupWizard::handleWakingMoment() {
    onMain(life_.guard([this] {
        // The order matters: completeFirstLight changes pages and clears stored state, so it is
        // called only for a qualified session. A refusal ends the waking here.
        if (!session().firstDreamQualified || !completeFirstLight()) return;
        app_.models().forgetKeyForModelRecovery();
        // Done only after completion was accepted, so the menu rebuilt below no longer shows a
        // busy line.
        changeSession([](SetupSession& s) {
            s.firstDreamRunning = false;
            s.setupBusyText.reset();
        });
        // The engine state's observer holds the machine awake for the work that follows.
        app_.runtime().noteJevState(JevState::healthy);
        app_.platform().host->activate(true);
        if (app_.shell().mainWindowExists()) app_.shell().comeForward();
        app_.shell().rebuildMenu();
        // The hello page is loaded from the callback, once the film has stepped aside, and not
        // directly after this call.
        app_.shell().stepSetupFilmAside(life_.guard([this] { loadHelloPage(); }));
    }));
}

}  // namespace jev
