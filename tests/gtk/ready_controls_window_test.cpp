// The indexing page's own controls in the real web view, each followed to what it reaches: a launch button opens
// its tool (the tools service is a recorder here, so nothing is started) and says how under the buttons, "See dream
// progress" opens the dream's view, the stopped reading's "Try again" asks the real runtime to read again, and the how-to film whose
// address cannot be reached leaves its written stand-in in place instead of an empty frame.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/features/runtime_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "platform/log.h"
#include "setup/setup_wizard.h"
#include "support/loopback_port.h"
#include "support/page_driver.h"
#include "support/runtime_server.h"
#include "windowed_app.h"
#include "support/progress_wait.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// Codex and Cursor are connected; a launch is written down instead of opening the tool.
struct LaunchRecorder final : SurfacesApi {
    explicit LaunchRecorder(std::vector<std::string>& launched) : launched_(launched) {}
    std::vector<std::string> registrySurfacesWithMcp() const override { return {}; }
    void verifyRecordedSurfaces() override {}
    void rewriteStaleHookEntries() override {}
    void repairLauncherForRuntime() override {}
    std::vector<std::string> recordedSurfaces() override { return {"codex", "cursor"}; }
    bool surfaceConfigPresent(const std::string& surface, const std::optional<std::string>&) override {
        return surface == "codex" || surface == "cursor";
    }
    void launchSurfaceSession(const std::string& surface) override { launched_.push_back(surface); }

private:
    std::vector<std::string>& launched_;
};

// The application on the indexing page, its runtime the test server, the product's site at a loopback port where
// nothing answers (so the streamed how-to film cannot be loaded).
struct IndexingPage {
    RuntimeServer server;
    ScopedEnv site{"JEV_DOMO_SITE_HOST", "127.0.0.1:" + std::to_string(unusedLoopbackPort())};
    std::vector<std::string> launched;
    WindowedApp w{launchRecorder(launched)};
    PageDriver page{[this] { return w.shell->webView(); }};

    static Overrides launchRecorder(std::vector<std::string>& launched) {
        Overrides o;
        o.surfaces = [&launched](JevDomoApp&) { return std::make_unique<LaunchRecorder>(launched); };
        return o;
    }
    void draw() {
        w.app->supportFiles().setDeployDir(server.deployDir());
        w.app->session().setSessionCookieHeader(server.login());
        server.keepRecoveryKey();
        w.app->supportFiles().setOnboardingComplete(false);
        w.shell->showWindow();
        dynamic_cast<SetupWizard&>(w.app->setup()).loadReadyPage(true);
    }
    bool shows(const std::string& selector) {
        return page.waitFor("document.querySelector(" + Json(selector).dump() + ")", jev::test::kNoProgressLimit);
    }
    std::size_t requestsTo(const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.value("path", "") == path ? 1 : 0;
        return n;
    }
};

TEST(GtkReadyControls, EachLaunchButtonOpensItsToolAndSaysHow) {
    JEV_REQUIRE_DISPLAY();
    IndexingPage p;
    const int status = p.w.run([&] {
        p.draw();
        ASSERT_TRUE(p.shows(".launch-btn[data-surface-id=cursor]")) << p.page.text("document.body.innerText");
        EXPECT_EQ(p.page.text("document.querySelector('.ready-launch-label').textContent"), "Open a session with");

        ASSERT_TRUE(p.page.click(".launch-btn[data-surface-id=cursor]"));
        ASSERT_TRUE(pumpMainUntil([&] { return p.launched.size() == 1; }));
        EXPECT_EQ(p.page.text("document.querySelector('.launch-note').textContent"), "Opening Cursor\xE2\x80\xA6");
        ASSERT_TRUE(p.page.click(".launch-btn[data-surface-id=codex]"));
        ASSERT_TRUE(pumpMainUntil([&] { return p.launched.size() == 2; }));
        EXPECT_EQ(p.launched, (std::vector<std::string>{"cursor", "codex"}));

        // The tools service's answer, as it tells the page, is said in words under the buttons.
        struct Answer {
            const char* outcome;
            const char* words;
        } answers[] = {
            {R"({"surface":"codex","how":"terminal","app":"Terminal"})", "Codex opened in a terminal window."},
            {R"({"surface":"cursor","how":"app","app":"Cursor"})",
             "Cursor is opening. The first message is on the clipboard: paste it to begin."},
            {R"({"surface":"codex","how":"failed","app":""})", "Codex could not be opened from here."},
        };
        for (const auto& a : answers) {
            EXPECT_EQ(p.page.text(std::string("window.jevSurfaceLaunched(") + a.outcome + ")"), "true");
            EXPECT_EQ(p.page.text("document.querySelector('.launch-note').textContent"), a.words) << a.outcome;
        }
    });
    EXPECT_EQ(status, 0);
}

