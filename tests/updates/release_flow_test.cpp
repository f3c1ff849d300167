// The release payload around an application update, as the product wires it: an update found in the loopback feed
// reads its notes page (the token only for the product's own hosts), stages the payload into the sky snapshot
// before it installs, and an abort clears it; a notes page that answers late neither revives an aborted update's
// payload nor leaves an install without the page's notes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/support_files.h"
#include "platform/fake/fakes.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/product_site.h"
#include "support/progress_wait.h"
#include "support/update_feed.h"
#include "updates/appcast_updater.h"
#include "updates/release_payload.h"
#include "updates/runtime_staging.h"
#include "updates/update_timing.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kKey = JEV_TEST_UPDATE_KEY;
const std::string kToken = "jevlinux0123456789abcdef";
const char* kNotesPage = "<html><body><h1>What is new</h1><ul><li>Quicker wake</li><li>A calmer sky</li></ul></body></html>";

// The application over the headless platform, with the product's own sites pointed at loopback stand-ins.
struct ReleaseRig {
    ReleaseRig() {
        site.answer("GET", "/notes", {{200, kNotesPage}});
        feedEnv = std::make_unique<test::ScopedEnv>("JEV_DOMO_UPDATE_FEED_URL", feed.url("/appcast.xml"));
    }
    Updates& updates() { return dynamic_cast<Updates&>(fx.app->updates()); }
    fs::path snapshot() { return UpdateSky::snapshotFile(fx.support()); }
    Json staged() { return UpdateSky::readObject(snapshot()).value_or(Json::object()).value("release", Json::object()); }
    std::vector<test::ProductSite::Request> notesRequests() {
        std::vector<test::ProductSite::Request> out;
        for (const auto& r : site.requests())
            if (r.route() == "/notes") out.push_back(r);
        return out;
    }
    bool pumpUntil(const std::function<bool()>& done, const std::function<std::string()>& says) {
        const auto wait = test::waitOnProgress([&] {
            pumpMainPending();
            return test::ProgressLook{done(), says()};
        });
        return wait.done;
    }

    test::ProductSite site;
    test::UpdateFeed feed;
    test::ScopedEnv siteHost{"JEV_DOMO_SITE_HOST", "127.0.0.1"};
    test::ScopedEnv token{"JEV_DOMO_APP_TOKEN", kToken};
    std::unique_ptr<test::ScopedEnv> feedEnv;
    test::AppFixture fx;
};

