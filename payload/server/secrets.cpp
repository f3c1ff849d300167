/*
 * Turns random bytes, digests, passwords and stored secrets into the text and byte forms the
 * server keeps. Random bytes and digests leave as lowercase hex. A password becomes a
 * self-describing PBKDF2 string that carries its own iteration count and salt, so checking needs
 * only that string and the password. SecretBox holds one AES-256-GCM key, read from a key file or
 * created there on first use; open must succeed before seal and unseal can run, and both must be
 * given the same context.
 */
#include "secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "util.h"

namespace jev::runtime {

namespace {

// Goes into each new hash, so raising it leaves stored hashes checkable: verifyPassword uses the
// count written in them.
constexpr int kPasswordIterations = 310000;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Leads every sealed value; unseal refuses any other prefix, so changing it makes values already
// stored unreadable.
constexpr std::string_view kSealVersion = "v1";

std::string toHex(const unsigned char* data, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

// Accepts only what toHex writes: an odd length or an uppercase digit gives nullopt, while empty
// input gives an empty string. The pair "3c" becomes 3 << 4 | 12 = 60.
std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

// Throws when the generator fails, so no caller goes on with the zero-filled buffer as a key, salt
// or nonce.
std::string randomBytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        throw std::runtime_error("the random source failed");
    }
    return out;
}

// The salt is used as the characters given, not decoded from hex. Decoding it here would change
// the digest and make every stored hash fail. The 32-byte result comes back as 64 hex characters.
std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
    std::array<unsigned char, 32> out{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
        throw std::runtime_error("password hashing failed");
    }
    return toHex(out.data(), out.size());
}

// Frees the context on every way out, including the throw in seal.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

}  // namespace

std::string randomHex(std::size_t byteCount) {
    std::string bytes = randomBytes(byteCount);
    return toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The buffer has room for the largest digest OpenSSL knows; len says how much was filled, here 32
// bytes, so the result has 64 characters.
std::string sha256Hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return toHex(md.data(), len);
}

std::string hmacSha256Hex(std::string_view key, std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
              bytes.size(), md.data(), &len)) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    return toHex(md.data(), len);
}

// The time taken does not depend on where the contents first differ, though a difference in length
// shows at once. Two empty strings count as equal.
bool constantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The length is in characters, so a 32-byte digest needs 64.
bool isLowerHex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string hashPassword(std::string_view password) {
    std::string salt = randomHex(16);
    return "pbkdf2-sha256$" + std::to_string(kPasswordIterations) + "$" + salt + "$" +
           pbkdf2(password, salt, kPasswordIterations);
}

// A stored string that cannot be parsed still costs one full derivation before the refusal, so a
// quick answer does not tell it apart from a wrong password.
bool verifyPassword(std::string_view password, std::string_view stored) {
    // pbkdf2-sha256$<iterations>$<salt>$<digest>
    constexpr std::string_view prefix = "pbkdf2-sha256$";
    if (stored.substr(0, prefix.size()) != prefix) {
        burnPasswordCheck(password);
        return false;
    }
    std::string_view rest = stored.substr(prefix.size());
    auto d1 = rest.find('$');
    // A missing first separator carries npos over into d2, so the one check below covers both.
    auto d2 = d1 == std::string_view::npos ? d1 : rest.find('$', d1 + 1);
    if (d2 == std::string_view::npos) {
        burnPasswordCheck(password);
        return false;
    }
    int iterations = 0;
    for (char c : rest.substr(0, d1)) {
        // The limit is tested before the next digit is added: from at most 100000000 the value can
        // reach 1000000009, which still fits an int.
        if (c < '0' || c > '9' || iterations > 100000000) {
            burnPasswordCheck(password);
            return false;
        }
        iterations = iterations * 10 + (c - '0');
    }
    // Catches an empty count field as well, since the loop then leaves 0.
    if (iterations < 1) {
        burnPasswordCheck(password);
        return false;
    }
    std::string_view salt = rest.substr(d1 + 1, d2 - d1 - 1);
    std::string_view digest = rest.substr(d2 + 1);
    return constantTimeEqual(pbkdf2(password, salt, iterations), digest);
}

void burnPasswordCheck(std::string_view password) {
    (void)pbkdf2(password, "0000000000000000", kPasswordIterations);
}

