/*
 * Builds the page where the operator names knowledge areas. areasPage loads the body and script
 * resources and fills the body with the escaped name and the fields from areaInputsHTML, which
 * puts earlier entries back so that they survive a redraw.
 */
#include "pages/setup/areas_page.h"

#include <array>

#include "app/escape.h"
#include "pages/setup/setup_page_text.h"

namespace jev::Pages {

namespace {
// The length of this list sets the number of fields, so adding an entry adds an input; the lead's
// "up to five" must then change with it.
constexpr std::array<const char*, 5> kPlaceholders = {"e.g. Work", "e.g. Writing", "e.g. People", "e.g. Health",
                                                      "e.g. Ideas"};
}  // namespace

// With "Work" and "R&D" entered, area0 holds "Work", area1 holds "R&amp;D", and area2 to area4
// show only their placeholders.
std::string areaInputsHTML(const std::vector<std::string>& entered) {
    std::string html;
    for (std::size_t i = 0; i < kPlaceholders.size(); ++i) {
        if (i > 0) html += "\n";
        const std::string value = i < entered.size() ? escapeHTML(entered[i]) : std::string();
        html += "<input name=\"area" + std::to_string(i) + "\" value=\"" + value + "\" placeholder=\"" +
                kPlaceholders[i] + "\">";
    }
    return html;
}

std::string areasLead(const std::string& escapedName) {
    return "Name up to five areas " + escapedName +
           " should sort knowledge into. Leave them blank and everything goes to one default area, you can split it "
           "later.";
}

SetupShellPage areasPage(const AreasView& view) {
    const std::string name = escapeHTML(view.jev);
    SetupShellPage page;
    page.page = SetupPage::areas;
    page.title = "Organise your memory.";
    page.eyebrow = "Areas";
    page.lead = areasLead(name);
    page.body = setupResource("areas-body");
    fill(page.body, {{"__JEV_NAME__", name}, {"__JEV_AREA_INPUTS__", areaInputsHTML(view.entered)}});
    page.script = setupResource("areas-script");
    page.primaryTitle = "Continue";
    page.primaryURL = "jevdomo://sources";
    return page;
}

}  // namespace jev::Pages
