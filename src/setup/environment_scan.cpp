// The set-up scan of this computer: the history counts (kept for 90 s), the tools' presence and the two lists of
// cards the set-up pages read.
#include <cstdlib>

#include "app/features/capture_api.h"
#include "history/history_source_counts.h"
#include "history/obsidian_vaults.h"
#include "history/source_counts.h"
#include "setup/environment_detection.h"
#include "setup/setup_wizard.h"
#include "surfaces/cli_launch.h"

namespace fs = std::filesystem;

namespace jev {

ImportSourceCounts SetupWizard::importSourceCounts(bool includeProtected, bool force) {
    const auto now = imports_.now();
    std::optional<ImportSourceCounts> cached;
    if (cachedSourceCounts_) cached = *cachedSourceCounts_;
    if (cachedCountsServe(cached, now, includeProtected, force)) return *cached;
    auto fresh = std::make_shared<const ImportSourceCounts>(
        countImportSources(imports_.operatorHome(), includeProtected, now));
    cachedSourceCounts_ = fresh;
    return *fresh;
}

void SetupWizard::forgetCachedSourceCounts() { cachedSourceCounts_.reset(); }

void SetupWizard::detectSetupEnvironment(bool includeProtected, bool force) {
    EnvironmentDetection::Inputs inputs;
    inputs.home = imports_.operatorHome();
    inputs.jevName = session().jevName;
    inputs.includeProtected = includeProtected;
    inputs.counts = importSourceCounts(includeProtected, force);
    // The vault card from the vaults the last vault scan found; a new scan starts when one is due (its landing
    // reaches the pages by itself).
    CaptureApi& capture = imports_.capture();
    if (ObsidianVaults::scanDue(capture.vaultScanInFlight(), capture.vaultScanLandedAt(), imports_.now()))
        capture.startVaultScan(inputs.home);
    if (const auto vaults = capture.detectedVaults(); !vaults.empty())
        inputs.vaultCard = EnvironmentDetection::obsidianCard(vaults.front(), session().jevName);
    const std::string searchPath = CLILaunch::toolSearchPath();
    inputs.installed = [home = inputs.home, searchPath](const std::string& surface, bool withProtected) {
        return surfaceInstalled(home, surface, withProtected, searchPath);
    };
    EnvironmentDetection::Detected detected = EnvironmentDetection::detect(inputs);
    detectedSources_ = std::move(detected.sources);
    detectedSurfaces_ = std::move(detected.surfaces);
    lastScanIncludedProtected_ = includeProtected;
}

bool SetupWizard::needsFullEnvironmentScan() {
    return !lastScanIncludedProtected_ || (detectedSources_.empty() && detectedSurfaces_.empty());
}

std::int64_t SetupWizard::importEstimateBytes(const std::string& id, const std::string& path, const fs::path& home) {
    return jev::importEstimateBytes(id, path, home);
}

}  // namespace jev
