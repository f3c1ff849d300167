#pragma once
// What the runtime's three parts (install run, watch, stop) share, handed to each at construction by the runtime
// object that owns them: its status, the health wait, the script runner, the update hand-over, the core and the
// scheduler. Each part also gets its own host.
#include <functional>

#include "app/features/runtime_api.h"
#include "platform/life_token.h"

namespace jev {

class RuntimeCore;
class Scheduler;
class ScriptRunner;
class UpdateHandOver;

// The runtime's own status as its parts see it: the public face (the status, its notes, the services), and the
// one way to change the status, which tells its observers.
class RuntimeSelf {
public:
    virtual ~RuntimeSelf() = default;
    virtual RuntimeApi& api() = 0;
    virtual void changeStatus(const std::function<void(RuntimeStatus&)>& change) = 0;
    const RuntimeStatus& status() { return api().status(); }
};

// One health check at once, then one every 2 s until healthy or maxAttempts (RuntimeApi::kNoLimit: until
// healthy). The observer gets the number of the check about to run (2, 3, ...); the completion runs once, on
// the main thread, unless this object is gone by then.
class HealthWait {
public:
    HealthWait(RuntimeCore& core, Scheduler& scheduler) : core_(core), scheduler_(scheduler) {}
    void wait(int maxAttempts, std::function<void(int)> onAttempt, std::function<void(bool)> completion);

private:
    RuntimeCore& core_;
    Scheduler& scheduler_;
    LifeToken life_;
};

struct RuntimeContext {
    RuntimeCore& core;
    Scheduler& scheduler;
    RuntimeSelf& self;
    ScriptRunner& scripts;
    HealthWait& health;
    UpdateHandOver& updates;
};

// The references every part keeps, taken from the context it was built with, and the part's own host.
template <class Host>
class RuntimePart {
protected:
    RuntimePart(const RuntimeContext& context, Host& host)
        : core_(context.core),
          host_(host),
          scheduler_(context.scheduler),
          self_(context.self),
          scripts_(context.scripts),
          health_(context.health),
          updates_(context.updates) {}

    RuntimeCore& core_;
    Host& host_;
    Scheduler& scheduler_;
    RuntimeSelf& self_;
    ScriptRunner& scripts_;
    HealthWait& health_;
    UpdateHandOver& updates_;
};

}  // namespace jev
