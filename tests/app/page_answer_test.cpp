// The answers of rows to the page in the main window: the page's own function is called only when the page
// defines it, with arguments that cannot leave the script; offers and questions hear only an exact true.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>

#include "app/page_answer.h"
#include "platform/main_loop.h"
#include "shell/bridge_fixture.h"

using Json = nlohmann::json;

TEST(PageAnswer, CallsThePagesOwnFunctionWithScriptSafeArguments) {
    jev::test::BridgeFixture f;
    jev::PageAnswer& toPage = f.shell->pageAnswer();
    const struct {
        std::vector<Json> arguments;
        const char* script;
    } cases[] = {
        {{}, "window.jevX && window.jevX();"},
        {{true}, "window.jevX && window.jevX(true);"},
        {{false, "why"}, R"(window.jevX && window.jevX(false, "why");)"},
        {{Json{{"text", "</script><b>&\u2028"}}},
         R"(window.jevX && window.jevX({"text":"\u003c/script\u003e\u003cb\u003e\u0026\u2028"});)"},
        {{nullptr}, "window.jevX && window.jevX(null);"},
    };
    for (const auto& c : cases) {
        toPage.answerWith("jevX", c.arguments);
        EXPECT_EQ(f.lastScript(), c.script);
    }
    // answer() passes one value, so this array stays the single argument `[1,2]`; answerWith()
    // above spreads its vector over separate arguments.
    toPage.answer("jevX", Json::array({1, 2}));
    EXPECT_EQ(f.lastScript(), "window.jevX && window.jevX([1,2]);");
}

TEST(PageAnswer, OffersAndQuestionsHearOnlyAnExactTrue) {
    const struct {
        jev::ScriptResult result;
        bool heard;
    } cases[] = {
        {jev::ScriptResult::value("true"), true},
        {jev::ScriptResult::value("false"), false},
        {jev::ScriptResult::value("\"true\""), false},
        {jev::ScriptResult::value("null"), false},
        {jev::ScriptResult::failure("ReferenceError"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result.json + " " + c.result.error);
        jev::test::BridgeFixture f;
        jev::PageAnswer& toPage = f.shell->pageAnswer();
        // Empty means that no callback has come yet, which a plain bool could not tell from a
        // false answer.
        std::optional<bool> taken, yes;
        f.script.answerScript("jevOffered", c.result);
        toPage.offer("jevOffered", {Json{{"a", 1}}}, [&](bool t) { taken = t; });
        f.script.answerScript("jevAsked", c.result);
        toPage.ask("jevAsked", {}, [&](bool y) { yes = y; });
        // `taken && yes` asks whether both optionals hold a value, not whether the values are
        // true, so false answers end the wait too.
        jev::pumpMainUntil([&] { return taken && yes; });
        EXPECT_EQ(taken, c.heard);
        EXPECT_EQ(yes, c.heard);
        const auto& scripts = f.view().scripts();
        ASSERT_GE(scripts.size(), 2u);
        // The comma expression makes an offer true once the function was called, whatever it
        // returns, while a question below passes on the function's own result.
        EXPECT_EQ(scripts[scripts.size() - 2], R"(window.jevOffered ? (window.jevOffered({"a":1}), true) : false)");
        EXPECT_EQ(scripts.back(), "window.jevAsked ? window.jevAsked() : false");
    }
}
