/*
 * Declares the adapter through which the apply step reaches the application: the step knows only
 * ApplyStepHost, and the overrides answer from the application's features without keeping state of
 * their own.
 */
#pragma once
// Applying the first-run choices over the application object.
#include "setup/road/apply_step_host.h"

namespace jev {

class JevDomoApp;

class AppApplyStepHost : public ApplyStepHost {
public:
    explicit AppApplyStepHost(JevDomoApp& app) : app_(app) {}

    void setBusy(bool busy) override;
    void loadSelectionPage(const std::string& message) override;
    void updateImportProgress(const std::string& text) override;
    std::vector<SurfaceApplyOutcome> applySurfaceSelections(const std::set<std::string>& surfaceIDs) override;
    void applySurfaceSelectionsAsync(const std::vector<std::string>& surfaceIDs,
                                     std::function<void(std::vector<SurfaceApplyOutcome>)> completion) override;
    bool updateSurfacesManifest(const std::function<bool(Json&)>& change) override;
    std::filesystem::path supportDir() override;
    std::filesystem::path operatorHome() override;
    std::optional<bool> telepathySelectionDraft() override;
    void draftTelepathySelection(bool on) override;
    void showTelepathyTick(bool on) override;
    std::vector<std::string> pendingRestoreSurfaces() override;
    std::string mcpURL() override;
    std::chrono::system_clock::time_point now() override;

private:
    // Borrowed, not owned: the application must outlive this host. As a reference it cannot be
    // pointed at another application later, which also rules out assigning one host to another.
    JevDomoApp& app_;
};

}  // namespace jev
