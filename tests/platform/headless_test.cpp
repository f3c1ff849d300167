// The headless GUI backend: what it records and logs, how it answers, and the terminate protocol.
#include "platform/headless/headless.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/main_loop.h"
#include "platform/secret_text.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

using ::testing::ElementsAre;

// Members are built in this order: the script first, since the GUI is made from it, then the GUI,
// then the reference into its host. Each test gets a new fixture, so scripted rules and records do
// not carry over.
struct HeadlessGui : ::testing::Test {
    HeadlessScript script;
    PlatformGui gui = makeHeadlessGui(script);
    HeadlessAppHost& host = headless<HeadlessAppHost>(gui.host);

    // Runs the work already queued on the main loop. The tests use it where the effects are known
    // to be queued, and pumpMainUntil() where they wait for a condition.
    void settle() { pumpMainPending(); }
};

// safe is an index into buttons; -1 means that no button is safe.
AlertSpec twoButtons(std::string title, std::vector<std::string> buttons, int safe) {
    AlertSpec spec;
    spec.title = std::move(title);
    spec.buttons = std::move(buttons);
    spec.safeButton = safe;
    return spec;
}

// --- Alerts --------------------------------------------------------------------------------------------

TEST_F(HeadlessGui, AlertWithoutScriptTakesItsSafeButtonAfterShowReturns) {
    // The answer is the index of the safe button: 1 in {"Uninstall", "Cancel"} is Cancel. With -1
    // nothing is chosen and the record says (none); an alert without buttons still answers 0,
    // recorded as OK.
    struct Case {
        AlertSpec spec;
        int expected;
        const char* recorded;
    } cases[] = {
        {twoButtons("Uninstall Jev?", {"Uninstall", "Cancel"}, 1), 1, "alert Uninstall Jev? -> Cancel"},
        {twoButtons("Jev is updating", {"Keep updating", "Quit anyway"}, 0), 0, "alert Jev is updating -> Keep updating"},
        {twoButtons("How should Jev show up?", {"As memory", "As Jev"}, -1), -1, "alert How should Jev show up? -> (none)"},
        {twoButtons("Could not switch back", {}, 0), 0, "alert Could not switch back -> OK"},
    };
    for (const auto& c : cases) {
        // The callback writes to this local by reference, so the pump below has to see the answer
        // before the turn of the loop ends.
        std::optional<int> answered;
        gui.alerts->show(c.spec, [&](const AlertAnswer& a) { answered = a.button; });
        EXPECT_FALSE(answered) << "an alert must never answer inside show(): " << c.spec.title;
        ASSERT_TRUE(pumpMainUntil([&] { return answered.has_value(); }));
        EXPECT_EQ(*answered, c.expected) << c.spec.title;
        EXPECT_TRUE(script.recorder.contains(c.recorded)) << c.recorded;
    }
}

TEST_F(HeadlessGui, ScriptedAlertAnswersGoToTheAlertTheyName) {
    // The third argument ties a rule to alerts whose title contains it; "is updating" fits "Jev is
    // updating". A rule is used up by the alert that takes it.
    script.answerAlert("Quit anyway", {}, "is updating");
    // This rule names no title, so it goes to the first alert that no earlier rule fits. The
    // second argument is the text given back as the field's content.
    script.answerAlert("Rename and Restart", "my-stack");

    AlertSpec rename = twoButtons("Rename Jev's stack", {"Rename and Restart", "Cancel"}, 1);
    rename.textField = AlertTextField{"jev-domo", "jev-domo"};
    AlertSpec updating = twoButtons("Jev is updating", {"Keep updating", "Quit anyway"}, 0);
    AlertSpec later = twoButtons("Jev is updating", {"Keep updating", "Quit anyway"}, 0);

    std::vector<AlertAnswer> answers;
    auto collect = [&](const AlertAnswer& a) { answers.push_back(a); };
    gui.alerts->show(rename, collect);    // skips the rule meant for the update alert
    gui.alerts->show(updating, collect);  // takes it
    gui.alerts->show(later, collect);     // nothing left: the safe button
    ASSERT_TRUE(pumpMainUntil([&] { return answers.size() == 3; }));

    // Index 0 is "Rename and Restart" while the safe button is 1, so this answer can only have
    // come from the script.
    EXPECT_EQ(answers[0].button, 0);
    EXPECT_EQ(answers[0].fieldText, "my-stack");
    EXPECT_EQ(answers[1].button, 1);
    EXPECT_EQ(answers[2].button, 0);

    // A scripted button the alert does not have answers "nothing" and says why.
    script.answerAlert("Send it");
    std::optional<AlertAnswer> odd;
    gui.alerts->show(twoButtons("Postbox", {"OK"}, 0), [&](const AlertAnswer& a) { odd = a; });
    ASSERT_TRUE(pumpMainUntil([&] { return odd.has_value(); }));
    // The safe button is 0, so -1 shows that a mismatched rule does not fall back to it.
    EXPECT_EQ(odd->button, -1);
    EXPECT_TRUE(script.recorder.contains("\"Send it\" is not a button"));
}

