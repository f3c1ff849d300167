#pragma once
// The decisions of applying the first-run choices and of the tool connection outcome, as functions over values:
// the two checks, the selection manifest, the outcome record and what is read back from it, the failures page's
// title and lead, the combined outcome of a retry, the tool that answered the presence check, and the rows of the
// connecting page.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"
#include "app/features/surfaces_api.h"

namespace jev::surface_outcome {

using Json = nlohmann::json;
using Failures = std::map<std::string, std::string>;

// ---- The checks ----
struct SourceFacts {
    bool wakesEmpty = false;                // the operator chose to start with no history
    std::vector<SourceOption> detectedSources;
    std::optional<std::string> pendingWebChatRunID;
    std::int64_t pendingWebChatTotal = 0;
};
// Whether set-up has something to read for these import ids.
bool hasOnboardingSource(const SourceFacts& facts, const std::set<std::string>& importIDs);

struct ChoiceFacts {
    bool onboardingComplete = false;
    bool restoring = false;
    bool hasSource = false;  // hasOnboardingSource for the chosen imports
    bool skipsTools = false;
    std::vector<SourceOption> detectedSurfaces;
    std::string name;  // the assistant's display name
};
// None when the choices may be applied; otherwise the sentence the use-with page shows.
std::optional<std::string> firstRunProblem(const ChoiceFacts& facts, const std::set<std::string>& surfaceIDs);

// The labels handed to the knowledge areas: trimmed, empty ones dropped, in the entered order.
std::vector<std::string> trimmedAreas(const std::vector<std::string>& entered);

// ---- The selection manifest ----
// "yyyyMMdd-HHmmss" in this machine's time zone.
std::string selectionStamp(std::chrono::system_clock::time_point when);
Json selectionManifest(std::chrono::system_clock::time_point when, const std::vector<SourceOption>& sources,
                       const std::vector<SourceOption>& surfaces, const std::set<std::string>& importIDs,
                       const std::set<std::string>& surfaceIDs, const std::vector<std::string>& surfaceResults);
// Writes <support>/imports/<stamp>-selection.json (the folder made first); false when anything failed.
bool writeSelectionManifest(const std::filesystem::path& support, std::chrono::system_clock::time_point when,
                            const Json& manifest);

// ---- The outcome record ----
Json outcomeRecord(const std::vector<SurfaceApplyOutcome>& outcomes, const std::set<std::string>& importIDs,
                   const std::set<std::string>& selectedSurfaces, bool dismissed, const std::string& at);
// The record's failures (empty when absent or of another type; members that are not text are skipped).
Failures failuresOf(const Json& record);
// A member that is a list of texts, as a set; none when absent or not such a list.
std::optional<std::set<std::string>> textSetOf(const Json& record, const std::string& key);

// ---- The failures page's words (`name` is the assistant's display name, not yet escaped) ----
std::string surfaceFailuresTitle(const Failures& failures);
std::string failuresLead(const Failures& failures, const std::string& name);

// ---- The retry ----
// Walks the chosen surfaces in ascending order: a retried one takes its new outcome; any other is carried over
// as connected when it succeeded before, else as not connected yet.
std::vector<SurfaceApplyOutcome> combinedRetryOutcomes(const std::set<std::string>& chosen,
                                                       const std::set<std::string>& earlierSucceeded,
                                                       const std::vector<SurfaceApplyOutcome>& retried);

// ---- The tools page ----
// The scan's tools in order with their pre-ticks: with the operator's draft, an available tool in it; otherwise an
// available tool whose history source was ticked (through `sourceToSurface`), or one the scan already marked.
std::vector<SourceOption> surfacesForStep(const std::vector<SourceOption>& detected,
                                          const std::set<std::string>& selectedImportIDs,
                                          const std::optional<std::set<std::string>>& draft,
                                          const std::map<std::string, std::string>& sourceToSurface);
// The Telepathy tick a preference reply carries for Claude Code (false when the map does not name it); none when
// the reply is not an object holding a "surfaces" object.
std::optional<bool> telepathyFromReply(const Json& reply);

// ---- The manual check: the first facet of another tool with a callsign; none when no tool answered ----
std::optional<std::string> answeringSurface(const Json& presenceReply);

}  // namespace jev::surface_outcome
