#pragma once
// Claude Code transcripts only ever grow at their end and become large: rather than posting a whole transcript
// each time it changes, the sweep asks the runtime how much of the file it already holds, checks that the file
// still begins with exactly those bytes, and sends only the complete lines added since.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/result.h"

namespace jev {

class ApiClient;

namespace SessionTail {

// The held prefix is hashed this many bytes at a time, so memory stays bounded however long the file is.
inline constexpr std::size_t kChunkBytes = 1024 * 1024;

// How much of a file a whole import covers: a byte count from the start and the lower-case hex SHA-256 of
// exactly those bytes.
struct Mark {
    std::int64_t bytes = 0;
    std::string sha256;
    bool operator==(const Mark&) const = default;
};

// The complete lines appended after the held prefix.
struct Piece {
    std::string tail;  // UTF-8, ends with a line feed
    std::int64_t baseBytes = 0;
    std::string baseSHA256;  // as the runtime gave it
    std::int64_t fileBytes = 0;
    std::string fileSHA256;  // of the file's first fileBytes bytes
    bool operator==(const Piece&) const = default;
};
struct NothingNew {
    bool operator==(const NothingNew&) const = default;
};
struct SendWhole {
    bool operator==(const SendWhole&) const = default;
};
using Reading = std::variant<Piece, NothingNew, SendWhole>;

// None when the content is empty or does not end with a line feed.
std::optional<Mark> mark(std::string_view content);

// What to send of the file after the runtime's held prefix. Every problem has a defined answer: a file that
// cannot be opened, is shorter than held, begins differently or has a tail that is not UTF-8 is sent whole; a
// file with no new complete line sends nothing. Never throws; reads the file a chunk at a time.
Reading read(const std::filesystem::path& file, std::int64_t heldBytes, const std::string& heldSHA256);

// The external id as the cursor question carries it: every character but Unicode letters, marks and digits
// written as %XX of its UTF-8 bytes.
std::string encodeExternalID(std::string_view id);

// ---- The exchange for one Claude Code transcript ----
enum class TailOutcome { tailSent, nothingNew, sendWhole, failed };
struct TailExchangeResult {
    TailOutcome outcome = TailOutcome::failed;
    // Why the tail request failed (outcome failed only).
    std::optional<SetupRequestError> error;
};

struct TailCandidate {
    std::string surface;  // "claude-code"
    std::string externalID;
    std::filesystem::path file;
    std::optional<std::string> lastMessageAt;  // the file's modification time, ISO 8601
};

// Asks the cursor and reads the file on the worker pool (never on the client's thread); answers once, off the main
// thread. A cursor that cannot be had reads as send whole.
void readTail(ApiClient& api, const TailCandidate& candidate, std::function<void(Reading)> done);
// Posts the tail; answers once, off the main thread: tail sent, send whole (refused with 409), or failed.
void postTail(ApiClient& api, const TailCandidate& candidate, Piece piece, std::function<void(TailExchangeResult)> done);
// readTail, then postTail when there is a tail: tail sent, nothing new, send whole (no usable cursor, a prefix that
// cannot be trusted, or a tail the runtime refused with 409), or failed.
void exchangeTail(ApiClient& api, const TailCandidate& candidate, std::function<void(TailExchangeResult)> done);

}  // namespace SessionTail

}  // namespace jev
