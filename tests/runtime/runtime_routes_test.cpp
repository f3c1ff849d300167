// The runtime's rows: its pages' links reach the runtime's face, and leaving the dream screen is noted.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "app/features/runtime_api.h"
#include "app/route_table.h"
#include "runtime/runtime_routes.h"

using Json = nlohmann::json;
using Calls = std::vector<std::string>;

namespace {

// Each of the five link operations writes its own name into calls, so a test compares the exact
// list of what ran. The first two overrides record nothing. Status handling is not overridden, so
// the dream screen test below works on the base class's real state.
struct LinkRecordingRuntime final : jev::RuntimeApi {
    Calls calls;
    void stopServicesForTerms() override {}
    void waitForHealth(int, std::function<void(int)>, std::function<void(bool)>) override {}
    void startFreshFromLeftover() override { calls.push_back("startFreshFromLeftover"); }
    void continueAfterHealthCheck() override { calls.push_back("continueAfterHealthCheck"); }
    void openDocker() override { calls.push_back("openDocker"); }
    void openRuntimeFolder() override { calls.push_back("openRuntimeFolder"); }
    void confirmReset() override { calls.push_back("confirmReset"); }
};

struct RuntimeRig {
    LinkRecordingRuntime runtime;
    jev::RouteTable table;
    // runtime is declared before table, so the table is destroyed first and its rows cannot
    // outlive the runtime they were given.
    RuntimeRig() { jev::addRuntimeRoutes(table, runtime); }
    Calls follow(const std::string& host, jev::RouteTrust via = jev::RouteTrust::trustedPageLink) {
        runtime.calls.clear();
        const std::string name = "jevdomo://" + host;
        table.dispatch(jev::PageCall{name, Json{{"url", name}, {"host", host}}, via});
        return runtime.calls;
    }
};

TEST(RuntimeRoutes, EachLinkReachesItsOperation) {
    RuntimeRig f;
    const struct {
        const char* host;
        Calls expected;
    } rows[] = {
        {"start-fresh", {"startFreshFromLeftover"}}, {"check-health", {"continueAfterHealthCheck"}},
        {"docker", {"openDocker"}},                  {"runtime", {"openRuntimeFolder"}},
        {"reset", {"confirmReset"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        EXPECT_EQ(f.follow(r.host), r.expected);
        // A link handed over from outside runs none of them.
        EXPECT_EQ(f.follow(r.host, jev::RouteTrust::openedLink), Calls{});
    }
}

TEST(RuntimeRoutes, LeavingTheDreamScreenIsNoted) {
    RuntimeRig f;
    EXPECT_FALSE(f.runtime.status().leftDreamScreenThisCycle);
    const Json body{{"action", "leftDreamScreen"}};
    f.table.dispatch(jev::PageCall{"leftDreamScreen", body});
    EXPECT_TRUE(f.runtime.status().leftDreamScreenThisCycle);
}

TEST(RuntimeRoutes, TheRuntimePagesRows) {
    RuntimeRig f;
    // Both lists are sorted, so the order of registration is free, while a missing, extra or
    // doubled row still fails the comparison.
    auto names = f.table.names();
    std::sort(names.begin(), names.end());
    Calls expected = {"leftDreamScreen", "jevdomo://start-fresh", "jevdomo://check-health", "jevdomo://docker",
                      "jevdomo://runtime", "jevdomo://reset"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

}  // namespace
