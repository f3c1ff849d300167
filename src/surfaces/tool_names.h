#pragma once
// The small naming functions that all surface code shares: the assistant's name as texts use it, the slug that
// becomes the MCP server name, set-up titles and logos, and the joining of tool names into one phrase.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace jev {

// The stored name trimmed of white space and newlines, or "Jev" when that leaves nothing.
std::string effectiveJevName(std::string_view jevName);
// Lower-cased; every run of characters that are not letters, marks or numbers (of any script) becomes one "-";
// "-" trimmed at both ends; "jev" when nothing is left.
std::string slugify(std::string_view text);
// The key of the application's MCP entry in every tool: the slug of the effective name.
std::string serverNameFor(std::string_view jevName);

// The tool's title in the set-up pages.
std::string setupToolName(std::string_view surface);
// The surface whose logo a set-up option shows: in the list "surfaces" the option's id itself; in a list of
// history sources its mapped surface (`sourceToSurface`), or the id unchanged when it has none.
std::string optionLogoSurface(const std::string& optionID, std::string_view listName,
                              const std::map<std::string, std::string>& sourceToSurface);
// "", "A", "A or B", "A, B, or C".
std::string joinSurfaceLabels(const std::vector<std::string>& names);

}  // namespace jev
