// The model step with an own provider key, walked in the real window of the product as `jevdomo` builds it,
// against the runtime that set-up installs and a stand-in provider on loopback: the key typed for the provider,
// the model checked, Next; the key is checked with the provider before the save, and the save reaches the
// runtime's connector. Before that, the hosted model's panel asks the stand-in product site for an e-mail link
// and shows its code, and the link is cancelled. The step's pictures are kept in <build>/test-output/model-key-walk/.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/files.h"
#include "gtk_world.h"
#include "platform/main_loop.h"
#include "support/fake_model_server.h"
#include "support/product_site.h"
#include "support/progress_wait.h"
#include "support/raw_http.h"
#include "support/runtime_server.h"
#include "walk_app.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace jev::test {
namespace {

constexpr const char* kPrimary = "#primary a";

std::string primaryHref(WalkApp& w) {
    return w.page.text("(document.querySelector('#primary a') || {href: ''}).getAttribute('href')");
}

// What the runtime's test switch recorded of the connector's requests.
std::vector<Json> connectorRequests(int port) {
    RawHttpConnection connection(port);
    std::vector<Json> out;
    if (!connection.send(rawRequestText("GET", "/__test__/requests", port,
                                        "X-Jev-Test-Control: " + RuntimeServer::testControlSecret() + "\r\n")))
        return out;
    const auto reply = connection.read();
    if (!reply || reply->status != 200) return out;
    const Json list = Json::parse(reply->body, nullptr, false);
    if (!list.is_object()) return out;
    for (const Json& r : list.value("requests", Json::array()))
        if (r.value("path", "") == "/llm-connectors/default") out.push_back(r);
    return out;
}

TEST(ModelKeyWalk, AnOwnKeyIsCheckedWithItsProviderThenSaved) {
    JEV_REQUIRE_DISPLAY();
    FakeModelServer provider({"test/model-1"});
    // The product site hands out e-mail links; the one asked for here is never opened.
    ProductSite site;
    site.answer("POST", "/api/jev-key/start", {{202, R"({"nonce":"walk-nonce","code":"wk-42"})"}});
    site.answer("GET", "/api/jev-key/claim", {{202, "{}"}});
    WalkWorld world;  // an empty home: no tool is found
    std::vector<std::unique_ptr<ScopedEnv>> env;
    env.push_back(std::make_unique<ScopedEnv>("JEV_DOMO_OPENROUTER_API_URL", provider.address()));
    env.push_back(std::make_unique<ScopedEnv>("JEV_KEY_SITE_URL", site.address()));
    for (const auto& [name, value] : RuntimeServer::testControlEnvironment())
        env.push_back(std::make_unique<ScopedEnv>(name, value));
    WalkApp w(world);
    w.setPictureFolder(walkOutputDir("model-key-walk"));
    std::vector<Json> saved;
    const int status = w.run([&] {
        ASSERT_TRUE(waitMain([&] { return primaryHref(w) == "jevdomo://welcome"; }, kNoProgressLimit));
        ASSERT_TRUE(w.page.click(kPrimary));
        ASSERT_TRUE(waitMain([&] { return primaryHref(w) == "jevdomo://introduce"; }, kNoProgressLimit));
        ASSERT_TRUE(w.page.type("#operatorName", "Ann Example"));
        ASSERT_TRUE(w.page.type("#jevName", "Atlas"));
        ASSERT_TRUE(w.page.type("#adminEmail", "ann@example.org"));
        ASSERT_TRUE(w.page.type("#adminPassword", "a long local password"));
        ASSERT_TRUE(w.page.tick("#termsAccepted"));
        ASSERT_TRUE(w.page.click(kPrimary));
        ASSERT_TRUE(w.page.waitFor("document.getElementById('grReady') && "
                                   "document.getElementById('grReady').classList.contains('on')",
                                   kNoProgressLimit))
            << w.page.heading();
        ASSERT_TRUE(w.page.click(kPrimary));
        // Use with, drawn (the getting-ready page's button is gone), with nothing to tick in this home.
        ASSERT_TRUE(w.page.waitFor("document.getElementById('jevUseWithRows') && "
                                   "document.readyState === 'complete'",
                                   kNoProgressLimit))
            << w.page.heading();
        ASSERT_TRUE(w.page.click(kPrimary));

        ASSERT_TRUE(w.page.waitForHeading("Choose a model.", kNoProgressLimit)) << w.page.heading();
        // The hosted model first: the consent ticked, a link asked for, its code shown while it is out; then
        // cancelled.
        ASSERT_TRUE(w.page.click("input[name=way][value=sponsored]"));
        ASSERT_TRUE(w.page.tick("#jevConsent"));
        ASSERT_TRUE(w.page.click("#sendKeyLink"));
        ASSERT_TRUE(w.page.waitFor("document.getElementById('keyState').textContent.indexOf('WK-42') >= 0",
                                   kNoProgressLimit))
            << w.page.text("document.getElementById('keyState').textContent");
        EXPECT_FALSE(w.page.text("document.getElementById('cancelKeyLink').hidden") == "true");
        w.picture("model-step-hosted-link-out");
        ASSERT_TRUE(w.page.click("#cancelKeyLink"));
        ASSERT_TRUE(w.page.waitFor("document.getElementById('cancelKeyLink').hidden", kNoProgressLimit));

        // The model step: the own key, the provider's model checked, then Next.
        ASSERT_TRUE(w.page.click("input[name=way][value=own]"));
        ASSERT_TRUE(w.page.choose("#provider", "openrouter"));
        ASSERT_TRUE(w.page.type("#apiKey", "sk-or-walk-1"));
        ASSERT_TRUE(w.page.type("#model", "test/model-1"));
        ASSERT_TRUE(w.page.click("#checkModel"));
        ASSERT_TRUE(w.page.waitFor("document.getElementById('modelHealth').className === 'health pass'", kNoProgressLimit))
            << w.page.text("document.getElementById('modelHealth').textContent");
        w.picture("model-step-own-key");
        ASSERT_TRUE(w.page.click(kPrimary));
        ASSERT_TRUE(waitMain([&] { return w.app->models().choice().providerKeyVerified; }, kNoProgressLimit))
            << w.page.text("document.body.innerText");
        ASSERT_TRUE(waitMain([&] { return !(saved = connectorRequests(world.apiPort)).empty(); }, kNoProgressLimit));
        ASSERT_TRUE(waitMain([&] { return w.app->setup().currentSetupPage() != "api-key"; }, kNoProgressLimit));
        w.picture("after-model-step");
    });
    EXPECT_EQ(status, 0);
    // The key was asked about once, at the provider's key address, before the save.
    std::vector<std::string> keyChecks;
    for (const auto& r : provider.log())
        if (r.path == "/api/v1/key") keyChecks.push_back(r.header("authorization"));
    EXPECT_EQ(keyChecks, (std::vector<std::string>{"Bearer sk-or-walk-1"}));
    // The link was asked for once, for the account's address; its wait ended with the cancel.
    std::vector<std::string> links;
    for (const auto& r : site.requests())
        if (r.route() == "/api/jev-key/start") links.push_back(Json::parse(r.body, nullptr, false).value("email", ""));
    EXPECT_EQ(links, std::vector<std::string>{"ann@example.org"});
    const Json state = Json::parse(readFile(world.stateFile()).value_or("{}"), nullptr, false);
    EXPECT_FALSE(state.value("jev_key_pending", Json()).is_object()) << "the cancelled link's record is cleared";
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].value("method", ""), "PUT");
    EXPECT_EQ(saved[0].value("status", 0), 200);
    const Json body = Json::parse(saved[0].value("body", ""), nullptr, false);
    EXPECT_EQ(body.value("provider", ""), "openrouter");
    EXPECT_EQ(body.value("model", ""), "test/model-1");
    EXPECT_EQ(body.value("api_key", ""), "<redacted>") << "the request log keeps no key";
    EXPECT_TRUE(fs::exists(walkOutputDir("model-key-walk")));
}

}  // namespace
}  // namespace jev::test
