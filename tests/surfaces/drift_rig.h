#pragma once
// The surfaces service of a real application object (assistant "Night Owl", server name "night-owl") talking to a
// real runtime on loopback with a signed-in session, in a temporary home and support folder. Keys the runtime holds
// for tools are rows put into its database; the application's own key is minted by the runtime and serves as a key
// the runtime accepts.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "platform/main_loop.h"
#include "payload/payload_helpers.h"
#include "support/app_fixture.h"
#include "support/owned_state_seam.h"
#include "support/runtime_server.h"
#include "surfaces/surfaces.h"
#include "surfaces/tool_paths.h"

namespace jev::surfaces::test {

using Json = nlohmann::json;
using Drift = jev::SurfaceDrift;

class DriftRig : public ::testing::Test {
protected:
    jev::test::RuntimeServer server_;
    jev::test::AppFixture fx_;
    std::string cookie_;
    std::string liveKey_;  // a key the runtime accepts

    void SetUp() override {
        fx_.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(server_.apiPort()) +
                        "\nJEV_DOMO_MCP_PORT=" + std::to_string(server_.mcpPort()) + "\n");
        fx_.make();
        jev::test::presetSession(fx_.app->setup(), [](jev::SetupSession& session) { session.jevName = "Night Owl"; });
        cookie_ = server_.login();
        fx_.app->session().setSessionCookieHeader(cookie_);
        liveKey_ = server_.issueOwnerKey(cookie_);
    }
    void TearDown() override { s().surfaceQueue().waitUntilIdle(); }

    Surfaces& s() { return dynamic_cast<Surfaces&>(fx_.app->surfaces()); }
    std::filesystem::path home() const { return fx_.home(); }
    std::filesystem::path put(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    // A live (or revoked) key row of a tool on the runtime.
    void runtimeKey(const std::string& surface, const std::string& revokedAt = "") {
        static int serial = 0;
        jev::test::queryRuntimeDb(
            server_.dataDir(),
            "INSERT INTO api_key(account_id, key_id, salt, secret_hash, surface, kind, mode, created_at, revoked_at) "
            "VALUES((SELECT id FROM account LIMIT 1), 'rig-" + std::to_string(++serial) + "', 'aa', 'bb', '" + surface +
                "', 'api', 'full', '2026-01-01T00:00:00Z', " +
                (revokedAt.empty() ? std::string("NULL") : "'" + revokedAt + "'") + ")",
            true);
    }
    bool runtimeHasLiveKey(const std::string& surface) {
        return !jev::test::queryRuntimeDb(server_.dataDir(), "SELECT id FROM api_key WHERE surface = '" + surface +
                                                                  "' AND revoked_at IS NULL")
                    .empty();
    }
    void fault(const std::string& path, int status, const std::optional<std::string>& body = std::nullopt,
               int times = 1) {
        Json f = {{"method", "GET"}, {"path", path}, {"status", status}, {"times", times}};
        if (body) f["body"] = *body;
        server_.control({{"faults", Json::array({f})}});
    }
    // How many requests reached the runtime on the path.
    int requestsTo(const std::string& path) {
        int n = 0;
        for (const auto& r : server_.requests())
            if (r.value("path", "") == path) ++n;
        return n;
    }

    template <typename T, typename Start>
    T await(Start start) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto value = std::make_shared<std::optional<T>>();
        start([done, value](const T& v) {
            *value = v;
            done->store(true);
        });
        EXPECT_TRUE(jev::pumpMainUntil([&] { return done->load(); }));
        s().surfaceQueue().waitUntilIdle();
        jev::pumpMainPending();
        return value->value();
    }
    Drift drift(const std::string& surface) {
        return await<Drift>([&](auto done) { s().driftStatus(surface, done); });
    }
    Result<std::string> repair(const std::string& surface) {
        return await<Result<std::string>>([&](auto done) { s().repairSurface(surface, done); });
    }
    static std::string outcome(const Result<std::string>& r) { return r.ok() ? r.value() : "error: " + r.error().message; }
};

}  // namespace jev::surfaces::test
