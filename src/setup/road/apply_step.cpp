/*
 * Takes set-up from the chosen imports and tools to connected tools, and keeps a record of how
 * that went. applySelectedSetup checks and stores the choices, then a background worker connects
 * the tools and its outcomes return to the main loop. There they become one outcome record, which
 * the failures page, the retry and the continue all read, so it must be written before any of them
 * runs. When no failure is left, or the operator goes on regardless, control passes to finishing;
 * retry and continue lead to the ready page instead if onboarding was already complete.
 */
#include "setup/road/apply_step.h"

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"
#include "app/iso_time.h"
#include "app/log.h"
#include "app/setup_wait_box.h"
#include "history/history_position.h"
#include "history/source_counts.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "pages/onboarding_shell.h"
#include "runtime/setup_trouble_words.h"
#include "setup/road/apply_step_host.h"
#include "setup/road/setup_road.h"
#include "setup/setup_host.h"
#include "setup/surface_outcome.h"
#include "shell/link_routes.h"
#include "surfaces/source_registry.h"
#include "surfaces/tool_names.h"

namespace jev {

namespace so = surface_outcome;

namespace {

constexpr const char* kTelepathyPreferences = "/presence/telepathy/preferences/surfaces";
// The one member of the surfaces manifest that persistOnboardingSurfaceOutcome writes and
// onboardingSurfaceOutcome reads.
constexpr const char* kOutcomeMember = "onboardingSurfaceOutcome";
constexpr const char* kNoSessionAnswered =
    "No connected session has answered yet. Add the MCP connection in your tool, ask it to wake, then check again.";

std::vector<std::string> listOf(const std::set<std::string>& ids) { return {ids.begin(), ids.end()}; }

// An empty list has no failure, so an apply with no tools goes straight on to finishing.
bool anyFailed(const std::vector<SurfaceApplyOutcome>& outcomes) {
    for (const auto& outcome : outcomes)
        if (!outcome.succeeded) return true;
    return false;
}

// The separator goes in only once there is text before it: "a" and "b" give "a, b", while an empty
// first item adds neither text nor separator.
std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

}  // namespace

// ---- The checks ----------------------------------------------------------------------------------------------

bool ApplyStep::hasOnboardingSource(const std::set<std::string>& importIDs) {
    // Only gathers the facts; the decision is made in surface_outcome. A wakes-empty setting that
    // was never stored counts as false.
    so::SourceFacts facts;
    facts.wakesEmpty = host_.defaults().boolValue(SetupKeys::kWakesEmpty).value_or(false);
    facts.detectedSources = road_.detectedSources();
    facts.pendingWebChatRunID = road_.session().pendingWebChatImportRunID;
    facts.pendingWebChatTotal = road_.session().pendingWebChatImportTotal;
    return so::hasOnboardingSource(facts, importIDs);
}

// Does more than test: on a problem it has already loaded the page that tells it, so a caller
// given false just returns.
bool ApplyStep::validateFirstRunChoices(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) {
    so::ChoiceFacts facts;
    facts.onboardingComplete = host_.onboardingComplete();
    facts.restoring = host_.restorePending();
    // The later checks are asked only when the first ones did not already decide.
    if (!facts.onboardingComplete && !facts.restoring) facts.hasSource = road_.hasOnboardingSource(importIDs);
    facts.skipsTools = host_.defaults().boolValue(SetupKeys::kSkipsTools).value_or(false);
    facts.detectedSurfaces = road_.detectedSurfaces();
    facts.name = host_.displayName();
    const auto problem = so::firstRunProblem(facts, surfaceIDs);
    if (!problem) return true;
    road_.loadUseWithPage(*problem);
    return false;
}

void ApplyStep::createAreasFromEntered() { road_.createKnowledgeAreas(so::trimmedAreas(road_.session().enteredAreas)); }

// ---- The apply ---------------------------------------------------------------------------------------------

void ApplyStep::applySelectedSetup(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) {
    // Both checks come before anything is stored, so a rejected choice leaves the session, the
    // defaults and the areas untouched.
    if (!road_.validateFirstRunChoices(importIDs, surfaceIDs)) return;
    if (!host_.mcpToken()) {
        road_.loadSoulPage("Finish setting up " + host_.displayName() + " before connecting surfaces.");
        return;
    }
    road_.selectImports(importIDs);
    host_.defaults().setStringList(HistoryKeys::kGrantedImportSources, listOf(importIDs));
    road_.selectSurfaces(surfaceIDs);
    // The persona request runs beside the connections; neither waits for the other.
    if (const auto persona = road_.personaChoice()) road_.recordPersonaChoice(*persona);
    createAreasFromEntered();

    // Each of the three posts its change to the main loop.
    apply_.setBusy(true);
    host_.setStatus("Connecting");
    apply_.updateImportProgress(importIDs.empty() ? "No imports selected" : "Preparing imports");
    // Loaded before the worker starts, because progress messages sent while no page is up are
    // dropped.
    road_.loadApplyingSelectionPage(surfaceIDs);

    // The worker reads only what it is handed here: copies of the detected lists, the support folder, the clock.
    ApplyStepHost* apply = &apply_;
    const std::filesystem::path support = apply_.supportDir();
    // The worker goes through the apply pointer and its copies, never through this object, which
    // may go away while the tools connect. The host behind that pointer must outlive the worker.
    // The detected lists are copied here, on the calling thread, as the closure is built.
    runInBackground([this, life = life_.weak(), apply, support, importIDs, surfaceIDs,
                     sources = road_.detectedSources(), tools = road_.detectedSurfaces()] {
        std::vector<SurfaceApplyOutcome> outcomes = apply->applySurfaceSelections(surfaceIDs);
        std::vector<std::string> results;
        for (const auto& outcome : outcomes) results.push_back(outcome.message);
        // Read once, so the manifest's content and the call that writes it carry the same time.
        const auto when = apply->now();
        // A manifest that cannot be written does not hold set-up up; it is only a record.
        if (!so::writeSelectionManifest(support, when,
                                        so::selectionManifest(when, sources, tools, importIDs, surfaceIDs, results)))
            logLine("[setup] could not write the selection manifest");
        onMain([this, life, outcomes = std::move(outcomes), importIDs, surfaceIDs] {
            if (!life.alive()) return;
            // Must come before the page below: loadSurfaceConnectionFailuresPage takes no outcomes
            // and reads them back from this record.
            recordOnboardingSurfaceOutcome(outcomes, importIDs, surfaceIDs, false);
            apply_.setBusy(false);
            if (anyFailed(outcomes)) {
                host_.setStatus("Some connections need attention");
                road_.loadSurfaceConnectionFailuresPage();
            } else {
                road_.finishSetupAfterSurfaceConnections(importIDs);
            }
        });
    });
}

// ---- The connecting page -------------------------------------------------------------------------------------

void ApplyStep::loadApplyingSelectionPage(const std::set<std::string>& surfaceIDs) {
    road_.setCurrentSetupPage("connect");
    wizard_.showSetupPage(
        Pages::ConnectingView{host_.displayName(), host_.restorePending(), !host_.onboardingComplete(), surfaceIDs});
}

void ApplyStep::pushSurfaceApplyProgress(const std::string& surface, const std::string& status,
                                         const std::string& label) {
    // Answered in order on the main thread; without a page the message is dropped.
    Json message{{"surface", surface}, {"status", status}, {"label", label}};
    // Callable from the worker: the message is built first and moved into the closure, so nothing
    // refers to the caller's strings once this returns.
    onMain([this, life = life_.weak(), message = std::move(message)] {
        if (!life.alive()) return;
        host_.answerPage("jevSurfaceApplyProgress", message);
    });
}

// ---- The record ----------------------------------------------------------------------------------------------

void ApplyStep::recordOnboardingSurfaceOutcome(const std::vector<SurfaceApplyOutcome>& outcomes,
                                               const std::set<std::string>& importIDs,
                                               const std::set<std::string>& selectedSurfaces, bool dismissed) {
    // Builds the whole record anew with the present time; the record before it is replaced, not
    // merged.
    persistOnboardingSurfaceOutcome(
        so::outcomeRecord(outcomes, importIDs, selectedSurfaces, dismissed, iso8601(apply_.now())));
}

// Tries the surfaces manifest first and the defaults second. An exception from the manifest counts
// as not written, so a failure there still leaves a copy that onboardingSurfaceOutcome can find.
void ApplyStep::persistOnboardingSurfaceOutcome(const Json& record) {
    bool written = false;
    try {
        written = apply_.updateSurfacesManifest([&record](Json& manifest) {
            manifest[kOutcomeMember] = record;
            return true;
        });
    } catch (const std::exception& e) {
        logLine(std::string("[setup] could not write the tool outcome: ") + e.what());
    }
    if (written) {
        // The manifest now holds the newer record. A fallback left behind would be out of date,
        // and would be read again if the manifest ever lost its member.
        host_.defaults().remove(SetupKeys::kSurfaceOutcomeFallback);
        return;
    }
    try {
        // dump throws when a string in the record is not valid UTF-8.
        host_.defaults().setString(SetupKeys::kSurfaceOutcomeFallback, record.dump());
    } catch (const Json::exception&) {
        // Nothing is stored: the record reads as empty, and set-up goes on to finishing.
    }
}

// Looks in the manifest, then in the defaults, and ends with an empty object. The result is an
// object in every case, so callers can look up or set members without testing it.
Json ApplyStep::onboardingSurfaceOutcome() {
    Json stored;
    apply_.updateSurfacesManifest([&stored](Json& manifest) {
        if (manifest.is_object())
            if (auto found = manifest.find(kOutcomeMember); found != manifest.end()) stored = *found;
        // False, because this call only reads the manifest; the writer returns true.
        return false;
    });
    if (stored.is_object()) return stored;
    if (const auto text = host_.defaults().string(SetupKeys::kSurfaceOutcomeFallback)) {
        // Broken text gives a value that is not an object and so reads as no record, without an
        // exception.
        Json parsed = Json::parse(*text, nullptr, false);
        if (parsed.is_object()) return parsed;
    }
    return Json::object();
}

std::map<std::string, std::string> ApplyStep::onboardingSurfaceFailures() {
    return so::failuresOf(onboardingSurfaceOutcome());
}

std::set<std::string> ApplyStep::onboardingImportIDs() {
    // A record without an imports list reads as no imports.
    return so::textSetOf(onboardingSurfaceOutcome(), "imports").value_or(std::set<std::string>{});
}

// ---- The failures page ---------------------------------------------------------------------------------------

std::string ApplyStep::surfaceFailuresLead(const std::map<std::string, std::string>& failures) {
    return so::failuresLead(failures, host_.displayName());
}

// Besides building the rows, this hands the same trouble to the set-up wait box and the log, so
// each call reports it again. For surfaces "a" and "b" with the kinds "k1" and "k2", the summary
// reads "tools: a k1, b k2", and the details are the two messages on separate lines.
std::vector<Pages::ToolTroubleRow> ApplyStep::surfaceFailureRows(const std::map<std::string, std::string>& failures) {
    const std::string name = host_.displayName();
    const std::string home = apply_.operatorHome().string();
    std::vector<Pages::ToolTroubleRow> rows;
    std::vector<std::string> items, details;
    for (const auto& [surface, message] : failures) {  // the map keeps the surface ids in ascending order
        const std::string tool = SourceRegistry::displayName(surface);
        rows.push_back({tool, message, SetupTroubleWords::toolTrouble(tool, message, name, home)});
        items.push_back(surface + " " + rows.back().trouble.kind);
        details.push_back(message);
    }
    const std::string kinds = joined(items, ", ");
    setupWait().setTrouble({"tools: " + kinds, so::surfaceFailuresTitle(failures), joined(details, "\n")});
    logLine("[setup-trouble] tools not connected: " + kinds);
    return rows;
}

void ApplyStep::loadSurfaceConnectionFailuresPage() {
    const auto failures = road_.onboardingSurfaceFailures();
    // With no failures on record there is nothing to show, and set-up goes on with the recorded
    // imports instead of an empty page.
    if (failures.empty()) {
        road_.finishSetupAfterSurfaceConnections(road_.onboardingImportIDs());
        return;
    }
    road_.setCurrentSetupPage("surface-failures");
    wizard_.showSetupPage(Pages::SurfaceFailuresView{so::surfaceFailuresTitle(failures), surfaceFailuresLead(failures),
                                                     surfaceFailureRows(failures), !host_.onboardingComplete()});
}

// ---- Retry and continue --------------------------------------------------------------------------------------

void ApplyStep::retryOnboardingSurfaceConnections() {
    const Json record = onboardingSurfaceOutcome();
    const auto failures = so::failuresOf(record);
    // Nothing to try again, so this only moves on: to the ready page after onboarding, to
    // finishing during it.
    if (failures.empty()) {
        if (host_.onboardingComplete())
            road_.loadReadyPage(false);
        else
            road_.finishSetupAfterSurfaceConnections(road_.onboardingImportIDs());
        return;
    }
    std::set<std::string> failed;
    for (const auto& [surface, message] : failures) failed.insert(surface);
    // The full choice is kept apart from the failed tools, because the new record has to describe
    // all of it. A record without the list falls back to the failed tools alone.
    const std::set<std::string> chosen = so::textSetOf(record, "selected").value_or(failed);
    const std::set<std::string> earlier = so::textSetOf(record, "succeeded").value_or(std::set<std::string>{});
    const std::set<std::string> importIDs = road_.onboardingImportIDs();
    // Read before the retry starts, so the page that follows depends on how things stood when the
    // operator asked.
    const bool wasComplete = host_.onboardingComplete();

    apply_.setBusy(true);
    host_.setStatus("Retrying connections");
    // Shows only the failed tools; those that connected earlier are not tried again.
    road_.loadApplyingSelectionPage(failed);
    apply_.applySurfaceSelectionsAsync(
        listOf(failed), [this, life = life_.weak(), chosen, earlier, importIDs,
                         wasComplete](std::vector<SurfaceApplyOutcome> retried) {
            if (!life.alive()) return;
            // The retry reports on the failed tools only. If a, b and c were chosen and only a
            // connected, it returns b and c; recording those alone would lose a, so the earlier
            // successes are combined with them first.
            const auto combined = so::combinedRetryOutcomes(chosen, earlier, retried);
            recordOnboardingSurfaceOutcome(combined, importIDs, chosen, false);
            apply_.setBusy(false);
            // Tests the combined outcomes rather than the retried ones, so the page shown agrees
            // with the record just written.
            if (anyFailed(combined)) {
                host_.setStatus("Some connections need attention");
                road_.loadSurfaceConnectionFailuresPage();
            } else if (wasComplete) {
                host_.setStatus("Ready");
                road_.loadReadyPage(false);
            } else {
                road_.finishSetupAfterSurfaceConnections(importIDs);
            }
        });
}

void ApplyStep::continueAfterSurfaceConnectionFailures() {
    Json record = onboardingSurfaceOutcome();
    // Only this member changes; the failures stay in the record. On an empty record the assignment
    // simply creates it.
    record["dismissed"] = true;
    persistOnboardingSurfaceOutcome(record);
    if (host_.onboardingComplete())
        road_.loadReadyPage(false);
    else
        road_.finishSetupAfterSurfaceConnections(road_.onboardingImportIDs());
}

// ---- The tools page, the manual check and the skip -----------------------------------------------------------

std::vector<SourceOption> ApplyStep::surfacesForStep() {
    const SetupSession& session = road_.session();
    // Works from the session's chosen imports and the drafted tool selection, so ticks not yet
    // applied count when the page is built again.
    return so::surfacesForStep(road_.detectedSurfaces(), session.selectedImportIDs, session.surfaceSelectionDraft,
                               sourceToSurface());
}

// Asks the runtime for the telepathy setting to fill a tick the operator has not touched. A failed
// request, or a reply without a usable value, leaves the tick as it is.
void ApplyStep::askTelepathyPreference() {
    host_.requestJSON(kTelepathyPreferences, "GET", Json::object(), 20.0, [this, life = life_.weak()](Result<Json> reply) {
        onMain([this, life, reply = std::move(reply)] {
            if (!life.alive() || !reply.ok()) return;
            // The operator's own tick, made while the question was out, wins.
            if (apply_.telepathySelectionDraft()) return;
            const auto on = so::telepathyFromReply(reply.value());
            if (!on) return;
            // Drafting the value also stops later loads of the tools page from asking again, since
            // they ask only while there is no draft.
            apply_.draftTelepathySelection(*on);
            apply_.showTelepathyTick(*on);
        });
    });
}

void ApplyStep::loadSurfacesPage(const std::string& message) {
    // The page does not wait for this answer; showTelepathyTick puts it on the page when it comes.
    if (!apply_.telepathySelectionDraft()) askTelepathyPreference();
    road_.setCurrentSetupPage("surfaces");
    const std::string messageHTML = OnboardingShell::onboardingMessageHTML(message);
    const std::vector<SourceOption> tools = surfacesForStep();
    std::vector<std::string> available;
    for (const SourceOption& tool : tools)
        if (tool.available) available.push_back(tool.id);
    // Unavailable tools remain in the list the page gets, but they do not count here: if none is
    // available, the fallback page with the connection text is shown instead.
    if (available.empty()) {
        loadSurfacesFallbackPage(messageHTML);
        return;
    }
    Pages::SurfacesPageView view;
    view.jev = host_.displayName();
    view.restoring = host_.restorePending();
    view.tools = tools;
    view.cards = {view.jev, host_.onboardingComplete(), road_.personaChoice(), apply_.telepathySelectionDraft()};
    view.changes = host_.surfaceChangesView(available);
    view.accessKey = host_.mcpToken();
    view.connection = mcpConfigText(view.jev, apply_.mcpURL(), view.accessKey);
    view.message = message;
    wizard_.showSetupPage(view);
}

void ApplyStep::loadSurfacesFallbackPage(const std::string& messageHTML) {
    road_.setCurrentSetupPage("surfaces");
    Pages::SurfacesFallbackView view;
    view.jev = host_.displayName();
    view.restoring = host_.restorePending();
    // Asked only during a restore; otherwise the view keeps its own default.
    if (view.restoring) view.restoredSurfaces = apply_.pendingRestoreSurfaces();
    view.accessKey = host_.mcpToken();
    view.connection = mcpConfigText(view.jev, apply_.mcpURL(), view.accessKey);
    view.messageHTML = messageHTML;
    wizard_.showSetupPage(view);
}

// For a tool connected by hand: nothing is installed here, and the proof is a live session that
// answers the runtime. A data source is required first, as in the first-run check.
void ApplyStep::verifyManualOnboardingSurface() {
    if (!road_.hasOnboardingSource(road_.session().selectedImportIDs)) {
        apply_.loadSelectionPage("Choose a readable data source before connecting a surface.");
        return;
    }
    host_.requestJSON("/presence/live?scope=all", "GET", Json::object(), 20.0, [this, life = life_.weak()](Result<Json> reply) {
        onMain([this, life, reply = std::move(reply)] {
            if (!life.alive()) return;
            // A failed request and a reply in which no surface answers end the same way, with the
            // tools page and the same message.
            const auto surface = reply.ok() ? so::answeringSurface(reply.value()) : std::nullopt;
            if (!surface) {
                road_.loadSurfacesPage(kNoSessionAnswered);
                return;
            }
            // Read again when the reply is handled, so a selection changed while the request was
            // out is the one that is stored.
            const std::set<std::string> imports = road_.session().selectedImportIDs;
            host_.defaults().setStringList(HistoryKeys::kGrantedImportSources, listOf(imports));
            createAreasFromEntered();
            // One success, with that surface as the whole selection, so the new record holds no
            // failure from an earlier attempt.
            recordOnboardingSurfaceOutcome({{*surface, true, "Authenticated session answered"}}, imports, {*surface},
                                           false);
            road_.finishSetupAfterSurfaceConnections(imports);
        });
    });
}

void ApplyStep::skipToolsForNow() {
    // Skipping belongs to the first run only; after onboarding or during a restore the call does
    // nothing.
    if (host_.onboardingComplete() || host_.restorePending()) return;
    if (!road_.hasOnboardingSource(road_.session().selectedImportIDs)) {
        apply_.loadSelectionPage("Choose a readable data source, or continue with nothing, before skipping this step.");
        return;
    }
    // Stored before going on, because validateFirstRunChoices reads it when the apply arrives with
    // an empty tool set.
    host_.defaults().setBool(SetupKeys::kSkipsTools, true);
    host_.defaults().setBool(SetupKeys::kLandInChat, true);
    road_.draftSurfaceSelection(std::set<std::string>{});
    road_.proceedToTelegramOrApply(road_.session().selectedImportIDs, {});
}

// The qualifier is needed: without it the name would find this method again, and the call would
// never end.
std::map<std::string, std::string> ApplyStep::surfaceToHistorySource() { return jev::surfaceToHistorySource(); }

}  // namespace jev
