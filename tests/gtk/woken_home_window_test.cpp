// The woken home page in the real web view: its sky drawn from the snapshot saved before an update, or from the
// runtime's glimmers when there is none; a memory title that holds a closing script tag stays text on the page
// and runs nothing; and the page after an update says which version it came back on. Pictures are kept.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/features/runtime_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "runtime/install_run.h"
#include "runtime/runtime.h"
#include "setup/setup_wizard.h"
#include "support/page_driver.h"
#include "support/runtime_server.h"
#include "windowed_app.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

constexpr const char* kPwned = "</script><script>window.jevPwned=1</script>";

struct WokenHome {
    RuntimeServer server;
    WindowedApp w;
    PageDriver page{[this] { return w.shell->webView(); }};

    void writeSnapshot(const Json& snapshot) {
        const auto file = w.dir / "support" / "update-sky" / "snapshot-compact.json";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << snapshot.dump();
    }
    void draw() {
        w.app->supportFiles().setDeployDir(server.deployDir());
        w.app->session().setSessionCookieHeader(server.login());
        w.app->supportFiles().setOnboardingComplete(true);
        w.shell->showWindow();
        dynamic_cast<SetupWizard&>(w.app->setup()).loadWokenReadyPage();
    }
    // The titles the sky shows, in page order, joined by "|".
    std::string titles() {
        return page.text("Array.from(document.querySelectorAll('.home-star-title')).map(function (e) { return e.textContent; }).join('|')");
    }
};

// A sky of a dozen memories with links between them, one of them titled with a closing script tag.
Json skySnapshot() {
    Json nodes = Json::array();
    const char* titles[] = {kPwned, "Trip to Lisbon", "Sourdough starter", "Quarterly plan", "Piano practice",
                            "Garden beds", "Tax papers", "Ada's birthday", "Running route", "Book club",
                            "Kitchen lamp", "Old laptop"};
    int i = 0;
    for (const char* title : titles) {
        nodes.push_back({{"id", 100 + i}, {"title", title}, {"importance", i == 0 ? 1.0 : 0.3 + 0.05 * i},
                         {"x", (i * 37) % 100}, {"y", (i * 53) % 100}});
        ++i;
    }
    Json edges = Json::array();
    for (int a = 0; a < 11; ++a) edges.push_back({{"from", 100 + a}, {"to", 100 + (a * 5 + 3) % 12}});
    return {{"nodes", nodes},
            {"explicit_edges", edges},
            {"counts", {{"memories", 12}}},
            {"release", {{"target_version", "9.9.9"}, {"notes", {"x"}}}}};
}

TEST(GtkWokenHome, ASnapshotsTitlesAreDrawnAsTextAndRunNothing) {
    JEV_REQUIRE_DISPLAY();
    WokenHome h;
    const int status = h.w.run([&] {
        h.writeSnapshot(skySnapshot());
        h.draw();
        ASSERT_TRUE(h.w.waitForHeading("I am Jev."));
        ASSERT_TRUE(h.page.waitFor("document.querySelectorAll('.home-star').length === 12"))
            << h.page.text("document.body.innerHTML");
        EXPECT_EQ(h.page.text("typeof window.jevPwned"), "undefined");
        EXPECT_NE(h.titles().find(kPwned), std::string::npos) << h.titles();
        EXPECT_EQ(h.page.text("document.querySelectorAll('.home-sky script').length"), "0");
        EXPECT_EQ(h.page.text("document.querySelectorAll('.home-sky-edges line').length"), "11");
        EXPECT_EQ(h.page.text("document.querySelector('#card .eyebrow').textContent"), "Awake");
        h.w.keepPicture("woken-home-sky.png");
    });
    EXPECT_EQ(status, 0);
}

