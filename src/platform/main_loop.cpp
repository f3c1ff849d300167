#include "platform/main_loop.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace jev {
namespace {

std::atomic<std::thread::id> gMainThread{};

gboolean runQueued(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}

void destroyQueued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// A fixed pool of worker threads fed from one queue. Threads are detached: the process may end while a
// job still runs, as it would with a system dispatch queue.
class WorkerPool {
public:
    explicit WorkerPool(unsigned n) {
        for (unsigned i = 0; i < n; ++i) std::thread([this] { loop(); }).detach();
    }
    void submit(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
};

WorkerPool& pool() {
    static auto* p = new WorkerPool(4);
    return *p;
}

}  // namespace

void onMain(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runQueued, heap, destroyQueued);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void markMainThread() { gMainThread = std::this_thread::get_id(); }

bool isMainThread() { return gMainThread.load() == std::this_thread::get_id(); }

void pumpMainPending() {
    GMainContext* ctx = g_main_context_default();
    while (g_main_context_iteration(ctx, FALSE)) {
    }
}

bool pumpMainUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    GMainContext* ctx = g_main_context_default();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The loop waits for its next event as the application's loop does, so work posted to it runs at once; a
    // 2 ms tick still wakes it for conditions that change without posting anything.
    GSource* tick = g_timeout_source_new(2);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, ctx);
    bool met = true;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            met = pred();
            break;
        }
        g_main_context_iteration(ctx, TRUE);
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    return met;
}

void runInBackground(std::function<void()> fn) { pool().submit(std::move(fn)); }

void runOnOwnThread(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

}  // namespace jev
