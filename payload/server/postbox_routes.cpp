/*
 * Registers a POST route, with session access, that reads a memory id from a JSON body and looks
 * it up in the store before answering.
 */
#include "postbox_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "http_common.h"
#include "store.h"

namespace jev::runtime {

using Json = nlohmann::json;

// The handler keeps a reference to the store, which must outlive the routes.
void addPostboxRoutes(std::vector<Api::Route>& routes, Store& store) {
    routes.push_back({"POST", "/postbox/mark-sent", Api::Access::Session,
                      [&store](const httplib::Request& req, httplib::Response& res, const Api::Caller&) {
                          // With exceptions off, malformed JSON gives a discarded value, which is
                          // not an object and so gets the same 422 as a missing id.
                          const Json body = Json::parse(req.body, nullptr, false);
                          const auto id = body.is_object() ? body.find("memory_id") : body.end();
                          // A number written as 3.0 is a float to the parser and is refused.
                          if (!body.is_object() || id == body.end() || !id->is_number_integer()) {
                              sendError(res, 422, "memory_id must be a whole number.");
                              return;
                          }
                          const std::int64_t memoryID = id->get<std::int64_t>();
                          if (!store.memoryView(memoryID)) {
                              sendError(res, 404, "No draft has that id.");
                              return;
                          }
                          sendJson(res, 200, Json{{"memory_id", memoryID}, {"sent", true}});
                      }});
}

}  // namespace jev::runtime
