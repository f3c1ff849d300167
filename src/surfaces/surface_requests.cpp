/*
 * Posts agent requests to the runtime, brings their replies back to the surface queue, and runs
 * work on the main thread after a session refresh. The callbacks can outlast the calls that start
 * them, so they hold the life token and plain pointers instead of the channel, and check the token
 * before they use a pointer.
 */
#include "surfaces/surface_requests.h"

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "app/url_text.h"
#include "platform/main_loop.h"
#include "surfaces/surface_queue.h"

namespace jev::SurfaceRequests {

namespace {
constexpr double kRequestTimeout = 20;
}

// The action is appended as given, so it must already be fit for a path: surface "a/b" with action
// "revoke" gives "/agents/a%2Fb/revoke".
std::string agentPath(const std::string& surface, const std::string& action) {
    // The id is one path segment, whatever it holds.
    return "/agents/" + percentEncode(surface) + "/" + action;
}

void send(const Channel& channel, const std::string& surface, const std::string& action, const Json& body,
          Reply reply) {
    SurfaceQueue* queue = &channel.queue;
    const LifeToken::Weak life = channel.life;
    channel.app.api().requestJSON(agentPath(surface, action), "POST", body, std::nullopt, kRequestTimeout, false,
                                  [queue, life, reply = std::move(reply)](Result<Json> result) {
                                      if (!life.alive()) return;
                                      // Life is checked a second time inside the step, because the
                                      // service may go while the step waits in the queue.
                                      queue->post([life, reply, result = std::move(result)] {
                                          if (life.alive()) reply(result);
                                      });
                                  });
}

void afterFreshSession(const Channel& channel, std::function<void()> then) {
    JevDomoApp* app = &channel.app;
    const LifeToken::Weak life = channel.life;
    onMain([app, life, then = std::move(then)]() mutable {
        if (!life.alive()) return;
        app->session().ensureFreshResidentSession([life, then = std::move(then)](bool) {
            if (life.alive()) then();
        });
    });
}

Json revokeBody(const std::string& surface) { return Json{{"surface", surface}}; }

}  // namespace jev::SurfaceRequests
