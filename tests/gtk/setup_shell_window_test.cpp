// The set-up shell in a real web view: a second page is redrawn in place, the shared validation script marks
// and clears a field and a terms row, a hidden window comes forward only once its page is drawn, and the
// runtime's trouble page and the terms gate are drawn in the shell (pictures kept for the reader of the run).
// Also measures how long a page takes from the call to its paint, redrawn in place versus loaded afresh.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/paths.h"
#include "app/terms.h"
#include "gtk_world.h"
#include "pages/onboarding_shell.h"
#include "pages/runtime_pages.h"
#include "platform/gtk/gtk_gui.h"
#include "platform/web_view.h"
#include "platform/windows.h"
#include "shell/shell.h"
#include "windowed_app.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace jev::test {
namespace {

// Resolves once the page has drawn two more frames.
constexpr const char* kTwoFrames =
    "await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); }); return 1;";

// Builds the smallest page the tests need. The title ends up as the card's h1, and that heading is
// how a test knows the page has arrived, so each page needs a title differing from the one before
// it; a repeated title would satisfy the wait with the old page still showing.
SetupShellPage pageTitled(const std::string& title, SetupPage place = SetupPage::identity) {
    SetupShellPage p;
    p.page = place;
    p.title = title;
    p.eyebrow = "Set-up";
    p.primaryTitle = "Next";
    p.primaryURL = "jevdomo://next";
    return p;
}

// The script's result comes back as JSON text, so parsing it strips the quotes and escapes. A
// failed script and a page without a heading both give an empty string, which a polling caller
// reads as not there yet.
std::string heading(WindowedApp& w) {
    const ScriptResult r = w.eval("(function () { var h = document.querySelector('#card h1'); return h ? h.textContent : ''; })()");
    return r.ok ? Json::parse(r.json).get<std::string>() : "";
}

// The web view is tested first because the condition can run before the shell has one, and
// heading() evaluates a script in it. The result is false when the pump gives up, so callers have
// to assert on it.
bool waitForHeading(WindowedApp& w, const std::string& title) {
    return pumpMainUntil([&] { return w.shell->webView() && heading(w) == title; });
}

// An animation frame callback runs before its frame is painted, so one callback would report too
// early; the second, nested one runs after the first frame has gone through. The answer arrives
// through the main loop, which is why the loop is pumped here instead of blocked.
void twoFrames(WindowedApp& w) {
    bool done = false;
    w.shell->webView()->callAsync(kTwoFrames, [&](const ScriptResult&) { done = true; });
    pumpMainUntil([&] { return done; });
}

// Milliseconds from the page call until its heading is in the page and two frames have been drawn.
double drawPage(WindowedApp& w, const std::string& title) {
    // The clock starts before the page is built and posted, so the figure also holds the polling
    // for the heading and the two frames. Both ways of drawing carry that same overhead, which
    // keeps them comparable. The check below is EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    const auto start = Clock::now();
    w.app->setup().loadOnboardingHTML(pageTitled(title));
    EXPECT_TRUE(waitForHeading(w, title));
    twoFrames(w);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An operator reads a page before going on: the page's entrance has ended when the next one is asked for.
void settle() { pumpMainUntil([] { return false; }, std::chrono::milliseconds(700)); }

// Takes its own copy, so sorting leaves the caller's samples in order. With five samples it picks
// v[2], the third smallest, so one slow round does not move the figure. The list must not be
// empty, and an even count gives the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}


// Each round draws the page both ways in the same window, so warm-up and machine load fall on both
// sets of samples alike. A variable planted on the page's window object tells the two apart: it
// survives drawing in place and is lost when a new document is loaded.
TEST(GtkSetupShell, SecondPageIsRedrawnInPlace) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    // The body has to return void, because ASSERT leaves it with a plain return. A failed ASSERT
    // thus ends the body alone, and the status check after run() is still made.
    const int status = w.run([&] {
        w.shell->showWindow();
        std::vector<double> loaded;
        std::vector<double> redrawn;
        w.app->setup().loadOnboardingHTML(pageTitled("First"));
        ASSERT_TRUE(waitForHeading(w, "First"));
        const std::string shellURI = w.shell->webView()->currentURI();
        for (int round = 0; round < 5; ++round) {
            // From the same shown shell, once without its render function (the whole document is loaded with
            // the page) and once with it (the page is drawn into the document in place).
            settle();
            // The closing true gives the script a plain value to return; the assignment by itself
            // would evaluate to undefined.
            ASSERT_TRUE(w.eval("window.jevRender = undefined; true").ok);
            loaded.push_back(drawPage(w, "Loaded " + std::to_string(round)));
            // The expected text carries quotes because the result is JSON. From round 1 on this
            // proves the reload: round 0 left __kept at 0, and a new document no longer has it. In
            // round 0 nothing has been planted yet.
            EXPECT_EQ(w.eval("typeof window.__kept").json, "\"undefined\"") << "a fresh document";

            // The round number is stored instead of a fixed mark, so a value left over from an
            // earlier round cannot pass: round 3 plants 3 and must read back 3 after the redraw.
            ASSERT_TRUE(w.eval("window.__kept = " + std::to_string(round) + "; true").ok);
            settle();
            redrawn.push_back(drawPage(w, "Redrawn " + std::to_string(round)));
            EXPECT_EQ(w.eval("window.__kept").json, std::to_string(round)) << "the document was not replaced";
            EXPECT_EQ(w.shell->webView()->currentURI(), shellURI);
        }
        // The page turns the object into a string and the evaluation encodes that string as JSON
        // once more, so it takes two parses: the outer one yields the string, the inner one the
        // object.
        const Json page = Json::parse(Json::parse(w.eval(R"(JSON.stringify({
            primary: document.querySelector('#primary a.jev-btn.primary').getAttribute('href'),
            active: document.querySelector('#scene .scene.active').textContent,
            shell: document.getElementById('shell').className
        }))").json).get<std::string>());
        EXPECT_EQ(page["primary"], "jevdomo://next");
        EXPECT_EQ(page["active"], "About you");
        // The whole class attribute is compared, so a class added, dropped or moved in the shell's
        // markup fails here, as does a place that did not come through as page-identity.
        EXPECT_EQ(page["shell"], "shell open-shell page-identity ob5");
        std::printf("[figure] set-up page from call to paint: redrawn in place %.1f ms, loaded afresh %.1f ms "
                    "(median of %zu each)\n",
                    median(redrawn), median(loaded), redrawn.size());
        std::ofstream(testOutputDir() / "setup-shell-paint-times.txt")
            << "redrawn_ms " << median(redrawn) << "\nloaded_ms " << median(loaded) << "\n";
    });
    EXPECT_EQ(status, 0);
}

// Runs the shared script on a small form with one ordinary field and one terms row, since the same
// call has to mark two different structures: a message element created inside the field, and the
// error paragraph already present beside the checkbox.
TEST(GtkSetupShell, ValidationScriptMarksAndClearsAFieldAndATermsRow) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    const int status = w.run([&] {
        SetupShellPage p = pageTitled("Checks");
        p.body = "<form id=\"f\"><div class=\"field\"><input id=\"name\"></div>"
                 "<div class=\"terms\"><label class=\"terms-row\"><input type=\"checkbox\" id=\"terms\"> Agree</label>"
                 "<p class=\"choice-error\"><span>old</span></p></div></form>";
        // The shared functions go first in the same script element, so that jevClearOnInput exists
        // when the line after them ties it to the form.
        p.script = std::string("<script>") + OnboardingShell::validationScript() +
                   "jevClearOnInput(document.getElementById('f'));</script>";
        w.app->setup().loadOnboardingHTML(p);
        ASSERT_TRUE(waitForHeading(w, "Checks"));
        // Reads the page afresh at each call, so the marked and the cleared state are taken by the
        // same queries. The empty object stands in for a missing message, which then reads as null
        // instead of throwing and losing the other values.
        const auto look = [&] {
            return Json::parse(Json::parse(w.eval(R"(JSON.stringify({
                field: document.querySelector('.field').className,
                msg: (document.querySelector('.field > .field-msg > span') || {}).textContent || null,
                icon: !!document.querySelector('.field > .field-msg > svg'),
                msgs: document.querySelectorAll('.field-msg').length,
                row: document.querySelector('.terms-row').className,
                box: document.querySelector('.choice-error').className,
                boxText: document.querySelector('.choice-error span').textContent
            }))").json).get<std::string>());
        };
        // The field is marked twice on purpose: the later text has to replace the earlier one in
        // the same element. The third call marks the checkbox, whose message goes into the
        // existing paragraph, so the count of field-msg elements must stay at one.
        EXPECT_EQ(w.eval("jevFieldError(document.getElementById('name'), 'Add your name')").json, "false");
        EXPECT_EQ(w.eval("jevFieldError(document.getElementById('name'), 'Still your name')").json, "false");
        EXPECT_EQ(w.eval("jevFieldError(document.getElementById('terms'), 'Please agree')").json, "false");
        Json marked = look();
        EXPECT_EQ(marked["field"], "field invalid");
        EXPECT_EQ(marked["msg"], "Still your name");
        EXPECT_EQ(marked["icon"], true);
        EXPECT_EQ(marked["msgs"], 1) << "the message element is made once and reused";
        EXPECT_EQ(marked["row"], "terms-row invalid");
        EXPECT_EQ(marked["box"], "choice-error show");
        EXPECT_EQ(marked["boxText"], "Please agree");

        // Typing clears the field; ticking the box clears the row and hides its message.
        w.eval("var n = document.getElementById('name'); n.value = 'Ann'; n.dispatchEvent(new Event('input'));");
        // Setting checked from a script fires no event, so the change is dispatched by hand. An
        // Event made this way does not bubble, so the clearing has to listen on the control itself
        // or in the capture phase.
        w.eval("var t = document.getElementById('terms'); t.checked = true; t.dispatchEvent(new Event('change'));");
        // After clearing, the class names alone are compared; whether the old message text stays
        // in the page is left open.
        Json cleared = look();
        EXPECT_EQ(cleared["field"], "field");
        EXPECT_EQ(cleared["row"], "terms-row");
        EXPECT_EQ(cleared["box"], "choice-error");
    });
    EXPECT_EQ(status, 0);
}

