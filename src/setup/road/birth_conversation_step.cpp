/*
 * Runs the birth conversation from its first question to the wake. Beginning, answering and
 * skipping each send a request through birthRequest, write the reply into the set-up session, save
 * the state file and then offer the next question to the page. When the questions end, or
 * beginning or answering fails, control goes through enterBirthPause and postBirthComplete to a
 * status poll, which runs until the runtime reports ready. The session is the shared state: each
 * step changes it first, because both the saving and the page payload read it back. Replies are
 * handled on the main thread and dropped once the step is gone.
 */
#include "setup/road/birth_conversation_step.h"

#include <limits>

#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/log.h"
#include "app/page_answer.h"
#include "app/url_text.h"
#include "pages/setup/birth_conversation_page.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/road/birth_conversation_host.h"
#include "setup/road/setup_road.h"
#include "setup/setup_host.h"

namespace jev {

namespace {

constexpr const char* kBase = "/onboarding/birth-conversation/";

// The status is looked for in the error's text, so "HTTP 401" or "HTTP 403" counts wherever it
// stands in the message. An error without either, such as "HTTP 500", goes straight to the caller
// without a new sign-in.
bool authRefused(const SetupRequestError& error) {
    return error.message.find("HTTP 401") != std::string::npos || error.message.find("HTTP 403") != std::string::npos;
}

}  // namespace

namespace BirthReplies {

std::string text(const Json& reply, const char* key) {
    if (!reply.is_object()) return "";
    const auto it = reply.find(key);
    // The type is checked before get, which throws on a mismatch; a number or null under the key
    // therefore reads as "".
    return it != reply.end() && it->is_string() ? it->get<std::string>() : "";
}

bool flag(const Json& reply, const char* key) {
    if (!reply.is_object()) return false;
    const auto it = reply.find(key);
    // A 1 or the string "true" is not a Boolean and reads as false.
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::int64_t> sessionID(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const auto it = reply.find("session_id");
    if (it == reply.end()) return std::nullopt;
    // The unsigned case comes first because is_number_integer is true for unsigned values as well.
    // Parsed numbers without a minus sign arrive here: 42 gives 42, while 0 and
    // 9223372036854775808, one above the signed maximum, give none instead of wrapping to a
    // negative id.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v == 0 || v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    // Signed values: -3 is refused here, and a fraction or 7.0 is no integer to the library, so it
    // falls through to none.
    if (it->is_number_integer() && it->get<std::int64_t>() > 0) return it->get<std::int64_t>();
    return std::nullopt;
}

bool skipContinues(const Json& reply) {
    if (!reply.is_object()) return false;
    const auto done = reply.find("done");
    const auto id = reply.find("next_question_id");
    const auto text = reply.find("next_question_text");
    return done != reply.end() && done->is_boolean() && !done->get<bool>() && id != reply.end() && id->is_string() &&
           text != reply.end() && text->is_string();
}

}  // namespace BirthReplies

// The scheduler is reached through birth_, so that host must outlive this step.
BirthConversationStep::~BirthConversationStep() {
    if (pollTimer_) birth_.scheduler().cancel(pollTimer_);
}

// ---- The page ---------------------------------------------------------------------------------------------------

void BirthConversationStep::loadBirthConversationPage() {
    // Off the main thread the call starts again on it through road_, since everything below
    // touches the session and the page.
    if (!isMainThread()) {
        onMain(life_.guard([this] { road_.loadBirthConversationPage(); }));
        return;
    }
    // pushBirthNext stops re-offering as soon as the current page has another name, so this name
    // must be set before a question is offered.
    road_.setCurrentSetupPage("birth-conversation");
    birth_.ensureStatusItem();
    // Stays false until the poll sees the runtime ready and sets it together with woken.
    wizard_.changeSetupSession([](SetupSession& s) { s.firstDreamQualified = false; });
    road_.noteFirstDreamRunning(true);
    birth_.runtime().leavePendingEntry({"install", ""});
    const SetupSession& s = road_.session();
    logLine("[setup] page: birth-conversation");
    wizard_.showSetupPage(Pages::BirthConversationView{
        host_.displayName(), s.operatorName, s.birthQuestionText, road_.orderedLaunchSurfaceIDs(),
        host_.defaults().boolValue(SetupKeys::kBirthEmptyImports).value_or(false), road_.onboardingSurfaceFailures()});
}

Json BirthConversationStep::questionPayload(const std::string& acknowledgement) const {
    const SetupSession& s = road_.session();
    return Json{{"question_id", s.birthState.currentQuestionID.value_or("")},
                {"question_text", s.birthQuestionText},
                {"acknowledgement_text", acknowledgement}};
}

// Each refused offer schedules another with one try fewer, and the last is made at tries 1. With
// 20 tries 0.25 seconds apart that is 20 offers and 19 waits, about 4.75 seconds, unless the
// operator leaves the page earlier.
void BirthConversationStep::pushBirthNext(const Json& payload, int tries) {
    birth_.page().offer("jevBirthNext", {payload}, life_.guard([this, payload, tries](bool taken) {
        if (taken || tries < 2 || road_.currentSetupPage() != "birth-conversation") return;
        birth_.scheduler().after(kOfferSeconds, life_.guard([this, payload, tries] { pushBirthNext(payload, tries - 1); }));
    }));
}

// ---- Beginning, answering, skipping ------------------------------------------------------------------------------

void BirthConversationStep::beginBirthConversation() {
    const BirthConversationState state = road_.session().birthState;
    // The questions were already over when the state was saved, so none is asked again: completion
    // is reported once more, which also restarts the poll. Without a session id it counts as
    // skipped.
    if (state.awaitingSoul) {
        postBirthComplete(!state.sessionID.has_value());
        return;
    }
    // Resuming needs the session, the question id and its text together; if one is missing, the
    // conversation starts afresh below.
    if (state.sessionID && state.currentQuestionID.value_or("") != "" && !road_.session().birthQuestionText.empty()) {
        // After a relaunch: the saved question comes back once the page can take it, and nothing is sent.
        birth_.scheduler().after(kResumeSeconds, life_.guard([this] { pushBirthNext(questionPayload(""), kOfferTries); }));
        return;
    }
    // A poll left from an earlier run must end before the state is reset, or its ticks would ask
    // about a conversation that no longer exists.
    stopPolling();
    wizard_.changeSetupSession([](SetupSession& s) {
        s.birthState = BirthConversationState{};
        s.birthQuestionText.clear();
    });
    onMain(life_.guard([this] {
        birthRequest(std::string(kBase) + "start", "POST", Json::object(), [this](const Result<Json>& reply) {
            if (!reply) {
                logLine("[birth-conversation] start failed: " + reply.error().message + "; falling through to skip");
                // The state was reset above and no session id arrived, so the completion goes out
                // without one. The pause comes first, so that the awaiting mark is saved before
                // the request is sent.
                enterBirthPause(std::nullopt);
                postBirthComplete(true);
                return;
            }
            const Json& r = reply.value();
            wizard_.changeSetupSession([&r](SetupSession& s) {
                s.birthState.sessionID = BirthReplies::sessionID(r);
                const std::string id = BirthReplies::text(r, "question_id");
                s.birthState.currentQuestionID = id.empty() ? std::nullopt : std::optional<std::string>(id);
                s.birthQuestionText = BirthReplies::text(r, "question_text");
            });
            persistBirthConversationState();
            pushBirthNext(questionPayload(""), kOfferTries);
        });
    }));
}

void BirthConversationStep::postBirthAnswer(const std::string& answer) {
    const BirthConversationState& state = road_.session().birthState;
    // Without a session or an open question the answer is dropped. The question id is cleared once
    // the conversation is done, so a late second answer sends nothing.
    if (!state.sessionID || !state.currentQuestionID) return;
    const Json body{{"session_id", *state.sessionID}, {"question_id", *state.currentQuestionID}, {"answer_text", answer}};
    birthRequest(std::string(kBase) + "message", "POST", body, [this](const Result<Json>& reply) {
        if (!reply) {
            logLine("[birth-conversation] message failed: " + reply.error().message + "; skipping the rest");
            enterBirthPause(std::nullopt);
            postBirthComplete(true);
            return;
        }
        const Json& r = reply.value();
        const std::string acknowledgement = BirthReplies::text(r, "acknowledgement_text");
        if (BirthReplies::flag(r, "done")) {
            // No separate save is needed here: enterBirthPause writes the state file right after,
            // with the question already cleared.
            wizard_.changeSetupSession([](SetupSession& s) {
                s.birthState.currentQuestionID.reset();
                s.birthQuestionText.clear();
            });
            enterBirthPause(acknowledgement.empty() ? std::nullopt : std::optional<std::string>(acknowledgement));
            postBirthComplete(false);
            return;
        }
        wizard_.changeSetupSession([&r](SetupSession& s) {
            const std::string id = BirthReplies::text(r, "next_question_id");
            s.birthState.currentQuestionID = id.empty() ? std::nullopt : std::optional<std::string>(id);
            s.birthQuestionText = BirthReplies::text(r, "next_question_text");
        });
        persistBirthConversationState();
        pushBirthNext(questionPayload(acknowledgement), kOfferTries);
    });
}

void BirthConversationStep::postBirthSkipOne() {
    const std::optional<std::string> question = road_.session().birthState.currentQuestionID;
    if (!question) return;
    // The id is one query value: a "&", "#" or space in it must not start another parameter or end the address.
    birthRequest(std::string(kBase) + "next?after=" + percentEncode(*question), "GET", Json(), [this](const Result<Json>& reply) {
        // A failed request and a reply that does not continue are treated alike: both end the
        // questions and go on to the pause.
        if (reply && BirthReplies::skipContinues(reply.value())) {
            const Json& r = reply.value();
            wizard_.changeSetupSession([&r](SetupSession& s) {
                // Reading by key without a check relies on skipContinues having found both members
                // as strings; on a const object a missing key would be undefined behaviour.
                s.birthState.currentQuestionID = r["next_question_id"].get<std::string>();
                s.birthQuestionText = r["next_question_text"].get<std::string>();
            });
            persistBirthConversationState();
            pushBirthNext(questionPayload(""), kOfferTries);
            return;
        }
        wizard_.changeSetupSession([](SetupSession& s) {
            s.birthState.currentQuestionID.reset();
            s.birthQuestionText.clear();
        });
        enterBirthPause(std::nullopt);
        postBirthComplete(false);
    });
}

// ---- The pause, the completion and the wait for waking -----------------------------------------------------------

void BirthConversationStep::enterBirthPause(const std::optional<std::string>& sub) {
    wizard_.changeSetupSession([](SetupSession& s) { s.birthState.awaitingSoul = true; });
    persistBirthConversationState();
    birth_.page().answer("jevBirthPause", Json{{"sub", sub ? Json(*sub) : Json()}});
}

void BirthConversationStep::postBirthComplete(bool skipped) {
    Json body{{"skipped", skipped}};
    if (const auto session = road_.session().birthState.sessionID) body["session_id"] = *session;
    // Whatever the runtime answers, the wait for waking begins.
    birthRequest(std::string(kBase) + "complete", "POST", body, [this](const Result<Json>&) { startBirthConversationPolling(); });
}

// Zeroing the id makes a repeated call harmless and lets polling() report false.
void BirthConversationStep::stopPolling() {
    if (pollTimer_) birth_.scheduler().cancel(pollTimer_);
    pollTimer_ = 0;
}

// Stopping first keeps one timer however often completion is reported. The direct tick asks at
// once instead of after the first 2 seconds.
void BirthConversationStep::startBirthConversationPolling() {
    stopPolling();
    pollTimer_ = birth_.scheduler().every(kPollSeconds, life_.guard([this] { tickBirthConversationPoll(); }));
    tickBirthConversationPoll();
}

void BirthConversationStep::tickBirthConversationPoll() {
    if (road_.session().birthState.woken) {
        stopPolling();
        return;
    }
    // One status request at a time: against a slow runtime the ticks do not pile requests up.
    if (statusInFlight_) return;
    statusInFlight_ = true;
    std::string path = std::string(kBase) + "status";
    if (const auto session = road_.session().birthState.sessionID) path += "?session_id=" + std::to_string(*session);
    birthRequest(path, "GET", Json(), [this](const Result<Json>& reply) {
        // Cleared before the outcome is looked at; otherwise one failed request would block all
        // later ticks.
        statusInFlight_ = false;
        // A failed request is asked again at the next tick; the page is woken once.
        if (!reply || !BirthReplies::flag(reply.value(), "ready") || road_.session().birthState.woken) return;
        wizard_.changeSetupSession([](SetupSession& s) {
            s.birthState.woken = true;
            s.firstDreamQualified = true;
        });
        stopPolling();
        birth_.page().answer("jevBirthWake", Json{{"waking_line", BirthReplies::text(reply.value(), "waking_line")}});
    });
}

// ---- Persistence and requests ------------------------------------------------------------------------------------

void BirthConversationStep::persistBirthConversationState() {
    const SetupSession& s = road_.session();
    host_.updateStateFile(Json{{"birth_session_id", s.birthState.sessionID.value_or(0)},
                               {"birth_question_id", s.birthState.currentQuestionID.value_or("")},
                               {"birth_question_text", s.birthQuestionText},
                               {"birth_awaiting_soul", s.birthState.awaitingSoul}});
}

void BirthConversationStep::birthRequest(const std::string& path, const std::string& method, const Json& payload,
                                         std::function<void(const Result<Json>&)> completion) {
    // Holds a weak life token and not the step itself, so a reply that arrives after the step's
    // end is discarded on the main thread before the completion runs.
    auto finish = [life = life_.weak(), completion](Result<Json> reply) {
        onMain([life, completion, reply = std::move(reply)] {
            if (!life.alive()) return;
            completion(reply);
        });
    };
    host_.requestJSON(path, method, payload, kRequestSeconds,
                      [this, life = life_.weak(), path, method, payload, finish](Result<Json> reply) {
                          if (reply || !authRefused(reply.error())) return finish(std::move(reply));
                          // Refused once more after the client's own recovery: one fresh sign-in, then the same
                          // request once, whose answer is final.
                          onMain([this, life, path, method, payload, finish] {
                              if (!life.alive()) return;
                              birth_.signInAgain([this, life, path, method, payload, finish] {
                                  onMain([this, life, path, method, payload, finish] {
                                      if (!life.alive()) return;
                                      // Passing finish directly, without the refusal check, is
                                      // what prevents a second sign-in and an endless loop.
                                      host_.requestJSON(path, method, payload, kRequestSeconds, finish);
                                  });
                              });
                          });
                      });
}

}  // namespace jev
