#pragma once
// Counting the history sources on this computer (how many conversations each holds) and measuring how many bytes
// a ticked source would send. File walks skip hidden entries, package contents and folders named "subagents",
// and stop at their depth limits; databases are read read-only. Nothing here fails: what cannot be read counts 0.
// Blocking: call off the main thread where the walk may be long.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <string>

#include "history/source_counts.h"

namespace jev {

// Entries below `root` (a file directly inside is at depth 1, none deeper than maxDepth) whose extension,
// lower-cased, is in `extensions` (lower case, without the dot), whatever their kind.
std::int64_t historyFileCount(const std::filesystem::path& root, const std::set<std::string>& extensions, int maxDepth);

// Every count afresh under `home`; VS Code's sessions only with `includeProtected`.
ImportSourceCounts countImportSources(const std::filesystem::path& home, bool includeProtected,
                                      std::chrono::system_clock::time_point now);

// OpenCode's top-level sessions with at least one message (0 without the database); CodeWhale's distinct threads.
std::int64_t opencodeSessionCount(const std::filesystem::path& db);
std::int64_t codewhaleThreadCount(const std::filesystem::path& db);

// The total size of the `limit` newest regular ".jsonl" files (any letter case) below `root`, to `maxDepth`.
std::int64_t newestTranscriptBytes(const std::filesystem::path& root, int maxDepth, std::int64_t limit, bool skipHidden);

// The bytes a history source contributes to the first reading's estimate: the Codex, Claude Code and Cursor
// sources by their transcript roots; a folder source by its 500 newest transcripts (hidden folders included); a
// database source by the database plus its "-wal" file.
std::int64_t importEstimateBytes(const std::string& id, const std::string& path, const std::filesystem::path& home);

}  // namespace jev
