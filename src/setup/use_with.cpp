/*
 * Turns the detected tools and history sources into the rows of a tool choice, and turns the
 * submitted choice back into sets of ids. useWithRows takes its order from rowIDs, then looks up
 * each tool's surface and history and words the result. The "claude" row stands for the
 * "claude-code" surface, so ids are translated when rows are built and "claude-app" is folded in
 * when a choice is read. Separate functions name the model's state and the step that follows.
 */
#include "setup/use_with.h"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/platform_words.h"
#include "pages/surface_logos.h"
#include "surfaces/source_registry.h"
#include "surfaces/tool_names.h"

namespace jev::use_with {

namespace {

constexpr const char* kClaudeRow = "claude";
constexpr const char* kClaudeSurface = "claude-code";
const std::string kNotOnThisComputer = "Not on " + PlatformWords::kThisComputer;
// " · ": a space, the middle dot, a space.
constexpr const char* kSeparator = " \xC2\xB7 ";

// The pointer leads into the caller's vector, so it holds only while that vector lives unchanged.
// Null means the id is not there.
const SourceOption* findOption(const std::vector<SourceOption>& options, const std::string& id) {
    const auto it = std::find_if(options.begin(), options.end(), [&](const SourceOption& o) { return o.id == id; });
    return it == options.end() ? nullptr : &*it;
}

std::string surfaceOf(const std::string& row) { return row == kClaudeRow ? kClaudeSurface : row; }

// Changes ASCII letters only, whatever the locale, so the bytes of other UTF-8 characters stay
// intact.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Puts the fixed order first, then other detected tools by name. "claude" is listed even when not
// detected; the rest appear only if they are. "claude-code" is skipped because the "claude" row
// covers it, and repeated ids are dropped.
std::vector<std::string> rowIDs(const std::vector<SourceOption>& surfaces) {
    std::vector<std::string> ids;
    for (const std::string& id : useWithOrder())
        if (id == kClaudeRow || findOption(surfaces, id)) ids.push_back(id);
    std::vector<std::string> more;
    for (const SourceOption& option : surfaces) {
        if (option.id == kClaudeSurface) continue;
        if (std::find(ids.begin(), ids.end(), option.id) != ids.end()) continue;
        if (std::find(more.begin(), more.end(), option.id) != more.end()) continue;
        more.push_back(option.id);
    }
    std::stable_sort(more.begin(), more.end(), [](const std::string& a, const std::string& b) {
        return lowered(setupToolName(a)) < lowered(setupToolName(b));
    });
    ids.insert(ids.end(), more.begin(), more.end());
    return ids;
}

// Null means that no draft exists, which differs from false, a tool the draft leaves out.
nlohmann::json onValue(const RowFacts& facts, const std::string& surface) {
    if (!facts.draftSurfaces) return nullptr;
    return facts.draftSurfaces->contains(surface);
}

}  // namespace

const std::vector<std::string>& useWithOrder() {
    static const std::vector<std::string> order = {"claude", "cursor",   "vscode",   "codex",       "gemini", "antigravity",
                                                   "qwen",   "opencode", "codewhale", "anythingllm", "dsh"};
    return order;
}

// Both variables must be exactly "1"; one alone has no effect.
bool noToolsRigFromEnvironment() {
    const char* noTools = std::getenv("JEV_DOMO_RIG_NO_TOOLS");
    const char* birth = std::getenv("JEV_DOMO_BIRTH_RIG");
    return noTools && birth && std::string(noTools) == "1" && std::string(birth) == "1";
}

nlohmann::json useWithRows(const RowFacts& facts) {
    nlohmann::json rows = nlohmann::json::array();
    for (const std::string& id : rowIDs(facts.detectedSurfaces)) {
        const std::string surface = surfaceOf(id);
        nlohmann::json row = {{"key", id}, {"surface", surface}, {"label", setupToolName(id)}};
        // The rows and labels stay, but each tool reads as not found whatever was detected.
        if (facts.noToolsRig) {
            row.update({{"mark", ""}, {"history", ""}, {"chats", 0}, {"found", false}, {"meta", kNotOnThisComputer}, {"on", nullptr}});
            rows.push_back(std::move(row));
            continue;
        }
        const SourceOption* surfaceOption = findOption(facts.detectedSurfaces, surface);
        const SourceRegistry::Tool* tool = SourceRegistry::tool(surface);
        // A tool unknown to the registry gets a derived id: surface "abc" looks for "abc-history".
        const std::string historyID = tool ? tool->sourceID : surface + "-history";
        const SourceOption* source = findOption(facts.detectedSources, historyID);
        const std::int64_t chats = source ? source->count : 0;
        // Past chats alone make a tool count as found, even when the tool itself is not available.
        const bool foundByTool = chats > 0 || (surfaceOption && surfaceOption->available);
        // True when the Claude desktop app is the only sign of Claude, which picks the "Claude
        // app" wording below.
        const bool appOnly = !foundByTool && id == kClaudeRow && facts.claudeDesktopPresent;
        const bool found = foundByTool || appOnly;
        std::string meta = kNotOnThisComputer;
        if (found) {
            // With 3 chats and the desktop app present, the Claude row reads "3 past chats ·
            // Claude Code and the Claude app".
            meta = pastChatsWords(chats, source != nullptr);
            if (id == kClaudeRow)
                meta += std::string(kSeparator) + (appOnly                       ? "Claude app"
                                                   : facts.claudeDesktopPresent ? "Claude Code and the Claude app"
                                                                                : "Claude Code");
        }
        // The history id is filled in only when its source is available and has chats; otherwise
        // it is empty, even if the tool was found.
        row.update({{"mark", JevSurfaceLogos::svg(surface)},
                    {"history", source && source->available && chats > 0 ? historyID : ""},
                    {"chats", chats},
                    {"found", found},
                    {"meta", meta},
                    {"on", onValue(facts, surface)}});
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string pastChatsWords(std::int64_t count, bool readable) {
    if (!readable) return "Found on " + PlatformWords::kThisComputer;
    if (count == 1) return "1 past chat";
    if (count == 0) return "No past chats yet";
    return std::to_string(count) + " past chats";
}

// The first match wins, so a passed probe with a key outranks a check still running. Without a key
// the check flags do not count, and only a pending link separates "waiting" from "idle".
std::string useWithModelState(const ModelFacts& f) {
    if (f.provider != "jev") return "own";
    if (f.probePassed && f.keyGiven) return "ready";
    if (f.keyGiven && f.keyChecking) return "checking";
    if (f.keyGiven && f.keyCheckFailed) return "unchecked";
    if (f.linkPending) return "waiting";
    return "idle";
}

std::set<std::string> useWithSurfaceIDs(const nlohmann::json* value) {
    std::set<std::string> ids;
    if (!value || !value->is_array()) return ids;
    for (const auto& item : *value) {
        // One item that is not a string voids the whole list, while empty strings are merely
        // skipped.
        if (!item.is_string()) return {};
        std::string id = item.get<std::string>();
        if (id.empty()) continue;
        // The set merges both spellings, so "claude-app" and "claude-code" together give one
        // entry.
        ids.insert(id == "claude-app" ? kClaudeSurface : id);
    }
    return ids;
}

// A missing or mistyped member leaves its set empty. Imports follow the same rule as surfaces: one
// item that is not a string clears them all.
Choice choiceFromBody(const nlohmann::json& body) {
    Choice choice;
    if (!body.is_object()) return choice;
    const auto member = [&body](const char* key) -> const nlohmann::json* {
        const auto it = body.find(key);
        return it == body.end() ? nullptr : &*it;
    };
    if (const nlohmann::json* imports = member("imports"); imports && imports->is_array()) {
        for (const auto& item : *imports) {
            if (!item.is_string()) {
                choice.imports.clear();
                break;
            }
            if (!item.get<std::string>().empty()) choice.imports.insert(item.get<std::string>());
        }
    }
    choice.surfaces = useWithSurfaceIDs(member("surfaces"));
    return choice;
}

// `busy` matters only while the install or the token is still missing. A ready install without a
// token gives gettingReady when busy and soul when not; a saved token gives useWithStarting or
// modelStepNowReady.
Next afterContinue(bool installReady, bool tokenSaved, bool busy) {
    if (installReady && tokenSaved) return Next::modelStep;
    if (busy) return tokenSaved ? Next::useWithStarting : Next::gettingReady;
    return tokenSaved ? Next::modelStepNowReady : Next::soul;
}

}  // namespace jev::use_with
