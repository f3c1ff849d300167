#include "history/unhooked_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "history/history_walk.h"
#include "history/import_candidates.h"
#include "surfaces/source_registry.h"
#include "surfaces/tool_paths.h"

namespace fs = std::filesystem;

namespace jev::UnhookedCheck {

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One folder level: entries in listing order; a folder is entered right after it is met.
void walk(const Place& place, const fs::path& folder, int level, std::vector<Found>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path entry = it->path();
        const std::string name = entry.filename().string();
        if (name.empty() || name.front() == '.') continue;
        struct stat info {};
        const bool known = ::lstat(entry.c_str(), &info) == 0;
        if (known && S_ISDIR(info.st_mode)) {
            if (name == "subagents") continue;
            if (level < place.maxDepth) walk(place, entry, level + 1, out);
            continue;
        }
        if (lower(entry.extension().string()) != ".jsonl") continue;
        if (!known || !S_ISREG(info.st_mode)) continue;
        out.push_back({place.surface, entry, jev::modificationTime(info)});
    }
}

std::optional<HistoryTime> newestOf(const std::vector<fs::path>& files) {
    std::optional<HistoryTime> newest;
    for (const fs::path& file : files)
        if (auto t = modificationTime(file); t && (!newest || *t > *newest)) newest = t;
    return newest;
}

}  // namespace

bool appendOnly(std::string_view surface) { return surface == "claude-code" || surface == "codex"; }

std::vector<Place> placesOf(const std::string& surface, const fs::path& home) {
    if (surface == "claude-code") return {{surface, home / ".claude" / "projects", 6}};
    if (surface == "codex")
        return {{surface, ToolPaths::url(home, ToolPaths::ToolFile::codexSessions), 4},
                {surface, ToolPaths::url(home, ToolPaths::ToolFile::codexArchivedSessions), 1}};
    if (surface == "cursor") return {{surface, home / ".cursor" / "projects", 9}};
    return {};
}

std::vector<Found> files(const Place& place) {
    std::vector<Found> out;
    if (place.maxDepth >= 1) walk(place, place.root, 1, out);
    return out;
}

std::vector<Found> due(const std::vector<Found>& found, HistoryTime since, const std::map<std::string, HistoryTime>& taken,
                       HistoryTime now) {
    const auto quiet = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(kQuietSeconds));
    std::vector<Found> out;
    for (const Found& f : found) {
        if (f.modified <= since) continue;
        if (auto t = taken.find(f.url.string()); t != taken.end() && f.modified <= t->second) continue;
        if (!appendOnly(f.surface) && now - f.modified < quiet) continue;
        out.push_back(f);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> tickedSurfaces() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const SourceRegistry::Tool& tool : SourceRegistry::tools()) out.emplace_back(tool.surface, tool.sourceID);
    out.emplace_back("antigravity", "antigravity-history");
    out.emplace_back("codewhale", "codewhale-history");
    out.emplace_back("opencode", "opencode-history");
    return out;
}

double captureInterval(const std::optional<std::string>& value) {
    constexpr double kDefault = 10;
    if (!value || value->empty()) return kDefault;
    double seconds = 0;
    const char* first = value->data();
    const char* last = first + value->size();
    const auto [end, ec] = std::from_chars(first, last, seconds, std::chars_format::general);
    if (ec != std::errc() || end != last || !(seconds >= 3) || seconds > 86400 * 365) return kDefault;
    return seconds;
}

std::optional<HistoryTime> latestCaptureMtime(const std::string& surface, const fs::path& home) {
    auto withSidecars = [](const fs::path& db) { return std::vector<fs::path>{db, db.string() + "-wal", db.string() + "-shm"}; };
    if (surface == "antigravity") return newestOf(antigravityTranscriptURLs(500));
    if (surface == "codewhale") return newestOf(withSidecars(home / ".codewhale" / "state.db"));
    if (surface == "opencode") return newestOf(withSidecars(home / ".local" / "share" / "opencode" / "opencode.db"));
    if (const SourceRegistry::Tool* tool = SourceRegistry::tool(surface)) return newestOf(registryHistoryFiles(*tool));
    return std::nullopt;
}

std::optional<HistoryTime> modificationTime(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return jev::modificationTime(info);
}

}  // namespace jev::UnhookedCheck

#include <set>

#include "history/source_counts.h"

namespace jev::UnhookedCheck {

std::vector<ImportCandidate> candidatesOf(const std::vector<Found>& found, const std::vector<std::string>& stopped) {
    const auto sources = surfaceToHistorySource();
    std::vector<ImportCandidate> out;
    std::set<std::string> stems;
    for (const Found& f : found) {
        if (f.surface == "vscode") {
            stems.insert(f.url.stem().string());
            continue;
        }
        if (auto s = sources.find(f.surface); s != sources.end()) out.push_back({f.surface, s->second, f.url});
    }
    if (!stems.empty())
        for (ImportCandidate& c : collectImportCandidates({"vscode-history"}))
            if (stems.contains(c.url.stem().string())) out.push_back(std::move(c));
    std::erase_if(out, [&](const ImportCandidate& c) {
        return std::find(stopped.begin(), stopped.end(), c.surface) != stopped.end();
    });
    return out;
}

}  // namespace jev::UnhookedCheck
