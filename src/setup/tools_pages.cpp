// The pages around connecting the chosen tools: the connecting page and its row push, the failures page with its
// lead and rows, and the tools page (the found tools as switches, the skip and the check of a tool connected by
// hand).
#include <nlohmann/json.hpp>

#include "app/features/restore_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/setup_wait_box.h"
#include "history/source_counts.h"
#include "pages/setup/tool_trouble_rows.h"
#include "platform/main_loop.h"
#include "runtime/setup_trouble_words.h"
#include "setup/setup_wizard.h"
#include "setup/surface_outcome.h"
#include "shell/link_routes.h"
#include "surfaces/source_registry.h"

namespace jev {

namespace so = surface_outcome;

namespace {

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

}  // namespace

// ---- The connecting page -------------------------------------------------------------------------------------

void SetupWizard::loadApplyingSelectionPage(const std::set<std::string>& surfaceIDs) {
    setCurrentSetupPage("connect");
    showSetupPage(Pages::ConnectingView{app_.displayName(), app_.restore().state().pendingRestoreArchive.has_value(),
                                        !app_.supportFiles().onboardingComplete(), surfaceIDs});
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

std::vector<Pages::ToolTroubleRow> SetupWizard::surfaceFailureRows(const std::map<std::string, std::string>& failures) {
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
    return rows;
}

void SetupWizard::loadSurfaceConnectionFailuresPage() {
    const auto failures = onboardingSurfaceFailures();
    if (failures.empty()) {
        finishSetupAfterSurfaceConnections(onboardingImportIDs());
        return;
    }
    setCurrentSetupPage("surface-failures");
    showSetupPage(Pages::SurfaceFailuresView{so::failuresTitle(failures), surfaceFailuresLead(failures),
                                             surfaceFailureRows(failures), !app_.supportFiles().onboardingComplete()});
}

// ---- The tools page ------------------------------------------------------------------------------------------

void SetupWizard::loadSurfacesPage(const std::string& message) {
    setCurrentSetupPage("surfaces");
    Pages::SurfacesPageView view;
    view.jev = app_.displayName();
    view.restoring = app_.restore().state().pendingRestoreArchive.has_value();
    // A tool is on by the operator's draft, else when its history source was chosen.
    const std::optional<std::set<std::string>>& draft = session().surfaceSelectionDraft;
    std::set<std::string> wanted;
    if (draft) {
        wanted = *draft;
    } else {
        for (const auto& [surface, source] : surfaceToHistorySource())
            if (session().selectedImportIDs.count(source)) wanted.insert(surface);
    }
    std::vector<std::string> available;
    for (const auto& tool : detectedSurfaces()) {
        if (!tool.available) continue;
        available.push_back(tool.id);
        view.tools.push_back({tool.id, tool.title.empty() ? SourceRegistry::displayName(tool.id) : tool.title, tool.detail,
                              wanted.count(tool.id) > 0 || (!draft && tool.defaultSelected)});
    }
    view.changes = app_.surfaces().surfaceChangesView(available);
    view.copyReady = mcpConfigText(app_.displayName(), "", app_.supportFiles().mcpToken()).has_value();
    view.message = message;
    showSetupPage(view);
}

}  // namespace jev
