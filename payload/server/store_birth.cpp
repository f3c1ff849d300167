/*
 * Stores the sessions of the first conversation, one row each. A session is started, gathers
 * answers in a JSON array while it is not done, and is then completed, which closes it to further
 * answers.
 */
#include "store.h"

#include "store_sql.h"
#include "util.h"

namespace jev::runtime {

// ---- The first conversation's sessions ----

std::int64_t Store::startBirthSession() {
    return write([&](StoreConnection& c) {
        Stmt(c, "INSERT INTO birth_session(created_at) VALUES(?)").bind(1, isoNow()).run();
        return static_cast<std::int64_t>(sqlite3_last_insert_rowid(c.db));
    });
}

namespace {

// Reads columns by position, so both queries in birthSession must keep the order id, answers,
// done, skipped, waking_line. A NULL waking line leaves the field as the row type initialises it.
Store::BirthSessionRow birthRow(Stmt& s) {
    Store::BirthSessionRow row;
    row.id = s.integer(0);
    row.answers = s.text(1);
    row.done = s.integer(2) != 0;
    row.skipped = s.integer(3) != 0;
    if (!s.isNull(4)) row.wakingLine = s.text(4);
    return row;
}

}  // namespace

// Without an id the newest session is returned, the one with the highest id, whether done or not.
std::optional<Store::BirthSessionRow> Store::birthSession(std::optional<std::int64_t> id) {
    return read([&](StoreConnection& c) -> std::optional<BirthSessionRow> {
        if (id) {
            Stmt s(c, "SELECT id, answers, done, skipped, waking_line FROM birth_session WHERE id = ?");
            s.bind(1, *id);
            if (s.step()) return birthRow(s);
            return std::nullopt;
        }
        Stmt s(c, "SELECT id, answers, done, skipped, waking_line FROM birth_session ORDER BY id DESC LIMIT 1");
        if (s.step()) return birthRow(s);
        return std::nullopt;
    });
}

// The path '$[#]' names the place after the last element, so each answer is appended: an array of
// two becomes three, and answering the same question twice keeps both. Returns false if the id is
// unknown or the session is done.
bool Store::addBirthAnswer(std::int64_t id, const std::string& questionId, const std::string& answer) {
    return write([&](StoreConnection& c) {
        Stmt(c,
             "UPDATE birth_session SET answers = json_insert(answers, '$[#]', "
             "json_object('question_id', ?, 'answer_text', ?)) WHERE id = ? AND done = 0")
            .bind(1, questionId)
            .bind(2, answer)
            .bind(3, id)
            .run();
        return sqlite3_changes(c.db) > 0;
    });
}

// Does not look at done, so a second call replaces the skipped flag and waking line. An unknown id
// changes nothing and is not reported.
void Store::completeBirthSession(std::int64_t id, bool skipped, const std::string& wakingLine) {
    write([&](StoreConnection& c) {
        Stmt(c, "UPDATE birth_session SET done = 1, skipped = ?, ready = 1, waking_line = ? WHERE id = ?")
            .bind(1, std::int64_t{skipped ? 1 : 0})
            .bind(2, wakingLine)
            .bind(3, id)
            .run();
    });
}

}  // namespace jev::runtime