// The first page is drawn before the window is hidden, so the shell holds a stale heading. Were
// the window to come forward too early, the heading read at that moment would be Before and not
// Revealed.
TEST(GtkSetupShell, HiddenWindowComesForwardOnlyOnceThePageIsDrawn) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    const int status = w.run([&] {
        w.app->setup().loadOnboardingHTML(pageTitled("Before"));
        ASSERT_TRUE(pumpMainUntil([&] { return w.shell->webView() && heading(w) == "Before"; }));
        w.shell->hideMainWindow();
        ASSERT_FALSE(w.shell->window()->isVisibleOnScreen());

        // The request has to precede the page call, because it applies to the next step drawn. It
        // counts once: the session flag is down again after the reveal.
        w.app->setup().requestRevealOnNextStep();
        w.app->setup().loadOnboardingHTML(pageTitled("Revealed", SetupPage::model));
        EXPECT_FALSE(w.shell->window()->isVisibleOnScreen()) << "the drawing is posted, not done in the call";
        std::string headingWhenShown;
        // The heading is read in the same poll that first finds the window visible. Reading it
        // after the wait would give a late drawing time to catch up and hide an early reveal.
        ASSERT_TRUE(pumpMainUntil([&] {
            if (!w.shell->window()->isVisibleOnScreen()) return false;
            headingWhenShown = heading(w);
            return true;
        }));
        EXPECT_EQ(headingWhenShown, "Revealed") << "the window came forward before its page was drawn";
        EXPECT_FALSE(w.app->setup().session().revealOnNextStep) << "the request was taken";
    });
    EXPECT_EQ(status, 0);
}

