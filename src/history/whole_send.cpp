#include "history/whole_send.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <regex>

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "history/history_bookkeeping.h"
#include "history/session_tail.h"
#include "history/webchat_export.h"

namespace fs = std::filesystem;

namespace jev::WholeSend {

namespace {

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

// The whole file, or none when it cannot be opened or read to its end.
std::optional<std::string> readAll(const fs::path& file, std::optional<std::int64_t> limit, bool& tooLarge) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    if (limit && info.st_size > *limit) {
        ::close(fd);
        tooLarge = true;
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

bool needsEscape(unsigned char b) { return b == '"' || b == '\\' || b < 0x20; }

// The JSON text of a string, as the JSON library writes it (quotes, backslashes and control characters escaped, the
// rest as it is), sized exactly before it is written: a large transcript's text is never regrown while encoded.

std::size_t escapedSize(std::string_view text) {
    std::size_t size = 2 + text.size();
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (!needsEscape(b)) continue;
        const bool shortForm = b == '"' || b == '\\' || b == '\b' || b == '\f' || b == '\n' || b == '\r' || b == '\t';
        size += shortForm ? 1 : 5;
    }
    return size;
}

void appendEscaped(std::string& out, std::string_view text) {
    static const char* const kHex = "0123456789abcdef";
    out += '"';
    // Runs of bytes written as they are go in whole; only the bytes that need an escape go one at a time.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size() && !needsEscape(static_cast<unsigned char>(text[end]))) ++end;
        out.append(text.data() + at, end - at);
        if (end == text.size()) break;
        at = end + 1;
        const auto b = static_cast<unsigned char>(text[end]);
        switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    out += '"';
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
    if (sender == Sender::sweep) {
        if (auto cwd = workingFolder(candidate.url, transcript)) body["cwd"] = *cwd;
        if (auto mark = SessionTail::mark(transcript)) {
            body["file_bytes"] = mark->bytes;
            body["file_sha256"] = mark->sha256;
        }
    }
    // The other keys, then the transcript written straight into a body of its final size: the file's bytes and the
    // body are the only two copies.
    const std::string rest = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string encoded;
    encoded.reserve(rest.size() + escapedSize(transcript) + 16);
    encoded.append(rest, 0, rest.size() - 1);
    encoded += ",\"transcript\":";
    appendEscaped(encoded, transcript);
    encoded += '}';
    std::string().swap(transcript);
    return std::make_shared<const std::string>(std::move(encoded));
}

std::variant<std::shared_ptr<const std::string>, Refusal> prepare(const ImportCandidate& candidate, Sender sender) {
    auto read = readTranscript(candidate);
    if (auto* refusal = std::get_if<Refusal>(&read)) return *refusal;
    return encodeBody(candidate, sender, std::move(std::get<std::string>(read)));
}

}  // namespace jev::WholeSend
