// The decisions of the collected key's check and of free credit, as tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "models/hosted_key_rules.h"

using Json = nlohmann::json;

namespace jev {
namespace {

// The first argument outranks the page: "use-with" gives saveFromSettings when it is true and
// redrawUseWith when it is false. Without it, a page that is not "use-with", even an empty name,
// falls to nextStep.
TEST(HostedKeyRules, WhereAPassGoesAndWhenTheNextStepGoesOn) {
    using SponsoredKey::AfterPass;
    EXPECT_EQ(SponsoredKey::afterPass(true, "use-with"), AfterPass::saveFromSettings);
    EXPECT_EQ(SponsoredKey::afterPass(false, "use-with"), AfterPass::redrawUseWith);
    EXPECT_EQ(SponsoredKey::afterPass(false, "api-key"), AfterPass::nextStep);
    EXPECT_EQ(SponsoredKey::afterPass(false, ""), AfterPass::nextStep);

    // On "api-key" the second argument decides whether the step goes on, while "use-with" goes on
    // even when it is false.
    EXPECT_FALSE(SponsoredKey::goesOn("api-key", false));
    EXPECT_TRUE(SponsoredKey::goesOn("api-key", true));
    EXPECT_TRUE(SponsoredKey::goesOn("use-with", false));

    using SponsoredKey::Continuation;
    // Consent is settled before the other choice: "jev" without it gives askConsent whether
    // installs is true or false. Once consent is given, installs picks between install and save.
    // The "openai" rows have no consent either, yet go straight to that choice.
    struct Row {
        std::string provider;
        bool consented, installs;
        Continuation expected;
    } rows[] = {
        {"jev", false, false, Continuation::askConsent}, {"jev", false, true, Continuation::askConsent},
        {"jev", true, true, Continuation::install},      {"jev", true, false, Continuation::save},
        {"openai", false, true, Continuation::install},  {"openai", false, false, Continuation::save},
    };
    // All rows share one assertion line, so the streamed values are what tell a failing row from
    // the others.
    for (const Row& r : rows)
        EXPECT_EQ(SponsoredKey::continuation(r.provider, r.consented, r.installs), r.expected)
            << r.provider << " " << r.consented << " " << r.installs;
}

TEST(HostedKeyRules, AnOutcomeCountsOnlyForTheSameProviderAndKey) {
    // Only provider and key are handed over for comparison, so a change of address or model alone
    // cannot make an outcome stale through this call.
    const ModelProbeIdentity checked{"jev", "jk-1", "https://a.example/v1", "jev-chat"};
    EXPECT_TRUE(SponsoredKey::outcomeStillCurrent(checked, "jev", "jk-1"));
    EXPECT_FALSE(SponsoredKey::outcomeStillCurrent(checked, "jev", "jk-2"));
    EXPECT_FALSE(SponsoredKey::outcomeStillCurrent(checked, "openai", "jk-1"));
}

TEST(HostedKeyRules, AFailedCheckIsHeldForSettingsAndUncheckedElsewhere) {
    const JevKeyFlow::CheckFailure failure{"It did not answer the check.", "check_failed"};
    // The flag changes all three parts: the sentence gains its sponsored credit opening and the
    // code is emptied. With false, sentence and code pass through unchanged.
    EXPECT_EQ(SponsoredKey::failurePush(failure, true),
              (SponsoredKey::FailurePush{"held", "Sponsored credit isn't working yet. It did not answer the check.", ""}));
    EXPECT_EQ(SponsoredKey::failurePush(failure, false),
              (SponsoredKey::FailurePush{"unchecked", "It did not answer the check.", "check_failed"}));
}

TEST(HostedKeyRules, EachRefusedClaimHasItsReason) {
    using K = JevKeyFlow::Take::Kind;
    // Only the opening of each sentence is held here, so its tail may be reworded without touching
    // the table. The reason must match in full, and is empty for a plain failure.
    struct Row {
        K kind;
        std::string reason, starts;
    } rows[] = {
        {K::full, "full", "The last free place went just before you pressed Next."},
        {K::heldElsewhere, "held_elsewhere", "This email already has free credit on another computer."},
        {K::alreadyIssued, "already_issued", "Sponsored credit for that email was already handed out"},
        {K::paused, "paused", "Free credit is paused for now."},
        {K::unknownInstall, "unknown_install", "Jev's website does not know this install"},
        {K::failed, "", "Jev could not reach its website just now."},
    };
    for (const Row& r : rows) {
        const FreeCredit::Refusal refusal = FreeCredit::refusal(r.kind);
        EXPECT_EQ(refusal.reason, r.reason);
        // rfind with position 0 can match only at the very start, so this is a prefix test: 0
        // means the sentence opens that way, npos that it does not.
        EXPECT_EQ(refusal.sentence.rfind(r.starts, 0), 0u) << refusal.sentence;
    }
}

TEST(HostedKeyRules, TheFreePlaceCheckWaitsSixHoursAndStopsOnceAPlaceIsReported) {
    // The clock is passed in, which makes the edge exact: six hours are 21600 seconds, so an age
    // of 21599 is not yet due and 21600 is.
    const double now = 1'000'000;
    // force lifts the wait and nothing else: a reported place, unfinished set-up, a missing or
    // malformed waitlist and a missing token each still answer false. Badly typed fields count as
    // absent, so "yesterday" reads as never checked and the string "true" does not count as a
    // reported place.
    struct Row {
        const char* what;
        bool complete;
        std::optional<Json> waitlist;
        bool token, force, due;
    } rows[] = {
        {"21599 s after the last check", true, Json{{"checked_at", now - 21599}}, true, false, false},
        {"21600 s after the last check", true, Json{{"checked_at", now - 21600}}, true, false, true},
        {"forced within six hours", true, Json{{"checked_at", now - 10}}, true, true, true},
        {"never checked", true, Json::object(), true, false, true},
        {"a checked_at that is no number", true, Json{{"checked_at", "yesterday"}}, true, false, true},
        {"a place already reported", true, Json{{"place_ready", true}}, true, true, false},
        {"place_ready not a Boolean", true, Json{{"place_ready", "true"}, {"checked_at", 0}}, true, false, true},
        {"set-up unfinished", false, Json::object(), true, true, false},
        {"not on the waitlist", true, std::nullopt, true, true, false},
        {"a waitlist that is no object", true, Json::array(), true, true, false},
        {"no install token", true, Json::object(), false, true, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FreeCredit::placeCheckDue(r.complete, r.waitlist, r.token, r.force, now), r.due) << r.what;
}

TEST(HostedKeyRules, TheNoticeNamesTheAssistantAndThePagesHearOnlyTheirStep) {
    // The name is trimmed before it goes into the sentence, and one that is blank after trimming
    // is replaced by Jev.
    EXPECT_EQ(FreeCredit::notificationBody("  Atlas \n"), "Switch Atlas to it in Settings, AI models.");
    EXPECT_EQ(FreeCredit::notificationBody(" \n"), "Switch Jev to it in Settings, AI models.");

    // The same "api-key" page appears with the last flag true and false, and the offer is held
    // back in the latter. The empty page name gets the offer here with both flags true, but the
    // waitlist call below refuses it.
    EXPECT_TRUE(FreeCredit::offerReachesPage("api-key", false, true));
    EXPECT_TRUE(FreeCredit::offerReachesPage("", true, true));
    EXPECT_FALSE(FreeCredit::offerReachesPage("use-with", false, true));
    EXPECT_FALSE(FreeCredit::offerReachesPage("api-key", true, false));
    EXPECT_TRUE(FreeCredit::waitlistReachesPage("api-key", true));
    EXPECT_FALSE(FreeCredit::waitlistReachesPage("", true));
}

}  // namespace
}  // namespace jev
