/*
 * Checks the promises of a queue that runs posted jobs one at a time on a thread of its own. Plain
 * jobs run in posting order, while a transaction holds the queue from its opening until it is
 * ended, and steps posted through its handle go ahead of other waiting work. Most tests post work,
 * call waitUntilIdle and only then read what the jobs recorded. The rest cover stopping: the
 * running job finishes, waiting jobs are dropped, and a transaction that did not end has its
 * second callback called.
 */
#include "surfaces/surface_queue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace jev {
namespace {

// Four threads post fifty jobs each. The order between threads is left open; only the order within
// each thread is checked.
TEST(SurfaceQueue, RunsJobsOneAtATimeInPostingOrderFromManyThreads) {
    SurfaceQueue queue;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                queue.post([&, t, i] {
                    // fetch_add returns the count before the addition, so anything but zero means
                    // another job is still between this line and the matching fetch_sub.
                    if (running.fetch_add(1) != 0) overlapped = true;
                    {
                        std::lock_guard lock(mutex);
                        // The value encodes poster and job number: job 7 of poster 3 is 3007,
                        // which the loop below splits with a division and a remainder by 1000.
                        // This holds while a poster has fewer than 1000 jobs.
                        order.push_back(t * 1000 + i);
                    }
                    running.fetch_sub(1);
                });
            }
        });
    }
    // The posters must be joined first, or the queue could be idle for a moment before all the
    // jobs had been posted.
    for (auto& poster : posters) poster.join();
    queue.waitUntilIdle();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    // Each poster's jobs keep their order.
    std::vector<int> last(4, -1);
    for (int value : order) {
        EXPECT_GT(value % 1000, last[value / 1000]);
        last[value / 1000] = value % 1000;
    }
}

TEST(SurfaceQueue, WorkPostedFromTheQueueRunsAfterTheCurrentJobAndNeverDeadlocks) {
    SurfaceQueue queue;
    std::vector<std::string> steps;
    std::atomic<bool> onQueue{false};
    queue.post([&] {
        onQueue = queue.isCurrent();
        // Posted while the outer job is still running, so it may only run after outer has been
        // recorded.
        queue.post([&] { steps.push_back("inner"); });
        queue.waitUntilIdle();  // answers at once on the queue's own thread
        steps.push_back("outer");
    });
    queue.waitUntilIdle();
    queue.waitUntilIdle();
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner"}));
}

TEST(SurfaceQueue, AFailingJobDoesNotStopLaterOnes) {
    SurfaceQueue queue;
    bool ran = false;
    // The queue has to catch this itself. An exception that leaves a thread's function calls
    // std::terminate and would end the whole test program.
    queue.post([] { throw std::runtime_error("disk full"); });
    queue.post([&] { ran = true; });
    queue.waitUntilIdle();
    EXPECT_TRUE(ran);
}

TEST(SurfaceQueue, ShuttingDownFinishesTheRunningJobAndDropsTheRest) {
    std::atomic<int> ran{0};
    {
        SurfaceQueue queue;
        queue.post([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ++ran;
        });
        // The pause gives the worker time to start the first job, which sleeps for 100 ms. The
        // five jobs are then posted behind a running one, and the queue is destroyed at the
        // closing brace.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < 5; ++i) queue.post([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 1);

    // Shut down ahead of its destructor, it takes no more work.
    SurfaceQueue queue;
    queue.shutdown();
    EXPECT_FALSE(queue.post([&] { ++ran; }));
    // Waiting on a queue that has been shut down must return instead of blocking for ever.
    queue.waitUntilIdle();
    EXPECT_EQ(ran.load(), 1);
}

TEST(SurfaceQueue, AnOpenTransactionsStepsRunAheadOfEverythingQueuedBehindIt) {
    SurfaceQueue queue;
    std::mutex mutex;
    std::vector<std::string> order;
    const auto record = [&](const std::string& step) {
        std::lock_guard lock(mutex);
        order.push_back(step);
    };
    // Carries the handle from the queue's thread to this one, so the transaction can be used after
    // its opening function has returned.
    std::promise<SurfaceQueue::Transaction> opened;
    queue.postTransaction(
        [&](const SurfaceQueue::Transaction& t) {
            record("A opens");
            opened.set_value(t);
        },
        [&] { record("A cancelled"); });
    // Blocks until A is open, which guarantees that everything posted from here on is queued
    // behind it.
    const SurfaceQueue::Transaction a = opened.get_future().get();
    // While A waits (for a reply, say), other work and another transaction queue up behind it.
    queue.post([&] { record(queue.currentTransaction() ? "plain inside a transaction" : "plain"); });
    // B ends itself inside its opening function and so needs no later step.
    queue.postTransaction(
        [&](const SurfaceQueue::Transaction& t) {
            record("B opens");
            t.end();
        },
        [&] { record("B cancelled"); });
    // A's reply arrives on another thread.
    std::thread([&] {
        // The step is posted last but runs before plain and B, because A still holds the queue.
        // Ending A inside the step is what lets those two run.
        a.post([&] {
            record(queue.currentTransaction() ? "A's step" : "A's step outside A");
            a.end();
        });
    }).join();
    queue.waitUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"A opens", "A's step", "plain", "B opens"}));
    // The handle outlives the transaction, but a post through it is refused with false once the
    // transaction has ended.
    EXPECT_FALSE(a.post([&] { record("after A ended"); }));
}

TEST(SurfaceQueue, ShuttingDownTellsEachTransactionThatDidNotEndOnceOnTheStoppingThread) {
    std::vector<std::string> told;
    std::vector<std::thread::id> threads;
    auto queue = std::make_unique<SurfaceQueue>();
    std::promise<void> opened;
    // This opening function returns without calling end, so the transaction stays open and the
    // next one cannot start.
    queue->postTransaction([&](const SurfaceQueue::Transaction&) { opened.set_value(); },
                           [&] {
                               told.push_back("the open one");
                               threads.push_back(std::this_thread::get_id());
                           });
    opened.get_future().wait();
    queue->postTransaction([&](const SurfaceQueue::Transaction&) { told.push_back("opened after all"); },
                           [&] {
                               told.push_back("the waiting one");
                               threads.push_back(std::this_thread::get_id());
                           });
    // Both callbacks run inside this call on the calling thread, in the order the transactions
    // were posted. That is why the two vectors need no lock.
    queue->shutdown();
    EXPECT_EQ(told, (std::vector<std::string>{"the open one", "the waiting one"}));
    EXPECT_EQ(threads, (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
    // Later transactions are refused at once, and told so on the posting thread.
    bool refused = false;
    EXPECT_FALSE(queue->postTransaction([](const SurfaceQueue::Transaction&) {}, [&] { refused = true; }));
    EXPECT_TRUE(refused);
    // Destroying a queue that is already shut down must not tell the transactions a second time.
    queue.reset();
    EXPECT_EQ(told.size(), 2u);
}

// The step throws before anything could call end. Unless the queue ended the transaction itself,
// the job posted next would stay behind it.
TEST(SurfaceQueue, ATransactionWhoseStepFailsEndsAndIsToldSo) {
    SurfaceQueue queue;
    std::atomic<bool> told{false}, later{false};
    queue.postTransaction([](const SurfaceQueue::Transaction&) { throw std::runtime_error("disk full"); },
                          [&] { told = true; });
    queue.post([&] { later = true; });
    queue.waitUntilIdle();
    EXPECT_TRUE(told);
    EXPECT_TRUE(later);
}

}  // namespace
}  // namespace jev