TEST(GtkReadyControls, SeeDreamProgressOpensTheDreamsView) {
    JEV_REQUIRE_DISPLAY();
    IndexingPage p;
    LogCapture log;
    const int status = p.w.run([&] {
        p.draw();
        ASSERT_TRUE(p.shows("#dreamProgressBtn"));
        ASSERT_TRUE(p.page.click("#dreamProgressBtn"));
        EXPECT_TRUE(pumpMainUntil([&] { return log.contains("[lantern] open dreaming entry=none"); }));
        const std::string dream = "http://127.0.0.1:" + std::to_string(p.server.apiPort()) + "/ui/static/dreaming.html";
        EXPECT_TRUE(pumpMainUntil([&] { return p.w.shell->webView()->currentURI().rfind(dream, 0) == 0; },
                                  jev::test::kNoProgressLimit))
            << p.w.shell->webView()->currentURI();
    });
    EXPECT_EQ(status, 0);
}

// A first read that stopped: the amber panel's Try again asks the runtime to read again.
TEST(GtkReadyControls, TryAgainAsksTheRuntimeToReadAgain) {
    JEV_REQUIRE_DISPLAY();
    IndexingPage p;
    const int status = p.w.run([&] {
        p.w.app->runtime().noteImportFailedText("The model did not answer.");
        p.draw();
        ASSERT_TRUE(p.shows("#dreamRetryBtn"));
        EXPECT_EQ(p.page.text("document.querySelector('.dreaming-sub').textContent"),
                  "The model did not answer. Nothing is lost; I can pick up where I left off.");
        EXPECT_EQ(p.requestsTo("/ingest/extract-now"), 0u);
        ASSERT_TRUE(p.page.click("#dreamRetryBtn"));
        ASSERT_TRUE(pumpMainUntil([&] { return p.requestsTo("/ingest/extract-now") == 1; }, jev::test::kNoProgressLimit));
        EXPECT_TRUE(pumpMainUntil([&] { return !p.w.app->runtime().status().importFailedText; }));
    });
    EXPECT_EQ(status, 0);
}

TEST(GtkReadyControls, AFilmThatCannotBeLoadedLeavesItsStandInAndOneThatLoadsShows) {
    JEV_REQUIRE_DISPLAY();
    IndexingPage p;
    const std::string film = "document.querySelector('.howto-film')";
    const std::string height = ".getBoundingClientRect().height";
    const int status = p.w.run([&] {
        p.draw();
        ASSERT_TRUE(p.shows(".howto-film"));
        EXPECT_EQ(p.page.text("document.getElementById('howtoFilm').getAttribute('src').indexOf('https://127.0.0.1:')"), "0");
        // The stand-in shows from the start; the film's failed load makes it final, with a word on why.
        ASSERT_TRUE(p.page.waitFor(film + ".getAttribute('data-state') === 'fallback'", jev::test::kNoProgressLimit))
            << p.page.text(film + ".getAttribute('data-state')");
        EXPECT_EQ(p.page.text("String(document.querySelector('.howto-film-standin')" + height + " > 40)"), "true");
        EXPECT_EQ(p.page.text("String(document.getElementById('howtoFilm')" + height + " <= 1)"), "true");
        EXPECT_EQ(p.page.text("getComputedStyle(document.querySelector('.howto-film-note')).display"), "block");
        p.w.keepPicture("setup-indexing-film-stand-in.png");

        // A film that loads takes the stand-in's place.
        p.page.text("document.getElementById('howtoFilm').dispatchEvent(new Event('loadedmetadata'))");
        EXPECT_EQ(p.page.text(film + ".getAttribute('data-state')"), "film");
        EXPECT_EQ(p.page.text("getComputedStyle(document.querySelector('.howto-film-standin')).display"), "none");
        EXPECT_EQ(p.page.text("String(document.getElementById('howtoFilm')" + height + " > 100)"), "true");
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
