#pragma once
// The assistant's name as texts and programs use it: the stored name trimmed, and the slug that becomes the MCP
// server name and the runtime's server name.
#include <string>
#include <string_view>

namespace jev {

// The stored name trimmed of white space and newlines, or "Jev" when that leaves nothing.
std::string effectiveJevName(std::string_view jevName);
// Lower-cased; every run of characters that are not letters, marks or numbers (of any script) becomes one "-";
// "-" trimmed at both ends; "jev" when nothing is left.
std::string slugify(std::string_view text);
// The key of the application's MCP entry in every tool: the slug of the effective name.
std::string serverNameFor(std::string_view jevName);

}  // namespace jev
