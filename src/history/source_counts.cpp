/*
 * Finds which AI tools are present, sorts history folders by whether they can be read, counts
 * vault notes, and turns such facts into page rows and the estimate line. The lookups and row
 * builders keep no state here; ImportEstimate is the part that does. Its refresh() builds a
 * question from the ticked rows, measures their bytes on the worker pool, returns to the main
 * thread to send the request, and comes back there once more with the reply. The number of the ask
 * and the key of the question then decide whether that reply may still be shown.
 */
#include "history/source_counts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/paths.h"
#include "platform/main_loop.h"
#include "surfaces/cli_launch.h"
#include "surfaces/source_registry.h"
#include "surfaces/tool_paths.h"

namespace fs = std::filesystem;

namespace jev {

namespace {

bool placeThere(const fs::path& home, std::string_view place) {
    // An empty place has to be refused first: home / "" is the home folder itself, which exists,
    // so a blank entry would make its tool look installed.
    if (place.empty()) return false;
    std::error_code ec;
    const fs::path where = place.front() == '/' ? fs::path(place) : home / place;
    return fs::exists(where, ec);
}

bool anyThere(const fs::path& home, const std::vector<std::string_view>& places) {
    for (const auto& place : places)
        if (placeThere(home, place)) return true;
    return false;
}

bool anyFileThere(const fs::path& home, const std::vector<ToolPaths::ToolFile>& files) {
    std::error_code ec;
    for (const auto file : files)
        if (fs::exists(ToolPaths::url(home, file), ec)) return true;
    return false;
}

bool anyEntry(const InstallProbes& probes, const std::vector<std::string_view>& entries) {
    // Without a desktop lookup no entry counts, whereas programFound falls back to its own search
    // when its probe is not set.
    if (!probes.desktopEntry) return false;
    for (const auto& id : entries)
        if (probes.desktopEntry(std::string(id))) return true;
    return false;
}

bool programFound(const InstallProbes& probes, const std::string& name) {
    if (name.empty()) return false;
    if (probes.program) return probes.program(name);
    return CLILaunch::executablePath(name).has_value();
}

}  // namespace

std::function<bool(const std::string&)> programOnSearchPath(const std::string& searchPath) {
    // The search path is captured by value because the returned probe may outlive the argument.
    return [searchPath](const std::string& name) {
        // A given tool path is the whole answer: the usual program folders are added only to the process's own.
        if (!CLILaunch::toolSearchPathGiven())
            return CLILaunch::executablePath(name, searchPath, realUserHome().string()).has_value();
        return CLILaunch::executableIn(name, searchPath).has_value();
    };
}

bool claudeDesktopPresent(const fs::path& home, const InstallProbes& probes) {
    const ToolPaths::InstallPlaces& p = ToolPaths::claudeDesktopPlaces();
    return anyEntry(probes, p.desktopEntries) || anyThere(home, p.paths) || anyFileThere(home, p.files);
}

// A surface with a row in the path table is decided by that row alone: the block returns on every
// path, so the registry is consulted only for ids that have no row.
bool surfaceInstalled(const fs::path& home, const std::string& surface, bool includeProtected, const InstallProbes& probes) {
    using CD = ToolPaths::InstallPlaces::ClaudeDesktop;
    if (const ToolPaths::InstallPlaces* p = ToolPaths::installPlaces(surface)) {
        if (p->claudeDesktop == CD::always && claudeDesktopPresent(home, probes)) return true;
        if (anyEntry(probes, p->desktopEntries)) return true;
        for (const auto& program : p->programs)
            if (programFound(probes, std::string(program))) return true;
        if (anyThere(home, p->paths) || anyFileThere(home, p->files)) return true;
        // Everything past this point needs full folder access, so without it these places are not
        // even touched. That matters for a tool whose only trace is a full-access path: it is
        // reported as not installed.
        if (!includeProtected) return false;
        if (anyThere(home, p->fullAccessPaths)) return true;
        return p->claudeDesktop == CD::withFullAccess && claudeDesktopPresent(home, probes);
    }
    if (const auto* tool = SourceRegistry::tool(surface)) {
        for (const auto& program : tool->executables)
            if (programFound(probes, program)) return true;
        for (const auto& marker : tool->installMarkers)
            if (placeThere(home, marker)) return true;
    }
    return false;
}

bool surfaceInstalled(const fs::path& home, const std::string& surface, bool includeProtected, const std::string& searchPath) {
    return surfaceInstalled(home, surface, includeProtected, InstallProbes{{}, programOnSearchPath(searchPath)});
}

FolderSurvey surveyFolders(const std::vector<std::pair<std::string, fs::path>>& folders,
                           const std::function<FolderAccess(const fs::path&)>& probe) {
    FolderSurvey survey;
    for (const auto& folder : folders) {
        FolderAccess access;
        // The choice is three-way: whatever is neither readable nor denied ends up among the
        // missing. The folders keep their given order within each list.
        access = probe ? probe(folder.second) : ProtectedAccess::classify(folder.second);
        (access == FolderAccess::readable ? survey.readable : access == FolderAccess::denied ? survey.denied : survey.missing)
            .push_back(folder);
    }
    return survey;
}

std::vector<std::pair<std::string, fs::path>> protectedHistoryFolders(const fs::path& home) {
    return ToolPaths::protectedHistoryFolders(home);
}

ProtectedAccess::Survey protectedFolderSurvey(const fs::path& home, const ProtectedAccess::Probe& probe) {
    const auto folders = ToolPaths::protectedHistoryFolders(home);
    return probe ? ProtectedAccess::survey(folders, probe) : ProtectedAccess::survey(folders);
}

std::int64_t vaultNoteCount(const fs::path& vault) {
    // The bound is on entries visited, not on notes: folders, hidden names and other files use it
    // up too, so a vault with 30000 images may report fewer notes than it has.
    constexpr std::int64_t kMaxEntries = 20000;
    std::int64_t notes = 0, seen = 0;
    std::error_code ec;
    // A vault that cannot be opened sets ec at once and gives 0. An error while stepping ends the
    // walk and returns the notes found so far. Errors from the type checks inside the loop do not
    // end it, because increment(ec) resets ec before the condition is tested again.
    for (fs::recursive_directory_iterator it(vault, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && seen < kMaxEntries; it.increment(ec), ++seen) {
        if (it->path().filename().string().starts_with(".")) {
            // Skipping a hidden folder's own name is not enough, since the iterator would still
            // descend into it; this keeps the files of a folder such as ".obsidian" out of both
            // the count and the bound.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->path().extension() == ".md" && it->is_regular_file(ec)) ++notes;
    }
    return notes;
}

bool cachedCountsServe(const std::optional<ImportSourceCounts>& cached, std::chrono::system_clock::time_point now,
                       bool includeProtected, bool force) {
    if (!cached || force) return false;
    const auto age = now - cached->takenAt;
    // A negative age means the system clock was set back, so the count's real age is unknown and
    // it is not used. At 89 s a count still serves, at exactly 90 s it does not.
    if (age < std::chrono::seconds(0) || age >= std::chrono::seconds(90)) return false;
    // One-way rule: a count that included protected folders also answers a question without them,
    // but not the reverse.
    return !includeProtected || cached->includedProtected;
}

std::string readingState(const ReadingFacts& f) {
    // The order is the rule, as several facts can hold at once: a tool that is granted and still
    // owed its past chats is "catching", and once stopped it is "stopped" whatever else is true.
    if (!f.hasHistorySource) return "none";
    if (f.stopped) return "stopped";
    if (f.owed) return "catching";
    if (f.granted || f.configPresent) return "reading";
    return "off";
}

Json sourceAvailabilityRows(const std::vector<SurfaceAvailability>& surfaces, const std::vector<DetectedVault>& vaults) {
    Json rows = Json::array();
    for (const auto& s : surfaces)
        rows.push_back({{"surface", s.surface}, {"available", s.available}, {"installed", s.installed},
                        {"capturing", s.capturing}, {"hookCapable", s.hookCapable}, {"reading", s.reading}});
    if (vaults.empty()) {
        rows.push_back({{"surface", "obsidian"}, {"available", 0}, {"installed", false}});
    } else {
        std::int64_t notes = 0;
        Json list = Json::array();
        for (const auto& v : vaults) {
            notes += v.notes;
            list.push_back({{"name", v.name}, {"path", v.path}, {"notes", v.notes}});
        }
        rows.push_back({{"surface", "obsidian"}, {"available", notes}, {"installed", true}, {"vaults", list}});
    }
    return rows;
}

EstimateQuestion estimateQuestion(const std::vector<EstimateRow>& ticked, const ExportFacts& exportFacts) {
    EstimateQuestion q;
    for (const auto& row : ticked) {
        // Vault rows are not measured. However many are ticked, they add "notes" just once to what
        // the estimate leaves uncounted.
        if (row.id == "obsidian-vault") {
            if (std::find(q.uncounted.begin(), q.uncounted.end(), "notes") == q.uncounted.end()) q.uncounted.push_back("notes");
        } else {
            q.counted.push_back(row);
        }
    }
    if (exportFacts.inFlight || (exportFacts.pendingRunID && !exportFacts.pendingFinished)) q.uncounted.push_back("export");
    std::vector<std::string> ids;
    for (const auto& row : q.counted) ids.push_back(row.id);
    // Sorted so that ticking the same sources in another order gives the same key and does not
    // void an answer already on its way.
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> parts = ids;
    parts.push_back("|");
    parts.insert(parts.end(), q.uncounted.begin(), q.uncounted.end());
    parts.push_back(exportFacts.pendingRunID.value_or(""));
    // With codex, claude and a vault ticked and no export run, the key is "claude,codex,|,notes,".
    // Row counts are not part of it, so a changed count alone is not a new question. A run that
    // finishes drops "export" and so does change the key.
    for (std::size_t i = 0; i < parts.size(); ++i) q.key += (i ? "," : "") + parts[i];
    return q;
}

void ImportEstimate::refresh() {
    if (!host_.mayEstimate()) return;
    const ExportFacts exportFacts = host_.exportFacts();
    EstimateQuestion q = estimateQuestion(host_.tickedRows(), exportFacts);
    if (q.key == question_ && inFlight_) return;
    if (q.key != question_) {
        question_ = q.key;
        // Marks every ask made so far as already answered. If ask 2 is under way, shown_ becomes 2
        // and its reply fails the shown_ >= n test, while the next ask, 3, passes.
        shown_ = ask_;
        host_.showLine("");
    }
    // Nothing to ask about. The return comes after the block above so that unticking the last
    // source still clears the line.
    if (q.counted.empty() && !exportFacts.pendingRunID) return;
    const int n = ++ask_;
    inFlight_ = true;
    // This object may be gone by the time the work comes back, so both main-thread steps test the
    // token before they touch a member.
    std::weak_ptr<bool> alive = alive_;
    // Fetched here because the host belongs to the main thread; only the resulting function goes
    // to the pool.
    auto measure = host_.measurer();
    runInBackground([this, alive, n, q = std::move(q), measure = std::move(measure), expected = exportFacts.expected]() mutable {
        std::vector<std::int64_t> bytes;
        // Filled in the order of q.counted, which the body relies on when it pairs bytes[i] with
        // counted[i].
        for (const auto& row : q.counted) bytes.push_back(measure ? measure(row) : 0);
        onMain([this, alive, n, q = std::move(q), bytes = std::move(bytes), expected]() {
            if (alive.expired()) return;
            Json sources = Json::array();
            for (std::size_t i = 0; i < q.counted.size(); ++i)
                sources.push_back({{"id", q.counted[i].id}, {"conversations", q.counted[i].count}, {"bytes", bytes[i]}});
            const Json body = {{"sources", sources}, {"uncounted", q.uncounted}, {"export_expected", expected}};
            // The answer comes on the client's thread; the cycle's state and the page belong to the main thread.
            host_.request("/sources/import-estimate", "POST", body, 20, [this, alive, n, key = q.key](Result<Json> reply) {
                onMain([this, alive, n, key, reply = std::move(reply)] {
                    if (alive.expired()) return;
                    // Done before the reply is judged, so a failed request also ends the wait and
                    // the next refresh can ask again. An older reply leaves the flag set, because
                    // the newest ask is still open.
                    if (n == ask_) inFlight_ = false;
                    // A failed reply leaves the shown line as it is.
                    if (shown_ >= n || !reply.ok() || key != question_) return;
                    shown_ = n;
                    const Json& v = reply.value();
                    const auto line = v.is_object() ? v.find("line") : v.end();
                    // A reply without a text "line" clears the line instead of throwing on a wrong
                    // type.
                    host_.showLine(v.is_object() && line != v.end() && line->is_string() ? line->get<std::string>() : "");
                });
            });
        });
    });
}

}  // namespace jev
