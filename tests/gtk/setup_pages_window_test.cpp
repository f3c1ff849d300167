// The use-with, soul, Telegram and model-step pages in a real web view (pictures kept for the reader of the run),
// and the model step end to end: a Check against a model server on loopback passes, and the submit saves the
// model in the real runtime server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "gtk_world.h"
#include "platform/gtk/gtk_gui.h"
#include "platform/web_view.h"
#include "shell/shell.h"
#include "support/fake_model_server.h"
#include "support/runtime_server.h"
#include "windowed_app.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev::test {
namespace {

std::string text(WindowedApp& w, const std::string& expression) {
    const ScriptResult r = w.eval("(function () { var v = " + expression + "; return v == null ? '' : String(v); })()");
    return r.ok ? Json::parse(r.json).get<std::string>() : "";
}

bool waitForHeading(WindowedApp& w, const std::string& title) {
    return pumpMainUntil([&] { return w.shell->webView() && text(w, "(document.querySelector('#card h1') || {}).textContent") == title; },
                         std::chrono::seconds(20));
}

TEST(GtkSetupPages, UseWithSoulAndTelegramDraw) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    const int status = w.run([&] {
        w.shell->showWindow();
        w.app->setup().loadUseWithPage("");
        ASSERT_TRUE(waitForHeading(w, "Use Jev with\xE2\x80\xA6"));
        // The scan of an empty home finds no tool: every row says so.
        EXPECT_NE(text(w, "document.querySelectorAll('#jevUseWithRows .row').length"), "0");
        EXPECT_EQ(text(w, "Array.prototype.filter.call(document.querySelectorAll('#jevUseWithRows .row .meta'), "
                          "function (m) { return m.textContent !== 'Not on this Mac'; }).length"),
                  "0");
        EXPECT_EQ(text(w, "window.jevWebChatExportState({})"), "true");
        w.keepPicture("setup-use-with.png");

        w.app->setup().loadSoulPage("");
        ASSERT_TRUE(waitForHeading(w, "Name this Jev."));
        EXPECT_EQ(text(w, "document.querySelectorAll('#operatorPersona option').length"), "5");
        w.keepPicture("setup-soul.png");

        w.app->setup().loadTelegramPage(false);
        ASSERT_TRUE(waitForHeading(w, "Jev, in your pocket."));
        EXPECT_EQ(text(w, "window.jevTelegramState({state: 'waiting'})"), "true");
        w.keepPicture("setup-telegram.png");
    });
    EXPECT_EQ(status, 0);
}

TEST(GtkSetupPages, TheModelStepChecksAndSaves) {
    JEV_REQUIRE_DISPLAY();
    RuntimeServer server;
    FakeModelServer models({"llama3.2:3b"});
    WindowedApp w;
    const int status = w.run([&] {
        w.app->supportFiles().setDeployDir(server.deployDir());
        w.dir.write("support/.installed-version", "9.9.9\n");  // the runtime counts as installed
        w.app->session().setSessionCookieHeader(server.login());
        w.app->supportFiles().setMcpToken("token");
        w.app->supportFiles().setOnboardingComplete(false);
        w.app->models().chooseProvider("ollama", "", models.address() + "/v1", "");
        w.shell->showWindow();
        w.app->setup().loadApiKeyPage("", false);
        ASSERT_TRUE(waitForHeading(w, "Choose a model."));
        EXPECT_EQ(text(w, "document.querySelector('input[name=way]:checked').value"), "local");
        EXPECT_EQ(text(w, "document.getElementById('provider').value"), "ollama");
        w.keepPicture("setup-model-step.png");

        w.eval("document.getElementById('model').value = 'llama3.2:3b'; document.getElementById('checkModel').click(); true");
        ASSERT_TRUE(pumpMainUntil([&] { return text(w, "document.getElementById('modelHealth').className") == "health pass"; },
                                  std::chrono::seconds(20)));
        EXPECT_EQ(models.requests(), (std::vector<std::string>{"GET /api/tags"}));
        w.keepPicture("setup-model-step-checked.png");

        w.eval("document.querySelector('#primary a').click(); true");
        const HeaderList cookie{{"Cookie", server.login()}};
        ASSERT_TRUE(pumpMainUntil([&] { return server.request("GET", "/llm-connectors/state", "", cookie).json().value("state", "") == "ok"; },
                                  std::chrono::seconds(20)));
        EXPECT_EQ(w.app->models().choice().chosenModel, "llama3.2:3b");
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
