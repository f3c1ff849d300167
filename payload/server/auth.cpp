/*
 * Checks passwords, session cookies and keys against rows in the Store, and makes new sessions and
 * keys. The raw cookie value or key goes back to the caller, while the store is given only a
 * digest, so each later check digests what it is shown and compares. Both session checks run
 * through liveSession and the three key checks through liveKey, so the read-only forms accept what
 * the writing forms accept.
 */
#include "auth.h"

#include <vector>

#include "secrets.h"
#include "util.h"

namespace jev::runtime {

namespace {

// Raw key: "jev_" + 16 hex (public id) + "_" + 64 hex (secret).
constexpr std::string_view kKeyPrefix = "jev_";
// A whole key is 4 + 16 + 1 + 64 = 85 characters. The digits are counted here, while randomHex
// takes bytes, hence the halving at its calls.
constexpr std::size_t kKeyIdHex = 16;
constexpr std::size_t kKeySecretHex = 64;
constexpr std::size_t kSessionHex = 64;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// name=value pairs of a Cookie header.
std::vector<std::pair<std::string_view, std::string_view>> cookiePairs(std::string_view header) {
    // The pairs are views into the header, so its text must outlive them.
    std::vector<std::pair<std::string_view, std::string_view>> out;
    while (!header.empty()) {
        auto semi = header.find(';');
        std::string_view part = trim(header.substr(0, semi));
        // The last part needs its own case: npos + 1 wraps to 0, and substr(0) would give the same
        // header again without end.
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        // Split at the first '=' only, so "a=b=c" gives the name "a" and the value "b=c".
        auto eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view value = trim(part.substr(eq + 1));
        // The size test keeps a lone quote from counting as both ends, where size() - 2 would
        // wrap.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        out.emplace_back(trim(part.substr(0, eq)), value);
    }
    return out;
}

}  // namespace

Auth::Auth(Store& store, std::string uiToken, Store::SessionLimits sessionLimits)
    : store_(store), uiToken_(std::move(uiToken)), sessionLimits_(sessionLimits), sessionSecret_(randomHex(32)) {
    store_.deleteAllSessions();
}

std::string Auth::sessionDigest(std::string_view cookieValue) const {
    return hmacSha256Hex(sessionSecret_, cookieValue);
}

bool Auth::seedAccount(const std::optional<std::string>& email, const std::optional<std::string>& password) {
    // An existing account wins: later changes to the given e-mail or password have no effect here.
    if (store_.hasAccount()) return false;
    if (!email || !password) {
        logLine("no administrator account yet, and the .env names none; sign-in is refused until one exists");
        return false;
    }
    // The e-mail is trimmed as in checkPassword, so that the two agree; the password is taken
    // exactly as given.
    store_.createAccount(std::string(trim(*email)), hashPassword(*password));
    logLine("created the administrator account from the .env");
    return true;
}

std::optional<std::int64_t> Auth::checkPassword(const std::string& email, const std::string& password) {
    auto account = store_.accountByEmail(std::string(trim(email)));
    if (!account) {
        // An unknown e-mail gets the same empty answer as a wrong password, and only after this
        // call.
        burnPasswordCheck(password);
        return std::nullopt;
    }
    if (!verifyPassword(password, account->passwordHash)) return std::nullopt;
    return account->id;
}

std::string Auth::mintSession(std::int64_t accountId, const std::string& kind) {
    // 32 random bytes make the 64 hex characters that liveSession insists on.
    std::string token = randomHex(kSessionHex / 2);
    store_.insertSession(sessionDigest(token), accountId, kind, sessionLimits_);
    return token;
}

std::optional<std::int64_t> Auth::liveSession(std::string_view cookieHeader, bool readOnly) {
    for (auto [name, value] : cookiePairs(cookieHeader)) {
        // Malformed values are passed over before any digest or store lookup. The loop goes on
        // after a dead session, so a stale cookie does not hide a live one of the same name.
        if (name != kSessionCookieName || !isLowerHex(value, kSessionHex)) continue;
        if (auto account = store_.sessionAccount(sessionDigest(value), sessionLimits_, readOnly)) return account;
    }
    return std::nullopt;
}

std::optional<std::int64_t> Auth::sessionFromCookieHeader(std::string_view cookieHeader) {
    return liveSession(cookieHeader, false);
}

bool Auth::hasLiveSession(std::string_view cookieHeader) { return liveSession(cookieHeader, true).has_value(); }

IssuedKey Auth::issueKey(std::int64_t accountId, const std::string& surface, const std::string& kind,
                         const std::string& mode, const std::string& scope, const std::string& label) {
    IssuedKey issued;
    std::string secret = randomHex(kKeySecretHex / 2);
    ApiKeyRow& row = issued.row;
    row.accountId = accountId;
    row.keyId = randomHex(kKeyIdHex / 2);
    row.salt = randomHex(16);
    // The digest covers the salt followed by the secret as hex text, not as bytes. liveKey must
    // join them in the same order, or no issued key would match.
    row.secretHash = sha256Hex(row.salt + secret);
    row.surface = surface;
    row.kind = kind;
    row.mode = mode;
    row.scope = scope;
    row.label = label;
    row.createdAt = isoNow();
    row.id = store_.insertKey(row);
    issued.raw = std::string(kKeyPrefix) + row.keyId + "_" + secret;
    return issued;
}

std::optional<ApiKeyRow> Auth::verifyKey(std::string_view raw) {
    auto row = liveKey(raw);
    // Only a key that passed every check has its use noted; isLiveKey and liveKeyKind skip this
    // write.
    if (row) store_.touchKey(row->id);
    return row;
}

bool Auth::isLiveKey(std::string_view raw) { return liveKey(raw).has_value(); }

std::optional<std::string> Auth::liveKeyKind(std::string_view raw) {
    auto row = liveKey(raw);
    if (!row) return std::nullopt;
    return row->kind;
}

std::optional<ApiKeyRow> Auth::liveKey(std::string_view raw) {
    // The length is tested first, which keeps the index 4 + 16 = 20 and the cuts below within the
    // text.
    if (raw.size() != kKeyPrefix.size() + kKeyIdHex + 1 + kKeySecretHex || raw.substr(0, kKeyPrefix.size()) != kKeyPrefix ||
        raw[kKeyPrefix.size() + kKeyIdHex] != '_') {
        return std::nullopt;
    }
    std::string_view keyId = raw.substr(kKeyPrefix.size(), kKeyIdHex);
    std::string_view secret = raw.substr(kKeyPrefix.size() + kKeyIdHex + 1);
    if (!isLowerHex(keyId, kKeyIdHex) || !isLowerHex(secret, kKeySecretHex)) return std::nullopt;
    // The public id finds the row, since the salt needed to digest the secret is stored there.
    auto row = store_.keyByKeyId(std::string(keyId));
    if (!row) return std::nullopt;
    bool match = constantTimeEqual(sha256Hex(row->salt + std::string(secret)), row->secretHash);
    // A revoked key gets the same empty answer as a wrong secret or an unknown id.
    if (!match || row->revokedAt) return std::nullopt;
    return row;
}

bool Auth::isUiToken(std::string_view raw) const {
    // Without this, an empty configured token would equal an empty text, and a request with no
    // token would pass.
    if (uiToken_.empty() || raw.empty()) return false;
    return constantTimeEqual(raw, uiToken_);
}

std::optional<std::string> Auth::bearerOf(std::string_view header) {
    header = trim(header);
    // Kept in lower case, because the loop lowers only the header's letters: "BEARER x" matches
    // too. The trailing space is part of the match.
    constexpr std::string_view scheme = "bearer ";
    // A bare "Bearer " is trimmed to 6 characters, not more than 7, and is refused here.
    if (header.size() <= scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = header[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return std::nullopt;
    }
    std::string_view token = trim(header.substr(scheme.size()));
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

std::vector<std::string> Auth::cookieNames(std::string_view cookieHeader) {
    std::vector<std::string> names;
    // Names are copied out of the header, and a repeated name is listed each time.
    for (auto [name, value] : cookiePairs(cookieHeader)) names.emplace_back(name);
    return names;
}

}  // namespace jev::runtime
