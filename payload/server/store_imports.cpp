/*
 * Stores chat sessions, their transcripts and their search words, keeping the three in step by
 * writing them in one transaction. A session arrives whole, by capture or import, or grows by a
 * tail. The cursor, a byte count and digest of the text held from the source, decides whether a
 * tail fits. Each new or changed transcript sets the session back to pending so that it is read
 * again.
 */
#include "store.h"

#include "secrets.h"
#include "store_memory_rows.h"
#include "store_sql.h"
#include "transcript_text.h"
#include "util.h"

namespace jev::runtime {

namespace {

// A session's transcript, written or replaced (inside the caller's transaction). The text is bound where it is, not
// copied first: it outlives the statement.
void putTranscript(StoreConnection& c, const std::string& surface, const std::string& externalId, const std::string& content) {
    Stmt t(c,
           "INSERT INTO chat_transcript(surface, external_id, content) VALUES(?, ?, ?) "
           "ON CONFLICT(surface, external_id) DO UPDATE SET content = excluded.content");
    t.bind(1, surface).bind(2, externalId).bindBlobUncopied(3, content).run();
}

}  // namespace

// Every write of a transcript puts its words into the search index in the same transaction; the words are drawn
// from the transcript before the writer's turn, so that the drawing never holds up other writes.

bool Store::captureChatSession(const CapturedSession& session) {
    const std::string words = transcriptText(session.content);
    return write([&](StoreConnection& c) {
        Tx tx(c.db);
        bool held = false;
        {
            // The upsert below does not tell an insert from an update, so the row is looked up
            // first, within the same transaction. The result becomes the return value: true for a
            // session not held before.
            Stmt q(c, "SELECT 1 FROM chat_session WHERE surface = ? AND external_id = ?");
            q.bind(1, session.surface).bind(2, session.externalId);
            held = q.step();
        }
        const std::string now = isoNow();
        // Sets the cursor to 0 bytes, which makes appendChatSessionTail answer otherBase until an
        // import or setChatSessionCursor gives the session a usable cursor. Title, scope, project
        // and start time are left as they were on an existing row.
        Stmt s(c,
               "INSERT INTO chat_session(surface, external_id, transcript_path, cwd, last_message_at, "
               "held_bytes, held_sha256, imported_at, read_state) VALUES(?, ?, ?, ?, ?, 0, '', ?, 'pending') "
               "ON CONFLICT(surface, external_id) DO UPDATE SET transcript_path = excluded.transcript_path, "
               "cwd = excluded.cwd, last_message_at = excluded.last_message_at, "
               "held_bytes = 0, held_sha256 = '', imported_at = excluded.imported_at, read_state = 'pending'");
        s.bind(1, session.surface).bind(2, session.externalId).bind(3, session.transcriptPath).bind(4, session.cwd);
        s.bind(5, now).bind(6, now).run();
        putTranscript(c, session.surface, session.externalId, session.content);
        indexChatText(c, session.surface, session.externalId, words);
        tx.commit();
        return !held;
    });
}

std::optional<Store::HeldCursor> Store::chatSessionCursor(const std::string& surface, const std::string& externalId) {
    return read([&](StoreConnection& c) -> std::optional<HeldCursor> {
        Stmt s(c, "SELECT held_bytes, held_sha256 FROM chat_session WHERE surface = ? AND external_id = ?");
        s.bind(1, surface).bind(2, externalId);
        if (!s.step()) return std::nullopt;
        return HeldCursor{s.integer(0), s.text(1)};
    });
}

namespace {

// Inserts the session or replaces what it held, waiting to be read again; inside the caller's transaction.
void upsertChatSession(StoreConnection& c, const Store::ImportedSession& session, const std::string& now,
                       const std::string& words, StepClock* clock = nullptr) {
    // Unlike a capture, this replaces every descriptive column, even with an absent value, and
    // takes the cursor from the session. The words must come from session.content, or search would
    // not match the stored text.
    Stmt s(c,
           "INSERT INTO chat_session(surface, external_id, transcript_path, title, scope, project, cwd, started_at, "
           "last_message_at, held_bytes, held_sha256, imported_at, read_state) "
           "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending') "
           "ON CONFLICT(surface, external_id) DO UPDATE SET transcript_path = excluded.transcript_path, "
           "title = excluded.title, scope = excluded.scope, project = excluded.project, cwd = excluded.cwd, "
           "started_at = excluded.started_at, last_message_at = excluded.last_message_at, "
           "held_bytes = excluded.held_bytes, held_sha256 = excluded.held_sha256, "
           "imported_at = excluded.imported_at, read_state = 'pending'");
    s.bind(1, session.surface).bind(2, session.externalId).bind(3, session.transcriptPath).bind(4, session.title);
    s.bind(5, session.scope).bind(6, session.project).bind(7, session.cwd).bind(8, session.startedAt);
    s.bind(9, session.lastMessageAt).bind(10, session.held.bytes).bind(11, session.held.sha256).bind(12, now).run();
    putTranscript(c, session.surface, session.externalId, session.content);
    if (clock) clock->lap(&StepClock::Tally::rows);
    indexChatText(c, session.surface, session.externalId, words);
    if (clock) clock->lap(&StepClock::Tally::index);
}

}  // namespace

void Store::importChatSession(const ImportedSession& session) {
    // The laps split the time between drawing words, writing rows, indexing and committing, so
    // each must directly follow the step it measures.
    StepClock clock(stepTally_);
    const std::string words = transcriptText(session.content);
    clock.lap(&StepClock::Tally::words);
    write([&](StoreConnection& c) {
        Tx tx(c.db);
        upsertChatSession(c, session, isoNow(), words, &clock);
        tx.commit();
        clock.lap(&StepClock::Tally::commit);
    });
    // Counted after write returns, so an import that throws is not included.
    if (stepTally_) ++stepTally_->imports;
}

// Imports all sessions in one transaction with one import time: either the whole batch is stored
// or none of it. words[i] belongs to sessions[i], so the two lists must keep the same order.
void Store::importChatSessions(const std::vector<ImportedSession>& sessions) {
    std::vector<std::string> words;
    words.reserve(sessions.size());
    for (const auto& session : sessions) words.push_back(transcriptText(session.content));
    write([&](StoreConnection& c) {
        const std::string now = isoNow();
        Tx tx(c.db);
        for (std::size_t i = 0; i < sessions.size(); ++i) upsertChatSession(c, sessions[i], now, words[i]);
        tx.commit();
    });
}

// Adds newly grown text without resending the whole transcript. The caller states the base it
// started from and the digest of the complete file; the tail is stored only if both agree with
// what is held. Each refusal returns before the first write, so the session stays as it was.
Store::TailAppend Store::appendChatSessionTail(const std::string& surface, const std::string& externalId,
                                               const std::string& tail, std::int64_t baseBytes,
                                               const std::string& baseSha256, const std::string& fileSha256,
                                               const std::optional<std::string>& lastMessageAt) {
    const std::string tailWords = transcriptText(tail);
    return write([&](StoreConnection& c) {
        Tx tx(c.db);
        std::string content;
        HeldCursor held;
        bool indexed = false;
        {
            // The join needs both rows, so a session without a stored transcript is also reported
            // as unknownSession.
            Stmt q(c,
                   "SELECT t.content, s.held_bytes, s.held_sha256, s.indexed FROM chat_session s JOIN chat_transcript t "
                   "ON t.surface = s.surface AND t.external_id = s.external_id WHERE s.surface = ? AND s.external_id = ?");
            q.bind(1, surface).bind(2, externalId);
            if (!q.step()) return TailAppend::unknownSession;
            content = q.blob(0);
            held = {q.integer(1), q.text(2)};
            indexed = q.integer(3) != 0;
        }
        // The base must match in length and digest, and the stored text must be at least that
        // long. The check on length also keeps the resize below from padding the text with zero
        // bytes.
        if (held.bytes <= 0 || held.bytes != baseBytes || held.sha256 != baseSha256 ||
            static_cast<std::uint64_t>(held.bytes) > content.size())
            return TailAppend::otherBase;
        // The words of the tail join those indexed, unless the index does not hold exactly the held text.
        const bool wholeAgain = !indexed || content.size() != static_cast<std::uint64_t>(held.bytes);
        // Text beyond the cursor is dropped before the tail goes on. With 1200 bytes stored, a
        // cursor of 1000 and a tail of 300, the result is 1300 bytes, and the index is rebuilt
        // because it may hold words from the 200 bytes cut off.
        content.resize(static_cast<std::size_t>(held.bytes));
        content += tail;
        // Checks the joined text as a whole, so a tail that does not continue the base exactly is
        // refused.
        if (sha256Hex(content) != fileSha256) return TailAppend::wrongDigest;
        // The cursor moves to the end of the new text, ready to be the base of the next tail.
        // Without a lastMessageAt, coalesce keeps the stored time.
        Stmt s(c,
               "UPDATE chat_session SET held_bytes = ?, held_sha256 = ?, "
               "last_message_at = coalesce(?, last_message_at), imported_at = ?, read_state = 'pending' "
               "WHERE surface = ? AND external_id = ?");
        s.bind(1, static_cast<std::int64_t>(content.size())).bind(2, fileSha256);
        s.bind(3, lastMessageAt).bind(4, isoNow()).bind(5, surface).bind(6, externalId).run();
        putTranscript(c, surface, externalId, content);
        if (wholeAgain) indexChatText(c, surface, externalId, transcriptText(content));
        else appendChatText(c, surface, externalId, tailWords);
        tx.commit();
        return TailAppend::appended;
    });
}

// Changes only the cursor: the transcript, its index and the read state stay as they are, and the
// values are not compared with the stored text. Returns false when the session is not held.
bool Store::setChatSessionCursor(const std::string& surface, const std::string& externalId, const HeldCursor& cursor) {
    return write([&](StoreConnection& c) {
        Stmt s(c, "UPDATE chat_session SET held_bytes = ?, held_sha256 = ? WHERE surface = ? AND external_id = ?");
        s.bind(1, cursor.bytes).bind(2, cursor.sha256).bind(3, surface).bind(4, externalId).run();
        return sqlite3_changes(c.db) > 0;
    });
}

}  // namespace jev::runtime
