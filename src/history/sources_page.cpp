/*
 * Draws set-up's page of history sources, sends it the availability rows, and acts as the host of
 * the estimate cycle. loadSelectionPage makes "connect" the current page, and both asking for an
 * estimate and showing its line depend on that value. The rows take another path: pushSourceCounts
 * queues sendSourceCounts on the main thread, which rescans first and then joins counts, install
 * checks and reading states by surface id. Apart from the byte measuring, the work here stays on
 * the main thread.
 */
#include "history/sources_page.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/features/setup_api.h"
#include "app/page_answer.h"
#include "history/history_bookkeeping.h"
#include "history/history_position.h"
#include "history/webchat_import_flow.h"
#include "platform/defaults.h"
#include "surfaces/source_registry.h"

namespace fs = std::filesystem;

namespace jev {

// The queued call holds a bare this, so the page object must live for as long as the host may
// still run it.
void SourcesPage::pushSourceCounts() {
    host_.onMainWhileAlive([this] { sendSourceCounts(); });
}

void SourcesPage::forgetCachedSourceCounts() {
    cachedSourceCounts_.reset();
    host_.forgetSetupSourceCounts();
}

bool SourcesPage::mayEstimate() { return host_.currentSetupPage() == "connect" && host_.hasMcpToken(); }

ExportFacts SourcesPage::exportFacts() {
    const SetupSession& s = host_.setupSession();
    return {.inFlight = exportFlow_.inFlight(), .pendingRunID = s.pendingWebChatImportRunID,
            .pendingFinished = exportFlow_.finished(),
            .expected = s.pendingWebChatImportTotal};
}

// home() is read now, on the main thread, and carried along by value, since of the host's calls
// only importEstimateBytes may be made from the pool. The function holds the host and not this
// page.
std::function<std::int64_t(const EstimateRow&)> SourcesPage::measurer() {
    // The host lives as long as the application, which outlives the worker pool's jobs.
    return [host = &host_, home = home()](const EstimateRow& row) {
        return host->importEstimateBytes(row.id, row.path, home);
    };
}

void SourcesPage::request(const std::string& path, const std::string& method, const Json& payload, double timeout,
                          std::function<void(Result<Json>)> completion) {
    host_.api().requestJSON(path, method, payload, std::nullopt, timeout, false, std::move(completion));
}

void SourcesPage::showLine(const std::string& line) {
    // A reply can arrive after the user has moved on to another set-up page; its line is then
    // dropped.
    if (host_.currentSetupPage() != "connect") return;
    host_.toPage().answer("jevImportEstimate", Json{{"line", line}});
}

std::string SourcesPage::chatReadingState(const std::string& surface) {
    const auto sources = surfaceToHistorySource();
    const auto source = sources.find(surface);
    const auto stopped = host_.defaults().stringList(HistoryKeys::kCaptureStopped).value_or(std::vector<std::string>{});
    ReadingFacts facts;
    facts.hasHistorySource = source != sources.end();
    if (!facts.hasHistorySource) return readingState(facts);
    facts.stopped = std::find(stopped.begin(), stopped.end(), surface) != stopped.end();
    facts.owed = toolHistoryOwed(host_.defaults()).contains(surface);
    facts.granted = grantedImportSourceIDs(host_.defaults(), host_.setupSession().selectedImportIDs).contains(source->second);
    // The tool's configuration is looked up only when no earlier fact has settled the state. The
    // shortcut cannot change the result, because readingState tests stopped, owed and granted
    // before or together with configPresent.
    facts.configPresent = !facts.stopped && !facts.owed && !facts.granted && host_.surfaceConfigPresent(surface);
    return readingState(facts);
}

void SourcesPage::sendSourceCounts() {
    // Has to come before the detected sources and vaults are read below, so that the rows are
    // built from what the host holds after the scan.
    host_.detectSetupEnvironment(true, false);
    std::map<std::string, std::int64_t> counts;
    const auto toSurface = SourceRegistry::historySourceToSurface();
    const auto fromSurface = surfaceToHistorySource();
    for (const SourceOption& option : host_.detectedSources()) {
        if (!option.available) continue;
        std::optional<std::string> surface;
        if (auto it = toSurface.find(option.id); it != toSurface.end()) surface = it->second;
        // Fallback for a source the registry does not map: the first surface that names it as its
        // history source gets the count. A source with no surface at all is left out of the rows.
        for (const auto& [s, id] : fromSurface)
            if (!surface && id == option.id) surface = s;
        if (surface) counts[*surface] = option.count;
    }
    std::vector<std::string> surfaces = host_.knownSurfaceIDs();
    // These two get rows beside the known tools. Duplicates are not removed, so the known ids must
    // not already contain them.
    surfaces.push_back("ollama");
    surfaces.push_back("claude-desktop");
    const fs::path hooksDir = host_.applicationSupportURL() / "hooks";
    std::vector<SurfaceAvailability> rows;
    for (const std::string& surface : surfaces) {
        SurfaceAvailability row{.surface = surface};
        row.available = counts.contains(surface) ? counts[surface] : 0;
        // Empty probes mean that no desktop entry counts here and that programs are sought by the
        // default lookup. Places that need full access are included.
        row.installed = surfaceInstalled(home(), surface, true, InstallProbes{});
        std::error_code ec;
        // Capturing needs the hook's file as well as a capable tool: for codex that is
        // hooks/codex.env. hookCapable below rests on a different question, whether the tool has a
        // hooks file path, so the two can differ.
        row.capturing = host_.isHookCapableSurface(surface) && fs::exists(hooksDir / (surface + ".env"), ec);
        row.hookCapable = host_.surfaceHooksFile(surface).has_value();
        row.reading = chatReadingState(surface);
        rows.push_back(std::move(row));
    }
    std::vector<DetectedVault> vaults;
    for (const ObsidianVault& vault : host_.setupSession().detectedVaults) {
        const fs::path path(vault.path);
        // The vault's name is the last part of its path, so "/home/a/Notes" shows as "Notes"; a
        // trailing slash would leave the name empty. The count walks the vault on the main thread,
        // which its entry bound keeps limited.
        vaults.push_back({path.filename().string(), vault.path, vaultNoteCount(path)});
    }
    host_.toPage().answer("jevSourcesAvailable", sourceAvailabilityRows(rows, vaults));
}

void SourcesPage::loadSelectionPage(const std::string& message) {
    // Set before anything is drawn, because mayEstimate and showLine do nothing for the estimate
    // while another page is current.
    host_.setCurrentSetupPage("connect");
    const SetupSession& session = host_.setupSession();
    SelectionPageView view;
    view.name = session.jevName;
    view.message = message;
    view.survey = surveyFolders(protectedHistoryFolders(home()));
    view.detected = host_.detectedSources();
    view.selected = session.selectedImportIDs;
    view.exportState = exportFlow_.webChatExportControlState();
    host_.showSelectionPage(view);
    // Follows the export only once the page is shown with the control's initial state.
    exportFlow_.followWebChatImportOnSourcesStep();
}

}  // namespace jev
