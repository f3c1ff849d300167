/*
 * Turns transcript folders and SQLite databases into two kinds of figure: how many conversations a
 * source holds and how many bytes it would contribute. Both kinds of folder measurement go through
 * one shared walk, which decides what is entered, while the visitor passed to it decides what is
 * counted or kept. Database counts run a single-row query and reduce its JSON reply to a number.
 * Failures become zeros or smaller totals along the way, so callers get no error to check. The
 * calls are independent and need no particular order.
 */
#include "history/history_source_counts.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "history/import_candidates.h"
#include "history/sqlite_exports.h"
#include "history/vscode_history.h"
#include "surfaces/source_registry.h"
#include "surfaces/tool_paths.h"

namespace fs = std::filesystem;

namespace jev {

namespace {

bool hidden(const fs::path& p) { return p.filename().string().starts_with("."); }

// A folder the file manager would show as one item (an application bundle and the like).
bool isPackage(const fs::directory_entry& entry) {
    std::error_code ec;
    // The kind is tested before the name, so a plain file called "notes.app" is not a package; an
    // entry whose kind cannot be read is not one either.
    if (!entry.is_directory(ec)) return false;
    const std::string ext = toLowerAscii(entry.path().extension().string());
    return ext == ".app" || ext == ".bundle" || ext == ".framework" || ext == ".plugin";
}

// Walks `root`, calling `visit(entry, depth)` for each entry within maxDepth that is not skipped.
template <typename Visit>
void walk(const fs::path& root, int maxDepth, bool skipHidden, Visit visit) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    // The increment reports through `ec` instead of throwing; an error ends the loop, and whatever
    // was visited before it still counts.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        // The iterator numbers the root's direct entries 0, hence the added 1. With maxDepth 1, a
        // file directly in the root is visited; a folder there is still opened, but its contents
        // are at depth 2 and are dropped below.
        const int depth = it.depth() + 1;
        std::error_code kindError;
        if (depth > maxDepth || (skipHidden && hidden(entry.path()))) {
            // Recursion has to be cancelled before the loop's increment, which is what would
            // descend into the folder.
            it.disable_recursion_pending();
            continue;
        }
        // Only a folder of this name is left out; a plain file called "subagents" still reaches
        // the visitor.
        if (entry.path().filename() == "subagents" && entry.is_directory(kindError)) {
            it.disable_recursion_pending();
            continue;
        }
        // The package itself is still visited; only its contents are left out.
        if (isPackage(entry)) it.disable_recursion_pending();
        visit(entry);
    }
}

// Reads the "n" column of the first row: [{"n": 12}] gives 12, while an empty array, a null or a
// non-numeric value gives 0. A floating-point value is truncated.
std::int64_t firstNumber(const nlohmann::json& rows) {
    if (!rows.is_array() || rows.empty() || !rows[0].is_object()) return 0;
    const auto n = rows[0].find("n");
    if (n == rows[0].end() || !n->is_number()) return 0;
    return n->is_number_integer() ? n->get<std::int64_t>() : static_cast<std::int64_t>(n->get<double>());
}

std::int64_t sizeOrZero(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

struct EstimateRoot {
    ToolPaths::ToolFile root;
    int maxDepth;
};

// The tables are static so that the returned pointer stays valid after the call. Null means the id
// has no fixed roots and must be measured by its path. The depths match those used in
// countImportSources; change them together, or the estimate and the count cover different files.
const std::vector<EstimateRoot>* estimateRoots(const std::string& id) {
    using ToolPaths::ToolFile;
    static const std::vector<EstimateRoot> codex = {{ToolFile::codexSessions, 4}, {ToolFile::codexArchivedSessions, 1}};
    static const std::vector<EstimateRoot> claude = {{ToolFile::claudeProjects, 6}};
    static const std::vector<EstimateRoot> cursor = {{ToolFile::cursorProjects, 9}};
    if (id == "codex-history") return &codex;
    if (id == "claude-code-history") return &claude;
    if (id == "cursor-history") return &cursor;
    return nullptr;
}

}  // namespace

std::int64_t historyFileCount(const fs::path& root, const std::set<std::string>& extensions, int maxDepth) {
    std::error_code ec;
    if (!fs::exists(root, ec)) return 0;
    std::int64_t count = 0;
    walk(root, maxDepth, true, [&](const fs::directory_entry& entry) {
        std::string ext = entry.path().extension().string();
        // "A.JSONL" yields ".JSONL", then "JSONL", and matches as "jsonl". The emptiness check
        // keeps erase from being asked to cut a dot that is not there.
        if (!ext.empty()) ext.erase(0, 1);
        if (extensions.contains(toLowerAscii(ext))) ++count;
    });
    return count;
}

std::int64_t opencodeSessionCount(const fs::path& db) {
    std::error_code ec;
    if (!fs::exists(db, ec)) return 0;
    return firstNumber(runSqliteJSON(db,
                                     "SELECT COUNT(*) AS n FROM session s WHERE s.parent_id IS NULL AND EXISTS "
                                     "(SELECT 1 FROM message m WHERE m.session_id = s.id)"));
}

