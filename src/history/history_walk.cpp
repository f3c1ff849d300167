#include "history/history_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <system_error>

#include "app/text.h"
#include "history/newest_first.h"

namespace jev {

namespace fs = std::filesystem;

namespace {

bool isHidden(const fs::path& entry) {
    const std::string name = entry.filename().string();
    return !name.empty() && name.front() == '.';
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lowered(std::string_view text) { return isAscii(text) ? toLowerAscii(text) : toLowerUnicode(text); }

// The name's extension without its dot, lowercased ("" for none).
std::string lowercaseExtension(const fs::path& entry) {
    std::string extension = entry.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return lowered(extension);
}

// Visits the entries below `root` that are not hidden, down to `maxDepth` levels (an entry directly in the root is
// at level 1), in listing order. Hidden entries are not entered, nor are folders at the last level (what they hold
// lies too deep), nor those for which `visit` answers false. A root that is missing or cannot be listed gives
// nothing; a folder that cannot be listed is passed over.
void walkVisible(const fs::path& root, int maxDepth, const std::function<bool(const fs::path&)>& visit) {
    std::error_code ec;
    if (maxDepth < 1 || !fs::exists(root, ec)) return;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (isHidden(entry)) {
            it.disable_recursion_pending();
            continue;
        }
        const bool enter = visit(entry);
        if (!enter || it.depth() + 1 >= maxDepth) it.disable_recursion_pending();
    }
}

}  // namespace

HistoryTime modificationTime(const struct stat& info) {
    return HistoryTime(std::chrono::seconds(info.st_mtim.tv_sec) +
                       std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

std::vector<std::size_t> newestPositions(const std::vector<HistoryFileStamp>& stamps, std::size_t limit) {
    std::vector<std::size_t> order(stamps.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (order.size() <= limit) return order;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return newerFirst(stamps[a], stamps[b]); });
    order.resize(limit);
    std::sort(order.begin(), order.end());
    return order;
}

std::vector<ImportCandidate> collectTranscripts(const fs::path& root, const std::set<std::string>& extensions,
                                                const std::string& sourceID, const std::string& surface, int maxDepth) {
    std::vector<HistoryFileStamp> kept;
    if (extensions.empty()) return {};
    walkVisible(root, maxDepth, [&](const fs::path& entry) {
        if (extensions.contains(lowercaseExtension(entry))) {
            // Only the entry itself counts: a link is not a transcript, even one that points at a file.
            struct stat info {};
            if (::lstat(entry.c_str(), &info) != 0)
                kept.push_back({kDistantPast, entry.string()});
            else if (S_ISREG(info.st_mode))
                kept.push_back({modificationTime(info), entry.string()});
        }
        return entry.filename() != "subagents";
    });
    std::stable_sort(kept.begin(), kept.end(), newerFirst);
    std::vector<ImportCandidate> candidates;
    candidates.reserve(kept.size());
    for (HistoryFileStamp& stamp : kept) candidates.push_back({surface, sourceID, fs::path(std::move(stamp.path))});
    return candidates;
}

std::vector<ImportCandidate> chatgptExportCandidates(const fs::path& home) {
    std::vector<ImportCandidate> candidates;
    for (const char* folder : {"Desktop", "Downloads", "Documents"}) {
        const fs::path root = home / folder;
        std::error_code ec;
        if (!fs::is_directory(root, ec)) continue;
        walkVisible(root, 2, [&](const fs::path& entry) {
            if (lowered(entry.filename().string()) == "conversations.json")
                candidates.push_back({"chatgpt", "chatgpt-export", entry});
            return true;
        });
    }
    return candidates;
}

}  // namespace jev
