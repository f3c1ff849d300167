/*
 * Registers the update-now link and passes its calls to the UpdatesApi, which is captured by
 * reference and must outlive the route.
 */
#include "updates/updates_routes.h"

#include <nlohmann/json.hpp>

#include "app/features/updates_api.h"
#include "app/route_table.h"

namespace jev {

void addUpdatesRoutes(RouteTable& table, UpdatesApi& updates) {
    table.add({std::string(kLinkScheme) + "://update-now", RouteTrust::trustedPageLink,
               [&updates](const PageCall&) { updates.handOverPendingUpdate(); }});
}

}  // namespace jev
