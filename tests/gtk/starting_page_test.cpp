// The start-up page in a real web view: it says that the start takes longer than usual once the step's time has
// passed, and not before.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "app/paths.h"
#include "gtk_world.h"
#include "pages/pages.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

TEST(GtkStartingPage, SaysTheStartIsSlowOnceItsTimeHasPassed) {
    JEV_REQUIRE_DISPLAY();
    GtkWorld world;
    world.run([&] {
        Page page(world);
        const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
        const Json state = {{"name", "Jev"}, {"sentence", "Waiting for Jev to answer"}, {"slowAfter", 3},
                            {"startedAtMs", now}, {"steps", {{{"label", "Starting"}, {"state", "current"}}}}};
        ASSERT_TRUE(page.loadHTML(Pages::startupDocument(resourcesDir(), StartupPage{state.dump()}),
                                  "file://" + resourcesDir().string() + "/"));
        // What the slow line says, and how long the start has taken by the page's clock.
        auto look = [&] {
            return Json::parse(page.eval("({slow: document.getElementById('slow').textContent,"
                                         " hidden: document.getElementById('slow').hidden, took: Date.now() - " +
                                         std::to_string(now) + "})").json, nullptr, false);
        };
        Json seen = look();
        if (seen["took"].get<long long>() < 3000) EXPECT_TRUE(seen["hidden"].get<bool>()) << seen.dump();
        EXPECT_TRUE(pumpMainUntil([&] {
            seen = look();
            return seen["slow"] == "This is taking longer than usual. It can still finish.";
        })) << seen.dump();
        EXPECT_FALSE(seen["hidden"].get<bool>());
        EXPECT_GE(seen["took"].get<long long>(), 3000);
    });
}

}  // namespace
}  // namespace jev::test
