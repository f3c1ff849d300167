#pragma once
// The one serial queue that runs surface work: other programs' configuration files, their read-backs and the
// `claude` runs that may take 20 s. Reply handlers of the runtime's API hand over to it at once, so that no such
// run holds the HTTP thread or the main loop, and two surface transactions never interleave. Work that needs the
// application's state or a page hops to the main thread with onMain.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace jev {

class SurfaceQueue {
public:
    SurfaceQueue();
    // Finishes the job that is running and drops those still waiting.
    ~SurfaceQueue();
    // The same, ahead of the destructor: the application stops surface work before the services it reads go.
    // Later posts are dropped. Never call it on the queue's thread.
    void shutdown();
    SurfaceQueue(const SurfaceQueue&) = delete;
    SurfaceQueue& operator=(const SurfaceQueue&) = delete;

    // Queues fn behind every job posted before it. Safe from any thread, the queue's own included (the job then
    // runs after the current one finishes, never inside it).
    // Answers false when the queue is shutting down and fn was dropped.
    bool post(std::function<void()> fn);
    // True on the queue's thread: work there must never wait for the queue.
    bool isCurrent() const;
    // Blocks until every job posted before this call has run. Never call it on the queue's thread (it answers at
    // once there) or from work the queue waits for. Tests and the uninstall use it.
    void waitUntilIdle();

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace jev
