// The set-up object of the health report: each field within its value list, and what the facts and the
// application's state make of it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/setup_facts.h"
#include "reports/health_reading.h"

namespace jev {
namespace {

using Json = nlohmann::json;
using SetupReportFacts::ModelStep;
using SetupReportFacts::Stop;
using SetupReportFacts::ToolsScreen;

// The arguments are step, stop, tool talked, tools screen, page and model step, in that order,
// with optional switches last. A value outside its list is left out without an error, and the
// other fields are still reported.
TEST(SetupReportFields, EachFieldOnlyWithinItsList) {
    using SetupReportFacts::fields;
    struct Case {
        const char* what;
        Json got;
        Json expected;
    };
    // Compound fields stand or fall as a whole: a stop with a known place but the kind "disk-full"
    // yields nothing, not half a stop. The tool count is accepted at 40 and refused at 41 and at
    // -1. In the last row "hello" is dropped by its switch, while tool_talked stays.
    const std::vector<Case> cases = {
        {"nothing", fields(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
         Json::object()},
        {"a step", fields("your-model", {}, {}, {}, {}, {}), Json{{"step", "your-model"}}},
        {"not a step", fields("api-key", {}, {}, {}, {}, {}), Json::object()},
        {"a stop", fields({}, Stop{"unpack", "no-space"}, {}, {}, {}, {}),
         Json{{"stopped", {{"at", "unpack"}, {"kind", "no-space"}}}}},
        {"a stop of an unknown kind", fields({}, Stop{"unpack", "disk-full"}, {}, {}, {}, {}), Json::object()},
        {"a stop at an unknown place", fields({}, Stop{"kitchen", "quit"}, {}, {}, {}, {}), Json::object()},
        {"tool talked false", fields({}, {}, false, {}, {}, {}), Json{{"tool_talked", false}}},
        {"40 tools", fields({}, {}, {}, ToolsScreen{40, true}, {}, {}),
         Json{{"tools_screen", {{"found", 40}, {"continued", true}}}}},
        {"41 tools", fields({}, {}, {}, ToolsScreen{41, true}, {}, {}), Json::object()},
        {"-1 tools", fields({}, {}, {}, ToolsScreen{-1, false}, {}, {}), Json::object()},
        {"a set-up page", fields({}, {}, {}, {}, "surface-failures", {}), Json{{"page", "surface-failures"}}},
        {"another page", fields({}, {}, {}, {}, "updating", {}), Json::object()},
        {"a model step", fields({}, {}, {}, {}, {}, ModelStep{"own", "other", true, "key-refused"}),
         Json{{"model_step", {{"choice", "own"}, {"provider", "other"}, {"link_waiting", true}, {"check", "key-refused"}}}}},
        {"a model step with a free-text check", fields({}, {}, {}, {}, {}, ModelStep{"own", "openai", false, "boom"}),
         Json::object()},
        {"switched off", fields("hello", {}, true, {}, {}, {}, {.step = false}), Json{{"tool_talked", true}}},
    };
    // The row's name is printed on failure, as the compared objects alone would not tell which of
    // the many empty results went wrong.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// Here the same fields are derived from what was held during set-up together with the
// application's own state, and the latter can override the former.
TEST(SetupReportFields, FromTheFactsAndTheApplication) {
    struct Case {
        const char* what;
        SetupFactsHeld held;
        SetupAppFacts app;
        Json expected;
    };
    // The fullest set of facts; the others copy it or start empty, so that each case differs from
    // its neighbour in few things.
    SetupFactsHeld atModel;
    atModel.step = "your-model";
    atModel.page = "api-key";
    // A health reading is what turns tool_talked from absent into true or false: without one
    // nothing is known, so nothing is claimed.
    atModel.healthRead = true;
    atModel.toolsFound = 3;
    atModel.toolsContinued = true;
    atModel.stop = Stop{"api", "no-answer"};
    // Only the step and page change, so the missing model_step in its case comes from the step,
    // although a choice and provider are given.
    SetupFactsHeld atTools = atModel;
    atTools.step = "use-jev-with";
    atTools.page = "use-with";
    // No reading, tools or stop are set here, so the step is all that can be reported.
    SetupFactsHeld fresh;
    fresh.step = "welcome";
    SetupFactsHeld checked = atModel;
    // With no check held, as in atModel, the model step says "unchecked"; with this one it says
    // "too-slow".
    checked.modelCheck = "too-slow";

    // The provider is mapped before it is reported: "openai" is a listed name, "mistral" becomes
    // "other" and an empty one "none". The model step needs both the step "your-model" and a
    // choice that is not empty. Finished onboarding replaces the held step by "hello" and drops
    // page and model step, while the stop and the tools screen remain.
    const std::vector<Case> cases = {
        {"no health reading yet: no tool_talked", fresh, {}, Json{{"step", "welcome"}}},
        {"a reading without a check-in: false", atTools, {.modelChoice = "own", .provider = "openai"},
         Json{{"step", "use-jev-with"},
              {"page", "use-with"},
              {"tool_talked", false},
              {"tools_screen", {{"found", 3}, {"continued", true}}},
              {"stopped", {{"at", "api"}, {"kind", "no-answer"}}}}},
        {"the model step: unknown provider is other, check unchecked", atModel,
         {.toolTalkRemembered = true, .modelChoice = "own", .provider = "mistral"},
         Json{{"step", "your-model"},
              {"page", "api-key"},
              {"tool_talked", true},
              {"tools_screen", {{"found", 3}, {"continued", true}}},
              {"stopped", {{"at", "api"}, {"kind", "no-answer"}}},
              {"model_step", {{"choice", "own"}, {"provider", "other"}, {"link_waiting", false}, {"check", "unchecked"}}}}},
        {"an empty provider is none; the link is awaited", checked,
         {.modelChoice = "sponsored", .provider = "", .linkWaiting = true},
         Json{{"step", "your-model"},
              {"page", "api-key"},
              {"tool_talked", false},
              {"tools_screen", {{"found", 3}, {"continued", true}}},
              {"stopped", {{"at", "api"}, {"kind", "no-answer"}}},
              {"model_step", {{"choice", "sponsored"}, {"provider", "none"}, {"link_waiting", true}, {"check", "too-slow"}}}}},
        {"no choice: no model step", atModel, {.modelChoice = "", .provider = "openai"},
         Json{{"step", "your-model"},
              {"page", "api-key"},
              {"tool_talked", false},
              {"tools_screen", {{"found", 3}, {"continued", true}}},
              {"stopped", {{"at", "api"}, {"kind", "no-answer"}}}}},
        {"set-up complete: hello, no page, no model step", checked,
         {.onboardingComplete = true, .modelChoice = "own", .provider = "openai"},
         Json{{"step", "hello"},
              {"tool_talked", false},
              {"tools_screen", {{"found", 3}, {"continued", true}}},
              {"stopped", {{"at", "api"}, {"kind", "no-answer"}}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(setupFactFields(c.held, c.app), c.expected) << c.what;

    // The set-up object adds whether set-up is done and the model connector's state once seen.
    EXPECT_EQ(setupReport(fresh, {}), (Json{{"onboarded", false}, {"step", "welcome"}}));
    // The held step is still "welcome", yet "hello" is reported because onboarding is complete.
    // The first call gave no model state and so has no "model" key.
    EXPECT_EQ(setupReport(fresh, {.onboardingComplete = true, .modelState = "failing"}),
              (Json{{"onboarded", true}, {"model", "failing"}, {"step", "hello"}}));
}

TEST(SetupReportFields, ToolCheckIn) {
    // Wraps one id and detail as the array of checks a health answer carries, so a row varies only
    // what it tests.
    auto check = [](const Json& id, const Json& detail) { return Json::array({{{"id", id}, {"detail", detail}}}); };
    const Json seen = {{"talk", true}, {"last_seen_at", "2026-12-17T09:00:00Z"}};
    // A check-in needs an id that is text starting with "surface.", a talk that is the boolean
    // true and a last_seen_at that is not empty. The text "true" does not count, a numeric id is
    // passed over without throwing, and an empty list gives false.
    const std::vector<std::pair<Json, bool>> cases = {
        {check("surface.codex", seen), true},
        {check("surface.codex", {{"talk", true}, {"last_seen_at", ""}}), false},
        {check("surface.codex", {{"talk", true}}), false},
        {check("surface.codex", {{"talk", "true"}, {"last_seen_at", "x"}}), false},
        {check("source.codex", seen), false},
        {check(7, seen), false},
        {Json::array(), false},
    };
    for (const auto& [checks, in] : cases) EXPECT_EQ(SetupReportFacts::toolHasCheckedIn(checks), in) << checks.dump();
}

}  // namespace
}  // namespace jev
