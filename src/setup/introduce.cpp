/*
 * Reads the introduction form's message into trimmed entries and finds the first rule they break.
 * entriesOf runs first, and firstProblem relies on its trimming: it tests for emptiness and length
 * without trimming again.
 */
#include "setup/introduce.h"

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "setup/names_of_record.h"

namespace jev {

namespace introduce {
namespace {

// A missing key, a value of another type and a body that is not an object all end as "", so
// firstProblem needs no case of its own for them.
std::string clean(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return "";
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? trimWhitespaceAndNewlines(it->get<std::string>()) : "";
}

}  // namespace

Entries entriesOf(const nlohmann::json& body) {
    Entries e{clean(body, "operatorName"), clean(body, "jevName"), clean(body, "adminEmail"), clean(body, "adminPassword")};
    // The assistant's name alone has a default; the other entries stay empty and are reported by
    // firstProblem.
    if (e.jevName.empty()) e.jevName = "Jev";
    return e;
}

// The checks run from top to bottom and the first failure returns, so their order decides which
// sentence is shown. A Jev name of 10 characters passes and one of 11 does not.
std::optional<std::string> firstProblem(const Entries& e, bool termsAccepted, const std::string& displayName) {
    if (e.operatorName.empty()) return "Add your name so " + displayName + " knows who it's talking to.";
    if (characterCount(e.operatorName) > 80) return std::string("That name's a little long. Keep it under 80 characters.");
    if (characterCount(e.jevName) > 10) return std::string("Keep the Jev name to 10 characters or fewer.");
    if (!names_of_record::looksLikeEmail(e.adminEmail))
        return "Add the email address you want to use when signing into " + displayName + ".";
    if (characterCount(e.adminPassword) < 8) return std::string("Choose a Jev password with at least 8 characters.");
    if (!termsAccepted) return std::string("Please agree to the Jev terms to continue.");
    return std::nullopt;
}

}  // namespace introduce

}  // namespace jev
