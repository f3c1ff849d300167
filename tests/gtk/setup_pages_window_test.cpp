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
#include "support/page_driver.h"
#include "support/runtime_server.h"
#include "windowed_app.h"
#include "support/progress_wait.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev::test {
namespace {

TEST(GtkSetupPages, UseWithSoulAndTelegramDraw) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    const int status = w.run([&] {
        w.shell->showWindow();
        w.app->setup().loadUseWithPage("");
        ASSERT_TRUE(w.waitForHeading("Use Jev with\xE2\x80\xA6"));
        // The scan of an empty home finds no tool: every row says so.
        EXPECT_NE(w.text("document.querySelectorAll('#jevUseWithRows .row').length"), "0");
        EXPECT_EQ(w.text("Array.prototype.filter.call(document.querySelectorAll('#jevUseWithRows .row .meta'), "
                          "function (m) { return m.textContent !== 'Not on this computer'; }).length"),
                  "0");
        // The export control shows the application's own state, pushed when the page asked for it; its button is
        // the set-up import's link, so that an export brought in here counts for set-up.
        ASSERT_TRUE(pumpMainUntil([&] { return w.text("document.getElementById('webChatExportControl').dataset.state") == "unavailable"; }));
        EXPECT_EQ(w.text("document.querySelector('#webChatExportControl .note').textContent"),
                  "Ready once Jev is installed. You can bring an export in from Data sources then.");
        EXPECT_EQ(w.text("document.querySelector('#webChatExportControl a').getAttribute('href')"), "jevdomo://import-export");
        EXPECT_EQ(w.text("window.jevWebChatExportState({})"), "true");
        w.keepPicture("setup-use-with.png");

        w.app->setup().loadSoulPage("");
        ASSERT_TRUE(w.waitForHeading("Name this Jev."));
        EXPECT_EQ(w.text("document.querySelectorAll('#operatorPersona option').length"), "5");
        w.keepPicture("setup-soul.png");

        w.app->setup().loadTelegramPage(false);
        ASSERT_TRUE(w.waitForHeading("Jev, in your pocket."));
        EXPECT_EQ(w.text("window.jevTelegramState({state: 'waiting'})"), "true");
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
        ASSERT_TRUE(w.waitForHeading("Choose a model."));
        EXPECT_EQ(w.text("document.querySelector('input[name=way]:checked').value"), "local");
        EXPECT_EQ(w.text("document.getElementById('provider').value"), "ollama");
        w.keepPicture("setup-model-step.png");

        w.eval("document.getElementById('model').value = 'llama3.2:3b'; document.getElementById('checkModel').click(); true");
        ASSERT_TRUE(pumpMainUntil([&] { return w.text("document.getElementById('modelHealth').className") == "health pass"; },
                                  jev::test::kNoProgressLimit));
        // The server answers, answers a short question, and does one extraction (besides listing its models for
        // the page).
        std::vector<std::string> checked;
        for (const std::string& r : models.requests())
            if (r != "GET /v1/models" && r != "POST /api/show") checked.push_back(r);
        EXPECT_EQ(checked, (std::vector<std::string>{"GET /api/tags", "POST /v1/chat/completions", "POST /v1/chat/completions"}));
        EXPECT_NE(w.text("document.getElementById('modelHealth').textContent").find("and it does the work. Good to go."), std::string::npos);
        w.keepPicture("setup-model-step-checked.png");

        w.eval("document.querySelector('#primary a').click(); true");
        const HeaderList cookie{{"Cookie", server.login()}};
        ASSERT_TRUE(pumpMainUntil([&] { return server.request("GET", "/llm-connectors/state", "", cookie).json().value("state", "") == "ok"; },
                                  jev::test::kNoProgressLimit));
        EXPECT_EQ(w.app->models().choice().chosenModel, "llama3.2:3b");
    });
    EXPECT_EQ(status, 0);
}

// Choosing Ollama at a server's address lists the server's models, with the suggested one picked.
TEST(GtkSetupPages, TheModelStepListsAServersModels) {
    JEV_REQUIRE_DISPLAY();
    FakeModelServer models({"llama3.1:70b", "llama3.2:3b", "nomic-embed-text", "phi3:mini", "qwen3:8b"});
    models.setCapabilities({{"qwen3:8b", {"completion", "thinking"}}, {"llama3.2:3b", {"completion"}}});
    WindowedApp w;
    PageDriver page([&] { return w.shell->webView(); });
    const int status = w.run([&] {
        w.app->supportFiles().setOnboardingComplete(false);
        w.shell->showWindow();
        w.app->setup().loadApiKeyPage("", false);
        ASSERT_TRUE(w.waitForHeading("Choose a model."));
        // The first run opens on the hosted model, which has no list to ask for; picking this computer asks at
        // once, at Ollama's usual address, where nothing answers here.
        ASSERT_TRUE(page.click("input[name=way][value=local]"));
        ASSERT_TRUE(page.waitFor("document.getElementById('modelsStatus').textContent.indexOf('Ollama') >= 0",
                                 jev::test::kNoProgressLimit));
        ASSERT_TRUE(page.choose("#provider", "ollama"));
        ASSERT_TRUE(page.type("#baseUrl", models.address() + "/v1"));
        ASSERT_TRUE(page.waitFor("document.getElementById('modelsStatus').textContent === '4 models found.' && "
                                 "document.querySelectorAll('#modelPick option').length === 4",
                                 jev::test::kNoProgressLimit))
            << page.text("document.getElementById('modelsStatus').textContent");
        EXPECT_EQ(page.text("document.getElementById('model').value"), "llama3.2:3b");
        EXPECT_EQ(page.text("document.getElementById('modelPick').value"), "llama3.2:3b");
        EXPECT_EQ(page.text("String(document.getElementById('modelPickField').hidden)"), "false");
        EXPECT_EQ(w.app->models().choice().chosenModel, "llama3.2:3b");
        w.keepPicture("setup-model-step-listed.png");
    });
    EXPECT_EQ(status, 0);
}

