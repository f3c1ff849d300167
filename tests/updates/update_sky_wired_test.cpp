// The product's update service over the whole wiring and the real runtime server: the sky kept two minutes after a
// healthy tick, the capture before an update, and the tools' order the runtime reports.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "app/support_files.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/progress_wait.h"
#include "support/runtime_server.h"
#include "updates/update_timing.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs the wired app against a live runtime server on a manual scheduler, so the two minutes are
// stepped through and not waited for. The deploy folder and the session cookie are set first; then
// the once-per-launch timer has to produce the snapshot file, and after that a direct capture has
// to produce it again and call back once.
TEST(UpdateSkyWired, TheProductKeepsTheRuntimesSkyAndToolOrder) {
    ::setenv("JEV_RUNTIME_TEST_GALAXY", "300", 1);
    // The server is built while the variable is set; clearing it right after keeps it from servers
    // built later in this process.
    test::RuntimeServer server;
    ::unsetenv("JEV_RUNTIME_TEST_GALAXY");
    // The codex facet is 600 seconds old and the cursor one gives no age, which is why cursor
    // comes first in the order checked at the end.
    server.request("POST", "/__test__/presence",
                   R"({"facets": [{"surface": "codex", "callsign": "a", "age_seconds": 600},
                                  {"surface": "cursor", "callsign": "b"}]})",
                   server.testHeaders());
    test::AppFixture fixture;
    fixture.make();
    JevDomoApp& app = *fixture.app;
    app.supportFiles().setDeployDir(server.deployDir());
    app.session().setSessionCookieHeader(server.login());
    const fs::path snapshot = UpdateSky::snapshotFile(app.supportFiles().applicationSupportURL());

    app.updates().keepUpdateSkyOncePerLaunch();
    // One second short of 120; pumping first means a write already queued would show.
    fixture.scheduler.advance(119);
    pumpMainPending();
    EXPECT_FALSE(fs::exists(snapshot));
    fixture.scheduler.advance(1);
    auto wait = test::waitOnProgress([&] {
        pumpMainPending();
        return test::ProgressLook{fs::exists(snapshot), ""};
    });
    ASSERT_TRUE(wait.done) << wait.says();
    Json written = UpdateSky::readObject(snapshot).value_or(Json());
    EXPECT_EQ(written["nodes"].size(), 300u);
    EXPECT_EQ(written["counts"]["memories"], 300);
    EXPECT_TRUE(written["surfaces"].is_array());

    // With the old file gone, its presence later proves that the capture wrote a new one.
    fs::remove(snapshot);
    int continued = 0;
    app.updates().captureUpdateSky([&continued] { ++continued; });
    wait = test::waitOnProgress([&] {
        pumpMainPending();
        return test::ProgressLook{continued > 0, ""};
    });
    ASSERT_TRUE(wait.done) << wait.says();
    EXPECT_EQ(continued, 1);
    EXPECT_TRUE(fs::exists(snapshot));
    EXPECT_EQ(app.updates().status().recentLaunchSurfaceOrder, (std::vector<std::string>{"cursor", "codex"}));
    // Moves the clock past the callback to show that nothing still scheduled calls it a second
    // time.
    fixture.scheduler.advance(12);
    pumpMainPending();
    EXPECT_EQ(continued, 1);
}

}  // namespace
}  // namespace jev
