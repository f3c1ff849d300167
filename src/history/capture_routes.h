#pragma once
// Chat-history capture's rows of the one route table: Data Sources' import more, source counts, web-chat export
// and folder choice, and the calendar switch. The wiring adds them.
namespace jev {

class CaptureApi;
class PageAnswer;
class RouteTable;

void addCaptureRoutes(RouteTable& table, CaptureApi& capture, PageAnswer& toPage);

}  // namespace jev
