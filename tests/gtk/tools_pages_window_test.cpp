// The connecting page, the failures page and the tools page in a real web view (pictures kept for the reader of
// the run): the connecting page's rows move as the connection code reports, the failures page shows a row per
// failed tool with its buttons, and the tools page's Connect sends the switched-on tools.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/features/setup_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "gtk_world.h"
#include "pages/setup/tools_pages.h"
#include "platform/web_view.h"
#include "setup/setup_wizard.h"
#include "shell/shell.h"
#include "support/runtime_server.h"
#include "windowed_app.h"
#include "wiring/app_setup_host.h"
#include "support/progress_wait.h"

using Json = nlohmann::json;

namespace jev::test {
namespace {

// Builds a tool or source that counts as found on this computer. The count stays at its default,
// and callers overwrite whatever should differ, as the lists below do for the missing Gemini CLI.
SourceOption tool(const std::string& id, const std::string& title) {
    SourceOption o;
    o.id = id;
    o.title = title;
    o.detail = "Found on this computer";
    o.available = true;
    return o;
}

// The wizard with three tools found; the finishing step and the next step after the tools page are only noted.
class ToolsWizard : public SetupWizard {
public:
    using SetupWizard::SetupWizard;
    // One entry is added per call, so a test can wait for the list to stop being empty and then
    // read the last entry.
    std::vector<std::set<std::string>> finished;
    std::vector<std::set<std::string>> proceeded;
    // The single history source. Its id is the one the tests pass as the chosen import, which is a
    // different id from the tool "codex" in the list below.
    std::vector<SourceOption> detectedSources() override {
        SourceOption codex = tool("codex-history", "Codex");
        codex.count = 4;
        return {codex};
    }
    // Read each time the tools are asked for, so a test has to set it before it loads the page.
    // When true, all four tools are unavailable and the fallback page is drawn.
    bool noneInstalled = false;
    std::vector<SourceOption> detectedSurfaces() override {
        std::vector<SourceOption> tools = {tool("claude-code", "Claude Code"), tool("codex", "Codex"), tool("cursor", "Cursor")};
        // Runs before Gemini CLI is added, so the switch touches the first three tools only;
        // Gemini is missing in either case.
        for (SourceOption& t : tools) t.available = !noneInstalled;
        // Index 1 is Codex, so the order of the list above matters here.
        tools[1].count = 4;
        SourceOption gemini = tool("gemini", "Gemini CLI");
        gemini.available = false;
        gemini.detail = "Not on this computer";
        tools.push_back(gemini);
        return tools;
    }
    // Does nothing, so that a call to it leaves the fixed lists above as they are.
    void detectSetupEnvironment(bool, bool) override {}
    // The ids noted here are the imports recorded with the outcome, not the tools: the failures
    // test expects "codex-history" back.
    void finishSetupAfterSurfaceConnections(const std::set<std::string>& ids) override { finished.push_back(ids); }
    // Only the second set, the tools switched on, is kept; the first is dropped.
    void proceedToTelegramOrApply(const std::set<std::string>&, const std::set<std::string>& surfaces) override {
        proceeded.push_back(surfaces);
    }
};

// Puts a ToolsWizard in the place of the application's own set-up and hands the test a raw pointer
// to it. The application owns the wizard, so the pointer is good only while the application keeps
// it. The caller's variable is written when the factory runs, so it must still exist then: the
// tests declare it before the WindowedApp and use it inside run.
Overrides withToolsWizard(ToolsWizard** wizard) {
    Overrides o;
    o.setup = [wizard](JevDomoApp& app) {
        // The raw pointer has to be taken before the move below, which leaves this unique_ptr
        // empty.
        auto w = std::make_unique<ToolsWizard>(wiredSetupParts(app));
        *wizard = w.get();
        return std::unique_ptr<SetupApi>(std::move(w));
    };
    return o;
}

// The contrast ratio (1 to 21) of an element's text against its own background laid over the page's, from the
// computed colours.
std::string contrastOf(WindowedApp& w, const std::string& selector) {
    // A colour without a fourth number is opaque; a transparent background lets the page's colour
    // through unchanged. Each colour becomes a luminance from 0 to 1, and 0.05 is added to both
    // sides, so white on black gives 1.05 / 0.05, returned as "21.0". The larger value is always
    // divided by the smaller, so light on dark and dark on light count alike. The selector is
    // placed between single quotes and must hold none itself.
    return w.text(
        "(function () {"
        "  function rgba(c) { var m = c.match(/[\\d.]+/g).map(Number); return {r: m[0], g: m[1], b: m[2], a: m.length > 3 ? m[3] : 1}; }"
        "  function over(top, under) { return {r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a),"
        "                                     b: top.b * top.a + under.b * (1 - top.a), a: 1}; }"
        "  function lum(c) { return [c.r, c.g, c.b].map(function (v) { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); })"
        "                      .reduce(function (s, v, i) { return s + v * [0.2126, 0.7152, 0.0722][i]; }, 0); }"
        "  var el = document.querySelector('" + selector + "'), style = getComputedStyle(el);"
        "  var page = rgba(getComputedStyle(document.body).backgroundColor);"
        "  var back = over(rgba(style.backgroundColor), page), fore = over(rgba(style.color), back);"
        "  var a = lum(fore) + 0.05, b = lum(back) + 0.05;"
        "  return (Math.max(a, b) / Math.min(a, b)).toFixed(1);"
        "})()");
}

// Returns the row's data-state and its visible label joined by a bar, such as "done|added", so one
// comparison checks both. While the row is missing, the empty object has no getAttribute and the
// answer is an empty string, which lets a test poll before the row is drawn.
std::string stateOf(WindowedApp& w, const std::string& surface) {
    return w.text("(document.querySelector('.apply-surface[data-surface=\"" + surface +
                       "\"] .apply-state') || {}).getAttribute ? document.querySelector('.apply-surface[data-surface=\"" +
                       surface + "\"] .apply-state').getAttribute('data-state') + '|' + document.querySelector("
                       "'.apply-surface[data-surface=\"" + surface + "\"] .apply-state').textContent : ''");
}

TEST(GtkToolsPages, TheConnectingPageMovesItsRowsAndTheFailuresPageDraws) {
    JEV_REQUIRE_DISPLAY();
    ToolsWizard* wizard = nullptr;
    WindowedApp w(withToolsWizard(&wizard));
    // A failed ASSERT inside this lambda leaves the lambda only; the check of the status after run
    // is still made.
    const int status = w.run([&] {
        w.app->supportFiles().setOnboardingComplete(false);
        w.shell->showWindow();
        wizard->loadApplyingSelectionPage({"codex", "cursor", "claude-code"});
        ASSERT_TRUE(w.waitForHeading("Connecting your tools."));
        EXPECT_EQ(w.text("document.querySelectorAll('.apply-surface').length"), "3");
        // The ids were given with codex first, yet Claude Code heads the page: the rows do not
        // follow the order in which the call lists them.
        EXPECT_EQ(w.text("document.querySelector('.apply-surface .apply-name').textContent"), "Claude Code");
        // Before any report, the state and the label both read "waiting".
        EXPECT_EQ(stateOf(w, "codex"), "waiting|waiting");

        // The connection code reports from a worker thread; the page sees the messages in order.
        std::thread worker([wizard] {
            wizard->pushSurfaceApplyProgress("claude-code", "connecting", "connecting\xE2\x80\xA6");
            wizard->pushSurfaceApplyProgress("claude-code", "done", "added");
            wizard->pushSurfaceApplyProgress("codex", "connecting", "connecting\xE2\x80\xA6");
            wizard->pushSurfaceApplyProgress("codex", "failed", "failed");
            wizard->pushSurfaceApplyProgress("cursor", "connecting", "connecting\xE2\x80\xA6");
        });
        // The main thread stands still here until the worker ends, so a progress push must return
        // without waiting for the main loop; otherwise the two would block each other.
        worker.join();
        // This is the last message pushed. As messages arrive in order, the earlier ones have been
        // drawn once it shows, and the two checks below need no wait of their own.
        ASSERT_TRUE(pumpMainUntil([&] { return stateOf(w, "cursor") == "connecting|connecting\xE2\x80\xA6"; },
                                  jev::test::kNoProgressLimit));
        EXPECT_EQ(stateOf(w, "claude-code"), "done|added");
        EXPECT_EQ(stateOf(w, "codex"), "failed|failed");
        w.keepPicture("setup-connecting.png");

        // One success and two failures. The Codex text carries a path under the test's home, to be
        // shortened to "~", and "<y>", to be escaped. The set with "codex-history" is what set-up
        // must get back when it finishes.
        wizard->recordOnboardingSurfaceOutcome(
            {{"claude-code", true, "Claude Code connected"},
             {"codex", false, "Codex failed: " + (w.dir / "home").string() + "/.codex/config.toml is malformed: x <y>"},
             {"cursor", false, "Cursor failed: HTTP 500 from the runtime"}},
            {"codex-history"}, {"claude-code", "codex", "cursor"}, false);
        wizard->loadSurfaceConnectionFailuresPage();
        ASSERT_TRUE(w.waitForHeading("Some tools are not connected yet."));
        // Three outcomes were recorded, but only the two failures get a row.
        EXPECT_EQ(w.text("document.querySelectorAll('.ob5-trouble-rows .signal').length"), "2");
        EXPECT_NE(w.text("document.querySelector('.ob5-trouble-rows').textContent").find("~/.codex/config.toml"),
                  std::string::npos);
        // Escaped text reads "&lt;y&gt;" in innerHTML, so a bare "<y>" would mean that the page
        // had taken it for an element.
        EXPECT_EQ(w.text("document.querySelector('.ob5-trouble-rows').innerHTML").find("<y>"), std::string::npos)
            << "the failure's text is escaped";
        EXPECT_EQ(w.text("document.querySelector('#primary a').getAttribute('href')"), "jevdomo://retry-surface-setup");
        EXPECT_NE(w.text("document.body.innerHTML").find("jevdomo://continue-surface-setup"), std::string::npos);
        w.keepPicture("setup-surface-failures.png");

        // "Continue for now" through the page's own link: the record is dismissed and set-up finishes.
        w.eval("document.querySelector('a[href=\"jevdomo://continue-surface-setup\"]').click(); true");
        ASSERT_TRUE(pumpMainUntil([&] { return !wizard->finished.empty(); }, jev::test::kNoProgressLimit));
        EXPECT_EQ(wizard->finished.back(), std::set<std::string>{"codex-history"});
    });
    EXPECT_EQ(status, 0);
}

TEST(GtkToolsPages, TheToolsPageSendsTheSwitchedOnTools) {
    JEV_REQUIRE_DISPLAY();
    // Declared before the window, so it is destroyed after it and the application never outlives
    // the runtime it talks to.
    RuntimeServer server;
    ToolsWizard* wizard = nullptr;
    WindowedApp w(withToolsWizard(&wizard));
    const int status = w.run([&] {
        // The Connect saves the Telepathy choice in the runtime before it goes on.
        w.app->supportFiles().setDeployDir(server.deployDir());
        w.app->session().setSessionCookieHeader(server.login());
        w.app->supportFiles().setOnboardingComplete(false);
        // Chosen before the page is loaded, because the page ticks Codex from this choice.
        w.app->setup().selectImports({"codex-history"});
        // The angle brackets show whether the revealed key is set as text: as markup, "<en>" would
        // vanish from textContent.
        w.app->supportFiles().setMcpToken("tok<en>");
        w.shell->showWindow();
        wizard->loadSurfacesPage("");
        ASSERT_TRUE(w.waitForHeading("Connected tools"));
        // Four tools are listed, but the unavailable Gemini CLI gets no checkbox.
        EXPECT_EQ(w.text("document.querySelectorAll('input[name=surfaces]').length"), "3");
        // Codex is ticked: its history was chosen.
        EXPECT_EQ(w.text("Array.prototype.map.call(document.querySelectorAll('input[name=surfaces]:checked'), "
                          "function (b) { return b.value; }).join(',')"),
                  "codex");
        EXPECT_NE(w.text("document.body.innerHTML").find("jevdomo://skip-surfaces"), std::string::npos);
        EXPECT_NE(w.text("document.body.innerHTML").find("jevdomo://verify-onboarding-surface"), std::string::npos);
        // The access key is masked until the operator reveals it, and then set as text.
        EXPECT_EQ(w.text("document.querySelector('.mcp-key').textContent"), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
        // The cards take the page's width, two to a row; the missing tool offers where to get it.
        EXPECT_EQ(w.text("String(document.querySelectorAll('.jev-tools > *')[0].offsetTop === "
                         "document.querySelectorAll('.jev-tools > *')[1].offsetTop)"),
                  "true");
        EXPECT_EQ(w.text("document.querySelector('.jev-surface-card.unavailable .action').textContent"), "Get it \u2197");
        EXPECT_EQ(w.text("getComputedStyle(document.querySelector('.jev-surface-card.unavailable .jev-tooltip')).display"), "none")
            << "a card's information shows only while pointed at";
        w.keepPicture("setup-tools.png");
        // The leading "0" keeps stod from throwing on an empty answer: "" becomes 0 and fails the
        // comparison, while "5.2" becomes "05.2" and still reads as 5.2.
        EXPECT_GE(std::stod("0" + contrastOf(w, ".mcp-reveal")), 4.5) << "the reveal control is readable";
        w.eval("document.querySelector('.jev-tools-extra').scrollIntoView(); true");
        w.keepPicture("setup-tools-details.png");
        w.eval("document.querySelector('.mcp-reveal').click(); true");
        EXPECT_EQ(w.text("document.querySelector('.mcp-key').textContent"), "tok<en>");
        w.eval("document.querySelector('.mcp-reveal').click(); true");

        // A click toggles, so this relies on Cursor being off, as checked above. Codex stays
        // ticked and Claude Code stays off, which gives the pair expected below.
        w.eval("document.querySelector('input[value=cursor]').click(); document.querySelector('#primary a').click(); true");
        ASSERT_TRUE(pumpMainUntil([&] { return !wizard->proceeded.empty(); }, jev::test::kNoProgressLimit));
        EXPECT_EQ(wizard->proceeded.back(), (std::set<std::string>{"codex", "cursor"}));
    });
    EXPECT_EQ(status, 0);
}

TEST(GtkToolsPages, TheFallbackPageShowsTheConnectionTextMaskedAndItsRestoreForm) {
    JEV_REQUIRE_DISPLAY();
    ToolsWizard* wizard = nullptr;
    WindowedApp w(withToolsWizard(&wizard));
    const int status = w.run([&] {
        w.app->supportFiles().setOnboardingComplete(false);
        w.app->supportFiles().setMcpToken("s3cret");
        // Must come before the page is loaded, since the page is chosen from the tools found at
        // that moment.
        wizard->noneInstalled = true;
        w.shell->showWindow();
        wizard->loadSurfacesPage("A <b>message</b>");
        ASSERT_TRUE(w.waitForHeading("No AI tools found"));
        EXPECT_EQ(wizard->currentSetupPage(), "surfaces");
        // textContent also includes text that is not displayed, so this proves that the key is
        // absent from the block while masked, not merely hidden by a style.
        EXPECT_EQ(w.text("document.querySelector('.mcp-config').textContent.indexOf('s3cret')"), "-1");
        EXPECT_NE(w.text("document.querySelector('.mcp-config').textContent").find("Bearer \u2022"), std::string::npos);
        // The tags can be found in textContent only if they were escaped; parsed as markup, they
        // would leave just "A message".
        EXPECT_EQ(w.text("String(document.body.textContent.indexOf('A <b>message</b>') >= 0)"), "true")
            << "the caller's message is text";
        // The checks above can read a closed disclosure, but the picture below needs it open.
        w.eval("document.querySelector('details.jev-disclosure').open = true; true");
        // The connection text is a block of configuration: set from the left, whatever the page around it centres.
        EXPECT_EQ(w.text("getComputedStyle(document.querySelector('.mcp-config')).textAlign"), "left");
        EXPECT_GE(std::stod("0" + contrastOf(w, ".mcp-reveal")), 4.5) << "the reveal control is readable";
        w.keepPicture("setup-tools-fallback.png");
        w.eval("document.querySelector('.mcp-reveal').click(); true");
        EXPECT_NE(w.text("document.querySelector('.mcp-config').textContent").find("Bearer s3cret"), std::string::npos);
        w.keepPicture("setup-tools-fallback-revealed.png");

        // Restoring a backup whose tools are not on this computer: the connection text stands open, and Finish.
        wizard->showSetupPage(Pages::SurfacesFallbackView{"Jev", true, {"codex", "cursor"}, std::string("{\"mcpServers\": {\"jev\": "
                                                          "{\"url\": \"http://127.0.0.1:8211/mcp\", \"headers\": {\"Authorization\": "
                                                          "\"Bearer s3cret\"}}}}"),
                                                          std::string("s3cret"), ""});
        ASSERT_TRUE(w.waitForHeading("Connect Jev yourself"));
        EXPECT_EQ(w.text("document.querySelector('#primary a').textContent"), "Finish");
        EXPECT_EQ(w.text("getComputedStyle(document.querySelector('.mcp-config')).textAlign"), "left");
        // The view was given the key twice, inside the configuration text and by itself. The page
        // has to mask it within the text here too, though it was shown directly and not through
        // loadSurfacesPage.
        EXPECT_EQ(w.text("document.querySelector('.mcp-config').textContent.indexOf('s3cret')"), "-1");
        w.keepPicture("setup-tools-fallback-restoring.png");
    });
    EXPECT_EQ(status, 0);
}

// The detecting page over a home with Codex, Cursor and Claude Code history: the scan's rows with their counts,
// the paths cut at their start so that the tool's own folder stays in view, and the permission notice under them.
TEST(GtkToolsPages, TheDetectingPageListsWhatTheScanFound) {
    JEV_REQUIRE_DISPLAY();
    // No override is passed, so this test runs the application's own set-up and its scan of real
    // files instead of the fixed lists.
    WindowedApp w;
    // Called before run, so the history is already on disk when the scan starts. Missing folders
    // are created first, because ofstream does not make them.
    const auto write = [&](const std::string& path) {
        const std::filesystem::path file = w.dir / "home" / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "{}\n";
    };
    // The seven files are spread over two day folders, four in 01 and three in 02, so the expected
    // 7 is a sum across folders. The three tools get different totals, 7, 3 and 11, so that each
    // number points to one tool.
    for (int i = 0; i < 7; ++i) write(".codex/sessions/2026/12/0" + std::to_string(1 + i % 2) + "/rollout-" + std::to_string(i) + ".jsonl");
    for (int i = 0; i < 3; ++i) write(".cursor/projects/garden/agent-transcripts/t" + std::to_string(i) + ".jsonl");
    for (int i = 0; i < 11; ++i) write(".claude/projects/-home-ada-plans/s" + std::to_string(i) + ".jsonl");
    const int status = w.run([&] {
        w.app->supportFiles().setOnboardingComplete(false);
        w.shell->showWindow();
        w.app->setup().loadDetectingPage();
        ASSERT_TRUE(w.waitForHeading("Scanning this computer."));
        // Drawn again when the counts land.
        ASSERT_TRUE(pumpMainUntil([&] { return w.text("document.body.textContent").find("7 available") != std::string::npos; },
                                  std::chrono::seconds(30)));
        // Read once, after the wait for Codex's 7; the counts of the other two tools must be on
        // the page by then.
        const std::string text = w.text("document.querySelector('.scan-list').textContent");
        EXPECT_NE(text.find("11 available"), std::string::npos) << text;
        EXPECT_NE(text.find("3 available"), std::string::npos) << text;
        // A long path shows its end.
        const std::string shown = w.text(
            "(function () { var p = Array.from(document.querySelectorAll('.scan-path')).find(function (e) {"
            "  return e.textContent.indexOf('.codex/sessions') >= 0; });"
            "  var r = document.createRange(); r.selectNodeContents(p); var box = p.getBoundingClientRect();"
            "  var text = r.getBoundingClientRect(); return String(text.right <= box.right + 1); })()");
        // The range measures the text itself, which can be wider than its cell. Its right edge may
        // pass the cell's by one pixel at most, which allows for rounding, so anything cut off is
        // at the start.
        EXPECT_EQ(shown, "true") << "the path's end is inside its cell";
        w.keepPicture("setup-detecting.png");
        w.eval("document.querySelector('.scan-permission').scrollIntoView(); true");
        EXPECT_NE(w.text("document.querySelector('.scan-permission').textContent").find("Nothing leaves this computer."),
                  std::string::npos);
        w.keepPicture("setup-detecting-notice.png");
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
