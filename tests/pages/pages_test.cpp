#include "pages/pages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/escape.h"
#include "pages/page_assembly.h"
#include "pages/runtime_pages.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace jev {
namespace {

using test::TempDir;

// Shown in place of a runtime page while another user's program holds the port: it names the port (escaped, as
// .env wrote it), says nothing went there, and offers to try the full UI again.
TEST(PortHeldPage, NamesThePortAndOffersToTryAgain) {
    const MessagePage page = Pages::portHeldPage("8111");
    EXPECT_NE(page.body.find("The runtime's port 8111 is held by another user's program. Nothing was sent"),
              std::string::npos)
        << page.body;
    EXPECT_EQ(page.actions, (std::vector<PageAction>{{"Try again", "jevdomo://open-jev", ActionStyle::primary}}));
    EXPECT_EQ(Pages::portHeldPage("<b>").body.find("<b>"), std::string::npos);
}

TEST(PageAction, EscapesTheTitleAndTheAddressAndDrawsEachStyle) {
    struct Case {
        ActionStyle style;
        const char* classes;
    } cases[] = {{ActionStyle::button, "jev-btn"},           {ActionStyle::primary, "jev-btn primary"},
                 {ActionStyle::secondary, "jev-btn secondary"}, {ActionStyle::neutral, "jev-btn neutral"},
                 {ActionStyle::back, "jev-back"},            {ActionStyle::siteLink, "welcome-link"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Pages::actionHTML({"A <b> & \"c\"", "jevdomo://x?a=1&b=\"2\"", c.style}),
                  std::string("<a class=\"") + c.classes +
                      "\" href=\"jevdomo://x?a=1&amp;b=&quot;2&quot;\">A &lt;b&gt; &amp; &quot;c&quot;</a>");
    }
}

// The message page keeps the title and body markup as given, escapes the detail and draws the links in order.
TEST(MessagePageDocument, IsTheLoadHTMLPageWithTheActionsInOrder) {
    const MessagePage page{"Setup did not finish", "<p>Ann &amp; Bo began.</p>", "x < y",
                           {{"Start fresh", "jevdomo://start-fresh", ActionStyle::secondary},
                            {"Continue setup", "jevdomo://start", ActionStyle::primary}}};
    EXPECT_EQ(Pages::messageDocument(JEV_TEST_RESOURCES_DIR, page),
              PageAssembly::loadHTMLDocument(JEV_TEST_RESOURCES_DIR, page.title, page.body, "x < y",
                                             "<a class=\"jev-btn secondary\" href=\"jevdomo://start-fresh\">Start "
                                             "fresh</a><a class=\"jev-btn primary\" href=\"jevdomo://start\">"
                                             "Continue setup</a>"));
}

// The state stands in a script: text that could close it is escaped, and text that is no JSON is an empty object.
TEST(StartupDocument, FillsEveryPlaceholderWithTheScriptSafeState) {
    TempDir dir("pages");
    dir.write("starting-page.html", "<script>a(__JEV_STARTUP__); b(__JEV_STARTUP__);</script>");
    const std::string state = R"({"failure":"</script><script>x()</script>"})";
    const std::string safe = jsonForScript(nlohmann::json::parse(state));
    EXPECT_EQ(safe.find("</script>"), std::string::npos);
    EXPECT_EQ(Pages::startupDocument(dir.path(), StartupPage{state}),
              "<script>a(" + safe + "); b(" + safe + ");</script>");
    EXPECT_EQ(Pages::startupDocument(dir.path(), StartupPage{"not json"}), "<script>a({}); b({});</script>");
}

}  // namespace
}  // namespace jev
