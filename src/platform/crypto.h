#pragma once
// Digests, random values and encodings. Safe from any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/regular_file.h"

namespace jev::crypto {

// Lower-case hex SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);
// Lower-case hex SHA-256 of a regular file of at most `maxBytes`, opened and read as openRegularFile and
// readBlocks do; none when it cannot be read or is not such a file (`error` gets why).
std::optional<std::string> sha256File(const std::filesystem::path& path, std::uint64_t maxBytes, Links links,
                                      std::string* error = nullptr);
// SHA-256 fed piece by piece: a file can be hashed a chunk at a time, and the digest of what was fed so far
// read without ending the hash (more can be fed afterwards). Not shared between threads.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    // Lower-case hex digest of every byte fed so far.
    std::string hexDigest() const;

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// Cryptographically random bytes.
std::string randomBytes(std::size_t count);
std::string randomHex(std::size_t byteCount);
// Random (version 4) UUID text, upper- or lower-case.
std::string uuid(bool upper = true);
std::string base64Encode(std::string_view bytes);
// Strict: none on any character outside the alphabet, bad padding or bad length.
std::optional<std::string> base64DecodeStrict(std::string_view text);
// Compares in time that depends only on the lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace jev::crypto
