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

// The text as a JSON string literal, quotes included, safe inside a script: line breaks (CR and LF), "<", ">",
// "&", U+2028 and U+2029 escaped; "\"\"" when it cannot be serialised.
std::string jsonStringLiteral(const std::string& text);

// For a single-quoted script string: backslashes doubled, quotes and line breaks escaped, "<" as \u003C, and CR,
// U+2028 and U+2029 escaped too, since a raw one ends the script's string and the whole script fails.
std::string singleQuotedScript(const std::string& text);

}  // namespace jev
