#pragma once
// Which transcript files exist for a set of history sources: the one question every road of chat history into the
// runtime starts from (the hourly sweep, the live tick, the back-fill, set-up imports, importing more of a tool).
// The readers send nothing and report no errors: what cannot be read gives fewer candidates.
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/life_token.h"
#include "surfaces/source_registry.h"

namespace jev {

// One transcript file to import.
struct ImportCandidate {
    std::string surface;   // the tool that wrote it ("codex", ..., a registry tool's surface, "chatgpt")
    std::string sourceID;  // the history source under which it was found
    std::filesystem::path url;  // the transcript, or for database and log tools the cache transcript

    bool operator==(const ImportCandidate&) const = default;
};

// The candidates of every source whose id is in `sourceIDs`, source by source in a fixed order (Codex, Claude Code,
// Cursor, Antigravity, CodeWhale, OpenCode, VS Code, the registry tools, ChatGPT exports), each source in its
// reader's own order. Unknown ids are ignored. Synchronous and blocking (folder walks, SQLite, log replays): call
// it on the worker pool, never on the main thread.
std::vector<ImportCandidate> collectImportCandidates(const std::set<std::string>& sourceIDs);

// The same on the worker pool; the completion runs on the main thread with the list, and not at all once `alive`
// (the application's life) has ended (a collection can outlast it).
void collectImportCandidatesInBackground(LifeToken::Weak alive, std::set<std::string> sourceIDs,
                                         std::function<void(std::vector<ImportCandidate>)> completion);

// Antigravity's transcripts, ~/.gemini/antigravity/brain/<folder>/.system_generated/logs/transcript.jsonl, in
// ascending folder name; of more than `limit` the `limit` changed last.
std::vector<std::filesystem::path> antigravityTranscriptURLs(int limit);

// The files whose change means a registry tool's history changed: its database, then "-wal" and "-shm" beside it.
std::vector<std::filesystem::path> registryHistoryFiles(const SourceRegistry::Tool& tool);

}  // namespace jev
