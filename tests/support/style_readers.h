#pragma once
// Small readers the style and logo tests share: base64, the declarations of a style sheet, and SVG elements.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace jev::test {

// Standard base64 with padding; throws on a character outside the alphabet.
std::string base64Decode(const std::string& text);

// Splits the body of a CSS rule at the semicolons that stand outside parentheses and quotes, and each
// declaration at its first colon; names and values trimmed.
std::vector<std::pair<std::string, std::string>> cssDeclarations(const std::string& body);

// Every element <tag .../> or <tag ...> in `svg`, as attribute maps, in document order.
std::vector<std::map<std::string, std::string>> svgElements(const std::string& svg, const std::string& tag);

// The payload of url("data:<mime>;base64,...") decoded, or "" when the value is no such URL.
std::string decodeDataURL(const std::string& cssValue, const std::string& mime);

}  // namespace jev::test
