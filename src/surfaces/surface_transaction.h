#pragma once
// The steps the surface transactions (connect, disconnect) share: the refusal before any write, the rollback with
// its sentence, and the two requests to the runtime about a tool's key (provision, revoke) with the session check
// before them. Each reply is handed to the surface queue at once, so that the HTTP thread never runs a tool's file
// work; a reply arriving after the surfaces service went is dropped.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/result.h"
#include "platform/life_token.h"
#include "surfaces/surface_queue.h"

namespace jev {

class Surfaces;
class SurfaceFiles;
class SurfacesHost;

namespace SurfaceTransaction {

using Completion = std::function<void(const Result<std::string>&)>;
// Runs `body` as one transaction of the queue (surface_queue.h): it opens when no other is open, and the completion
// it hands the body ends the transaction and passes the outcome on. `completion` is called exactly once: with the
// body's outcome, or with "<display name> was not changed: ..." when the queue shuts down (then on the thread that
// shuts it down) or a step fails unexpectedly before the body completed.
using Body = std::function<void(Completion)>;
void run(SurfaceQueue& queue, const std::string& surface, Completion completion, Body body);

// The description of the exception being handled, as the operator reads it.
std::string currentErrorDescription();
// A failure for the operator (timedOut false).
Result<std::string> failure(const std::string& message);
// Preflight, then a backup of every file the surface's transaction may change, labelled <surface><labelSuffix>.
// Answers the refusal sentence ("<display name> was not changed: <why>") and touches nothing, or fills `backup`
// (none when the surface has no files) and answers none.
std::optional<std::string> refuseOrBackUp(const SurfaceFiles& files, const std::string& surface,
                                          const std::string& labelSuffix, std::optional<std::filesystem::path>& backup);
// Rolls the backup back; when that fails, the message gains `addition` + the rollback's error.
std::string rolledBack(const std::optional<std::filesystem::path>& backup, std::string message,
                       const std::string& addition);

}  // namespace SurfaceTransaction

namespace SurfaceRequests {

using Json = nlohmann::json;
using Reply = std::function<void(const Result<Json>&)>;

// "/agents/" + the surface id as one path segment + "/" + action.
std::string agentPath(const std::string& surface, const std::string& action);

// What the requests need: the runtime's API and session (the host), the queue, the service's life, and the
// transaction the requests belong to (none outside one).
struct Channel {
    SurfacesHost& host;
    SurfaceQueue& queue;
    LifeToken::Weak life;
    SurfaceQueue::Transaction transaction;
};

// POST "/agents/<surface>/<action>" with the body (session cookie, no bearer, 20 s); `reply` runs on the queue, as
// a step of the channel's transaction when it has one (dropped when that transaction ended).
void send(const Channel& channel, const std::string& surface, const std::string& action, const Json& body,
          Reply reply);
// GET of the runtime's API with the bearer when given (session cookie, 20 s); `reply` runs on the queue, outside
// any transaction, unless the service went first.
void get(const Channel& channel, const std::string& path, const std::optional<std::string>& bearer, Reply reply);
// On the main thread: freshens the resident session (whatever it reports), then `then`, on the main thread.
void afterFreshSession(const Channel& channel, std::function<void()> then);
// The revoke body: {"surface": id}.
Json revokeBody(const std::string& surface);

}  // namespace SurfaceRequests
}  // namespace jev
