#pragma once
// VS Code keeps each chat session as a log of changes to one session object (JSON lines: a snapshot, then
// appended records), not as a transcript. These readers replay the logs into the sessions' requests and write each
// session as a cache transcript (the CodeWhale line format of the database exports) under
// support/imports/vscode-cache/.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev {

// A session id as VS Code names its logs: 8-4-4-4-12 hexadecimal digits, either case, and nothing else.
bool matchesUuidPattern(std::string_view text);

// Every chat-session log: the *.jsonl files (any case) of ~/.config/Code/User/workspaceStorage/<workspace>/
// chatSessions, workspace by workspace, then those of .../globalStorage/emptyWindowChatSessions; hidden entries
// skipped, in listing order, neither sorted nor capped.
std::vector<std::filesystem::path> vscodeChatSessionFiles();

// Rebuilds up to `limit` sessions, the ones whose logs changed last (in listing order), as cache transcripts, and
// answers the cache files that hold them. A session without a prompt gets no file.
std::vector<std::filesystem::path> vscodeTranscriptURLs(int limit);

// The session's creation time: the "creationDate" (milliseconds since 1970) of the log's first snapshot.
std::optional<std::chrono::system_clock::time_point> vscodeSessionCreationDate(const std::filesystem::path& log);

// The session's requests, replayed from the log: a snapshot (kind 0) replaces them, an append (kind 2) on exactly
// ["requests"] adds to them, everything else is passed over. An empty array when the log cannot be read or is
// not UTF-8.
nlohmann::json vscodeReconstructRequests(const std::filesystem::path& log);

// The text of a request's "response" (null when it has none): the parts' texts joined without separators and
// trimmed of white space at both ends; empty unless it is an array of objects.
std::string vscodeResponseText(const nlohmann::json& response);

}  // namespace jev
