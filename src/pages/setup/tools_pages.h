#pragma once
// The pages around connecting the chosen tools: the connecting page with a row per tool, the failures page with
// a row per tool that did not connect, and the tools page (the found tools as switches, what connecting changes,
// the connection details to copy and the skip).
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/page_models.h"
#include "app/features/surface_changes_view.h"
#include "pages/setup/option_cards.h"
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

// The tools page: every tool of the set-up scan as an option card (pre-ticks already decided), the Telepathy row
// where the cards draw it, what connecting changes, the connection details to copy and the skip. With no tool
// available it draws the fallback page instead.
struct SurfacesPageView {
    std::string jev;  // the assistant's name as given
    bool restoring = false;
    std::vector<SourceOption> tools;  // the scan's tools in order, `defaultSelected` by the pre-tick rule
    OptionCardContext cards;
    SurfaceChangesView changes;
    std::optional<std::string> connection;  // the connection text to paste into a tool; none without a key yet
    std::optional<std::string> accessKey;   // the key inside it, drawn masked until the operator reveals it
    std::string message;                    // "" for none
};

// The fallback page ("No AI tools found"): the message already drawn as HTML, the connection text masked, and
// during a restore the tools the backup was connected to.
struct SurfacesFallbackView {
    std::string jev;
    bool restoring = false;
    std::vector<std::string> restoredSurfaces;  // surface ids, in the backup's order
    std::optional<std::string> connection;
    std::optional<std::string> accessKey;
    std::string messageHTML;
};

SetupShellPage connectingPage(const ConnectingView& view);
SetupShellPage surfaceFailuresPage(const SurfaceFailuresView& view);
SetupShellPage surfacesPage(const SurfacesPageView& view);
SetupShellPage surfacesFallbackPage(const SurfacesFallbackView& view);

// The connecting page's rows block ("" for no surface), escaped.
std::string connectingRows(const std::set<std::string>& surfaceIDs);
// The tools page's skip link and its copy control (`jev` as given; the key drawn masked, with a reveal control).
std::string skipToolsLinkHTML(const std::string& jev);
std::string mcpCopyControlHTML(const std::string& jev, const std::optional<std::string>& accessKey);
// The connection text escaped, with every occurrence of the key drawn masked.
std::string maskedConnectionHTML(const std::string& connection, const std::optional<std::string>& accessKey);
// The amber notice of tools that are still not connected; "" when none failed.
std::string surfaceFailureNoticeHTML(const std::map<std::string, std::string>& failures);

}  // namespace jev::Pages
