#pragma once
// The one serial queue that runs surface work: every change of other programs' configuration files, their
// read-backs and the `claude` runs that may take 20 s. Reply handlers of the runtime's API hand over to it at once,
// so that no such run holds the HTTP thread or the main loop. Work that needs the application's state or a page
// hops to the main thread with onMain.
//
// A transaction (a connect, a disconnect) is a run of steps with waits between them (the session check on the main
// thread, the runtime's reply). While one is open the queue runs only its steps: every other job, and the next
// transaction, waits until it ends, so that two transactions never interleave and no other change of a tool's files
// comes between the backup of a transaction and its writes or its rollback.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace jev {

class SurfaceQueue {
    struct State;

public:
    // A handle on one transaction; copies name the same one, and a handle may outlive the queue harmlessly.
    class Transaction {
    public:
        Transaction() = default;
        // Queues one more step, ahead of every job that waits for the transaction. False (and fn dropped) once the
        // transaction ended or the queue shuts down.
        bool post(std::function<void()> fn) const;
        // Ends the transaction: the jobs waiting behind it go on. Safe from any thread, more than once.
        void end() const;
        // A real transaction (a default handle names none).
        explicit operator bool() const { return id_ != 0; }

    private:
        friend class SurfaceQueue;
        Transaction(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    SurfaceQueue();
    // Shuts down (below).
    ~SurfaceQueue();
    // Finishes the job that is running, drops the jobs still waiting and refuses later ones. A transaction that was
    // open or still waiting to open learns it through its `cancelled`, called once on this thread after the running
    // job finished, so that nobody waits forever for its outcome. The application stops surface work this way
    // before the services it reads go. Never call it on the queue's thread.
    void shutdown();
    SurfaceQueue(const SurfaceQueue&) = delete;
    SurfaceQueue& operator=(const SurfaceQueue&) = delete;

    // Queues fn behind every job posted before it. Safe from any thread, the queue's own included (the job then
    // runs after the current one finishes, never inside it).
    // Answers false when the queue is shutting down and fn was dropped.
    bool post(std::function<void()> fn);
    // Queues a transaction behind every job posted before it: `open` runs on the queue with the transaction's
    // handle once no other transaction is open. Its later steps go through the handle, and whoever completes it
    // ends it. When the queue shuts down before the transaction ended, `cancelled` is called instead, once (on the
    // posting thread when the queue already refuses work, which answers false).
    bool postTransaction(std::function<void(const Transaction&)> open, std::function<void()> cancelled);
    // The transaction open now, when called from one of its steps on the queue's thread; none otherwise.
    Transaction currentTransaction() const;
    // True on the queue's thread: work there must never wait for the queue.
    bool isCurrent() const;
    // Blocks until every job posted before this call has run (and a transaction among them has ended). Never call
    // it on the queue's thread (it answers at once there) or where the work it waits for needs the calling thread
    // (a transaction's session check needs the main thread). Tests use it.
    void waitUntilIdle();

private:
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace jev
