// The runtime's Settings view of AI models in the real window, opened by the tray's free-place row: it asks the
// application where a sponsored key stands and whether free credit is offered (answered through the stand-in
// product site), its form posts the key's start from Settings with the address typed, and it draws the states the
// application pushes, with a retry that posts back. Then the whole road from that form: a key by e-mail link
// through the stand-in site, checked against the fake hosted model behind its bearer key and saved as the real
// runtime's connector; and a key the hosted model refuses, held with its retry and saved nowhere.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "app/features/models_api.h"
#include "app/features/shell_api.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "platform/menu_model.h"
#include "resident_window.h"
#include "shell/status_menu.h"
#include "support/fake_model_server.h"
#include "support/product_site.h"
#include "support/progress_wait.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

TEST(GtkSponsoredSettings, TheAiModelsViewTalksToTheApplication) {
    JEV_REQUIRE_DISPLAY();
    ProductSite site;
    site.answer("POST", "/api/jev-key/offer", {{200, R"({"available":false,"reason":"full","waitlisted":true})"}});
    ScopedEnv keySite("JEV_KEY_SITE_URL", site.address());
    LogCapture log;
    ResidentWindow t;
    const int status = t.w.run([&] {
        t.resident();
        t.w.app->defaults().setString("jevInstallToken", "install-tok-1");
        // The tray's row opens the web settings on the AI models.
        ASSERT_TRUE(t.w.shell->statusItem().perform(MenuActivation{"freePlace", "openFreePlaceSettings", ""}));
        ASSERT_TRUE(pumpMainUntil([&] { return t.value("(document.getElementById('settingsStatus') || {dataset: {}}).dataset.state") == "ready"; },
                                  kNoProgressLimit))
            << t.value("document.body.innerText");
        EXPECT_EQ(t.value("document.body.dataset.settings"), "connectors");

        // On showing, the view asks for the key's state (nothing held: "idle" comes back) and the offer; the offer
        // went to the product site with the install token and came back to the page.
        ASSERT_TRUE(t.waitForCalls("jevKeyState", 1));
        EXPECT_EQ(t.calls("jevKeyState").back()[1]["state"], "idle");
        ASSERT_TRUE(t.waitForCalls("jevOffer", 1));
        EXPECT_TRUE(t.w.app->models().jevKeyWait().fromSettings);
        EXPECT_EQ(t.value("document.getElementById('sponsoredOffer').textContent"),
                  "No free places are left just now. This computer is on the waitlist.");
        std::vector<ProductSite::Request> offers;
        for (const auto& r : site.requests())
            if (r.route() == "/api/jev-key/offer") offers.push_back(r);
        ASSERT_EQ(offers.size(), 1u);
        EXPECT_EQ(Json::parse(offers.front().body), (Json{{"install_token", "install-tok-1"}}));

        // The form posts the start from Settings with the address typed; the application answers it (here, with
        // an install token, free credit that first asks for the consent).
        std::size_t drawn = t.calls("jevKeyState").size();
        t.value("document.getElementById('sponsoredEmail').value = ' me@example.com '; "
                "document.getElementById('sponsoredStart').click(); true");
        ASSERT_TRUE(t.waitForCalls("jevKeyState", drawn + 1));
        ASSERT_TRUE(pumpMainUntil([&] { return !t.w.app->models().jevKeyWait().sending; }, kNoProgressLimit));
        pumpMainPending();
        drawn = t.calls("jevKeyState").size();

        // The states the application pushes are drawn; "held" offers a retry that posts back.
        t.w.app->models().pushJevKeyState("waiting", "", "me@example.com", "");
        ASSERT_TRUE(t.waitForCalls("jevKeyState", ++drawn));
        EXPECT_EQ(t.value("document.getElementById('sponsored').dataset.state"), "waiting");
        EXPECT_EQ(t.value("document.getElementById('sponsoredSaid').textContent"),
                  "A link is on its way to me@example.com. Open it on any device; this page follows.");
        t.w.app->models().pushJevKeyState("held", "Your key is here, but it could not be saved just now. Try again.", "", "");
        ASSERT_TRUE(t.waitForCalls("jevKeyState", ++drawn));
        EXPECT_TRUE(t.shown("#sponsoredRetry"));
        EXPECT_EQ(t.value("document.getElementById('sponsoredSaid').className"), "said bad");
        t.value("document.getElementById('sponsored').scrollIntoView({block: 'center'}); true");
        t.w.keepPicture("sponsored-settings-held.png");
        // The retry reaches the application, which holds no collected key: it answers "idle".
        t.click("#sponsoredRetry");
        ASSERT_TRUE(t.waitForCalls("jevKeyState", ++drawn));
        EXPECT_EQ(t.value("document.getElementById('sponsored').dataset.state"), "idle");
    });
    EXPECT_EQ(status, 0);
}

