#include "history/source_counts.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/main_loop.h"
#include "surfaces/source_registry.h"
#include "surfaces/tool_paths.h"

namespace fs = std::filesystem;

namespace jev {

std::map<std::string, std::string> surfaceToHistorySource() {
    std::map<std::string, std::string> table = {
        {"codex", "codex-history"},       {"claude-code", "claude-code-history"}, {"cursor", "cursor-history"},
        {"vscode", "vscode-history"},     {"antigravity", "antigravity-history"}, {"codewhale", "codewhale-history"},
        {"opencode", "opencode-history"}, {"chatgpt", "chatgpt-export"}};
    for (const auto& [source, surface] : SourceRegistry::historySourceToSurface()) table.emplace(surface, source);
    return table;
}

namespace {

struct InstallPlaces {
    std::vector<std::string> commands;
    std::vector<std::string> homeFolders;       // relative to the home
    std::vector<std::string> protectedFolders;  // relative to the home, only with includeProtected
    std::vector<ToolPaths::ToolFile> toolFolders{};  // found through the tools' path table
};

const std::map<std::string, InstallPlaces>& installTable() {
    // Each tool's command, then its folder or file under the home; places under ~/.config (where the tools keep
    // their application data) only with includeProtected. Claude's desktop application counts for Claude Code.
    static const std::map<std::string, InstallPlaces> table = {
        {"claude-code", {{"claude", "claude-desktop"}, {".claude"}, {".config/Claude/claude_desktop_config.json"}}},
        {"claude-desktop", {{"claude-desktop"}, {}, {".config/Claude/claude_desktop_config.json"}}},
        {"codex", {{"codex"}, {}, {}, {ToolPaths::ToolFile::codexFolder}}},
        {"cursor", {{"cursor"}, {".cursor"}, {}}},
        {"vscode", {{"code"}, {}, {".config/Code"}}},
        {"gemini", {{"gemini"}, {".gemini/settings.json"}, {}}},
        {"qwen", {{"qwen"}, {".qwen/settings.json"}, {}}},
        {"ollama", {{"ollama"}, {}, {}}},
        {"codewhale", {{"codewhale"}, {".codewhale"}, {}}},
        {"dsh", {{"dsh"}, {".dsh"}, {}}},
        {"antigravity", {{"antigravity"}, {".gemini/antigravity"}, {}}},
        {"anythingllm", {{"anythingllm"}, {}, {".config/anythingllm-desktop"}}},
        {"opencode", {{"opencode"}, {".config/opencode", ".local/share/opencode"}, {}}},
    };
    return table;
}

bool onSearchPath(const std::string& command, const std::string& searchPath) {
    if (command.empty() || command.find('/') != std::string::npos) return false;
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        const std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
        const std::string dir = searchPath.substr(start, end - start);
        std::error_code ec;
        if (!dir.empty() && fs::is_regular_file(fs::path(dir) / command, ec)) return true;
        start = end + 1;
    }
    return false;
}

bool under(const fs::path& home, const std::string& relative) {
    std::error_code ec;
    return !relative.empty() && fs::exists(home / relative, ec);
}

}  // namespace

bool surfaceInstalled(const fs::path& home, const std::string& surface, bool includeProtected, const std::string& searchPath) {
    if (auto it = installTable().find(surface); it != installTable().end()) {
        const InstallPlaces& p = it->second;
        for (const auto& c : p.commands)
            if (onSearchPath(c, searchPath)) return true;
        for (const auto& f : p.homeFolders)
            if (under(home, f)) return true;
        std::error_code ec;
        for (const auto file : p.toolFolders)
            if (fs::exists(ToolPaths::url(home, file), ec)) return true;
        if (includeProtected)
            for (const auto& f : p.protectedFolders)
                if (under(home, f)) return true;
        return false;
    }
    if (const auto* tool = SourceRegistry::tool(surface)) {
        for (const auto& c : tool->executables)
            if (onSearchPath(c, searchPath)) return true;
        for (const auto& m : tool->installMarkers)
            if (under(home, m)) return true;
    }
    return false;
}

FolderSurvey surveyFolders(const std::vector<std::pair<std::string, fs::path>>& folders,
                           const std::function<FolderAccess(const fs::path&)>& probe) {
    FolderSurvey survey;
    for (const auto& folder : folders) {
        FolderAccess access;
        access = probe ? probe(folder.second) : ProtectedAccess::classify(folder.second);
        (access == FolderAccess::readable ? survey.readable : access == FolderAccess::denied ? survey.denied : survey.missing)
            .push_back(folder);
    }
    return survey;
}

std::vector<std::pair<std::string, fs::path>> protectedHistoryFolders(const fs::path& home) {
    return {{"Claude Code", home / ".claude" / "projects"},
            {"Cursor", home / ".cursor" / "projects"},
            {"Codex", ToolPaths::url(home, ToolPaths::ToolFile::codexSessions)},
            {"Antigravity", home / ".gemini" / "antigravity" / "brain"},
            {"VS Code", home / ".config" / "Code" / "User"}};
}

std::int64_t vaultNoteCount(const fs::path& vault) {
    constexpr std::int64_t kMaxEntries = 20000;
    std::int64_t notes = 0, seen = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(vault, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && seen < kMaxEntries; it.increment(ec), ++seen) {
        if (it->path().filename().string().starts_with(".")) {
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
    if (age < std::chrono::seconds(0) || age >= std::chrono::seconds(90)) return false;
    return !includeProtected || cached->includedProtected;
}

std::string readingState(const ReadingFacts& f) {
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
        if (row.id == "obsidian-vault") {
            if (std::find(q.uncounted.begin(), q.uncounted.end(), "notes") == q.uncounted.end()) q.uncounted.push_back("notes");
        } else {
            q.counted.push_back(row);
        }
    }
    if (exportFacts.inFlight || (exportFacts.pendingRunID && !exportFacts.pendingFinished)) q.uncounted.push_back("export");
    std::vector<std::string> ids;
    for (const auto& row : q.counted) ids.push_back(row.id);
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> parts = ids;
    parts.push_back("|");
    parts.insert(parts.end(), q.uncounted.begin(), q.uncounted.end());
    parts.push_back(exportFacts.pendingRunID.value_or(""));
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
        shown_ = ask_;
        host_.showLine("");
    }
    if (q.counted.empty() && !exportFacts.pendingRunID) return;
    const int n = ++ask_;
    inFlight_ = true;
    std::weak_ptr<bool> alive = alive_;
    auto measure = host_.measurer();
    runInBackground([this, alive, n, q = std::move(q), measure = std::move(measure), expected = exportFacts.expected]() mutable {
        std::vector<std::int64_t> bytes;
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
                    if (n == ask_) inFlight_ = false;
                    if (shown_ >= n || !reply.ok() || key != question_) return;
                    shown_ = n;
                    const Json& v = reply.value();
                    const auto line = v.is_object() ? v.find("line") : v.end();
                    host_.showLine(v.is_object() && line != v.end() && line->is_string() ? line->get<std::string>() : "");
                });
            });
        });
    });
}

}  // namespace jev
