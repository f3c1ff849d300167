#pragma once
// The folder walk for the tools that keep one JSON-lines transcript per session in a folder tree (Codex, Claude
// Code, Cursor), and the shallow search for web-chat exports.
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "history/import_candidates.h"
#include "history/newest_first.h"

namespace jev {

// The files below `root` whose extension, lowercased, is in `extensions` (given lowercased, without the dot),
// newest first (newerFirst), each stamped with `surface` and `sourceID`. Hidden entries are skipped and not
// entered; so are entries more than `maxDepth` levels below the root (a file directly in the root is at depth 1)
// and folders named "subagents". An entry known to be something other than a regular file (a link, a folder, a
// fifo) is skipped; one whose kind or time cannot be read is kept, its time the distant past. A root that is
// missing or cannot be listed gives none.
std::vector<ImportCandidate> collectTranscripts(const std::filesystem::path& root, const std::set<std::string>& extensions,
                                                const std::string& sourceID, const std::string& surface, int maxDepth);

// Files named conversations.json (any letter case) directly in, or one folder below, ~/Desktop, ~/Downloads and
// ~/Documents, folder by folder in listing order; hidden entries skipped.
std::vector<ImportCandidate> chatgptExportCandidates(const std::filesystem::path& home);

// The content-modification time that a stat answered.
HistoryTime modificationTime(const struct stat& info);

// How a capped reader keeps the newest: the positions of the `limit` stamps that come first in newest-first order,
// in ascending position (so the reader's own order survives).
std::vector<std::size_t> newestPositions(const std::vector<HistoryFileStamp>& stamps, std::size_t limit);

}  // namespace jev
