// The updates' row: the link that hands a waiting update over.
#include <gtest/gtest.h>

#include "app/features/updates_api.h"
#include "shell/route_rig.h"
#include "updates/updates_routes.h"

using namespace jev::test;

namespace {

// Only the handover leaves a trace in the log; the other overrides return nothing or do nothing,
// so a call to them goes unseen.
struct RecordingHandOver final : jev::UpdatesApi {
    // A reference to the caller's log, which must outlive this object.
    Calls& calls;
    explicit RecordingHandOver(Calls& c) : calls(c) {}
    std::optional<std::filesystem::path> prepareRuntime(bool) override { return std::nullopt; }
    std::optional<std::string> installedAppVersion() override { return std::nullopt; }
    std::optional<std::filesystem::path> locateRepoDeployDir() override { return std::nullopt; }
    void startUpdateChecks(bool) override {}
    void handOverPendingUpdate() override { calls.push_back("handOverPendingUpdate"); }
};

TEST(UpdatesRoutes, UpdateNowHandsTheWaitingUpdateOver) {
    RouteRig f;
    RecordingHandOver updates(f.calls);
    jev::addUpdatesRoutes(f.table, updates);
    // The whole list is compared, so a second handover fails too.
    EXPECT_EQ(f.follow("update-now"), Calls{"handOverPendingUpdate"});
    // Another route added to the table would need its name here.
    EXPECT_EQ(f.names(), Calls{"jevdomo://update-now"});
}

}  // namespace
