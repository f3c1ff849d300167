#pragma once
// The two requests the surface transactions send to the runtime about a tool's key (provision, revoke), and the
// session check before them. Each reply is handed to the surface queue at once, so that the HTTP thread never runs
// a tool's file work; a reply arriving after the surfaces service went is dropped.
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/result.h"
#include "platform/life_token.h"

namespace jev {

class JevDomoApp;
class SurfaceQueue;

namespace SurfaceRequests {

using Json = nlohmann::json;
using Reply = std::function<void(const Result<Json>&)>;

// "/agents/" + the surface id as one path segment + "/" + action.
std::string agentPath(const std::string& surface, const std::string& action);

// What the requests need: the application (its API client and session), the queue, and the service's life.
struct Channel {
    JevDomoApp& app;
    SurfaceQueue& queue;
    LifeToken::Weak life;
};

// POST "/agents/<surface>/<action>" with the body (session cookie, no bearer, 20 s); `reply` runs on the queue.
void send(const Channel& channel, const std::string& surface, const std::string& action, const Json& body,
          Reply reply);
// On the main thread: freshens the resident session (whatever it reports), then `then`, on the main thread.
void afterFreshSession(const Channel& channel, std::function<void()> then);
// The revoke body: {"surface": id}.
Json revokeBody(const std::string& surface);

}  // namespace SurfaceRequests
}  // namespace jev
