/*
 * Settles what comes after a hosted-key check, a free-credit claim or a waitlist answer: the next
 * step, the words shown, and whether a page hears of it. Each function works from its arguments
 * alone and changes nothing, so the caller must pass the state as it stands at that moment and
 * carry out the answer itself. Page names such as "api-key" and "use-with" are compared as exact
 * text, so a renamed page must be renamed here too.
 */
#include "models/hosted_key_rules.h"

#include <nlohmann/json.hpp>

#include "app/text.h"

namespace jev {

namespace SponsoredKey {

// Both must match exactly: a key replaced while its check was running makes the outcome stale even
// if the provider is unchanged.
bool outcomeStillCurrent(const ModelProbeIdentity& checked, const std::string& provider, const std::string& key) {
    return checked.provider == provider && checked.key == key;
}

FailurePush failurePush(const JevKeyFlow::CheckFailure& failure, bool fromSettings) {
    if (fromSettings) return {"held", kHeldPrefix + failure.sentence, ""};
    return {"unchecked", failure.sentence, failure.reason};
}

AfterPass afterPass(bool fromSettings, const std::string& currentSetupPage) {
    // Settings is tested first, so a set-up page name that is still "use-with" cannot divert a
    // check that Settings began.
    if (fromSettings) return AfterPass::saveFromSettings;
    if (currentSetupPage == "use-with") return AfterPass::redrawUseWith;
    return AfterPass::nextStep;
}

bool goesOn(const std::string& currentSetupPage, bool consented) {
    return currentSetupPage != "api-key" || consented;
}

Continuation continuation(const std::string& provider, bool consented, bool modelStepInstalls) {
    // Consent comes before installing, so the hosted provider gets no install until it is given.
    // Other providers skip this test whatever `consented` says.
    if (provider == "jev" && !consented) return Continuation::askConsent;
    if (modelStepInstalls) return Continuation::install;
    return Continuation::save;
}

}  // namespace SponsoredKey

namespace FreeCredit {

Refusal refusal(JevKeyFlow::Take::Kind kind) {
    using K = JevKeyFlow::Take::Kind;
    switch (kind) {
        case K::full:
            return {"full", "The last free place went just before you pressed Next. Nothing was charged. Join the "
                            "waitlist, or choose your own model or key."};
        case K::heldElsewhere:
            return {"held_elsewhere", "This email already has free credit on another computer. Use your own model "
                                      "or key on this one."};
        case K::alreadyIssued:
            return {"already_issued", "Sponsored credit for that email was already handed out, and this Jev does not "
                                      "hold its key. Use your own model here, or write to us."};
        case K::paused:
            return {"paused", "Free credit is paused for now. Join the waitlist, or choose your own model or key."};
        case K::unknownInstall:
            return {"unknown_install", "Jev's website does not know this install, so it can't give it free credit. "
                                       "Choose your own model or key for now, or write to us."};
        // Neither kind has a refusal of its own. Both leave the switch for the general sentence,
        // whose reason word is empty.
        case K::issued:
        case K::failed:
            break;
    }
    return {"", "Jev could not reach its website just now. Check your connection and try again, or use your own "
                "model instead."};
}

bool placeReady(const std::optional<nlohmann::json>& waitlist) {
    if (!waitlist || !waitlist->is_object()) return false;
    const auto ready = waitlist->find("place_ready");
    // The type test must precede get<bool>(), which throws on a value of another type. A "true"
    // string or a 1 therefore reads as not ready.
    return ready != waitlist->end() && ready->is_boolean() && ready->get<bool>();
}

bool placeCheckDue(bool onboardingComplete, const std::optional<nlohmann::json>& waitlist, bool tokenHeld,
                   bool force, double now) {
    // These conditions bind a forced check too: `force` skips only the waiting time.
    if (!onboardingComplete || !waitlist || !waitlist->is_object() || placeReady(waitlist) || !tokenHeld)
        return false;
    if (force) return true;
    const auto at = waitlist->find("checked_at");
    const double checkedAt = at != waitlist->end() && at->is_number() ? at->get<double>() : 0;
    // With `checked_at` 1000, the check is not due at 22599 (21599 seconds gone) and is due at
    // 22600, when exactly 21600 have passed.
    return !(now - checkedAt < kPlaceCheckEvery);
}

std::string notificationBody(const std::string& assistantName) {
    // A name made only of blanks counts as empty, so the sentence falls back to "Jev".
    std::string name = trimWhitespaceAndNewlines(assistantName);
    if (name.empty()) name = "Jev";
    return "Switch " + name + " to it in Settings, AI models.";
}

bool offerReachesPage(const std::string& currentSetupPage, bool fromSettings, bool webViewExists) {
    return (currentSetupPage == "api-key" || fromSettings) && webViewExists;
}

bool waitlistReachesPage(const std::string& currentSetupPage, bool webViewExists) {
    return currentSetupPage == "api-key" && webViewExists;
}

}  // namespace FreeCredit

}  // namespace jev
