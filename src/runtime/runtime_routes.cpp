// The runtime's page links and messages, each calling the runtime's face.
#include "runtime/runtime_routes.h"

#include <nlohmann/json.hpp>

#include "app/features/runtime_api.h"
#include "app/route_table.h"

namespace jev {

// The handlers stored in the table hold the runtime by reference, so it must outlive any call the
// table makes to them.
void addRuntimeRoutes(RouteTable& table, RuntimeApi& runtime) {
    table.add({"leftDreamScreen", RouteTrust::trustedPage, [&runtime](const PageCall&) { runtime.noteLeftDreamScreen(); }});

    // Builds the full link used as the row's key from the scheme and the given host. The lambda
    // borrows the table and is used only during this call, while each stored handler captures just
    // the runtime.
    auto link = [&](const char* host, RouteHandler handler) {
        table.add({std::string(kLinkScheme) + "://" + host, RouteTrust::trustedPageLink, std::move(handler)});
    };
    link("start-fresh", [&runtime](const PageCall&) { runtime.startFreshFromLeftover(); });
    link("check-health", [&runtime](const PageCall&) { runtime.continueAfterHealthCheck(); });
    link("docker", [&runtime](const PageCall&) { runtime.openDocker(); });
    link("runtime", [&runtime](const PageCall&) { runtime.openRuntimeFolder(); });
    link("reset", [&runtime](const PageCall&) { runtime.confirmReset(); });
}

}  // namespace jev
