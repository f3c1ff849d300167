#pragma once
// The rows of the set-up page that lists the tools whose connection failed: one row per tool with what went wrong,
// the fix, the button that helps and the details for support. Every text is escaped here; a key in a tool's own
// output is never shown.
#include <string>
#include <vector>

#include "runtime/setup_trouble_words.h"

namespace jev::Pages {

struct ToolTroubleRow {
    std::string tool;  // the tool's display name
    std::string raw;   // the tool's own failure message, as it came
    SetupTroubleWords::ToolTrouble trouble;
    bool operator==(const ToolTroubleRow&) const = default;
};

// One row: "<div class="signal"><span>..." with the tool, the words, the move and the folded details.
std::string toolTroubleRow(const ToolTroubleRow& row);
// The rows in their scrolling block, in the order given.
std::string toolTroubleRows(const std::vector<ToolTroubleRow>& rows);

}  // namespace jev::Pages
