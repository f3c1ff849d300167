// The whole set-up road walked as an operator walks it, in the real window of the product as `jevdomo` builds it,
// against the real runtime that set-up installs from the bundle into a temporary support folder on free ports,
// with a home that holds Cursor (an MCP server of the operator's own and past chats) and a model server on
// loopback. The test only clicks and types in the pages; then it reads what set-up left behind. Every page's
// picture is kept, numbered by step, in <build>/test-output/setup-walk/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/files.h"
#include "app/launch.h"
#include "gtk_world.h"
#include "platform/main_loop.h"
#include "sni_host.h"
#include "support/fake_model_server.h"
#include "support/operator_home.h"
#include "walk_app.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace jev::test {
namespace {

constexpr const char* kPrimary = "#primary a";
const std::string kJevName = "Atlas";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string primaryHref(WalkApp& w) { return w.page.text("(document.querySelector('#primary a') || {href: ''}).getAttribute('href')"); }

// Waits until the page's primary button leads to `href`.
bool waitForPrimary(WalkApp& w, const std::string& href, std::chrono::milliseconds limit = 30s) {
    return waitMain([&] { return primaryHref(w) == href; }, limit);
}

Json readJsonFile(const fs::path& file) { return Json::parse(readFile(file).value_or(""), nullptr, false); }

TEST(SetupWalk, FromGetStartedToTheFirstViewInTheRealWindow) {
    JEV_REQUIRE_DISPLAY();
    const auto walkStart = Clock::now();
    FakeModelServer models({"llama3.2:3b"});
    WalkWorld world;
    writeCursorHome(world.home(), samplePastChats());
    SniHost tray;
    WalkApp w(world);
    double toGettingReady = -1;
    const int status = w.run([&] {
        // 1. The first page: Get started.
        ASSERT_TRUE(waitForPrimary(w, "jevdomo://welcome")) << w.page.heading();
        w.picture("get-started");
        const auto getStarted = Clock::now();
        ASSERT_TRUE(w.page.click(kPrimary));

        // 2. The introduction, filled in with the terms ticked.
        ASSERT_TRUE(waitForPrimary(w, "jevdomo://introduce"));
        ASSERT_TRUE(w.page.type("#operatorName", "Ann Example"));
        ASSERT_TRUE(w.page.type("#jevName", kJevName));
        ASSERT_TRUE(w.page.type("#adminEmail", "ann@example.org"));
        ASSERT_TRUE(w.page.type("#adminPassword", "a long local password"));
        ASSERT_TRUE(w.page.tick("#termsAccepted"));
        w.picture("introduce");
        ASSERT_TRUE(w.page.click(kPrimary));

        // 3. Getting ready: the bundled runtime installs; Continue once it is ready.
        ASSERT_TRUE(w.page.waitForHeading("Getting " + kJevName + " ready.", 30s)) << w.page.heading();
        toGettingReady = secondsSince(getStarted);
        w.picture("getting-ready");
        ASSERT_TRUE(w.page.waitFor("document.getElementById('grReady').classList.contains('on')", 120s))
            << w.page.heading() << " / " << w.app->setup().currentSetupPage();
        w.picture("getting-ready-ready");
        ASSERT_TRUE(w.page.click(kPrimary));

        // 4. Use with: Cursor and its past chats, nothing else.
        ASSERT_TRUE(w.page.waitFor("document.getElementById('use-cursor')", 30s)) << w.page.heading();
        ASSERT_TRUE(w.page.read("document.querySelectorAll('#jevUseWithRows .row:not(.absent)').length") == 1)
            << "only Cursor is in this home";
        ASSERT_TRUE(w.page.tick("#use-cursor"));
        ASSERT_TRUE(w.page.tick("#past-cursor"));
        w.picture("use-with");
        ASSERT_TRUE(w.page.click(kPrimary));

        // 5. The model step: a model on this computer, checked, then Next.
        ASSERT_TRUE(w.page.waitForHeading("Choose a model.", 30s)) << w.page.heading();
        ASSERT_TRUE(w.page.click("input[name=way][value=local]"));
        ASSERT_TRUE(w.page.choose("#provider", "ollama"));
        ASSERT_TRUE(w.page.type("#baseUrl", models.address() + "/v1"));
        ASSERT_TRUE(w.page.type("#model", "llama3.2:3b"));
        ASSERT_TRUE(w.page.click("#checkModel"));
        ASSERT_TRUE(w.page.waitFor("document.getElementById('modelHealth').className === 'health pass'", 30s))
            << w.page.text("document.getElementById('modelHealth').textContent");
        w.picture("model-step");
        ASSERT_TRUE(w.page.click(kPrimary));
        ASSERT_TRUE(waitMain([&] { return w.app->models().choice().chosenModel == "llama3.2:3b" && w.app->setup().currentSetupPage() != "api-key"; }, 30s))
            << w.app->setup().currentSetupPage();
        w.picture("after-model-step");
    });
    EXPECT_EQ(status, 0);

    // What set-up left behind.
    struct stat st {};
    ASSERT_EQ(::stat(world.stateFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Json state = readJsonFile(world.stateFile());
    EXPECT_TRUE(state.contains("mcp_token") && state["mcp_token"].is_string() && !state["mcp_token"].get<std::string>().empty())
        << state.dump();

    const double total = secondsSince(walkStart);
    std::printf("[figure] set-up walk: %.1f s in all; Get started to the getting-ready page %.2f s\n", total, toGettingReady);
    std::ofstream(walkOutputDir("setup-walk") / "figures.txt")
        << "walk_seconds " << total << "\nget_started_to_getting_ready_seconds " << toGettingReady << "\n";
}

}  // namespace
}  // namespace jev::test
