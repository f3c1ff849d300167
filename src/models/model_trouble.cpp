/*
 * Sorts a failed model call into one kind of trouble and words it for the operator. The status and
 * the reply text go through an ordered list of tests in which the first match wins, and the
 * resulting kind is then turned into a name, a hyphenated page word or a full sentence. Provider
 * ids pass through one normalizing step before they are looked up, and an id without a label gets
 * general wording instead of an error. The advice after a stopped reading is separate: it starts
 * from a cause word, not from the kinds sorted here.
 */
#include "models/model_trouble.h"

#include <array>
#include <cctype>

#include "app/platform_words.h"
#include "app/text.h"

namespace jev {

namespace ModelTroubles {

namespace {

// Entries in these three lists must be lower case, because they are searched for in lower-cased
// text. They match anywhere in it, so a short entry such as "billing" catches each reply that
// mentions the word, whatever its status.
constexpr std::array<const char*, 13> kNoCreditWords = {
    "credit balance is too low", "insufficient_quota", "insufficient quota", "exceeded your current quota",
    "billing", "payment required", "purchase credits", "insufficient credits", "insufficient_balance",
    "insufficient balance", "insufficient funds", "billing_not_active", "account is not active"};
constexpr std::array<const char*, 11> kKeyWords = {
    "invalid_api_key", "invalid api key", "incorrect api key", "invalid x-api-key", "authentication_error",
    "authentication failed", "invalid_authentication", "api key not valid", "api_key_invalid",
    "no auth credentials", "unauthenticated"};
constexpr std::array<const char*, 12> kWrongModelWords = {
    "model_not_found", "model not found", "not_found_error", "does not exist or you do not have access",
    "not have access to model", "is not a valid model", "invalid model", "no such model", "unknown model",
    "no endpoints found", "is not found for api version", "model_not_available"};

// The array size is a template parameter so that lists of different lengths can share one search.
// Empty text matches none of the phrases.
template <std::size_t N>
bool containsAny(const std::string& text, const std::array<const char*, N>& phrases) {
    for (const char* phrase : phrases)
        if (text.find(phrase) != std::string::npos) return true;
    return false;
}

std::string normalized(const std::string& provider) { return toLowerAscii(trimWhitespaceAndNewlines(provider)); }

}  // namespace

// The order of the tests is the rule here: credit comes before key, key before model, and phrases
// before most statuses. Moving a test changes which advice the operator gets for replies that fit
// more than one.
ModelTrouble cause(long status, const std::optional<std::string>& body, bool noAnswer) {
    if (status == 0 || noAnswer) return ModelTrouble::unreachable;
    std::string text = body ? body->substr(0, 4000) : std::string();
    // A body that is not valid UTF-8 is dropped whole, and the status alone then decides. For
    // example, a 401 with such a body is still keyRefused.
    text = isValidUtf8(text) ? toLowerUnicode(text) : std::string();
    // Credit is tested before the key, so a 401 whose body says "insufficient_quota" tells the
    // operator to top up, not to replace a working key.
    if (status == 402 || containsAny(text, kNoCreditWords)) return ModelTrouble::noCredit;
    if (status == 401 || containsAny(text, kKeyWords)) return ModelTrouble::keyRefused;
    if (containsAny(text, kWrongModelWords)) return ModelTrouble::wrongModel;
    // Reached only when no phrase matched, so a 200 that carries an error text such as "model not
    // found" is still reported as that error, and a 200 without one counts as silent.
    if (status >= 200 && status <= 299) return ModelTrouble::silent;
    if (status == 404) return ModelTrouble::wrongModel;
    // A bare 429 or a server error is treated as passing trouble, with advice to try again. A 429
    // that says "exceeded your current quota" has already left as noCredit.
    if (status == 408 || status == 425 || status == 429 || status >= 500) return ModelTrouble::unreachable;
    if (status == 400 || status == 413 || status == 422) return ModelTrouble::requestRefused;
    // What is left, such as a 403 or a redirect without a known phrase, has no certain reason.
    return ModelTrouble::unclear;
}

std::string caseName(ModelTrouble trouble) {
    switch (trouble) {
        case ModelTrouble::keyRefused: return "keyRefused";
        case ModelTrouble::noCredit: return "noCredit";
        case ModelTrouble::wrongModel: return "wrongModel";
        case ModelTrouble::unreachable: return "unreachable";
        case ModelTrouble::requestRefused: return "requestRefused";
        case ModelTrouble::unclear: return "unclear";
        case ModelTrouble::silent: return "silent";
    }
    // Reached only by a value outside the enum. With no default in the switch, compilers can warn
    // when a new kind is added but not named.
    return "unclear";
}

// Derived from caseName, so a new kind gets its page word without a second table, and renaming a
// case there changes the word the page receives.
std::string kindWord(ModelTrouble trouble) {
    const std::string name = caseName(trouble);
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        // A hyphen goes in where a lower-case letter is followed by an upper-case one. In
        // "keyRefused" the y is followed by R, which gives "key-refused"; "silent" has no such
        // place and stays as it is.
        if (std::islower(static_cast<unsigned char>(c)) && i + 1 < name.size() &&
            std::isupper(static_cast<unsigned char>(name[i + 1])))
            out.push_back('-');
    }
    return out;
}

std::optional<std::string> label(const std::string& provider) {
    const std::string p = normalized(provider);
    if (p == "anthropic") return "Anthropic";
    if (p == "openai") return "OpenAI";
    if (p == "google") return "Google";
    if (p == "openrouter") return "OpenRouter";
    if (p == "opencode") return "OpenCode Zen";
    return std::nullopt;
}

// OpenRouter and OpenCode Zen have a label but no place here, so the sentence for them says to top
// up "with them".
std::optional<std::string> topUp(const std::string& provider) {
    const std::string p = normalized(provider);
    if (p == "anthropic") return "the Anthropic Console";
    if (p == "openai") return "OpenAI's billing settings";
    if (p == "google") return "Google AI Studio";
    return std::nullopt;
}

std::string sentence(ModelTrouble trouble, const std::string& provider, const std::string& model,
                     const std::string& name) {
    const auto l = label(provider);
    // The two forms differ only in the capital of the fallback, for use at the start of a sentence
    // or inside one.
    const std::string start = l ? *l : "Your model provider";
    const std::string inside = l ? *l : "your model provider";
    switch (trouble) {
        case ModelTrouble::keyRefused:
            if (l) return *l + " refused this key. Check it was copied whole, or paste a new one from your " + *l + " account.";
            return "Your model provider refused this key. Check it was copied whole, or paste a new one.";
        case ModelTrouble::noCredit:
            if (l) {
                // "openai" names both the account and the billing settings. "openrouter" has no
                // place, so it falls through to "Your account with OpenRouter is out of credit".
                if (const auto place = topUp(provider))
                    return "Your " + *l + " account is out of credit. Top it up in " + *place + ", then try again.";
            }
            return "Your account with " + inside + " is out of credit. Top it up with them, then try again.";
        case ModelTrouble::wrongModel:
            return start + " does not offer " + model + " on this key. Choose another model from the list.";
        case ModelTrouble::unreachable:
            return name + " got no answer from " + inside + " just now. Check your internet connection, then try again.";
        case ModelTrouble::requestRefused:
            return start + " turned down " + name +
                   "'s test question. That part is ours to fix. To carry on now, choose another model.";
        case ModelTrouble::unclear:
            return start + " said no without saying why. Paste the key again first. If that changes nothing, choose another model.";
        case ModelTrouble::silent:
            return model + " answered with nothing at all. Choose another model.";
    }
    return "";
}

}  // namespace ModelTroubles

