/*
 * Answers the activity view with one JSON object built from four separate reads of the store:
 * recent events, held conversations, the extraction row and the material counts. The route is
 * registered as open, so its handler checks the sign-in itself before it touches the store.
 */
#include "ui_activity_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "http_common.h"
#include "store.h"
#include "ui_routes.h"

namespace jev::runtime {

namespace {

using Json = nlohmann::json;

constexpr int kEvents = 60;

Json activity(Store& store) {
    Json events = Json::array();
    for (const auto& e : store.recentActivity(kEvents))
        events.push_back({{"kind", e.kind}, {"surface", e.surface}, {"at", e.at}, {"count", e.count}, {"label", e.label}});
    Json sources = Json::array();
    for (const auto& s : store.heldConversations())
        sources.push_back({{"surface", s.surface}, {"held", s.held}, {"read", s.read}});
    const ExtractionRow reading = store.extraction();
    // Pending and read come from this call, while phase, running, done and total come from the
    // extraction row.
    const Store::MaterialCounts material = store.materialCounts();
    return {{"events", events},
            {"sources", sources},
            {"reading",
             {{"phase", reading.phase}, {"running", reading.running}, {"done", reading.done}, {"total", reading.total},
              {"pending", material.pending}, {"read", material.read}}}};
}

}  // namespace

void addActivityUiRoutes(std::vector<Api::Route>& routes, Auth& auth, Store& store) {
    // The handler keeps references to auth and store, so both must outlive the route table.
    routes.push_back({"GET", "/ui/api/activity", Api::Access::Open,
                      [&auth, &store](const httplib::Request& req, httplib::Response& res, const Api::Caller&) {
                          if (!uiSignedIn(req, auth)) return sendError(res, 401, "Sign-in required.");
                          sendJson(res, 200, activity(store));
                      }});
}

}  // namespace jev::runtime
