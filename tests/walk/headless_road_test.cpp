// The set-up road on the headless front end (`jevdomo --headless`), from a home where no tool is found: the page
// links and messages an operator's clicks would send, against the real runtime that set-up installs, through the
// first conversation, until the road ends.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/files.h"
#include "app/launch.h"
#include "app/paths.h"
#include "platform/app_host.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "shell/shell.h"
#include "support/fake_model_server.h"
#include "support/session_bus.h"
#include "walk_app.h"
#include "wiring/wire_product.h"
#include "support/progress_wait.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace jev::test {
namespace {

// The program as main() builds it with --headless.
struct HeadlessProduct {
    std::unique_ptr<Defaults> defaults = std::make_unique<Defaults>(userConfigHome() / "Jev Domo" / "defaults.json");
    std::unique_ptr<Platform> platform;
    std::unique_ptr<Scheduler> scheduler = makeGlibScheduler();
    std::unique_ptr<JevDomoApp> app;
    Shell* shell = nullptr;

    HeadlessProduct() {
        platform = std::make_unique<Platform>(makeHeadlessGui(bundleIdentifier(), {}), makeRealServices(productServices(*defaults)));
        app = std::make_unique<JevDomoApp>(*platform, *scheduler, *defaults);
        wireProduct(*app);
        shell = &dynamic_cast<Shell&>(app->shell());
    }
    ~HeadlessProduct() {
        pumpMainPending();
        app.reset();
    }

    // Launches as the program does, runs `body`, then quits.
    int run(const std::function<void()>& body) {
        return platform->host->run([&] {
            app->launch().applicationDidFinishLaunching();
            body();
            platform->host->quit(0);
        });
    }
    std::string page() { return app->setup().currentSetupPage(); }
    HeadlessWebView* view() { return dynamic_cast<HeadlessWebView*>(shell->webView()); }
    // A link of the app's own page, clicked in its main frame.
    void click(const std::string& link) {
        ASSERT_NE(view(), nullptr);
        view()->navigate({link, false, false, true, true});
    }
    // A message posted by the app's own page from its main frame.
    void post(const Json& body) {
        ASSERT_NE(view(), nullptr);
        ScriptMessage m;
        m.handler = "jev";
        m.bodyJson = body.dump();
        m.pageURI = view()->currentURI();
        m.frameURI = m.pageURI;
        m.origin = {"file", "", 0};
        m.isMainFrame = true;
        ASSERT_TRUE(view()->postMessage(m));
    }
    // Whether the page's text reached the view (loaded whole or drawn in place by a script).
    bool drew(const std::string& text) {
        if (view()->html().find(text) != std::string::npos) return true;
        for (const std::string& script : view()->scripts())
            if (script.find(text) != std::string::npos) return true;
        return false;
    }
    bool waitForPage(const std::string& id, std::chrono::milliseconds limit = jev::test::kNoProgressLimit) {
        return pumpMainUntil([&] { return page() == id; }, limit);
    }
};

TEST(HeadlessRoad, WithNoToolFoundTheFirstConversationLeadsToTheHelloPage) {
    // The program is one instance per session bus: this test's own bus keeps it apart from other tests'.
    usePrivateSessionBus();
    FakeModelServer models({"llama3.2:3b"});
    WalkWorld world;  // an empty home: no tool is found
    HeadlessProduct p;
    const int status = p.run([&] {
        ASSERT_TRUE(p.waitForPage("intro")) << p.page();
        p.click("jevdomo://welcome");
        ASSERT_TRUE(p.waitForPage("introduce")) << p.page();
        p.post({{"action", "introduce"}, {"operatorName", "Ann Example"}, {"jevName", "Atlas"},
                {"adminEmail", "ann@example.org"}, {"adminPassword", "a long local password"}, {"termsAccepted", true}});
        ASSERT_TRUE(p.waitForPage("getting-ready")) << p.page();
        ASSERT_TRUE(pumpMainUntil([&] { return Json::parse(p.app->setup().gettingReadyState(), nullptr, false).value("ready", false); }, 120s))
            << p.app->setup().gettingReadyState();
        p.click("jevdomo://sources");
        ASSERT_TRUE(p.waitForPage("use-with")) << p.page();
        for (const SourceOption& tool : p.app->setup().detectedSurfaces()) EXPECT_FALSE(tool.available) << tool.id;
        p.post({{"action", "useWith"}, {"imports", Json::array()}, {"surfaces", Json::array()}});
        ASSERT_TRUE(p.waitForPage("api-key")) << p.page();
        const Json model = {{"provider", "ollama"}, {"apiKey", ""}, {"baseUrl", models.address() + "/v1"}, {"model", "llama3.2:3b"}};
        Json probe = model;
        probe["action"] = "probeModel";
        p.post(probe);
        ASSERT_TRUE(pumpMainUntil([&] { return p.app->models().choice().verifiedModelProbe.has_value(); }, jev::test::kNoProgressLimit));
        Json submit = model;
        submit["action"] = "apiKey";
        p.post(submit);
        // Nothing to read and no tool: the first conversation. Two answers and a skip end the questions; the
        // runtime wakes, and Meet leads to the hello page.
        // The fresh runtime owes a recovery key: its page holds the road until it is saved.
        ASSERT_TRUE(p.waitForPage("recovery-key")) << p.page();
        p.post({{"action", "recoveryKeySaved"}});
        ASSERT_TRUE(p.waitForPage("birth-conversation")) << p.page();
        const auto question = [&] { return p.app->setup().session().birthState.currentQuestionID; };
        ASSERT_TRUE(pumpMainUntil([&] { return question().has_value(); }, jev::test::kNoProgressLimit));
        for (const char* answer : {"  I am Ann; I write software.  ", "A small desktop program."}) {
            const auto asked = question();
            p.post({{"action", "birthAnswer"}, {"answerText", answer}});
            ASSERT_TRUE(pumpMainUntil([&] { return question() != asked; }, jev::test::kNoProgressLimit)) << answer;
        }
        const auto lastAnswer = std::chrono::steady_clock::now();
        p.post({{"action", "birthSkipOne"}});
        ASSERT_TRUE(pumpMainUntil([&] { return p.app->setup().session().birthState.woken; }, jev::test::kNoProgressLimit));
        std::cout << "[walk] from the last answer to the woken page: "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastAnswer).count()
                  << " ms\n";
        EXPECT_TRUE(p.drew("window.jevBirthWake && window.jevBirthWake({\"waking_line\":\"I am awake, and I remember what you told me.\"});"));
        p.click("jevdomo://meet");
        ASSERT_TRUE(pumpMainUntil([&] { return p.app->setup().session().helloOnScreen; }, jev::test::kNoProgressLimit)) << p.page();
        // The page is drawn on the next turn of the main loop.
        EXPECT_TRUE(pumpMainUntil([&] { return p.drew("I am Atlas."); }, 10s)) << "the hello page's heading";
        p.click("jevdomo://view-memories");
        const std::string runtimeUI = "http://127.0.0.1:" + std::to_string(world.apiPort) + "/";
        ASSERT_TRUE(pumpMainUntil([&] { return p.view()->currentURI().rfind(runtimeUI, 0) == 0; }, jev::test::kNoProgressLimit)) << p.view()->currentURI();
        EXPECT_TRUE(p.app->supportFiles().onboardingComplete());
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
