#include "surfaces/surface_queue.h"

#include <exception>
#include <future>
#include <memory>

#include "platform/log.h"

namespace jev {

SurfaceQueue::SurfaceQueue() : thread_([this] { run(); }) {}

SurfaceQueue::~SurfaceQueue() { shutdown(); }

void SurfaceQueue::shutdown() {
    if (isCurrent()) return;
    std::deque<std::function<void()>> dropped;  // let go outside the lock: a job's captures may post
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool SurfaceQueue::post(std::function<void()> fn) {
    if (!fn) return false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(fn));
    }
    wake_.notify_one();
    return true;
}

bool SurfaceQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SurfaceQueue::waitUntilIdle() {
    if (isCurrent()) return;
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (post([done] { done->set_value(); })) future.wait();
}

void SurfaceQueue::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // One failing job must not take the queue, and with it every later surface change, down.
        try {
            job();
        } catch (const std::exception& error) {
            logLine(std::string("[surfaces] queued work failed: ") + error.what());
        } catch (...) {
            logLine("[surfaces] queued work failed");
        }
    }
}

}  // namespace jev
