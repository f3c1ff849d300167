#pragma once
// The Telegram connection: the operator's bot token (sealed, never answered or logged), the senders waiting to
// be confirmed, their confirmation or rejection, and the connection's status. Held by the running server; the
// test switch adds a waiting sender and chooses what the next configure answers as its status.
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "routes.h"

namespace jev::runtime {

class TelegramConnections;

std::shared_ptr<TelegramConnections> makeTelegramConnections(const SecretBox& secrets);
void addTelegramRoutes(std::vector<Api::Route>& routes, std::shared_ptr<TelegramConnections> connections);
// POST /__test__/telegram: {"pending": {"label", "preview"}} adds a waiting sender; {"configure_status":
// "active" | "waiting" | null} sets what configure answers (null: as the connection stands). Throws
// std::invalid_argument for anything else.
nlohmann::json applyTelegramTestSwitch(TelegramConnections& connections, const nlohmann::json& body);

}  // namespace jev::runtime
