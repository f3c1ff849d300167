/*
 * Builds two read-only summaries from tables that other code fills: a feed of recent events,
 * newest first, and a count of conversations for each surface. Both are computed afresh by SQL on
 * each call.
 */
#include "store.h"

#include "store_sql.h"

namespace jev::runtime {

// The first 13 characters of a time like YYYY-MM-DDTHH:MM end at the hour and the first 16 at the
// minute. Imports on one surface at 14:05 and 14:55 thus form one event with n = 2, and one at
// 15:01 starts another. Ordering compares times as text, so the tables must share one time format.
std::vector<Store::ActivityEvent> Store::recentActivity(int limit) {
    return read([&](StoreConnection& c) {
        // Many rows of one kind at about the same time (an import of a hundred conversations) are one event.
        Stmt s(c,
               "SELECT kind, surface, at, n, label FROM ("
               " SELECT 'import' AS kind, surface, max(imported_at) AS at, count(*) AS n, '' AS label FROM chat_session"
               "  GROUP BY surface, substr(imported_at, 1, 13)"
               " UNION ALL SELECT 'memories', '', max(created_at), count(*), '' FROM memory GROUP BY substr(created_at, 1, 13)"
               " UNION ALL SELECT 'connect', surface, min(created_at), 1, '' FROM api_key WHERE kind = 'api'"
               "  GROUP BY surface, substr(created_at, 1, 16)"
               " UNION ALL SELECT 'disconnect', surface, revoked_at, 1, '' FROM api_key"
               "  WHERE kind = 'api' AND revoked_at IS NOT NULL GROUP BY surface, revoked_at"
               " UNION ALL SELECT 'folder', '', created_at, 1, label FROM folder_connection"
               " UNION ALL SELECT 'export', provider, created_at, total, status FROM export_run"
               ") ORDER BY at DESC LIMIT ?");
        // SQLite takes a negative LIMIT as no limit at all.
        s.bind(1, std::int64_t{limit});
        std::vector<ActivityEvent> out;
        while (s.step()) out.push_back({s.text(0), s.text(1), s.text(2), s.integer(3), s.text(4)});
        return out;
    });
}

std::vector<Store::HeldConversations> Store::heldConversations() {
    return read([&](StoreConnection& c) {
        // The comparison yields 1 or 0, so its sum counts the rows already read. A surface without
        // conversations gets no entry.
        Stmt s(c,
               "SELECT surface, count(*), sum(read_state = 'read') FROM chat_session GROUP BY surface ORDER BY surface");
        std::vector<HeldConversations> out;
        while (s.step()) out.push_back({s.text(0), s.integer(1), s.integer(2)});
        return out;
    });
}

}  // namespace jev::runtime
