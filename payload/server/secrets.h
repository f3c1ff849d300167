#pragma once
// Random tokens, digests, password hashing and the sealing of stored secrets (OpenSSL).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace jev::runtime {

std::string randomHex(std::size_t byteCount);
std::string sha256Hex(std::string_view bytes);
std::string hmacSha256Hex(std::string_view key, std::string_view bytes);
// Time depends only on the lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);
bool isLowerHex(std::string_view text, std::size_t length);

// "pbkdf2-sha256$<iterations>$<salt hex>$<digest hex>".
std::string hashPassword(std::string_view password);
bool verifyPassword(std::string_view password, std::string_view stored);
// Spends the same work as a verification, for answers that must not reveal whether the account exists.
void burnPasswordCheck(std::string_view password);

// AES-256-GCM with a key kept in its own file (0600) in the data folder, so a copy of the database alone does
// not carry the secrets stored in it. The context is bound to the sealed bytes (a secret sealed for one provider
// does not open for another).
class SecretBox {
public:
    // Reads the key file, creating it when missing. None (with `error`) when it cannot.
    static std::optional<SecretBox> open(const std::filesystem::path& keyFile, std::string* error);

    std::string seal(std::string_view plain, std::string_view context) const;
    std::optional<std::string> unseal(std::string_view sealed, std::string_view context) const;

private:
    std::string key_;
};

}  // namespace jev::runtime
