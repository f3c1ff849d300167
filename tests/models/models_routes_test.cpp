// The model providers' rows: each page message reaches the models service's operation with its values read
// leniently, the hosted-model key's eight messages reach the key flow by name, and the model step's submit
// links submit it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/models_routes.h"
#include "shell/route_rig.h"

using Json = nlohmann::json;
using namespace jev::test;

namespace {

struct ModelsRig : RouteRig {
    ModelsRig() { jev::addModelsRoutes(table, app->models()); }
};

TEST(ModelsRoutes, EachMessageReachesItsOperation) {
    ModelsRig f;
    expectCalls(f, {
        {{{"action", "modelCardDismissed"}}, {"modelCardDismissed"}},
        {{{"action", "priceImport"}}, {"priceImportForModelStep"}},
        {{{"action", "restartOllama"}}, {"restartOllamaAndReprobe"}},
        {{{"action", "findLocalModels"}}, {"findLocalModelServers"}},
        {{{"action", "probeModel"}, {"provider", " openai "}, {"apiKey", " k "}, {"baseUrl", ""}, {"model", " m "}},
         {"probeModelHealth openai k  m"}},
        {{{"action", "jevKeyStart"}, {"email", "a@b.c"}}, {"handleJevKeyBridge jevKeyStart"}},
        {{{"action", "jevKeyStatus"}}, {"handleJevKeyBridge jevKeyStatus"}},
        {{{"action", "jevKeyRetrySave"}}, {"handleJevKeyBridge jevKeyRetrySave"}},
        {{{"action", "jevKeyRecheck"}}, {"handleJevKeyBridge jevKeyRecheck"}},
        {{{"action", "jevOfferAsk"}}, {"handleJevKeyBridge jevOfferAsk"}},
        {{{"action", "joinWaitlist"}}, {"handleJevKeyBridge joinWaitlist"}},
        {{{"action", "jevModelConsent"}, {"agreed", true}}, {"handleJevKeyBridge jevModelConsent"}},
        {{{"action", "jevKeyCancel"}}, {"handleJevKeyBridge jevKeyCancel"}},
        // Names are compared exactly; the key flow hears no other name.
        {{{"action", "JEVKEYSTART"}}, {}},
        {{{"action", "jevKey"}}, {}},
    });
    EXPECT_EQ(f.follow("submit-api-key"), Calls{"modelStepSubmitted"});
    EXPECT_EQ(f.follow("submit-model"), Calls{"modelStepSubmitted"});
}

TEST(ModelsRoutes, TheModelStepsRows) {
    ModelsRig f;
    EXPECT_EQ(f.names(), sortedNames({"modelCardDismissed", "priceImport", "restartOllama", "findLocalModels",
                                      "probeModel", "jevKeyStart", "jevKeyStatus", "jevKeyRetrySave", "jevKeyRecheck",
                                      "jevOfferAsk", "joinWaitlist", "jevModelConsent", "jevKeyCancel",
                                      "jevdomo://submit-api-key", "jevdomo://submit-model"}));
}

}  // namespace