TEST(GtkWokenHome, WithoutASkyTheGlimmersArriveAsStars) {
    JEV_REQUIRE_DISPLAY();
    WokenHome h;
    Json rows = Json::array();
    const char* titles[] = {"Morning pages", "Flight to Oslo", "Dentist on Friday", kPwned, "Plant the tulips",
                            "Call the bank"};
    int id = 1;
    for (const char* title : titles) rows.push_back({{"id", id++}, {"title", title}, {"importance", 0.6}});
    const int status = h.w.run([&] {
        // A first drawing loads the shell; glimmers that come back before a page can take them are dropped, so
        // the runtime has none yet. The second drawing, in the loaded shell, gets them.
        h.draw();
        ASSERT_TRUE(h.w.waitForHeading("I am Jev."));
        ASSERT_TRUE(h.page.waitFor("typeof window.jevUpdateGlimmers === 'function'"));
        h.server.control(
            {{"faults", {{{"path", "/glimmers"}, {"status", 200}, {"body", Json{{"rows", rows}, {"next_since", 6}}.dump()}}}}});
        dynamic_cast<Runtime&>(h.w.app->runtime()).install().updateJustLanded = true;
        dynamic_cast<SetupWizard&>(h.w.app->setup()).loadWokenReadyPage();
        ASSERT_TRUE(h.page.waitFor("document.querySelector('#card .eyebrow').textContent.indexOf('Back, on') === 0"));
        ASSERT_TRUE(h.page.waitFor("document.querySelectorAll('.home-star').length === 6"))
            << h.page.text("document.body.innerHTML");
        EXPECT_EQ(h.page.text("typeof window.jevPwned"), "undefined");
        // The newest five are named.
        EXPECT_EQ(h.titles(), std::string("Flight to Oslo|Dentist on Friday|") + kPwned + "|Plant the tulips|Call the bank");
        EXPECT_EQ(h.page.text("document.querySelector('#card .eyebrow').textContent"),
                  "Back, on " + h.w.app->supportFiles().bundledAppVersion());
        EXPECT_EQ(h.page.text("document.querySelector('#back').textContent"), "");
        h.w.keepPicture("woken-home-glimmers.png");
    });
    EXPECT_EQ(status, 0);
}

// While tools that did not connect during set-up remain, their notice stands first in the card (on the woken home,
// the indexing and the first-conversation pages); the home's card sits in the middle of the window as the other
// set-up pages' cards do.
TEST(GtkWokenHome, TheToolsStillNotConnectedStandInTheCentredCard) {
    JEV_REQUIRE_DISPLAY();
    WokenHome h;
    const int status = h.w.run([&] {
        h.writeSnapshot(skySnapshot());
        dynamic_cast<SetupWizard&>(h.w.app->setup())
            .recordOnboardingSurfaceOutcome({{"codex", false, "Codex failed: <b>no</b>"}, {"cursor", false, "Cursor failed: x"}},
                                            {}, {"codex", "cursor"}, true);
        h.draw();
        ASSERT_TRUE(h.w.waitForHeading("I am Jev."));
        ASSERT_TRUE(h.page.waitFor("document.querySelector('#card .body .jev-note') !== null"));
        EXPECT_EQ(h.page.text("document.querySelector('#card .body').firstElementChild.textContent"),
                  "Codex or Cursor still need attention. Your other setup choices are safe. Retry the connections.");
        EXPECT_EQ(h.page.text("document.querySelector('#card .body .jev-note a').getAttribute('href')"),
                  "jevdomo://retry-surface-setup");
        // The card's middle is the window's middle, and so is its heading's.
        const auto offCentre = [&](const std::string& selector) {
            return std::stod("0" + h.page.text("String(Math.abs((function (r) { return r.left + r.width / 2; })(document.querySelector('" +
                                               selector + "').getBoundingClientRect()) - document.documentElement.clientWidth / 2))"));
        };
        EXPECT_LT(offCentre("#card"), 2.0);
        EXPECT_LT(offCentre(".home-orb"), 2.0);
        EXPECT_EQ(h.page.text("getComputedStyle(document.querySelector('#card h1')).textAlign"), "center");
        h.w.keepPicture("woken-home-notice.png");

        // The indexing and first-conversation pages carry the same notice in front of their bodies.
        h.w.app->setup().loadReadyPage(true);
        ASSERT_TRUE(h.page.waitFor("document.querySelector('#card .body') !== null && "
                                   "document.querySelector('#card .body').firstElementChild.className === 'jev-note'"));
        h.w.keepPicture("indexing-notice.png");
        h.w.app->setup().loadBirthConversationPage();
        ASSERT_TRUE(h.page.waitFor("document.querySelector('#card .body') !== null && "
                                   "document.querySelector('#card .body').textContent.indexOf('Before I start') >= 0"));
        EXPECT_EQ(h.page.text("document.querySelector('#card .body').firstElementChild.className"), "jev-note");
        h.w.keepPicture("birth-notice.png");
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
