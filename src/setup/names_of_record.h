#pragma once
// Pure rules of the names of record and of the stack rename.
#include <optional>
#include <string>

namespace jev::names_of_record {

// An address the admin account may take: "x@y.z" with no "@" or white space in any part.
bool looksLikeEmail(const std::string& address);

// The Compose project name rule: 2-40 characters, a-z first, a-z or 0-9 last, a-z, 0-9 or "-" between.
bool validStackName(const std::string& name);

// The rename dialog's informative text: the problem (when given), two line feeds, then the explanation.
std::string renameStackExplanation(const std::string& name, const std::string& current,
                                   const std::optional<std::string>& problem);

// The problem sentence for a typed name that does not follow the rule.
std::string stackNameProblem(const std::string& typed);

}  // namespace jev::names_of_record
