/*
 * Keeps one notification about the unfinished model step due across launches, using two pieces of
 * state: the due time in Defaults, which outlives the process, and timer_, which does not.
 * schedule and rearm decide from the set-up facts and the stored time whether a reminder is due,
 * then both hand over to arm, which writes the text and starts the timer. cancelIfPending clears
 * both pieces together, but only while the due time lies ahead.
 */
#include "shell/model_reminder.h"

#include <chrono>

#include "app/text.h"
#include "platform/defaults.h"
#include "platform/notifier.h"

namespace jev {

namespace {

std::string assistantName(const std::string& stored) {
    std::string name = trimWhitespaceAndNewlines(stored);
    return name.empty() ? "Jev" : name;
}

}  // namespace

std::string ModelReminderPolicy::reminderBody(const std::string& jev, bool freeOpen) {
    return "Choose a model and " + jev +
           (freeOpen ? " can start remembering. The free credit gets you going in a minute."
                     : " can start remembering. It takes a minute.");
}

ModelStepReminder::ModelStepReminder(Defaults& defaults, Notifier& notifier, Scheduler& scheduler)
    : defaults_(defaults), notifier_(notifier), scheduler_(scheduler) {}

ModelStepReminder::~ModelStepReminder() {
    if (timer_) scheduler_.cancel(*timer_);
}

double ModelStepReminder::nowSeconds() const {
    return std::chrono::duration<double>(scheduler_.now().time_since_epoch()).count();
}

std::optional<double> ModelStepReminder::storedAt() const {
    return defaults_.number(kStoredAtKey);
}

void ModelStepReminder::schedule(const ModelStepFacts& facts) {
    const double now = nowSeconds();
    if (facts.setupComplete || !facts.tokenExists || facts.currentSetupPage != kModelStepPage) return;
    // Delivered already (its time has passed): once per installation.
    if (auto at = storedAt(); at && *at > 0 && *at <= now) return;
    // The answer may come after this object is destroyed, so the weak token is tested before any
    // member is touched.
    const LifeToken::Weak life = life_.weak();
    notifier_.requestAuthorization([this, life, facts](bool granted) {
        if (!life.alive() || !granted) return;
        arm(kDelaySeconds, facts);
        // Written only once permission is granted, so a refusal leaves no record and a later call
        // can ask again.
        defaults_.setNumber(kStoredAtKey, nowSeconds() + kDelaySeconds);
    });
}

void ModelStepReminder::arm(double delay, const ModelStepFacts& facts) {
    if (timer_) scheduler_.cancel(*timer_);
    const std::string name = assistantName(facts.jevName);
    NotificationRequest request;
    request.id = kIdentifier;
    request.title = name + " is one step from ready";
    request.body = ModelReminderPolicy::reminderBody(name, facts.freeOpen);
    timer_ = scheduler_.after(delay, life_.guard([this, request] {
        // Cleared before posting, so armed() turns false and the spent id is not cancelled later.
        timer_.reset();
        notifier_.post(request);
    }));
}

void ModelStepReminder::cancelIfPending() {
    auto at = storedAt();
    if (!at || *at <= nowSeconds()) return;
    if (timer_) scheduler_.cancel(*timer_);
    timer_.reset();
    notifier_.withdrawPending(kIdentifier);
    defaults_.remove(kStoredAtKey);
}

void ModelStepReminder::rearm(const ModelStepFacts& facts) {
    auto at = storedAt();
    if (!at || facts.setupComplete) return;
    // A time stored 10800 seconds ahead and read 3600 seconds later leaves 7200.
    const double left = *at - nowSeconds();
    if (left <= 0) return;
    arm(left, facts);
}

}  // namespace jev
