#pragma once
// Scrubbing of local file-system paths from what leaves the machine. A path inside one of the application's
// own well-known places (the bundle, the support folder, the runtime's deploy folder and its packages, API,
// MCP, service and route code) shrinks to its last component; any other path becomes "[path]". Pure
// functions, safe on any thread.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace jev {

using Json = nlohmann::json;

// Replaces the paths in one text.
std::string redactedPaths(std::string_view text);
// The same shape with every text and every object key passed through redactedPaths; numbers, Booleans and
// nulls unchanged. When two keys redact to the same text, the later one (in key order) wins.
Json redactedForTransport(const Json& value);

}  // namespace jev