// Both pages go through the shell's showPage instead of the set-up call used above, and each is
// checked by the links and parts an operator would use.
TEST(GtkSetupShell, TroublePageAndTermsGateAreDrawnInTheShell) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    const int status = w.run([&] {
        SetupTroubleView trouble;
        trouble.kind = "download-stalled";
        trouble.title = "The download stopped";
        trouble.lead = "Nothing arrived for a while.";
        trouble.steps = {"Check the network.", "Try again."};
        trouble.primary = {"Try again", "jevdomo://trouble-retry", ActionStyle::primary};
        trouble.jev = "Jev";
        // The angle brackets test the escaping. Put into the page raw, the part in brackets would
        // be parsed as a tag and vanish from textContent, and the comparison below would fail.
        trouble.detail = "curl: (28) timed out <after 60 s>";
        trouble.backURL = "jevdomo://soul";
        w.app->shell().showPage(Pages::setupTroublePage(trouble));
        ASSERT_TRUE(pumpMainUntil([&] { return w.shell->webView() && heading(w) == "The download stopped"; }));
        const Json troublePage = Json::parse(Json::parse(w.eval(R"(JSON.stringify({
            shell: typeof window.jevRender,
            steps: document.querySelectorAll('#scene .scene').length,
            active: document.querySelector('#scene .scene.active').textContent,
            retry: document.querySelector('#primary a.jev-btn.primary').getAttribute('href'),
            back: document.querySelector('#back a.back').getAttribute('href'),
            detail: document.querySelector('.ob5-trouble-details pre').textContent
        }))").json).get<std::string>());
        EXPECT_EQ(troublePage["shell"], "function");
        EXPECT_EQ(troublePage["steps"], 8);
        EXPECT_EQ(troublePage["active"], "Getting ready");
        EXPECT_EQ(troublePage["retry"], "jevdomo://trouble-retry");
        EXPECT_EQ(troublePage["back"], "jevdomo://soul");
        EXPECT_EQ(troublePage["detail"], "curl: (28) timed out <after 60 s>");
        w.keepPicture("setup-trouble-page.png");

        w.app->shell().showPage(TermsGatePage{std::nullopt, "Jev", w.app->terms().version()});
        ASSERT_TRUE(waitForHeading(w, TermsTexts::kHeadline));
        // Quit sits in the #back place as a secondary button, where the trouble page had its plain
        // back link, so the selector differs although the place is the same.
        const Json terms = Json::parse(Json::parse(w.eval(R"(JSON.stringify({
            steps: document.querySelectorAll('#scene .scene').length,
            accept: document.querySelector('#primary a.jev-btn.primary').getAttribute('href'),
            quit: document.querySelector('#back a.jev-btn.secondary').getAttribute('href')
        }))").json).get<std::string>());
        EXPECT_EQ(terms["steps"], 0) << "the terms gate is off the set-up road";
        EXPECT_EQ(terms["accept"], TermsTexts::kAcceptLink);
        EXPECT_EQ(terms["quit"], TermsTexts::kQuitLink);
        w.keepPicture("terms-gate-page.png");
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
