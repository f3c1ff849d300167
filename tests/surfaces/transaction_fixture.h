#pragma once
// The surfaces service wired as the product wires it, talking to the real runtime server on loopback, over a real
// temporary home: the .env names the server's API and MCP ports, the session is signed in, and no `claude` command
// is on the search path unless a test puts its stand-in there. run() starts a transaction and pumps the main loop
// until its completion came, then makes sure it never comes twice.
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "app/result.h"
#include "app/support_files.h"
#include "fileguard/environment_writes.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "surfaces/surfaces.h"
#include "support/test_paths.h"

namespace jev::surfaces::test {

class TransactionFixture : public ::testing::Test {
protected:
    using Json = nlohmann::json;
    using Completion = Surfaces::ConnectCompletion;

    jev::test::ScopedEnv resources_{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    jev::test::ScopedToolFolder tools_;  // no tool program: a test puts its stand-ins in place
    jev::test::RuntimeServer server_;
    jev::test::AppFixture fx_;
    // Services in place of the product's own, when a fixture sets it before SetUp.
    std::function<void(JevDomoApp&, Features&)> build_;

    void SetUp() override {
        fx_.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(server_.apiPort()) +
                        "\nJEV_DOMO_MCP_PORT=" + std::to_string(server_.mcpPort()) + "\n");
        if (build_)
            fx_.make(build_);
        else
            fx_.make();
        fx_.app->supportFiles().setDeployDir(fx_.deploy());
        fx_.app->supportFiles().setOnboardingComplete(true);
        fx_.app->session().setSessionCookieHeader(server_.login());
    }
    void TearDown() override { s().surfaceQueue().waitUntilIdle(); }

    Surfaces& s() { return dynamic_cast<Surfaces&>(fx_.app->surfaces()); }
    std::filesystem::path home() const { return fx_.home(); }
    std::filesystem::path put(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Starts the transaction with a completion that counts its calls, waits for the first, then lets every
    // queued step settle and checks that no second call came.
    Result<std::string> run(const std::function<void(Completion)>& start) {
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto onQueue = std::make_shared<std::atomic<bool>>(true);
        auto lock = std::make_shared<std::mutex>();
        auto result = std::make_shared<std::optional<Result<std::string>>>();
        Surfaces* service = &s();
        start([=](const Result<std::string>& r) {
            std::lock_guard guard(*lock);
            if (!service->surfaceQueue().isCurrent()) *onQueue = false;
            if (++*calls == 1) *result = r;
        });
        EXPECT_TRUE(pumpMainUntil([&] { return calls->load() > 0; }, std::chrono::seconds(60)));
        s().surfaceQueue().waitUntilIdle();
        pumpMainPending();
        s().surfaceQueue().waitUntilIdle();
        EXPECT_EQ(calls->load(), 1) << "the completion is called exactly once";
        EXPECT_TRUE(onQueue->load()) << "the completion runs on the surface queue";
        std::lock_guard guard(*lock);
        if (!*result) return SetupRequestError{"no completion", false};
        return **result;
    }
    Result<std::string> connect(const std::string& surface) {
        return run([&](Completion done) { s().connect(surface, std::move(done)); });
    }
    Result<std::string> disconnect(const std::string& surface) {
        return run([&](Completion done) { s().disconnect(surface, std::move(done)); });
    }
    static std::string outcome(const Result<std::string>& r) { return r.ok() ? r.value() : "failure: " + r.error().message; }

    // The key the tool now holds, read back as the connect reads it.
    std::string heldKey(const std::string& surface) {
        if (auto key = s().files().bakedSurfaceToken(surface)) return *key;
        return s().files().hookEnvToken(surface).value_or("");
    }
    // The key opens the MCP endpoint (200) or is refused (401).
    int mcpStatus(const std::string& key) {
        return server_
            .mcpRequest("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
                        {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}})
            .status;
    }
    // The requests the runtime received to a path ending in `suffix`, oldest first.
    std::vector<Json> requestsTo(const std::string& suffix) {
        std::vector<Json> out;
        for (const auto& q : server_.requests())
            if (q.value("path", "").ends_with(suffix)) out.push_back(q);
        return out;
    }
    // Every file the surface's transaction backs up, with its digest ("absent" when there is no file).
    std::map<std::string, std::string> digests(const std::string& surface) {
        std::map<std::string, std::string> out;
        for (const auto& file : s().files().surfaceWriteTargets(surface)) {
            std::error_code ec;
            out[file.string()] = std::filesystem::exists(std::filesystem::symlink_status(file, ec))
                                     ? (std::filesystem::is_regular_file(file) ? EnvironmentWrites::sha256(file) : "other")
                                     : "absent";
        }
        return out;
    }
    void fault(const std::string& method, const std::string& path, int status, int times = 1,
               const std::optional<std::string>& body = std::nullopt) {
        Json f = {{"method", method}, {"path", path}, {"status", status}, {"times", times}};
        if (body) f["body"] = *body;
        server_.control({{"faults", Json::array({f})}});
    }
};

}  // namespace jev::surfaces::test
