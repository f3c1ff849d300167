#pragma once
// The reminder that one set-up step is left: the operator closed the window on the model step, so a notification
// says three hours later that choosing a model is all that remains. The delay is our own timer (the notification
// service schedules nothing), so a launch while the reminder is still due arms it again for the time left. The
// time it fires is kept in "jevModelStepReminderAt": a time in the past means it was delivered, and it is never
// scheduled again unless withdrawn first. Main thread.
#include <optional>
#include <string>

#include "platform/life_token.h"
#include "platform/scheduler.h"

namespace jev {

class Defaults;
class Notifier;

namespace ModelReminderPolicy {
// "Choose a model and <name> can start remembering. ..." with or without the free credit.
std::string reminderBody(const std::string& jev, bool freeOpen);
}  // namespace ModelReminderPolicy

// What the reminder needs to know of set-up when it is asked to schedule.
struct ModelStepFacts {
    bool setupComplete = false;
    bool tokenExists = false;
    std::string currentSetupPage;
    std::string jevName;  // as stored; trimmed here
    bool freeOpen = true;  // no free-credit refusal reason is recorded
};

class ModelStepReminder {
public:
    static constexpr const char* kIdentifier = "jev-finish-model-step";
    static constexpr const char* kStoredAtKey = "jevModelStepReminderAt";
    static constexpr double kDelaySeconds = 10800;
    static constexpr const char* kModelStepPage = "api-key";

    ModelStepReminder(Defaults& defaults, Notifier& notifier, Scheduler& scheduler);
    ModelStepReminder(const ModelStepReminder&) = delete;
    ModelStepReminder& operator=(const ModelStepReminder&) = delete;
    ~ModelStepReminder();

    // Schedules the reminder three hours from now (replacing a pending one) when set-up is on the model step and
    // no reminder was delivered before.
    void schedule(const ModelStepFacts& facts);
    // Withdraws a pending reminder and forgets its time; a delivered one stays recorded.
    void cancelIfPending();
    // At launch: arms the timer again for the time left when a reminder is still due and set-up is unfinished.
    void rearm(const ModelStepFacts& facts);
    bool armed() const { return timer_.has_value(); }

private:
    double nowSeconds() const;
    std::optional<double> storedAt() const;
    void arm(double delay, const ModelStepFacts& facts);

    Defaults& defaults_;
    Notifier& notifier_;
    Scheduler& scheduler_;
    std::optional<TimerId> timer_;
    LifeToken life_;
};

}  // namespace jev
