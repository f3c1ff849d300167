#pragma once
// The small naming functions that all surface code shares: set-up titles and logos and the joining of tool names
// into one phrase; the assistant's name and its slug come with app/assistant_name.h.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/assistant_name.h"

namespace jev {

// The tool's title in the set-up pages.
std::string setupToolName(std::string_view surface);
// The surface whose logo a set-up option shows: in the list "surfaces" the option's id itself; in a list of
// history sources its mapped surface (`sourceToSurface`), or the id unchanged when it has none.
std::string optionLogoSurface(const std::string& optionID, std::string_view listName,
                              const std::map<std::string, std::string>& sourceToSurface);
// ---- Between history sources and the tools they come from (built once, read-only, any thread) ----
// History-source id to surface id: the built-in tools, then the registry's (a built-in row wins).
const std::map<std::string, std::string>& sourceToSurface();
// The same plus the web-chat export, "chatgpt-export" to "chatgpt": the surface whose logo and name a source shows.
const std::map<std::string, std::string>& historySourceToSurface();
// Its inverse: a connected tool's history source.
const std::map<std::string, std::string>& surfaceToHistorySource();

// "", "A", "A or B", "A, B, or C".
std::string joinSurfaceLabels(const std::vector<std::string>& names);

}  // namespace jev
