/*
 * Keeps labelled knowledge areas and a last-seen time for each surface and callsign pair. Writes
 * go through the store's one locked writer and reads through a pooled connection. Presence rows
 * are upserted, listed from a cutoff, and removed only all together.
 */
#include "store.h"

#include "store_sql.h"
#include "util.h"

namespace jev::runtime {

// ---- Knowledge areas and the live presence of tools' sessions ----

std::pair<std::int64_t, bool> Store::createKnowledgeArea(const std::string& label) {
    return write([&](StoreConnection& c) {
        Stmt insert(c, "INSERT OR IGNORE INTO knowledge_area(label, created_at) VALUES(?, ?)");
        insert.bind(1, label).bind(2, isoNow()).run();
        // Read before any other write on this connection: an ignored insert leaves the count at 0.
        // Labels compare without ASCII case, so "Work" after "work" returns the first row's id and
        // false.
        const bool created = sqlite3_changes(c.db) > 0;
        Stmt find(c, "SELECT id FROM knowledge_area WHERE label = ?");
        find.bind(1, label);
        const std::int64_t id = find.step() ? find.integer(0) : 0;
        return std::pair<std::int64_t, bool>{id, created};
    });
}

void Store::touchPresence(const std::string& surface, const std::string& callsign, const std::string& at) {
    write([&](StoreConnection& c) {
        Stmt s(c,
               "INSERT INTO presence(surface, callsign, last_seen_at) VALUES(?, ?, ?) ON CONFLICT(surface, callsign) "
               "DO UPDATE SET last_seen_at = excluded.last_seen_at");
        s.bind(1, surface).bind(2, callsign).bind(3, at).run();
    });
}

// The cutoff is inclusive and compared as text, so `since` must have the same timestamp format as
// the stored values.
std::vector<Store::PresenceRow> Store::presenceSince(const std::string& since) {
    return read([&](StoreConnection& c) {
        std::vector<PresenceRow> rows;
        Stmt s(c,
               "SELECT surface, callsign, last_seen_at FROM presence WHERE last_seen_at >= ? "
               "ORDER BY last_seen_at DESC, surface, callsign");
        s.bind(1, since);
        while (s.step()) rows.push_back({s.text(0), s.text(1), s.text(2)});
        return rows;
    });
}

void Store::clearPresence() {
    write([&](StoreConnection& c) { Stmt(c, "DELETE FROM presence").run(); });
}

}  // namespace jev::runtime
