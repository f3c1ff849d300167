/*
 * Dumps JSON with two-space indentation, leaving non-ASCII text unescaped.
 */
#include "app/pretty_json.h"

#include <nlohmann/json.hpp>

namespace jev {

std::string prettyJson(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace jev
