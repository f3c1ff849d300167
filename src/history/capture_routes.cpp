// Chat-history capture's page messages. Each row reads its values leniently (app/page_values.h) and calls the
// capture service, which answers the page itself; the folder choice is answered here.
#include "history/capture_routes.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "app/features/capture_api.h"
#include "app/page_answer.h"
#include "app/page_values.h"
#include "app/route_table.h"

namespace jev {

void addCaptureRoutes(RouteTable& table, CaptureApi& capture, PageAnswer& toPage) {
    const auto trusted = RouteTrust::trustedPage;
    table.add({"importMore", trusted, [&capture](const PageCall& call) {
                   std::string surface = page::trimmedText(call.body, "surface");
                   capture.handleImportMore(surface.empty() ? std::nullopt : std::optional<std::string>(surface));
               }});
    table.add({"sourceCounts", trusted, [&capture](const PageCall&) { capture.pushSourceCounts(); }});
    table.add({"importWebChatExport", trusted, [&capture](const PageCall&) {
                   capture.importWebChatExport(CaptureApi::WebChatExportOrigin::dataSources);
               }});
    table.add({"calendarStatus", "calendarAccess", "calendarStop", "calendarPrivacy"}, trusted,
              [&capture](const PageCall& call) { capture.handleCalendarBridge(call.action); });
    table.add({"pickIncludeFolder", trusted, [&capture, &toPage](const PageCall&) {
                   capture.runFolderPanel([&toPage](const std::optional<std::filesystem::path>& folder) {
                       // No folder (a cancel) is null.
                       toPage.answer("jevFolderPicked", folder && !folder->empty() ? Json(folder->string()) : Json());
                   });
               }});
}

}  // namespace jev
