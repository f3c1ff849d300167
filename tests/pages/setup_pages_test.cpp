// The set-up pages drawn from their views: the parts that carry outside text escape it, the fragments keep their
// order, and the pages' titles, leads and steppers follow the view.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pages/setup/setup_page_text.h"
#include "pages/setup/setup_pages.h"
#include "surfaces/tool_names.h"

namespace jev {
namespace {

TEST(SetupInstallPages, TheGettingReadyPageEscapesTheNameAndLeadsToTheSources) {
    const SetupShellPage page =
        Pages::gettingReadyPage({"A<b>", "{\"stage\":1}"}, "<p>__JEV_NAME__</p>", "go(__JEV_READY_STATE__)");
    EXPECT_EQ(page.title, "Getting A&lt;b&gt; ready.");
    EXPECT_EQ(page.lead, "A&lt;b&gt; is setting itself up on this computer. Usually about two minutes, longer on a slow connection.");
    EXPECT_EQ(page.body, "<p>A&lt;b&gt;</p>");
    EXPECT_EQ(page.script, "go({\"stage\":1})");
    EXPECT_EQ(page.primaryTitle, "Continue");
    EXPECT_EQ(page.primaryURL, "jevdomo://sources");
    EXPECT_FALSE(page.backURL);
    EXPECT_TRUE(page.strip);
}

TEST(SetupInstallPages, TheInstallingPageSaysWhichKindOfInstallItIs) {
    struct Row {
        bool installedBefore, restorePending;
        const char* title;
        const char* lead;
    } rows[] = {
        {true, false, "Updating A&amp;B.", "A&amp;B is putting the update in place. Your memories and settings are kept."},
        {true, true, "Setting up A&amp;B.", "A few minutes, then your memories come back."},
        {false, true, "Setting up A&amp;B.", "A few minutes, then your memories come back."},
        {false, false, "Setting up A&amp;B.",
         "A&amp;B is getting itself ready on this computer. The first time takes a few minutes. Nothing from your chats is "
         "being read yet."},
    };
    for (const Row& row : rows) {
        const SetupShellPage page = Pages::installingPage({"A&B", 0, "", row.installedBefore, row.restorePending}, "", "");
        EXPECT_EQ(page.title, row.title);
        EXPECT_EQ(page.lead, row.lead);
        EXPECT_FALSE(page.primaryURL);
    }
}

TEST(SetupInstallPages, TheStepperNumbersComeFromOneIndex) {
    const std::string body = "__JEV_STEP_NUMBER__/__JEV_INSTALL_PROGRESS_STEPS_COUNT__ __JEV_INSTALL_PROGRESS_PERCENT__% "
                             "[__JEV_INSTALL_PROGRESS_DETAIL__] __JEV_STEP_NUMBER__";
    struct Row {
        int index;
        const char* filled;
    } rows[] = {{0, "1/5 8% [a&lt;b] 1"}, {4, "5/5 87% [a&lt;b] 5"}, {7, "5/5 92% [a&lt;b] 5"}};
    for (const Row& row : rows) {
        const SetupShellPage page = Pages::installingPage({"Jev", row.index, "a<b", false, false}, body, "s");
        EXPECT_EQ(page.body, row.filled) << row.index;
        EXPECT_EQ(page.script, "s");
    }
    const SetupShellPage rows0 = Pages::installingPage({"Jev", 1, "", false, false}, "__JEV_INSTALL_PROGRESS_ROWS__", "");
    EXPECT_NE(rows0.body.find("install-step done"), std::string::npos);
    EXPECT_NE(rows0.body.find("install-step active"), std::string::npos);
}

TEST(SetupHelloPage, TheToolsLineForNoneOneAndThreeTools) {
    const std::string head = "<div class=\"ob5-row\"><span class=\"jev-dot sm\" data-state=\"live\"></span><span class=\"ob5-rt\">";
    const std::string tail = "</span></div>";
    const std::string q = "\xE2\x80\x9CWhat do you know about me?\xE2\x80\x9D";
    struct Row {
        std::vector<std::string> tools;
        std::string sentence;
    } rows[] = {
        {{}, "<b>Try it now.</b> Press Open A&amp;B and ask me " + q},
        {{"Codex"}, "<b>Codex</b> is connected. Quit and reopen it once, then ask in Codex " + q},
        {{"Claude Code", "Claude", "<VS>"},
         "<b>Claude Code, Claude and &lt;VS&gt;</b> are connected. Quit and reopen them once, then ask in any of them " + q},
    };
    for (const auto& r : rows) EXPECT_EQ(Pages::helloToolsLine(r.tools, "A&B"), head + r.sentence + tail);
}

TEST(SetupHelloPage, Greetings) {
    EXPECT_EQ(Pages::helloGreeting("  \n "), "Hello.");
    EXPECT_EQ(Pages::helloGreeting(" Ann "), "Hello, Ann.");
    EXPECT_EQ(Pages::helloGreeting("<Ann & Bo>"), "Hello, &lt;Ann &amp; Bo&gt;.");
}

TEST(SetupPageWords, LeadsAndScriptEscaping) {
    EXPECT_EQ(Pages::modelStepLead("Ada", true), "Welcome back. One step left: choose the AI model Ada thinks with.");
    EXPECT_EQ(Pages::modelStepLead("Ada", false), "Ada needs an AI model to form memories and talk with you.");
    EXPECT_EQ(Pages::useWithLead(true, "Ada"), "Switch on the tools Ada should remember.");
    EXPECT_EQ(Pages::useWithLead(false, "Ada"),
              "Ada found no AI tool on this computer that it connects to, and that is fine. Continue, and you talk to Ada in its own "
              "window.");
    EXPECT_EQ(Pages::scriptEscaped("a\\b'c\nd<e"), "a\\\\b\\'c\\nd\\u003Ce");
}

TEST(SetupToolsPages, TheConnectingPageRows) {
    EXPECT_EQ(Pages::connectingRows({}), "");
    EXPECT_EQ(Pages::connectingRows({"codex", "claude-code"}),
              "<div class=\"apply-surfaces\">"
              "<div class=\"apply-surface\" data-surface=\"claude-code\"><span class=\"apply-name\">Claude Code</span>"
              "<span class=\"apply-state\" data-state=\"waiting\">waiting</span></div>\n"
              "<div class=\"apply-surface\" data-surface=\"codex\"><span class=\"apply-name\">Codex</span>"
              "<span class=\"apply-state\" data-state=\"waiting\">waiting</span></div></div>");
    const std::string odd = Pages::connectingRows({"a&<\">"});
    EXPECT_NE(odd.find("data-surface=\"a&amp;&lt;&quot;&gt;\""), std::string::npos) << odd;
    EXPECT_NE(odd.find("<span class=\"apply-name\">a&amp;&lt;&quot;&gt;</span>"), std::string::npos) << odd;
    EXPECT_EQ(setupToolName("claude"), "Claude");
    EXPECT_EQ(setupToolName("claude-desktop"), "Claude");
    EXPECT_EQ(setupToolName("vscode"), "VS Code");
}

TEST(SetupFirstLightPages, LaunchButtons) {
    const auto label = [](const std::string& id) { return id == "claude-code" ? "Claude <Code>" : "Codex"; };
    const auto mark = [](const std::string& id) { return "<svg id=\"" + id + "\"/>"; };
    EXPECT_EQ(Pages::launchButtonsHTML({}, label, mark), "");
    EXPECT_EQ(Pages::launchButtonsHTML({"claude-code", "codex"}, label, mark),
              "  <div class=\"ready-launch\">\n    <span class=\"ready-launch-label\">Open a session with</span>\n"
              "    <div class=\"launch-buttons\"><button class=\"launch-btn\" data-surface-id=\"claude-code\" "
              "data-surface=\"Claude &lt;Code&gt;\"><span class=\"launch-mark\"><svg id=\"claude-code\"/></span>"
              "Claude &lt;Code&gt;</button><button class=\"launch-btn\" data-surface-id=\"codex\" data-surface=\"Codex\">"
              "<span class=\"launch-mark\"><svg id=\"codex\"/></span>Codex</button></div>\n  </div>");
}

TEST(SetupFirstLightPages, DreamingPanel) {
    EXPECT_EQ(Pages::dreamingPanelHTML({std::nullopt, false}, "Jo"), "");
    const std::string failed = Pages::dreamingPanelHTML({std::string("Disk <full>."), true}, "Jo");
    EXPECT_NE(failed.find("data-accent=\"amber\""), std::string::npos) << "a failure wins over an active dream";
    EXPECT_NE(failed.find("<p class=\"dreaming-sub\">Disk &lt;full&gt;. Nothing is lost; I can pick up where I left "
                          "off.</p>"),
              std::string::npos);
    EXPECT_NE(failed.find("id=\"dreamRetryBtn\">Try again</button>"), std::string::npos);
    EXPECT_EQ(Pages::dreamingPanelHTML({std::nullopt, true}, "A&B"),
              "  <div class=\"jev-card dreaming-panel\" data-accent=\"purple\">\n"
              "    <span class=\"jev-dot\" data-state=\"dreaming\" aria-hidden=\"true\"></span>\n"
              "    <div class=\"dreaming-copy\">\n"
              "      <p class=\"dreaming-title\">A&amp;B is dreaming</p>\n"
              "      <p class=\"dreaming-sub\">Dreaming is how I turn your history into memories. It carries on in "
              "the background.</p>\n"
              "    </div>\n"
              "    <button class=\"jev-btn primary\" id=\"dreamProgressBtn\">See dream progress</button>\n"
              "  </div>");
}

TEST(SetupFirstLightPages, TheHowToFilmFragment) {
    const std::string fragment =
        "<figure data-state=\"__JEV_HOWTO_STATE__\"><video src=\"__JEV_HOWTO_FILM__\" poster=\"__JEV_HOWTO_POSTER__\"></video></figure>";
    EXPECT_EQ(Pages::howToFilmHTML(Pages::HowToFilm{"waiting", "https://m/f.mp4", "films/p.jpg"}, fragment),
              "<figure data-state=\"waiting\"><video src=\"https://m/f.mp4\" poster=\"films/p.jpg\"></video></figure>");
    EXPECT_EQ(Pages::howToFilmHTML(std::nullopt, fragment), "");
}

}  // namespace
}  // namespace jev
