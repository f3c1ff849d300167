#pragma once
// What lets the session sweep send each transcript under a stable identity, read old history in bounded windows
// without repeating or skipping a stretch, and stop when everything is in: external ids, the small transcript
// readers, the stopped tools, the owed tool history and the settling of a back-fill window.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "history/history_position.h"

namespace jev {

class Defaults;

// The key under which the runtime files a transcript's chat session: the tool's own session UUID (lower case)
// for Claude Code, Cursor, Codex and Antigravity where the path carries one, else "domo-jev:" and the path.
std::string derivedExternalID(const std::string& surface, const std::string& path);

// The first non-empty "cwd" text of a JSON-object line of the transcript.
std::optional<std::string> firstCwd(std::string_view transcript);

// The file's birth and modification times as ISO 8601 text (UTC, "Z"); each none when the system does not know it.
struct TranscriptFileTimes {
    std::optional<std::string> born;
    std::optional<std::string> modified;
};
TranscriptFileTimes transcriptFileTimes(const std::string& path);

// The tools whose chats the operator stopped reading.
void stopReadingChats(Defaults& defaults, const std::string& surface);
// Removes every occurrence (always writing the list back); answers whether it was there.
bool resumeSurfaceCapture(Defaults& defaults, const std::string& surface);

// Tools connected lately whose past chats are still owed, with the retries made; anything but a text-to-integer
// object reads as empty.
std::map<std::string, std::int64_t> toolHistoryOwed(const Defaults& defaults);
void settleToolHistory(Defaults& defaults, const std::optional<std::string>& surface);

// How many passes in a row one back-fill file may fail before the window steps past it.
inline constexpr std::int64_t kBackfillStrikes = 3;

// At the end of a full pass: marks back-fill done on an empty window, counts a strike for a failed file (the
// same window comes again), or moves the cursor to the window's oldest file. Answers whether it advanced. Logs
// its "[history-backfill]" lines.
bool settleHistoryBackfill(Defaults& defaults, bool onboardingComplete, const HistoryBackfillWindow& window,
                           const std::optional<std::string>& failedPath);

}  // namespace jev
