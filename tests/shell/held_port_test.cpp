// The runtime's pages while a program of another user holds the runtime's port, over the headless platform: the
// compact window, a citation waiting for it, the full UI, a settings item and a page's own navigation are each
// refused before anything loads (the application's own loads before the address even reaches the web view); the
// window shows the application's own page saying why, no line of the log names the UI token, and that program
// gets not a byte of any of it (the session probes made on the way included).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/features/runtime_api.h"
#include "neighbour_recorders.h"
#include "pages/runtime_pages.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "shell/compact_window.h"
#include "bridge_fixture.h"
#include "support/foreign_listener.h"

namespace jev {
namespace {

struct HeldPortFixture : test::BridgeFixture {
    test::Calls calls;
    explicit HeldPortFixture(const std::string& env)
        : test::BridgeFixture(env, [this](JevDomoApp&, Features& f) {
              f.runtime = std::make_unique<test::RecordingRuntime>(calls);
          }) {}
    test::RecordingRuntime& runtime() { return dynamic_cast<test::RecordingRuntime&>(app->runtime()); }
};

TEST(HeldPort, NoRuntimePageLoadsAndTheWindowSaysWhy) {
    JEV_SKIP_WITHOUT_FOREIGN_LISTENER();
    test::ForeignListener listener;
    ASSERT_GT(listener.port(), 0);
    const std::string port = listener.portText();
    const std::string runtime = "http://127.0.0.1:" + port + "/";
    HeldPortFixture f("JEV_DOMO_API_PORT=" + port + "\nJEV_UI_TOKEN=ui-token-secret\n");
    f.runtime().set([](RuntimeStatus& s) { s.jevState = JevState::healthy; });
    f.app->session().setSessionCookieHeader("jev_session=cookie-secret");
    const Page held = Pages::portHeldPage(port);
    LogCapture log;
    struct Step {
        const char* name;
        std::function<void()> ask;
    } steps[] = {
        {"compact window", [&] { f.app->shell().showCompactWindow("memories", std::nullopt); }},
        {"citation", [&] { f.shell->openSystemURLs({"jevdomo://memory/42"}); }},
        {"full UI", [&] { f.app->shell().openFullView(); }},
        {"settings item", [&] { f.app->shell().openWebSettings("models"); }},
        {"a page's own navigation",
         [&] { f.view().navigate(NavigationAction{runtime + "ui/?uit=x", false, false, true, true}); }},
    };
    const std::string refusal = "[nav] did not load the runtime's page: port " + port + " is held by another user (uid " +
                                std::to_string(listener.uid()) + ")";
    for (auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t before = log.count(refusal);
        f.app->shell().showPage(MessagePage{"Elsewhere", "", "", {}});
        step.ask();
        pumpMainPending();
        // The first opening waits for its waiting page at most this long.
        f.scheduler.advance(CompactWindow::kHoldAtMost);
        ASSERT_TRUE(pumpMainUntil([&] { return log.count(refusal) > before && f.app->shell().lastPage() == held; }))
            << f.script.recorder.calls().back();
        EXPECT_EQ(f.view().currentURI().rfind(runtime, 0), std::string::npos) << f.view().currentURI();
    }
    // The application's own loads never even hand the address to the web view.
    EXPECT_EQ(f.script.recorder.count("webview.loadURL " + runtime), 0u);
    EXPECT_EQ(f.script.recorder.count("webview.navigate " + runtime + "ui/?uit=x -> cancel"), 1u);
    EXPECT_EQ(listener.seen().bytes, "");
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("ui-token-secret"), std::string::npos) << line;
}

}  // namespace
}  // namespace jev
