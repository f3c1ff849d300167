/*
 * Decides whether the entries of the wizard's pages may go on, without storing or sending
 * anything. Each check returns at its first failure, so the operator sees one sentence at a time,
 * in the order the tests are written. The model step also picks how to finish once nothing is
 * refused.
 */
#include "setup/setup_entries.h"

#include <algorithm>

#include "app/text.h"

namespace jev::setup_entries {

namespace {

// The byte length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
    // For example, 0xc3 opens a two-byte sequence, while a lone continuation byte such as 0x80
    // counts as one.
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    if (lead >= 0xe0) return 3;
    if (lead >= 0xc2 && lead < 0xe0) return 2;
    return 1;
}

// True when every code point is neither "@" nor white space, and there is at least one.
bool plainRun(const std::string& s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size();) {
        // Clamped to what is left, so a sequence cut off at the end is not read past: a three-byte
        // lead as the last byte gives min(3, 1) = 1. The step is at least 1, so the loop ends.
        const std::size_t n = std::min(sequenceLength(static_cast<unsigned char>(s[i])), s.size() - i);
        const std::string_view cp(s.data() + i, n);
        if (cp == "@" || isBlank(cp)) return false;
        i += n;
    }
    return true;
}

}  // namespace

bool looksLikeEmail(const std::string& email) {
    const auto at = email.find('@');
    if (at == std::string::npos) return false;
    const std::string local = email.substr(0, at);
    const std::string domain = email.substr(at + 1);
    if (!plainRun(local) || !plainRun(domain)) return false;
    // Some dot with text on both sides (the runs around it hold no "@" or space, as checked above).
    for (std::size_t i = 1; i + 1 < domain.size(); ++i)
        if (domain[i] == '.') return true;
    // Reached when the only dots sit at the ends: ".com" and "com." fail, while "b.c" passes at
    // index 1.
    return false;
}

std::optional<std::string> accountRefusal(bool termsAccepted, const std::string& email, const std::string& password,
                                          const std::string& displayName) {
    if (!termsAccepted) return "Please agree to the Jev terms to continue.";
    if (!looksLikeEmail(email)) return "Add the email address you want to use when signing into " + displayName + ".";
    // The 8 is spelled out in the sentence, so changing kPasswordMinimum means changing the text
    // as well.
    if (characterCount(password) < kPasswordMinimum) return "Choose a Jev password with at least 8 characters.";
    return std::nullopt;
}

std::optional<std::string> identityRefusal(const std::string& operatorName, const std::string& jevName,
                                           const std::string& displayName) {
    if (operatorName.empty()) return "Add your name so " + displayName + " knows who it's talking to.";
    if (characterCount(operatorName) > kOperatorNameLimit) return "That name's a little long. Keep it under 80 characters.";
    if (jevName.empty()) return "Give your Jev a name. 'Jev' works well if you like it.";
    if (characterCount(jevName) > kJevNameLimit)
        return "Keep the Jev name to " + std::to_string(kJevNameLimit) + " characters or fewer.";
    return std::nullopt;
}

ModelStepDecision modelStepDecision(const ModelProbeIdentity& entered, bool checkRequired,
                                    const std::optional<ModelProbeIdentity>& verified, bool recoveryMode,
                                    bool keyVerified) {
    if (!ProviderPolicy::credentialSatisfied(entered.provider, entered.key, entered.baseURL))
        return {ProviderPolicy::missingCredentialMessage(entered.provider), ModelStepFinish::none};
    if (entered.model.empty()) return {"Choose a model to finish setup.", ModelStepFinish::none};
    // An empty `verified` also differs from `entered`, so a model that was never checked is
    // refused just like one changed after its check.
    if (checkRequired && verified != entered)
        return {"Wait for this model to return a successful answer before continuing.", ModelStepFinish::none};
    // Recovery is settled before the key is looked at, so it never ends in verifyKey.
    if (recoveryMode) return {std::nullopt, ModelStepFinish::recovery};
    if (ProviderPolicy::isKeyless(entered.provider) || keyVerified) return {std::nullopt, ModelStepFinish::submit};
    return {std::nullopt, ModelStepFinish::verifyKey};
}

// An unset value means on; "1" keeps it on, and "0" or even "true" turns it off.
bool telegramFeatureEnabled(const std::optional<std::string>& envValue) { return !envValue || *envValue == "1"; }

}  // namespace jev::setup_entries
