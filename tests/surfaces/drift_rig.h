#pragma once
// The transaction fixture (a real runtime on loopback, a signed-in session, a temporary home) for an assistant
// named "Night Owl" (server name "night-owl"), with the drift checks. Keys the runtime holds for tools without a
// real secret are rows put into its database; the application's own key is minted by the runtime and serves as a
// key it accepts.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/features/setup_api.h"
#include "app/files.h"
#include "payload/payload_helpers.h"
#include "support/owned_state_seam.h"
#include "surfaces/tool_paths.h"
#include "transaction_fixture.h"

namespace jev::surfaces::test {

using Drift = jev::SurfaceDrift;

class DriftRig : public TransactionFixture {
protected:
    std::string liveKey_;  // a key the runtime accepts

    void SetUp() override {
        TransactionFixture::SetUp();
        jev::test::presetSession(fx_.app->setup(), [](jev::SetupSession& session) { session.jevName = "Night Owl"; });
        liveKey_ = server_.issueOwnerKey(server_.login());
    }

    // A live (or revoked) key row of a tool on the runtime.
    void runtimeKey(const std::string& surface, const std::string& revokedAt = "") {
        jev::test::insertToolKeyRow(server_.dataDir(), surface, "api", "2026-01-01T00:00:00Z", revokedAt);
    }
    bool runtimeHasLiveKey(const std::string& surface) {
        return !jev::test::queryRuntimeDb(server_.dataDir(), "SELECT id FROM api_key WHERE surface = '" + surface +
                                                                  "' AND revoked_at IS NULL")
                    .empty();
    }
    // Takes the key out of our entry in a JSON tool file (under `mapKey`), as if the tool kept it elsewhere.
    void dropEntryKey(ToolPaths::ToolFile file, const char* mapKey) {
        const auto path = ToolPaths::url(home(), file);
        Json root = Json::parse(*readFile(path));
        root[mapKey]["night-owl"].erase("headers");
        put(path, root.dump(2));
    }
    int asked(const std::string& path) { return static_cast<int>(requestsTo(path).size()); }

    Drift drift(const std::string& surface) {
        auto done = std::make_shared<std::atomic<int>>(0);
        auto value = std::make_shared<std::optional<Drift>>();
        Surfaces* service = &s();
        auto onQueue = std::make_shared<std::atomic<bool>>(true);
        s().repairs().driftStatus(surface, [=](Drift d) {
            if (!service->surfaceQueue().isCurrent()) *onQueue = false;
            *value = d;
            ++*done;
        });
        EXPECT_TRUE(pumpMainUntil([&] { return done->load() > 0; }));
        s().surfaceQueue().waitUntilIdle();
        pumpMainPending();
        EXPECT_EQ(done->load(), 1) << "the classification completes exactly once";
        EXPECT_TRUE(onQueue->load()) << "on the surface queue";
        return value->value_or(Drift::unknown);
    }
    Result<std::string> repair(const std::string& surface) {
        return run([&](Completion done) { s().repairs().repairSurface(surface, std::move(done)); });
    }
};

}  // namespace jev::surfaces::test