TEST_F(HeadlessGui, FilePanelsCancelUnlessScriptedAndAnswerOnTheMainLoop) {
    script.answerFilePanel({"/tmp/a.zip", "/tmp/b.zip"});
    FilePanelSpec spec;
    spec.title = "Choose your export";
    // An empty optional means not answered yet, an empty list means cancelled; the two must stay
    // apart for the wait below.
    std::optional<std::vector<std::filesystem::path>> first, second;
    gui.filePanels->openFiles(spec, [&](const auto& p) { first = p; });
    gui.filePanels->openFiles(spec, [&](const auto& p) { second = p; });
    EXPECT_FALSE(first);
    ASSERT_TRUE(pumpMainUntil([&] { return first && second; }));
    EXPECT_THAT(*first, ElementsAre("/tmp/a.zip"));  // one file unless the panel allows several
    EXPECT_TRUE(second->empty());
    EXPECT_TRUE(script.recorder.contains("panel.openFiles Choose your export -> cancelled"));
}

// --- Record and log ------------------------------------------------------------------------------------

TEST_F(HeadlessGui, RecordsWindowPageAndScriptCallsInOrderAndLogsEachWithoutSecrets) {
    LogCapture log;
    auto window = gui.windows->createMainWindow({"Jev", {1024, 780}, Size{960, 760}});
    WebView& view = window->createWebView({});
    // The record takes the page's title with the spaces around it trimmed, not the markup.
    view.loadHTML("<html><head><title> Welcome </title></head><body>hi</body></html>", "file:///res/");
    // The record stops before the first opening bracket: the function's name is kept and the
    // argument with the key is left out.
    view.evaluate(R"(window.jevKeyState && window.jevKeyState({"key":"sk-live-SECRET"});)");
    view.addCookie("jev_session", "COOKIE-SECRET", "127.0.0.1", "/", true, nullptr);
    window->present();
    // The flag marks the text as secret, so the record holds the word "secret" in its place.
    gui.clipboard->setText("recovery-SECRET", true);

    // ElementsAre compares the whole record, so an extra call, a missing one or another order
    // fails here.
    EXPECT_THAT(script.recorder.calls(),
                ElementsAre("window.create Jev 1024x780 min 960x760", "window.createWebView",
                            "webview.loadHTML Welcome", "webview.evaluate window.jevKeyState && window.jevKeyState",
                            "webview.addCookie jev_session host=127.0.0.1 path=/ httpOnly", "window.show",
                            "clipboard.setText secret"));
    EXPECT_TRUE(log.contains("[headless] webview.loadHTML Welcome"));
    EXPECT_TRUE(log.contains("[headless] window.show"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;

    // What the test needs is kept apart from the record.
    auto* hv = headless<HeadlessWindowSystem>(gui.windows).mainWindow()->headlessWebView();
    ASSERT_NE(hv, nullptr);
    EXPECT_EQ(hv->cookies().at(0).value, "COOKIE-SECRET");
    EXPECT_NE(hv->scripts().at(0).find("sk-live-SECRET"), std::string::npos);
}

// --- Web view ------------------------------------------------------------------------------------------

TEST_F(HeadlessGui, PageLoadsAskThePolicyAndCompleteOnTheMainLoop) {
    auto window = gui.windows->createMainWindow({"Jev"});
    auto& view = dynamic_cast<HeadlessWebView&>(window->createWebView({}));
    std::vector<std::string> events;
    view.onNavigation([&](const NavigationAction& a) {
        events.push_back("policy " + a.uri);
        return a.uri.rfind("https://", 0) == 0 ? NavigationDecision::cancel : NavigationDecision::allow;
    });
    view.onLoadCommitted([&](const std::string& uri) { events.push_back("committed " + uri); });
    view.onLoadFinished([&](const std::string& uri) { events.push_back("finished " + uri); });
    view.onLoadFailed([&](const std::string& uri, const std::string& e) { events.push_back("failed " + uri + " " + e); });
    // Matched as part of the address, so it hits the load on port 9 and not the one on port 8.
    script.failLoad(":9/", "refused");

    view.loadHTML("<p>one</p>", "file:///res/one.html");
    EXPECT_TRUE(events.empty()) << "nothing happens inside the load call";
    EXPECT_EQ(view.currentURI(), "");
    // Each load is settled before the next starts; a load still waiting is dropped by a newer one,
    // as the pair further down shows.
    settle();
    view.loadURL("https://example.com/");    // refused by the policy: the page stays
    settle();
    view.loadURL("http://127.0.0.1:8/a");    // superseded before it ran
    view.loadURL("http://127.0.0.1:9/");     // fails as scripted
    settle();

    // The load on port 8 leaves no event, not even a policy question. A refused load stops after
    // the question, and a scripted failure comes after the commit, which is why the failing
    // address ends up as the current one.
    EXPECT_THAT(events, ElementsAre("policy file:///res/one.html", "committed file:///res/one.html",
                                    "finished file:///res/one.html", "policy https://example.com/",
                                    "policy http://127.0.0.1:9/", "committed http://127.0.0.1:9/",
                                    "failed http://127.0.0.1:9/ refused"));
    EXPECT_EQ(view.currentURI(), "http://127.0.0.1:9/");
}

// The runtime's web UI is loaded with its token in the query: the log line of the load names the page without it,
// while the record (which tests read) keeps the call as made.
TEST_F(HeadlessGui, APageLoadLogsNoTokenOfItsAddress) {
    auto window = gui.windows->createMainWindow({"Jev"});
    WebView& view = window->createWebView({});
    // The token stands between other query values and a fragment, so the test shows that redaction
    // ends where the fragment begins and keeps the rest of the address readable.
    const std::string address = "http://127.0.0.1:8111/ui/?compact=memories&chrome=jev&uit=Secret_UI-token9#m/3";
    LogCapture log;
    view.loadURL(address, {.ignoreCache = true});
    EXPECT_TRUE(log.contains("[headless] webview.loadURL http://127.0.0.1:8111/ui/?compact=memories&chrome=jev&uit=[redacted]#m/3 ignoreCache"))
        << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(log.contains("Secret_UI-token9"));
    EXPECT_TRUE(script.recorder.contains(address));
}

TEST(URLSecrets, QueryValuesThatAreSecretsAreRedacted) {
    // A value counts only in a query, after a question mark, and ends at & or #. Names must match
    // in full: suite, quit and uitx are left alone, and so is UIT in capitals, though Session_Key
    // is redacted. An empty value stays empty.
    struct Case {
        const char* text;
        const char* redacted;
    } cases[] = {
        {"http://127.0.0.1:8111/ui/?uit=t0k3n", "http://127.0.0.1:8111/ui/?uit=[redacted]"},
        {"a?x=1&uit=A-b_c&y=2 and b?uit=z", "a?x=1&uit=[redacted]&y=2 and b?uit=[redacted]"},
        {"<a href=\"https://x.test/cb?Session_Key=k1&v=2\">", "<a href=\"https://x.test/cb?Session_Key=[redacted]&v=2\">"},
        {"https://x.test/?access_token=abc#frag", "https://x.test/?access_token=[redacted]#frag"},
        {"https://x.test/?suite=1&quit=now&uitx=3&UIT=4&uit=", "https://x.test/?suite=1&quit=now&uitx=3&UIT=4&uit="},
        {"no address & nothing=secret", "no address & nothing=secret"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactURLSecrets(c.text), c.redacted) << c.text;
}

TEST_F(HeadlessGui, ScriptResultsComeFromTheScriptOnceEachThenNull) {
    auto window = gui.windows->createMainWindow({"Jev"});
    WebView& view = window->createWebView({});
    // Rules are found by a piece of the script's text. This one is used up by the first match, so
    // the same script run again gets null; the repeating one below answers both evaluate() and
    // callAsync().
    script.answerScript("typeof window.jevRender", ScriptResult::value("\"function\""));
    script.answerScript("jevLanternSwitch", ScriptResult::failure("no page"), /*repeat=*/true);

    std::vector<std::string> results;
    // json is the value as JSON text, which is why the string result keeps its inner quotes.
    auto keep = [&](const ScriptResult& r) { results.push_back(r.ok ? r.json : "error " + r.error); };
    view.evaluate("typeof window.jevRender", keep);
    view.evaluate("typeof window.jevRender", keep);
    view.callAsync("return window.jevLanternSwitch('memories') === true;", keep);
    view.evaluate("window.jevLanternSwitch('x')", keep);
    EXPECT_TRUE(results.empty());
    ASSERT_TRUE(pumpMainUntil([&] { return results.size() == 4; }));
    EXPECT_THAT(results, ElementsAre("\"function\"", "null", "error no page", "error no page"));
}

TEST_F(HeadlessGui, MessagesReachOnlyTheirHandlerWithTheGivenOrigin) {
    auto window = gui.windows->createMainWindow({"Jev"});
    auto& view = dynamic_cast<HeadlessWebView&>(window->createWebView({}));
    std::vector<ScriptMessage> got;
    view.addScriptMessageHandler("jev", [&](const ScriptMessage& m) { got.push_back(m); });

    ScriptMessage sub{"jev", R"({"action":"openExternal"})", "http://127.0.0.1:8111/ui/", "http://127.0.0.1:8111/frame",
                      {"http", "127.0.0.1", 8111}, false};
    // The return value tells whether a handler of that name took the message. Delivery happens
    // inside the call: got is checked below without any pumping of the main loop.
    EXPECT_TRUE(view.postMessage(sub));
    EXPECT_FALSE(view.postMessage(ScriptMessage{"ask", "{}"}));
    view.removeScriptMessageHandler("jev");
    EXPECT_FALSE(view.postMessage(sub));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].isMainFrame);
    EXPECT_EQ(got[0].origin, (SecurityOrigin{"http", "127.0.0.1", 8111}));
}

// --- Windows -------------------------------------------------------------------------------------------

TEST_F(HeadlessGui, ChromeSwapKeepsTheFrameAndAutosaveRemembersIt) {
    auto window = gui.windows->createMainWindow({"Jev", {1024, 780}});
    const Rect classic = window->frame();
    // The size given to createMainWindow() is that of the content; the classic frame adds the
    // title bar's height to it.
    EXPECT_EQ(classic.size(), (Size{1024, 780 + script.titleBarHeight}));
    window->setChrome(WindowChrome::lantern);
    EXPECT_EQ(window->frame(), classic);
    // The frame stays put, so the height of the title bar goes to the content.
    EXPECT_EQ(window->contentSize(), (Size{1024, 780 + script.titleBarHeight}));

    EXPECT_FALSE(window->restoreFrame("JevLanternWindow"));
    // The name has to be set before the frame changes; from then on setFrame() stores the frame in
    // the script under it.
    window->setFrameAutosaveName("JevLanternWindow");
    window->setFrame({40, 50, 1100, 900});
    EXPECT_EQ(script.savedFrames.at("JevLanternWindow"), (Rect{40, 50, 1100, 900}));

    // Saved frames live in the script, not in the window, so a second window made from the same
    // GUI can restore them.
    auto next = gui.windows->createMainWindow({"Jev"});
    EXPECT_TRUE(next->restoreFrame("JevLanternWindow"));
    EXPECT_EQ(next->frame(), (Rect{40, 50, 1100, 900}));
}

TEST_F(HeadlessGui, FocusAndResizeEventsArriveOnTheMainLoop) {
    auto window = gui.windows->createMainWindow({"Jev"});
    auto panel = gui.windows->createAskPanel();
    std::vector<std::string> events;
    window->onDidBecomeKey([&] { events.push_back("key"); });
    window->onDidResignKey([&] { events.push_back("resign"); });
    window->onDidResize([&](const ResizeInfo& r) {
        events.push_back("resize " + std::to_string(int(r.content.width)) + (r.byHand ? " by hand" : ""));
    });

    window->present();
    window->setContentSize({1000, 700});
    EXPECT_TRUE(events.empty());
    settle();
    EXPECT_TRUE(window->isKey());
    EXPECT_TRUE(gui.host->isActive());

    panel->ensure(script.monitors[0].frame);
    panel->orderFront();  // on Linux the panel takes the focus from the window
    // Stands for the user dragging the edge: it sets byHand, which setContentSize() leaves false.
    headless<HeadlessWindowSystem>(gui.windows).mainWindow()->resizeByHand({900, 700});
    settle();
    EXPECT_FALSE(window->isKey());
    EXPECT_THAT(events, ElementsAre("key", "resize 1000", "resign", "resize 900 by hand"));
}

TEST_F(HeadlessGui, CloseAsksTheWindowDelegate) {
    auto window = gui.windows->createMainWindow({"Jev"});
    auto& hw = *headless<HeadlessWindowSystem>(gui.windows).mainWindow();
    window->present();
    // Captured by reference, so changing it later changes the handler's answer without setting a
    // new one.
    bool allow = false;
    window->onShouldClose([&] { return allow; });
    EXPECT_FALSE(hw.requestClose());
    EXPECT_TRUE(window->isVisibleOnScreen());
    allow = true;
    EXPECT_TRUE(hw.requestClose());
    EXPECT_FALSE(window->isVisibleOnScreen());
    // With a tray host, a permitted close hides the window without minimising it.
    EXPECT_FALSE(script.recorder.contains("window.iconify"));

    // Without a tray host the window is minimised, not hidden: the task bar is the way back.
    headless<HeadlessTray>(gui.tray).setHostAvailable(false);
    window->present();
    EXPECT_TRUE(hw.requestClose());
    EXPECT_FALSE(window->isVisibleOnScreen());
    EXPECT_TRUE(script.recorder.contains("window.iconify"));
    window->deiconify();
    EXPECT_TRUE(window->isVisibleOnScreen());
}

// --- Menus ---------------------------------------------------------------------------------------------

MenuItem row(std::string id, std::string title, std::string action, std::string accel = {}) {
    MenuItem r;
    r.id = std::move(id);
    r.title = std::move(title);
    r.action = std::move(action);
    r.accelerator = std::move(accel);
    return r;
}

TEST_F(HeadlessGui, MainMenuAcceleratorsReachTheApplicationButEditingStaysWithThePage) {
    MenuModel menu;
    MenuItem app;
    app.submenuTitle = "Jev";
    app.submenu = {row("quit", "Quit Jev", "quit", "<Primary>q")};
    MenuItem edit;
    edit.submenuTitle = "Edit";
    edit.submenu = {row("copy", "Copy", "copy", "<Primary>c")};
    MenuItem view;
    view.submenuTitle = "View";
    view.submenu = {row("zoomIn", "Bigger Text", "zoomTextIn", "<Primary>plus")};
    menu.items = {app, edit, view};
    gui.host->setMainMenu(menu);
    std::vector<std::string> actions;
    gui.host->onMenuAction([&](const MenuActivation& a) { actions.push_back(a.action); });

    EXPECT_TRUE(host.pressAccelerator("<Primary>q"));
    // Editing shortcuts are known, so the call returns true, but the action is not reported:
    // "copy" is missing from the list below.
    EXPECT_TRUE(host.pressAccelerator("<Primary>c"));
    // Chosen by id but reported by action: zoomIn arrives as zoomTextIn.
    EXPECT_TRUE(host.chooseMenuItem("zoomIn"));
    EXPECT_FALSE(host.pressAccelerator("<Primary>w"));
    EXPECT_THAT(actions, ElementsAre("quit", "zoomTextIn"));
}

TEST_F(HeadlessGui, TrayClicksOnlyVisibleEnabledRowsAndChangesRowsInPlace) {
    auto& tray = headless<HeadlessTray>(gui.tray);
    MenuModel menu;
    // A row with a submenu cannot be clicked itself, although its children can.
    MenuItem advanced = row("advanced", "Advanced", "");
    advanced.submenu = {row("health", "Jev health", "openCompactView")};
    advanced.submenu[0].argument = "health";
    MenuItem info = row("status", "Status: Idle", "");
    info.enabled = false;
    MenuItem power = row("fullWebUI", "Full web UI", "openFullView");
    power.hidden = true;
    // The rows are copied into the menu, so their flags and submenus must be set before this line.
    menu.items = {info, MenuItem::makeSeparator(), power, advanced, row("quit", "Quit Jev", "quit")};
    gui.tray->setMenu(menu);
    std::vector<std::string> got;
    gui.tray->onActivate([&](const MenuActivation& a) { got.push_back(a.itemId + ":" + a.action + ":" + a.argument); });

    EXPECT_FALSE(tray.click("quit")) << "nothing to click before the item is shown";
    gui.tray->show();
    EXPECT_FALSE(tray.click("status"));
    EXPECT_FALSE(tray.click("fullWebUI"));
    EXPECT_FALSE(tray.click("advanced"));
    EXPECT_TRUE(tray.click("health"));
    // Both calls find the row by id in the tray's own menu, which is why the new title is read
    // back through menu() below.
    gui.tray->setItemHidden("fullWebUI", false);
    gui.tray->setItemTitle("status", "Status: Healthy");
    EXPECT_TRUE(tray.click("fullWebUI"));
    EXPECT_THAT(got, ElementsAre("health:openCompactView:health", "fullWebUI:openFullView:"));
    EXPECT_EQ(gui.tray->menu().find("status")->title, "Status: Healthy");
}

// --- Terminate protocol --------------------------------------------------------------------------------

TEST_F(HeadlessGui, TerminateLaterWaitsForExactlyOneReply) {
    LogCapture log;
    std::vector<QuitReason> asked;
    gui.host->onShouldTerminate([&](QuitReason r) {
        asked.push_back(r);
        return TerminateReply::later;
    });

    gui.host->requestQuit(QuitReason::operatorQuit);
    EXPECT_TRUE(asked.empty()) << "the delegate is asked on a later turn, never inside requestQuit";
    settle();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(gui.host->terminateReplyPending());
    EXPECT_FALSE(gui.host->hasQuit());

    gui.host->requestQuit(QuitReason::operatorQuit);  // a second Quit while the first is answered
    settle();
    // A request made while a reply is pending does not ask the delegate again.
    EXPECT_EQ(asked.size(), 1u);

    gui.host->replyToTerminate(true);
    EXPECT_TRUE(gui.host->hasQuit());
    gui.host->replyToTerminate(true);  // a second reply changes nothing and is logged
    EXPECT_TRUE(log.contains("a terminate reply came with no request waiting for it; ignored"));
    EXPECT_EQ(script.recorder.count("app.quit"), 1u);
}

TEST_F(HeadlessGui, TerminateAnswersCancelNowAndSessionEnd) {
    // Answers are handed out in order, one per question. at() throws when they run out, so an
    // unexpected question makes the test fail.
    std::vector<TerminateReply> replies{TerminateReply::cancel, TerminateReply::later};
    std::size_t next = 0;
    gui.host->onShouldTerminate([&](QuitReason) { return replies.at(next++); });

    gui.host->requestQuit(QuitReason::operatorQuit);
    settle();
    EXPECT_FALSE(gui.host->hasQuit());  // cancel: the application stays and a later Quit asks again

    gui.host->requestQuit(QuitReason::operatorQuit);
    settle();
    ASSERT_TRUE(gui.host->terminateReplyPending());
    gui.host->replyToTerminate(false);  // "Keep Jev running"
    EXPECT_FALSE(gui.host->hasQuit());
    EXPECT_FALSE(gui.host->terminateReplyPending());

    // The first two answers are used up, so the third request needs one of its own.
    replies.push_back(TerminateReply::later);
    gui.host->requestQuit(QuitReason::operatorQuit);
    settle();
    gui.host->requestQuit(QuitReason::sessionEnd);  // the session will not wait for the stop
    // True without settle(): a session end during a pending reply quits inside requestQuit() and
    // does not wait for that reply.
    EXPECT_TRUE(gui.host->hasQuit());
}

TEST_F(HeadlessGui, RunEndsWhenTheDelegateLetsTheQuitGoAndAReplyGivenEarlyCounts) {
    // The reply arrives before the host has seen "later", so it must be kept until then. If it
    // were dropped, the quit would go on waiting and run() would not return.
    gui.host->onShouldTerminate([&](QuitReason r) {
        // A delegate whose work is already done replies before it returns "later".
        gui.host->replyToTerminate(true);
        return TerminateReply::later;
    });
    bool launched = false;
    const int status = gui.host->run([&] {
        launched = true;
        gui.host->requestQuit(QuitReason::programmatic);
    });
    EXPECT_TRUE(launched);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(gui.host->hasQuit());
    EXPECT_TRUE(script.recorder.contains("app.shouldTerminate programmatic -> later"));
}

// --- Images --------------------------------------------------------------------------------------------

TEST_F(HeadlessGui, CanLoadImageKnowsPngAndSvgOnly) {
    test::TempDir dir;
    // The length is given because the text holds zero bytes; taken as a C string it would end
    // after the 8-byte PNG signature. 8 signature bytes, 4 for the length and 4 for IHDR make 16.
    EXPECT_TRUE(gui.host->canLoadImage(dir.write("a.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16))));
    EXPECT_TRUE(gui.host->canLoadImage(dir.write("a.svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"x\"/>")));
    // The bytes decide, not the extension.
    EXPECT_FALSE(gui.host->canLoadImage(dir.write("b.png", "not an image")));
    EXPECT_FALSE(gui.host->canLoadImage(dir / "absent.png"));
}

}  // namespace
}  // namespace jev