// ---- The road from the form to the runtime's connector ------------------------------------------------------------

// The requests of a route the stand-in site took, in order.
std::vector<ProductSite::Request> siteRequests(const ProductSite& site, const std::string& route) {
    std::vector<ProductSite::Request> out;
    for (const auto& r : site.requests())
        if (r.route() == route) out.push_back(r);
    return out;
}

// The connector writes the runtime took, as its request log shows them (secrets redacted there).
std::vector<Json> connectorPuts(const RuntimeServer& server) {
    std::vector<Json> out;
    for (const Json& r : server.requests())
        if (r.value("method", "") == "PUT" && r.value("path", "") == "/llm-connectors/default") out.push_back(r);
    return out;
}

// The hosted model's chat completions, in order.
std::vector<FakeModelServer::Request> completions(const FakeModelServer& hosted) {
    std::vector<FakeModelServer::Request> out;
    for (const auto& r : hosted.log())
        if (r.path.find("/chat/completions") != std::string::npos) out.push_back(r);
    return out;
}

// The states the application pushed to the page, oldest first, a state repeated at once counted once.
std::vector<std::string> pushedStates(ResidentWindow& t) {
    std::vector<std::string> out;
    for (const Json& call : t.calls("jevKeyState")) {
        const std::string state = call[1].value("state", "");
        if (out.empty() || out.back() != state) out.push_back(state);
    }
    return out;
}

bool pushed(ResidentWindow& t, const std::string& state) {
    for (const Json& call : t.calls("jevKeyState"))
        if (call[1].value("state", "") == state) return true;
    return false;
}

// The state file of the runtime's deploy folder.
Json stateFile(ResidentWindow& t) {
    const std::string text = readText(t.deploy / ".jev-domo-state.json");
    return Json::parse(text, nullptr, false);
}

// Resident, with a free place recorded as ready: the tray offers "Switch to your free place…", and the operator
// takes that row, which opens the runtime's Settings on the AI models. Answers once the view has asked where a
// sponsored key stands.
void openAiModelsSettingsFromTheTray(ResidentWindow& t) {
    t.resident();
    t.w.app->defaults().set("jevFreeWaitlist", Json{{"joined_at", 1.0}, {"checked_at", 1.0}, {"place_ready", true}});
    const MenuModel menu = StatusMenu::build(t.w.shell->statusItem().snapshot());
    const MenuItem* row = menu.find("freePlace");
    ASSERT_NE(row, nullptr) << "the tray shows no free-place row";
    EXPECT_EQ(row->title, "Switch to your free place…");
    ASSERT_TRUE(t.w.shell->statusItem().perform(MenuActivation{row->id, row->action, row->argument}));
    ASSERT_TRUE(pumpMainUntil([&] { return t.value("(document.getElementById('settingsStatus') || {dataset: {}}).dataset.state") == "ready"; },
                              kNoProgressLimit))
        << t.value("document.body.innerText");
    EXPECT_EQ(t.value("document.body.dataset.settings"), "connectors");
    ASSERT_TRUE(t.waitForCalls("jevKeyState", 1));
    EXPECT_EQ(t.calls("jevKeyState").back()[1]["state"], "idle");
}

// Types the address into the Settings form as a person does (the field's input events fire) and presses its button.
void askForAKeyByLink(ResidentWindow& t, const std::string& email, const std::string& pictureBeforePress = "") {
    t.value("(function (f) { f.focus(); f.value = ''; f.value = " + Json(email).dump() +
            "; f.dispatchEvent(new Event('input', {bubbles: true})); f.dispatchEvent(new Event('change', {bubbles: true})); "
            "return true; })(document.getElementById('sponsoredEmail'))");
    t.value("document.getElementById('sponsored').scrollIntoView({block: 'center'}); true");
    if (!pictureBeforePress.empty()) t.w.keepPicture(pictureBeforePress);
    ASSERT_TRUE(t.shown("#sponsoredStart"));
    EXPECT_EQ(t.value("document.getElementById('sponsoredStart').disabled"), false);
    t.click("#sponsoredStart");
}

