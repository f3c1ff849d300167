#pragma once
// The runtime's own update after the application was updated: never in the middle of a dream or an import. The
// wait re-checks every five minutes for at most three hours, shows a waiting page with an "Update now" way out,
// then hands the update over to set-up's start, which stages the new payload and runs the installer. Also the
// page after an update that did not take.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/life_token.h"
#include "updates/update_page_models.h"

namespace jev {

class Scheduler;
class UpdatesApi;

class PendingUpdateHost {
public:
    virtual ~PendingUpdateHost() = default;
    // The terms gate holds the runtime (a token saved, set-up complete, the current terms not accepted).
    virtual bool heldForTerms() = 0;
    // Whether the runtime imports or dreams; the answer may come on any thread.
    virtual void memoryWorkActive(std::function<void(bool)> completion) = 0;
    virtual void recordUpdateFailure(const std::string& kind, const std::string& detail) = 0;
    virtual void setStatus(const std::string& text) = 0;
    // The main window is visible and shows the runtime's own web UI (an http or https page).
    virtual bool runtimeWebUIInFront() = 0;
    // Shows the page as the wizard's install step in the main window, and the window.
    virtual void showUpdateWaitingPage(const UpdateWaitingView& view) = 0;
    // Draws the page as the wizard's install step; the caller has shown the window.
    virtual void showStackSkewPage(const StackSkewView& view) = 0;
    // Set-up's start, as an update attempt: it stages the payload and runs the installer once its hold painted.
    virtual void startJevForUpdate() = 0;
    // The next install rebuilds the runtime even at this build's version.
    virtual void requestForceRebuild() = 0;
    virtual std::string jevName() = 0;
    virtual std::string bundledAppVersion() = 0;
    virtual std::string domoRuntimeMode() = 0;
    virtual std::string lastScriptLogTail(int lines) = 0;
    virtual Scheduler& scheduler() = 0;
};

inline constexpr double kUpdateWaitLimitSeconds = 10800;
inline constexpr double kUpdateRecheckSeconds = 300;
inline constexpr int kSkewLogLines = 80;
inline constexpr const char* kUpdateWaitingDetail =
    "the stack is busy with a dream or import; the update waits for it to finish, up to three hours";

class PendingUpdate {
public:
    // `updates` keeps the state others read (updatingInFlight, updateChainActive, updateWaitStart).
    PendingUpdate(PendingUpdateHost& host, UpdatesApi& updates);
    PendingUpdate(const PendingUpdate&) = delete;
    PendingUpdate& operator=(const PendingUpdate&) = delete;

    // Starts a wait (no episode) or continues one (the re-check's episode).
    void startPendingUpdateWhenIdle(bool force, std::optional<int> episode);
    void handOverPendingUpdate(bool force);
    // The waiting page's "Update now": the wait's own force, only while a wait is on.
    void updateNow();
    void showUpdateWaitingPage();
    void loadStackSkewPage(const std::string& stack);

    int episode() const { return episode_; }

private:
    void decide(bool busy, bool force, std::optional<int> episode);
    std::string displayName();

    PendingUpdateHost& host_;
    UpdatesApi& updates_;
    int episode_ = 0;
    bool waitForce_ = false;
    LifeToken life_;
};

}  // namespace jev
