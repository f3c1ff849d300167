// The pages around connecting the chosen tools: the connecting page and its row push, the failures page with its
// lead and rows, and the tools page (the found tools as switches, the skip and the check of a tool connected by
// hand).
#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/features/restore_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/setup_wait_box.h"
#include "history/source_counts.h"
#include "pages/onboarding_shell.h"
#include "pages/setup/tool_trouble_rows.h"
#include "platform/main_loop.h"
#include "runtime/setup_trouble_words.h"
#include "setup/page_resources.h"
#include "setup/setup_wizard.h"
#include "setup/surface_outcome.h"
#include "shell/link_routes.h"
#include "surfaces/source_registry.h"

namespace jev {

using setup_pages::fill;
using setup_pages::resource;
namespace so = surface_outcome;

namespace {

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

// One switch per found tool, ticked by the operator's draft, else when its history source was chosen.
std::string toolSwitches(const std::vector<SourceOption>& tools, const std::optional<std::set<std::string>>& draft,
                         const std::set<std::string>& imports, const std::string& escapedName) {
    std::set<std::string> wanted;
    if (draft) {
        wanted = *draft;
    } else {
        for (const auto& [surface, source] : surfaceToHistorySource())
            if (imports.count(source)) wanted.insert(surface);
    }
    std::string rows;
    for (const auto& tool : tools) {
        if (!tool.available) continue;
        const bool on = wanted.count(tool.id) > 0 || (!draft && tool.defaultSelected);
        const std::string id = escapeHTML(tool.id);
        const std::string title = escapeHTML(tool.title.empty() ? SourceRegistry::displayName(tool.id) : tool.title);
        rows += "<label class=\"tool\" role=\"listitem\"><span><span class=\"tool-name\">" + title +
                "</span><span class=\"tool-detail\">" + escapeHTML(tool.detail) +
                "</span></span><span class=\"jev-toggle\"><input type=\"checkbox\" name=\"surfaces\" value=\"" + id +
                "\" aria-label=\"Use " + escapedName + " with " + title + "\"" + (on ? " checked" : "") +
                "><span class=\"jev-toggle-track\"></span></span></label>\n";
    }
    return rows;
}

}  // namespace

// ---- The connecting page -------------------------------------------------------------------------------------

void SetupWizard::loadApplyingSelectionPage(const std::set<std::string>& surfaceIDs) {
    setCurrentSetupPage("connect");
    const std::string name = escapeHTML(app_.displayName());
    const bool restoring = app_.restore().state().pendingRestoreArchive.has_value();
    SetupShellPage page;
    page.page = SetupPage::surfaces;
    if (!app_.supportFiles().onboardingComplete()) page.lights = SetupPage::model;
    page.title = restoring ? "Reconnecting " + name + "." : "Connecting your tools.";
    page.lead = restoring ? "Writing " + name + " back into the tools you kept." : "A moment, then " + name + " gets to know you.";
    page.body = resource("applying-selection-body");
    fill(page.body, {{"__JEV_NAME__", name},
                     {"__JEV_STYLE__", resource("applying-selection-1")},
                     {"__JEV_SURFACES_BLOCK__", so::connectingRows(surfaceIDs)}});
    page.glyph = false;
    page.script = resource("applying-selection-script");
    loadOnboardingHTML(page);
}

void SetupWizard::pushSurfaceApplyProgress(const std::string& surface, const std::string& status,
                                           const std::string& label) {
    // Serialised here, evaluated in order on the main thread; without a page the message is dropped.
    const std::string message = so::progressJSON(surface, status, label);
    onMain([this, life = life_.weak(), message] {
        if (!life.alive()) return;
        app_.shell().evaluateInPage("window.jevSurfaceApplyProgress && window.jevSurfaceApplyProgress(" + message + ");");
    });
}

// ---- The failures page ---------------------------------------------------------------------------------------

std::string SetupWizard::surfaceFailuresLead(const std::map<std::string, std::string>& failures) {
    return so::failuresLead(failures, app_.displayName());
}

std::string SetupWizard::surfaceFailureRowsHTML(const std::map<std::string, std::string>& failures) {
    const std::string name = app_.displayName();
    const std::string home = app_.supportFiles().operatorHomeURL().string();
    std::vector<Pages::ToolTroubleRow> rows;
    std::vector<std::string> items, details;
    for (const auto& [surface, message] : failures) {  // the map keeps the surface ids in ascending order
        const std::string tool = SourceRegistry::displayName(surface);
        rows.push_back({tool, message, SetupTroubleWords::toolTrouble(tool, message, name, home)});
        items.push_back(surface + " " + rows.back().trouble.kind);
        details.push_back(message);
    }
    const std::string kinds = joined(items, ", ");
    setupWait().setTrouble({"tools: " + kinds, so::failuresTitle(failures), joined(details, "\n")});
    logLine("[setup-trouble] tools not connected: " + kinds);
    return Pages::toolTroubleRows(rows);
}

void SetupWizard::loadSurfaceConnectionFailuresPage() {
    const auto failures = onboardingSurfaceFailures();
    if (failures.empty()) {
        finishSetupAfterSurfaceConnections(onboardingImportIDs());
        return;
    }
    setCurrentSetupPage("surface-failures");
    SetupShellPage page;
    page.page = SetupPage::surfaces;
    if (!app_.supportFiles().onboardingComplete()) page.lights = SetupPage::model;
    page.title = so::failuresTitle(failures);
    page.eyebrow = "Connected tools";
    page.lead = surfaceFailuresLead(failures);
    page.body = resource("surface-failures-style") + surfaceFailureRowsHTML(failures);
    page.primaryTitle = "Try again";
    page.primaryURL = "jevdomo://retry-surface-setup";
    page.backURL = "jevdomo://continue-surface-setup";
    page.backTitle = "Continue for now";
    loadOnboardingHTML(page);
}

// ---- The tools page ------------------------------------------------------------------------------------------

void SetupWizard::loadSurfacesPage(const std::string& message) {
    setCurrentSetupPage("surfaces");
    const std::string name = escapeHTML(app_.displayName());
    const bool restoring = app_.restore().state().pendingRestoreArchive.has_value();
    const std::vector<SourceOption> tools = detectedSurfaces();
    std::vector<std::string> available;
    for (const auto& tool : tools)
        if (tool.available) available.push_back(tool.id);

    const bool copyReady = mcpConfigText(app_.displayName(), "", app_.supportFiles().mcpToken()).has_value();
    const std::string copy =
        copyReady ? "<a class=\"web-chats-button\" href=\"jevdomo://copy-mcp\">Copy connection details</a><p "
                    "class=\"web-chats-note\" id=\"mcpCopyNote\">Includes " + name +
                        "'s address and its access key, so treat it like a password.</p>"
                  : "<span class=\"web-chats-button unavailable\" aria-disabled=\"true\">Copy connection details</span>"
                    "<p class=\"web-chats-note\">Ready once " + name + " is installed.</p>";
    const std::string skip = "<p class=\"writes-note\"><a class=\"jev-btn link sentence\" href=\"jevdomo://skip-surfaces\">"
                             "Skip for now, I'll chat with " + name + " in the app</a></p>";

    SetupShellPage page;
    page.page = SetupPage::surfaces;
    page.eyebrow = available.empty() ? "Connected tools" : "Your AI tools";
    page.title = available.empty() ? (restoring ? "Connect " + name + " yourself" : "No AI tools found") : "Connected tools";
    page.lead = available.empty()
                    ? "That's fine. You can chat with " + name + " right here in the app, and connect a tool like "
                      "Claude or Cursor later if you start using one."
                    : (restoring ? "Your backup remembers where " + name +
                                       " was reachable from, so those are already ticked. Untick anything you have moved on from."
                                 : "Choose the AI tools " + name +
                                       " should work with. Tools you brought history from are already ticked. No AI "
                                       "tool? Skip this and chat with " + name + " in the app.");
    page.body = resource("surfaces-body");
    fill(page.body, {{"__JEV_NAME__", name},
                     {"__JEV_SURFACE_CARDS__", toolSwitches(tools, session().surfaceSelectionDraft,
                                                            session().selectedImportIDs, name)},
                     {"__JEV_SURFACE_CHANGES__", app_.surfaces().surfaceChangesHTML(available)},
                     {"__JEV_MCP_COPY_BUTTON__", copy},
                     {"__JEV_SKIP_TOOLS__", restoring || available.empty() ? "" : skip},
                     {"__JEV_MESSAGE_HTML__", OnboardingShell::onboardingMessageHTML(message)}});
    page.script = resource("surfaces-script");
    if (available.empty()) {
        page.primaryTitle = restoring ? "Finish" : "Skip for now, I'll chat with " + name + " in the app";
        page.primaryURL = restoring ? "jevdomo://connect-jev" : "jevdomo://skip-surfaces";
    } else {
        page.primaryTitle = restoring ? "Reconnect" : "Add these tools";
        page.primaryURL = "jevdomo://connect-jev";
    }
    if (!restoring) page.backURL = "jevdomo://sources";
    loadOnboardingHTML(page);
}

}  // namespace jev
