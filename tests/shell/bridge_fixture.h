#pragma once
// The product's shell over the headless platform with its window shown, and a page that posts to the bridge
// from the main frame of the app's own page.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "app/jev_domo_app.h"
#include "platform/fake/fakes.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "support/app_fixture.h"
#include "support/test_paths.h"

namespace jev::test {

inline ScriptMessage pageMessage(const nlohmann::json& body, bool mainFrame = true, const std::string& protocol = "file",
                                 const std::string& host = "", int port = 0) {
    ScriptMessage m;
    m.handler = "jev";
    m.bodyJson = body.dump();
    m.isMainFrame = mainFrame;
    m.origin = {protocol, host, port};
    return m;
}

struct BridgeFixture : AppFixture {
    ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    Shell* shell = nullptr;

    // `env`: the staged .env; `build`: services that replace the product's own.
    explicit BridgeFixture(const std::string& env = "",
                           const std::function<void(JevDomoApp&, Features&)>& build = [](JevDomoApp&, Features&) {}) {
        stageDeploy(env);
        make(build);
        app->supportFiles().setDeployDir(deploy());
        shell = &dynamic_cast<Shell&>(app->shell());
        shell->showWindow();
        // The window's becoming active (the page hears of it) is over before a test begins.
        pumpMainPending();
    }
    HeadlessWebView& view() { return dynamic_cast<HeadlessWebView&>(*shell->webView()); }
    bool postMessage(const ScriptMessage& m) { return view().postMessage(m); }
    bool post(const nlohmann::json& body) { return postMessage(pageMessage(body)); }
    FakeWorkspace& workspace() { return fake<FakeWorkspace>(platform->workspace); }
    std::string lastScript() { return view().scripts().empty() ? "" : view().scripts().back(); }
};

}  // namespace jev::test
