#include "pages/setup/tools_pages.h"

#include "app/escape.h"
#include "pages/onboarding_shell.h"
#include "pages/setup/setup_page_text.h"
#include "pages/surface_changes_page.h"
#include "surfaces/tool_names.h"

namespace jev::Pages {

std::string connectingRows(const std::set<std::string>& surfaceIDs) {
    if (surfaceIDs.empty()) return "";
    std::string rows;
    for (const auto& surface : surfaceIDs) {
        if (!rows.empty()) rows += "\n";
        rows += "<div class=\"apply-surface\" data-surface=\"" + escapeHTML(surface) + "\"><span class=\"apply-name\">" +
                escapeHTML(setupToolName(surface)) +
                "</span><span class=\"apply-state\" data-state=\"waiting\">waiting</span></div>";
    }
    return "<div class=\"apply-surfaces\">" + rows + "</div>";
}

std::string toolSwitches(const std::vector<ToolSwitch>& tools, const std::string& escapedName) {
    std::string rows;
    for (const auto& tool : tools) {
        const std::string id = escapeHTML(tool.id);
        const std::string title = escapeHTML(tool.title);
        rows += "<label class=\"tool\" role=\"listitem\"><span><span class=\"tool-name\">" + title +
                "</span><span class=\"tool-detail\">" + escapeHTML(tool.detail) +
                "</span></span><span class=\"jev-toggle\"><input type=\"checkbox\" name=\"surfaces\" value=\"" + id +
                "\" aria-label=\"Use " + escapedName + " with " + title + "\"" + (tool.on ? " checked" : "") +
                "><span class=\"jev-toggle-track\"></span></span></label>\n";
    }
    return rows;
}

SetupShellPage connectingPage(const ConnectingView& view) {
    const std::string name = escapeHTML(view.jev);
    SetupShellPage page;
    page.page = SetupPage::surfaces;
    if (view.firstSetup) page.lights = SetupPage::model;
    page.title = view.restoring ? "Reconnecting " + name + "." : "Connecting your tools.";
    page.lead = view.restoring ? "Writing " + name + " back into the tools you kept." : "A moment, then " + name + " gets to know you.";
    page.body = setupResource("applying-selection-body");
    fill(page.body, {{"__JEV_NAME__", name},
                     {"__JEV_STYLE__", setupResource("applying-selection-1")},
                     {"__JEV_SURFACES_BLOCK__", connectingRows(view.surfaces)}});
    page.glyph = false;
    page.script = setupResource("applying-selection-script");
    return page;
}

SetupShellPage surfaceFailuresPage(const SurfaceFailuresView& view) {
    SetupShellPage page;
    page.page = SetupPage::surfaces;
    if (view.firstSetup) page.lights = SetupPage::model;
    page.title = view.title;
    page.eyebrow = "Connected tools";
    page.lead = view.lead;
    page.body = setupResource("surface-failures-style") + toolTroubleRows(view.rows);
    page.primaryTitle = "Try again";
    page.primaryURL = "jevdomo://retry-surface-setup";
    page.backURL = "jevdomo://continue-surface-setup";
    page.backTitle = "Continue for now";
    return page;
}

SetupShellPage surfacesPage(const SurfacesPageView& view) {
    const std::string name = escapeHTML(view.jev);
    const bool none = view.tools.empty();
    const std::string copy =
        view.copyReady ? "<a class=\"web-chats-button\" href=\"jevdomo://copy-mcp\">Copy connection details</a><p "
                         "class=\"web-chats-note\" id=\"mcpCopyNote\">Includes " + name +
                             "'s address and its access key, so treat it like a password.</p>"
                       : "<span class=\"web-chats-button unavailable\" aria-disabled=\"true\">Copy connection details</span>"
                         "<p class=\"web-chats-note\">Ready once " + name + " is installed.</p>";
    const std::string skip = "<p class=\"writes-note\"><a class=\"jev-btn link sentence\" href=\"jevdomo://skip-surfaces\">"
                             "Skip for now, I'll chat with " + name + " in the app</a></p>";

    SetupShellPage page;
    page.page = SetupPage::surfaces;
    page.eyebrow = none ? "Connected tools" : "Your AI tools";
    page.title = none ? (view.restoring ? "Connect " + name + " yourself" : "No AI tools found") : "Connected tools";
    page.lead = none ? "That's fine. You can chat with " + name + " right here in the app, and connect a tool like "
                       "Claude or Cursor later if you start using one."
                     : (view.restoring ? "Your backup remembers where " + name +
                                             " was reachable from, so those are already ticked. Untick anything you have moved on from."
                                       : "Choose the AI tools " + name +
                                             " should work with. Tools you brought history from are already ticked. No AI "
                                             "tool? Skip this and chat with " + name + " in the app.");
    page.body = setupResource("surfaces-body");
    fill(page.body, {{"__JEV_NAME__", name},
                     {"__JEV_SURFACE_CARDS__", toolSwitches(view.tools, name)},
                     {"__JEV_SURFACE_CHANGES__", surfaceChanges(view.changes, bundledSurfaceChangesTemplates())},
                     {"__JEV_MCP_COPY_BUTTON__", copy},
                     {"__JEV_SKIP_TOOLS__", view.restoring || none ? "" : skip},
                     {"__JEV_MESSAGE_HTML__", OnboardingShell::onboardingMessageHTML(view.message)}});
    page.script = setupResource("surfaces-script");
    if (none) {
        page.primaryTitle = view.restoring ? "Finish" : "Skip for now, I'll chat with " + name + " in the app";
        page.primaryURL = view.restoring ? "jevdomo://connect-jev" : "jevdomo://skip-surfaces";
    } else {
        page.primaryTitle = view.restoring ? "Reconnect" : "Add these tools";
        page.primaryURL = "jevdomo://connect-jev";
    }
    if (!view.restoring) page.backURL = "jevdomo://sources";
    return page;
}

}  // namespace jev::Pages
