/*
 * Runs a change to a surface as one queued transaction and carries its requests to the runtime.
 * run opens the transaction and hands the body a completion; replies to requests whose channel
 * holds that transaction come back as its steps, and calling the completion, or letting go of its
 * last copy, ends it. refuseOrBackUp belongs before the first write, because rolledBack can only
 * undo from the backup it filled. Network callbacks check the life token before they touch the
 * queue.
 */
#include "surfaces/surface_transaction.h"

#include <atomic>
#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/url_text.h"
#include "platform/main_loop.h"
#include "fileguard/environment_writes.h"
#include "surfaces/retired_names.h"
#include "surfaces/source_registry.h"
#include "surfaces/surface_queue.h"
#include "surfaces/surfaces.h"
#include "surfaces/surfaces_host.h"

namespace jev {

namespace SurfaceTransaction {

// Call this only inside a catch block; elsewhere std::current_exception has nothing to describe.
std::string currentErrorDescription() { return EnvironmentWrites::errorDescription(std::current_exception()); }

Result<std::string> failure(const std::string& message) { return SetupRequestError{message, false}; }

std::optional<std::string> refuseOrBackUp(const SurfaceFiles& files, const std::string& surface,
                                          const std::string& labelSuffix, std::optional<std::filesystem::path>& backup) {
    // Preflight comes first, so a surface it refuses gets no backup. A throw from either call
    // lands in the catch, and `backup` keeps its earlier value.
    try {
        files.preflightSurfaceConfiguration(surface);
        backup = EnvironmentWrites::snapshot(files.surfaceWriteTargets(surface), surface + labelSuffix,
                                             EnvironmentWrites::settingsBackupRoot());
    } catch (...) {
        return SourceRegistry::displayName(surface) + " was not changed: " + currentErrorDescription();
    }
    return std::nullopt;
}

namespace {
// After the display name, when a transaction could not finish (the queue shut down, or a step failed unexpectedly).
constexpr const char* kStoppedBeforeFinished = " was not changed: the change stopped before it could finish.";
}  // namespace

void run(SurfaceQueue& queue, const std::string& surface, Completion completion, Body body) {
    // Given once, whichever comes first: the body's outcome or the queue's cancellation.
    struct Outcome {
        std::atomic<bool> given{false};
        Completion completion;
        void give(const Result<std::string>& result) {
            // The exchange lets only the first caller through, even when the cancellation comes
            // from another thread. An empty completion is allowed and skipped.
            if (!given.exchange(true) && completion) completion(result);
        }
    };
    // A body that lets go of its completion without calling it (a reply that never comes back) still ends the
    // transaction, so that the queue goes on.
    struct Holder {
        explicit Holder(SurfaceQueue::Transaction t) : transaction(std::move(t)) {}
        ~Holder() { transaction.end(); }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        SurfaceQueue::Transaction transaction;
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->completion = std::move(completion);
    const std::string display = SourceRegistry::displayName(surface);
    queue.postTransaction(
        [outcome, body = std::move(body)](const SurfaceQueue::Transaction& transaction) {
            // Every copy of the completion shares this holder, so its destructor runs when the
            // last copy goes. After a normal completion that means end() is called a second time.
            auto holder = std::make_shared<Holder>(transaction);
            body([outcome, holder](const Result<std::string>& result) {
                // The transaction ends before the outcome is given, so a completion that starts
                // another one finds this one already ended.
                holder->transaction.end();
                outcome->give(result);
            });
        },
        [outcome, display] { outcome->give(failure(display + kStoppedBeforeFinished)); });
}

std::string rolledBack(const std::optional<std::filesystem::path>& backup, std::string message,
                       const std::string& addition) {
    // A failed rollback must not hide the first failure, so its exception stops here and its text
    // is added after the original message.
    try {
        RetiredNames::rollbackEnvironmentBackup(backup);
    } catch (...) {
        message += addition + currentErrorDescription();
    }
    return message;
}

}  // namespace SurfaceTransaction

namespace SurfaceRequests {

namespace {
constexpr double kRequestTimeout = 20;
}

std::string agentPath(const std::string& surface, const std::string& action) {
    // The id is one path segment, whatever it holds.
    return "/agents/" + percentEncode(surface) + "/" + action;
}

void send(const Channel& channel, const std::string& surface, const std::string& action, const Json& body,
          Reply reply) {
    // The channel is a reference that may be gone when the reply arrives, so the callback takes
    // the queue's address and copies of the token and transaction.
    SurfaceQueue* queue = &channel.queue;
    const LifeToken::Weak life = channel.life;
    const SurfaceQueue::Transaction transaction = channel.transaction;
    channel.host.requestJSON(agentPath(surface, action), "POST", body, std::nullopt, kRequestTimeout,
                             [queue, life, transaction, reply = std::move(reply)](Result<Json> result) {
                                 if (!life.alive()) return;
                                 auto step = [life, reply, result = std::move(result)] {
                                     if (life.alive()) reply(result);
                                 };
                                 // A reply that captured run's completion keeps its transaction
                                 // open while it waits; once the reply is dropped, that copy is
                                 // released too.
                                 if (transaction)
                                     transaction.post(std::move(step));
                                 else
                                     queue->post(std::move(step));
                             });
}

void get(const Channel& channel, const std::string& path, const std::optional<std::string>& bearer, Reply reply) {
    // channel.transaction is not used here, so even a channel that has one gets this reply as a
    // plain queue step.
    SurfaceQueue* queue = &channel.queue;
    channel.host.requestJSON(path, "GET", Json(), bearer, kRequestTimeout,
                             [queue, life = channel.life, reply = std::move(reply)](Result<Json> result) {
                                 if (!life.alive()) return;
                                 queue->post([life, reply, result = std::move(result)] {
                                     if (life.alive()) reply(result);
                                 });
                             });
}

void afterFreshSession(const Channel& channel, std::function<void()> then) {
    SurfacesHost* host = &channel.host;
    const LifeToken::Weak life = channel.life;
    // `mutable` lets `then` be moved onward instead of copied. If the service has gone, `then` is
    // dropped without being called.
    onMain([host, life, then = std::move(then)]() mutable {
        if (!life.alive()) return;
        host->ensureFreshSession([life, then = std::move(then)](bool) {
            if (life.alive()) then();
        });
    });
}

Json revokeBody(const std::string& surface) { return Json{{"surface", surface}}; }

}  // namespace SurfaceRequests
}  // namespace jev
