#pragma once
// The terminate protocol shared by the GUI backends' AppHost (see AppHost::requestQuit): one request asks
// the delegate on a later main-loop turn, "later" waits for exactly one reply, duplicates are refused.
// Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "platform/app_host.h"
#include "platform/life_token.h"

namespace jev {

const char* quitReasonName(QuitReason reason);
const char* terminateReplyName(TerminateReply reply);

class TerminateProtocol {
public:
    // `end` ends the application (called at most once); `note` receives one line per step, for the
    // backend's record (may be empty).
    TerminateProtocol(std::function<void()> end, std::function<void(const std::string&)> note);
    ~TerminateProtocol();

    void setDelegate(std::function<TerminateReply(QuitReason)> delegate);
    void request(QuitReason reason);
    void reply(bool terminate);
    bool replyPending() const { return awaitingReply_; }
    bool ended() const { return ended_; }

private:
    void decide(QuitReason reason);
    void finish();

    std::function<void()> end_;
    std::function<void(const std::string&)> note_;
    std::function<TerminateReply(QuitReason)> delegate_;
    bool asking_ = false;
    bool inDelegate_ = false;
    int earlyReply_ = -1;  // a reply given while the delegate was still answering: 0 stay, 1 end
    bool awaitingReply_ = false;
    bool ended_ = false;
    LifeToken life_;
};

}  // namespace jev
