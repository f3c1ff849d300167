#pragma once
// The restore links of the one route table that the set-up links do not hold: the restored account page's button.
// The wiring adds them.
namespace jev {

class RestoreService;
class RouteTable;

void addRestoreRoutes(RouteTable& table, RestoreService& restore);

}  // namespace jev
