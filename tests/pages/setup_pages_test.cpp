// The set-up pages drawn from their views: the parts that carry outside text escape it, the fragments keep their
// order, and the pages' titles, leads and steppers follow the view.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/escape.h"
#include "pages/onboarding_shell.h"
#include "pages/setup/install_pages.h"
#include "pages/setup/setup_page_text.h"
#include "pages/setup/setup_pages.h"
#include "surfaces/tool_names.h"

namespace jev {
namespace {

// The name is escaped in the title, the lead and the body, since the page's fields are already
// markup when they leave the builder. Escaping them again later would show the entities as text.
TEST(SetupInstallPages, TheGettingReadyPageEscapesTheNameAndLeadsToTheSources) {
    const SetupShellPage page =
        Pages::gettingReadyPage({"A<b>", "{\"stage\":1}"}, "<p>__JEV_NAME__</p>", "go(__JEV_READY_STATE__)");
    EXPECT_EQ(page.title, "Getting A&lt;b&gt; ready.");
    EXPECT_EQ(page.lead, "A&lt;b&gt; is setting itself up on this computer. Usually about two minutes, longer on a slow connection.");
    EXPECT_EQ(page.body, "<p>A&lt;b&gt;</p>");
    // The state replaces its placeholder as a bare JavaScript expression, without quotes around
    // it, so the view has to hold valid JSON text.
    EXPECT_EQ(page.script, "go({\"stage\":1})");
    EXPECT_EQ(page.primaryTitle, "Continue");
    EXPECT_EQ(page.primaryURL, "jevdomo://sources");
    EXPECT_FALSE(page.backURL);
    EXPECT_TRUE(page.strip);
}

// A pending restore outweighs an earlier install: with both flags set the page speaks of setting
// up and of memories coming back, not of an update. The update wording needs installedBefore
// without restorePending, and the note that no chats are being read yet belongs to a first install
// with neither flag.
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
        // Installing has no way on for the user to press, so the page carries no main address in
        // any of the four rows.
        EXPECT_FALSE(page.primaryURL);
    }
}

// The number shown is the index plus one, capped at the five steps: index 0 reads 1/5, index 4
// reads 5/5, and index 7 still reads 5/5. The percent is not derived from the capped number, as
// index 4 gives 87 and index 7 gives 92. The template repeats the step number at its end, so
// replacing just the first occurrence would fail, and the detail must arrive escaped.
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
    // The rows are drawn through the page this time, from index 1, which leaves one step done and
    // the next one active.
    const SetupShellPage rows0 = Pages::installingPage({"Jev", 1, "", false, false}, "__JEV_INSTALL_PROGRESS_ROWS__", "");
    EXPECT_NE(rows0.body.find("install-step done"), std::string::npos);
    EXPECT_NE(rows0.body.find("install-step active"), std::string::npos);
}

TEST(SetupInstallPages, TheStepperRowsMarkDoneActiveAndNumberedSteps) {
    const std::string rows = Pages::installStepperRows(1);
    // Cutting at the first active row keeps everything in front of it, so the exact match proves
    // that for index 1 just one row, the finished step 0, stands ahead. A done row has an empty
    // marker span, with no number in it.
    EXPECT_EQ(rows.substr(0, rows.find("<div class=\"install-step active\">")),
              "<div class=\"install-step done\">\n  <span class=\"install-marker\"></span>\n  <span "
              "class=\"install-copy\">\n    <strong>Getting ready</strong>\n    <span>Getting Jev ready on this "
              "computer.</span>\n  </span>\n</div>\n");
    // Pending rows show their number counted from one, so the step with index 4 carries a 5.
    EXPECT_NE(rows.find("<div class=\"install-step pending\">\n  <span class=\"install-marker\">5</span>"),
              std::string::npos);
    EXPECT_NE(rows.find("<strong>Saving</strong>\n    <span>Saving your Jev's name and settings.</span>"),
              std::string::npos);  // rows show the default details, not the current detail line
}

