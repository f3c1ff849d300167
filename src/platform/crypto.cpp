/*
 * Computes SHA-256 digests and random values through OpenSSL, and converts bytes to hex and base64
 * with code of its own. The one-shot, file and incremental hashes share newSha256() and finish(),
 * so they give the same lower-case text for the same bytes. Random bytes feed both randomHex() and
 * uuid(). Failing to set up or finish a hash, or to get random bytes, throws; an unreadable file
 * or malformed base64 is an expected outcome and answers nullopt.
 */
#include "platform/crypto.h"

#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace jev::crypto {
namespace {

// Writes the high four bits first, so 0x3F becomes "3f". The bytes must be unsigned: a negative
// value would index outside kHex.
std::string toHex(const unsigned char* bytes, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The unique_ptr frees the context when the throw unwinds, as it does in every function here that
// holds an MdCtx.
MdCtx newSha256() {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    return ctx;
}

// Ends the context: it cannot be fed again afterwards. SHA-256 sets len to 32, which gives 64 hex
// digits; the buffer has room for OpenSSL's largest digest.
std::string finish(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &len) != 1) throw std::runtime_error("SHA-256 failed");
    return toHex(digest, len);
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: 'a' gives 26, '0' gives 52. The padding sign '=' gives -1 like any foreign
// character, so the decoder has to deal with it before calling.
int decodeChar(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

struct Sha256::Ctx {
    MdCtx md = newSha256();
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {}
// Defaulted here and not in the header, because unique_ptr needs the complete Ctx to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 failed");
}

std::string Sha256::hexDigest() const {
    // Finishing would end the running hash, so a copy is finished and ctx_ can still be fed.
    MdCtx copy(EVP_MD_CTX_new());
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_->md.get()) != 1) throw std::runtime_error("SHA-256 failed");
    return finish(copy.get());
}

std::string sha256Hex(std::string_view bytes) {
    MdCtx ctx = newSha256();
    if (EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 failed");
    return finish(ctx.get());
}

std::optional<std::string> sha256File(const std::filesystem::path& path, std::uint64_t maxBytes, Links links,
                                      std::string* error) {
    ReadProblem problem;
    const int fd = openRegularFile(path, maxBytes, links, problem);
    if (fd < 0) {
        if (error) *error = problem.description;
        return std::nullopt;
    }
    MdCtx ctx = newSha256();
    const bool read = readBlocks(fd, maxBytes, [&](std::string_view block) {
        EVP_DigestUpdate(ctx.get(), block.data(), block.size());
        return 0;
    }, problem);
    ::close(fd);
    // A read that fails midway gives no digest, not the digest of the part that was read.
    if (!read) {
        if (error) *error = problem.description;
        return std::nullopt;
    }
    return finish(ctx.get());
}

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    std::size_t done = 0;
    // Slices are at most 1 MiB: 2.5 MiB takes three calls, of 1, 1 and 0.5 MiB. A count of 0 makes
    // no call and gives an empty string.
    while (done < count) {
        // RAND_bytes takes an int; feed it in slices.
        const int chunk = static_cast<int>(std::min<std::size_t>(count - done, 1 << 20));
        if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), chunk) != 1)
            throw std::runtime_error("the random number generator failed");
        done += static_cast<std::size_t>(chunk);
    }
    return out;
}

std::string randomHex(std::size_t byteCount) {
    const std::string bytes = randomBytes(byteCount);
    return toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string uuid(bool upper) {
    std::string b = randomBytes(16);
    // The mask keeps the low four random bits and sets the high digit to 4: 0xAB becomes 0x4B. The
    // next line fixes the top two bits to 10, so 0xFF becomes 0xBF.
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);  // RFC 4122 variant
    std::string hex = toHex(reinterpret_cast<const unsigned char*>(b.data()), b.size());
    if (upper)
        for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Cuts the 32 digits into the 8-4-4-4-12 groups of UUID text.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Four characters for every group of three bytes, a started one included: 4 bytes give (4 + 2)
    // / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, read back as four 6-bit indexes: "Man" is 0x4D616E, which
        // gives 19, 22, 5, 46 and so "TWFu".
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The missing bytes count as zero bits: "M" is 0x4D0000, which gives 19 and 16, so "TQ==".
        const unsigned v = byte(i) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64DecodeStrict(std::string_view text) {
    // Empty text passes this test and decodes to an empty string, not to nullopt.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // Padding only in the last group, only in its last two places, and nothing after it.
                if (!last || k < 2) return std::nullopt;
                ++padding;
                v[k] = 0;
                continue;
            }
            if (padding > 0) return std::nullopt;
            v[k] = decodeChar(c);
            if (v[k] < 0) return std::nullopt;
        }
        const unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                              (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        // Each '=' stands for one byte less: "TQ==" has padding 2 and yields just "M", while a
        // full group yields three bytes.
        out.push_back(static_cast<char>((bits >> 16) & 0xFF));
        if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // An empty view may have a null data pointer, which is kept away from CRYPTO_memcmp.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace jev::crypto
