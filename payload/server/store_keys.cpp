/*
 * Stores API key rows and finds, stamps and revokes them. Changes run through write() and lookups
 * through read(), each as a single statement. Revoking sets a time and keeps the row, so both
 * lookups also return revoked keys and a caller has to look at revokedAt itself. The two lookups
 * select the same columns in the same order, because keyRowOf reads them by position.
 */
#include "store.h"

#include "store_sql.h"
#include "util.h"

namespace jev::runtime {

// The row's own id and revokedAt are not stored: the database assigns the id, and the key starts
// with no revocation time.
std::int64_t Store::insertKey(const ApiKeyRow& row) {
    return write([&](StoreConnection& c) {
        Stmt s(c,
               "INSERT INTO api_key(account_id, key_id, salt, secret_hash, surface, kind, mode, scope, label, "
               "created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        s.bind(1, row.accountId)
            .bind(2, row.keyId)
            .bind(3, row.salt)
            .bind(4, row.secretHash)
            .bind(5, row.surface)
            .bind(6, row.kind)
            .bind(7, row.mode)
            .bind(8, row.scope)
            .bind(9, row.label)
            .bind(10, row.createdAt)
            .run();
        // Read inside the write callback, since the rowid belongs to the connection and a later
        // insert there would replace it.
        return static_cast<std::int64_t>(sqlite3_last_insert_rowid(c.db));
    });
}

namespace {

// A key row from a statement that selects the key columns in the order of keyByKeyId.
ApiKeyRow keyRowOf(Stmt& s) {
    // A column added to or moved in one SELECT has to change in the other and in these indexes
    // too.
    ApiKeyRow row;
    row.id = s.integer(0);
    row.accountId = s.integer(1);
    row.keyId = s.text(2);
    row.salt = s.text(3);
    row.secretHash = s.text(4);
    row.surface = s.text(5);
    row.kind = s.text(6);
    row.mode = s.text(7);
    row.scope = s.text(8);
    row.label = s.text(9);
    row.createdAt = s.text(10);
    row.revokedAt = s.optText(11);
    return row;
}

}  // namespace

std::optional<ApiKeyRow> Store::keyByKeyId(const std::string& keyId) {
    return read([&](StoreConnection& c) -> std::optional<ApiKeyRow> {
        Stmt s(c,
               "SELECT id, account_id, key_id, salt, secret_hash, surface, kind, mode, scope, label, created_at, "
               "revoked_at FROM api_key WHERE key_id = ?");
        s.bind(1, keyId);
        if (!s.step()) return std::nullopt;
        return keyRowOf(s);
    });
}

// An id that matches no row changes nothing and is not reported.
void Store::touchKey(std::int64_t id) {
    write([&](StoreConnection& c) {
        Stmt s(c, "UPDATE api_key SET last_used_at = ? WHERE id = ?");
        s.bind(1, isoNow()).bind(2, id).run();
    });
}

// ---- Surface keys: revoking a tool's keys, and every key row ----------------------------------------------

int Store::revokeSurfaceKeys(const std::string& surface, const std::string& at) {
    return write([&](StoreConnection& c) {
        // The NULL test keeps the first revocation time and counts live keys alone, so a repeated
        // call answers 0.
        Stmt s(c, "UPDATE api_key SET revoked_at = ? WHERE surface = ? AND revoked_at IS NULL");
        s.bind(1, at).bind(2, surface).run();
        return sqlite3_changes(c.db);
    });
}

std::vector<ApiKeyRow> Store::allKeys() {
    return read([&](StoreConnection& c) {
        Stmt s(c,
               "SELECT id, account_id, key_id, salt, secret_hash, surface, kind, mode, scope, label, created_at, "
               "revoked_at FROM api_key ORDER BY id");
        std::vector<ApiKeyRow> rows;
        while (s.step()) {
            rows.push_back(keyRowOf(s));
        }
        return rows;
    });
}

}  // namespace jev::runtime
