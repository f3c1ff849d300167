#pragma once
// The set-up wizard's rows of the one route table: the set-up pages' messages (setup_routes.cpp) and their
// jevdomo:// links (setup_links.cpp). The wiring adds them; each row calls the wizard or the service that owns
// the step.
namespace jev {

class JevDomoApp;
class PageAnswer;
class RouteTable;
class Shell;

// The messages of the set-up, first-light, Telegram and restore pages.
void addSetupRoutes(RouteTable& table, JevDomoApp& app, PageAnswer& toPage);
// The links of the set-up, first-light, restore and set-up trouble pages.
void addSetupLinks(RouteTable& table, JevDomoApp& app, Shell& shell);
// Leaves the Telegram step (the page's message and the link share it).
void telegramContinue(JevDomoApp& app);

}  // namespace jev
