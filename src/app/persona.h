#pragma once
// The operator's persona as the identity page and the state file give it: one of the known slugs, lower case.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace jev {

using Json = nlohmann::json;

// The slug the value names (trimmed, lower-cased); none for anything else.
std::optional<std::string> sanitizedPersona(const Json& value);
// The comma-separated slugs the value names, each once, in their order, without `excluding` and unknown pieces.
std::string sanitizedPersonaList(const Json& value, const std::string& excluding);

}  // namespace jev
