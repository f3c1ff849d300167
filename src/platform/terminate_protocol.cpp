/*
 * Takes a quit from request to end, letting a delegate agree, refuse or answer later. request
 * queues decide on the main loop, decide asks the delegate, and reply settles a postponed answer.
 * finish is the one place that calls end_, and flags for asking, being inside the delegate,
 * awaiting a reply and having ended tell each call which stage it meets.
 */
#include "platform/terminate_protocol.h"

#include "platform/log.h"
#include "platform/main_loop.h"

namespace jev {

const char* quitReasonName(QuitReason reason) {
    switch (reason) {
        case QuitReason::operatorQuit: return "operatorQuit";
        case QuitReason::sessionEnd: return "sessionEnd";
        case QuitReason::programmatic: return "programmatic";
    }
    return "?";
}

const char* terminateReplyName(TerminateReply reply) {
    switch (reply) {
        case TerminateReply::now: return "now";
        case TerminateReply::cancel: return "cancel";
        case TerminateReply::later: return "later";
    }
    return "?";
}

TerminateProtocol::TerminateProtocol(std::function<void()> end, std::function<void(const std::string&)> note)
    : end_(std::move(end)), note_(std::move(note)) {}

TerminateProtocol::~TerminateProtocol() = default;

void TerminateProtocol::setDelegate(std::function<TerminateReply(QuitReason)> delegate) {
    delegate_ = std::move(delegate);
}

void TerminateProtocol::request(QuitReason reason) {
    // Noted before the checks, so requests that are then dropped are recorded as well.
    if (note_) note_(std::string("app.requestQuit ") + quitReasonName(reason));
    if (ended_) return;
    if (awaitingReply_) {
        if (reason == QuitReason::sessionEnd) {
            // The session is going away and will not wait for the pending work.
            logLine("[platform] the session ends while a quit is still being answered; ending now");
            finish();
        }
        return;
    }
    if (asking_) return;  // one decision is already on its way
    asking_ = true;
    onMain(life_.guard([this, reason] {
        decide(reason);
    }));
}

void TerminateProtocol::decide(QuitReason reason) {
    asking_ = false;
    // A request made inside the delegate queues another decide; if the first answer was "now",
    // that later one stops here.
    if (ended_) return;
    inDelegate_ = true;
    // -1 means no early reply, 0 a refusal and 1 consent.
    earlyReply_ = -1;
    // Without a delegate nobody can object, so the quit goes ahead.
    const TerminateReply answer = delegate_ ? delegate_(reason) : TerminateReply::now;
    inDelegate_ = false;
    if (note_) note_(std::string("app.shouldTerminate ") + quitReasonName(reason) + " -> " + terminateReplyName(answer));
    // Taken out and reset before the switch; an early reply counts only when the answer is "later"
    // and is dropped otherwise.
    const int early = earlyReply_;
    earlyReply_ = -1;
    switch (answer) {
        case TerminateReply::now: finish(); break;
        case TerminateReply::cancel: break;
        case TerminateReply::later:
            awaitingReply_ = true;
            // A delegate that already knew its answer before it returned "later".
            if (early >= 0) reply(early == 1);
            break;
    }
}

void TerminateProtocol::reply(bool terminate) {
    // The delegate has not returned yet, so the reply is stored for decide to apply; only the
    // first one is kept.
    if (inDelegate_ && earlyReply_ < 0) {
        earlyReply_ = terminate ? 1 : 0;
        return;
    }
    if (!awaitingReply_) {
        if (note_) note_(std::string("app.replyToTerminate ") + (terminate ? "true" : "false") + " ignored");
        logLine("[platform] a terminate reply came with no request waiting for it; ignored");
        return;
    }
    // Cleared before finish, so one postponed quit takes one reply.
    awaitingReply_ = false;
    if (note_) note_(std::string("app.replyToTerminate ") + (terminate ? "true" : "false"));
    if (terminate) finish();
}

void TerminateProtocol::finish() {
    if (ended_) return;
    // Set before end_ runs, so a request or reply made from inside it cannot call it again.
    ended_ = true;
    awaitingReply_ = false;
    if (end_) end_();
}

}  // namespace jev
