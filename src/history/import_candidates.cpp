/*
 * Builds one flat list of transcript files by testing each source id in a fixed sequence, so the
 * order of the tests is the order of the result. Folder walks return finished candidates, while
 * the other readers return bare paths that an append overload stamps with a surface and a source
 * id. The background variant runs the same collection on a worker and hands the list over on the
 * main thread.
 */
#include "history/import_candidates.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "app/paths.h"
#include "history/history_walk.h"
#include "history/sqlite_exports.h"
#include "history/vscode_history.h"
#include "platform/main_loop.h"
#include "surfaces/tool_paths.h"

namespace jev {

namespace fs = std::filesystem;

namespace {

const std::set<std::string> kTranscriptExtensions = {"jsonl"};

// Takes surface before source id, the reverse of collectTranscripts; both are strings, so a swap
// would compile unnoticed.
void append(std::vector<ImportCandidate>& list, const std::vector<fs::path>& files, const std::string& surface,
            const std::string& sourceID) {
    for (const fs::path& file : files) list.push_back({surface, sourceID, file});
}

void append(std::vector<ImportCandidate>& list, std::vector<ImportCandidate>&& more) {
    list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

std::vector<ImportCandidate> collectImportCandidates(const std::set<std::string>& ids) {
    using ToolPaths::ToolFile;
    std::vector<ImportCandidate> list;
    if (ids.empty()) return list;
    const fs::path home = operatorHomeURL();
    const auto walk = [&](ToolFile root, const char* sourceID, const char* surface, int maxDepth) {
        append(list, collectTranscripts(ToolPaths::url(home, root), kTranscriptExtensions, sourceID, surface, maxDepth));
    };
    if (ids.contains("codex-history")) {
        // Depth 4 admits a/b/c/x.jsonl below the root and nothing deeper; depth 1 takes only files
        // directly inside. Each root is sorted newest first on its own, so the joined Codex list
        // is not.
        walk(ToolFile::codexSessions, "codex-history", "codex", 4);
        walk(ToolFile::codexArchivedSessions, "codex-history", "codex", 1);
    }
    if (ids.contains("claude-code-history")) walk(ToolFile::claudeProjects, "claude-code-history", "claude-code", 6);
    if (ids.contains("cursor-history")) walk(ToolFile::cursorProjects, "cursor-history", "cursor", 9);
    if (ids.contains("antigravity-history"))
        append(list, antigravityTranscriptURLs(kHistoryExportLimit), "antigravity", "antigravity-history");
    if (ids.contains("codewhale-history"))
        append(list, codewhaleTranscriptURLs(kHistoryExportLimit), "codewhale", "codewhale-history");
    if (ids.contains("opencode-history"))
        if (const auto db = opencodeDB())
            append(list, opencodeTranscriptURLs(*db, "opencode-cache", kHistoryExportLimit), "opencode",
                   "opencode-history");
    if (ids.contains("vscode-history"))
        append(list, vscodeTranscriptURLs(kHistoryExportLimit), "vscode", "vscode-history");
    // Registry tools go through OpenCode's reader, told apart by database path and cache name.
    for (const SourceRegistry::Tool& tool : SourceRegistry::tools())
        if (ids.contains(tool.sourceID))
            append(list, opencodeTranscriptURLs(home / tool.historyPath, tool.cacheName, kHistoryExportLimit),
                   tool.surface, tool.sourceID);
    if (ids.contains("chatgpt-export")) append(list, chatgptExportCandidates(home));
    return list;
}

void collectImportCandidatesInBackground(LifeToken::Weak alive, std::set<std::string> sourceIDs,
                                         std::function<void(std::vector<ImportCandidate>)> completion) {
    runInBackground([life = std::move(alive), ids = std::move(sourceIDs), completion = std::move(completion)]() mutable {
        auto candidates = collectImportCandidates(ids);
        onMain([life, candidates = std::move(candidates), completion = std::move(completion)]() mutable {
            // The life token is tested only here, so a collection already under way runs to its
            // end and its list is then dropped.
            if (life.alive()) completion(std::move(candidates));
        });
    });
}

std::vector<fs::path> antigravityTranscriptURLs(int limit) {
    const fs::path brain = ToolPaths::url(operatorHomeURL(), ToolPaths::ToolFile::antigravityBrain);
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(brain, ec);
    if (ec) return {};
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        // An error part-way ends the listing but keeps the folders gathered so far.
        if (ec) break;
        folders.push_back(it->path());
    }
    // Directory order is unspecified; sorting by name makes the result repeatable.
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

    std::vector<HistoryFileStamp> transcripts;
    for (const fs::path& folder : folders) {
        const fs::path transcript = folder / ".system_generated" / "logs" / "transcript.jsonl";
        struct stat info {};
        // Entries without a transcript at this path fail the stat and drop out, stray files
        // included.
        if (::stat(transcript.c_str(), &info) == 0) transcripts.push_back({modificationTime(info), transcript.string()});
    }
    // Of more, the `limit` conversations that changed last, still in folder-name order.
    std::vector<fs::path> urls;
    // A negative limit cast to size_t would become huge and lift the cap, so it is raised to 0,
    // which gives none. With folders a, b, c changed at times 3, 1, 2 and a limit of 2, positions
    // 0 and 2 remain: a, then c.
    for (std::size_t i : newestPositions(transcripts, static_cast<std::size_t>(std::max(limit, 0))))
        urls.emplace_back(std::move(transcripts[i].path));
    return urls;
}
std::vector<fs::path> registryHistoryFiles(const SourceRegistry::Tool& tool) {
    const fs::path db = operatorHomeURL() / tool.historyPath;
    // The suffix is added to the string because the path operator / would make "-wal" a child of
    // the database. All three paths are returned whether or not they exist.
    return {db, fs::path(db.string() + "-wal"), fs::path(db.string() + "-shm")};
}

}  // namespace jev