TEST(ReleaseFlow, AnUpdateFromTheFeedStagesThePagesNotesBeforeItInstalls) {
    struct Case {
        const char* name;
        std::string host;  // where the notes page is addressed
        bool token;        // whether the application token goes with it
    };
    const Case cases[] = {{"the product site", "127.0.0.1", true}, {"a host of its own", "localhost", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseRig r;
        const std::string notesURL = "http://" + c.host + ":" + std::to_string(r.site.port()) + "/notes";
        // A signed install folder of 9.9.0 whose feed item has no description, only a notes page.
        const std::string archive = test::tarGz({{"bin/jevdomo", "new program", '0', 0755}, {".jevdomo-install", "", '0', 0644}});
        r.feed.serve("/jevdomo-9.9.0.tar.gz", archive);
        r.feed.serve("/appcast.xml",
                     test::appcast({test::appcastItem("9.9.0", r.feed.url("/jevdomo-9.9.0.tar.gz"), "application/gzip",
                                                      test::signEd25519(kKey, archive), archive.size(),
                                                      "<sparkle:releaseNotesLink>" + notesURL + "</sparkle:releaseNotesLink>")}));
        std::vector<std::string> relaunched;
        AppcastUpdaterConfig config;
        config.feedURL = r.feed.url("/appcast.xml");
        config.publicKeyBase64 = test::publicKeyOf(kKey);
        config.form = {InstallForm::Kind::installFolder, r.fx.root / "install" / "jevdomo",
                       r.fx.root / "install" / "jevdomo" / "bin" / "jevdomo"};
        fs::create_directories(config.form.target / "bin");
        std::ofstream(config.form.target / ".jevdomo-install") << "";
        std::ofstream(config.form.target / "bin" / "jevdomo") << "old program";
        config.relaunch = [&relaunched](const fs::path& exe) { relaunched.push_back(exe.filename().string()); };
        r.fx.platform->updater = std::make_unique<AppcastUpdater>(config, r.fx.scheduler, *r.fx.platform->alerts);
        r.fx.make();
        r.fx.script.answerAlert("Install update");

        r.fx.app->updates().checkForUpdatesManual();
        // The clock stands still, so the notes page is never given up: the staged payload ends with its lines
        // whichever of the page and the download came first.
        ASSERT_TRUE(r.pumpUntil([&] { return !relaunched.empty() && r.staged().value("notes_source", "") == "release_notes_url"; },
                                [&] { return r.staged().dump() + std::to_string(relaunched.size()); }));
        const Json release = r.staged();
        EXPECT_EQ(release["target_version"], "9.9.0");
        EXPECT_EQ(release["target_build"], "9.9.0");
        EXPECT_EQ(release["notes"], (Json{"What is new", "Quicker wake", "A calmer sky"}));
        EXPECT_EQ(r.updates().selectedUpdateReleasePayload(), release);
        // An empty sky with the launch tools around it, mode 0600.
        const Json snapshot = UpdateSky::readObject(r.snapshot()).value_or(Json());
        EXPECT_EQ(snapshot["nodes"], Json::array());
        EXPECT_TRUE(snapshot["surfaces"].is_array());
        EXPECT_EQ(fs::status(r.snapshot()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // Read back only by the version it was staged for.
        EXPECT_EQ(stagedUpdateReleasePayloadFromSnapshot(r.fx.support(), "9.9.0"), release);
        EXPECT_EQ(stagedUpdateReleasePayloadFromSnapshot(r.fx.support(), r.fx.app->supportFiles().bundledAppVersion()),
                  std::nullopt);

        const auto asked = r.notesRequests();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].header("X-Jev-App-Token"), c.token ? kToken : "");
        EXPECT_EQ(r.feed.requests().at(0).headers.at("x-jev-app-token"), kToken);
    }
}

// The engine's answers given in one turn of the main loop, before the notes page can be heard.
struct DirectRig : ReleaseRig {
    DirectRig() {
        fx.make();
        fx.app->updates().startUpdateChecks(true);
        engine = dynamic_cast<FakeUpdater*>(fx.platform->updater.get());
        item.displayVersion = "9.9.0";
        item.version = "990";
        item.releaseNotesURL = site.address() + "/notes";
    }
    FakeUpdater* engine = nullptr;
    AppcastItem item;
};

TEST(ReleaseFlow, AnAbortClearsTheStagedReleaseAndALatePageDoesNotBringItBack) {
    DirectRig r;
    ASSERT_NE(r.engine, nullptr);
    // What an earlier update left: a sky and its release.
    fs::create_directories(r.snapshot().parent_path());
    std::ofstream(r.snapshot()) << R"({"nodes": [{"id": "m1"}], "explicit_edges": [], "counts": {"memories": 1},
                                       "release": {"target_version": "9.8.0", "notes": ["Older"]}})";
    r.engine->delegate().didFindValidUpdate(r.item);
    r.engine->delegate().didAbortWithError("the download did not verify");
    EXPECT_EQ(r.updates().selectedUpdateReleasePayload(), std::nullopt);
    // The page's wait ends on the clock at the latest: its continuation has run, and counts for nothing.
    r.fx.scheduler.advance(4.3);
    pumpMainPending();
    EXPECT_EQ(r.updates().selectedUpdateReleasePayload(), std::nullopt);
    const Json snapshot = UpdateSky::readObject(r.snapshot()).value_or(Json());
    EXPECT_FALSE(snapshot.contains("release"));
    EXPECT_EQ(snapshot["nodes"], Json::parse(R"([{"id": "m1"}])"));
}

TEST(ReleaseFlow, AnInstallBeforeThePageAnswersIsStagedAgainWithThePagesNotes) {
    DirectRig r;
    ASSERT_NE(r.engine, nullptr);
    r.engine->delegate().didFindValidUpdate(r.item);
    r.engine->delegate().willInstallUpdate(r.item);
    // Staged at once with what the feed says (nothing), then with the page's lines once it answers.
    EXPECT_EQ(r.staged()["notes_source"], "none");
    EXPECT_EQ(r.staged()["target_build"], "990");
    ASSERT_TRUE(r.pumpUntil([&] { return r.staged()["notes_source"] == "release_notes_url"; },
                            [&] { return std::to_string(r.notesRequests().size()); }));
    EXPECT_EQ(r.staged()["notes"], (Json{"What is new", "Quicker wake", "A calmer sky"}));
    EXPECT_EQ(r.updates().selectedUpdateReleasePayload(), r.staged());
    EXPECT_EQ(r.notesRequests().size(), 1u);
}

}  // namespace
}  // namespace jev
