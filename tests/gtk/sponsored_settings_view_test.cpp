// The runtime's Settings view of AI models in the real window, opened by the tray's free-place row: it asks the
// application where a sponsored key stands and whether free credit is offered (answered through the stand-in
// product site), its form posts the key's start from Settings with the address typed, and it draws the states the
// application pushes, with a retry that posts back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "app/features/models_api.h"
#include "app/features/shell_api.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "platform/menu_model.h"
#include "resident_window.h"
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

}  // namespace
}  // namespace jev::test
