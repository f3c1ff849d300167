#include "restore/restore_routes.h"

#include <string>

#include "app/route_table.h"
#include "restore/restore_service.h"

namespace jev {

void addRestoreRoutes(RouteTable& table, RestoreService& restore) {
    auto link = [&](const char* name, RouteHandler handler) {
        table.add({std::string("jevdomo://") + name, RouteTrust::trustedPageLink, std::move(handler)});
    };
    // The account page's script turns its primary button into the "restoreAccount" message; the set-up links
    // hold the restore road's other links.
    (void)restore;
    link("restore-account", [](const PageCall&) {});
}

}  // namespace jev
