/*
 * Works out which part of a grown transcript the runtime lacks and sends just that. exchangeTail
 * chains two halves: readTail asks for the held byte count and digest and has read compare the
 * local file with them, then postTail sends the new lines together with the digests before and
 * after. A prefix that can't be confirmed resolves to SendWhole, leaving the full import to the
 * caller. No state survives between calls, but the API client is captured by address and must
 * outlive the exchange.
 */
#include "history/session_tail.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/text.h"
#include "platform/crypto.h"
#include "platform/main_loop.h"
#include "platform/regular_file.h"

namespace jev::SessionTail {

namespace {

constexpr double kCursorTimeout = 20;
constexpr double kTailTimeout = 600;

// Closes the descriptor on whichever return or exception leaves the scope; -1 means there is
// nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// One read(2) into `out`, retried after a signal; the bytes read, 0 at the end, -1 on failure.
ssize_t readSome(int fd, char* out, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd, out, count);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

}  // namespace

// Requiring the final line feed makes a later tail start on a line boundary: "a\nb\n" gives a mark
// of 4 bytes, "a\nb" gives none.
std::optional<Mark> mark(std::string_view content) {
    if (content.empty() || content.back() != '\n') return std::nullopt;
    return Mark{static_cast<std::int64_t>(content.size()), crypto::sha256Hex(content)};
}

// Example: 10 bytes are held and match, and "x\ny\nz" follows. The last line feed is at offset 3
// of those 5 bytes, so the tail is "x\ny\n", fileBytes is 14, and "z" waits until its line is
// complete.
Reading read(const std::filesystem::path& file, std::int64_t heldBytes, const std::string& heldSHA256) {
    if (heldBytes <= 0) return SendWhole{};
    // Never waits on what stands at the path: a fifo, a device or a folder is no transcript.
    ReadProblem problem;
    Fd f{openRegularFile(file, std::numeric_limits<std::uint64_t>::max(), Links::follow, problem)};
    if (f.fd < 0) return SendWhole{};
    try {
        crypto::Sha256 hash;
        {
            std::vector<char> chunk(kChunkBytes);
            std::int64_t remaining = heldBytes;
            while (remaining > 0) {
                // Capping the request at what remains leaves the descriptor exactly on the first
                // new byte, where the second loop carries on. With 2,500,000 bytes held and full
                // reads, the requests are 1,048,576, 1,048,576 and 402,848.
                const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kChunkBytes));
                const ssize_t n = readSome(f.fd, chunk.data(), want);
                if (n <= 0) return SendWhole{};  // failed, or the file is now shorter than what is held
                hash.update(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
                remaining -= n;
            }
        }
        if (hash.hexDigest() != heldSHA256) return SendWhole{};

        std::string rest;
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = readSome(f.fd, buffer, sizeof buffer);
            // The prefix has already matched, so a read error here doesn't justify a whole import;
            // whatever was gathered is dropped.
            if (n < 0) return NothingNew{};
            if (n == 0) break;
            rest.append(buffer, static_cast<std::size_t>(n));
        }
        const auto lastFeed = rest.rfind('\n');
        if (rest.empty() || lastFeed == std::string::npos) return NothingNew{};
        // Cutting before the UTF-8 check matters: a character still being written at the end of
        // the file would otherwise fail it. A line feed byte never occurs inside a multi-byte
        // sequence, so the cut can't split one.
        rest.resize(lastFeed + 1);
        if (!isValidUtf8(rest)) return SendWhole{};
        // Continues from the prefix already hashed, so the new digest covers both parts without
        // rereading the file.
        hash.update(rest);
        Piece piece;
        piece.baseBytes = heldBytes;
        piece.baseSHA256 = heldSHA256;
        piece.fileBytes = heldBytes + static_cast<std::int64_t>(rest.size());
        piece.fileSHA256 = hash.hexDigest();
        // Moved last, because the size and the digest above are taken from rest.
        piece.tail = std::move(rest);
        return piece;
    } catch (const std::exception&) {
        // Running out of memory for the chunk or the tail ends here too, so the caller still gets
        // an answer.
        return SendWhole{};
    }
}