TEST(GtkSponsoredSettings, AKeyByEmailLinkIsCheckedWithTheHostedModelAndSavedAsTheConnector) {
    JEV_REQUIRE_DISPLAY();
    const std::string issuedKey = "hosted-key-from-the-link-7f3a";
    FakeModelServer hosted({"jev-chat"});
    hosted.requireBearer(issuedKey);
    const std::string hostedBase = hosted.address() + "/v1";
    ProductSite site;
    site.answer("POST", "/api/jev-key/start", {{202, R"({"nonce":"settings-nonce-1","code":"st-42"})"}});
    // The link is not opened yet: every poll hears "pending" until the test lets the key go.
    site.answer("GET", "/api/jev-key/claim", {{202, "{}"}});
    ScopedEnv keySite("JEV_KEY_SITE_URL", site.address());
    ResidentWindow t;
    const int status = t.w.run([&] {
        openAiModelsSettingsFromTheTray(t);
        if (HasFatalFailure()) return;
        askForAKeyByLink(t, "ann@example.org", "sponsored-road-asked.png");
        if (HasFatalFailure()) return;

        // No hosted key is held by the runtime, so going back to it is refused and the link is asked for instead.
        ASSERT_TRUE(pumpMainUntil([&] { return pushed(t, "waiting"); }, kNoProgressLimit)) << t.calls("jevKeyState").dump();
        const auto starts = siteRequests(site, "/api/jev-key/start");
        ASSERT_EQ(starts.size(), 1u);
        const std::string device = t.w.app->models().jevDeviceID();
        EXPECT_EQ(Json::parse(starts[0].body), (Json{{"email", "ann@example.org"}, {"device_id", device}}));
        std::vector<Json> puts = connectorPuts(t.server);
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_EQ(Json::parse(puts[0]["body"].get<std::string>()), (Json{{"provider", "jev"}, {"model", "jev-chat"}}));
        EXPECT_EQ(puts[0]["status"], 422);
        // The page says where the link went and the code the e-mail shows, and the app polls the site.
        EXPECT_EQ(t.value("document.getElementById('sponsored').dataset.state"), "waiting");
        EXPECT_EQ(t.value("document.getElementById('sponsoredSaid').textContent"),
                  "A link is on its way to ann@example.org. Open it on any device; this page follows.");
        EXPECT_EQ(t.value("document.getElementById('sponsoredCode').textContent"), "The email shows the code ST-42.");
        EXPECT_EQ(t.value("document.getElementById('sponsoredStart').textContent"), "Send a new link");
        ASSERT_TRUE(pumpMainUntil([&] { return !siteRequests(site, "/api/jev-key/claim").empty(); }, kNoProgressLimit));
        EXPECT_EQ(siteRequests(site, "/api/jev-key/claim")[0].query("nonce"), "settings-nonce-1");
        EXPECT_TRUE(stateFile(t).value("jev_key_pending", Json()).is_object());
        t.w.keepPicture("sponsored-road-waiting.png");
        EXPECT_TRUE(completions(hosted).empty());

        // The link is opened: the next polls hear the key and the hosted model's address.
        site.answer("GET", "/api/jev-key/claim", {{200, Json{{"key", issuedKey}, {"base_url", hostedBase}}.dump()}});
        ASSERT_TRUE(pumpMainUntil([&] { return pushed(t, "saved"); }, kNoProgressLimit))
            << t.calls("jevKeyState").dump() << "\n" << t.w.app->models().jevKeyWait().lastMessage;
        EXPECT_EQ(pushedStates(t), (std::vector<std::string>{"idle", "sending", "waiting", "got", "saved"}));

        // Checked with the hosted model under the key collected, once.
        const auto asked = completions(hosted);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].header("authorization"), "Bearer " + issuedKey);
        EXPECT_EQ(asked[0].path, "/v1/chat/completions");
        EXPECT_EQ(Json::parse(asked[0].body)["model"], "jev-chat");

        // Saved as the runtime's connector with the key and the base URL.
        puts = connectorPuts(t.server);
        ASSERT_EQ(puts.size(), 2u);
        EXPECT_EQ(puts[1]["status"], 200);
        EXPECT_EQ(Json::parse(puts[1]["body"].get<std::string>()),
                  (Json{{"provider", "jev"}, {"model", "jev-chat"}, {"base_url", hostedBase}, {"api_key", "<redacted>"}}));

        // Nothing of the key is left waiting in the state file.
        const Json state = stateFile(t);
        ASSERT_TRUE(state.is_object());
        EXPECT_TRUE(state.value("jev_key_claimed", Json()).is_null()) << state.dump();
        EXPECT_TRUE(state.value("jev_key_pending", Json()).is_null()) << state.dump();
        EXPECT_TRUE(t.w.app->models().choice().providerKey.empty());

        // The view shows it saved, and the model it reads back from the runtime: the hosted one, its address, a key
        // held.
        EXPECT_EQ(t.value("document.getElementById('sponsored').dataset.state"), "saved");
        EXPECT_EQ(t.value("document.getElementById('sponsoredSaid').textContent"), "Saved. Jev uses sponsored credit from now on.");
        EXPECT_EQ(t.value("document.getElementById('sponsoredSaid').className"), "said good");
        EXPECT_FALSE(t.shown("#sponsoredRetry"));
        ASSERT_TRUE(pumpMainUntil([&] { return t.value("document.getElementById('modelState').textContent") == "Connected"; },
                                  kNoProgressLimit))
            << t.value("document.getElementById('modelState').textContent");
        EXPECT_EQ(t.value("document.getElementById('modelProvider').value"), "jev");
        EXPECT_EQ(t.value("document.getElementById('modelName').value"), "jev-chat");
        EXPECT_EQ(t.value("document.getElementById('modelBase').value"), hostedBase);
        EXPECT_EQ(t.value("document.getElementById('modelKey').placeholder"), "kept as it is when empty");
        t.value("document.getElementById('sponsored').scrollIntoView({block: 'center'}); true");
        t.w.keepPicture("sponsored-road-saved.png");
    });
    EXPECT_EQ(status, 0);
}