std::int64_t codewhaleThreadCount(const fs::path& db) {
    std::error_code ec;
    if (!fs::exists(db, ec)) return 0;
    // Several messages of one thread count once, and rows whose thread_id is NULL are not counted.
    return firstNumber(runSqliteJSON(db, "SELECT COUNT(DISTINCT thread_id) AS n FROM messages"));
}

ImportSourceCounts countImportSources(const fs::path& home, bool includeProtected,
                                      std::chrono::system_clock::time_point now) {
    const std::set<std::string> jsonl{"jsonl"};
    ImportSourceCounts counts;
    counts.codex = historyFileCount(ToolPaths::url(home, ToolPaths::ToolFile::codexSessions), jsonl, 4) +
                   historyFileCount(ToolPaths::url(home, ToolPaths::ToolFile::codexArchivedSessions), jsonl, 1);
    counts.claude = historyFileCount(home / ".claude" / "projects", jsonl, 6);
    counts.cursor = historyFileCount(home / ".cursor" / "projects", jsonl, 9);
    // This count stops at kHistoryExportLimit, since the list itself is capped there.
    counts.antigravity = static_cast<std::int64_t>(antigravityTranscriptURLs(kHistoryExportLimit).size());
    if (auto db = codewhaleStateDB()) counts.codewhale = codewhaleThreadCount(*db);
    counts.opencode = opencodeSessionCount(home / ".local" / "share" / "opencode" / "opencode.db");
    if (includeProtected) {
        for (const fs::path& file : vscodeChatSessionFiles()) {
            const nlohmann::json requests = vscodeReconstructRequests(file);
            if (!requests.is_array()) continue;
            // A session file adds at most one, and only if some request has message text that is
            // more than whitespace. The type checks come first because get_ref throws on a value
            // that is not a string.
            const bool spoken = std::any_of(requests.begin(), requests.end(), [](const nlohmann::json& request) {
                if (!request.is_object()) return false;
                const auto message = request.find("message");
                if (message == request.end() || !message->is_object()) return false;
                const auto text = message->find("text");
                return text != message->end() && text->is_string() &&
                       !trimWhitespaceAndNewlines(text->get_ref<const std::string&>()).empty();
            });
            if (spoken) ++counts.vscode;
        }
    }
    // Registry tools are counted with the same session and message query as OpenCode.
    for (const SourceRegistry::Tool& tool : SourceRegistry::tools())
        counts.registry[tool.sourceID] = opencodeSessionCount(home / tool.historyPath);
    // Recorded so that a reader can tell a VS Code count that was not taken from one that found
    // nothing.
    counts.includedProtected = includeProtected;
    counts.takenAt = now;
    return counts;
}

std::int64_t newestTranscriptBytes(const fs::path& root, int maxDepth, std::int64_t limit, bool skipHidden) {
    struct Kept {
        fs::file_time_type when;
        std::int64_t size;
    };
    std::vector<Kept> kept;
    walk(root, maxDepth, skipHidden, [&](const fs::directory_entry& entry) {
        if (toLowerAscii(entry.path().extension().string()) != ".jsonl") return;
        std::error_code ec;
        if (!entry.is_regular_file(ec)) return;
        const auto when = entry.last_write_time(ec);
        const std::int64_t size = sizeOrZero(entry.path());
        // A file whose time cannot be read sorts behind the dated ones, so it is the first to fall
        // outside the limit.
        kept.push_back({ec ? fs::file_time_type::min() : when, size});
    });
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.when > b.when; });
    std::int64_t total = 0;
    // The negative case is handled before the cast, which would turn -1 into a huge unsigned
    // number and take every file. With sizes 10, 20 and 30 from newest to oldest, limit 2 gives
    // 30.
    const std::size_t take = limit < 0 ? 0 : std::min<std::size_t>(kept.size(), static_cast<std::size_t>(limit));
    for (std::size_t i = 0; i < take; ++i) total += kept[i].size;
    return total;
}

std::int64_t importEstimateBytes(const std::string& id, const std::string& path, const fs::path& home) {
    // For these ids `path` is ignored, and the maximum limit means every transcript found is
    // added, not just the newest.
    if (const auto* roots = estimateRoots(id)) {
        std::int64_t total = 0;
        for (const EstimateRoot& r : *roots)
            total += newestTranscriptBytes(ToolPaths::url(home, r.root), r.maxDepth,
                                           std::numeric_limits<std::int64_t>::max(), true);
        return total;
    }
    std::error_code ec;
    const fs::path where(path);
    if (path.empty() || !fs::exists(where, ec)) return 0;
    if (fs::is_directory(where, ec)) return newestTranscriptBytes(where, 4, kHistoryExportLimit, false);
    // The suffix is appended to the file name itself, and a missing "-wal" adds 0: 4096 bytes plus
    // a 1024-byte log give 5120.
    return sizeOrZero(where) + sizeOrZero(fs::path(path + "-wal"));
}

}  // namespace jev
