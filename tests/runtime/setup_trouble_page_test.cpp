/*
 * Checks how a setup trouble becomes a page for the shell, then pins some neighbouring texts and
 * rules: waiting messages, name slugs and provider credentials. A Trouble first goes through
 * setupTroubleView, which settles the buttons and their links, and then through
 * Pages::setupTroublePage, which writes escaped HTML. The moves test checks both stages, so a
 * failure there tells which one changed. Markup and wording are compared exactly, so a changed
 * class name or sentence has to be changed here too. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pages/runtime_pages.h"
#include "runtime/install_run.h"

namespace STW = jev::SetupTroubleWords;
using STW::Move;

namespace {

// The page the shell is given for a trouble: the runtime's view, drawn by src/pages.
jev::SetupShellPage troublePage(const STW::Trouble& trouble, const std::string& detail, const std::string& retryURL,
                                bool dockerRollback, const std::string& jev, const std::string& backURL) {
    return jev::Pages::setupTroublePage(jev::setupTroubleView(trouble, detail, retryURL, dockerRollback, jev, backURL));
}

// The search resumes one character after the last hit, not after its end, so overlapping matches
// count: "aa" in "aaa" gives 2.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

struct MovesCase {
    const char* name;
    std::vector<Move> moves;
    std::string primaryTitle;
    std::string primaryURL;
    std::vector<std::string> neutral;  // the neutral buttons, in order; empty: no moves block
};

TEST(SetupTroublePage, MovesBecomePrimaryAndNeutralButtons) {
    const std::string retry = "jevdomo://trouble-retry";
    // The first move becomes the primary button and the others become neutral ones in the same
    // order. An empty list still gives Try again. Try again and Check again take the retry URL
    // passed in, while a lone Wi-Fi move brings its own link and leaves the retry URL unused.
    const std::vector<MovesCase> cases = {
        {"none", {}, "Try again", retry, {}},
        {"one", {Move::wifi}, "Open Wi-Fi settings", "jevdomo://trouble-wifi", {}},
        {"check again first", {Move::checkAgain}, "Check again", retry, {}},
        {"three",
         {Move::tryAgain, Move::storage, Move::privacy},
         "Try again",
         retry,
         {"<a class=\"jev-btn neutral\" href=\"jevdomo://trouble-storage\">Open Storage settings</a>",
          "<a class=\"jev-btn neutral\" href=\"jevdomo://trouble-privacy\">Open privacy settings</a>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        STW::Trouble t{"no-answer", "Jev stopped answering.", "Lead", {"Step one"}, c.moves};
        const auto view = jev::setupTroubleView(t, "", retry, false, "Jev", "jevdomo://soul");
        EXPECT_EQ(view.primary.title, c.primaryTitle);
        EXPECT_EQ(view.primary.url, c.primaryURL);
        EXPECT_EQ(view.moreMoves.size(), c.neutral.size());
        auto page = jev::Pages::setupTroublePage(view);
        EXPECT_EQ(page.primaryTitle, c.primaryTitle);
        EXPECT_EQ(page.primaryURL, c.primaryURL);
        if (c.neutral.empty()) {
            // With nothing to list, the wrapper itself must be missing, not just empty.
            EXPECT_EQ(page.body.find("ob5-trouble-moves"), std::string::npos);
        } else {
            // Matched as one string from opening to closing tag, so an extra button, another order
            // or whitespace between the links fails.
            std::string block = "<div class=\"ob5-trouble-moves\">";
            for (const auto& n : c.neutral) block += n;
            block += "</div>";
            EXPECT_NE(page.body.find(block), std::string::npos) << page.body;
        }
        EXPECT_EQ(page.eyebrow, "Setup");
        EXPECT_EQ(page.backURL, "jevdomo://soul");
        EXPECT_EQ(page.backTitle, "Back");
        EXPECT_TRUE(page.strip);
    }
}

TEST(SetupTroublePage, EveryOutsideTextIsEscapedAndDetailsFoldAway) {
    // Markup sits in the title, the lead and the steps, and the call below adds it to the name and
    // the detail, so each path into the page is tried.
    STW::Trouble t{"setup-not-saved", "A<b> & \"c\" could not save your setup.", "Lead <i>'x'</i>",
                   {"Step <one>", "Step & two"}, {Move::tryAgain}};
    auto page = troublePage(t, "line <1>\n", "jevdomo://trouble-retry", true, "A<b>", "jevdomo://soul");
    EXPECT_EQ(page.title, "A&lt;b&gt; &amp; &quot;c&quot; could not save your setup.");
    EXPECT_EQ(page.lead, "Lead &lt;i&gt;'x'&lt;/i&gt;");
    // rfind with position 0 can match only at the very start, so this proves that the body opens
    // with the steps in their order.
    EXPECT_EQ(page.body.rfind("<div class=\"signal\"><span>Step &lt;one&gt;</span></div>"
                              "<div class=\"signal\"><span>Step &amp; two</span></div>",
                              0),
              0u);
    // The rollback flag adds this row. Its link is real markup, while the name inside the same
    // sentence is escaped.
    EXPECT_NE(page.body.find("<div class=\"signal\"><span><a href=\"jevdomo://back-to-docker\">Go back to Docker for "
                             "now</a>. Your memories never left it, so A&lt;b&gt; returns exactly as it was, and "
                             "the move stays there for another try.</span></div>"),
              std::string::npos);
    EXPECT_NE(page.body.find("<details class=\"ob5-trouble-details\">\n  <summary>Details for support</summary>\n"
                             "  <pre>line &lt;1&gt;\n</pre>\n</details>"),
              std::string::npos);
    // Catches a raw copy of the name anywhere in the body, also in places the matches above don't
    // cover.
    EXPECT_EQ(count(page.body, "<b>"), 0u);
}

TEST(SetupTroublePage, BlankDetailAddsNoDetailsBlock) {
    // Without steps, moves or rollback, the detail is all that could still fill the body, so an
    // empty body proves that whitespace alone counts as no detail.
    STW::Trouble t{"no-answer", "T", "L", {}, {}};
    auto page = troublePage(t, " \n\t\n", "jevdomo://start", false, "Jev", "jevdomo://soul");
    EXPECT_EQ(page.body, "");
}

TEST(SetupTroublePage, DifferentJevPageJoinsTheDetailAndOffersReset) {
    auto page = jev::Pages::differentAccountPage({"HTTP 401 from /auth/login: no", "installed\n"});
    EXPECT_EQ(page.title, "A different Jev is already here.");
    // The parts are joined by one blank line and keep their own trailing newline. An empty part
    // adds no separator, as the last check shows.
    EXPECT_EQ(page.detail, "HTTP 401 from /auth/login: no\n\ninstalled\n");
    EXPECT_EQ(page.actions,
              (std::vector<jev::PageAction>{{"Reset and start fresh", "jevdomo://reset", jev::ActionStyle::primary}}));
    EXPECT_EQ(jev::Pages::differentAccountPage({"HTTP 401", ""}).detail, "HTTP 401");
}

TEST(InstallAttemptText, ChangesOnlyAtTheGivenCounts) {
    struct Case {
        int n;
        bool native;
        std::optional<std::string> text;
    };
    // The texts reckon two seconds for each attempt: count 15 reads 30 seconds and count 30 reads
    // 60. An empty optional means that this count brings no new text. The native flag chooses
    // between services and containers in the wording.
    const std::vector<Case> cases = {
        {1, true, "Checking the local Jev API."},
        {2, true, std::nullopt},
        {5, true, "The local services are up; waiting for the API to finish startup."},
        {10, false, "The containers are up; waiting for the API to finish startup."},
        {11, true, std::nullopt},
        {15, true, "Still waiting for the local API after 30 seconds. Nova is checking the service health."},
        {30, false, "Still waiting for the local API after 60 seconds. Nova is checking the service health."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(jev::installAttemptText(c.n, "Nova", c.native), c.text);
    }
    // This wait speaks at counts of its own: 10 and 20 give a text, but 15 does not, although it
    // does for the install above.
    EXPECT_EQ(jev::checkAgainAttemptText(20, "Nova", true),
              "Still checking the local Jev API. The runtime is running; Nova is waiting for HTTP health.");
    EXPECT_EQ(jev::checkAgainAttemptText(10, "Nova", false),
              "Still checking the local Jev API. Docker is running; Nova is waiting for HTTP health.");
    EXPECT_EQ(jev::checkAgainAttemptText(15, "Nova", true), std::nullopt);
}

TEST(InstallNeighbourTexts, SlugAndProviderPolicy) {
    // Letters are lowered, each run of other characters becomes one hyphen, and none is left at
    // the ends. A name with nothing usable falls back to "jev".
    EXPECT_EQ(jev::slugifyName("  My Jev!! 2 "), "my-jev-2");
    EXPECT_EQ(jev::slugifyName("***"), "jev");
    // A name in another script keeps its letters, as the tools' entries and the guidance sweep name it.
    EXPECT_EQ(jev::slugifyName("Åsa Night"), "åsa-night");
    // Ollama is judged by its server URL, whatever the case of the name: a URL without a key is
    // enough, and a key with a blank URL is not. For openai a URL can't replace the missing key.
    EXPECT_TRUE(jev::providerCredentialSatisfied("OLLAMA", "", "http://127.0.0.1:11434"));
    EXPECT_FALSE(jev::providerCredentialSatisfied("ollama", "key", " "));
    EXPECT_FALSE(jev::providerCredentialSatisfied("openai", "", "http://x"));
    EXPECT_EQ(jev::providerMissingCredentialMessage("CUSTOM"), "Enter the server URL to finish setup.");
    EXPECT_EQ(jev::providerMissingCredentialMessage(""), "Paste an API key to finish setup.");
}

}  // namespace