// Example: "a-1/é" becomes "a%2D1%2Fé"; the accented letter stays as its raw UTF-8 bytes.
std::string encodeExternalID(std::string_view id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t i = 0;
    while (i < id.size()) {
        const std::size_t start = i;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(id.data()), i, id.size(), c);
        // U8_NEXT has moved i past the sequence and gives a negative value for malformed bytes.
        // Testing the sign first keeps those out of the category lookup, and they are escaped
        // below.
        const bool keep = c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
        if (keep) {
            out.append(id.substr(start, i - start));
            continue;
        }
        for (std::size_t b = start; b < i; ++b) {
            // Unsigned, since a negative char would index outside kHex after the shift.
            const auto byte = static_cast<unsigned char>(id[b]);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

void postTail(ApiClient& api, const TailCandidate& candidate, Piece piece, std::function<void(TailExchangeResult)> done) {
    Json body = {{"surface", candidate.surface},       {"external_id", candidate.externalID},
                 {"tail", std::move(piece.tail)},      {"base_bytes", piece.baseBytes},
                 {"base_sha256", piece.baseSHA256},    {"file_bytes", piece.fileBytes},
                 {"file_sha256", piece.fileSHA256}};
    if (candidate.lastMessageAt) body["last_message_at"] = *candidate.lastMessageAt;
    api.requestJSON("/chat/sessions/import/tail", "POST", body, std::nullopt, kTailTimeout, false,
                    [done = std::move(done)](Result<Json> reply) {
                        if (reply.ok()) return done({TailOutcome::tailSent, std::nullopt});
                        // The refusal is recognised by the start of the error text, so this
                        // depends on the client's wording; any other error is reported as failed.
                        if (reply.error().message.rfind("HTTP 409", 0) == 0)
                            return done({TailOutcome::sendWhole, std::nullopt});
                        done({TailOutcome::failed, reply.error()});
                    });
}

void readTail(ApiClient& api, const TailCandidate& candidate, std::function<void(Reading)> done) {
    const std::string path = "/chat/sessions/import/cursor?surface=claude-code&external_id=" +
                             encodeExternalID(candidate.externalID);
    api.requestJSON(path, "GET", Json::object(), std::nullopt, kCursorTimeout, false,
                    [candidate, done = std::move(done)](Result<Json> reply) mutable {
                        // Both pointers refer into reply and are valid only during this callback,
                        // so the values are copied out before the worker job is queued.
                        const Json* bytes = nullptr;
                        const Json* sha = nullptr;
                        if (reply.ok() && reply.value().is_object()) {
                            auto b = reply.value().find("bytes");
                            auto s = reply.value().find("sha256");
                            // A count sent as a string or a fraction is treated as missing, which
                            // leads to SendWhole.
                            if (b != reply.value().end() && b->is_number_integer()) bytes = &*b;
                            if (s != reply.value().end() && s->is_string()) sha = &*s;
                        }
                        if (!bytes || !sha) return done(SendWhole{});
                        const std::int64_t held = bytes->get<std::int64_t>();
                        std::string heldSHA = sha->get<std::string>();
                        // The prefix may be hundreds of megabytes: it is hashed on the worker pool, never here
                        // on the client's thread.
                        runInBackground([file = candidate.file, held, heldSHA = std::move(heldSHA), done = std::move(done)] {
                            done(read(file, held, heldSHA));
                        });
                    });
}

void exchangeTail(ApiClient& api, const TailCandidate& candidate, std::function<void(TailExchangeResult)> done) {
    ApiClient* client = &api;
    readTail(api, candidate, [client, candidate, done = std::move(done)](Reading reading) mutable {
        if (std::holds_alternative<NothingNew>(reading)) return done({TailOutcome::nothingNew, std::nullopt});
        if (std::holds_alternative<SendWhole>(reading)) return done({TailOutcome::sendWhole, std::nullopt});
        // The other two alternatives have returned, so the variant must hold a Piece here.
        postTail(*client, candidate, std::move(std::get<Piece>(reading)), std::move(done));
    });
}

}  // namespace jev::SessionTail