// The progress function's argument carries the view's values unchanged (outside text stays text: the answer's
// writer escapes it for the script) and the rows drawn for the view's step.
TEST(SetupInstallPages, TheProgressArgumentCarriesTheViewAndItsRows) {
    const UpdateProgress::InstallProgressView view{"Step 3 of 5", 2, "api", 12, "Nearly <there>", "a&b", 47};
    // The markup characters in the note and the detail are expected raw here; escaping them at
    // this stage would escape them twice once the answer is written. Both sides are compared as
    // JSON values, so the order of the keys does not matter, while a missing or an extra key fails
    // the test.
    EXPECT_EQ(Pages::installProgressArgument(view),
              (nlohmann::json{{"step", "Step 3 of 5"},
                              {"index", 2},
                              {"stage", "api"},
                              {"elapsed", 12},
                              {"note", "Nearly <there>"},
                              {"detail", "a&b"},
                              {"percent", 47},
                              {"rows", Pages::installStepperRows(2)}}));
}

// The number of tools picks the sentence. With none it points to the assistant's own window, with
// one it names the tool twice and uses the singular, and with three it joins the names with commas
// and a final "and", turns to the plural and says "any of them". The tools are display names
// rather than ids; they keep the given order and are escaped.
TEST(SetupHelloPage, TheToolsLineForNoneOneAndThreeTools) {
    const std::string head = "<div class=\"ob5-row\"><span class=\"jev-dot sm\" data-state=\"live\"></span><span class=\"ob5-rt\">";
    const std::string tail = "</span></div>";
    // The question is wrapped in curly quotes, written as their UTF-8 bytes E2 80 9C and E2 80 9D.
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

// The name is trimmed before the greeting is chosen, so a name of spaces and a line break counts
// as none and leaves no stray comma. Escaping covers what remains after trimming.
TEST(SetupHelloPage, Greetings) {
    EXPECT_EQ(Pages::helloGreeting("  \n "), "Hello.");
    EXPECT_EQ(Pages::helloGreeting(" Ann "), "Hello, Ann.");
    EXPECT_EQ(Pages::helloGreeting("<Ann & Bo>"), "Hello, &lt;Ann &amp; Bo&gt;.");
}

// The two cases differ in the name and in both flags. The first shows the waitlist sentence in
// place of "Try it now." and keeps helloLearn hidden; the second shows the tools line for an empty
// tool list and marks the page as having no history. Title and way on are the same for both.
TEST(SetupHelloPage, TheWaitlistFormTheGreetingAndTheWayIn) {
    struct Case {
        Pages::HelloView view;
        std::vector<std::string> present, absent;
    } cases[] = {
        {{"Jev", "   ", {}, true, false},
         {"Hello.", "You're on the waitlist for a free place.", "id=\"helloLearn\" hidden", "data-no-history=\"0\""},
         {"Try it now."}},
        {{"Jev", "Sam <&>", {}, false, true},
         {"Hello, Sam &lt;&amp;&gt;.", "<b>Try it now.</b> Press Open Jev and ask me", "data-no-history=\"1\""},
         {"waitlist", "id=\"helloLearn\" hidden"}},
    };
    for (const auto& c : cases) {
        const SetupShellPage page = Pages::helloPage(c.view);
        for (const auto& text : c.present) EXPECT_NE(page.body.find(text), std::string::npos) << text << "\n" << page.body;
        for (const auto& text : c.absent) EXPECT_EQ(page.body.find(text), std::string::npos) << text;
        EXPECT_EQ(page.title, "I am Jev.");
        EXPECT_EQ(page.primaryTitle, "Open Jev");
        EXPECT_EQ(page.primaryURL, "jevdomo://view-memories");
    }
}

// The note for an empty import is part of the page in both states, and emptyImports just decides
// whether its tag carries the hidden attribute. The searched text therefore includes the end of
// the tag: a space before the bracket means visible, "hidden" before it means hidden.
TEST(SetupFirstLightPages, TheWokenHomeAndItsEmptyImportNote) {
    Pages::WokenView view{"A<B", false, {}, {}, true, {}, {}, {}};
    SetupShellPage page = Pages::wokenPage(view);
    EXPECT_EQ(page.eyebrow, "Awake");
    EXPECT_EQ(page.title, "I am A&lt;B.");
    EXPECT_TRUE(page.home);
    // Values in homeFields are JSON text, not plain strings, which is why the quotes belong to the
    // expected value. A new field has to be written the same way.
    EXPECT_EQ(page.homeFields["mood"], "\"firefly\"");
    EXPECT_NE(page.body.find("id=\"wokenEmptyNote\" >"), std::string::npos) << page.body;
    view.emptyImports = false;
    view.dreaming = true;
    page = Pages::wokenPage(view);
    EXPECT_NE(page.body.find("id=\"wokenEmptyNote\" hidden>"), std::string::npos) << page.body;
    EXPECT_EQ(page.homeFields["mood"], "\"dreaming\"");
}

TEST(SetupFirstLightPages, TheWokenHomeAfterAnUpdateWithItsSky) {
    Pages::WokenView view{"Jev", false, {}, {}, false, {}, {}, {}};
    view.backOn = "2.0<1>";
    view.note = "Faster & calmer";
    // The sky is JSON text with a node title that would end a script element if it were printed
    // raw into the page.
    view.sky = R"({"nodes":[{"id":1,"title":"</script><script>window.jevPwned=1</script>"}],"explicit_edges":[],"counts":{}})";
    const SetupShellPage page = Pages::wokenPage(view);
    EXPECT_EQ(page.eyebrow, "Back, on 2.0&lt;1&gt;");
    EXPECT_EQ(page.lead, "Faster &amp; calmer");
    EXPECT_EQ(page.homeFields.at("back"), "true");
    // wokenPage hands the sky on unchanged. Making it fit for a script is left to payloadText,
    // which works on the whole payload.
    EXPECT_EQ(page.homeFields.at("sky"), view.sky);

    // The titles travel as data: the payload written for the page cannot close its script.
    const nlohmann::json payload = OnboardingShell::onboardingPayload(page, OnboardingShell::ShellContext{});
    // The payload holds the sky as a parsed object, so the title can be reached by key and still
    // has its original characters.
    EXPECT_EQ(payload["sky"]["nodes"][0]["title"], "</script><script>window.jevPwned=1</script>");
    EXPECT_EQ(payload["back"], true);
    const std::string text = OnboardingShell::payloadText(payload);
    EXPECT_EQ(text.find("</script>"), std::string::npos);
    // Parsing the written text gives back the same payload, so the escaping changes how the
    // characters are spelled and not what they mean.
    EXPECT_EQ(nlohmann::json::parse(text), payload);

    // Without a version, a note or a sky the page returns to its plain form. The back field stays
    // present as "false", whereas the sky field is left out altogether; an empty string there
    // would not be valid JSON.
    view.backOn.reset();
    view.note.clear();
    view.sky.clear();
    const SetupShellPage plain = Pages::wokenPage(view);
    EXPECT_EQ(plain.eyebrow, "Awake");
    EXPECT_EQ(plain.lead, "");
    EXPECT_EQ(plain.homeFields.at("back"), "false");
    EXPECT_EQ(plain.homeFields.count("sky"), 0u);
}

// The flag of modelStepLead chooses between the greeting after a return and the plain request, and
// the flag of useWithLead tells whether there are tools to switch on.
TEST(SetupPageWords, LeadsAndScriptEscaping) {
    EXPECT_EQ(Pages::modelStepLead("Ada", true), "Welcome back. One step left: choose the AI model Ada thinks with.");
    EXPECT_EQ(Pages::modelStepLead("Ada", false), "Ada needs an AI model to form memories and talk with you.");
    EXPECT_EQ(Pages::useWithLead(true, "Ada"), "Switch on the tools Ada should remember.");
    EXPECT_EQ(Pages::useWithLead(false, "Ada"),
              "Ada found no AI tool on this computer that it connects to, and that is fine. Continue, and you talk to Ada in its own "
              "window.");
    // One string covers the five escapes: backslash, apostrophe, line feed, opening angle bracket
    // and carriage return. The bracket is escaped because a closing script tag ends the script
    // even inside a string literal.
    EXPECT_EQ(singleQuotedScript("a\\b'c\nd<e\rf"), "a\\\\b\\'c\\nd\\u003Ce\\rf");
}

// No ids give an empty string, without the wrapping element. Codex is passed first, yet the row
// for Claude Code comes out first, so the rows do not follow the order in which the ids are
// written here. A line break stands between rows but not after the last.
TEST(SetupToolsPages, TheConnectingPageRows) {
    EXPECT_EQ(Pages::connectingRows({}), "");
    EXPECT_EQ(Pages::connectingRows({"codex", "claude-code"}),
              "<div class=\"apply-surfaces\">"
              "<div class=\"apply-surface\" data-surface=\"claude-code\"><span class=\"apply-name\">Claude Code</span>"
              "<span class=\"apply-state\" data-state=\"waiting\">waiting</span></div>\n"
              "<div class=\"apply-surface\" data-surface=\"codex\"><span class=\"apply-name\">Codex</span>"
              "<span class=\"apply-state\" data-state=\"waiting\">waiting</span></div></div>");
    // An id without a display name of its own is shown as it is, so the same text lands in an
    // attribute and in the row's text and has to be escaped in both.
    const std::string odd = Pages::connectingRows({"a&<\">"});
    EXPECT_NE(odd.find("data-surface=\"a&amp;&lt;&quot;&gt;\""), std::string::npos) << odd;
    EXPECT_NE(odd.find("<span class=\"apply-name\">a&amp;&lt;&quot;&gt;</span>"), std::string::npos) << odd;
    // Two different ids share the name Claude, so the display name cannot serve as a key for a
    // tool.
    EXPECT_EQ(setupToolName("claude"), "Claude");
    EXPECT_EQ(setupToolName("claude-desktop"), "Claude");
    EXPECT_EQ(setupToolName("vscode"), "VS Code");
}

// The label and the mark come from callbacks and are treated differently: the label is escaped in
// the attribute and in the button text, while the mark goes in as markup. A mark callback must
// therefore return finished markup and must not pass outside text through unescaped. With no ids
// the caption is left out too.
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

// The panel has three outcomes: nothing when there is neither a failure nor a dream, an amber
// panel with a retry button for a failure, and a purple one with a progress button for an active
// dream. The failure is looked at first.
TEST(SetupFirstLightPages, DreamingPanel) {
    EXPECT_EQ(Pages::dreamingPanelHTML({std::nullopt, false}, "Jo"), "");
    const std::string failed = Pages::dreamingPanelHTML({std::string("Disk <full>."), true}, "Jo");
    EXPECT_NE(failed.find("data-accent=\"amber\""), std::string::npos) << "a failure wins over an active dream";
    // The fixed reassurance follows the failure text after a space, so the text has to bring its
    // own full stop.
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

// The three placeholders are filled from the view into a fragment given by the caller. Without a
// film the result is empty, so no figure with unfilled placeholders remains.
TEST(SetupFirstLightPages, TheHowToFilmFragment) {
    const std::string fragment =
        "<figure data-state=\"__JEV_HOWTO_STATE__\"><video src=\"__JEV_HOWTO_FILM__\" poster=\"__JEV_HOWTO_POSTER__\"></video></figure>";
    EXPECT_EQ(Pages::howToFilmHTML(Pages::HowToFilm{"waiting", "https://m/f.mp4", "films/p.jpg"}, fragment),
              "<figure data-state=\"waiting\"><video src=\"https://m/f.mp4\" poster=\"films/p.jpg\"></video></figure>");
    EXPECT_EQ(Pages::howToFilmHTML(std::nullopt, fragment), "");
}

// Going on without the failed tools uses the page's back link, with its own title and address,
// while the main button is kept for trying again.
TEST(SetupToolsPages, TheFailuresPageOffersToTryAgainOrContinue) {
    const SetupShellPage page = Pages::surfaceFailuresPage({"Codex is not connected yet.", "Lead.", {}, true});
    EXPECT_EQ(page.title, "Codex is not connected yet.");
    EXPECT_EQ(page.eyebrow, "Connected tools");
    EXPECT_EQ(page.lights, SetupPage::model) << "during set-up the model step stays lit";
    EXPECT_EQ(page.primaryTitle, "Try again");
    EXPECT_EQ(page.primaryURL, "jevdomo://retry-surface-setup");
    EXPECT_EQ(page.backURL, "jevdomo://continue-surface-setup");
    EXPECT_EQ(page.backTitle, "Continue for now");
}

// Both pages lead to the same address, and the button's title is already escaped like the other
// texts of the page. The first conversation has neither a name nor a question here and still
// offers the way on.
TEST(SetupFirstLightPages, TheWayOnMeetsTheAssistant) {
    const SetupShellPage indexing = Pages::indexingPage({"A<B", "Sam", {}, std::nullopt, {}});
    EXPECT_EQ(indexing.primaryTitle, "Meet A&lt;B");
    EXPECT_EQ(indexing.primaryURL, "jevdomo://meet");
    EXPECT_NE(indexing.body.find("id=\"firstLight\""), std::string::npos);
    const SetupShellPage birth = Pages::birthConversationPage({"A<B", "", "", {}, false});
    EXPECT_EQ(birth.primaryTitle, "Meet A&lt;B");
    EXPECT_EQ(birth.primaryURL, "jevdomo://meet");
}

// Tools that did not connect during set-up are named in one amber notice in front of the waking pages' bodies,
// while any remain; the reasons themselves belong to the failures page.
TEST(SetupFirstLightPages, ToolsStillNotConnectedStandInFrontOfTheWakingPagesBodies) {
    using Failures = std::map<std::string, std::string>;
    // The opening tag of the notice serves as its mark: the checks below use it to find the
    // notice, to count it and to locate it in the card.
    const std::string notice = "<div class=\"jev-note\" data-accent=\"amber\">";
    struct Page {
        const char* name;
        std::function<SetupShellPage(const Failures&)> draw;
    };
    // Each entry builds its view without failures and then sets them, so the three pages go
    // through the same rows. Each view lists codex as a tool, which gives the body a launch button
    // that can be looked for behind the notice.
    const std::vector<Page> pages = {
        {"indexing",
         [](const Failures& f) {
             Pages::IndexingView v{"Jev", "Sam", {}, std::nullopt, {"codex"}};
             v.failures = f;
             return Pages::indexingPage(v);
         }},
        {"first conversation",
         [](const Failures& f) {
             Pages::BirthConversationView v{"Jev", "Sam", "Who are you?", {"codex"}, false};
             v.failures = f;
             return Pages::birthConversationPage(v);
         }},
        {"woken",
         [](const Failures& f) {
             Pages::WokenView v{"Jev", false, {}, {"codex"}, false};
             v.failures = f;
             return Pages::wokenPage(v);
         }},
    };
    struct Row {
        const char* what;
        Failures failures;
        const char* names;  // nullptr: no notice
        const char* link;
    };
    // Failures is a map, so the tools are named in the order of their ids: "a<b>" with its quote
    // sorts before "cursor". A known id appears under its display name and an unknown one as its
    // escaped id. One tool takes "needs" and "connection", two take "or", "need" and
    // "connections". The first reason contains "failed:", which lets the loop notice a reason that
    // leaks into the page.
    const std::vector<Row> rows = {
        {"nothing failed", {}, nullptr, nullptr},
        {"one tool", {{"codex", "Codex failed: <x> & y"}}, "<b>Codex still needs attention.</b>", ">Retry the connection</a>"},
        {"two tools, one id with markup",
         {{"cursor", "r"}, {"a<b>\"", "r"}},
         "<b>a&lt;b&gt;&quot; or Cursor still need attention.</b>",
         ">Retry the connections</a>"},
    };
    for (const Page& p : pages)
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(p.name) + ": " + r.what);
            const SetupShellPage page = p.draw(r.failures);
            // The card is the page as the shell wraps it, so checking it as well shows that the
            // notice survives the wrapping and sits inside the body element.
            const std::string card = OnboardingShell::onboardingPayload(page, OnboardingShell::ShellContext{})["card"];
            if (!r.names) {
                EXPECT_EQ(page.body.find(notice), std::string::npos);
                EXPECT_EQ(card.find("retry-surface-setup"), std::string::npos);
                continue;
            }
            // rfind with position 0 can match just at the very start, which makes this a test for
            // a prefix; the next search begins at 1 and so finds a second notice if there is one.
            EXPECT_EQ(page.body.rfind(notice, 0), 0u) << "the notice comes first\n" << page.body;
            EXPECT_EQ(page.body.find(notice, 1), std::string::npos) << "once";
            EXPECT_NE(page.body.find(r.names), std::string::npos) << page.body.substr(0, 300);
            EXPECT_NE(page.body.find(r.link), std::string::npos);
            EXPECT_EQ(page.body.find("failed:"), std::string::npos) << "no reason on these pages";
            EXPECT_NE(card.find("<div class=\"body\">" + notice), std::string::npos) << "inside the card's body";
            EXPECT_NE(page.body.find("launch-btn"), std::string::npos) << "the page's own body follows";
        }
}

