// The areas step in a real web view: the five fields come back filled, typing keeps the fields through the page
// bridge, and Return keeps them and moves on to the history page (a picture is kept for the reader of the run).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "gtk_world.h"
#include "platform/web_view.h"
#include "shell/shell.h"
#include "windowed_app.h"
#include "support/progress_wait.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

TEST(GtkAreasPage, TheFieldsComeBackFilledAndTypingKeepsThem) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    const int status = w.run([&] {
        w.app->supportFiles().setOnboardingComplete(false);
        // Three entries for a five-field form: the blank in the middle must keep its position, and
        // the quotation marks must survive being written into the page.
        w.app->setup().setEnteredAreas({"Work", "", "Say \"hi\""});
        w.shell->showWindow();
        w.app->setup().loadAreasPage();
        // The heading may not exist yet while this polls, so `|| {}` makes the expression
        // undefined instead of throwing on null.
        ASSERT_TRUE(pumpMainUntil(
            [&] {
                return w.shell->webView() &&
                       w.text("(document.querySelector('#card h1') || {}).textContent") == "Organise your memory.";
            },
            std::chrono::seconds(20)));
        EXPECT_EQ(w.text("document.querySelectorAll('#areasForm input').length"), "5");
        // Five values joined by four bars: the blank second field gives `||` after Work, and the
        // two fields with no stored entry give the closing `||`.
        EXPECT_EQ(w.text("Array.prototype.map.call(document.querySelectorAll('#areasForm input'), "
                          "function (i) { return i.value; }).join('|')"),
                  "Work||Say \"hi\"||");
        EXPECT_EQ(w.text("document.querySelector('input[name=area1]').placeholder"), "e.g. Writing");
        w.keepPicture("setup-areas.png");

        // Setting `value` from script fires no input event, so one is dispatched by hand; it
        // bubbles so that a listener on an enclosing element hears it too.
        w.eval("var f = document.querySelector('input[name=area3]'); f.value = 'Health'; "
               "f.dispatchEvent(new Event('input', {bubbles: true})); true");
        // The session began with three entries, so a size of five shows that the page's message
        // has arrived.
        ASSERT_TRUE(pumpMainUntil([&] { return w.app->setup().session().enteredAreas.size() == 5; },
                                  jev::test::kNoProgressLimit));
        EXPECT_EQ(w.app->setup().session().enteredAreas,
                  (std::vector<std::string>{"Work", "", "Say \"hi\"", "Health", ""}));

        // No input event follows this value, so 'Ideas' can reach the session only through the
        // handling of Return.
        w.eval("document.querySelector('input[name=area4]').value = 'Ideas'; "
               "document.querySelector('input[name=area4]').dispatchEvent(new KeyboardEvent('keydown', "
               "{key: 'Enter', bubbles: true})); true");
        // The list already has five entries, so its size can't signal this second save; the page
        // change does.
        ASSERT_TRUE(pumpMainUntil([&] { return w.app->setup().currentSetupPage() == "connect"; },
                                  jev::test::kNoProgressLimit));
        EXPECT_EQ(w.app->setup().session().enteredAreas,
                  (std::vector<std::string>{"Work", "", "Say \"hi\"", "Health", "Ideas"}));
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
