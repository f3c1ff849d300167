#pragma once
// The areas step: up to five knowledge areas the memory sorts what it learns into, typed while set-up runs and
// created in the runtime when the set-up choices are applied.
#include <string>
#include <vector>

namespace jev::areas {

// The five fields, each <input name="areaN" value="..." placeholder="...">, joined by line breaks; a field
// beyond the entries is empty, entries beyond the fifth are not drawn.
std::string areaInputsHTML(const std::vector<std::string>& entered);
// The page's lead; `escapedName` is the assistant's name made safe for HTML.
std::string areasLead(const std::string& escapedName);

}  // namespace jev::areas
