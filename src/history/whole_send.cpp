#include "history/whole_send.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "history/history_bookkeeping.h"
#include "history/session_tail.h"
#include "history/webchat_export.h"
#include "platform/main_loop.h"
#include "platform/regular_file.h"

namespace fs = std::filesystem;

namespace jev::WholeSend {

namespace {

// A transcript at least this large is hashed beside its encoding.
constexpr std::size_t kHashAsideBytes = 1 << 20;

bool isFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::optional<std::string> rebuiltProjectFolder(const std::string& name) {
    std::string current;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t dash = std::min(name.find('-', start), name.size());
        const std::string piece = name.substr(start, dash - start);
        start = dash + 1;
        if (piece.empty()) continue;
        if (isFolder(current + "/" + piece)) current += "/" + piece;
        else if (!current.empty() && isFolder(current + "-" + piece)) current += "-" + piece;
        else current += "/" + piece;
    }
    std::error_code ec;
    if (current.empty() || !fs::exists(current, ec)) return std::nullopt;
    return current;
}

// The whole file, or none when it cannot be opened or read to its end. Never waits on what stands at the path: a
// fifo, a device or a folder is no transcript.
std::optional<std::string> readAll(const fs::path& file, std::optional<std::int64_t> limit, bool& tooLarge) {
    ReadProblem problem;
    struct stat info {};
    const std::uint64_t ceiling = limit ? static_cast<std::uint64_t>(std::max<std::int64_t>(*limit, 0))
                                        : std::numeric_limits<std::uint64_t>::max();
    const int fd = openRegularFile(file, ceiling, Links::follow, problem, &info);
    if (fd < 0) {
        tooLarge = problem.refused && problem.code == EFBIG;
        return std::nullopt;
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file grew while being read
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(have);
    return bytes;
}

// The JSON text of a string, as the JSON library writes it (quotes, backslashes and control characters escaped, the
// rest as it is), sized exactly before it is written: a large transcript's text is never regrown while encoded.
// Transcripts are JSON lines, dense with quotes, so the text is written a byte at a time from a table rather than in
// runs.

// How many bytes each byte takes in the JSON text.
constexpr std::array<std::uint8_t, 256> kEscapedWidth = [] {
    std::array<std::uint8_t, 256> width{};
    for (int b = 0; b < 256; ++b) width[b] = 1;
    for (int b = 0; b < 0x20; ++b) width[b] = 6;  // \u00XX
    for (const int b : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) width[b] = 2;
    return width;
}();

std::size_t escapedSize(std::string_view text) {
    std::size_t size = 2;
    for (const char c : text) size += kEscapedWidth[static_cast<unsigned char>(c)];
    return size;
}

// Writes the JSON text of `text` at `out`, which has room for escapedSize(text) bytes; answers the end.
char* writeEscaped(char* out, std::string_view text) {
    static const char* const kHex = "0123456789abcdef";
    *out++ = '"';
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (kEscapedWidth[b] == 1) {
            *out++ = c;
            continue;
        }
        *out++ = '\\';
        switch (b) {
        case '"': *out++ = '"'; break;
        case '\\': *out++ = '\\'; break;
        case '\b': *out++ = 'b'; break;
        case '\f': *out++ = 'f'; break;
        case '\n': *out++ = 'n'; break;
        case '\r': *out++ = 'r'; break;
        case '\t': *out++ = 't'; break;
        default:
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = kHex[b >> 4];
            *out++ = kHex[b & 0x0F];
        }
    }
    *out++ = '"';
    return out;
}

}  // namespace

std::int64_t chatgptFileLimit() { return WebChatExportSelection::kSingleFileLimit; }

std::optional<std::string> workingFolder(const fs::path& file, std::string_view text) {
    static const std::regex project(R"(/\.(?:cursor|claude)/projects/([^/]+)/)");
    const std::string path = file.string();
    std::smatch match;
    if (std::regex_search(path, match, project))
        if (auto rebuilt = rebuiltProjectFolder(match[1].str())) return rebuilt;
    auto cwd = firstCwd(text);
    if (cwd && cwd->empty()) return std::nullopt;
    return cwd;
}

