#pragma once
// The updates' row of the one route table: the link that hands a waiting update over. The wiring adds it.
namespace jev {

class RouteTable;
class UpdatesApi;

void addUpdatesRoutes(RouteTable& table, UpdatesApi& updates);

}  // namespace jev
