#include "restore/restore_routes.h"

#include <string>

#include "app/route_table.h"
#include "restore/restore_service.h"

namespace jev {

void addRestoreRoutes(RouteTable& table, RestoreService& restore) {
    auto link = [&](const char* name, RouteHandler handler) {
        table.add({std::string("jevdomo://") + name, RouteTrust::trustedPageLink, std::move(handler)});
    };
    // These pages' scripts turn their primary buttons into messages ("restoreAccount", "useWithRestored",
    // "recoveryKeySaved"); the links themselves do nothing. The set-up links hold the restore road's other links.
    (void)restore;
    for (const char* name : {"restore-account", "use-with-restored", "recovery-key-saved"})
        link(name, [](const PageCall&) {});
}

}  // namespace jev
