/*
 * Tracks the reading of imported material and the state of the dream, each progress record being a
 * single row with id 1 that the schema inserts. A reading starts with beginReading, takes batches
 * from pendingChats, and hands each chat to writeChatMemory, which stores its memory, marks the
 * session read and advances the counters. The other setters overwrite chosen columns of the same
 * rows, so the last writer of a column wins.
 */
#include "store.h"

#include "store_sql.h"
#include "util.h"

namespace jev::runtime {

ExtractionRow Store::extraction() {
    return read([&](StoreConnection& c) {
        ExtractionRow row;
        Stmt s(c,
               "SELECT phase, running, catch_up, done, total, written, failed, error, error_recovery, error_action, "
               "error_cause, activity, ready_at, first_light_deadline FROM extraction WHERE id = 1");
        // Without the row, the caller gets a default-constructed ExtractionRow rather than an
        // error.
        if (!s.step()) return row;
        row.phase = s.text(0);
        row.running = s.integer(1) != 0;
        row.catchUp = s.integer(2) != 0;
        row.done = s.integer(3);
        row.total = s.integer(4);
        row.written = s.integer(5);
        row.failed = s.integer(6);
        row.error = s.optText(7);
        row.errorRecovery = s.optText(8);
        row.errorAction = s.optText(9);
        row.errorCause = s.optText(10);
        row.activity = s.optText(11);
        row.readyAt = s.optInteger(12);
        row.firstLightDeadline = s.optInteger(13);
        return row;
    });
}

// Saves only part of what extraction() loads: `written`, `failed`, the error's recovery, action
// and cause, `activity` and the two times keep their stored values. An empty `row.error` binds
// NULL and so clears the stored error.
void Store::putExtractionProgress(const ExtractionRow& row) {
    write([&](StoreConnection& c) {
        Stmt s(c, "UPDATE extraction SET phase = ?, running = ?, catch_up = ?, done = ?, total = ?, error = ? WHERE id = 1");
        s.bind(1, row.phase)
            .bind(2, std::int64_t{row.running ? 1 : 0})
            .bind(3, std::int64_t{row.catchUp ? 1 : 0})
            .bind(4, row.done)
            .bind(5, row.total)
            .bind(6, row.error)
            .run();
    });
}

Store::MaterialCounts Store::materialCounts() {
    return read([&](StoreConnection& c) {
        MaterialCounts counts;
        // UNION ALL keeps one entry per session or document; a plain UNION would collapse equal
        // states and count each state once. With 3 pending chats and 2 pending documents, the
        // pending group counts 5.
        Stmt s(c,
               "SELECT read_state, count(*) FROM (SELECT read_state FROM chat_session UNION ALL "
               "SELECT read_state FROM document) GROUP BY read_state");
        // A state with no rows yields no group, so its count keeps the default; states other than
        // these two are ignored.
        while (s.step()) {
            if (s.text(0) == "pending") counts.pending = s.integer(1);
            if (s.text(0) == "read") counts.read = s.integer(1);
        }
        return counts;
    });
}

// Marks sessions and documents read without creating memories or moving the extraction counters.
void Store::markMaterialRead() {
    write([&](StoreConnection& c) {
        Stmt(c, "UPDATE chat_session SET read_state = 'read' WHERE read_state = 'pending'").run();
        Stmt(c, "UPDATE document SET read_state = 'read' WHERE read_state = 'pending'").run();
    });
}

// ---- The first reading ----

std::vector<Store::PendingChat> Store::pendingChats(int limit) {
    return read([&](StoreConnection& c) {
        std::vector<PendingChat> out;
        // The inner join leaves out a session that has no transcript row. For a blob, substr
        // counts bytes, so at most the first 64 KiB is loaded and the cut can fall inside a
        // multibyte character. The rowid settles ties between sessions imported at the same time.
        // Fetching changes no state: a chat is returned again until it is marked read.
        Stmt s(c,
               "SELECT s.surface, s.external_id, coalesce(s.title, ''), substr(t.content, 1, 65536) FROM chat_session s "
               "JOIN chat_transcript t ON t.surface = s.surface AND t.external_id = s.external_id "
               "WHERE s.read_state = 'pending' ORDER BY s.imported_at, s.rowid LIMIT ?");
        s.bind(1, static_cast<std::int64_t>(limit));
        while (s.step()) out.push_back({s.text(0), s.text(1), s.text(2), s.blob(3)});
        return out;
    });
}

void Store::writeChatMemory(const PendingChat& chat, const std::string& title, const std::string& snippet) {
    write([&](StoreConnection& c) {
        // One transaction covers the memory, the read state and the counters. If a step throws,
        // all of it rolls back and the chat stays pending, so a retry neither duplicates the
        // memory nor counts it twice.
        Tx tx(c.db);
        const std::string now = isoNow();
        const std::string ref = chat.surface + ":" + chat.externalId;
        // A conversation read again (it grew, or came again) keeps its one memory, told anew.
        Stmt u(c,
               "UPDATE memory SET title = ?1, content = ?2, original_timestamp = (SELECT coalesce(last_message_at, "
               "started_at) FROM chat_session WHERE surface = ?3 AND external_id = ?4) WHERE id = (SELECT max(id) FROM "
               "memory WHERE source_kind = 'chat_session' AND source_ref = ?5)");
        u.bind(1, title).bind(2, snippet).bind(3, chat.surface).bind(4, chat.externalId).bind(5, ref).run();
        // This must directly follow the update, since a later write would replace the count. Rows
        // changed by the search index triggers are not included in it.
        if (sqlite3_changes(c.db) == 0) {
            Stmt m(c,
                   "INSERT INTO memory(tier, title, content, category, source_kind, source_ref, source_surface, "
                   "original_timestamp, importance, created_at) VALUES('other', ?1, ?2, 'conversation', 'chat_session', "
                   "?3, ?4, (SELECT coalesce(last_message_at, started_at) FROM chat_session WHERE surface = ?4 AND "
                   "external_id = ?5), 0.5, ?6)");
            m.bind(1, title).bind(2, snippet).bind(3, ref).bind(4, chat.surface).bind(5, chat.externalId).bind(6, now).run();
        }
        Stmt r(c, "UPDATE chat_session SET read_state = 'read' WHERE surface = ? AND external_id = ?");
        r.bind(1, chat.surface).bind(2, chat.externalId).run();
        // A memory that was updated counts as written just like a new one.
        Stmt x(c, "UPDATE extraction SET done = done + 1, written = written + 1 WHERE id = 1");
        x.run();
        tx.commit();
    });
}

// Resets `done`, `failed` and all four error columns, but leaves `written` as it was: after a
// reading of 5 chats, the next starts with `done` at 0 while `written` still includes those 5.
void Store::beginReading(std::int64_t total) {
    write([&](StoreConnection& c) {
        Stmt s(c,
               "UPDATE extraction SET phase = 'extracting', running = 1, done = 0, total = ?, failed = 0, error = NULL, "
               "error_recovery = NULL, error_action = NULL, error_cause = NULL, started_at = ? WHERE id = 1");
        s.bind(1, total).bind(2, isoNow()).run();
    });
}

// Changes the phase without touching `done` or the errors, so progress carries over from one phase
// to the next.
void Store::setReadingPhase(const std::string& phase, bool running, std::int64_t total) {
    write([&](StoreConnection& c) {
        Stmt s(c, "UPDATE extraction SET phase = ?, running = ?, total = ? WHERE id = 1");
        s.bind(1, phase).bind(2, std::int64_t{running ? 1 : 0}).bind(3, total).run();
    });
}

DreamRow Store::dream() {
    return read([&](StoreConnection& c) {
        DreamRow row;
        Stmt s(c,
               "SELECT dreaming, phase, last_completed_at, consecutive_failures, last_failure, dead_producers "
               "FROM dream WHERE id = 1");
        if (!s.step()) return row;
        row.dreaming = s.integer(0) != 0;
        row.phase = s.text(1);
        row.lastCompletedAt = s.optText(2);
        row.consecutiveFailures = s.integer(3);
        row.lastFailureJson = s.optText(4);
        row.deadProducersJson = s.optText(5);
        return row;
    });
}

// Replaces every column that dream() loads, and empty optionals become NULL. To change one field,
// start from a loaded row, or the others are overwritten with defaults.
void Store::putDream(const DreamRow& row) {
    write([&](StoreConnection& c) {
        Stmt s(c,
               "UPDATE dream SET dreaming = ?, phase = ?, last_completed_at = ?, consecutive_failures = ?, "
               "last_failure = ?, dead_producers = ? WHERE id = 1");
        s.bind(1, std::int64_t{row.dreaming ? 1 : 0})
            .bind(2, row.phase)
            .bind(3, row.lastCompletedAt)
            .bind(4, row.consecutiveFailures)
            .bind(5, row.lastFailureJson)
            .bind(6, row.deadProducersJson)
            .run();
    });
}

}  // namespace jev::runtime
