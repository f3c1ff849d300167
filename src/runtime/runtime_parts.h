#pragma once
// What the runtime's three parts (install run, watch, stop) share, handed to each at construction by the runtime
// object that owns them: its status, the health wait, the script runner, the host, the core and the scheduler.
#include <functional>

#include "app/features/runtime_api.h"
#include "platform/life_token.h"

namespace jev {

class RuntimeCore;
class RuntimeHost;
class Scheduler;
class ScriptRunner;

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
    RuntimeHost& host;
    Scheduler& scheduler;
    RuntimeSelf& self;
    ScriptRunner& scripts;
    HealthWait& health;
};

// The references every part keeps, taken from the context it was built with.
class RuntimePart {
protected:
    explicit RuntimePart(const RuntimeContext& context)
        : core_(context.core),
          host_(context.host),
          scheduler_(context.scheduler),
          self_(context.self),
          scripts_(context.scripts),
          health_(context.health) {}

    RuntimeCore& core_;
    RuntimeHost& host_;
    Scheduler& scheduler_;
    RuntimeSelf& self_;
    ScriptRunner& scripts_;
    HealthWait& health_;
};

}  // namespace jev
