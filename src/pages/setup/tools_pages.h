#pragma once
// The pages around connecting the chosen tools: the connecting page with a row per tool, the failures page with
// a row per tool that did not connect, and the tools page (the found tools as switches, what connecting changes,
// the connection details to copy and the skip).
#include <set>
#include <string>
#include <vector>

#include "app/features/page_models.h"
#include "app/features/surface_changes_view.h"
#include "pages/setup/tool_trouble_rows.h"

namespace jev::Pages {

struct ConnectingView {
    std::string jev;
    bool restoring = false;
    bool firstSetup = false;          // set-up is not finished yet
    std::set<std::string> surfaces;   // the tools being connected, in id order
    bool operator==(const ConnectingView&) const = default;
};

struct SurfaceFailuresView {
    std::string title;  // HTML
    std::string lead;   // HTML
    std::vector<ToolTroubleRow> rows;
    bool firstSetup = false;
    bool operator==(const SurfaceFailuresView&) const = default;
};

// One found tool as a switch.
struct ToolSwitch {
    std::string id;
    std::string title;
    std::string detail;
    bool on = false;
    bool operator==(const ToolSwitch&) const = default;
};

struct SurfacesPageView {
    std::string jev;
    bool restoring = false;
    std::vector<ToolSwitch> tools;  // the available tools only, in order
    SurfaceChangesView changes;
    bool copyReady = false;  // the connection details can be copied
    std::string message;     // "" for none
    bool operator==(const SurfacesPageView&) const = default;
};

SetupShellPage connectingPage(const ConnectingView& view);
SetupShellPage surfaceFailuresPage(const SurfaceFailuresView& view);
SetupShellPage surfacesPage(const SurfacesPageView& view);

// The connecting page's rows block ("" for no surface), escaped.
std::string connectingRows(const std::set<std::string>& surfaceIDs);
// One switch per tool; `escapedName` is the assistant's name made safe for HTML.
std::string toolSwitches(const std::vector<ToolSwitch>& tools, const std::string& escapedName);

}  // namespace jev::Pages