// The number of the page's messages that show (field messages and the step's own message box).
constexpr const char* kShownMessages =
    "Array.prototype.filter.call(document.querySelectorAll('.field-msg, .choice-error'), "
    "function (m) { return getComputedStyle(m).display !== 'none'; }).length";

// A first run opens the model step on the hosted model (the first run's provider): its consent unticked, its
// e-mail link offered and nothing out yet. Next without the tick asks for it, and the first change of way takes
// that message away; Next on the waitlist joins it (and says why it can't); a model server stays one click away.
TEST(GtkSetupPages, TheModelStepOpensOnTheHostedModelAndLetsMessagesGoOnInput) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    PageDriver page([&] { return w.shell->webView(); });
    const int status = w.run([&] {
        ASSERT_EQ(w.app->models().choice().provider, "jev") << "a first run's provider";
        w.shell->showWindow();
        w.app->setup().loadApiKeyPage("", false);
        ASSERT_TRUE(w.waitForHeading("Choose a model."));
        EXPECT_EQ(page.text("document.querySelector('input[name=way]:checked').value"), "sponsored");
        EXPECT_EQ(page.text("String(document.getElementById('hostedPanel').hidden)"), "false");
        EXPECT_EQ(page.text("String(document.querySelector('.panel[data-way=\"local own\"]').hidden)"), "true");
        EXPECT_EQ(page.text("String(document.getElementById('jevConsent').checked)"), "false");
        EXPECT_EQ(page.text("document.getElementById('sendKeyLink').textContent"), "Email me a link");
        EXPECT_EQ(page.text("String(document.getElementById('sendKeyLink').disabled)"), "false");
        EXPECT_EQ(page.text("String(document.getElementById('cancelKeyLink').hidden)"), "true");
        EXPECT_EQ(page.text("document.getElementById('keyState').textContent"), "");
        EXPECT_EQ(page.text(kShownMessages), "0");
        w.keepPicture("setup-model-step-first-run.png");

        // Next without the consent: the step asks for the tick, still on the hosted model.
        ASSERT_TRUE(page.click("#primary a"));
        ASSERT_TRUE(page.waitFor("document.body.innerText.indexOf('Tick the box to agree to where sponsored credit "
                                 "sends your text') >= 0"))
            << page.text("document.body.innerText");
        EXPECT_EQ(page.text("document.querySelector('input[name=way]:checked').value"), "sponsored");
        EXPECT_EQ(page.text(kShownMessages), "1") << "the step's message";
        EXPECT_EQ(w.app->setup().currentSetupPage(), "api-key");

        // The waitlist: Next joins it. Nothing here holds an install token the web service knows, so the panel
        // says this computer can't join, and set-up stays on the step.
        ASSERT_TRUE(page.click("input[name=way][value=waitlist]"));
        EXPECT_EQ(page.text(kShownMessages), "0");
        EXPECT_EQ(page.text("String(document.getElementById('joinWaitlist').hidden || "
                            "document.getElementById('waitlistPanel').hidden)"), "false");
        ASSERT_TRUE(page.click("#primary a"));
        ASSERT_TRUE(page.waitFor("document.getElementById('waitlistState').textContent.indexOf("
                                 "\"This computer can't join the waitlist\") === 0"))
            << page.text("document.getElementById('waitlistState').textContent");
        EXPECT_EQ(w.app->setup().currentSetupPage(), "api-key");
        w.keepPicture("setup-model-step-waitlist.png");

        // The way of this computer: a model server's usual address filled in, no key asked.
        ASSERT_TRUE(page.click("input[name=way][value=local]"));
        EXPECT_EQ(page.text("document.getElementById('provider').value"), "ollama");
        EXPECT_EQ(page.text("document.getElementById('baseUrl').value"), "http://127.0.0.1:11434/v1");
        EXPECT_EQ(page.text("String(document.getElementById('apiKeyField').hidden)"), "true");
        EXPECT_EQ(page.text("String(document.getElementById('hostedPanel').hidden)"), "true");

        // Check without a model: the field says so; typing a model takes the message away.
        ASSERT_TRUE(page.click("#checkModel"));
        ASSERT_TRUE(page.waitFor("document.querySelector('.field.invalid .field-msg')"));
        EXPECT_EQ(page.text("document.querySelector('.field.invalid .field-msg').textContent"), "Choose a model first.");
        EXPECT_EQ(page.text(kShownMessages), "1");
        ASSERT_TRUE(page.type("#model", "llama3.2:3b"));
        EXPECT_EQ(page.text(kShownMessages), "0");
        EXPECT_EQ(page.text("document.querySelectorAll('.field.invalid').length"), "0");
        w.keepPicture("setup-model-step-this-computer.png");
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
