/*
 * Lets a test choose which disk operations fail and run a hook before them. The live injector
 * registers itself in a global pointer, where the static check() finds it, counts the call and
 * looks for a matching rule. One mutex guards hook, counts and rules, but is released while the
 * hook runs.
 */
#include "fileguard/failure_injector.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace jev::fileguard::testing {

namespace {
std::atomic<FailureInjector*> g_active{nullptr};
std::mutex g_mutex;
// A hook that touches files through the seam must not run itself again.
thread_local bool t_inHook = false;
}  // namespace

FailureInjector::FailureInjector() {
    // When this throws, the destructor does not run, so the injector already active stays
    // registered.
    FailureInjector* expected = nullptr;
    if (!g_active.compare_exchange_strong(expected, this))
        throw std::logic_error("only one FailureInjector may be active at a time");
}

FailureInjector::~FailureInjector() {
    // Waits for a check() that is using this object under the lock.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_active.store(nullptr);
}

void FailureInjector::failAt(Operation operation, int nth, int error, int times) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const int seen = counts_[operation];
    // With 2 calls seen, nth 1 and times 2 give the range 3 to 4.
    rules_.emplace(operation, Rule{seen + nth, seen + nth + times - 1, error});
}

void FailureInjector::onOperation(Hook hook) {
    std::lock_guard<std::mutex> lock(g_mutex);
    hook_ = std::move(hook);
}

int FailureInjector::count(Operation operation) const {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = counts_.find(operation);
    return it == counts_.end() ? 0 : it->second;
}

int FailureInjector::check(Operation operation, const std::filesystem::path& first,
                           const std::filesystem::path& second) {
    if (!g_active.load(std::memory_order_acquire)) return 0;
    Hook hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        FailureInjector* self = g_active.load();
        if (!self) return 0;
        hook = self->hook_;
    }
    // The hook runs unlocked: it may itself touch files through this seam.
    if (hook && !t_inHook) {
        t_inHook = true;
        try {
            hook(operation, first, second);
        } catch (...) {
            // Left set, the flag would silence the hook for the rest of this thread.
            t_inHook = false;
            throw;
        }
        t_inHook = false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Loaded again, since the injector may have gone while the lock was free.
    FailureInjector* self = g_active.load();
    if (!self) return 0;
    // Calls made by the hook itself are counted before this one.
    const int n = ++self->counts_[operation];
    auto range = self->rules_.equal_range(operation);
    for (auto it = range.first; it != range.second; ++it)
        if (n >= it->second.from && n <= it->second.to) return it->second.error;
    return 0;
}

}  // namespace jev::fileguard::testing
