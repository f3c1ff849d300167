#pragma once
// What applying the first-run choices asks of its surroundings beyond the set-up host: the shell's busy mark, the
// history sources page and its progress line, the tools' connections and the surfaces manifest, the support
// folder and the operator's home, and the wall clock of the records it writes. The wiring implements it
// (src/wiring/app_apply_step_host.*); tests record it in a few lines.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/surfaces_api.h"

namespace jev {

using Json = nlohmann::json;

class ApplyStepHost {
public:
    virtual ~ApplyStepHost() = default;

    // The shell shows work under way (or no longer).
    virtual void setBusy(bool busy) = 0;
    // The history sources page with a sentence, and the import progress line beside set-up.
    virtual void loadSelectionPage(const std::string& message) = 0;
    virtual void updateImportProgress(const std::string& text) = 0;
    // Connects the chosen tools in ascending id order. Blocking: called on the connection worker only.
    virtual std::vector<SurfaceApplyOutcome> applySurfaceSelections(const std::set<std::string>& surfaceIDs) = 0;
    // The same from the main thread, one after the other; `completion` runs on the main thread.
    virtual void applySurfaceSelectionsAsync(const std::vector<std::string>& surfaceIDs,
                                             std::function<void(std::vector<SurfaceApplyOutcome>)> completion) = 0;
    // Reads or changes the surfaces manifest; true when a change was written.
    virtual bool updateSurfacesManifest(const std::function<bool(Json&)>& change) = 0;
    // The application's support folder and the operator's home folder.
    virtual std::filesystem::path supportDir() = 0;
    virtual std::filesystem::path operatorHome() = 0;
    // The Telepathy tick drafted on the tools page (none until set), and its setter.
    virtual std::optional<bool> telepathySelectionDraft() = 0;
    virtual void draftTelepathySelection(bool on) = 0;
    // Ticks or unticks the tools page's Telepathy box, when the main window shows a page.
    virtual void showTelepathyTick(bool on) = 0;
    // The surface ids a backup being restored had connected, in its order.
    virtual std::vector<std::string> pendingRestoreSurfaces() = 0;
    // The runtime's MCP address, for the connection text a tool is given by hand.
    virtual std::string mcpURL() = 0;
    // The wall clock of the outcome record and the selection manifest. Called on the connection worker too.
    virtual std::chrono::system_clock::time_point now() = 0;
};

}  // namespace jev
