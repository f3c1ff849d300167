#pragma once
// Citation links: jevdomo://memory/<id>, jevdomo://memory/<name>:<id> and jevdomo://source/<identifier>[?p=<n>]
// point at one memory or one source document of the runtime. They become a location inside the compact page
// (a fragment such as "#m/42" or "#src/<identifier>?p=3"), and a page already loaded is moved there by a script.
#include <optional>
#include <string>

namespace jev::LanternCite {

// 1 to 18 characters, all ASCII digits.
bool isId(const std::string& text);
// 1 to 64 characters, each an ASCII letter or digit, ".", "_" or "-".
bool isJevName(const std::string& text);
// The citation's location, or none when the address is not a citation.
std::optional<std::string> route(const std::string& url);
// "location.hash = '<location>'; true", with only ASCII letters, digits and "._:/#?=-" of the location kept, so
// that the text can never leave its single-quoted string.
std::string openScript(const std::string& location);

}  // namespace jev::LanternCite
