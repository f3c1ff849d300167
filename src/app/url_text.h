#pragma once
// Text placed inside a URL.
#include <optional>
#include <string>
#include <string_view>

namespace jev {

// Percent-encodes everything outside the RFC 3986 unreserved set.
std::string percentEncode(std::string_view text);
// Percent-encodes every byte except ASCII letters, digits and the characters of `alsoKept`.
std::string percentEncodeKeeping(std::string_view text, std::string_view alsoKept);
// Decodes every "%" and two hex digits once; none when an escape is anything else or decodes to a NUL byte.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace jev
