#pragma once
// Sign-in, sessions and keys. Passwords are kept as PBKDF2 digests, keys as salted SHA-256 of their secret part,
// sessions as the SHA-256 of the cookie value; every comparison runs in constant time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store.h"

namespace jev::runtime {

inline constexpr std::string_view kSessionCookieName = "jev_session";
inline constexpr std::string_view kOwnerSurface = "domo-jev-app";

struct IssuedKey {
    std::string raw;  // handed out once, never stored
    ApiKeyRow row;
};

class Auth {
public:
    Auth(Store& store, std::string uiToken, Store::SessionLimits sessionLimits);

    // Creates the administrator account when the store has none and both values are given.
    bool seedAccount(const std::optional<std::string>& email, const std::optional<std::string>& password);

    // The account when e-mail and password match.
    std::optional<std::int64_t> checkPassword(const std::string& email, const std::string& password);

    // Makes a new session and answers the cookie value (64 lower-case hex characters).
    std::string mintSession(std::int64_t accountId, const std::string& kind);
    // The account of the first `jev_session` cookie in a Cookie header whose session has not ended.
    std::optional<std::int64_t> sessionFromCookieHeader(std::string_view cookieHeader);

    IssuedKey issueKey(std::int64_t accountId, const std::string& surface, const std::string& kind,
                       const std::string& mode, const std::string& scope, const std::string& label);
    // A live (not revoked) key matching the raw text.
    std::optional<ApiKeyRow> verifyKey(std::string_view raw);
    // True when the text is the UI token of the .env (never for an empty token).
    bool isUiToken(std::string_view raw) const;

    // "Bearer <token>" of an Authorization header; none when absent or of another scheme.
    static std::optional<std::string> bearerOf(std::string_view authorizationHeader);
    // Cookie names of a Cookie header, in order.
    static std::vector<std::string> cookieNames(std::string_view cookieHeader);

private:
    Store& store_;
    std::string uiToken_;
    Store::SessionLimits sessionLimits_;
};

}  // namespace jev::runtime
