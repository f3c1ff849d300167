#pragma once
// The decisions of the check of a collected hosted key and of free credit with its waitlist, as functions of
// values: where a passed check goes, what a failed one pushes, what a refused claim says, when the free-place
// check is due and what the page hears. Pure; any thread.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/features/provider_policy.h"
#include "app/platform_words.h"
#include "models/jev_key_flow.h"

namespace jev {

namespace SponsoredKey {

inline constexpr const char* kPassedLog = "[jevs-model] the sponsored key answered the check";
inline constexpr const char* kHeldPrefix = "Sponsored credit isn't working yet. ";
inline constexpr double kRevealAfterSeconds = 4.0;

// An outcome counts only while the choice still has the provider and key that were checked.
bool outcomeStillCurrent(const ModelProbeIdentity& checked, const std::string& provider, const std::string& key);

// What a failed check pushes: "held" with the sentence behind a short lead-in and no reason from Settings,
// "unchecked" with the sentence and its reason otherwise.
struct FailurePush {
    std::string state, message, reason;
    bool operator==(const FailurePush&) const = default;
};
FailurePush failurePush(const JevKeyFlow::CheckFailure& failure, bool fromSettings);

// After a pass: Settings saves the key; the use-with page redraws; otherwise set-up goes on to its next step.
enum class AfterPass { saveFromSettings, redrawUseWith, nextStep };
AfterPass afterPass(bool fromSettings, const std::string& currentSetupPage);

// The next step goes on off the model step, or on it once the hosted-model consent is given.
bool goesOn(const std::string& currentSetupPage, bool consented);

// Once the runtime check is done: ask for the consent, install the runtime, or save the chosen model.
enum class Continuation { askConsent, install, save };
Continuation continuation(const std::string& provider, bool consented, bool modelStepInstalls);

}  // namespace SponsoredKey

namespace FreeCredit {

inline constexpr const char* kWaitlistKey = "jevFreeWaitlist";
inline constexpr const char* kSnoozedUntilKey = "jevModelCardSnoozedUntil";
inline constexpr const char* kNotificationID = "jev-free-place-ready";
inline constexpr const char* kNotificationTitle = "A free place is ready";
inline constexpr double kPlaceCheckEvery = 21600;  // six hours
inline constexpr double kCardSnooze = 259200;      // three days

inline constexpr const char* kConsentSentence = "Tick the box to agree before using free credit.";
inline const std::string kClaimLocalOnly =
    "Local only is on, so free credit cannot be used. Choose a model on " + PlatformWords::kThisComputer + " above.";
inline const std::string kJoinLocalOnly =
    "Local only is on, so Jev can't join the waitlist. Choose a model on " + PlatformWords::kThisComputer + " above.";
// Nothing on this computer holds an install token the web service knows (or it refused the one given).
inline constexpr const char* kCannotJoin =
    "This computer can't join the waitlist: Jev's website does not know this install. Choose your own model or "
    "key for now, or write to us.";
inline constexpr const char* kJoinUnreachable =
    "Jev couldn't reach its website to join the waitlist. Check your connection and try again, or choose your "
    "own model or key.";

// A refused claim's reason word and sentence.
struct Refusal {
    std::string reason, sentence;
    bool operator==(const Refusal&) const = default;
};
Refusal refusal(JevKeyFlow::Take::Kind kind);

// The waitlist record says a free place is ready (`place_ready` is the Boolean true).
bool placeReady(const std::optional<nlohmann::json>& waitlist);

// The free-place check may ask: set-up finished, on the waitlist, no place reported yet, a token held; and,
// unless forced, six hours or more since `checked_at` (0 when absent or not a number).
bool placeCheckDue(bool onboardingComplete, const std::optional<nlohmann::json>& waitlist, bool tokenHeld,
                   bool force, double now);

// The notice's body: "Switch <name> to it in Settings, AI models."
std::string notificationBody(const std::string& assistantName);

// window.jevOffer and window.jevWaitlist hear only the model step (and the offer, Settings too).
bool offerReachesPage(const std::string& currentSetupPage, bool fromSettings, bool webViewExists);
bool waitlistReachesPage(const std::string& currentSetupPage, bool webViewExists);

}  // namespace FreeCredit

}  // namespace jev
