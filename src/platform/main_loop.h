#pragma once
// The main thread runs the GLib default main context and owns all application state. Work finished on
// other threads hops back with onMain; calls queued this way run in the order they were queued.
#include <chrono>
#include <functional>

namespace jev {

// Queues fn on the main context. Safe from any thread; never runs fn synchronously, even on the main thread.
void onMain(std::function<void()> fn);

// True on the thread that first called markMainThread() (main() and the test fixtures call it).
bool isMainThread();
void markMainThread();

// Test and start-up helpers: run the default main context's pending work, or iterate it until pred holds
// or the timeout passes. Both must be called on the main thread. pumpMainUntil answers pred's last value; its
// default limit is long, for a wait returns as soon as pred holds and a short one fails a slow machine's run.
void pumpMainPending();
bool pumpMainUntil(const std::function<bool()>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Blocking work: a small shared pool for short jobs (file scans, SQLite, unpacking) ...
void runInBackground(std::function<void()> fn);
// ... and a thread of its own for each job that may hang (a script, a child process), so that one hung
// job never starves the others.
void runOnOwnThread(std::function<void()> fn);

}  // namespace jev
