#pragma once
// Text placed inside a URL.
#include <string>
#include <string_view>

namespace jev {

// Percent-encodes everything outside the RFC 3986 unreserved set.
std::string percentEncode(std::string_view text);

}  // namespace jev
