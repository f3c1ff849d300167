// The hosted model's page messages over the product's wiring: the model step's start, cancel, retry and recheck,
// and the runtime Settings page's operations (the reuse of the key the runtime holds, the status report, the
// save of a collected key) against the real runtime server, with the stand-in product site on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api_client.h"
#include "app/iso_time.h"
#include "app/log.h"
#include "models/jev_key_bridge.h"
#include "models/jev_key_link.h"
#include "models/models.h"
#include "pages/setup/model_step_page.h"
#include "pass_through_models_host.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/drawn_wizard.h"
#include "support/product_site.h"
#include "support/runtime_server.h"
#include "wiring/app_models_host.h"

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace jev {
namespace {

// ---- Tables ------------------------------------------------------------------------------------------------------

TEST(JevKeyBridgeRules, ModelStateWords) {
    const ModelProbeIdentity passed{"jev", "hk", "", "jev-chat"};
    struct Row {
        std::string provider, key;
        bool verified, checking, linkOut, sending;
        std::string word;
    } rows[] = {
        {"openai", "sk", true, true, true, true, "own"},
        {"jev", "hk", true, false, false, false, "ready"},
        {"jev", "hk", false, true, false, false, "checking"},
        {"jev", "hk", false, false, true, false, "unchecked"},
        {"jev", " ", true, false, true, false, "waiting"},
        {"jev", "", false, false, false, true, "sending"},
        {"jev", "", false, false, false, false, "idle"},
    };
    for (const Row& r : rows) {
        ModelChoice c;
        c.provider = r.provider;
        c.providerKey = r.key;
        if (r.verified) c.verifiedModelProbe = passed;
        JevKeyWait w;
        w.checking = r.checking;
        if (r.linkOut) w.nonce = "n";
        w.sending = r.sending;
        EXPECT_EQ(JevKeyBridgeRules::modelStateWord(c, w), r.word) << r.provider << " '" << r.key << "'";
    }
}

TEST(JevKeyBridgeRules, SendToAndSaveBodies) {
    JevKeyWait w;
    EXPECT_EQ(JevKeyBridgeRules::sendTo(w, "admin@x.org"), "admin@x.org");
    w.email = "typed@x.org";
    EXPECT_EQ(JevKeyBridgeRules::sendTo(w, "admin@x.org"), "typed@x.org");
    w.boundEmail = "linked@x.org";
    EXPECT_EQ(JevKeyBridgeRules::sendTo(w, "admin@x.org"), "linked@x.org");

    EXPECT_EQ(JevKeyBridgeRules::settingsSaveBody("hk ", ""),
              (Json{{"provider", "jev"}, {"model", "jev-chat"}, {"api_key", "hk "}}));
    EXPECT_EQ(JevKeyBridgeRules::settingsSaveBody("hk", "https://h/v1"),
              (Json{{"provider", "jev"}, {"model", "jev-chat"}, {"api_key", "hk"}, {"base_url", "https://h/v1"}}));
    EXPECT_EQ(JevKeyBridgeRules::heldKeyBody(), (Json{{"provider", "jev"}, {"model", "jev-chat"}}));
}

// ---- The application against the real runtime and the stand-in site ----------------------------------------------

struct Bridge {
    test::ProductSite site;
    test::RuntimeServer server;
    std::unique_ptr<test::WizardApp<test::DrawnWizard>> s;
    HeadlessWebView* page = nullptr;

    Bridge() {
        ModelsSettings settings;
        settings.keySiteBase = site.address();
        s = std::make_unique<test::WizardApp<test::DrawnWizard>>("JEV_UI_TOKEN=t\n", [&settings](JevDomoApp& a, Features& f) {
            f.models = makeWiredModels(a, settings);
        });
        app().supportFiles().setDeployDir(server.deployDir());
        s->f.root.write("support/.installed-version", "9.9.9\n");
        app().session().setSessionCookieHeader(server.login());
        app().supportFiles().setMcpToken("token");
        writeState(Json::object());
        // The Settings page is the runtime's: the window shows it, not a set-up page.
        page = s->view();
    }
    JevDomoApp& app() { return *s->app; }
    Models& models() { return dynamic_cast<Models&>(app().models()); }
    const JevKeyWait& wait() { return app().models().jevKeyWait(); }
    fs::path stateFile() { return server.deployDir() / ".jev-domo-state.json"; }
    void writeState(const Json& state) { std::ofstream(stateFile()) << state.dump(); }
    Json state() {
        std::ifstream in(stateFile());
        return Json::parse(in, nullptr, false);
    }
    void message(const std::string& action, const Json& body = Json::object()) {
        app().models().handleJevKeyBridge(action, body);
    }
    std::vector<Json> pushes() {
        pumpMainPending();
        std::vector<Json> out;
        const std::string head = "window.jevKeyState && window.jevKeyState(";
        for (const auto& script : page->scripts())
            if (script.rfind(head, 0) == 0)
                out.push_back(Json::parse(script.substr(head.size(), script.size() - head.size() - 2), nullptr, false));
        return out;
    }
    std::vector<std::string> states() {
        std::vector<std::string> out;
        for (const Json& p : pushes()) out.push_back(p.value("state", ""));
        return out;
    }
    // The connector requests the runtime took: method and body (the key redacted by the runtime's log).
    std::vector<Json> connectorPuts() const {
        std::vector<Json> out;
        for (const Json& r : server.requests())
            if (r.value("path", "") == "/llm-connectors/default" && r.value("method", "") == "PUT")
                out.push_back(Json::parse(r.value("body", ""), nullptr, false));
        return out;
    }
    // The address of the last link request.
    std::string linkedAddress() const {
        std::string out;
        for (const auto& r : site.requests())
            if (r.route() == "/api/jev-key/start") out = Json::parse(r.body, nullptr, false).value("email", "");
        return out;
    }
    std::size_t linkRequests() const {
        std::size_t n = 0;
        for (const auto& r : site.requests()) n += r.route() == "/api/jev-key/start";
        return n;
    }
};

TEST(JevKeySettings, StartReusesTheHeldKeyOnceAndFallsBackToTheLink) {
    LogCapture log;
    Bridge b;
    // Signed in before the link makes the typed address the account's.
    const std::string cookie = b.server.login();
    // The runtime holds no hosted key and refuses to go back to one: the e-mail link is asked for instead.
    b.site.scriptReplies("/api/jev-key/start", {{202, R"({"nonce":"n-1"})"}});
    b.site.answer("GET", "/api/jev-key/claim", {{202, "{}"}});
    b.message("jevKeyStart", Json{{"from", "settings"}, {"email", " ann@example.org "}});
    ASSERT_TRUE(pumpMainUntil([&] { return b.linkRequests() == 1 && b.states().size() == 2; }));
    EXPECT_EQ(b.states(), (std::vector<std::string>{"sending", "waiting"}));
    EXPECT_EQ(b.linkedAddress(), "ann@example.org");
    EXPECT_EQ(b.connectorPuts(), (std::vector<Json>{Json{{"provider", "jev"}, {"model", "jev-chat"}}}));
    EXPECT_TRUE(b.wait().fromSettings);
    // The link's address becomes the account's once the runtime took it.
    EXPECT_TRUE(pumpMainUntil([&] { return b.app().setup().session().adminAccountEmail == "ann@example.org"; }));

    // Once it holds one: two starts in quick succession send one request, which the runtime takes.
    const auto stored = b.server.request("PUT", "/llm-connectors/default",
                                         R"({"provider":"jev","model":"jev-chat","api_key":"hk-held"})",
                                         {{"Content-Type", "application/json"}, {"Cookie", cookie}});
    ASSERT_EQ(stored.status, 200) << stored.body;
    const std::size_t pushed = b.states().size();
    b.message("jevKeyStart", Json{{"from", "settings"}, {"email", "ann@example.org"}});
    b.message("jevKeyStart", Json{{"from", "settings"}, {"email", "ann@example.org"}});
    ASSERT_TRUE(pumpMainUntil([&] { return b.states().size() > pushed; }));
    EXPECT_EQ(b.states().back(), "saved");
    EXPECT_EQ(b.connectorPuts().size(), 3u) << "the refused one, the test's own, and one more";
    EXPECT_FALSE(b.wait().sending);
    EXPECT_TRUE(log.contains("[jevs-model] back on Jev's model with the key this Jev holds"));
    EXPECT_EQ(b.linkRequests(), 1u);
}

TEST(JevKeySettings, StatusTakesTheClaimedKeySavesItAndLeavesThePendingLink) {
    Bridge b;
    const Json pending{{"email", "ann@example.org"}, {"nonce", "n-1"}, {"device_id", "someone-else"}};
    b.writeState(Json{{"mcp_token", "token"},
                      {"jev_key_pending", pending},
                      {"jev_key_claimed", {{"key", " hk-kept"}, {"base_url", ""}}}});
    b.message("jevKeyStatus");
    ASSERT_TRUE(pumpMainUntil([&] { return b.states().size() == 2; }));
    EXPECT_EQ(b.states(), (std::vector<std::string>{"got", "saved"}));
    ASSERT_EQ(b.connectorPuts().size(), 1u);
    const Json put = b.connectorPuts()[0];
    EXPECT_EQ(put.value("provider", ""), "jev");
    EXPECT_EQ(put.value("model", ""), "jev-chat");
    EXPECT_TRUE(put.contains("api_key"));
    EXPECT_FALSE(put.contains("base_url")) << "an empty base address is not sent";
    const Json state = b.state();
    EXPECT_TRUE(state["jev_key_claimed"].is_null());
    EXPECT_EQ(state["jev_key_pending"], pending);
    EXPECT_EQ(state["mcp_token"], "token");
    EXPECT_EQ(b.app().models().choice().providerKey, "") << "the runtime holds the key now";
    EXPECT_EQ(b.app().models().choice().provider, "jev");
}

TEST(JevKeySettings, AFailedSaveKeepsTheKeyForAnotherTry) {
    LogCapture log;
    Bridge b;
    b.server.control(Json{{"faults", {{{"method", "PUT"}, {"path", "/llm-connectors/default"}, {"status", 500}}}}});
    b.writeState(Json{{"jev_key_claimed", {{"key", "hk-kept"}, {"base_url", "https://h.example/v1"}}}});
    b.message("jevKeyStatus");
    ASSERT_TRUE(pumpMainUntil([&] { return b.states().size() == 2; }));
    EXPECT_EQ(b.pushes().back(), (Json{{"state", "held"},
                                       {"message", "Your key is here, but it could not be saved just now. Try again."},
                                       {"email", ""},
                                       {"reason", ""},
                                       {"code", ""}}));
    EXPECT_EQ(b.app().models().choice().providerKey, "hk-kept");
    EXPECT_EQ(b.state()["jev_key_claimed"]["key"], "hk-kept");
    EXPECT_TRUE(log.contains("[jevs-model] settings could not save the key:"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("hk-kept"), std::string::npos) << line;
}

TEST(JevKeySettings, StatusWithAPendingLinkOrNothing) {
    // Another computer's link: skipped and kept; the page hears "idle" with the account address (the runtime's).
    {
        Bridge b;
        const Json pending{{"email", "ann@example.org"}, {"nonce", "n-1"}, {"device_id", "someone-else"}};
        b.writeState(Json{{"jev_key_pending", pending}});
        b.message("jevKeyStatus");
        ASSERT_TRUE(pumpMainUntil([&] { return !b.states().empty(); }));
        EXPECT_EQ(b.pushes().back()["state"], "idle");
        EXPECT_EQ(b.pushes().back()["email"], b.server.adminEmail());
        EXPECT_EQ(b.state()["jev_key_pending"], pending);
        EXPECT_FALSE(b.wait().nonce);
    }
    // A link without a device is taken up and polled; the page hears "waiting"; the choice is not changed.
    {
        Bridge b;
        b.site.answer("GET", "/api/jev-key/claim", {{202, "{}"}});
        b.app().models().chooseProvider("openai", "sk-own", "", "gpt-4o");
        b.writeState(Json{{"jev_key_pending", {{"email", "ann@example.org"}, {"nonce", "n-1"}, {"code", "ab-1"}}}});
        b.message("jevKeyStatus");
        ASSERT_TRUE(pumpMainUntil([&] {
            for (const auto& r : b.site.requests())
                if (r.route() == "/api/jev-key/claim") return true;
            return false;
        }));
        EXPECT_EQ(b.pushes().back(), (Json{{"state", "waiting"}, {"message", ""}, {"email", "ann@example.org"},
                                           {"reason", ""}, {"code", "AB-1"}}));
        EXPECT_EQ(b.app().models().choice().provider, "openai");
    }
}

TEST(JevKeyMessages, TheModelStepsStartCancelRetryAndRecheck) {
    // An install token claims free credit in place of the link, whatever was typed.
    {
        LogCapture log;
        Bridge b;
        b.app().defaults().setString("jevInstallToken", " tok ");
        b.app().setup().loadApiKeyPage("", false);
        b.message("jevKeyStart", Json{{"email", "ann@example.org"}});
        // Free credit asks for the consent first (none given here).
        pumpMainPending();
        ASSERT_FALSE(b.pushes().empty());
        EXPECT_EQ(b.pushes().back()["reason"], "consent");
        EXPECT_FALSE(b.wait().fromSettings);
        pumpMainPending();
        EXPECT_EQ(b.linkRequests(), 0u);
    }
    // No address typed: the account address of the runtime's .env; with none at all, the link is refused as a bad
    // address.
    {
        Bridge b;
        b.site.scriptReplies("/api/jev-key/start", {{503, "{}"}});
        b.message("jevKeyStart", Json{{"email", "  "}, {"from", 7}});
        ASSERT_TRUE(pumpMainUntil([&] { return b.linkRequests() == 1; }));
        EXPECT_EQ(b.linkedAddress(), b.server.adminEmail());
    }
    {
        Bridge b;
        std::ofstream(b.server.envFile()) << "JEV_UI_TOKEN=t\n";
        b.app().setup().loadApiKeyPage("", false);
        b.message("jevKeyStart", Json::object());
        EXPECT_EQ(b.pushes().back()["reason"], "bad_email");
        EXPECT_EQ(b.linkRequests(), 0u);
    }
    // Cancel forgets the link that is out, leaves a collected key and where the action came from.
    {
        Bridge b;
        b.models().adoptJevKey("hk-1", "https://h/v1");
        // The collected key's check (it cannot reach that address) ends first.
        ASSERT_TRUE(pumpMainUntil([&] { return !b.wait().checking; }));
        pumpMainPending();
        b.models().changeJevKeyWait([](JevKeyWait& w) {
            w.nonce = "n-1";
            w.sending = true;
            w.lastMessage = "old";
            w.lastReason = "paused";
            w.checkFailure = "failed";
            w.fromSettings = true;
        });
        b.writeState(Json{{"jev_key_pending", {{"email", "a@b.org"}, {"nonce", "n-1"}}}, {"keep", 1}});
        const auto generation = b.wait().generation;
        b.message("jevKeyCancel");
        EXPECT_EQ(b.wait().generation, generation + 1);
        EXPECT_FALSE(b.wait().nonce);
        EXPECT_FALSE(b.wait().sending);
        EXPECT_EQ(b.wait().lastMessage + b.wait().lastReason + b.wait().checkFailure, "");
        EXPECT_TRUE(b.wait().fromSettings);
        EXPECT_TRUE(b.state()["jev_key_pending"].is_null());
        EXPECT_EQ(b.state()["keep"], 1);
        EXPECT_EQ(b.app().models().choice().providerKey, "hk-1");
        EXPECT_EQ(b.states().back(), "idle");
    }
    // Retry and recheck without a collected key push "idle"; the offer question without `from` leaves where the
    // action came from; a retry with a collected key records it again.
    {
        LogCapture log;
        Bridge b;
        b.message("jevKeyRetrySave", Json{{"from", "settings"}});
        EXPECT_TRUE(b.wait().fromSettings);
        b.message("jevKeyRecheck");
        EXPECT_EQ(b.states(), (std::vector<std::string>{"idle", "idle"}));
        b.message("jevOfferAsk");
        EXPECT_TRUE(b.wait().fromSettings);
        b.message("jevKeyStart", Json{{"email", "not an address"}});
        EXPECT_FALSE(b.wait().fromSettings);
        b.models().adoptJevKey("hk-2", "");
        b.writeState(Json::object());
        log.clear();
        b.message("jevKeyRetrySave", Json{{"from", "page"}});
        EXPECT_EQ(b.state()["jev_key_claimed"]["key"], "hk-2");
        // The collected key goes to its check (without a base address it fails there, asking nothing).
        EXPECT_TRUE(pumpMainUntil([&] { return log.contains("the sponsored key did not answer the check"); }));
        b.message("jevModelConsent", Json{{"agreed", true}});
        EXPECT_TRUE(jevModelConsentAccepted(b.app().defaults()));
        b.message("somethingElse", Json{{"agreed", true}});
    }
}

TEST(JevKeyMessages, TheHostedPanelIsDrawnFromTheWait) {
    Bridge b;
    b.models().changeJevKeyWait([](JevKeyWait& w) {
        w.nonce = "n-1";
        w.code = "AB-1";
        w.email = "ann@example.org";
        w.lastMessage = "<b> & &amp;";
        w.lastReason = "paused";
    });
    HostedModelView hosted = b.app().models().jevsModelView();
    EXPECT_EQ(hosted.modelState, "waiting");
    EXPECT_EQ(hosted.code, "AB-1");
    EXPECT_EQ(hosted.sendTo, "ann@example.org");
    EXPECT_EQ(hosted.keyError, "<b> & &amp;");
    EXPECT_EQ(hosted.freeOffer, "") << "no install token";
    Pages::ModelStepView view;
    view.jev = "Jev";
    view.hosted = hosted;
    const SetupShellPage page = Pages::modelStepPage(view);
    EXPECT_NE(page.body.find("data-state=\"waiting\""), std::string::npos);
    EXPECT_NE(page.body.find("data-code=\"AB-1\""), std::string::npos);
    EXPECT_NE(page.body.find("&lt;b&gt; &amp; &amp;amp;"), std::string::npos) << "escaped once more";
    EXPECT_NE(page.body.find("value=\"ann@example.org\""), std::string::npos);
    EXPECT_EQ(page.body.find("__JEV_"), std::string::npos) << "every placeholder filled";

    // No link out, a request under way: "sending"; the code goes with the link.
    b.models().changeJevKeyWait([](JevKeyWait& w) {
        w.nonce.reset();
        w.sending = true;
    });
    hosted = b.app().models().jevsModelView();
    EXPECT_EQ(hosted.modelState, "sending");
    EXPECT_EQ(hosted.code, "");
}

}  // namespace
}  // namespace jev
