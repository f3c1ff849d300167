// The model step's own words and choices: the first reading's time and the choice panel it opens on.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "models/model_step_rules.h"

namespace jev {
namespace {

TEST(ModelStepRules, TheFirstReadingsTimeInWords) {
    struct Row {
        double check;
        std::optional<std::string> target;
        const char* phrase;
    } rows[] = {
        {0, std::nullopt, "about five minutes"},      {10, std::nullopt, "about five minutes"},
        {40, std::nullopt, "about eight minutes"},    {2, std::nullopt, "about three minutes"},
        {0, "0", ""},                                 {0, "-5", ""},
        {0, "nonsense", "about five minutes"},        {0, "29", "under a minute"},
        {0, "30", "about one minute"},                {0, "5400", "about 90 minutes"},
        {0, "5430", "about 2 hours"},                 {0, "660", "about 11 minutes"},
        {0, " 120 ", "about two minutes"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(model_step_rules::firstLightPhrase(r.check, r.target), r.phrase) << r.check << " " << r.target.value_or("-");
}

TEST(ModelStepRules, TheChoicePanelTheStepOpensOn) {
    struct Choice {
        const char* remembered;
        const char* provider;
        const char* panel;
    } choices[] = {
        {"waitlist", "anthropic", "waitlist"}, {"waitlist", "jev", "waitlist"}, {"", "custom", "local"},
        {"", "ollama", "local"},               {"", "lmstudio", "local"},       {"", "jev", "sponsored"},
        {"", "openrouter", "own"},             {"", "somethingelse", "own"},    {"", "", "own"},
        // Names are compared exactly: another spelling of the hosted provider is just another provider.
        {"", "Jev", "own"},                    {"", "jev ", "own"},
        // A way the operator picked stays picked, whatever the provider.
        {"own", "jev", "own"},                 {"local", "jev", "local"},       {"sponsored", "ollama", "sponsored"},
    };
    for (const auto& c : choices)
        EXPECT_EQ(model_step_rules::modelChoiceOnPage(c.remembered, c.provider), c.panel) << c.remembered << "/" << c.provider;
}

}  // namespace
}  // namespace jev
