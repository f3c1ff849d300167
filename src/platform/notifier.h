#pragma once
// Desktop notifications (org.freedesktop.Notifications over D-Bus in the real service: one asynchronous call
// with a timeout, so a hung notification server never blocks the main loop; without a server it logs and
// carries on).
//
// Not on Linux: notifications scheduled by the system (a delayed post is our own timer and is lost when the
// application quits first), a permission prompt, clicks that arrive after the application restarted.
#include <functional>
#include <string>

namespace jev {

struct NotificationRequest {
    std::string id;  // our id; posting the same id again replaces the earlier one
    std::string title;
    std::string body;
    bool sound = true;
    double delaySeconds = 0;  // > 0: posted that much later unless withdrawn first
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Answers whether notifications can be shown (the server answered); on the main loop.
    virtual void requestAuthorization(std::function<void(bool granted)> completion) = 0;
    virtual bool available() const = 0;
    virtual void post(const NotificationRequest& request) = 0;
    // Withdraws a delayed post that has not been shown yet.
    virtual void withdrawPending(const std::string& id) = 0;
    // The operator clicked a notification (its default action); on the main loop.
    virtual void onClick(std::function<void(const std::string& id)> handler) = 0;
};

}  // namespace jev
