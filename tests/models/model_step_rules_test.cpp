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
        bool hostedReady;
        const char* panel;
    } choices[] = {
        {"waitlist", "anthropic", true, "waitlist"}, {"", "custom", true, "local"},   {"", "ollama", true, "local"},
        {"", "lmstudio", true, "local"},             {"", "jev", true, "sponsored"},  {"", "openrouter", true, "own"},
        {"", "somethingelse", true, "own"},
        // Without a hosted model to take, the first run (provider "jev" by default) opens on a model server of
        // this computer; a way the operator picked stays picked, and the other providers keep their own way.
        {"", "jev", false, "local"},                 {"", "anthropic", false, "own"}, {"", "ollama", false, "local"},
        {"own", "jev", false, "own"},                {"sponsored", "jev", false, "sponsored"},
    };
    for (const auto& c : choices)
        EXPECT_EQ(model_step_rules::modelChoiceOnPage(c.remembered, c.provider, c.hostedReady), c.panel)
            << c.remembered << "/" << c.provider << "/" << c.hostedReady;

}

}  // namespace
}  // namespace jev
