/*
 * Forwards what the apply step asks for to the application's features, looking each one up through
 * app_ at the moment of the call. Nothing is cached here, so an answer reflects the application's
 * state at that time. The telepathy choice is spread over three methods: one reads the draft from
 * the surfaces state, one sets it there, and one changes only what the page shows.
 */
#include "wiring/app_apply_step_host.h"

#include "app/features/capture_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"

namespace jev {

void AppApplyStepHost::setBusy(bool busy) { app_.shell().setBusy(busy); }
void AppApplyStepHost::loadSelectionPage(const std::string& message) { app_.capture().loadSelectionPage(message); }
void AppApplyStepHost::updateImportProgress(const std::string& text) { app_.capture().updateImportProgress(text); }

std::vector<SurfaceApplyOutcome> AppApplyStepHost::applySurfaceSelections(const std::set<std::string>& surfaceIDs) {
    return app_.surfaces().applySurfaceSelections(surfaceIDs);
}

void AppApplyStepHost::applySurfaceSelectionsAsync(const std::vector<std::string>& surfaceIDs,
                                                   std::function<void(std::vector<SurfaceApplyOutcome>)> completion) {
    app_.surfaces().applySurfaceSelectionsAsync(surfaceIDs, std::move(completion));
}

bool AppApplyStepHost::updateSurfacesManifest(const std::function<bool(Json&)>& change) {
    return app_.surfaces().updateSurfacesManifest(change);
}

std::filesystem::path AppApplyStepHost::supportDir() { return app_.supportFiles().applicationSupportURL(); }
std::filesystem::path AppApplyStepHost::operatorHome() { return app_.supportFiles().operatorHomeURL(); }
std::chrono::system_clock::time_point AppApplyStepHost::now() { return app_.scheduler().now(); }

// An empty result means no draft and is distinct from a drafted false, so callers must not fold
// the two together.
std::optional<bool> AppApplyStepHost::telepathySelectionDraft() { return app_.surfaces().state().telepathySelectionDraft; }
void AppApplyStepHost::draftTelepathySelection(bool on) { app_.surfaces().draftTelepathySelection(on); }
void AppApplyStepHost::showTelepathyTick(bool on) {
    // Changes the checkbox in the page and leaves the draft alone. The script looks the element up
    // first, so a page without it ignores the call; for on = true it ends in
    // `if(t)t.checked=true;`. Only the two fixed words can be inserted, so no escaping is needed.
    app_.shell().evaluateInPage(std::string("var t=document.getElementById('onboarding-telepathy');if(t)t.checked=") +
                                (on ? "true" : "false") + ";");
}
std::vector<std::string> AppApplyStepHost::pendingRestoreSurfaces() { return app_.restore().state().pendingRestoreSurfaces; }
std::string AppApplyStepHost::mcpURL() { return app_.runtime().mcpURL(); }

}  // namespace jev
