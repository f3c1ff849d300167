#pragma once
// The one reader and encoder of a transcript sent whole to the runtime (POST /chat/sessions/import), shared by the
// session sweep, set-up imports and import-more. The file is read once, checked (UTF-8, not blank) and hashed,
// then moved into the request body, so that a body holds about two copies of the transcript at most: the bytes
// read and their JSON text, and only the JSON text once it is encoded.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "history/import_candidates.h"
#include "history/ahead.h"
#include "platform/life_token.h"

namespace jev::WholeSend {

inline constexpr const char* kImportPath = "/chat/sessions/import";
inline constexpr double kImportTimeout = 600;

// Which road sends the file; each puts a few keys of its own into the body.
enum class Sender { sweep, setup, importMore };

// Why a file is not sent: it cannot be read, is not UTF-8, holds only white space, or is a ChatGPT export larger
// than the one-file limit of exports (such a file is not even read).
enum class Refusal { unreadable, notUtf8, blank, tooLarge };

// The largest "chatgpt" candidate that is read at all.
std::int64_t chatgptFileLimit();

// The working folder of a Claude Code or Cursor transcript, rebuilt from its project folder's name
// ("-home-ann-my-app" is /home/ann/my-app when that folder exists), else the first "cwd" written in the text.
std::optional<std::string> workingFolder(const std::filesystem::path& file, std::string_view text);

// Reads and checks the file (blocking: call it on the worker pool).
std::variant<std::string, Refusal> readTranscript(const ImportCandidate& candidate);

// The request body for the transcript, which it takes over (blocking: hashing and encoding).
std::shared_ptr<const std::string> encodeBody(const ImportCandidate& candidate, Sender sender, std::string transcript);

using Prepared = std::variant<std::shared_ptr<const std::string>, Refusal>;

// readTranscript then encodeBody, on the calling thread.
Prepared prepare(const ImportCandidate& candidate, Sender sender);

// The bodies of a run of whole sends, prepared on the worker pool ahead of their turn (see Ahead): the next files
// are read, checked, hashed and encoded while one body is on its way to the runtime.
using BodiesAhead = Ahead<Prepared>;
inline constexpr std::uint64_t kAheadBudgetBytes = 32ull << 20;
inline constexpr std::size_t kAheadJobs = 2;
std::shared_ptr<BodiesAhead> bodiesAhead(std::vector<ImportCandidate> files, std::vector<bool> ahead, Sender sender,
                                         LifeToken::Weak owner, std::uint64_t budgetBytes = kAheadBudgetBytes);

}  // namespace jev::WholeSend
