#pragma once
// Pieces of the set-up shell pages the runtime fills in (the page itself is SetupShellPage, a page model).
#include <string>

#include "app/features/page_models.h"

namespace jev {

// The signal line of the set-up pages: "<div class="signal"><span>" + escaped text + "</span></div>"; a list
// becomes its lines joined with nothing between them.
std::string setupSignalLine(const std::string& text);

}  // namespace jev
