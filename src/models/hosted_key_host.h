#pragma once
// What the check of a collected hosted key and the free credit with its waitlist ask of the application beyond
// the models host: the main window's visibility and reveal, the set-up wizard's runtime check, save guard and
// choices, the runtime's web settings, desktop notifications and the wall clock. The wiring implements it over
// the application's services; tests fake it or watch the product's one. Main thread.
#include <chrono>
#include <functional>
#include <string>

namespace jev {

struct NotificationRequest;

class HostedKeyHost {
public:
    virtual ~HostedKeyHost() = default;

    // ---- The main window ----
    // The main window and its web view exist and the window is not on screen (never mapped, hidden or
    // iconified): this desktop offers no occlusion test, so that is what "hidden" means here.
    virtual bool mainWindowHidden() = 0;
    // Brings the main window forward once its page has painted, then runs `then` (later, main thread).
    virtual void comeForwardOnceDrawn(std::function<void()> then) = 0;

    // ---- The set-up wizard ----
    // The next set-up page comes forward once drawn; take answers (and clears) whether that is still asked.
    virtual void requestRevealOnNextStep() = 0;
    virtual bool takeRevealOnNextStep() = 0;
    // Starts the runtime when it is installed and down, then runs `then` (at once when none is installed).
    virtual void ensureRuntimeForSetup(std::function<void(bool up)> then) = 0;
    // The guard shared by the model save and the waitlist join.
    virtual bool modelSubmitInFlight() = 0;
    virtual void setModelSubmitInFlight(bool inFlight) = 0;
    // Goes on with the history sources and tools chosen in set-up.
    virtual void applyPendingSetup() = 0;

    // ---- The desktop ----
    // Brings the application forward with the runtime's web settings open on `item`.
    virtual void openWebSettings(const std::string& item) = 0;
    // Whether the notification server shows notices (answered on the main thread), and one notice.
    virtual void requestNotificationPermission(std::function<void(bool granted)> answer) = 0;
    virtual void postNotification(const NotificationRequest& request) = 0;
    virtual std::chrono::system_clock::time_point now() = 0;
};

}  // namespace jev
