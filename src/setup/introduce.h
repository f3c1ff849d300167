#pragma once
// The introduction's checks: the operator's and the assistant's names, the account and the terms, in the order
// the page reports them.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace jev::introduce {

struct Entries {
    std::string operatorName;
    std::string jevName;  // "Jev" when left empty
    std::string adminEmail;
    std::string adminPassword;
};

// The clean values of the message: each a String trimmed of white space and line breaks, "" otherwise.
Entries entriesOf(const nlohmann::json& body);

// The first rule the entries break, as the sentence the page shows; none when they pass. `displayName` is the
// assistant's name as texts use it.
std::optional<std::string> firstProblem(const Entries& entries, bool termsAccepted, const std::string& displayName);

}  // namespace jev::introduce
