/*
 * Follows a description of changed terms from JSON text to the gate page. parseTermsChange gives a
 * value only for a complete description of the expected version, and termsGatePayload fills a body
 * template from it, or from built-in texts when there is none. The first tests use a tiny template
 * and made-up texts for exact comparison. The last one takes the shipped resources and the version
 * the app reports, so those must be kept in step.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/jev_domo_app.h"
#include "app/terms.h"
#include "pages/onboarding_shell.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using jev::TermsChange;
using Json = nlohmann::json;

namespace {

const std::string kVersion = "2026-12-06";
// The why and scope placeholders stand outside any tag because each is replaced by a whole block
// or by nothing. The bars make an empty block visible: with both gone the result reads "||". The
// version occurs twice to prove that more than the first occurrence is replaced.
const std::string kTemplate =
    "<p>__JEV_TERMS_WHAT__</p>__JEV_TERMS_WHY_BLOCK__|__JEV_TERMS_SCOPE_BLOCK__|<p>__JEV_TERMS_DECLINE__</p>"
    "<i>__JEV_TERMS_VERSION__</i><i>__JEV_TERMS_VERSION__</i>";

// Builds a valid description whose texts carry tags, an ampersand and quotes. A caller spoils one
// field at a time, so a refusal can be traced to that field.
std::string description(const std::string& version, const std::string& why = "Because.") {
    return Json{{"version", version},
                {"what", "New <b>rules</b> & more"},
                {"why", why},
                {"scope", "Versions \"and\" times"},
                {"if_you_decline", "It stays <stopped>"}}
        .dump();
}

}  // namespace

TEST(TermsGate, DescriptionMustBeCompleteAndOfThisBuild) {
    auto good = jev::parseTermsChange(description(kVersion), kVersion);
    ASSERT_TRUE(good.has_value());
    // Parsing keeps the texts raw. Escaping belongs to the payload, and doing it here as well
    // would escape them twice.
    EXPECT_EQ(good->what, "New <b>rules</b> & more");
    EXPECT_EQ(good->ifYouDecline, "It stays <stopped>");

    Json missingScope = Json::parse(description(kVersion));
    missingScope.erase("scope");
    Json numberWhat = Json::parse(description(kVersion));
    numberWhat["what"] = 3;
    // The version must be equal, so a later one is refused just like an earlier one. A missing
    // field, a number in place of a text, an array and broken JSON must all end in an empty result
    // and not in an exception.
    const std::string refused[] = {
        description(kVersion, ""),      // an empty "why" voids the whole description
        description("2026-12-05"),      // left over from an older build
        description("2026-12-07"),
        missingScope.dump(),
        numberWhat.dump(),
        "[1,2]",
        "not json",
        "",
    };
    for (const auto& text : refused) EXPECT_FALSE(jev::parseTermsChange(text, kVersion).has_value()) << text;
}

TEST(TermsGate, PayloadEscapesTheTextsAndKeepsTheBlocksMarkup) {
    auto change = jev::parseTermsChange(description(kVersion), kVersion);
    // The name carries markup characters too, because it is placed in the lead paragraph by a
    // different route than the template texts.
    Json p = jev::OnboardingShell::termsGatePayload({change, "Ben & <Jev>", kVersion}, kTemplate);

    EXPECT_EQ(p["shellClass"], "shell open-shell page-ready ob5");
    EXPECT_EQ(p["scene"], "");
    EXPECT_EQ(p["wiring"], "");
    EXPECT_DOUBLE_EQ(p["energy"].get<double>(), 0.18);
    // The back slot holds the quit link, so this page offers accepting or quitting. Both slots
    // carry finished anchors, not titles and addresses.
    EXPECT_EQ(p["back"], "<a class=\"jev-btn secondary\" href=\"jevdomo://terms-quit\">Quit Jev</a>");
    EXPECT_EQ(p["primary"], "<a class=\"jev-btn primary\" href=\"jevdomo://terms-accept\">Accept</a>");

    // The values are escaped exactly once, while the tags of the why and scope blocks stay markup.
    // The heading of the scope block comes from the code and not from the description.
    const std::string body =
        "<p>New &lt;b&gt;rules&lt;/b&gt; &amp; more</p><p><b>Why.</b> Because.</p>|"
        "<section class=\"terms-part\"><h2>What a health report contains</h2><p>Versions &quot;and&quot; "
        "times</p></section>|<p>It stays &lt;stopped&gt;</p><i>2026-12-06</i><i>2026-12-06</i>";
    EXPECT_EQ(p["card"],
              "<div class=\"eyebrow\">Terms, version 2026-12-06</div><h1>The Jev terms have changed</h1>"
              "<p class=\"lead\">Ben &amp; &lt;Jev&gt; runs under these terms, so it needs your agreement to keep "
              "running. Here is what changed, in full; it stays stopped until you accept.</p><div class=\"body\">" +
                  body + "</div>");
}

TEST(TermsGate, WithoutADescriptionThePageFallsBackToTheBuiltInTexts) {
    Json p = jev::OnboardingShell::termsGatePayload({std::nullopt, "Jev", kVersion}, kTemplate);
    const std::string card = p["card"];
    EXPECT_NE(card.find("<div class=\"eyebrow\">Terms, version 2026-12-06</div>"), std::string::npos);
    // The "||" in the expected text shows that both optional blocks came out empty instead of as
    // empty elements.
    EXPECT_NE(card.find("<p>The Jev terms have changed since you last accepted them. The full terms say what Jev "
                        "does and what it sends.</p>||<p>Jev cannot be used without accepting the current terms."),
              std::string::npos)
        << card;
    EXPECT_EQ(card.find("Why."), std::string::npos);
    EXPECT_EQ(card.find("terms-part"), std::string::npos);

    // An empty template (or only white space) leaves the body block out.
    Json bare = jev::OnboardingShell::termsGatePayload({std::nullopt, "Jev", kVersion}, " \n\t");
    EXPECT_EQ(bare["card"].get<std::string>().find("class=\"body\""), std::string::npos);
    // Without the body block the lead paragraph is the last thing on the card.
    EXPECT_TRUE(bare["card"].get<std::string>().ends_with("until you accept.</p>"));
}

TEST(TermsGate, ShippedDescriptionAndBodyFitThisBuild) {
    jev::test::AppFixture f;
    auto& app = f.make();
    // The version is taken from the app and not from a constant, so raising the version of the
    // terms fails here until the shipped description is updated with it.
    auto change = jev::termsChangeInfo(JEV_TEST_RESOURCES_DIR, app.terms().version());
    ASSERT_TRUE(change.has_value()) << "TERMS-CHANGE.json must describe this build's terms";
    auto body = jev::readFile(std::filesystem::path(JEV_TEST_RESOURCES_DIR) / "terms-change-body.html");
    ASSERT_TRUE(body.has_value());
    // Looks at the raw file first. The search for leftovers in the filled card further down would
    // also pass if the file had lost a placeholder and silently dropped that text.
    for (const char* placeholder : {"__JEV_TERMS_WHAT__", "__JEV_TERMS_WHY_BLOCK__", "__JEV_TERMS_SCOPE_BLOCK__",
                                    "__JEV_TERMS_DECLINE__", "__JEV_TERMS_VERSION__"}) {
        EXPECT_NE(body->find(placeholder), std::string::npos) << placeholder;
    }
    const std::string card = jev::OnboardingShell::termsGatePayload({change, "Jev", app.terms().version()}, *body)["card"];
    EXPECT_EQ(card.find("__JEV_"), std::string::npos);
    EXPECT_NE(card.find("What a health report contains"), std::string::npos);

    // A resources folder without the description falls back.
    jev::test::TempDir empty;
    EXPECT_FALSE(jev::termsChangeInfo(empty.path(), app.terms().version()).has_value());
}
