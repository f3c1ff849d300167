#pragma once
// The reports' row of the one route table: the feedback page's send, answered with whether it was sent. The
// wiring adds it.
namespace jev {

class PageAnswer;
class ReportsApi;
class RouteTable;

void addReportsRoutes(RouteTable& table, ReportsApi& reports, PageAnswer& toPage);

}  // namespace jev
