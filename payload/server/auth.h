#pragma once
// Sign-in, sessions and keys. Passwords are kept as PBKDF2 digests, keys as salted SHA-256 of their secret part,
// sessions as the HMAC-SHA-256 of the cookie value under a secret made anew at every start of the server and
// kept in memory only: a session ends when the server stops, and a cookie taken from before a restart (or a
// session row carried over in the database) matches nothing after it. Every comparison runs in constant time.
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

// The kind of the application's own key; a tool's key is of kind "api".
inline constexpr const char* kOwnerKeyKind = "owner";

class Auth {
public:
    // Deletes the sessions an earlier run left in the store.
    Auth(Store& store, std::string uiToken, Store::SessionLimits sessionLimits);

    // Creates the administrator account when the store has none and both values are given.
    bool seedAccount(const std::optional<std::string>& email, const std::optional<std::string>& password);

    // The account when e-mail and password match.
    std::optional<std::int64_t> checkPassword(const std::string& email, const std::string& password);

    // Makes a new session and answers the cookie value (64 lower-case hex characters).
    std::string mintSession(std::int64_t accountId, const std::string& kind);
    // The account of the first `jev_session` cookie in a Cookie header whose session has not ended.
    std::optional<std::int64_t> sessionFromCookieHeader(std::string_view cookieHeader);
    // Whether sessionFromCookieHeader would find an account, found by reading only (for a request's head,
    // before its body is read: this writes nothing and so never waits for a writer).
    bool hasLiveSession(std::string_view cookieHeader);

    IssuedKey issueKey(std::int64_t accountId, const std::string& surface, const std::string& kind,
                       const std::string& mode, const std::string& scope, const std::string& label);
    // A live (not revoked) key matching the raw text; its last use is noted.
    std::optional<ApiKeyRow> verifyKey(std::string_view raw);
    // Whether verifyKey would find a live key, found by reading only (as hasLiveSession).
    bool isLiveKey(std::string_view raw);
    // The kind of the live key verifyKey would find ("owner" or "api"), found by reading only; none without one.
    std::optional<std::string> liveKeyKind(std::string_view raw);
    // True when the text is the UI token of the .env (never for an empty token).
    bool isUiToken(std::string_view raw) const;

    // "Bearer <token>" of an Authorization header; none when absent or of another scheme.
    static std::optional<std::string> bearerOf(std::string_view authorizationHeader);
    // Cookie names of a Cookie header, in order.
    static std::vector<std::string> cookieNames(std::string_view cookieHeader);

private:
    std::optional<ApiKeyRow> liveKey(std::string_view raw);
    std::optional<std::int64_t> liveSession(std::string_view cookieHeader, bool readOnly);
    std::string sessionDigest(std::string_view cookieValue) const;

    Store& store_;
    std::string uiToken_;
    Store::SessionLimits sessionLimits_;
    // The secret of this run's sessions.
    const std::string sessionSecret_;
};

}  // namespace jev::runtime
