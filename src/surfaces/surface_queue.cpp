#include "surfaces/surface_queue.h"

#include <algorithm>
#include <exception>
#include <future>
#include <vector>

#include "platform/log.h"

namespace jev {

namespace {

// What a job is: plain work, the opening of a transaction, or a step of the open one.
struct Job {
    std::function<void()> work;
    std::function<void(const SurfaceQueue::Transaction&)> open;
    std::function<void()> cancelled;  // a transaction's, while it waits to open
    std::uint64_t stepOf = 0;
};

}  // namespace

struct SurfaceQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    // The open transaction (0: none) and what to tell it when the queue stops first.
    std::uint64_t open = 0;
    std::function<void()> openCancelled;
    std::uint64_t nextId = 1;
    // The transaction whose step is running on the queue's thread now.
    std::uint64_t running = 0;

    // The next job the queue may run: a step of the open transaction, or with none open the oldest job.
    std::deque<Job>::iterator runnable() {
        if (open == 0) return jobs.begin();
        return std::find_if(jobs.begin(), jobs.end(), [&](const Job& job) { return job.stepOf == open; });
    }
};

bool SurfaceQueue::Transaction::post(std::function<void()> fn) const {
    const auto state = state_.lock();
    if (!state || !fn) return false;
    {
        std::lock_guard lock(state->mutex);
        if (state->stopping || state->open != id_) return false;
        state->jobs.push_back({std::move(fn), {}, {}, id_});
    }
    state->wake.notify_all();
    return true;
}

void SurfaceQueue::Transaction::end() const {
    const auto state = state_.lock();
    if (!state) return;
    {
        std::lock_guard lock(state->mutex);
        if (state->open != id_) return;
        state->open = 0;
        state->openCancelled = nullptr;
    }
    state->wake.notify_all();
}

SurfaceQueue::SurfaceQueue() : state_(std::make_shared<State>()), thread_([state = state_] { run(state); }) {}

SurfaceQueue::~SurfaceQueue() { shutdown(); }

void SurfaceQueue::shutdown() {
    if (isCurrent()) return;
    std::deque<Job> dropped;  // let go outside the lock: a job's captures may post
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->jobs);
    }
    state_->wake.notify_all();
    if (thread_.joinable()) thread_.join();
    // Nothing runs on the queue any more: whoever waits for a transaction's outcome is told now.
    std::vector<std::function<void()>> cancels;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->open != 0 && state_->openCancelled) cancels.push_back(std::move(state_->openCancelled));
        state_->open = 0;
        state_->openCancelled = nullptr;
    }
    for (Job& job : dropped)
        if (job.open && job.cancelled) cancels.push_back(std::move(job.cancelled));
    dropped.clear();
    for (const auto& cancel : cancels) {
        try {
            cancel();
        } catch (const std::exception& error) {
            logLine(std::string("[surfaces] cancelling queued work failed: ") + error.what());
        } catch (...) {
            logLine("[surfaces] cancelling queued work failed");
        }
    }
}

bool SurfaceQueue::post(std::function<void()> fn) {
    if (!fn) return false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return false;
        state_->jobs.push_back({std::move(fn), {}, {}, 0});
    }
    state_->wake.notify_all();
    return true;
}

bool SurfaceQueue::postTransaction(std::function<void(const Transaction&)> open, std::function<void()> cancelled) {
    if (!open) return false;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stopping) {
            state_->jobs.push_back({{}, std::move(open), std::move(cancelled), 0});
            state_->wake.notify_all();
            return true;
        }
    }
    if (cancelled) cancelled();
    return false;
}

SurfaceQueue::Transaction SurfaceQueue::currentTransaction() const {
    if (!isCurrent()) return {};
    std::lock_guard lock(state_->mutex);
    if (state_->running == 0 || state_->running != state_->open) return {};
    return Transaction(state_, state_->running);
}

bool SurfaceQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SurfaceQueue::waitUntilIdle() {
    if (isCurrent()) return;
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (post([done] { done->set_value(); })) future.wait();
}

void SurfaceQueue::run(const std::shared_ptr<State>& state) {
    for (;;) {
        Job job;
        std::uint64_t opened = 0;
        {
            std::unique_lock lock(state->mutex);
            auto next = state->jobs.end();
            state->wake.wait(lock, [&] {
                if (state->stopping) return true;
                next = state->runnable();
                return next != state->jobs.end();
            });
            if (state->stopping) return;
            job = std::move(*next);
            state->jobs.erase(next);
            if (job.open) {
                opened = state->nextId++;
                state->open = opened;
                state->openCancelled = std::move(job.cancelled);
            }
            state->running = job.open ? opened : job.stepOf;
        }
        // One failing job must not take the queue, and with it every later surface change, down; nor may a
        // transaction whose step failed keep every later job waiting: it ends, and its waiter is told.
        bool failed = true;
        try {
            if (job.open)
                job.open(Transaction(state, opened));
            else
                job.work();
            failed = false;
        } catch (const std::exception& error) {
            logLine(std::string("[surfaces] queued work failed: ") + error.what());
        } catch (...) {
            logLine("[surfaces] queued work failed");
        }
        std::function<void()> cancel;
        {
            std::lock_guard lock(state->mutex);
            if (failed && state->running != 0 && state->running == state->open) {
                cancel = std::move(state->openCancelled);
                state->open = 0;
                state->openCancelled = nullptr;
            }
            state->running = 0;
        }
        try {
            if (cancel) cancel();
        } catch (...) {
            logLine("[surfaces] cancelling a failed transaction failed");
        }
    }
}

}  // namespace jev
