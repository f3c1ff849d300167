// URLs the desktop opens with the application, and the compact window's owners, entry and session recovery over
// the headless platform with a manual clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/paths.h"

#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "neighbour_recorders.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "shell/compact_window.h"
#include "support/owned_state_seam.h"
#include "bridge_fixture.h"

namespace jev {
namespace {

using test::Calls;

struct UrlFixture : test::BridgeFixture {
    Calls calls;
    explicit UrlFixture(const std::string& env = "")
        : test::BridgeFixture(env, [this](JevDomoApp&, Features& f) {
              f.runtime = std::make_unique<test::RecordingRuntime>(calls);
              f.ask = std::make_unique<test::RecordingAsk>(calls);
          }) {}
    test::RecordingRuntime& runtime() { return dynamic_cast<test::RecordingRuntime&>(app->runtime()); }
    void open(const std::vector<std::string>& urls) {
        shell->openSystemURLs(urls);
        pumpMainPending();
    }
    std::optional<std::string>& cite() { return shell->compact().pendingLanternCite(); }
    std::optional<std::string> heldView() { return app->shell().state().startupPendingView; }
    std::vector<std::string> loads() {
        std::vector<std::string> out;
        const std::string prefix = "webview.loadURL ";
        for (const auto& line : script.recorder.calls())
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }
};

TEST(SystemUrls, CitationsAskAndCompactLinks) {
    const std::string uuid = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
    struct Row {
        std::vector<std::string> urls;
        std::optional<std::string> cite;
        std::optional<std::string> held;  // the view the stopped runtime holds
        Calls calls;
        std::optional<std::string> remembered;  // the last view the hold remembered (never a dialog view)
    } rows[] = {
        {{"jevdomo://memory/0042"}, "#m/42", "memories", {}, "memories"},
        {{"jevdomo://source/" + uuid + "?p=2"}, "#src/0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d?p=2", "memories", {}, "memories"},
        // The scheme is tested exactly here; a host with a bad citation is no other command either.
        {{"JEVDOMO://memory/5"}, std::nullopt, std::nullopt, {}},
        {{"jevdomo://memory/0"}, std::nullopt, std::nullopt, {}},
        {{"https://memory/5"}, std::nullopt, std::nullopt, {}},
        {{"jevdomo://ask?act=keep&path=/tmp/a"}, std::nullopt, std::nullopt, {"handle jevdomo://ask?act=keep&path=/tmp/a"}},
        // A citation followed by a compact link: the citation waits for the compact window.
        {{"jevdomo://memory/7", "jevdomo://compact/chat"}, "#m/7", "chat", {}, "memories"},
        {{"jevdomo://compact/timeline"}, std::nullopt, "timeline", {}, "timeline"},
        {{"jevdomo://memory/7", "jevdomo://memory/Jev:8"}, "#m/Jev:8", "memories", {}, "memories"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.urls.front());
        UrlFixture f;
        f.runtime().set([](RuntimeStatus& s) { s.jevState = JevState::stopped; });
        f.open(r.urls);
        EXPECT_EQ(f.cite(), r.cite);
        EXPECT_EQ(f.heldView(), r.held);
        EXPECT_EQ(f.calls, r.calls);
        EXPECT_EQ(f.defaults->string("jevLanternLastView"), r.remembered);
    }
}

TEST(SystemUrls, TermsNotAcceptedFarEnoughReplaceTheCitation) {
    struct Row {
        std::string accepted;
        bool stored;
    } rows[] = {{"", false}, {"2026-12-01", false}, {"2026-12-04", true}, {"2026-12-06", true}, {"2026-12-09", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.accepted);
        UrlFixture f;
        f.runtime().set([](RuntimeStatus& s) { s.jevState = JevState::stopped; });
        f.app->supportFiles().setMcpToken("key");
        f.app->supportFiles().setOnboardingComplete(true);
        f.app->terms().recordAcceptance(r.accepted);
        f.open({"jevdomo://memory/7"});
        EXPECT_EQ(f.cite().has_value(), r.stored);
        EXPECT_EQ(std::holds_alternative<TermsGatePage>(f.app->shell().lastPage().value_or(Page{})), !r.stored);
    }
    // Without a token the terms are not asked about.
    UrlFixture f;
    f.runtime().set([](RuntimeStatus& s) { s.jevState = JevState::stopped; });
    f.open({"jevdomo://memory/7"});
    EXPECT_EQ(f.cite(), std::optional<std::string>("#m/7"));
}

TEST(SystemUrls, TheDreamScreenAndTheFirstDreamOwnTheWindow) {
    UrlFixture f;
    f.runtime().set([](RuntimeStatus& s) { s.jevState = JevState::dreaming; });
    LogCapture log;
    EXPECT_TRUE(f.shell->routeToWindowOwner("memories"));
    EXPECT_TRUE(log.contains("[lantern] open dreaming entry=none"));
    EXPECT_FALSE(f.shell->routeToWindowOwner("dreaming"));
    f.runtime().set([](RuntimeStatus& s) { s.leftDreamScreenThisCycle = true; });
    EXPECT_FALSE(f.shell->routeToWindowOwner("memories"));
    test::presetSession(f.app->setup(), [](SetupSession& s) { s.firstDreamRunning = true; });
    EXPECT_TRUE(f.shell->routeToWindowOwner("memories"));
}

// A landing's entry is taken by the next opening and always cold-loads; without a session the page opens with
// the reason and the recovery tries three times (2, 5, 10 s) before it gives up.
TEST(SystemUrls, EntryColdLoadAndRecoveryGivingUp) {
    UrlFixture f("JEV_DOMO_API_PORT=8111\n");
    f.runtime().set([](RuntimeStatus& s) { s.jevState = JevState::healthy; });
    f.app->runtime().leavePendingEntry({"update", "2.0"});
    LogCapture log;
    f.app->shell().showCompactWindow("Memories!", std::nullopt);  // capitals and punctuation are dropped
    pumpMainPending();
    EXPECT_TRUE(log.contains("[lantern] open emories entry=update"));
    EXPECT_FALSE(f.app->runtime().status().pendingEntry.has_value());
    // The waiting page first; the compact page once it has painted.
    f.scheduler.advance(0.3);
    ASSERT_TRUE(pumpMainUntil([&] { return !f.loads().empty(); }));
    EXPECT_TRUE(log.contains("[lantern] cold load emories entry=update authed=0"));
    EXPECT_EQ(f.loads().back(), "http://127.0.0.1:8111/ui/?compact=emories&chrome=jev&greet=1&entry=update&v=2.0&jev=Jev&modelcard=1"
                                "&authReason=the%20app%20has%20no%20stored%20account%20credentials ignoreCache");
    // The web view's own caches are purged before the page loads.
    const std::size_t purge = f.script.recorder.find("webview.clearData " + std::to_string(webdata::caches));
    ASSERT_NE(purge, std::string::npos);
    EXPECT_LT(purge, f.script.recorder.find("webview.loadURL http"));
    for (double delay : CompactWindow::kRecoveryDelays) {
        EXPECT_FALSE(log.contains("gave up"));
        f.scheduler.advance(delay);
        pumpMainPending();
    }
    EXPECT_TRUE(log.contains("[compact-auth] gave up recovering the compact session after 3 attempts"));
    EXPECT_EQ(f.loads().size(), 1u) << "no reload without a session";
}

// The full UI opens from the menu, the page's links and a web-settings request, also without a session.
TEST(SystemUrls, TheFullUiOpensFromItsLinksAndSettings) {
    UrlFixture f("JEV_DOMO_API_PORT=8111\nJEV_UI_TOKEN=tok\n");
    f.runtime().set([](RuntimeStatus& s) { s.jevState = JevState::healthy; });
    const std::string own = "file://" + resourcesDir().string() + "/";
    f.view().loadURL(own);
    pumpMainUntil([&] { return f.view().currentURI() == own; });
    LogCapture log;
    struct Step {
        std::function<void()> ask;
        std::string loaded;
    } steps[] = {
        {[&] { f.view().navigate(NavigationAction{"jevdomo://browser", false, false, true, true}); },
         "http://127.0.0.1:8111/ui/?uit=tok ignoreCache"},
        {[&] { f.view().navigate(NavigationAction{"jevdomo://open-jev", false, false, true, true}); },
         "http://127.0.0.1:8111/ui/?uit=tok ignoreCache"},
        {[&] { f.app->shell().openWebSettings("models"); }, "http://127.0.0.1:8111/ui/?uit=tok#settings/models ignoreCache"},
        {[&] { f.app->shell().openWebSettings("models2"); }, "http://127.0.0.1:8111/ui/?uit=tok ignoreCache"},
        {[&] { f.app->shell().openFullView(); }, "http://127.0.0.1:8111/ui/?uit=tok ignoreCache"},
    };
    for (auto& step : steps) {
        const std::size_t before = f.loads().size();
        step.ask();
        ASSERT_TRUE(pumpMainUntil([&] { return f.loads().size() > before; }));
        EXPECT_EQ(f.loads().back(), step.loaded);
    }
    EXPECT_TRUE(log.contains("[open-jev] opening the full UI without a session: the app has no stored account credentials"));
}

TEST(SystemUrls, WebSettingsItems) {
    struct Row {
        std::string item;
        bool used;
    } rows[] = {{"models", true}, {"ai-models", true}, {"modèles", true}, {"", false}, {"a/b", false},
                {"models2", false}, {"my models", false}, {"x#y", false}};
    for (const auto& r : rows) EXPECT_EQ(isWebSettingsItem(r.item), r.used) << r.item;
}

}  // namespace
}  // namespace jev