std::variant<std::string, Refusal> readTranscript(const ImportCandidate& candidate) {
    bool tooLarge = false;
    const std::optional<std::int64_t> limit =
        candidate.surface == "chatgpt" ? std::optional<std::int64_t>(chatgptFileLimit()) : std::nullopt;
    auto bytes = readAll(candidate.url, limit, tooLarge);
    if (tooLarge) return Refusal::tooLarge;
    if (!bytes) return Refusal::unreadable;
    if (!isValidUtf8(*bytes)) return Refusal::notUtf8;
    if (isBlank(*bytes)) return Refusal::blank;
    return std::move(*bytes);
}

std::shared_ptr<const std::string> encodeBody(const ImportCandidate& candidate, Sender sender, std::string transcript) {
    const std::string path = candidate.url.string();
    nlohmann::json body = {{"surface", candidate.surface},
                           {"external_id", derivedExternalID(candidate.surface, path)},
                           {"transcript_path", path},
                           {"title", candidate.url.stem().string()},
                           {"scope", "all"}};
    if (sender != Sender::sweep) body["project"] = "jev";
    const TranscriptFileTimes times = transcriptFileTimes(path);
    if (sender != Sender::setup && times.born) body["started_at"] = *times.born;
    if (times.modified) body["last_message_at"] = *times.modified;
    // The sweep's digest of a complete file is the slowest step of all; a large file is hashed on a thread of its
    // own while its text is encoded. The digest is always 64 hex digits, so the body is sized with a stand-in and
    // the keys are written once the hash is done.
    std::optional<SessionTail::Mark> mark;
    std::thread hashing;
    struct Joined {
        std::thread& thread;
        ~Joined() {
            if (thread.joinable()) thread.join();
        }
    } joined{hashing};
    if (sender == Sender::sweep) {
        if (auto cwd = workingFolder(candidate.url, transcript)) body["cwd"] = *cwd;
        if (!transcript.empty() && transcript.back() == '\n') {
            body["file_bytes"] = static_cast<std::int64_t>(transcript.size());
            body["file_sha256"] = std::string(64, '0');
            if (transcript.size() >= kHashAsideBytes) hashing = std::thread([&] { mark = SessionTail::mark(transcript); });
            else mark = SessionTail::mark(transcript);
        }
    }
    auto keys = [&] { return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    std::string rest = keys();
    // The other keys, then the transcript written straight into a body of its final size: the file's bytes and the
    // body are the only two copies.
    static constexpr std::string_view kKey = ",\"transcript\":";
    const std::size_t at = rest.size() - 1;
    std::string encoded;
    encoded.resize(at + kKey.size() + escapedSize(transcript) + 1);
    char* out = std::copy(kKey.begin(), kKey.end(), encoded.data() + at);
    out = writeEscaped(out, transcript);
    *out = '}';
    if (hashing.joinable()) hashing.join();
    if (mark) {
        body["file_sha256"] = mark->sha256;
        rest = keys();
    }
    std::copy(rest.begin(), rest.end() - 1, encoded.data());
    std::string().swap(transcript);
    return std::make_shared<const std::string>(std::move(encoded));
}

Prepared prepare(const ImportCandidate& candidate, Sender sender) {
    auto read = readTranscript(candidate);
    if (auto* refusal = std::get_if<Refusal>(&read)) return *refusal;
    return encodeBody(candidate, sender, std::move(std::get<std::string>(read)));
}

std::shared_ptr<BodiesAhead> bodiesAhead(std::vector<ImportCandidate> files, std::vector<bool> ahead, Sender sender,
                                         LifeToken::Weak owner, std::uint64_t budgetBytes) {
    std::vector<fs::path> paths;
    for (const auto& file : files) paths.push_back(file.url);
    auto work = [files = std::move(files), sender](std::size_t index, std::function<void(Prepared)> done) {
        runInBackground([file = files[index], sender, done = std::move(done)] { done(prepare(file, sender)); });
    };
    return BodiesAhead::create(std::move(paths), std::move(ahead), std::move(work), std::move(owner), budgetBytes, kAheadJobs);
}

}  // namespace jev::WholeSend