// Takes up to two passes: one that finds no file creates it, and the next reads back whichever key
// ended up under the name. Any read error other than a missing file stops here, so an unreadable
// key is not replaced by a new one.
std::optional<SecretBox> SecretBox::open(const std::filesystem::path& keyFile, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<SecretBox> {
        if (error) *error = why;
        return std::nullopt;
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        // One byte more than a key's hex is read, so that a longer file shows as damaged.
        FileText read = readRegularFile(keyFile, kKeyBytes * 2 + 1, /*followLinks=*/false);
        if (read.text) {
            // The match is exact: 64 hex characters, so even a trailing newline makes 65 and is
            // refused.
            if (read.text->size() != kKeyBytes * 2) return fail("the secret key file is damaged");
            auto key = fromHex(*read.text);
            if (!key) return fail("the secret key file is damaged");
            SecretBox box;
            box.key_ = std::move(*key);
            return box;
        }
        if (read.openErrno != ENOENT) return fail("cannot read the secret key file: " + read.error);
        // Created private from the start under a temporary name, then linked into place; a concurrent creator
        // wins and its key is read on the next pass.
        std::filesystem::path temp = keyFile;
        temp += ".tmp-" + randomHex(6);
        int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (out < 0) return fail(std::string("cannot create the secret key file: ") + std::strerror(errno));
        std::string hex = randomHex(kKeyBytes);
        // A short write counts as failure, and the flush comes before the link, so the final name
        // is only given to a completely written key.
        bool ok = ::write(out, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size()) && ::fsync(out) == 0;
        ::close(out);
        // Unlike a rename, link fails when the name exists, so it cannot overwrite a key that
        // already sealed something. Its result is not needed, because the next pass reads the file
        // either way.
        if (ok) ::link(temp.c_str(), keyFile.c_str());
        ::unlink(temp.c_str());
        if (!ok) return fail("cannot write the secret key file");
    }
    // Reached when the file is still missing on the second pass, for instance where the file
    // system has no hard links.
    return fail("cannot create the secret key file");
}

// The result is version, nonce, ciphertext and tag in a row; GCM keeps the length, so a 5-byte
// secret takes 2 + 12 + 5 + 16 = 35 bytes. The context is authenticated but not stored, so the
// caller must be able to supply it again.
std::string SecretBox::seal(std::string_view plain, std::string_view context) const {
    // Fresh for each call: GCM loses its protection if a nonce repeats under the same key.
    std::string nonce = randomBytes(kNonceBytes);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    std::string cipher(plain.size(), '\0');
    std::array<unsigned char, kTagBytes> tag{};
    int len = 0;
    auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    // The order matters: the cipher is chosen first, then the nonce length, then key and nonce.
    // The update without an output buffer feeds in the context and must precede the plaintext; the
    // tag exists only after the final step.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(key_), u(nonce)) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(context.data()),
                                static_cast<int>(context.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &len,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()) + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) == 1;
    if (!ok) throw std::runtime_error("sealing a secret failed");
    return std::string(kSealVersion) + nonce + cipher + std::string(reinterpret_cast<char*>(tag.data()), tag.size());
}

std::optional<std::string> SecretBox::unseal(std::string_view sealed, std::string_view context) const {
    // The shortest valid value is 30 bytes, an empty secret. Checking this first keeps the
    // subtraction of the tag's length below from wrapping around.
    if (sealed.size() < kSealVersion.size() + kNonceBytes + kTagBytes ||
        sealed.substr(0, kSealVersion.size()) != kSealVersion) {
        return std::nullopt;
    }
    std::string nonce(sealed.substr(kSealVersion.size(), kNonceBytes));
    std::string_view body = sealed.substr(kSealVersion.size() + kNonceBytes);
    std::string_view cipher = body.substr(0, body.size() - kTagBytes);
    std::string tag(body.substr(body.size() - kTagBytes));
    std::string plain(cipher.size(), '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    // The tag is set before the final step, which compares it and fails if the key, context, nonce
    // or ciphertext differs from sealing.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key_), u(nonce)) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(context.data()),
                                static_cast<int>(context.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                reinterpret_cast<const unsigned char*>(cipher.data()),
                                static_cast<int>(cipher.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    // The bytes decrypted so far are unverified until the final step succeeds, so they are
    // dropped, and every cause of failure gives the same empty answer.
    if (!ok) return std::nullopt;
    return plain;
}

}  // namespace jev::runtime
