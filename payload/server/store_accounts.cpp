/*
 * Keeps accounts and their login sessions in SQLite. A session is stored under the hash of its
 * token with a creation time and a last-seen time, and both are judged against limits the caller
 * passes in. insertSession clears out ended sessions before adding a new one; sessionAccount looks
 * a hash up, applies the same test and moves the last-seen time forward.
 */
#include "store.h"

#include "store_sql.h"
#include "util.h"

namespace jev::runtime {

namespace {

// Whether a session has ended by the limits (an unreadable time counts as ended).
bool sessionEnded(const std::string& createdAt, const std::string& lastSeenAt, const Store::SessionLimits& limits,
                  std::int64_t now) {
    auto created = parseIsoTime(createdAt);
    auto seen = parseIsoTime(lastSeenAt);
    if (!created || !seen) return true;
    // Both limits are inclusive: with idleSeconds at 600, a session last seen 599 seconds ago
    // still holds and one seen 600 seconds ago has ended. The lifetime counts from creation, so
    // activity cannot extend it.
    return now - *seen >= limits.idleSeconds || now - *created >= limits.lifetimeSeconds;
}

}  // namespace

bool Store::hasAccount() {
    return read([&](StoreConnection& c) {
        Stmt s(c, "SELECT 1 FROM account LIMIT 1");
        return s.step();
    });
}

std::int64_t Store::createAccount(const std::string& email, const std::string& passwordHash) {
    return write([&](StoreConnection& c) {
        std::string now = isoNow();
        Stmt s(c, "INSERT INTO account(email, password_hash, created_at, updated_at) VALUES(?, ?, ?, ?)");
        s.bind(1, email).bind(2, passwordHash).bind(3, now).bind(4, now).run();
        // The row id belongs to the connection's latest insert, so it is read inside the same
        // write callback, before another insert can replace it.
        return static_cast<std::int64_t>(sqlite3_last_insert_rowid(c.db));
    });
}

std::optional<Account> Store::accountByEmail(const std::string& email) {
    return read([&](StoreConnection& c) -> std::optional<Account> {
        Stmt s(c, "SELECT id, email, password_hash FROM account WHERE email = ?");
        s.bind(1, email);
        if (!s.step()) return std::nullopt;
        return Account{s.integer(0), s.text(1), s.text(2)};
    });
}

// Returns false when another account has the address; excluding the account's own id lets it keep
// its present one. True means only that the address was free: an unknown accountId updates no row
// and still gives true.
bool Store::setAccountEmail(std::int64_t accountId, const std::string& email) {
    return write([&](StoreConnection& c) {
        Stmt other(c, "SELECT id FROM account WHERE email = ? AND id <> ?");
        if (other.bind(1, email).bind(2, accountId).step()) return false;
        Stmt s(c, "UPDATE account SET email = ?, updated_at = ? WHERE id = ?");
        s.bind(1, email).bind(2, isoNow()).bind(3, accountId).run();
        return true;
    });
}

std::optional<std::int64_t> Store::firstAccountId() {
    return read([&](StoreConnection& c) -> std::optional<std::int64_t> {
        Stmt s(c, "SELECT id FROM account ORDER BY id LIMIT 1");
        if (!s.step()) return std::nullopt;
        return s.integer(0);
    });
}

// The limits apply to every stored session, whatever its kind or account, so each new session also
// sweeps out ended ones. Sweep and insert commit together.
void Store::insertSession(const std::string& tokenHash, std::int64_t accountId, const std::string& kind,
                          const SessionLimits& limits) {
    write([&](StoreConnection& c) {
        const std::int64_t now = epochNow();
        Tx tx(c.db);
        std::vector<std::string> ended;
        {
            // Hashes are gathered first and deleted after this block has closed the query, so that
            // no row is removed from the table while it is being stepped through.
            Stmt all(c, "SELECT token_hash, created_at, last_seen_at FROM session");
            while (all.step()) {
                if (sessionEnded(all.text(1), all.text(2), limits, now)) ended.push_back(all.text(0));
            }
        }
        for (const auto& hash : ended) {
            Stmt d(c, "DELETE FROM session WHERE token_hash = ?");
            d.bind(1, hash).run();
        }
        const std::string at = isoTime(now);
        Stmt s(c, "INSERT INTO session(token_hash, account_id, kind, created_at, last_seen_at) VALUES(?, ?, ?, ?, ?)");
        s.bind(1, tokenHash).bind(2, accountId).bind(3, kind).bind(4, at).bind(5, at).run();
        tx.commit();
    });
}

void Store::deleteAllSessions() {
    write([&](StoreConnection& c) { Stmt(c, "DELETE FROM session").run(); });
}

// Gives the account of a session still in force. With readOnly nothing is written: an ended
// session is refused but its row stays, and the last-seen time does not move.
std::optional<std::int64_t> Store::sessionAccount(const std::string& tokenHash, const SessionLimits& limits,
                                                  bool readOnly) {
    struct Row {
        std::int64_t account;
        std::string createdAt, lastSeenAt;
    };
    auto row = read([&](StoreConnection& c) -> std::optional<Row> {
        Stmt s(c, "SELECT account_id, created_at, last_seen_at FROM session WHERE token_hash = ?");
        s.bind(1, tokenHash);
        if (!s.step()) return std::nullopt;
        return Row{s.integer(0), s.text(1), s.text(2)};
    });
    if (!row) return std::nullopt;
    const std::int64_t now = epochNow();
    if (sessionEnded(row->createdAt, row->lastSeenAt, limits, now)) {
        if (readOnly) return std::nullopt;
        write([&](StoreConnection& c) {
            Stmt d(c, "DELETE FROM session WHERE token_hash = ?");
            d.bind(1, tokenHash).run();
        });
        return std::nullopt;
    }
    // Refreshed at most once a minute (more often under a short idle limit), so that ordinary traffic does not
    // write on every request.
    auto seen = parseIsoTime(row->lastSeenAt);
    // An idle limit of 1800 gives min(60, 450) = 60 seconds, one of 120 gives 30. Below 4 the
    // division yields 0 and every call that is not readOnly writes.
    const std::int64_t refreshAfter = std::min<std::int64_t>(60, limits.idleSeconds / 4);
    if (!readOnly && (!seen || now - *seen >= refreshAfter)) {
        write([&](StoreConnection& c) {
            // If the session was deleted after the read above, this matches no row, so a refresh
            // cannot bring it back.
            Stmt u(c, "UPDATE session SET last_seen_at = ? WHERE token_hash = ?");
            u.bind(1, isoTime(now)).bind(2, tokenHash).run();
        });
    }
    return row->account;
}

}  // namespace jev::runtime