TEST(GtkSponsoredSettings, AKeyTheHostedModelRefusesIsHeldWithItsRetryAndNothingIsSaved) {
    JEV_REQUIRE_DISPLAY();
    FakeModelServer hosted({"jev-chat"});
    hosted.requireBearer("the-key-the-hosted-model-knows");
    const std::string hostedBase = hosted.address() + "/v1";
    ProductSite site;
    site.answer("POST", "/api/jev-key/start", {{202, R"({"nonce":"settings-nonce-2","code":"st-43"})"}});
    site.answer("GET", "/api/jev-key/claim", {{200, Json{{"key", "a-key-it-refuses"}, {"base_url", hostedBase}}.dump()}});
    ScopedEnv keySite("JEV_KEY_SITE_URL", site.address());
    ResidentWindow t;
    const int status = t.w.run([&] {
        openAiModelsSettingsFromTheTray(t);
        if (HasFatalFailure()) return;
        askForAKeyByLink(t, "ann@example.org");
        if (HasFatalFailure()) return;

        ASSERT_TRUE(pumpMainUntil([&] { return pushed(t, "held"); }, kNoProgressLimit)) << t.calls("jevKeyState").dump();
        EXPECT_EQ(pushedStates(t), (std::vector<std::string>{"idle", "sending", "waiting", "got", "held"}));
        ASSERT_EQ(completions(hosted).size(), 1u);
        EXPECT_EQ(completions(hosted)[0].header("authorization"), "Bearer a-key-it-refuses");
        // The page: held, in the words of trouble, with its Try again.
        EXPECT_EQ(t.value("document.getElementById('sponsored').dataset.state"), "held");
        EXPECT_EQ(t.value("document.getElementById('sponsoredSaid').className"), "said bad");
        EXPECT_EQ(t.value("document.getElementById('sponsoredSaid').textContent"),
                  "Sponsored credit isn't working yet. Its key was refused, so it can't read for you yet. Check again in "
                  "a minute, or choose one of the other two.");
        ASSERT_TRUE(t.shown("#sponsoredRetry"));
        t.value("document.getElementById('sponsored').scrollIntoView({block: 'center'}); true");
        t.w.keepPicture("sponsored-road-refused.png");
        // Nothing saved: the one write was the refused return to a held key; the collected key waits in the state
        // file for the retry.
        ASSERT_EQ(connectorPuts(t.server).size(), 1u);
        EXPECT_EQ(connectorPuts(t.server)[0]["status"], 422);
        const Json state = stateFile(t);
        ASSERT_TRUE(state.is_object());
        EXPECT_EQ(state.value("jev_key_claimed", Json::object()).value("key", ""), "a-key-it-refuses");

        // Try again: the key is checked once more, refused again, and still nothing is saved.
        const std::size_t drawn = t.calls("jevKeyState").size();
        t.click("#sponsoredRetry");
        ASSERT_TRUE(pumpMainUntil([&] { return completions(hosted).size() == 2u && t.calls("jevKeyState").size() >= drawn + 2; },
                                  kNoProgressLimit));
        ASSERT_TRUE(pumpMainUntil([&] { return t.calls("jevKeyState").back()[1].value("state", "") == "held"; },
                                  kNoProgressLimit))
            << t.calls("jevKeyState").dump();
        EXPECT_EQ(completions(hosted)[1].header("authorization"), "Bearer a-key-it-refuses");
        EXPECT_EQ(connectorPuts(t.server).size(), 1u);
        EXPECT_TRUE(t.shown("#sponsoredRetry"));
        // The runtime holds no model, as the view reads it.
        EXPECT_EQ(t.value("document.getElementById('modelState').textContent"), "No model yet");
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
