/*
 * Carries set-up from its imports to the home page: it follows an import run, has the runtime
 * read, polls the reading's status until it is good enough, stalls or fails, then settles which
 * page comes next. The work is a chain of short timed ticks and replies handled on the main
 * thread, and callbacks wrapped by life_.guard are tied to this object's life. What must outlast
 * one tick sits in state_, in a shared ReadingWatch or in the set-up session. The session's
 * firstDreamQualified flag is the hinge: completeFirstLight refuses to end set-up until the watch,
 * or the choice to go on without a reading, has raised it.
 */
#include "setup/road/first_light_step.h"

#include <fstream>

#include "app/features/models_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/log.h"
#include "app/page_answer.h"
#include "app/paths.h"
#include "app/settings.h"
#include "history/import_candidates.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "platform/sound.h"
#include "setup/first_dream.h"
#include "setup/home_sky.h"
#include "setup/runtime_calls.h"
#include "setup/road/first_light_host.h"
#include "setup/road/setup_road.h"
#include "setup/setup_films.h"
#include "setup/setup_host.h"
#include "shell/compact_url.h"
#include "shell/last_view.h"
#include "surfaces/source_registry.h"
#include "updates/release_payload.h"

namespace jev {

namespace {

constexpr double kRequestSeconds = 20;
constexpr double kFollowSeconds = 1.0;
constexpr double kWatchSeconds = 2.0;
constexpr double kResignInSeconds = 1.0;
constexpr const char* kDidNotMakeMemory =
    "I did not make a usable first memory yet. Nothing was deleted; check the model, then try again.";
constexpr const char* kNoSourceYet =
    "Connect or import at least one data source successfully before finishing setup. Your conversation has been kept.";
// The hello listener: its first look, the pause after the page answered and after it did not, and the tries
// before a page that never answered is given up.
constexpr double kHelloFirstTickSeconds = 0.5;
constexpr double kHelloAnsweredSeconds = 5.0;
constexpr double kHelloUnansweredSeconds = 0.5;
// Counts unanswered offers to a page that has not answered yet. With the first look after 0.5 s
// and 0.5 s between tries, 20 misses give the page about 10 seconds plus the time the requests
// take.
constexpr int kHelloMisses = 20;

}  // namespace

// The reply is moved to the main thread before the handler sees it, so handlers may touch state_
// and the pages without a lock. This method does not look at life_ itself: a handler that uses
// this object must come in already wrapped by life_.guard, as the callers here do.
void FirstLightStep::requestOnMain(const std::string& path, const std::string& method, const Json& body,
                                   std::function<void(const Result<Json>&)> handle) {
    host_.requestJSON(path, method, body, kRequestSeconds, [handle = std::move(handle)](Result<Json> reply) mutable {
        onMain([handle, reply = std::move(reply)]() mutable { handle(reply); });
    });
}

// ---- Following the web-chat export import --------------------------------------------------------------------

void FirstLightStep::pollPendingWebChatImport(const std::string&) {
    // The run followed is the one in the session, not the argument. The polling flag goes up
    // before the first tick, so a second call while a follow is under way returns here and does
    // not start a parallel chain.
    const std::optional<std::string> run = road_.session().pendingWebChatImportRunID;
    if (!run || road_.session().webChatImportPolling) return;
    wizard_.changeSetupSession([](SetupSession& s) { s.webChatImportPolling = true; });
    followTick(*run);
}

void FirstLightStep::followTick(const std::string& runID) {
    // The session's run ID doubles as the stop switch. Once it is cleared, as completeFirstLight
    // does, or replaced by another run, the next tick of the old chain finds a mismatch, lowers
    // the flag and schedules nothing more.
    if (road_.session().pendingWebChatImportRunID != runID) {
        wizard_.changeSetupSession([](SetupSession& s) { s.webChatImportPolling = false; });
        return;
    }
    auto handle = life_.guard([this, runID](const Result<Json>& reply) {
        if (!reply) return followReceiptLost(reply.error().description());
        const first_dream::ImportRun run =
            first_dream::readImportRun(reply.value(), road_.session().pendingWebChatImportTotal);
        // The receipt is written as soon as one item is in, not at the end of the run, because
        // hasOnboardingSourceReceipt needs it before set-up may finish. A run "r7" leaves
        // "web-export:r7"; it is written again on later replies with the same value.
        if (run.done > 0) host_.updateStateFile(Json{{"onboarding_source_receipt", "web-export:" + runID}});
        const ImportGate gate = first_dream::importGateOf(run);
        onMain(life_.guard([this, gate] { road_.updateImportGate(gate); }));
        // The runtime may begin reading while the import still runs. The watch then starts beside
        // the follow, and extractionPolling keeps later replies from starting another.
        if (run.extractionStarted && !state_.extractionPolling) road_.pollExtraction();
        if (!run.finished()) {
            light_.scheduler().after(kFollowSeconds, life_.guard([this, runID] { followTick(runID); }));
            return;
        }
        wizard_.changeSetupSession([](SetupSession& s) { s.webChatImportPolling = false; });
        // A finished run that brought something in leads to the reading, unless the runtime has
        // started it already. A finished run with done at 0 leaves nothing to read and is shown as
        // a failure, with the run's first error in the sentence.
        if (run.done != 0) {
            if (!run.extractionStarted && !state_.extractionPolling) road_.beginExtraction();
            return;
        }
        road_.showFirstDreamFailure(first_dream::nothingImportedSentence(run.firstError));
    });
    requestOnMain("/chat/import-export/" + runID, "GET", Json(), handle);
}

// One failed receipt request ends the follow, but not necessarily set-up: the reading's own status
// is asked first. If reading is under way the watch takes over; only when it is not, or when that
// request fails too, is the failure shown.
void FirstLightStep::followReceiptLost(const std::string& errorMessage) {
    auto handle = life_.guard([this, errorMessage](const Result<Json>& status) {
        wizard_.changeSetupSession([](SetupSession& s) { s.webChatImportPolling = false; });
        if (status && first_dream::readingUnderWay(status.value())) {
            road_.pollExtraction();
            return;
        }
        road_.showFirstDreamFailure(first_dream::receiptLostSentence(host_.displayName(), errorMessage));
    });
    requestOnMain("/ingest/extraction-status", "GET", Json(), handle);
}

// ---- Starting the reading and its watch ------------------------------------------------------------------------

void FirstLightStep::beginExtraction() {
    // The indexing page is drawn only if no first dream is running, since loadReadyPage(true) also
    // lowers firstDreamQualified and would undo what a running one had reached.
    onMain(life_.guard([this] {
        if (!road_.session().firstDreamRunning) road_.loadReadyPage(true);
    }));
    // Lowered so that pollExtraction, called when the answer arrives, does not return at its guard
    // and sets up a new watch with a new stall clock.
    state_.extractionPolling = false;
    const Json body = first_dream::extractNowBody(host_.models().choice().modelCheckSeconds);
    // Whatever the answer, the watch starts.
    requestOnMain("/ingest/extract-now", "POST", body, life_.guard([this](const Result<Json>&) { road_.pollExtraction(); }));
}

// Starts a watch unless one is marked as running. extractionPollStart is not the start of the
// whole reading for long: it is moved forward whenever progress is seen, so it measures silence.
// The watch object is shared with the pending callbacks, which keeps it alive between ticks.
void FirstLightStep::pollExtraction() {
    if (state_.extractionPolling) return;
    state_.extractionPolling = true;
    state_.extractionPollStart = light_.scheduler().now();
    state_.watch = std::make_shared<ReadingWatch>();
    watchTick(state_.watch);
}

// Lowers the flag and clears the busy line, but cancels no scheduled tick. A tick or reply still
// pending ends at the check that opens watchTick and watchReply, which also needs
// firstDreamQualified to be set.
void FirstLightStep::stopWatch() {
    state_.extractionPolling = false;
    road_.setSetupBusyText(std::nullopt);
    light_.rebuildMenu();
}

void FirstLightStep::watchTick(std::shared_ptr<ReadingWatch> watch) {
    if (road_.session().firstDreamQualified && !state_.extractionPolling) return;
    Scheduler& scheduler = light_.scheduler();
    if (road_.session().firstDreamRunning) {
        // Seconds since the progress signature last changed. This is checked before a new request
        // goes out, so a runtime that has stopped replying still runs into the limit.
        const double quiet = std::chrono::duration<double>(scheduler.now() - state_.extractionPollStart).count();
        if (quiet > watch->stallLimit) {
            // With nothing recognisable and nothing ready, the page is offered recovery and the
            // clock starts again, so the offer returns only after another full limit of silence.
            // With the default limit, 241 quiet seconds bring the offer, and the tick two seconds
            // later goes back to asking. Otherwise the dream is closed with what the watch last
            // recorded, and finishDream still demands a recognisable result.
            if (!watch->recognisable && !watch->ready) {
                light_.page().answerWith("jevShowRecovery", {});
                state_.extractionPollStart = scheduler.now();
                scheduler.after(kWatchSeconds, life_.guard([this, watch] { watchTick(watch); }));
            } else {
                finishDream(*watch, "");
            }
            return;
        }
    }
    auto handle = life_.guard([this, watch](const Result<Json>& reply) { watchReply(watch, reply); });
    requestOnMain("/ingest/extraction-status", "GET", Json(), handle);
}

void FirstLightStep::watchReply(std::shared_ptr<ReadingWatch> watch, const Result<Json>& reply) {
    // The reading may have been qualified and the watch stopped while this request was out. A late
    // reply must then not redraw progress or schedule another tick.
    if (road_.session().firstDreamQualified && !state_.extractionPolling) return;
    Scheduler& scheduler = light_.scheduler();
    auto again = [this, watch, &scheduler](double seconds) {
        scheduler.after(seconds, life_.guard([this, watch] { watchTick(watch); }));
    };
    if (!reply) {
        const std::string& message = reply.error().description();
        // A refused session is recognised by the text of the error, so this depends on the wording
        // "HTTP 401" or "HTTP 403". The session is renewed and the watch goes on a second later
        // whatever the renewal reports; a renewal that failed shows up as another refusal.
        if (message.find("HTTP 401") != std::string::npos || message.find("HTTP 403") != std::string::npos) {
            auto resume = life_.guard([this, watch] {
                light_.scheduler().after(kResignInSeconds, life_.guard([this, watch] { watchTick(watch); }));
            });
            light_.ensureResidentSession(true, [resume](bool) { onMain(resume); });
        } else {
            // Other failures are retried without touching extractionPollStart, so repeated
            // failures count as silence and lead to the stall limit in watchTick.
            again(kWatchSeconds);
        }
        return;
    }
    const first_dream::ReadingStatus status = first_dream::readReadingStatus(reply.value());
    // Phases other than these two leave the stop mark and its cause as they were. Only a reading
    // seen extracting again clears them, and until then mayMeetWithoutReading can make use of the
    // mark.
    if (status.phase == "error") {
        state_.readingFailureCause = status.errorCause;
        state_.readingStopped = true;
    } else if (status.phase == "extracting") {
        state_.readingFailureCause.clear();
        state_.readingStopped = false;
    }
    const std::string signature = first_dream::progressSignature(status);
    // Any change in the signature counts as progress and restarts the stall clock. Replies that
    // repeat the same signature leave it alone, so a runtime that answers promptly without
    // advancing is still found to be stalled.
    if (signature != watch->signature) {
        watch->signature = signature;
        state_.extractionPollStart = scheduler.now();
    }
    // Kept on the watch because the next tick may have to judge a stall, or close the dream,
    // before any new reply is in. The stall limit is worked out from its previous value and the
    // seconds per session reported, so it can change as the reading goes on.
    watch->written = status.written;
    watch->ready = status.ready;
    watch->stallLimit = first_dream::stallLimit(watch->stallLimit, status.secondsPerSession);
    watch->recognisable = status.recognisable;
    road_.setSetupBusyText(first_dream::readingBusyLine(status));
    light_.rebuildMenu();
    const ModelsApi& models = host_.models();
    pushProgress(first_dream::progressPayload(status, models.choice().modelCheckSeconds, models.choice().provider == "jev",
                                              models.jevKeyWait().nonce.has_value()));
    askGlimmers();

    // Measured after the possible restart above: a reply that brought progress is judged with a
    // silence near zero, not with the time that passed before it.
    const double quiet = std::chrono::duration<double>(scheduler.now() - state_.extractionPollStart).count();
    const first_dream::WatchDecision decision =
        first_dream::decideWatch(status, quiet, wizard_.foldersReadingFromSetup() > 0);
    using first_dream::WatchStep;
    switch (decision.step) {
        // The watch ends here in either case. The birthStarted mark and the page check together
        // keep the birth conversation from being loaded and begun a second time over one already
        // showing.
        case WatchStep::handOver:
            stopWatch();
            if (!watch->birthStarted && road_.currentSetupPage() != "birth-conversation") {
                watch->birthStarted = true;
                road_.loadBirthConversationPage();
                road_.beginBirthConversation();
            }
            return;
        // Set-up counts as qualified although the model is still awaited. The flag is raised first
        // because revealReadyIfBirthPageGone does nothing without it.
        case WatchStep::waitForModel:
            wizard_.changeSetupSession([](SetupSession& s) { s.firstDreamQualified = true; });
            stopWatch();
            revealReadyIfBirthPageGone();
            return;
        case WatchStep::qualify: return qualifyFirstLight();
        case WatchStep::again: return again(kWatchSeconds);
        case WatchStep::finishDream: return finishDream(*watch, status.wakingLine);
        case WatchStep::fail: return road_.showFirstDreamFailure(decision.sentence);
        // Unlike the stall branch in watchTick, this leaves the stall clock running and keeps
        // asking at the usual pace.
        case WatchStep::offerRecovery:
            light_.page().answerWith("jevShowRecovery", {});
            return again(kWatchSeconds);
    }
}

// The payload is kept before it is sent, so revealReadyIfBirthPageGone can hand it over again to a
// page that was not ready to receive it.
void FirstLightStep::pushProgress(const Json& payload) {
    state_.lastProgress = payload;
    light_.page().answer("jevUpdateExtraction", payload);
}

void FirstLightStep::askGlimmers() {
    // Not awaited by the watch. While one request is out the next tick asks for none: two requests from the same
    // cursor would push the same rows twice, and a late answer could move the cursor back.
    if (state_.glimmersAsked) return;
    state_.glimmersAsked = true;
    const std::int64_t since = state_.birthGlimmerSince;
    requestOnMain(first_dream::glimmersAfter(since), std::string(RuntimeCalls::kGlimmers.method), Json(),
                  life_.guard([this, since](const Result<Json>& reply) {
                      // Lowered before the reply is examined, so a failed request does not block
                      // later ones. The cursor moves only when there is something to push; after a
                      // failure or an empty step the next tick asks again from the same place.
                      state_.glimmersAsked = false;
                      if (!reply) return;
                      const first_dream::GlimmerStep step = first_dream::glimmerStep(reply.value(), since);
                      if (!step.push) return;
                      state_.birthGlimmerSince = step.since;
                      light_.page().answer("jevUpdateGlimmers", *step.push);
                  }));
}

// Ends the watch by lowering the flag directly, not through stopWatch, so the busy line is left
// standing and the menu is not rebuilt here.
void FirstLightStep::qualifyFirstLight() {
    wizard_.changeSetupSession([](SetupSession& s) { s.firstDreamQualified = true; });
    state_.extractionPolling = false;
    revealReadyIfBirthPageGone();
}

// Closes a reading that is done or has gone quiet. The watch is stopped in every case; if the
// first dream is no longer running, nothing else happens. A result that is not recognisable
// becomes a failure even if the runtime called it ready.
void FirstLightStep::finishDream(const ReadingWatch& watch, const std::string& wakingLine) {
    stopWatch();
    if (!road_.session().firstDreamRunning) return;
    if (!watch.recognisable) return road_.showFirstDreamFailure(kDidNotMakeMemory);
    wizard_.changeSetupSession([](SetupSession& s) { s.firstDreamQualified = true; });
    // A closing progress in the shape of the earlier ones, with the written count from the watch
    // and the other counts at zero. It must be pushed before the reveal below, which offers the
    // last payload again.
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

// Asks the page to take the result, and moves set-up on only if nobody answers. An answer ends the
// matter here, leaving the next move to the page. Starting from 60, an unanswering first-light
// page is offered the result 61 times, once at the start and 60 times after a one-second wait; any
// other page is passed over at the first miss.
void FirstLightStep::revealReadyIfBirthPageGone(int asksLeft) {
    if (!road_.session().firstDreamQualified || !light_.mainWindowExists()) return;
    // The page shows the result itself: it is handed the last progress again in case it was drawn after that
    // progress was sent (null before any, which the page passes over).
    light_.page().offer(
        "jevUpdateExtraction", {state_.lastProgress}, life_.guard([this, asksLeft](bool pageStillThere) {
            onMain(life_.guard([this, pageStillThere, asksLeft] {
                if (pageStillThere) return;
                // A first-light page drawn a moment ago may not have run its script yet: asked again a second
                // later before set-up moves on.
                const std::string& page = road_.currentSetupPage();
                if (asksLeft > 0 && (page == "indexing" || page == "birth-conversation")) {
                    light_.scheduler().after(1.0,
                                             life_.guard([this, asksLeft] { revealReadyIfBirthPageGone(asksLeft - 1); }));
                    return;
                }
                // completeFirstLight may refuse because no source has delivered. It has then
                // loaded the selection page itself, and the home page must not be drawn over it.
                if (road_.completeFirstLight()) road_.loadWokenReadyPage();
            }));
        }));
}

// ---- A failed reading, meeting anyway, restarting ------------------------------------------------------------

void FirstLightStep::showFirstDreamFailure(const std::string& text) {
    // Lowering firstDreamQualified makes completeFirstLight refuse, so a failed reading cannot end
    // set-up by itself. The readingStopped mark set below is what lets mayMeetWithoutReading raise
    // it again.
    wizard_.changeSetupSession([](SetupSession& s) {
        s.firstDreamQualified = false;
        s.firstDreamRunning = false;
        s.setupBusyText.reset();
    });
    state_.readingStopped = true;
    state_.extractionPolling = false;
    light_.runtime().noteImportFailedText(text);
    logLine("[setup] first reading stopped: " + text);
    // During set-up the page is named "indexing" because mayMeetWithoutReading accepts no other.
    // Once onboarding is complete the current page name is left alone.
    if (!host_.onboardingComplete()) road_.setCurrentSetupPage("indexing");
    // Sent directly and not through pushProgress, so lastProgress keeps the last real progress and
    // the failure is not offered again by a later reveal.
    light_.page().answer("jevUpdateExtraction", first_dream::failureObject(text, road_.session().pendingWebChatImportTotal));
    light_.rebuildMenu();
}

// Permits going on without a reading, once for each stop: the mark is used up, so a second call
// returns false until a reading stops again. On success firstDreamQualified is raised, which lets
// completeFirstLight pass its first check.
bool FirstLightStep::mayMeetWithoutReading() {
    if (road_.currentSetupPage() != "indexing" || !state_.readingStopped) return false;
    state_.readingStopped = false;
    state_.extractionPolling = false;
    wizard_.changeSetupSession([](SetupSession& s) { s.firstDreamQualified = true; });
    return true;
}

// Asks for the reading again after a stop. In contrast to beginExtraction, a failed request is
// reported: as a first-dream failure during set-up, or as text on the home page once onboarding is
// complete.
void FirstLightStep::restartReading() {
    auto handle = life_.guard([this](const Result<Json>& reply) {
        RuntimeApi& runtime = light_.runtime();
        if (!reply) {
            const std::string sentence = "I could not start reading again: " + reply.error().description();
            runtime.noteImportFailedText(sentence);
            if (!host_.onboardingComplete()) return road_.showFirstDreamFailure(sentence);
            return road_.loadWokenReadyPage();
        }
        runtime.noteImportFailedText(std::nullopt);
        // A runtime already dreaming keeps that state; in any other state it is marked as
        // importing, which makes the home page's panel show as active.
        if (runtime.status().jevState != JevState::dreaming) runtime.noteJevState(JevState::importing);
        // Only set-up gets the indexing page and a watch. The page comes first because drawing it
        // marks the first dream as running, and the watch's stall check and finishDream both
        // depend on that.
        if (!host_.onboardingComplete()) {
            road_.loadReadyPage(true);
            road_.pollExtraction();
        } else {
            road_.loadWokenReadyPage();
        }
    });
    requestOnMain("/ingest/extract-now", "POST", Json::object(), handle);
}

// ---- The waking moment and the end of set-up ------------------------------------------------------------------

void FirstLightStep::handleWakingMoment() {
    onMain(life_.guard([this] {
        // The check has an effect of its own: without a delivered source, completeFirstLight sends
        // the user to the selection page. Nothing below, from forgetting the key to the welcome
        // e-mail, may happen then.
        if (!road_.session().firstDreamQualified || !road_.completeFirstLight()) return;
        host_.models().forgetKeyForModelRecovery();
        wizard_.changeSetupSession([](SetupSession& s) {
            s.firstDreamRunning = false;
            s.setupBusyText.reset();
        });
        // The engine state's observer holds the machine awake for the work that follows.
        light_.runtime().noteJevState(JevState::healthy);
        light_.bringForward();
        light_.rebuildMenu();
        light_.sendWelcomeEmail();
        // The hello page waits for the film to have stepped aside, and is loaded from that
        // callback.
        light_.stepSetupFilmAside(life_.guard([this] { road_.loadHelloPage(); }));
    }));
}

bool FirstLightStep::hasOnboardingSourceReceipt() {
    const auto dir = light_.deployDir();
    if (!dir) return false;
    std::ifstream in(*dir / ".jev-domo-state.json");
    if (!in) return false;
    // Parsing is told not to throw: broken JSON gives a discarded value, which is not an object
    // and so counts as no receipt. A missing folder or file, a receipt that is not text and an
    // empty string also count as none.
    const Json state = Json::parse(in, nullptr, false);
    if (!state.is_object()) return false;
    const auto receipt = state.find("onboarding_source_receipt");
    return receipt != state.end() && receipt->is_string() && !receipt->get<std::string>().empty();
}

bool FirstLightStep::completeFirstLight() {
    if (!road_.session().firstDreamQualified) return false;
    // Set-up may end only if one of four things holds: onboarding was completed before, surfaces
    // are being restored, a source has left its receipt, or the wakes-empty setting is on. If none
    // does, the qualification is withdrawn, so a repeated call stops at the first check, and the
    // user returns to the choice of sources.
    if (!host_.onboardingComplete() && !road_.restoringSurfaces() && !hasOnboardingSourceReceipt() &&
        !host_.defaults().boolValue(SetupKeys::kWakesEmpty).value_or(false)) {
        wizard_.changeSetupSession([](SetupSession& s) {
            s.firstDreamQualified = false;
            s.firstDreamRunning = false;
            s.setupBusyText.reset();
        });
        light_.loadSelectionPage(kNoSourceYet);
        return false;
    }
    road_.setCurrentSetupPage("ready");
    // Clearing the run ID also ends an import follow that is still ticking, since followTick
    // compares against it.
    wizard_.changeSetupSession([](SetupSession& s) {
        s.pendingWebChatImportRunID.reset();
        s.pendingWebChatImportProvider.clear();
        s.pendingWebChatImportTotal = 0;
        s.webChatImportPolling = false;
        s.birthState = BirthConversationState{};
        s.birthQuestionText.clear();
    });
    // Brings the state file into line with the session just cleared, with empty strings and zeros
    // standing for no value.
    host_.updateStateFile(Json{{"pending_web_import_run_id", ""},
                               {"pending_web_import_provider", ""},
                               {"pending_web_import_total", 0},
                               {"birth_session_id", 0},
                               {"birth_question_id", ""},
                               {"birth_question_text", ""},
                               {"birth_awaiting_soul", false}});
    return true;
}

// The wish to land in the chat is good for one landing: reading it removes the setting, and the
// next call answers "memories". Call this only when the view is really about to be shown.
std::string FirstLightStep::firstLandingView() {
    Defaults& defaults = host_.defaults();
    if (defaults.boolValue(SetupKeys::kLandInChat).value_or(false)) {
        defaults.remove(SetupKeys::kLandInChat);
        return "chat";
    }
    return "memories";
}

// ---- The indexing page and its continuation -------------------------------------------------------------------

void FirstLightStep::loadReadyPage(bool firstDream) {
    // The rest draws pages and reads flags that belong to the main thread, so a call from
    // elsewhere is posted there and returns before anything is drawn.
    if (!isMainThread()) {
        onMain(life_.guard([this, firstDream] { road_.loadReadyPage(firstDream); }));
        return;
    }
    // Named before the recovery-key check below, so the name is "indexing" even while the offer
    // holds the page back. The offer's callback relies on that name to tell whether set-up has
    // moved on.
    road_.setCurrentSetupPage(firstDream ? "indexing" : "ready");
    light_.ensureStatusItem();
    RestoreApi& restore = light_.restore();
    RuntimeApi& runtime = light_.runtime();
    if (restore.state().recoveryKeyHolding) return;
    if (!firstDream) {
        light_.verifyRecordedSurfaces();
        if (host_.onboardingComplete()) {
            // The way in is worked out while the pending entry is still there; only then are the
            // entry and the night mark cleared, so one entry opens the compact window once.
            // Without a way in, nothing is used up and the home page is loaded.
            const auto way = LanternWayIn::wayIn(runtime.status().pendingEntry, host_.defaults(), light_.scheduler().now());
            if (way) {
                const std::string view = road_.firstLandingView();
                runtime.clearPendingEntry();
                host_.defaults().remove(LanternLastView::kNightEndedAtKey);
                light_.showCompactWindow(view, way->first);
                return;
            }
        }
        road_.loadWokenReadyPage();
        return;
    }
    if (!restore.state().recoveryKeyChecked) {
        restore.noteRecoveryKeyOffered();
        restore.offerRecoveryKey(false, life_.guard([this] {
            onMain(life_.guard([this] {
                // The hold has to go first: with it in place, the loadReadyPage call below would
                // return before drawing anything.
                light_.restore().releaseRecoveryKeyHold();
                // The reading may have moved set-up on while the offer held the page (the first conversation
                // once nothing was there to read): only the page the hold kept, or the key's own page, is
                // followed by the ready page.
                const std::string page = road_.currentSetupPage();
                if (page != "indexing" && page != "recovery-key") return;
                // Raised only around this one call. It works because the call is already on the
                // main thread and runs to its end at once; if it were posted instead, the flag
                // would be down again by the time the page was drawn.
                resumingAfterRecoveryKey_ = true;
                road_.loadReadyPage(true);
                resumingAfterRecoveryKey_ = false;
            }));
        }));
        return;
    }
    // A new first dream starts unqualified; one that began while the offer held the page keeps what it reached.
    if (!resumingAfterRecoveryKey_) wizard_.changeSetupSession([](SetupSession& s) { s.firstDreamQualified = false; });
    road_.noteFirstDreamRunning(true);
    runtime.leavePendingEntry({"install", ""});
    logLine("[setup] page: indexing");
    const SetupFilms::FilmPlaces places = SetupFilms::filmPlaces(light_.localOnly());
    wizard_.showSetupPage(Pages::IndexingView{host_.displayName(), road_.session().operatorName,
                                              Pages::DreamingPanel{runtime.status().importFailedText, true},
                                              SetupFilms::howToFilm(places, road_.personaChoice().value_or(false)),
                                              road_.orderedLaunchSurfaceIDs(), road_.onboardingSurfaceFailures()});
}

// Shows the indexing page, then picks where the first reading gets its material. A pending
// web-chat import comes first and is followed unless it already is. Otherwise the chosen sources
// are searched in the background: anything found is imported, and an empty result goes straight to
// the reading.
void FirstLightStep::continueToFirstDream() {
    road_.loadReadyPage(true);
    if (const auto run = road_.session().pendingWebChatImportRunID) {
        if (!road_.session().webChatImportPolling) road_.pollPendingWebChatImport(*run);
        return;
    }
    const std::set<std::string> ids = road_.onboardingImportIDs();
    collectImportCandidatesInBackground(life_.weak(), ids, life_.guard([this, ids](std::vector<ImportCandidate> found) {
        if (!found.empty())
            road_.startSelectedImports(ids, true);
        else
            road_.beginExtraction();
    }));
}

// ---- The woken home page ---------------------------------------------------------------------------------------

void FirstLightStep::loadWokenReadyPage() {
    // Marks the first dream as over before the page is drawn. A finishDream that arrives later
    // then stops its watch and leaves the page alone.
    road_.noteFirstDreamRunning(false);
    const RuntimeStatus& status = light_.runtime().status();
    const JevState state = status.jevState;
    Pages::WokenView view{host_.displayName(), state == JevState::dreaming,
                          Pages::DreamingPanel{status.importFailedText,
                                               state == JevState::importing || state == JevState::dreaming},
                          road_.orderedLaunchSurfaceIDs(),
                          host_.defaults().boolValue(SetupKeys::kBirthEmptyImports).value_or(false)};
    view.failures = road_.onboardingSurfaceFailures();
    // Only just after an update does the page get the version and note. A missing snapshot is
    // replaced by an empty object, so they are still worked out from the build and the bundled
    // resources.
    if (light_.runtime().takeUpdateJustLanded()) {
        const std::string build = light_.bundledAppVersion();
        const Json snapshot = home_sky::readSnapshot(applicationSupportURL()).value_or(Json::object());
        const home_sky::BackOn back = home_sky::backOnOf(updateReleasePayload(snapshot, build, resourcesDir()), build);
        view.backOn = back.version;
        view.note = back.note;
    }
    const std::optional<Json> sky = homeSkySnapshot();
    // With the replace handler, invalid UTF-8 in the snapshot becomes replacement characters; the
    // default handler would throw and the home page would not be drawn.
    if (sky) view.sky = sky->dump(-1, ' ', false, Json::error_handler_t::replace);
    logLine(std::string("[setup] page: woken") + (sky ? " (sky from the update snapshot)" : ""));
    wizard_.showSetupPage(view);
    // Asked after the page is shown, since the reply is pushed into it, and only when the snapshot
    // gave no sky to draw.
    if (!sky) feedHomeSky();
}

std::optional<Json> FirstLightStep::homeSkySnapshot() {
    const std::optional<Json> snapshot = home_sky::readSnapshot(applicationSupportURL());
    return snapshot ? home_sky::skyOf(*snapshot) : std::nullopt;
}

void FirstLightStep::feedHomeSky() {
    // Asked once per drawing; a reply that finds the page without its glimmer function is dropped.
    host_.requestJSON(home_sky::glimmersPath(), std::string(RuntimeCalls::kGlimmers.method), Json(),
                      RuntimeCalls::kGlimmers.timeout, [this, life = life_.weak()](Result<Json> reply) {
        // Only the push moves to the main thread. Nothing is asked again.
        if (!reply) return logLine("[setup] home sky: the glimmers could not be read: " + reply.error().description());
        const auto push = home_sky::glimmerPush(reply.value());
        if (!push) return logLine("[setup] home sky: no glimmers yet");
        onMain([this, life, push] {
            // This callback is not wrapped by life_.guard, so the token is tested here, on the
            // main thread, before light_ is touched. The failure lines above use nothing of this
            // object.
            if (life.alive()) light_.page().answer("jevUpdateGlimmers", *push);
        });
    });
}

void FirstLightStep::playJevWakingSound() {
    Sound& sound = light_.sound();
    // A file that is absent and a file that will not play both end at the system sound.
    if (const auto file = home_sky::wakingSoundFile(resourcesDir()))
        if (sound.playFile(*file, home_sky::kWakingSoundVolume)) return;
    sound.playSystemSound(home_sky::kWakingSystemSound);
}

// ---- The hello page and its listener ---------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> FirstLightStep::connectedToolNames() {
    // Gives pairs of id and display name in launch order. One id can yield two entries: with the
    // Claude desktop app present, "claude-code" then "codex" becomes Claude Code, Claude, Codex.
    // Ids not named here take their name from the source registry.
    const bool claudeApp = host_.claudeDesktopPresent();
    std::vector<std::pair<std::string, std::string>> tools;
    for (const std::string& id : road_.orderedLaunchSurfaceIDs()) {
        if (id == "claude-code") {
            tools.emplace_back("claude-code", "Claude Code");
            if (claudeApp) tools.emplace_back("claude-desktop", "Claude");
        } else if (id == "claude" || id == "claude-desktop") {
            tools.emplace_back(id, "Claude");
        } else if (id == "codex") {
            tools.emplace_back("codex", "Codex");
        } else if (id == "vscode") {
            tools.emplace_back("vscode", "VS Code");
        } else {
            tools.emplace_back(id, SourceRegistry::displayName(id));
        }
    }
    return tools;
}

void FirstLightStep::loadHelloPage() {
    light_.runtime().clearPendingEntry();
    Defaults& defaults = host_.defaults();
    defaults.setBool("jevSetUpCardOwed", true);
    Pages::HelloView view;
    view.jev = host_.displayName();
    view.operatorName = road_.session().operatorName;
    for (const auto& [id, name] : road_.connectedToolNames()) view.tools.push_back(name);
    // An absent setting becomes a null value, which is not an object, so the waitlist mark is
    // shown only for a stored record.
    view.waitlist = defaults.value(CompactURL::kFreeWaitlistKey).value_or(Json()).is_object();
    view.noHistory = defaults.boolValue(SetupKeys::kBirthEmptyImports).value_or(false);
    logLine("[setup] page: hello");
    wizard_.showSetupPage(view);
    listenWhileHelloShows();
}

void FirstLightStep::listenWhileHelloShows() {
    // Each drawing of the page takes a new number, and ticks carrying an older one end themselves.
    // If the page is drawn twice, the ticks of listener 1 find 2 here and stop, so two listeners
    // never run side by side for long.
    const int generation = ++state_.helloListening;
    road_.noteHelloOnScreen(true);
    // seen: the page answered at least once; misses: unanswered tries left before it ever answered.
    auto cells = std::make_shared<std::pair<bool, int>>(false, kHelloMisses);
    light_.scheduler().after(kHelloFirstTickSeconds,
                             life_.guard([this, generation, cells] { helloTick(generation, cells); }));
}

void FirstLightStep::helloTick(int generation, std::shared_ptr<std::pair<bool, int>> cells) {
    if (state_.helloListening != generation || !light_.mainWindowExists()) return;
    // Nobody reads the page while the window is hidden or minimised: the next question waits until it is back on
    // screen, and is asked then at once.
    if (!light_.mainWindowOnScreen()) {
        light_.whenMainWindowOnScreen(life_.guard([this, generation, cells] { helloTick(generation, cells); }));
        return;
    }
    auto handle = life_.guard([this, generation, cells](const Result<Json>& reply) {
        // The page may have been drawn again, or the window closed, while the request was out, so
        // both are checked once more before the page is asked.
        if (state_.helloListening != generation) return;
        // A failed request still leads to an offer, made from no status at all. The offer also
        // tests whether the page is there, and that must not depend on the runtime answering.
        const Json learned = first_dream::helloLearned(reply ? std::optional<Json>(reply.value()) : std::nullopt);
        if (!light_.mainWindowExists()) return;
        light_.page().offer(
            "jevHelloLearned", {learned}, life_.guard([this, generation, cells](bool answered) {
                onMain(life_.guard([this, generation, cells, answered] {
                    if (answered) {
                        cells->first = true;
                        light_.scheduler().after(kHelloAnsweredSeconds, life_.guard([this, generation, cells] {
                                                     helloTick(generation, cells);
                                                 }));
                        return;
                    }
                    cells->second -= 1;
                    // Before the first answer a page may miss 20 times, as its script may still be
                    // loading. After it has answered once, a single miss means it has gone: with
                    // 20 tries left, the count drops to 19 and listening still ends.
                    if (cells->second <= 0 || cells->first) {
                        road_.noteHelloOnScreen(false);
                        return;
                    }
                    light_.scheduler().after(kHelloUnansweredSeconds, life_.guard([this, generation, cells] {
                                                 helloTick(generation, cells);
                                             }));
                }));
            }));
    });
    requestOnMain("/ingest/extraction-status", "GET", Json(), handle);
}

}  // namespace jev
