#pragma once
// Text made safe to stand inside an HTML page or a script in it.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace jev {

using Json = nlohmann::json;

// "&" -> "&amp;" first, then "<", ">" and the double quote.
std::string escapeHTML(std::string_view text);

// Serialises a JSON value so that it can stand inside a <script> element or a JavaScript call: "<", ">",
// "&", U+2028 and U+2029 are written as \u escapes.
std::string jsonForScript(const Json& value);

}  // namespace jev