// A name of whitespace leaves out the whole greeting element, and an empty question is replaced by
// the fixed request to introduce oneself. The last flag shows or hides the note about missing
// history through the hidden attribute, as on the woken page. The second row turns each of these
// round.
TEST(SetupFirstLightPages, TheFirstConversationsPageShowsItsQuestionGreetingAndNoteEscaped) {
    struct Row {
        const char* name;
        Pages::BirthConversationView view;
        std::vector<std::string> present, absent;
    } rows[] = {
        {"before the first question",
         {"Jev", " \n", "", {}, false},
         {"Before I start, tell me who you are and what you do.", "id=\"birthEmptyNote\" hidden>"},
         {"<p class=\"waking-greeting\">", "__JEV_"}},
        {"a question, a name and no history",
         {"A\"B", " Sam <x> ", "Who & what?", {}, true},
         {"<p class=\"waking-greeting\">Hello, Sam &lt;x&gt;.</p>", ">Who &amp; what?</p>", "id=\"birthEmptyNote\" >",
          "A&quot;B is awake."},
         {"Before I start", "__JEV_"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const SetupShellPage page = Pages::birthConversationPage(r.view);
        for (const auto& text : r.present) EXPECT_NE(page.body.find(text), std::string::npos) << text;
        for (const auto& text : r.absent) EXPECT_EQ(page.body.find(text), std::string::npos) << text;
        EXPECT_EQ(page.script.find("__JEV_"), std::string::npos);
        // These names are looked up as text in the finished script, so renaming one of them fails
        // here; the test does not run the script.
        for (const char* fn : {"window.jevBirthNext", "window.jevBirthPause", "window.jevBirthWake", "'birthAnswer'",
                               "'birthSkipOne'", "'birthSkipAll'"})
            EXPECT_NE(page.script.find(fn), std::string::npos) << fn;
    }
}

TEST(SetupModelStepPage, TheViewsValuesAreEscapedAndEveryPlaceholderFilled) {
    // The view is filled by position, so inserting or moving a field shifts the values after it,
    // and neighbouring strings or flags would be swapped without a compile error.
    const Pages::ModelStepView view{"A&\"B", false, "Try & again", "ollama", "local", "http://h/\"v1", "sk-<x>", false, false,
                                    HostedModelView{}, "about five minutes", "host.docker.internal"};
    const SetupShellPage page = Pages::modelStepPage(view);
    EXPECT_EQ(page.title, "Choose a model.");
    EXPECT_EQ(page.lead, "A&amp;&quot;B needs an AI model to form memories and talk with you.");
    EXPECT_NE(page.body.find("value=\"ollama\" selected"), std::string::npos);
    EXPECT_EQ(page.body.find("value=\"anthropic\" selected"), std::string::npos);
    EXPECT_NE(page.body.find("data-choice=\"local\""), std::string::npos);
    EXPECT_NE(page.body.find("value=\"http://h/&quot;v1\""), std::string::npos);
    EXPECT_NE(page.body.find("value=\"sk-&lt;x&gt;\""), std::string::npos);
    EXPECT_NE(page.body.find("Try &amp; again"), std::string::npos);
    // The body and the script are filled from the page's own templates, so a placeholder added
    // there without a value for it is caught here and in the matching check of the script.
    EXPECT_EQ(page.body.find("__JEV_"), std::string::npos) << "every placeholder is filled";
    EXPECT_NE(page.script.find("var localHost = 'host.docker.internal';"), std::string::npos);
    EXPECT_NE(page.script.find("var submitURL = 'jevdomo://submit-model';"), std::string::npos);
    EXPECT_NE(page.script.find("var firstLight = 'about five minutes';"), std::string::npos);
    EXPECT_EQ(page.script.find("__JEV_"), std::string::npos);
    EXPECT_EQ(page.primaryTitle, "Next");
    EXPECT_EQ(page.backURL, "jevdomo://sources");
}

// The provider "jev" selects the option called "sponsored" and none of the eight listed providers,
// even though the model choice says local. The address of the hosted model is escaped like other
// outside text.
TEST(SetupModelStepPage, TheHostedModelAndARestoresInstall) {
    Pages::ModelStepView view;
    view.jev = "Jev";
    view.welcomeBack = true;
    view.provider = "jev";
    view.modelChoice = "local";
    view.hosted = HostedModelView{true, true, true, "a@b.test", "Starting Jev\xE2\x80\xA6", "<w@b.test>"};
    SetupShellPage page = Pages::modelStepPage(view);
    for (const char* provider : {"anthropic", "custom", "google", "lmstudio", "ollama", "openai", "opencode", "openrouter"})
        EXPECT_EQ(page.body.find(std::string("value=\"") + provider + "\" selected"), std::string::npos) << provider;
    EXPECT_NE(page.body.find("value=\"sponsored\" selected"), std::string::npos);
    EXPECT_NE(page.body.find("data-key-held=\"1\" data-consented=\"1\""), std::string::npos);
    EXPECT_NE(page.body.find("&lt;w@b.test&gt;"), std::string::npos);
    EXPECT_EQ(page.lead, "Welcome back. One step left: choose the AI model Jev thinks with.");

    // The same view with installs set ends in an installation: the button's title and address
    // change, the way back leads to the restore step, and the price note is hidden.
    view.installs = true;
    page = Pages::modelStepPage(view);
    EXPECT_EQ(page.primaryTitle, "Install Jev");
    EXPECT_EQ(page.primaryURL, "jevdomo://submit-api-key");
    EXPECT_EQ(page.backURL, "jevdomo://restore-setup");
    EXPECT_NE(page.body.find("id=\"modelPrice\" class=\"note\" hidden"), std::string::npos);
}

// The name holds characters that matter in just one of the two places. Markup needs the ampersand
// and the bracket escaped and keeps the apostrophe, the backslash and the line break; the script
// string needs the last three and the bracket escaped and keeps the ampersand.
TEST(SetupUseWithPage, NamesAreEscapedForTheMarkupAndForTheScript) {
    Pages::UseWithView view;
    view.jev = "A&<'\\\nB";
    view.modelState = "idle";
    SetupShellPage page = Pages::useWithPage(view);
    EXPECT_EQ(page.title, "Use A&amp;&lt;'\\\nB with\xE2\x80\xA6");
    EXPECT_NE(page.lead.find("A&amp;&lt;'\\\nB found no AI tool"), std::string::npos) << page.lead;
    // Title, lead and body are searched in one go for the raw start of the name, which would
    // remain if one of the insertions skipped the escaping.
    EXPECT_EQ((page.title + page.lead + page.body).find("A&<"), std::string::npos);
    EXPECT_NE(page.script.find("var jevName = 'A&\\u003C\\'\\\\\\nB';"), std::string::npos) << page.script;
    EXPECT_NE(page.script.find("var canCopy = false;"), std::string::npos);
    EXPECT_NE(page.script.find("var modelState = 'idle';"), std::string::npos);

    // A tool name with markup stays data of the rows, not markup of the script.
    view.rows = nlohmann::json::array({nlohmann::json{{"id", "x"}, {"name", "x</script><b>"}}});
    view.canCopy = true;
    page = Pages::useWithPage(view);
    EXPECT_EQ(page.script.find("</script><b>"), std::string::npos) << page.script;
    EXPECT_NE(page.script.find("var canCopy = true;"), std::string::npos);
}

// The heading's lead uses the display name Jev, while the input keeps the stored three spaces.
// Writing the display name into the field would turn a fallback into something the user seems to
// have typed.
TEST(SetupSoulPage, TheDisplayNameAndTheStoredNameAreKeptApart) {
    const SetupShellPage page = Pages::soulPage({"Jev", "Check & try", "   ", "", "Sam \"<b>\"", "founder", "designer"});
    EXPECT_EQ(page.title, "Name this Jev.");
    EXPECT_EQ(page.eyebrow, "About you");
    EXPECT_NE(page.lead.find("Jev will use this as its starting point"), std::string::npos);
    EXPECT_NE(page.body.find("id=\"jevName\" type=\"text\" value=\"   \""), std::string::npos) << "the field keeps the stored name";
    EXPECT_NE(page.body.find("value=\"Sam &quot;&lt;b&gt;&quot;\""), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("Check &amp; try"), std::string::npos);
    EXPECT_NE(page.body.find("data-value=\"founder\""), std::string::npos);
    // The searched text closes the tag right after the value, so the four options must come
    // without a selected attribute; founder shows up in data-value instead.
    for (const char* slug : {"developer", "product-manager", "designer", "founder"})
        EXPECT_NE(page.body.find(std::string("<option value=\"") + slug + "\">"), std::string::npos) << slug;
    EXPECT_EQ(page.primaryTitle, "Install Jev");
}

// The first page can be skipped and leads back to the tools, with its steps hidden. The second has
// its checkbox ticked, ends in "Done" and has no way back. The third differs from the second in
// the first two flags and speaks of Telegram in the past tense.
TEST(SetupTelegramPage, TheNameIsEscapedAndTheButtonsFollowWhereItOpensFrom) {
    SetupShellPage page = Pages::telegramPage({"Al'<x>", "AlxBot", false, false, true});
    EXPECT_EQ(page.title, "Al'&lt;x&gt;, in your pocket.");
    EXPECT_NE(page.body.find("<code>AlxBot</code>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("id=\"telegramSteps\" class=\"steps\" hidden"), std::string::npos);
    // The script string escapes the apostrophe and the opening bracket but leaves the closing one,
    // whereas the title above does the opposite with the apostrophe and turns both brackets into
    // entities.
    EXPECT_NE(page.script.find("var jevName = 'Al\\'\\u003Cx>';"), std::string::npos) << page.script;
    EXPECT_EQ(page.primaryTitle, "Skip for now");
    EXPECT_EQ(page.backURL, "jevdomo://surfaces");

    page = Pages::telegramPage({"Jev", "JevBot", true, false, false});
    EXPECT_EQ(page.primaryTitle, "Done");
    EXPECT_EQ(page.backURL, std::nullopt);
    EXPECT_NE(page.body.find("type=\"checkbox\" checked"), std::string::npos);
    EXPECT_EQ(Pages::telegramPage({"Jev", "JevBot", false, true, false}).title, "Jev was on Telegram.");
}

// The introduce page is drawn twice with passwordHeld and termsChecked both turned round, so the
// readonly field and the ticked box each have to appear in one drawing and be gone from the other.
TEST(SetupIntroPages, TheViewsFlagsReachTheirFields) {
    Pages::IntroduceView introduce{"Jev", "Choose <8", "<b>Sam</b>", "Nova", "a@b.test", "secret", false, true};
    SetupShellPage page = Pages::introducePage(introduce);
    EXPECT_NE(page.body.find("value=\"&lt;b&gt;Sam&lt;/b&gt;\""), std::string::npos);
    EXPECT_EQ(page.body.find("<b>Sam"), std::string::npos);
    EXPECT_NE(page.body.find("href=\"jevdomo://terms\""), std::string::npos);
    EXPECT_NE(page.body.find("Choose &lt;8"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("checkbox\" checked"), std::string::npos);
    EXPECT_EQ(page.body.find("readonly"), std::string::npos);
    introduce.passwordHeld = true;
    introduce.termsChecked = false;
    page = Pages::introducePage(introduce);
    EXPECT_NE(page.body.find("readonly"), std::string::npos);
    EXPECT_EQ(page.body.find("secret"), std::string::npos) << "a held password is never drawn";
    EXPECT_EQ(page.body.find("checkbox\" checked"), std::string::npos);

    Pages::WelcomeView welcome{"Jev", "Try <again>", true, "", "", false};
    page = Pages::welcomePage(welcome);
    EXPECT_NE(page.body.find("<p class=\"note\"><b>Try &lt;again&gt;</b></p>"), std::string::npos);
    EXPECT_NE(page.body.find("checkbox\" checked"), std::string::npos);
    EXPECT_EQ(page.primaryTitle, "Begin");
    // A pending restore changes the welcome button from "Begin" to "Next".
    welcome.restorePending = true;
    EXPECT_EQ(Pages::welcomePage(welcome).primaryTitle, "Next");

    // The flag becomes a bare JavaScript literal, true or false; a quoted "false" would count as
    // true in the script.
    EXPECT_NE(Pages::jevWelcomePage({"Jev", false, "{}"}).script.find("var personaChosen = false;"), std::string::npos);
    EXPECT_NE(Pages::jevWelcomePage({"Jev", true, "{}"}).script.find("var personaChosen = true;"), std::string::npos);
    EXPECT_EQ(Pages::unfinishedSetupPage({"Jev"}).title, "A previous setup didn't finish.");
}

}  // namespace
}  // namespace jev
