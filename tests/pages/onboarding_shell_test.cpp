/*
 * Checks how the shell document is put together and when a loaded shell is redrawn instead of
 * replaced. Some tests write tiny templates into a temporary directory, where the whole result can
 * be compared exactly; others use the bundled resources and search the page or read the boot
 * payload back out of it. The payload is the thread through them: it must reach the page's script
 * without breaking it and still parse to the same value. Where resource messages matter, the log
 * capture is set up before the document is built.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "app/log.h"
#include "app/text.h"
#include "pages/design_tokens.h"
#include "pages/onboarding_shell.h"
#include "pages/page_assembly.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace jev {
namespace {

using nlohmann::json;
using test::TempDir;

const std::filesystem::path kBundle = JEV_TEST_RESOURCES_DIR;

// The boot payload as the shell document holds it: the text between "var boot = " and the ";" ending its line.
json bootPayload(const std::string& document) {
    // Gives a null JSON value when the marker is absent, so a comparison fails instead of
    // throwing. The search is for a semicolon plus a newline because payload strings may hold
    // semicolons themselves, while JSON writes a newline inside a string as an escape.
    const std::string head = "var boot = ";
    const auto at = document.find(head);
    if (at == std::string::npos) return nullptr;
    const auto end = document.find(";\n", at);
    return json::parse(document.substr(at + head.size(), end - at - head.size()));
}

TEST(OnboardingShell, PlaceholdersAreFilledInOrderWithThePayloadLast) {
    TempDir dir("shellres");
    dir.write("onboarding-shell.html",
              "<head>__JEV_TOKENS__</head>[__JEV_FIVE_SCREENS_CSS__][__JEV_SETUP_FIELDS__][__JEV_GLIMMER_SKY__]"
              "[__JEV_BOOT_PAYLOAD__]");
    // An earlier resource may hold a later placeholder (filled in turn); the payload, filled last, never is.
    dir.write("five-screens.html", "five __JEV_SETUP_FIELDS__");
    // Trace of the first two slots: the five-screens text brings in a second setup-fields
    // placeholder, whose turn comes later, so it ends as "five fields" while the template's own
    // slot becomes "fields".
    dir.write("setup-fields.html", "fields");
    dir.write("glimmer-sky.html", "sky __JEV_COMPONENTS__");
    // This placeholder's turn has passed by the time the payload goes in, so it must come out
    // literally.
    const json payload = {{"card", "__JEV_GLIMMER_SKY__"}};
    const std::string page = OnboardingShell::document(dir.path(), payload);
    // No components.css was written here. The expectation asks ComponentSheet for the same
    // directory, so it matches whatever stands in for the absent sheet.
    EXPECT_EQ(page, "<head>" + DesignTokens::styleElement() + DesignTokens::localFontsElement() +
                        "</head>[five fields][fields][sky " +
                        ComponentSheet::styleElement(dir.path()) + "][{\"card\":\"__JEV_GLIMMER_SKY__\"}]");
}

// Only setup-fields.html is left out. The fallback text fills that one slot while its neighbours
// and the payload are still filled in, so one absent resource does not replace the whole document.
TEST(OnboardingShell, MissingInsertedResourceShowsTheIncompleteTextInItsPlace) {
    TempDir dir("shellres");
    dir.write("onboarding-shell.html", "<body>__JEV_FIVE_SCREENS_CSS__|__JEV_SETUP_FIELDS__|__JEV_GLIMMER_SKY__|"
                                       "__JEV_BOOT_PAYLOAD__");
    dir.write("five-screens.html", "five");
    dir.write("glimmer-sky.html", "sky");
    LogCapture log;
    const std::string page = OnboardingShell::document(dir.path(), json::object());
    EXPECT_EQ(page, "<body>five|" + PageAssembly::incompleteBuildPage("setup-fields", "html") + "|sky|{}");
    EXPECT_TRUE(log.contains("[resources] missing bundled resource setup-fields.html; the app bundle is incomplete"));
}

TEST(OnboardingShell, BundledShellDefinesJevRenderAndBootsWithThePayload) {
    LogCapture log;
    const json payload = OnboardingShell::welcomePayload({"Jev", "jev.app"});
    const std::string page = OnboardingShell::document(kBundle, payload);
    // An unanchored count of the log prefix: a message about any resource of the bundle would make
    // it non-zero.
    EXPECT_EQ(log.count("[resources]"), 0u) << "every resource of the shell is in the bundle";
    EXPECT_EQ(page.find("__JEV_"), std::string::npos) << "no placeholder is left";
    EXPECT_NE(page.find("window.jevRender = function"), std::string::npos);
    EXPECT_NE(page.find("window.jevRender(boot);"), std::string::npos);
    EXPECT_NE(page.find("id=\"card\""), std::string::npos);
    EXPECT_NE(page.find(DesignTokens::styleElement()), std::string::npos);
    EXPECT_NE(page.find(ComponentSheet::styleElement(kBundle)), std::string::npos);
    EXPECT_NE(page.find("class=\"glimmer-sky\""), std::string::npos);
    // Compares the whole parsed object, so a field lost or altered on its way into the script
    // fails here even if the page text looks right.
    EXPECT_EQ(bootPayload(page), payload);
}

TEST(OnboardingShell, PayloadCannotCloseTheScriptItStandsIn) {
    json payload = OnboardingShell::welcomePayload({"Jev", "jev.app"});
    payload["card"] = "<h1>Hi</h1></script><script>alert(1)</script>";
    // The three bytes are U+2028 in UTF-8. The wiring also opens an HTML comment, which changes
    // how an HTML parser looks for the end of a script element.
    payload["wiring"] = "var s = '\xe2\x80\xa8' + '<!--';";
    const std::string page = OnboardingShell::document(kBundle, payload);
    EXPECT_EQ(page.find("</script><script>alert(1)"), std::string::npos);
    EXPECT_EQ(page.find("<!--'"), std::string::npos);
    EXPECT_EQ(page.find("\xe2\x80\xa8"), std::string::npos) << "a line separator would end the statement";
    // Together with the searches above, this means the escaping must use forms that JSON itself
    // decodes: the raw text is gone from the page, yet the parsed strings are unchanged.
    EXPECT_EQ(bootPayload(page), payload) << "the page still reads the very same payload";
}

TEST(OnboardingShell, BrokenTextInThePayloadStillGivesValidScript) {
    // Stored or typed text may hold invalid UTF-8; the page must still get one well-formed JSON text.
    const std::string text = OnboardingShell::payloadText(json{{"card", std::string("caf\xe9")}, {"energy", 0.9}});
    // Asserted before the parse, since json::parse throws on invalid UTF-8 and would hide the real
    // cause.
    ASSERT_TRUE(isValidUtf8(text));
    const json back = json::parse(text);
    EXPECT_EQ(back["energy"], 0.9);
    // The lone byte e9 is not valid UTF-8. It comes back as the bytes ef bf bd, the replacement
    // character U+FFFD, and the rest of the text is kept.
    EXPECT_EQ(back["card"], "caf\xef\xbf\xbd");
}

TEST(OnboardingShell, LoadedShellIsRedrawnElseReloaded) {
    struct Case {
        const char* label;
        // What the probe script evaluated to; nullopt stands for an error or no answer.
        std::optional<std::string> answer;
        // Asks for data-ready to be taken off the card before the redraw. It has no effect on the
        // expected result when the shell has to be reloaded.
        bool reveal;
        bool rerender;
        const char* script;
    };
    const json payload = {{"card", "x"}};
    const Case cases[] = {
        {"loaded shell", std::string("function"), false, true, "window.jevRender({\"card\":\"x\"});"},
        {"loaded shell, reveal once drawn", std::string("function"), true, true,
         "document.getElementById('card').removeAttribute('data-ready');window.jevRender({\"card\":\"x\"});"},
        {"runtime page", std::string("undefined"), false, false, ""},
        {"not quite", std::string("Function"), true, false, ""},
        {"error or no answer", std::nullopt, false, false, ""},
    };
    // The answer must equal "function" exactly: "Function" with a capital leads to a reload, as
    // does no answer at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto step = OnboardingShell::renderStep(kBundle, c.answer, payload, c.reveal);
        EXPECT_EQ(step.rerender, c.rerender);
        EXPECT_EQ(step.script, c.script);
        // A step carries one of two things: a script for the loaded shell with an empty document,
        // or a complete document with an empty script.
        if (c.rerender) {
            EXPECT_TRUE(step.document.empty());
        } else {
            EXPECT_EQ(step.document, OnboardingShell::document(kBundle, payload));
        }
    }
    // The accepted answer depends on this text, since typeof yields "function" once the shell has
    // defined jevRender.
    EXPECT_STREQ(OnboardingShell::kRenderProbeScript, "typeof window.jevRender");
}

TEST(OnboardingShell, WelcomePageShowsTheNameAndAStartButton) {
    const json p = OnboardingShell::welcomePayload({"Ann & <Bo>", "jev.app"});
    // Comparing sets of keys catches an extra field as well as an absent one.
    const std::set<std::string> keys = {"shellClass", "scene", "card", "back", "primary", "wiring", "energy"};
    std::set<std::string> actual;
    for (const auto& [key, value] : p.items()) actual.insert(key);
    EXPECT_EQ(actual, keys);
    EXPECT_EQ(p["shellClass"], "shell open-shell page-welcome ob5");
    EXPECT_EQ(p["primary"], "<a class=\"jev-btn primary\" href=\"jevdomo://welcome\">Get started</a>");
    EXPECT_EQ(p["back"], "<a class=\"welcome-link\" href=\"jevdomo://site\">jev.app</a>");
    EXPECT_EQ(p["wiring"], "");
    EXPECT_DOUBLE_EQ(p["energy"].get<double>(), 0.18);
    const std::string card = p["card"];
    EXPECT_NE(card.find("<div class=\"wordmark\">Ann &amp; &lt;Bo&gt;</div>"), std::string::npos);
    EXPECT_EQ(card.find("<Bo>"), std::string::npos);
    // The eight steps are joined by newlines with none after the last. The steps that are not
    // active keep a trailing space in their class attribute, and the name is escaped in step 3
    // just as it is in the card.
    EXPECT_EQ(p["scene"],
              "<span class=\"scene active\" data-step=\"0\">Welcome</span>\n"
              "<span class=\"scene \" data-step=\"1\">About you</span>\n"
              "<span class=\"scene \" data-step=\"2\">Getting ready</span>\n"
              "<span class=\"scene \" data-step=\"3\">Use Ann &amp; &lt;Bo&gt; with</span>\n"
              "<span class=\"scene \" data-step=\"4\">Your model</span>\n"
              "<span class=\"scene \" data-step=\"5\">Recovery key</span>\n"
              "<span class=\"scene \" data-step=\"6\">Getting to know you</span>\n"
              "<span class=\"scene \" data-step=\"7\">Hello</span>");
}

}  // namespace
}  // namespace jev
