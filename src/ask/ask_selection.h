#pragma once
// What the operator's selection opens the panel with: the first file when it holds files (other files are left
// out), else its text trimmed, with the program it came from; nothing when neither is there.
#include <optional>
#include <string>

#include "ask/ask_payload.h"
#include "platform/clipboard.h"

namespace jev {

// `source` names the program the text came from ("" when unknown or this application); files carry no source.
std::optional<AskOrigin> selectionOrigin(const SelectionContents& contents, const std::string& source, bool keep);

}  // namespace jev