namespace ModelAdvice {

// Each branch's text must end with a space, because the closing sentence is joined straight onto
// it. The sponsored flag matters only for "auth", where the operator has no key of their own to
// check.
std::string afterReading(const std::string& cause, bool sponsored, const std::string& name) {
    std::string advice;
    if (cause == "auth" && !sponsored)
        advice = "Your model provider refused the key, so nothing could be read. Check the key, or choose another model. ";
    else if (cause == "auth")
        advice = "Sponsored credit isn't working yet: its key was refused, so nothing could be read. Send yourself a new "
                 "link, or choose your own model or key. ";
    else if (cause == "billing")
        advice = "Your model provider says this account has no credit left. Top up with them, or choose another model. ";
    else if (cause == "allowance")
        advice = "This month's sponsored credit is used up. Choose your own model or key, or wait for it to renew. ";
    else if (cause == "unreachable")
        advice = name + " could not reach the model. If it runs on " + PlatformWords::kThisComputer +
                 ", check it's started, or choose another model. ";
    else if (cause == "model")
        advice = "The model " + name + " is set to use isn't available on this key. Choose another model. ";
    else if (cause == "server_error")
        advice = "Your model's server kept turning chats down with a server error, so nothing more could be read. That "
                 "usually means it can't take requests this size right now. Try again later, or choose another model. "
                 "If you run the server, give the model more room. ";
    else
        advice = "Pick a faster model. A smaller local model, or a cloud model like Anthropic or OpenAI, will read your "
                 "conversations much quicker. ";
    return advice + name + " keeps what it already has.";
}

}  // namespace ModelAdvice

}  // namespace jev
