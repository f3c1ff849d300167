/*
 * Gathers the ticked history sources and the model as entered, asks the runtime for an estimate of
 * the first import, and passes the result to the page through the host. Control starts on the main
 * thread, moves to the background to measure the history files, and returns to the main thread for
 * the request and its reply. The page's `ask` number travels the whole way and goes back with the
 * result. A life token is checked after each change of thread, so a late step does nothing once
 * the object is gone.
 */
#include "models/price_estimate.h"

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/text.h"
#include "models/models_host.h"
#include "platform/main_loop.h"

namespace jev {

PriceEstimate::PriceEstimate(PriceEstimateHost& host, ApiClient& api, std::function<bool()> modelStepInstalls)
    : host_(host), api_(api), modelStepInstalls_(std::move(modelStepInstalls)) {}

void PriceEstimate::priceImportForModelStep(const nlohmann::json& body) {
    const auto askValue = body.is_object() ? body.find("ask") : body.end();
    // A missing or non-integer number becomes 0, and the estimate still runs.
    const std::int64_t ask =
        body.is_object() && askValue != body.end() && askValue->is_number_integer() ? askValue->get<std::int64_t>() : 0;
    // Outside these conditions the page gets no answer at all, not even a failed one.
    if (host_.currentSetupPage() != "api-key" || !host_.tokenSaved() || modelStepInstalls_()) return;
    const auto field = [&body](const char* key) {
        const auto it = body.is_object() ? body.find(key) : body.end();
        return body.is_object() && it != body.end() && it->is_string() ? trimWhitespaceAndNewlines(it->get<std::string>())
                                                                       : std::string();
    };
    nlohmann::json uncounted = nlohmann::json::array();
    std::vector<EstimateRow> counted;
    for (const EstimateRow& row : host_.tickedSourcesForEstimate()) {
        // Notes are named as uncounted and not measured; the other sources go on to have their
        // bytes counted.
        if (row.id == "obsidian-vault")
            uncounted.push_back("notes");
        else
            counted.push_back(row);
    }
    const auto run = host_.pendingWebChatImportRunID();
    if (run) uncounted.push_back("export");
    // With notes alone, or nothing ticked, there is nothing to price: the page gets "done" with an
    // empty line and no request is made. A pending export is enough to go on, even with no counted
    // source.
    if (counted.empty() && !run) {
        host_.pushModelEstimate(ask, "done", "", nlohmann::json::object());
        return;
    }
    nlohmann::json request = {{"uncounted", uncounted},
                              {"export_expected", host_.pendingWebChatImportTotal()},
                              {"provider", field("provider")},
                              {"model", field("model")},
                              {"base_url", field("baseUrl")}};
    // The history files are measured off the main thread; the request goes from the main thread.
    const auto home = host_.operatorHome();
    // Everything the background work needs is captured by value, since `body` belongs to the
    // caller and may be gone by then.
    runInBackground([this, life = life_.weak(), ask, counted, home, request]() mutable {
        nlohmann::json sources = nlohmann::json::array();
        for (const EstimateRow& row : counted) {
            // Asked again before each source, as measuring can take a while and the next step
            // reaches the host through this object.
            if (!life.alive()) return;
            sources.push_back({{"id", row.id}, {"conversations", row.count}, {"bytes", host_.importEstimateBytes(row.id, row.path, home)}});
        }
        request["sources"] = std::move(sources);
        onMain([this, life, ask, request] {
            if (life.alive()) sendEstimate(ask, request);
        });
    });
}

void PriceEstimate::sendEstimate(std::int64_t ask, const nlohmann::json& request) {
    api_.requestJSON("/sources/import-estimate", "POST", request, std::nullopt, 20.0, false,
                     [this, life = life_.weak(), ask](Result<nlohmann::json> reply) {
                         onMain([this, life, ask, reply = std::move(reply)] {
                             if (!life.alive()) return;
                             if (!reply.ok()) return host_.pushModelEstimate(ask, "failed", "", nlohmann::json::object());
                             const auto line = reply.value().find("line");
                             // A reply without a text line still counts as done: the line goes out
                             // empty and the full reply follows as the facts.
                             host_.pushModelEstimate(
                                 ask, "done", line != reply.value().end() && line->is_string() ? line->get<std::string>() : "",
                                 reply.value());
                         });
                     });
}

}  // namespace jev
