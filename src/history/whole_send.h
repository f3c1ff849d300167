#pragma once
// The one reader and encoder of a transcript sent whole to the runtime (POST /chat/sessions/import), shared by the
// session sweep, set-up imports and import-more. The file is read once, checked (UTF-8, not blank) and hashed,
// then moved into the request body, so that a body holds about two copies of the transcript at most: the bytes
// read and their JSON text, and only the JSON text once it is encoded.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "history/import_candidates.h"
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

// The bodies of a run of whole sends, prepared ahead of their turn: while one body is on its way to the runtime,
// the next files are read, checked, hashed and encoded on the worker pool, at most kJobs at a time and only while
// the files held (being prepared, prepared, or sent and not yet answered) stay within kBudgetBytes; a larger file
// is prepared when nothing else is held. The sends themselves stay one at a time and in order. Main thread only.
class BodiesAhead : public std::enable_shared_from_this<BodiesAhead> {
public:
    static constexpr std::uint64_t kBudgetBytes = 32ull << 20;
    static constexpr std::size_t kJobs = 2;

    // `ahead[i]` says whether file i may be prepared before it is taken (a file that may still go another way,
    // such as a tail, is prepared only when taken). Nothing is handed over once `owner` is gone.
    static std::shared_ptr<BodiesAhead> create(std::vector<ImportCandidate> files, std::vector<bool> ahead, Sender sender,
                                               LifeToken::Weak owner, std::uint64_t budgetBytes = kBudgetBytes);

    // Hands file `index`'s body to `ready` on the main thread, never within this call. Taking a file ends the
    // previous one's send; prepared files before it that were not taken are dropped.
    void take(std::size_t index, std::function<void(Prepared)> ready);

    // Bytes of the files held now (for the tests).
    std::uint64_t heldBytes() const { return held_; }

private:
    enum class State { idle, preparing, prepared, taken, done };
    struct Slot {
        State state = State::idle;
        bool ahead = false;
        std::uint64_t bytes = 0;  // counted while held
        std::optional<Prepared> body;
        std::function<void(Prepared)> ready;
    };
    BodiesAhead(std::vector<ImportCandidate> files, std::vector<bool> ahead, Sender sender, LifeToken::Weak owner,
                std::uint64_t budgetBytes);
    void sized(std::vector<std::uint64_t> sizes);
    void fill();
    void start(std::size_t index);
    void arrived(std::size_t index, Prepared body);
    void release(Slot& slot, State to);
    void hand(std::size_t index);

    std::vector<ImportCandidate> files_;
    std::vector<Slot> slots_;
    Sender sender_;
    LifeToken::Weak owner_;
    std::uint64_t budget_;
    bool sized_ = false;
    std::size_t next_ = 0;     // the first file not yet looked at for preparing ahead
    std::size_t jobs_ = 0;     // preparations under way
    std::uint64_t held_ = 0;
    std::optional<std::size_t> taken_;
};

}  // namespace jev::WholeSend
