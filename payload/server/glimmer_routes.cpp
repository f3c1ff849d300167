/*
 * Serves the store's glimmers to a signed-in session in steps, with a cursor that the client sends
 * back to get only newer rows. The handler checks both query values before it reads the store, so
 * a bad one ends in a 400 without a query. The cursor lives with the client and the server
 * remembers nothing between calls.
 */
#include "glimmer_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "http_common.h"
#include "store.h"

namespace jev::runtime {

namespace {

using Json = nlohmann::json;

// A whole number of at most 18 digits, else none.
std::optional<std::int64_t> wholeNumber(const std::string& text) {
    // Signs and blanks are refused too, so "-5" gives none. Any 18 digits fit in 64 bits, so stoll
    // cannot throw here.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(text);
}

}  // namespace

void addGlimmerRoutes(std::vector<Api::Route>& routes, Store& store) {
    routes.push_back({"GET", "/glimmers", Api::Access::Session,
                      [&store](const httplib::Request& req, httplib::Response& res, const Api::Caller&) {
                          std::int64_t since = 0;
                          if (req.has_param("since")) {
                              const auto value = wholeNumber(req.get_param_value("since"));
                              if (!value) return sendError(res, 400, "since must be a whole number.");
                              since = *value;
                          }
                          int limit = kGlimmerLimit;
                          if (req.has_param("limit")) {
                              const auto value = wholeNumber(req.get_param_value("limit"));
                              if (!value || *value < 1) return sendError(res, 400, "limit must be a whole number above 0.");
                              // The cap is applied in 64 bits before the cast: 5000 becomes 1500,
                              // and a value too large for an int cannot wrap.
                              limit = static_cast<int>(std::min<std::int64_t>(*value, kGlimmerLimit));
                          }
                          Json rows = Json::array();
                          std::int64_t next = since;
                          for (const auto& g : store.glimmersAfter(since, limit)) {
                              rows.push_back(Json{{"id", g.id},
                                                  {"title", g.title},
                                                  {"tier", g.tier},
                                                  {"category", g.category},
                                                  {"importance", g.importance},
                                                  {"source", g.source},
                                                  {"created_at", g.createdAt}});
                              // Taking the highest id makes the cursor independent of row order:
                              // since 10 with rows 11 and 14 gives 14.
                              next = std::max(next, g.id);
                          }
                          sendJson(res, 200, Json{{"rows", rows}, {"next_since", next}});
                      }});
}

}  // namespace jev::runtime
