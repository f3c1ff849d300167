/*
 * Reads memory rows as short title and content pairs, as glimmers or as full views, and inserts
 * and deletes them. Full views select kMemoryColumns and go through memoryFrom, which also looks
 * up the conversation on the same connection. "Newest" means the highest id here, not the latest
 * created_at.
 */
#include "store.h"

#include <limits>

#include "memory_titles.h"
#include "store_memory_rows.h"
#include "util.h"

namespace jev::runtime {

namespace {

// The session a memory's source names ("<surface>:<session id>"), when it is one.
std::optional<std::pair<std::string, std::string>> sessionOfSource(const std::string& kind, const std::string& ref) {
    // Splits at the first colon, so a later one stays in the session id: "tool:ab:12" gives "tool"
    // and "ab:12". A reference without a colon, or with nothing before it, names no session.
    const auto colon = ref.find(':');
    if (kind != "chat_session" || colon == std::string::npos || colon == 0) return std::nullopt;
    return std::pair{ref.substr(0, colon), ref.substr(colon + 1)};
}

}  // namespace

std::string humanTitleOf(const std::optional<std::string>& title) {
    return title && !isIdentifierTitle(*title) ? cutAtWord(*title, kTitleCharacters) : std::string();
}

std::optional<MemoryConversation> conversationOf(StoreConnection& c, const std::string& surface,
                                                 const std::string& externalId) {
    Stmt s(c, "SELECT title, started_at, last_message_at FROM chat_session WHERE surface = ? AND external_id = ?");
    s.bind(1, surface).bind(2, externalId);
    // A memory can name a session that has no row; it then has no conversation, though memoryFrom
    // can still take its source from the reference.
    if (!s.step()) return std::nullopt;
    return MemoryConversation{surface, externalId, humanTitleOf(s.optText(0)), s.optText(1), s.optText(2)};
}

// Runs a second statement on `c` while `s` stays on its current row, so the caller can go on
// stepping `s` afterwards.
MemoryView memoryFrom(StoreConnection& c, const Stmt& s) {
    MemoryView m;
    m.id = s.integer(0);
    m.title = s.text(1);
    m.text = s.text(2);
    m.source = s.text(3);
    if (auto session = sessionOfSource(s.text(4), s.text(5))) {
        m.conversation = conversationOf(c, session->first, session->second);
        if (m.source.empty()) m.source = session->first;
    }
    m.date = s.text(6);
    // The date falls back in steps: the memory's original timestamp, the conversation's last
    // message, its start when no last message is recorded, and finally the time the memory was
    // kept.
    if (m.date.empty() && m.conversation)
        m.date = m.conversation->lastMessageAt.value_or(m.conversation->startedAt.value_or(""));
    if (m.date.empty()) m.date = s.text(7);
    return m;
}

std::vector<Store::MemoryBrief> Store::recentMemories(int limit) {
    return read([&](StoreConnection& c) {
        std::vector<MemoryBrief> out;
        Stmt s(c, "SELECT coalesce(title, ''), content FROM memory ORDER BY id DESC LIMIT ?");
        s.bind(1, static_cast<std::int64_t>(limit));
        while (s.step()) out.push_back({s.text(0), s.text(1)});
        return out;
    });
}

std::vector<Store::MemoryBrief> Store::memoriesMatching(const std::vector<std::string>& words, int limit) {
    // Without words the WHERE clause would have no condition and the SQL would not parse.
    if (words.empty()) return {};
    // The statement's text is made of fixed pieces only, one per word; the words themselves are bound.
    std::string sql = "SELECT coalesce(title, ''), content FROM memory WHERE ";
    // Each word adds two placeholders, one for the content and one for the title. Two words make
    // four, and the limit is the fifth.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) sql += " OR ";
        sql += "content LIKE ? ESCAPE '\\' OR coalesce(title, '') LIKE ? ESCAPE '\\'";
    }
    sql += " ORDER BY importance DESC, id DESC LIMIT ?";
    // Escapes LIKE's wildcards and the escape character itself, so that they match literally:
    // "5%_a" becomes "%5\%\_a%". An empty word becomes "%%", which matches any content.
    auto pattern = [](const std::string& word) {
        std::string out = "%";
        for (char c : word) {
            if (c == '%' || c == '_' || c == '\\') out += '\\';
            out += c;
        }
        return out + "%";
    };
    return read([&](StoreConnection& c) {
        std::vector<MemoryBrief> out;
        Stmt s(c, sql.c_str());
        // The index runs on across the words in the order the placeholders were written, which
        // leaves it on the limit's placeholder after the loop.
        int i = 1;
        for (const auto& word : words) {
            s.bind(i++, pattern(word));
            s.bind(i++, pattern(word));
        }
        s.bind(i, static_cast<std::int64_t>(limit));
        while (s.step()) out.push_back({s.text(0), s.text(1)});
        return out;
    });
}

