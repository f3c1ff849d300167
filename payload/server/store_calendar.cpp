/*
 * Stores calendar events in batches and counts rows for callers: all calendar events, and the
 * timeline entries not yet read.
 */
#include "store.h"

#include "store_sql.h"
#include "util.h"

namespace jev::runtime {

// An event is identified by calendar, uid and occurrence together. If a key is already stored or
// appears twice in rows, the later data wins. One transaction covers the batch, so a failure
// partway leaves none of it behind.
void Store::upsertCalendarEvents(const std::vector<CalendarEventRow>& rows) {
    write([&](StoreConnection& c) {
        Tx tx(c.db);
        const std::string now = isoNow();
        for (const auto& row : rows) {
            Stmt s(c,
                   "INSERT INTO calendar_event(calendar_uid, uid, occurrence, data, updated_at) VALUES(?, ?, ?, ?, ?) "
                   "ON CONFLICT(calendar_uid, uid, occurrence) DO UPDATE SET data = excluded.data, "
                   "updated_at = excluded.updated_at");
            s.bind(1, row.calendarUid).bind(2, row.uid).bind(3, row.occurrence).bind(4, row.data).bind(5, now).run();
        }
        tx.commit();
    });
}

std::int64_t Store::calendarEventCount() {
    return read([&](StoreConnection& c) {
        Stmt s(c, "SELECT COUNT(*) FROM calendar_event");
        // COUNT yields a row even for an empty table; the zero is only a fallback.
        return s.step() ? s.integer(0) : std::int64_t{0};
    });
}

std::int64_t Store::unreadTimelineCount() {
    return read([&](StoreConnection& c) {
        Stmt s(c, "SELECT COUNT(*) FROM timeline_entry WHERE read = 0");
        return s.step() ? s.integer(0) : std::int64_t{0};
    });
}

}  // namespace jev::runtime
