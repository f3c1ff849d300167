#pragma once
// The application in its real gtk window, resident against the real runtime server (set-up over, signed in with an
// owner key), with a temporary home, and the page's side of it: values of expressions, the record of the
// application's calls to the page's functions, clicks.
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "app/support_files.h"
#include "app/terms.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "windowed_app.h"

namespace jev::test {

struct ResidentWindow {
    using Json = nlohmann::json;
    RuntimeServer server;
    TempDir deploy{"residentdeploy"};
    WindowedApp w;

    explicit ResidentWindow(Overrides overrides = {}) : w(std::move(overrides)) {
        deploy.write(".env", "JEV_DOMO_API_PORT=" + std::to_string(server.apiPort()) +
                                 "\nJEV_DOMO_MCP_PORT=" + std::to_string(server.mcpPort()) + "\n");
    }
    Json value(const std::string& script) {
        if (!w.shell->webView()) return Json();  // the window is not there yet
        const ScriptResult r = w.eval(script);
        return r.ok ? Json::parse(r.json, nullptr, false) : Json();
    }
    // The page's record of the application's calls to `function`, oldest first.
    Json calls(const std::string& function) {
        return value("window.__jevCalls ? window.__jevCalls.filter(function (c) { return c[0] === '" + function +
                     "'; }) : []");
    }
    bool waitForCalls(const std::string& function, std::size_t count) {
        return pumpMainUntil([&] {
            const Json got = calls(function);
            return got.is_array() && got.size() >= count;
        }, std::chrono::seconds(60));
    }
    void click(const std::string& selector) {
        value("document.querySelector('" + selector + "').click(); true");
    }
    // Whether the element is there and shown.
    bool shown(const std::string& selector) {
        return value("(function (e) { return !!e && !e.hidden && e.offsetParent !== null; })(document.querySelector('" +
                     selector + "'))") == true;
    }
    // Set up and signed in: set-up is over, so the main window is the compact window's.
    void resident() {
        w.app->supportFiles().setDeployDir(deploy.path());
        w.app->supportFiles().setMcpToken(server.issueOwnerKey(server.login()));
        w.app->supportFiles().setOnboardingComplete(true);
        w.app->terms().recordAcceptance(w.app->terms().version());
    }
};

}  // namespace jev::test
