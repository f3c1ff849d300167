#pragma once
// What the first conversation asks of its surroundings beyond the set-up host: the timers of its re-offers and of
// the status poll, the main window's page, the runtime's pending way in, the status item, and a fresh sign-in
// with the runtime. The wiring implements it (src/wiring/app_birth_conversation_host.*); tests record it in a few
// lines.
#include <functional>

namespace jev {

class PageAnswer;
class RuntimeApi;
class Scheduler;

class BirthConversationHost {
public:
    virtual ~BirthConversationHost() = default;

    // The re-offers' and the status poll's timers.
    virtual Scheduler& scheduler() = 0;
    // The main window's page: the next question, the pause and the wake.
    virtual PageAnswer& page() = 0;
    // The runtime's state: the pending way in that the page leaves behind.
    virtual RuntimeApi& runtime() = 0;
    virtual void ensureStatusItem() = 0;
    // Drops the session cookie and signs in again; `report` runs whatever the outcome.
    virtual void signInAgain(std::function<void()> report) = 0;
};

}  // namespace jev
