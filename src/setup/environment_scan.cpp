// The set-up scan of this computer: the history counts (kept for 90 s), the tools' presence and the two lists of
// cards the set-up pages read. The counts walk folders and read databases, so they are taken on the worker pool;
// the lists and the pages drawn from them follow when the counts land.
#include <cstdlib>

#include "app/features/capture_api.h"
#include "app/log.h"
#include "history/history_source_counts.h"
#include "history/obsidian_vaults.h"
#include "history/source_counts.h"
#include "platform/main_loop.h"
#include "setup/environment_detection.h"
#include "setup/setup_wizard.h"

namespace fs = std::filesystem;

namespace jev {

struct SetupWizard::CountRun {
    bool includeProtected = false;
    std::vector<std::function<void(const ImportSourceCounts&)>> waiters;
};

std::optional<ImportSourceCounts> SetupWizard::keptSourceCounts(bool includeProtected, bool force) {
    std::optional<ImportSourceCounts> cached;
    if (cachedSourceCounts_) cached = *cachedSourceCounts_;
    if (cachedCountsServe(cached, imports_.now(), includeProtected, force)) return cached;
    return std::nullopt;
}

void SetupWizard::importSourceCounts(bool includeProtected, bool force,
                                     std::function<void(const ImportSourceCounts&)> then) {
    if (auto kept = keptSourceCounts(includeProtected, force)) {
        then(*kept);
        return;
    }
    countSourcesAfresh(includeProtected, std::move(then));
}

void SetupWizard::countSourcesAfresh(bool includeProtected, std::function<void(const ImportSourceCounts&)> then) {
    // A count under way answers this call too when it looks at least where this one would.
    if (countRun_ && (countRun_->includeProtected || !includeProtected)) {
        countRun_->waiters.push_back(std::move(then));
        return;
    }
    auto run = std::make_shared<CountRun>();
    run->includeProtected = includeProtected;
    run->waiters.push_back(std::move(then));
    countRun_ = run;
    auto land = life_.guard([this, run](ImportSourceCounts counts) {
        counts.takenAt = imports_.now();
        auto fresh = std::make_shared<const ImportSourceCounts>(std::move(counts));
        // A fresh count always replaces the kept one, whatever it looked at.
        cachedSourceCounts_ = fresh;
        if (countRun_ == run) countRun_.reset();
        for (auto& waiter : run->waiters) waiter(*fresh);
    });
    runInBackground([home = imports_.operatorHome(), includeProtected, land]() mutable {
        ImportSourceCounts counts = countImportSources(home, includeProtected, std::chrono::system_clock::now());
        onMain([land, counts = std::move(counts)]() mutable { land(std::move(counts)); });
    });
}

bool SetupWizard::sourceCountsRunning() const { return countRun_ != nullptr; }

void SetupWizard::forgetCachedSourceCounts() { cachedSourceCounts_.reset(); }

std::optional<SourceOption> SetupWizard::obsidianSourceOption(const fs::path& home, bool includeProtected) {
    CaptureApi& capture = imports_.capture();
    // Vaults live in the operator's own folders: they are read again only when full access was asked for, at most
    // every 900 s and never twice at once; the landing redraws what needs it.
    if (includeProtected &&
        ObsidianVaults::scanDue(capture.vaultScanInFlight(), capture.vaultScanLandedAt(), imports_.now()))
        capture.startVaultScan(home);
    return vaultOption();
}

std::optional<SourceOption> SetupWizard::vaultOption() {
    const auto vaults = imports_.capture().detectedVaults();
    if (vaults.empty()) return std::nullopt;
    return EnvironmentDetection::obsidianCard(vaults.front(), session().jevName);
}

EnvironmentDetection::Detected SetupWizard::detectWith(const ImportSourceCounts& counts, bool includeProtected,
                                                       const std::optional<SourceOption>& vaultCard) {
    EnvironmentDetection::Inputs inputs;
    inputs.home = imports_.operatorHome();
    inputs.jevName = session().jevName;
    inputs.includeProtected = includeProtected;
    inputs.counts = counts;
    inputs.vaultCard = vaultCard;
    InstallProbes probes;
    probes.desktopEntry = [this](const std::string& id) { return imports_.desktopEntryInstalled(id); };
    inputs.installed = [home = inputs.home, probes](const std::string& surface, bool withProtected) {
        return surfaceInstalled(home, surface, withProtected, probes);
    };
    return EnvironmentDetection::detect(inputs);
}

void SetupWizard::detectSetupEnvironment(bool includeProtected, bool force) {
    lastScanIncludedProtected_ = includeProtected;
    ++scanGeneration_;
    const std::optional<SourceOption> vaultCard = obsidianSourceOption(imports_.operatorHome(), includeProtected);
    if (auto kept = keptSourceCounts(includeProtected, force)) {
        EnvironmentDetection::Detected detected = detectWith(*kept, includeProtected, vaultCard);
        detectedSources_ = std::move(detected.sources);
        detectedSurfaces_ = std::move(detected.surfaces);
        return;
    }
    // The tools do not wait for the counts; the sources keep the last scan's cards until the counts land.
    detectedSurfaces_ = detectWith(ImportSourceCounts{}, includeProtected, vaultCard).surfaces;
    countSourcesAfresh(includeProtected, [this](const ImportSourceCounts& counts) {
        // The freshest counts make the lists, unless the last scan wants folders these did not look at (its own
        // count is still to land).
        if (lastScanIncludedProtected_ && !counts.includedProtected) return;
        EnvironmentDetection::Detected detected = detectWith(counts, lastScanIncludedProtected_, vaultOption());
        detectedSources_ = std::move(detected.sources);
        detectedSurfaces_ = std::move(detected.surfaces);
        sourceCountsLanded(counts.includedProtected);
    });
}

void SetupWizard::sourceCountsLanded(bool includeProtected) {
    const std::string page = currentSetupPage();
    if (page == "detecting") loadDetectingPage();
    else if (page == "connect") core_.loadSelectionPage("");
    // The settings' sources view asks with full access; its answer is kept now, so pushing it counts nothing again.
    if (includeProtected) imports_.capture().pushSourceCounts();
}

bool SetupWizard::needsFullEnvironmentScan() {
    return !lastScanIncludedProtected_ || (detectedSources_.empty() && detectedSurfaces_.empty());
}

std::int64_t SetupWizard::importEstimateBytes(const std::string& id, const std::string& path, const fs::path& home) {
    return jev::importEstimateBytes(id, path, home);
}

}  // namespace jev
