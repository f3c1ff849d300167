// The getting-ready and installing pages in a real web view: the live state moves the lit step, the download's
// bytes and attempt and the ready line; the installing page's stepper follows its progress calls. Pictures of
// both are kept for the reader of the run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "app/escape.h"
#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/paths.h"
#include "gtk_world.h"
#include "pages/setup/install_pages.h"
#include "platform/gtk/gtk_gui.h"
#include "platform/web_view.h"
#include "shell/shell.h"
#include "updates/update_progress.h"
#include "windowed_app.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev::test {
namespace {

// Reads a value out of the page by way of JSON. The answer is parsed twice: JSON.stringify yields
// a string, which the script result encodes as JSON again, so the number 1 arrives as "1" in
// quotes, becomes the text 1 and then the number. A script that fails gives a null Json, which
// equals neither true nor a number, so a polling caller simply asks again.
Json pageFacts(WindowedApp& w, const char* expression) {
    const ScriptResult r = w.eval(std::string("JSON.stringify(") + expression + ")");
    if (!r.ok) return Json();
    return Json::parse(Json::parse(r.json).get<std::string>(), nullptr, false);
}


TEST(GtkInstallPages, GettingReadyShowsTheStepTheDownloadAndTheReadyLine) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    const int status = w.run([&] {
        w.app->setup().loadGettingReadyPage();
        // The view is tested first because pageFacts evaluates in it. The double negation turns
        // the element, or null while it is not there yet, into a plain true or false.
        ASSERT_TRUE(pumpMainUntil([&] { return w.shell->webView() && pageFacts(w, "!!document.getElementById('grSteps')") == true; }));
        // The page asks for the live state as it loads, and that answer would overwrite the state set below. Asking
        // once more and waiting for this answer puts the page's own answer behind us: the app answers in order.
        w.eval("window.jevAnswers = 0; (shown => { window.jevGettingReady = s => { window.jevAnswers++; shown(s); }; })"
               "(window.jevGettingReady);"
               "window.webkit.messageHandlers.jev.postMessage({action: 'gettingReadyState'})");
        // The wrapper counts an answer after passing it on to the page's own function, so the page
        // still draws it. Setting the test's state before this wait could let a late answer
        // replace it.
        ASSERT_TRUE(pumpMainUntil([&] { return pageFacts(w, "window.jevAnswers") == 1; }));
        w.eval("window.jevGettingReady({ready: false, stage: 0, name: 'Jev', running: true, downloading: true, "
               "done: 52428800, total: 104857600, attempt: 2, attempts: 3})");
        const Json downloading = pageFacts(w, R"({
            active: document.querySelector('#grSteps .gr-step.active').getAttribute('data-step'),
            shown: document.getElementById('grDownload').classList.contains('on'),
            bytes: document.getElementById('grBytes').textContent,
            attempt: document.getElementById('grAttempt').textContent,
            width: document.querySelector('#grBar > span').style.width
        })");
        // The step is a string here, because it is read from an attribute, though the state
        // carries the stage as a number counted from 0.
        EXPECT_EQ(downloading["active"], "0");
        EXPECT_EQ(downloading["shown"], true);
        // 52428800 bytes divided by 1048576 is 50 and 104857600 is 100, so the text counts in
        // units of 1024 * 1024; the same half fills the bar to 50%.
        EXPECT_EQ(downloading["bytes"], "50 MB of 100 MB");
        EXPECT_EQ(downloading["attempt"], "Attempt 2 of 3");
        EXPECT_EQ(downloading["width"], "50%");
        w.keepPicture("getting-ready-downloading.png");

        // Sent to the same page without a reload, so the download box shown by the previous state
        // has to be hidden again by this one.
        w.eval("window.jevGettingReady({ready: true, stage: 3, name: 'Jev', running: true, downloading: false, "
               "done: 0, total: 0, attempt: 1, attempts: 1})");
        const Json ready = pageFacts(w, R"({
            active: document.querySelector('#grSteps .gr-step.active').getAttribute('data-step'),
            done: document.querySelectorAll('#grSteps .gr-step.done').length,
            shown: document.getElementById('grDownload').classList.contains('on'),
            ready: document.getElementById('grReady').classList.contains('on')
        })");
        EXPECT_EQ(ready["active"], "3");
        // With stage 3 active, the steps before it, 0, 1 and 2, are the three marked done.
        EXPECT_EQ(ready["done"], 3);
        EXPECT_EQ(ready["shown"], false);
        EXPECT_EQ(ready["ready"], true);
        w.keepPicture("getting-ready-ready.png");
    });
    EXPECT_EQ(status, 0);
}

TEST(GtkInstallPages, TheInstallingStepperFollowsItsProgressCalls) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    const int status = w.run([&] {
        w.app->setup().loadInstallingPage();
        ASSERT_TRUE(pumpMainUntil([&] { return w.shell->webView() && pageFacts(w, "!!document.getElementById('installRows')") == true; }));
        // Read before the test makes a progress call, so these are the values the page starts
        // with.
        const Json first = pageFacts(w, R"({
            percent: document.getElementById('installPercent').textContent,
            rows: document.querySelectorAll('#installRows .install-step').length,
            step: document.getElementById('installStep').textContent
        })");
        EXPECT_EQ(first["percent"], "8%");
        EXPECT_EQ(first["rows"], 5);
        EXPECT_EQ(first["step"], "Step 1 of 5");
        // The step index counts from 0: index 2 leaves steps 0 and 1 done and is shown to the
        // operator as step 3 of 5.
        const Json progress =
            Pages::installProgressArgument(UpdateProgress::installProgressView(2, "Starting the engine", "detail", 12));
        w.eval("window.jevUpdateInstallProgress(" + jsonForScript(progress) + ")");
        const Json later = pageFacts(w, R"({
            percent: document.getElementById('installPercent').textContent,
            done: document.querySelectorAll('#installRows .install-step.done').length,
            step: document.getElementById('installStep').textContent,
            line: document.getElementById('installDetail').textContent
        })");
        // The expected figure comes from the updater's own function, so the page and the updater
        // are held to the same percentage for this step.
        EXPECT_EQ(later["percent"], std::to_string(UpdateProgress::stepperPercent(2)) + "%");
        EXPECT_EQ(later["done"], 2);
        EXPECT_EQ(later["step"], "Step 3 of 5");
        // The line carries the step's title, not the "detail" text passed beside it.
        EXPECT_EQ(later["line"], "Starting the engine");
        w.keepPicture("installing-page.png");
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
