#pragma once
// JSON as the application writes its files.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace jev {

using Json = nlohmann::json;

// Pretty-printed JSON with sorted keys (nlohmann keeps keys sorted); invalid UTF-8 becomes U+FFFD.
std::string prettyJson(const Json& value);

}  // namespace jev
