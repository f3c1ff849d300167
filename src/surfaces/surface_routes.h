#pragma once
// The tool connections' rows of the one route table: the tools and Data Sources pages' switches, repairs,
// removals and launches, and the Claude Code note. The wiring adds them.
namespace jev {

class PageAnswer;
class RouteTable;
class SurfacesApi;

void addSurfaceRoutes(RouteTable& table, SurfacesApi& surfaces, PageAnswer& toPage);

}  // namespace jev
