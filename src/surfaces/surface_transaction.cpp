#include "surfaces/surface_transaction.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "app/url_text.h"
#include "platform/main_loop.h"
#include "fileguard/environment_writes.h"
#include "surfaces/retired_names.h"
#include "surfaces/source_registry.h"
#include "surfaces/surface_queue.h"
#include "surfaces/surfaces.h"

namespace jev {

namespace SurfaceTransaction {

std::string currentErrorDescription() { return EnvironmentWrites::errorDescription(std::current_exception()); }

Result<std::string> failure(const std::string& message) { return SetupRequestError{message, false}; }

std::optional<std::string> refuseOrBackUp(const Surfaces& surfaces, const std::string& surface,
                                          const std::string& labelSuffix, std::optional<std::filesystem::path>& backup) {
    try {
        surfaces.preflightSurfaceConfiguration(surface);
        backup = EnvironmentWrites::snapshot(surfaces.surfaceWriteTargets(surface), surface + labelSuffix,
                                             EnvironmentWrites::settingsBackupRoot());
    } catch (...) {
        return SourceRegistry::displayName(surface) + " was not changed: " + currentErrorDescription();
    }
    return std::nullopt;
}

std::string rolledBack(const std::optional<std::filesystem::path>& backup, std::string message,
                       const std::string& addition) {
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
    SurfaceQueue* queue = &channel.queue;
    const LifeToken::Weak life = channel.life;
    const SurfaceQueue::Transaction transaction = channel.transaction;
    channel.app.api().requestJSON(agentPath(surface, action), "POST", body, std::nullopt, kRequestTimeout, false,
                                  [queue, life, transaction, reply = std::move(reply)](Result<Json> result) {
                                      if (!life.alive()) return;
                                      auto step = [life, reply, result = std::move(result)] {
                                          if (life.alive()) reply(result);
                                      };
                                      if (transaction)
                                          transaction.post(std::move(step));
                                      else
                                          queue->post(std::move(step));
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

}  // namespace SurfaceRequests
}  // namespace jev
