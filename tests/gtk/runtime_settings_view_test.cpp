// The runtime's Settings view in the real compact window against the real runtime: its forms start from what the
// runtime holds and write through its routes (what the runtime answers afterwards is what the operator chose), and
// the start-at-login switch is the application's own answer, changed through the page bridge.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "app/features/shell_api.h"
#include "platform/defaults.h"
#include "resident_window.h"
#include "support/progress_wait.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

TEST(GtkRuntimeSettings, TheFormsWriteThroughTheRuntimeAndTheLoginSwitchIsTheApplications) {
    JEV_REQUIRE_DISPLAY();
    ResidentWindow t;
    std::string cookie;
    // The runtime's answer at `path` (an empty object when it gives none).
    auto runtime = [&](const std::string& path) {
        const Json answer = t.server.request("GET", path, "", {{"Cookie", cookie}}).json();
        return answer.is_object() ? answer : Json::object();
    };
    const int status = t.w.run([&] {
        t.resident();
        cookie = t.server.login();
        // The model the runtime holds: a local one.
        ASSERT_EQ(t.server.request("PUT", "/llm-connectors/default",
                                   Json{{"provider", "ollama"}, {"model", "llama3.2:3b"}, {"base_url", "http://127.0.0.1:11434/v1"}}.dump(),
                                   {{"Cookie", cookie}, {"Content-Type", "application/json"}}).status, 200);
        t.w.app->shell().showCompactWindow("settings", std::nullopt);
        ASSERT_TRUE(pumpMainUntil([&] { return t.value("(document.getElementById('settingsStatus') || {dataset: {}}).dataset.state") == "ready"; },
                                  jev::test::kNoProgressLimit))
            << t.value("document.body.innerText");

        // The model's form starts from what the runtime holds.
        EXPECT_TRUE(pumpMainUntil([&] { return t.value("document.getElementById('modelName').value") == "llama3.2:3b"; }));
        EXPECT_EQ(t.value("document.getElementById('modelProvider').value"), "ollama");
        EXPECT_EQ(t.value("document.getElementById('modelBase').value"), "http://127.0.0.1:11434/v1");
        EXPECT_TRUE(t.shown("#modelBase"));

        // The application answers the login switch with its own setting (on unless the operator turned it off);
        // the switch changes that setting.
        ASSERT_TRUE(t.waitForCalls("jevOpenAtLogin", 1));
        EXPECT_EQ(t.value("document.querySelector('input.open-at-login').checked"), true);
        EXPECT_EQ(t.value("document.querySelector('input.open-at-login').disabled"), false);
        t.click("input.open-at-login");
        EXPECT_TRUE(pumpMainUntil([&] { return t.w.app->defaults().boolValue("jevOpenAtLogin") == std::optional<bool>(false); }));

        // Each switch writes the runtime's setting: what the runtime answers afterwards is the other value.
        struct Switch {
            std::string input, route, field;
        };
        for (const Switch& s : {Switch{"input.playbooks", "/jev-config", "playbooks_enabled"},
                                Switch{"input.persona", "/jev-config/persona", "enabled"}}) {
            SCOPED_TRACE(s.input);
            // Unset (null) reads as off, as the page reads it.
            auto on = [&] { return runtime(s.route).value(s.field, Json()) == true; };
            const bool before = on();
            EXPECT_EQ(t.value("document.querySelector('" + s.input + "').checked"), before);
            t.click(s.input);
            EXPECT_TRUE(pumpMainUntil([&] { return on() != before; }));
        }

        // The name: renamed in the runtime, and the page says so.
        t.value("document.getElementById('nameInput').value = 'Atlas'; document.querySelector('#nameForm button').click(); true");
        EXPECT_TRUE(pumpMainUntil([&] { return runtime("/jev-config").value("display_name", "") == "Atlas"; }));
        EXPECT_TRUE(pumpMainUntil([&] { return t.value("document.querySelector('#settings-name .said').className") == "said good"; }));
        t.w.keepPicture("runtime-settings-view.png");
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
