#pragma once
// The areas page: up to five knowledge areas the memory sorts what it learns into, typed while set-up runs (the
// wizard creates them in the runtime when the set-up choices are applied).
#include <string>
#include <vector>

#include "app/features/page_models.h"

namespace jev::Pages {

struct AreasView {
    std::string jev;
    std::vector<std::string> entered;  // what the operator typed, in field order
    bool operator==(const AreasView&) const = default;
};

SetupShellPage areasPage(const AreasView& view);

// The five fields, each <input name="areaN" value="..." placeholder="...">, joined by line breaks; a field
// beyond the entries is empty, entries beyond the fifth are not drawn.
std::string areaInputsHTML(const std::vector<std::string>& entered);
// The page's lead; `escapedName` is the assistant's name made safe for HTML.
std::string areasLead(const std::string& escapedName);

}  // namespace jev::Pages
