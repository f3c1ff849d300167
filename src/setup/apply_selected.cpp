// Applying the first-run choices: the two checks, the apply with its connection worker and selection manifest,
// and the tool connection outcome that follows: its record, the retry, the continue, the check for a tool
// connected by hand and the skip of the tools step.
#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/features/restore_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "history/history_position.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/setup_wizard.h"
#include "setup/surface_outcome.h"

namespace jev {

namespace so = surface_outcome;

namespace {

// The writer and the reader of the outcome both use this member of the surfaces manifest; under
// another name, records already stored would no longer be found.
constexpr const char* kOutcomeMember = "onboardingSurfaceOutcome";
constexpr const char* kNoSessionAnswered =
    "No connected session has answered yet. Add the MCP connection in your tool, ask it to wake, then check again.";

// A set iterates in order and holds no duplicates, so the stored lists come out sorted and the
// same choice gives the same list.
std::vector<std::string> listOf(const std::set<std::string>& ids) { return {ids.begin(), ids.end()}; }

// An empty list counts as no failure, so an apply with no tools chosen goes straight on to
// finishing.
bool anyFailed(const std::vector<SurfaceApplyOutcome>& outcomes) {
    for (const auto& outcome : outcomes)
        if (!outcome.succeeded) return true;
    return false;
}

}  // namespace

// ---- The checks ----------------------------------------------------------------------------------------------

bool SetupWizard::hasOnboardingSource(const std::set<std::string>& importIDs) {
    // Gathers the stored settings and session state as plain facts; the decision itself is made in
    // surface_outcome. A flag that was never stored reads as false.
    so::SourceFacts facts;
    facts.wakesEmpty = app_.defaults().boolValue(SetupKeys::kWakesEmpty).value_or(false);
    facts.detectedSources = detectedSources();
    facts.pendingWebChatRunID = session().pendingWebChatImportRunID;
    facts.pendingWebChatTotal = session().pendingWebChatImportTotal;
    return so::hasOnboardingSource(facts, importIDs);
}

// Returns true when set-up may go on. On a problem it has already loaded the page that shows it,
// so the caller only has to return.
bool SetupWizard::validateFirstRunChoices(const std::set<std::string>& importIDs,
                                          const std::set<std::string>& surfaceIDs) {
    so::ChoiceFacts facts;
    facts.onboardingComplete = app_.supportFiles().onboardingComplete();
    facts.restoring = app_.restore().state().pendingRestoreArchive.has_value();
    // The later checks are asked only when the first ones did not already decide.
    if (!facts.onboardingComplete && !facts.restoring) facts.hasSource = hasOnboardingSource(importIDs);
    facts.skipsTools = app_.defaults().boolValue(SetupKeys::kSkipsTools).value_or(false);
    facts.detectedSurfaces = detectedSurfaces();
    facts.name = app_.displayName();
    const auto problem = so::firstRunProblem(facts, surfaceIDs);
    if (!problem) return true;
    loadUseWithPage(*problem);
    return false;
}

std::chrono::system_clock::time_point SetupWizard::outcomeClock() const { return app_.scheduler().now(); }

void SetupWizard::createAreasFromEntered() {
    createKnowledgeAreas(so::trimmedAreas(session().enteredAreas));
}

// ---- The apply ---------------------------------------------------------------------------------------------

void SetupWizard::applySelectedSetup(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) {
    // Both checks come before anything is stored or shown as busy, so a refused apply leaves the
    // earlier selections and grants as they were.
    if (!validateFirstRunChoices(importIDs, surfaceIDs)) return;
    if (!app_.supportFiles().mcpToken()) {
        loadSoulPage("Finish setting up " + app_.displayName() + " before connecting surfaces.");
        return;
    }
    // The choices are stored before the connections start, so they stay recorded even when a tool
    // then fails to connect.
    selectImports(importIDs);
    app_.defaults().setStringList(HistoryKeys::kGrantedImportSources, listOf(importIDs));
    selectSurfaces(surfaceIDs);
    // The persona request runs beside the connections; neither waits for the other.
    if (const auto persona = personaChoice()) recordPersonaChoice(*persona);
    createAreasFromEntered();

    // Each of the three posts its change to the main loop.
    app_.shell().setBusy(true);
    app_.shell().setStatus("Connecting");
    app_.capture().updateImportProgress(importIDs.empty() ? "No imports selected" : "Preparing imports");
    loadApplyingSelectionPage(surfaceIDs);

    // The worker reads only what it is handed here: copies of the detected lists, the support folder, the clock.
    SurfacesApi* surfaces = &app_.surfaces();
    const std::filesystem::path support = app_.supportFiles().applicationSupportURL();
    // Connecting runs off the main thread, and its result comes back through onMain, where the
    // record, the shell and the pages are handled.
    runInBackground([this, life = life_.weak(), surfaces, support, importIDs, surfaceIDs,
                     sources = detectedSources(), tools = detectedSurfaces()] {
        std::vector<SurfaceApplyOutcome> outcomes = surfaces->applySurfaceSelections(surfaceIDs);
        std::vector<std::string> results;
        // The manifest takes the message of each outcome, failed ones included, in the order the
        // connections returned them.
        for (const auto& outcome : outcomes) results.push_back(outcome.message);
        const auto when = outcomeClock();
        // A manifest that cannot be written does not hold set-up up; it is only a record.
        if (!so::writeSelectionManifest(support, when,
                                        so::selectionManifest(when, sources, tools, importIDs, surfaceIDs, results)))
            logLine("[setup] could not write the selection manifest");
        onMain([this, life, outcomes = std::move(outcomes), importIDs, surfaceIDs] {
            // The wizard may have gone while the tools were connecting; then neither the outcome
            // nor a page is touched.
            if (!life.alive()) return;
            // Recorded before either page is loaded, because retry and continue start from the
            // stored record rather than from these outcomes.
            recordOnboardingSurfaceOutcome(outcomes, importIDs, surfaceIDs, false);
            app_.shell().setBusy(false);
            if (anyFailed(outcomes)) {
                app_.shell().setStatus("Some connections need attention");
                loadSurfaceConnectionFailuresPage();
            } else {
                finishSetupAfterSurfaceConnections(importIDs);
            }
        });
    });
}

// ---- The record ----------------------------------------------------------------------------------------------

void SetupWizard::recordOnboardingSurfaceOutcome(const std::vector<SurfaceApplyOutcome>& outcomes,
                                                 const std::set<std::string>& importIDs,
                                                 const std::set<std::string>& selectedSurfaces, bool dismissed) {
    persistOnboardingSurfaceOutcome(
        so::outcomeRecord(outcomes, importIDs, selectedSurfaces, dismissed, iso8601(outcomeClock())));
}

// Stores the record in the surfaces manifest, or as text in the defaults when that fails. The
// whole member is replaced, so a caller that wants to keep earlier fields must pass them in again,
// as the continue step does.
void SetupWizard::persistOnboardingSurfaceOutcome(const Json& record) {
    const std::string fallbackKey = JevDomoApp::onboardingSurfaceOutcomeFallbackKey();
    bool written = false;
    try {
        written = app_.surfaces().updateSurfacesManifest([&record](Json& manifest) {
            manifest[kOutcomeMember] = record;
            return true;
        });
    } catch (const std::exception& e) {
        logLine(std::string("[setup] could not write the tool outcome: ") + e.what());
    }
    // The flag is still false after a refused write and after an exception, so both lead to the
    // fallback. A successful write removes the fallback copy, which would otherwise outlive the
    // record it stood in for.
    if (written) {
        app_.defaults().remove(fallbackKey);
        return;
    }
    // dump() throws when a string in the record is not valid UTF-8, which a tool's message could
    // cause.
    try {
        app_.defaults().setString(fallbackKey, record.dump());
    } catch (const Json::exception&) {
        // Nothing is stored: the record reads as empty, and set-up goes on to finishing.
    }
}

// Looks in the manifest first, then in the defaults. The result is an object in every case, empty
// when neither place holds a usable record, so callers can look up members without checking the
// type.
Json SetupWizard::onboardingSurfaceOutcome() {
    Json stored;
    app_.surfaces().updateSurfacesManifest([&stored](Json& manifest) {
        if (manifest.is_object())
            if (auto found = manifest.find(kOutcomeMember); found != manifest.end()) stored = *found;
        // This callback only reads, so it reports no change, where the writer's callback returns
        // true.
        return false;
    });
    if (stored.is_object()) return stored;
    if (const auto text = app_.defaults().string(JevDomoApp::onboardingSurfaceOutcomeFallbackKey())) {
        // With exceptions switched off, unreadable text gives a discarded value; that is not an
        // object, so it falls through to the empty record.
        Json parsed = Json::parse(*text, nullptr, false);
        if (parsed.is_object()) return parsed;
    }
    return Json::object();
}

std::map<std::string, std::string> SetupWizard::onboardingSurfaceFailures() {
    return so::failuresOf(onboardingSurfaceOutcome());
}

// A record without an import list gives the empty set, and finishing then goes on with no imports.
std::set<std::string> SetupWizard::onboardingImportIDs() {
    return so::textSetOf(onboardingSurfaceOutcome(), "imports").value_or(std::set<std::string>{});
}

// ---- Retry, continue, the manual check and the skip ---------------------------------------------------------

void SetupWizard::retryOnboardingSurfaceConnections() {
    // Applies only the failed tools again, but records the result against the whole earlier
    // choice. With a, b and c chosen and only b failed, b alone is applied, while a and c come
    // from the record's succeeded list.
    const Json record = onboardingSurfaceOutcome();
    const auto failures = so::failuresOf(record);
    // With no failures on record, as when the record is empty, there is nothing to apply, so this
    // moves on as a successful retry would.
    if (failures.empty()) {
        if (app_.supportFiles().onboardingComplete())
            loadReadyPage(false);
        else
            finishSetupAfterSurfaceConnections(onboardingImportIDs());
        return;
    }
    std::set<std::string> failed;
    for (const auto& [surface, message] : failures) failed.insert(surface);
    // A record without the chosen list falls back to the failed tools, which narrows the choice to
    // what is being retried.
    const std::set<std::string> chosen = so::textSetOf(record, "selected").value_or(failed);
    const std::set<std::string> earlier = so::textSetOf(record, "succeeded").value_or(std::set<std::string>{});
    const std::set<std::string> importIDs = onboardingImportIDs();
    // Read before the retry starts, so the ending follows the state in which the operator asked
    // for it: the ready page for a finished set-up, the finishing steps otherwise.
    const bool wasComplete = app_.supportFiles().onboardingComplete();

    app_.shell().setBusy(true);
    app_.shell().setStatus("Retrying connections");
    loadApplyingSelectionPage(failed);
    app_.surfaces().applySurfaceSelectionsAsync(
        listOf(failed), [this, life = life_.weak(), chosen, earlier, importIDs,
                         wasComplete](std::vector<SurfaceApplyOutcome> retried) {
            if (!life.alive()) return;
            const auto combined = so::combinedRetryOutcomes(chosen, earlier, retried);
            // Saved with the full choice rather than the retried part, so a second retry still
            // knows the tools that connected earlier.
            recordOnboardingSurfaceOutcome(combined, importIDs, chosen, false);
            app_.shell().setBusy(false);
            if (anyFailed(combined)) {
                app_.shell().setStatus("Some connections need attention");
                loadSurfaceConnectionFailuresPage();
            } else if (wasComplete) {
                app_.shell().setStatus("Ready");
                loadReadyPage(false);
            } else {
                finishSetupAfterSurfaceConnections(importIDs);
            }
        });
}

void SetupWizard::continueAfterSurfaceConnectionFailures() {
    Json record = onboardingSurfaceOutcome();
    // Only this member changes; the failures stay in the record, so a later retry can still find
    // them.
    record["dismissed"] = true;
    persistOnboardingSurfaceOutcome(record);
    if (app_.supportFiles().onboardingComplete())
        loadReadyPage(false);
    else
        finishSetupAfterSurfaceConnections(onboardingImportIDs());
}

// For a tool the operator connected by hand: nothing is applied here, and a live session that
// answers is the proof of the connection.
void SetupWizard::verifyManualOnboardingSurface() {
    if (!hasOnboardingSource(session().selectedImportIDs)) {
        app_.capture().loadSelectionPage("Choose a readable data source before connecting a surface.");
        return;
    }
    app_.api().requestJSON(
        "/presence/live?scope=all", "GET", Json::object(), std::nullopt, 20.0, false,
        [this, life = life_.weak()](Result<Json> reply) {
            onMain([this, life, reply = std::move(reply)] {
                if (!life.alive()) return;
                // A failed request and a reply that names no answering session end the same way,
                // on the tools page with a hint.
                const auto surface = reply.ok() ? so::answeringSurface(reply.value()) : std::nullopt;
                if (!surface) {
                    loadSurfacesPage(kNoSessionAnswered);
                    return;
                }
                // Read when the reply arrives, not when the check began, so the grant, the record
                // and the finishing step share one set of imports.
                const std::set<std::string> imports = session().selectedImportIDs;
                app_.defaults().setStringList(HistoryKeys::kGrantedImportSources, listOf(imports));
                createAreasFromEntered();
                // One successful outcome replaces the earlier record, so failures from a previous
                // attempt no longer count.
                recordOnboardingSurfaceOutcome({{*surface, true, "Authenticated session answered"}}, imports,
                                               {*surface}, false);
                finishSetupAfterSurfaceConnections(imports);
            });
        });
}

void SetupWizard::skipToolsForNow() {
    // A finished set-up or a waiting restore makes this a no-op: no flag is stored and no page is
    // loaded.
    if (app_.supportFiles().onboardingComplete() || app_.restore().state().pendingRestoreArchive) return;
    if (!hasOnboardingSource(session().selectedImportIDs)) {
        app_.capture().loadSelectionPage("Choose a readable data source, or continue with nothing, before skipping this step.");
        return;
    }
    // Must be stored before going on: firstRunProblem receives this flag with the chosen tools,
    // and the set passed on below is empty.
    app_.defaults().setBool(SetupKeys::kSkipsTools, true);
    app_.defaults().setBool(SetupKeys::kLandInChat, true);
    // Clears the drafted tools so that the draft agrees with the empty set handed on.
    draftSurfaceSelection(std::set<std::string>{});
    proceedToTelegramOrApply(session().selectedImportIDs, {});
}

}  // namespace jev
