// The runtime's watch owns its failure services: a crashed dream and a blocked update land in the user defaults,
// the self-heal is the watch's own, and the Docker-to-native offer shows its page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "resident_test_support.h"
#include "runtime/failure_records.h"
#include "pages/runtime_pages.h"

using jev::Json;

TEST(FailureServices, ThePollAndTheInstallRunReachTheRecords) {
    jev::test::ResidentApp r;
    jev::Runtime& rt = *r.rt;
    rt.watch().records().recordRuntimeFailure("dream_crashed", "dream cycle crashed: KeyError", std::nullopt,
                                              std::string("completed phases: a"), "dream:7", Json{{"phase", "b"}});
    Json runtimeFailure = r.fx.defaults->value(jev::kLastRuntimeFailureKey).value_or(Json());
    EXPECT_EQ(runtimeFailure["kind"], "dream_crashed");
    EXPECT_EQ(runtimeFailure["phase"], "b");
    EXPECT_EQ(r.fx.defaults->string(jev::kLastRuntimeFailureMarkerKey), "dream:7");

    // A blocked update has no output: no tail. A failed install keeps its output's filtered tail.
    rt.watch().records().recordUpdateFailure("update_blocked", "the app could not stage the new version's runtime",
                                             std::nullopt);
    Json update = r.fx.defaults->value(jev::kLastUpdateFailureKey).value_or(Json());
    EXPECT_EQ(update["kind"], "update_blocked");
    EXPECT_FALSE(update.contains("log_tail"));
    rt.watch().records().recordUpdateFailure("install_failed", "install.sh exited non-zero during an update to 1",
                                             std::string("JEV_ADMIN_PASSWORD=hunter2\nJEV_NATIVE_PORT_TAKEN: busy"));
    update = r.fx.defaults->value(jev::kLastUpdateFailureKey).value_or(Json());
    EXPECT_EQ(update["log_tail"], "JEV_ADMIN_PASSWORD=[redacted]\nJEV_NATIVE_PORT_TAKEN: busy");

    // The watch's self-heal: with nothing installed an update is pending.
    jev::LogCapture log;
    r.deployWithDeadPort();
    rt.watch().selfHeal().maybeSelfHealSkew();
    ASSERT_TRUE(r.drive([&] { return rt.watch().selfHeal().skewHealAttempts == 1; }, 0.5, 30));
    EXPECT_TRUE(log.contains("[update] self-heal attempt 1: pending=1 stack=current"));
}

TEST(FailureServices, TheRuntimeShowsTheMigrationOffer) {
    jev::test::ResidentApp r;
    r.app->setup().setIdentity({.jevName = "A<B"});
    r.app->runtime().loadMigrationOfferPage();
    jev::pumpMainPending();
    EXPECT_EQ(r.app->setup().currentSetupPage(), "installing");
    EXPECT_EQ(r.app->shell().lastPage(), jev::Page(jev::Pages::migrationOfferPage(jev::MigrationOfferView{"A<B"})));
}
