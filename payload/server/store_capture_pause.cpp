/*
 * Records pause and resume events and derives the present state from the one stored last.
 */
#include "store.h"

#include "store_sql.h"
#include "util.h"

namespace jev::runtime {

namespace {

// Order of insertion decides, not the at value: an event stored later wins even if its time is
// earlier. With no events, or a resume last, the default state is returned.
Store::PauseState latestPause(StoreConnection& c) {
    Store::PauseState state;
    Stmt s(c, "SELECT at, paused FROM capture_event ORDER BY rowid DESC LIMIT 1");
    if (s.step() && s.integer(1) != 0) {
        state.paused = true;
        state.since = s.text(0);
    }
    return state;
}

}  // namespace

Store::PauseState Store::applyCaptureEvents(const std::vector<std::pair<std::string, bool>>& events) {
    return write([&](StoreConnection& c) {
        Tx tx(c.db);
        const std::string now = isoNow();
        for (const auto& [at, paused] : events) {
            // An event that breaks a uniqueness rule of the table is skipped and the rest of the
            // batch continues.
            Stmt s(c, "INSERT OR IGNORE INTO capture_event(at, paused, applied_at) VALUES(?, ?, ?)");
            s.bind(1, at).bind(2, std::int64_t{paused ? 1 : 0}).bind(3, now).run();
        }
        // Read before the commit, yet on the same connection, so it already sees this batch.
        PauseState state = latestPause(c);
        tx.commit();
        return state;
    });
}

Store::PauseState Store::capturePause() {
    return read([&](StoreConnection& c) { return latestPause(c); });
}

}  // namespace jev::runtime
