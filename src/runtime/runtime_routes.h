#pragma once
// The runtime's rows of the one route table: the runtime pages' links (start fresh, the health check, Docker,
// the runtime's folder, reset) and the note that the dream screen was left. The wiring adds them.
namespace jev {

class RouteTable;
class RuntimeApi;

void addRuntimeRoutes(RouteTable& table, RuntimeApi& runtime);

}  // namespace jev