// Tier, category, importance and source are not given, so the table's defaults apply to them.
std::int64_t Store::addMemory(const std::string& title, const std::string& content) {
    return write([&](StoreConnection& c) {
        Stmt m(c, "INSERT INTO memory(title, content, created_at) VALUES(?, ?, ?)");
        m.bind(1, title).bind(2, content).bind(3, isoNow()).run();
        return static_cast<std::int64_t>(sqlite3_last_insert_rowid(c.db));
    });
}

std::optional<Store::MemoryBrief> Store::topMemory() {
    return read([&](StoreConnection& c) -> std::optional<MemoryBrief> {
        // Among memories of equal importance the newest wins.
        Stmt s(c, "SELECT coalesce(title, ''), content FROM memory ORDER BY importance DESC, id DESC LIMIT 1");
        if (!s.step()) return std::nullopt;
        return MemoryBrief{s.text(0), s.text(1)};
    });
}

std::vector<Store::Glimmer> Store::glimmersAfter(std::int64_t since, int limit) {
    return read([&](StoreConnection& c) {
        std::vector<Glimmer> out;
        // The inner query picks the newest rows and the outer one turns them back to ascending
        // order. With ids 1 to 10, `since` 4 and `limit` 3, it picks 10, 9, 8 and returns 8, 9,
        // 10; ids 5 to 7 are left out.
        Stmt s(c,
               "SELECT id, title, tier, category, importance, source_surface, created_at FROM ("
               "SELECT id, coalesce(title, '') AS title, tier, coalesce(category, '') AS category, importance, "
               "coalesce(source_surface, '') AS source_surface, created_at FROM memory WHERE id > ?1 "
               "ORDER BY id DESC LIMIT ?2) ORDER BY id ASC");
        s.bind(1, since).bind(2, static_cast<std::int64_t>(limit));
        while (s.step())
            out.push_back({s.integer(0), s.text(1), s.text(2), s.text(3), s.real(4), s.text(5), s.text(6)});
        return out;
    });
}

std::vector<MemoryView> Store::latestMemories(int limit, const std::optional<std::string>& since,
                                              std::optional<std::int64_t> beforeId) {
    return read([&](StoreConnection& c) {
        std::vector<MemoryView> out;
        Stmt s(c, (std::string("SELECT ") + kMemoryColumns +
                   " FROM memory m WHERE m.id < ?1 AND m.created_at >= ?2 ORDER BY m.id DESC LIMIT ?3")
                      .c_str());
        // Without beforeId the largest 64-bit value stands in, so one statement serves both cases.
        // To page back, pass the last id received: the bound is exclusive, so that memory is not
        // repeated. created_at is compared as text, so `since` needs the same time format as the
        // stored values.
        s.bind(1, beforeId.value_or(std::numeric_limits<std::int64_t>::max()))
            .bind(2, since.value_or(""))
            .bind(3, static_cast<std::int64_t>(limit));
        while (s.step()) out.push_back(memoryFrom(c, s));
        return out;
    });
}

std::optional<MemoryView> Store::memoryView(std::int64_t id) {
    return read([&](StoreConnection& c) -> std::optional<MemoryView> {
        Stmt s(c, (std::string("SELECT ") + kMemoryColumns + " FROM memory m WHERE m.id = ?").c_str());
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return memoryFrom(c, s);
    });
}

// The surface is bound twice, as source_ref and as source_surface. The kind 'tool' keeps
// sessionOfSource from reading the reference as a session, so such a memory shows no conversation.
// Its fixed importance of 0.7 sets its rank in topMemory and memoriesMatching.
std::int64_t Store::keepMemory(const std::string& title, const std::string& text, const std::string& surface) {
    return write([&](StoreConnection& c) {
        Stmt s(c,
               "INSERT INTO memory(tier, title, content, category, source_kind, source_ref, source_surface, importance, "
               "created_at) VALUES('other', ?, ?, 'remembered', 'tool', ?, ?, 0.7, ?)");
        s.bind(1, title).bind(2, text).bind(3, surface).bind(4, surface).bind(5, isoNow()).run();
        return static_cast<std::int64_t>(sqlite3_last_insert_rowid(c.db));
    });
}

bool Store::forgetMemory(std::int64_t id) {
    return write([&](StoreConnection& c) {
        Stmt(c, "DELETE FROM memory WHERE id = ?").bind(1, id).run();
        // The count covers the rows deleted by the statement itself, not those removed by triggers
        // or foreign key actions, so it is 1 or 0 for one id.
        return sqlite3_changes(c.db) > 0;
    });
}

}  // namespace jev::runtime
