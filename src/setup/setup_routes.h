#pragma once
// The set-up wizard's rows of the one route table: the set-up pages' messages (setup_routes.cpp) and their
// jevdomo:// links (setup_links.cpp). The wiring adds them over its SetupRoutesHost; each row calls the wizard or
// the service that owns the step. The rows share the host and keep it alive as long as the table holds them.
#include <memory>

#include "setup/setup_routes_host.h"

namespace jev {

class PageAnswer;
class RouteTable;

// The messages of the set-up, first-light, Telegram and restore pages.
void addSetupRoutes(RouteTable& table, std::shared_ptr<SetupRoutesHost> host, PageAnswer& toPage);
// The links of the set-up, first-light, restore and set-up trouble pages.
void addSetupLinks(RouteTable& table, std::shared_ptr<SetupRoutesHost> host);
// Leaves the Telegram step (the page's message and the link share it).
void telegramContinue(SetupRoutesHost& host);

}  // namespace jev
