// The model providers' page messages and links. Each row reads its values leniently (app/page_values.h) and
// calls the models service, which answers the page itself.
#include "models/models_routes.h"

#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/page_values.h"
#include "app/route_table.h"

namespace jev {

void addModelsRoutes(RouteTable& table, ModelsApi& models) {
    const auto trusted = RouteTrust::trustedPage;
    table.add({"modelCardDismissed", trusted, [&models](const PageCall&) { models.modelCardDismissed(); }});
    table.add({"priceImport", trusted, [&models](const PageCall& call) { models.priceImportForModelStep(call.body); }});
    table.add({"restartOllama", trusted, [&models](const PageCall&) { models.restartOllamaAndReprobe(); }});
    table.add({"findLocalModels", trusted, [&models](const PageCall&) { models.findLocalModelServers(); }});
    // A check of the model as entered; nothing is stored.
    table.add({"probeModel", trusted, [&models](const PageCall& call) {
                   models.probeModelHealth(page::trimmedText(call.body, "provider"), page::trimmedText(call.body, "apiKey"),
                                           page::trimmedText(call.body, "baseUrl"), page::trimmedText(call.body, "model"));
               }});
    // The hosted-model key's messages, from the model step and the runtime's Settings page; the key flow reads
    // each body itself.
    table.add({"jevKeyStart", "jevKeyStatus", "jevKeyRetrySave", "jevKeyRecheck", "jevOfferAsk", "joinWaitlist",
               "jevModelConsent", "jevKeyCancel"},
              trusted, [&models](const PageCall& call) { models.handleJevKeyBridge(call.action, call.body); });

    // The model step's submit links.
    for (const char* host : {"submit-api-key", "submit-model"})
        table.add({std::string(kLinkScheme) + "://" + host, RouteTrust::trustedPageLink,
                   [&models](const PageCall&) { models.modelStepSubmitted(); }});
}

}  // namespace jev
