#pragma once
// Applying the first-run choices and the tool connection outcome that follows: the two checks, the apply with its
// connection worker and selection manifest, the record of how the connections went, the connecting, failures and
// tools pages, the retry, the continue, the check for a tool connected by hand and the skip of the tools step.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/surfaces_api.h"
#include "pages/setup/tool_trouble_rows.h"
#include "platform/life_token.h"

namespace jev {

class ApplyStepHost;
class SetupApi;
class SetupHost;
class SetupRoad;
using Json = nlohmann::json;

class ApplyStep {
public:
    ApplyStep(SetupHost& host, ApplyStepHost& apply, SetupApi& road, SetupRoad& wizard)
        : host_(host), apply_(apply), road_(road), wizard_(wizard) {}

    // ---- The checks ----
    bool hasOnboardingSource(const std::set<std::string>& importIDs);
    bool validateFirstRunChoices(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs);

    // ---- The apply and the connecting page ----
    void applySelectedSetup(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs);
    void loadApplyingSelectionPage(const std::set<std::string>& surfaceIDs);
    // Any thread: the row moves from the main thread; without a page the message is dropped.
    void pushSurfaceApplyProgress(const std::string& surface, const std::string& status, const std::string& label);

    // ---- The record ----
    // Builds the record of how the chosen tools' connections went and stores it.
    void recordOnboardingSurfaceOutcome(const std::vector<SurfaceApplyOutcome>& outcomes,
                                        const std::set<std::string>& importIDs,
                                        const std::set<std::string>& selectedSurfaces, bool dismissed);
    // The stored record (an empty object when none can be read); stores one (surfaces manifest, else defaults).
    Json onboardingSurfaceOutcome();
    void persistOnboardingSurfaceOutcome(const Json& record);
    std::set<std::string> onboardingImportIDs();
    std::map<std::string, std::string> onboardingSurfaceFailures();

    // ---- The failures page and its ways on ----
    void loadSurfaceConnectionFailuresPage();
    // The failures page's lead and rows; the rows also record the trouble in the set-up wait box and log it.
    std::string surfaceFailuresLead(const std::map<std::string, std::string>& failures);
    std::vector<Pages::ToolTroubleRow> surfaceFailureRows(const std::map<std::string, std::string>& failures);
    void retryOnboardingSurfaceConnections();
    void continueAfterSurfaceConnectionFailures();

    // ---- The tools page, its manual check and its skip ----
    void loadSurfacesPage(const std::string& message);
    // The page for a computer without any of the tools; `messageHTML` is already drawn.
    void loadSurfacesFallbackPage(const std::string& messageHTML);
    // The scan's tools with the pre-ticks of this page.
    std::vector<SourceOption> surfacesForStep();
    void verifyManualOnboardingSurface();
    void skipToolsForNow();
    // From a tool's surface id to its history source id: the history library's one table.
    std::map<std::string, std::string> surfaceToHistorySource();

private:
    // Asks the runtime for the Telepathy preference; the reply fills the draft only while it is still absent.
    void askTelepathyPreference();
    // The entered areas, trimmed and without the empty ones, handed to the knowledge areas' creation.
    void createAreasFromEntered();

    SetupHost& host_;
    ApplyStepHost& apply_;
    SetupApi& road_;
    SetupRoad& wizard_;
    LifeToken life_;
};

}  // namespace jev
