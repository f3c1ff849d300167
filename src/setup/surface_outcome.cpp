/*
 * Turns the first-run choices and the tool connection results into decisions, sentences and JSON.
 * The check for something to read supplies `hasSource`, which the check of the choices then weighs
 * together with the ticked tools. Once tools were applied, their outcomes become a record; its
 * failures and id lists are read back through tolerant readers, and a retry merges its results
 * with the earlier successes into a list the record can be built from again. Apart from the
 * manifest writer, which touches the disk, the functions work on the values passed in and keep no
 * changing state between calls.
 */
#include "setup/surface_outcome.h"

#include <algorithm>
#include <ctime>

#include "app/escape.h"
#include "app/files.h"
#include "app/iso_time.h"
#include "app/text.h"
#include "surfaces/source_registry.h"

namespace jev::surface_outcome {

namespace {

// A set iterates in ascending order, so the same ids give the same array whatever order they were
// ticked in.
Json sortedList(const std::set<std::string>& ids) { return Json(std::vector<std::string>(ids.begin(), ids.end())); }

}  // namespace

// Starting with no history passes at once. Otherwise a ticked source counts only if it is
// available and holds at least one chat: ticked with a count of 0 is not enough.
bool hasOnboardingSource(const SourceFacts& facts, const std::set<std::string>& importIDs) {
    if (facts.wakesEmpty) return true;
    for (const auto& source : facts.detectedSources)
        if (importIDs.count(source.id) && source.count > 0 && source.available) return true;
    // A pending web chat export counts without any ticked id, but needs both its run id and a
    // total above 0.
    return facts.pendingWebChatRunID.has_value() && facts.pendingWebChatTotal > 0;
}

// The order decides which sentence appears: a finished or restoring set-up is not checked, and a
// missing source is reported even when the tools are skipped.
std::optional<std::string> firstRunProblem(const ChoiceFacts& facts, const std::set<std::string>& surfaceIDs) {
    if (facts.onboardingComplete || facts.restoring) return std::nullopt;
    if (!facts.hasSource) return "Switch on at least one tool with past chats, or add a ChatGPT export, to continue.";
    if (facts.skipsTools) return std::nullopt;
    // One ticked tool that was detected and is available suffices; a ticked id absent from the
    // detected list does not count.
    for (const auto& surface : facts.detectedSurfaces)
        if (surfaceIDs.count(surface.id) && surface.available) return std::nullopt;
    return "Switch on a tool to connect, or continue and chat with " + facts.name + " in the app.";
}

std::vector<std::string> trimmedAreas(const std::vector<std::string>& entered) {
    std::vector<std::string> labels;
    for (const auto& area : entered) {
        std::string label = trimWhitespaceAndNewlines(area);
        // Duplicates stay: " Work ", "" and "Work" give two "Work" labels.
        if (!label.empty()) labels.push_back(std::move(label));
    }
    return labels;
}

std::string selectionStamp(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    // `localtime_r` fills this local struct instead of the C library's shared one, so other
    // threads cannot overwrite it. The stamp takes 15 characters and its terminator, well within
    // the buffer.
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

Json selectionManifest(std::chrono::system_clock::time_point when, const std::vector<SourceOption>& sources,
                       const std::vector<SourceOption>& surfaces, const std::set<std::string>& importIDs,
                       const std::set<std::string>& surfaceIDs, const std::vector<std::string>& surfaceResults) {
    // Starting from an explicit array keeps an empty choice as [] rather than null. The entries
    // follow the detected list's order, and a ticked id that was not detected leaves no entry.
    // Counts are written as text, so 12 becomes "12".
    Json imports = Json::array();
    for (const auto& source : sources)
        if (importIDs.count(source.id))
            imports.push_back({{"count", std::to_string(source.count)},
                               {"id", source.id},
                               {"path", source.path},
                               {"title", source.title}});
    Json tools = Json::array();
    for (const auto& surface : surfaces)
        if (surfaceIDs.count(surface.id))
            tools.push_back({{"id", surface.id}, {"path", surface.path}, {"title", surface.title}});
    return {{"created_at", iso8601(when)},
            {"imports", std::move(imports)},
            {"surface_results", surfaceResults},
            {"surfaces", std::move(tools)}};
}

bool writeSelectionManifest(const std::filesystem::path& support, std::chrono::system_clock::time_point when,
                            const Json& manifest) {
    // Creating the folder can throw, and so can `dump` on text that is not valid UTF-8; both end
    // as false. Pass the same `when` as to the manifest, so that the file name and `created_at`
    // name the same moment.
    try {
        const std::filesystem::path folder = support / "imports";
        std::filesystem::create_directories(folder);
        return writeFileAtomic(folder / (selectionStamp(when) + "-selection.json"), manifest.dump(2), 0644);
    } catch (const std::exception&) {
        return false;
    }
}

Json outcomeRecord(const std::vector<SurfaceApplyOutcome>& outcomes, const std::set<std::string>& importIDs,
                   const std::set<std::string>& selectedSurfaces, bool dismissed, const std::string& at) {
    std::vector<std::string> succeededList;
    // An explicit object, so a run without failures records {} rather than null.
    Json failures = Json::object();
    for (const auto& outcome : outcomes) {
        if (outcome.succeeded)
            succeededList.push_back(outcome.surface);
        else
            failures[outcome.surface] = outcome.message;  // a later outcome of the same surface replaces it
    }
    // Outcomes may arrive in any order; sorting keeps the record stable. The summary sets
    // successful outcomes against selected tools: two successes out of three selected give "2/3
    // selected surfaces connected".
    std::sort(succeededList.begin(), succeededList.end());
    return {{"at", at},
            {"selected", sortedList(selectedSurfaces)},
            {"succeeded", succeededList},
            {"failures", std::move(failures)},
            {"imports", sortedList(importIDs)},
            {"dismissed", dismissed},
            {"summary", std::to_string(succeededList.size()) + "/" + std::to_string(selectedSurfaces.size()) +
                            " selected surfaces connected"}};
}

Failures failuresOf(const Json& record) {
    Failures failures;
    if (!record.is_object()) return failures;
    const auto found = record.find("failures");
    if (found == record.end() || !found->is_object()) return failures;
    for (const auto& [surface, message] : found->items())
        if (message.is_string()) failures[surface] = message.get<std::string>();
    return failures;
}

// Stricter than the failures reader: one member that is not text discards the whole list, so ["a",
// 3] gives none, not {"a"}. An empty array gives an empty set, which callers can tell from none.
std::optional<std::set<std::string>> textSetOf(const Json& record, const std::string& key) {
    if (!record.is_object()) return std::nullopt;
    const auto found = record.find(key);
    if (found == record.end() || !found->is_array()) return std::nullopt;
    std::set<std::string> ids;
    for (const auto& id : *found) {
        if (!id.is_string()) return std::nullopt;
        ids.insert(id.get<std::string>());
    }
    return ids;
}

std::string surfaceFailuresTitle(const Failures& failures) {
    // The tool is named only when it is the sole failure; an empty map takes the plural title, so
    // `begin()` is never read on it.
    if (failures.size() == 1) return escapeHTML(SourceRegistry::displayName(failures.begin()->first)) + " is not connected yet.";
    return "Some tools are not connected yet.";
}

std::string failuresLead(const Failures& failures, const std::string& name) {
    // The promise that settings were put back must not stand if any rollback had trouble, so one
    // such message drops it for all the tools. The match is on this exact phrase: rewording it
    // where the messages are made would bring the promise back wrongly.
    bool rollbackTrouble = false;
    for (const auto& [surface, message] : failures)
        if (message.find("rollback also needs attention") != std::string::npos) rollbackTrouble = true;
    std::string lead;
    if (!rollbackTrouble)
        lead = escapeHTML(name) + " put back any settings it had started to change, so nothing is left half done. ";
    return lead + "You can try again now, or continue and connect " + (failures.size() == 1 ? "it" : "them") +
           " later from Settings.";
}

std::vector<SurfaceApplyOutcome> combinedRetryOutcomes(const std::set<std::string>& chosen,
                                                       const std::set<std::string>& earlierSucceeded,
                                                       const std::vector<SurfaceApplyOutcome>& retried) {
    std::map<std::string, SurfaceApplyOutcome> fresh;
    // When a surface was retried more than once in this list, its last outcome wins. One outside
    // `chosen` is dropped, since only the chosen ones are walked below.
    for (const auto& outcome : retried) fresh[outcome.surface] = outcome;
    std::vector<SurfaceApplyOutcome> combined;
    for (const auto& surface : chosen) {
        // The new outcome is looked up first, so a tool that connected earlier but failed now is
        // reported as failed. With a, b and c chosen, a connected earlier and only b retried, the
        // result is a connected, b with its new outcome, c not connected.
        if (auto found = fresh.find(surface); found != fresh.end()) {
            combined.push_back(found->second);
            continue;
        }
        const std::string name = SourceRegistry::displayName(surface);
        // A tool that neither connected before nor was retried is not connected: saying "connected" beside the
        // failure would be untrue.
        if (earlierSucceeded.count(surface))
            combined.push_back({surface, true, name + " connected"});
        else
            combined.push_back({surface, false, name + " is not connected yet."});
    }
    return combined;
}

std::optional<std::string> answeringSurface(const Json& presenceReply) {
    if (!presenceReply.is_object()) return std::nullopt;
    const auto facets = presenceReply.find("facets");
    if (facets == presenceReply.end() || !facets->is_array()) return std::nullopt;
    // Surface ids that do not count as another tool's answer.
    static const std::set<std::string> ours = {"unknown", "ui", "jev-domo", "jev-web"};
    for (const auto& facet : *facets) {
        if (!facet.is_object()) continue;
        const auto surface = facet.find("surface");
        // A missing or non-text surface becomes an empty id and is skipped like the ids above; a
        // malformed facet does not end the search.
        const std::string id = surface != facet.end() && surface->is_string() ? surface->get<std::string>() : "";
        if (id.empty() || ours.count(id)) continue;
        const auto callsign = facet.find("callsign");
        if (callsign == facet.end() || !callsign->is_string() || callsign->get<std::string>().empty()) continue;
        return id;
    }
    return std::nullopt;
}

// ---- The tools page -----------------------------------------------------------------------------------------

std::vector<SourceOption> surfacesForStep(const std::vector<SourceOption>& detected,
                                          const std::set<std::string>& selectedImportIDs,
                                          const std::optional<std::set<std::string>>& draft,
                                          const std::map<std::string, std::string>& sourceToSurface) {
    // Stays empty when there is a draft, which then decides alone. A source without a row in the
    // map ticks no tool.
    std::set<std::string> wanted;
    if (!draft)
        for (const std::string& source : selectedImportIDs)
            if (auto row = sourceToSurface.find(source); row != sourceToSurface.end()) wanted.insert(row->second);
    // Works on a copy, leaving the scan's list as it was. An empty draft differs from none: it
    // clears every tick, even those the scan had set, while without a draft the scan's own ticks
    // survive, available or not.
    std::vector<SourceOption> tools = detected;
    for (SourceOption& tool : tools) {
        if (draft)
            tool.defaultSelected = tool.available && draft->count(tool.id) > 0;
        else
            tool.defaultSelected = (tool.available && wanted.count(tool.id) > 0) || tool.defaultSelected;
    }
    return tools;
}

std::optional<bool> telepathyFromReply(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const auto surfaces = reply.find("surfaces");
    if (surfaces == reply.end() || !surfaces->is_object()) return std::nullopt;
    const auto claudeCode = surfaces->find("claude-code");
    // The chain yields a plain bool, so a missing or non-boolean entry returns a held false, not
    // none.
    return claudeCode != surfaces->end() && claudeCode->is_boolean() && claudeCode->get<bool>();
}

}  // namespace jev::surface_outcome
