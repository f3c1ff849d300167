#pragma once
// The page actions that the bridge hands to the subsystem owning them (the set-up wizard, the model step, the
// tool connections, capture, ask anywhere, the runtime and the window's own features), the two bridges that are
// offered every name no row has, and the Obsidian vault and Telegram gate answers.
namespace jev {

class JevDomoApp;
class PageAnswer;
class RouteTable;

void addNeighbourRoutes(JevDomoApp& app, RouteTable& routes, PageAnswer& toPage);

}  // namespace jev
