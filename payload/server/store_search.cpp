/*
 * Answers full-text searches over memories and conversations, and keeps the two SQLite indexes
 * they run on. A search asks the memory index and then the conversation index, folds the pieces of
 * one conversation into one hit, orders both kinds by rank and draws snippets for the hits that
 * remain. A conversation is held as pieces, each a chat_piece row whose id is also its rowid in
 * chat_fts, and that shared number leads from matched words back to their conversation. A
 * background thread indexes older rows in batches, memories before sessions, and calls
 * indexChatText for the sessions.
 */
#include "store.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "memory_search.h"
#include "memory_titles.h"
#include "search_functions.h"
#include "store_memory_rows.h"
#include "store_search_build.h"
#include "transcript_text.h"
#include "util.h"

namespace jev::runtime {

namespace {

constexpr std::size_t kChatPieceBytes = 16 * 1024;
// The transcripts one batch of the background build reads at most (past the first).
constexpr std::size_t kBuildBatchBytes = 32 * 1024 * 1024;

// One of the two search indexes, and how it is asked. A search ranks (BM25, a title's words counting four times a
// memory's and three times a conversation's) only the newest `candidates` rows that match: a word found in most
// rows would otherwise have every one of them ranked, on every query. Snippets are 24 words from the first match.
struct SearchIndex {
    const char* table;
    std::int64_t candidates;
    const char* rankSql;     // ?1 the query, ?2 the terms' counts, ?3 candidates, ?4 the most rows answered
    const char* countSql;    // ?1 the query of one term
    const char* snippetSql;  // ?1 the query, ?2 the row
};

// The inner SELECT takes the newest matches by rowid before the outer one sorts by rank, so a row
// older than the newest 1000 matches is not answered, however well it fits. The snippet is drawn
// from column 1, the content, not from the title in column 0.
constexpr SearchIndex kMemoryIndex{
    "memory_fts", 1000,
    "SELECT rowid, r FROM (SELECT rowid, jev_bm25(memory_fts, ?2, 4.0, 1.0) AS r FROM memory_fts "
    "WHERE memory_fts MATCH ?1 ORDER BY rowid DESC LIMIT ?3) ORDER BY r LIMIT ?4",
    "SELECT count(*) FROM memory_fts WHERE memory_fts MATCH ?1",
    "SELECT jev_snippet(memory_fts, 1, '\xE2\x80\xA6', 24) FROM memory_fts WHERE memory_fts MATCH ?1 AND rowid = ?2"};

constexpr SearchIndex kChatIndex{
    "chat_fts", 200,
    "SELECT rowid, r FROM (SELECT rowid, jev_bm25(chat_fts, ?2, 3.0, 1.0) AS r FROM chat_fts "
    "WHERE chat_fts MATCH ?1 ORDER BY rowid DESC LIMIT ?3) ORDER BY r LIMIT ?4",
    "SELECT count(*) FROM chat_fts WHERE chat_fts MATCH ?1",
    "SELECT jev_snippet(chat_fts, 1, '\xE2\x80\xA6', 24) FROM chat_fts WHERE chat_fts MATCH ?1 AND rowid = ?2"};

// A smaller rank is a better match: the SQL sorts by it ascending, and searchMemories does the
// same.
struct RankedRow {
    std::int64_t rowid;
    double rank;
};

// The best `limit` rows of the index for the query, best first.
std::vector<RankedRow> ranked(StoreConnection& c, TermCounts& counts, const SearchIndex& index,
                              const std::vector<std::string>& terms, const std::string& query, int limit) {
    // One count per term, in the order of the terms, because phraseCounts is given the numbers
    // alone.
    std::vector<std::int64_t> held;
    for (const auto& term : terms)
        held.push_back(counts.get(index.table, term, [&] {
            // Handed over as a function under the table's name and the term, so the same word has
            // separate counts for memories and for conversations.
            Stmt s(c, index.countSql);
            s.bind(1, fullTextQuery({term}, false));
            return s.step() ? s.integer(0) : std::int64_t{0};
        }));
    std::vector<RankedRow> rows;
    Stmt s(c, index.rankSql);
    s.bind(1, query).bindBlob(2, phraseCounts(held)).bind(3, index.candidates).bind(4, static_cast<std::int64_t>(limit));
    while (s.step()) rows.push_back({s.integer(0), s.real(1)});
    return rows;
}

// Adds rows and removes none, so a caller that replaces a conversation must delete its old pieces
// first, as indexChatText does. It opens no transaction either: the piece and its words are two
// inserts that belong in one transaction of the caller.
void addPieces(StoreConnection& c, const std::string& surface, const std::string& externalId, const std::string& title,
               const std::string& words) {
    bool first = true;
    for (const auto& piece : textPieces(words, kChatPieceBytes)) {
        Stmt(c, "INSERT INTO chat_piece(surface, external_id) VALUES(?, ?)").bind(1, surface).bind(2, externalId).run();
        // Read before the insert into chat_fts, which can change the connection's last rowid. The
        // number becomes the rowid there, and the deletes and joins by piece id depend on the two
        // being equal.
        const std::int64_t id = sqlite3_last_insert_rowid(c.db);
        Stmt(c, "INSERT INTO chat_fts(rowid, title, body) VALUES(?, ?, ?)")
            .bind(1, id)
            .bind(2, first ? title : std::string())
            .bind(3, piece)
            .run();
        // Only the first piece carries the title; on every piece, a title word would match all of
        // them and fill the ranking with one conversation.
        first = false;
    }
}

}  // namespace

namespace {

// The first words of a conversation, as its index holds them.
std::string firstWords(StoreConnection& c, const std::string& surface, const std::string& externalId) {
    Stmt q(c,
           "SELECT f.body FROM chat_piece p JOIN chat_fts f ON f.rowid = p.id WHERE p.surface = ? AND p.external_id = ? "
           "ORDER BY p.id LIMIT 1");
    q.bind(1, surface).bind(2, externalId);
    if (!q.step()) return "";
    // The body's first line only; without a line break, find gives npos and substr keeps the whole
    // body for cutAtWord.
    const std::string body = q.text(0);
    return cutAtWord(body.substr(0, body.find('\n')));
}

}  // namespace

// Replaces whatever the index held for the conversation, so calling it again with the same words
// leaves no duplicates. It runs several statements without a transaction of its own; sessionBatch
// wraps it in one.
void indexChatText(StoreConnection& c, const std::string& surface, const std::string& externalId,
                   const std::string& words) {
    // The ids are collected and the query closed before anything is deleted, so that no row is
    // removed from chat_piece while it is being read.
    std::vector<std::int64_t> old;
    {
        Stmt q(c, "SELECT id FROM chat_piece WHERE surface = ? AND external_id = ?");
        q.bind(1, surface).bind(2, externalId);
        while (q.step()) old.push_back(q.integer(0));
    }
    for (std::int64_t id : old) {
        Stmt(c, "DELETE FROM chat_fts WHERE rowid = ?").bind(1, id).run();
        Stmt(c, "DELETE FROM chat_piece WHERE id = ?").bind(1, id).run();
    }
    // Stays empty both when the session has no row and when its title is null; humanTitleOf is
    // given either case alike.
    std::optional<std::string> title;
    {
        Stmt q(c, "SELECT title FROM chat_session WHERE surface = ? AND external_id = ?");
        q.bind(1, surface).bind(2, externalId);
        if (q.step()) title = q.optText(0);
    }
    addPieces(c, surface, externalId, humanTitleOf(title), words);
    // Takes the session off the background build's list, which selects on indexed = 0. Without a
    // session row this changes nothing.
    Stmt(c, "UPDATE chat_session SET indexed = 1 WHERE surface = ? AND external_id = ?")
        .bind(1, surface)
        .bind(2, externalId)
        .run();
}

// For words that follow those already indexed: the earlier pieces stay, and the empty title keeps
// the title from being indexed a second time. The session's indexed flag is left as it was.
void appendChatText(StoreConnection& c, const std::string& surface, const std::string& externalId,
                    const std::string& words) {
    addPieces(c, surface, externalId, "", words);
}

namespace {

const std::string kMemoryById = std::string("SELECT ") + kMemoryColumns + " FROM memory m WHERE m.id = ?";
// source_ref holds the surface and the external id joined by a colon. When several memories came
// from one conversation, the one with the highest id is taken.
const std::string kMemoryOfConversation =
    std::string("SELECT ") + kMemoryColumns + " FROM memory m WHERE m.source_ref = ? ORDER BY m.id DESC LIMIT 1";

}  // namespace

// Tries the query that needs all the terms first, and the one content with any term only if that
// found nothing. Each pass puts memories in `found` before conversations, and the checks for
// repeats rely on that order. Memories and conversations are then sorted together by rank.
std::vector<MemoryHit> Store::searchMemories(const std::vector<std::string>& terms, int limit) {
    if (terms.empty() || limit <= 0) return {};
    return read([&](StoreConnection& c) {
        struct Found {
            double rank;
            MemoryHit hit;
            const SearchIndex* index;  // where its snippet comes from, and the row there
            std::int64_t row;
        };
        std::vector<Found> found;
        // Declared outside the loop because the snippets need the query of the pass that found the
        // rows.
        std::string query;
        for (bool anyTerm : {false, true}) {
            query = fullTextQuery(terms, anyTerm);
            for (const auto& row : ranked(c, *termCounts_, kMemoryIndex, terms, query, limit)) {
                Stmt m(c, kMemoryById.c_str());
                m.bind(1, row.rowid);
                // The index can name a row that the memory table does not give; it is passed over.
                if (!m.step()) continue;
                MemoryView view = memoryFrom(c, m);
                found.push_back({row.rank, {view.id, view.title, "", view.source, view.date, view.conversation}, &kMemoryIndex, row.rowid});
            }
            // A conversation's words: its best piece stands for it, as its memory when it has been read.
            for (const auto& row : ranked(c, *termCounts_, kChatIndex, terms, query, limit * 3)) {
                Stmt p(c, "SELECT surface, external_id FROM chat_piece WHERE id = ?");
                p.bind(1, row.rowid);
                if (!p.step()) continue;
                const std::string surface = p.text(0), externalId = p.text(1);
                // Pieces come best first, so a conversation already present has its better piece,
                // or was found through its memory, and this one is dropped.
                const bool seen = std::any_of(found.begin(), found.end(), [&](const Found& f) {
                    return f.hit.conversation && f.hit.conversation->surface == surface &&
                           f.hit.conversation->externalId == externalId;
                });
                if (seen) continue;
                Stmt m(c, kMemoryOfConversation.c_str());
                m.bind(1, surface + ":" + externalId);
                if (m.step()) {
                    MemoryView view = memoryFrom(c, m);
                    // The memory can be in the list without a conversation attached, which the
                    // check above would not notice, so its id is compared too.
                    const bool kept = std::any_of(found.begin(), found.end(),
                                                  [&](const Found& f) { return f.hit.memoryId == view.id; });
                    // The hit shows the memory but keeps the piece's index and rowid, because the
                    // match, and so the snippet, is in the conversation's words.
                    if (!kept)
                        found.push_back({row.rank, {view.id, view.title, "", view.source, view.date, view.conversation},
                                         &kChatIndex, row.rowid});
                    continue;
                }
                auto conversation = conversationOf(c, surface, externalId);
                if (!conversation) continue;
                MemoryHit hit;
                // The title falls back in steps: the conversation's own, then the first words
                // indexed for it, then a phrase naming its source.
                hit.title = conversation->title.empty() ? firstWords(c, surface, externalId) : conversation->title;
                if (hit.title.empty()) hit.title = "A conversation in " + sourceName(surface);
                hit.source = surface;
                // The last message's time, else the start, else an empty string.
                hit.date = conversation->lastMessageAt.value_or(conversation->startedAt.value_or(""));
                hit.conversation = std::move(conversation);
                found.push_back({row.rank, std::move(hit), &kChatIndex, row.rowid});
            }
            // With a single term, "all" and "any" ask for the same rows, so a second pass would
            // find nothing new.
            if (!found.empty() || terms.size() == 1) break;
        }
        // Ascending, as smaller is better. Being stable, the sort leaves a memory ahead of a
        // conversation of equal rank.
        std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.rank < b.rank; });
        if (found.size() > static_cast<std::size_t>(limit)) found.resize(static_cast<std::size_t>(limit));
        // Only the results shown get their snippet: around the match in a memory, or in a conversation's piece.
        std::vector<MemoryHit> hits;
        for (auto& f : found) {
            if (std::getenv("JEV_X_NOSNIP")) { hits.push_back(std::move(f.hit)); continue; }
            Stmt snippet(c, f.index->snippetSql);
            snippet.bind(1, query).bind(2, f.row);
            if (snippet.step()) f.hit.snippet = snippet.text(0);
            hits.push_back(std::move(f.hit));
        }
        return hits;
    });
}

// False when no build was started, and again once the build has ended, whether it finished, failed
// or was stopped.
bool Store::searchIndexBuilding() const { return indexBuild_ && indexBuild_->building(); }

// The thread runs as soon as it is constructed and uses both flags and the store. thread_ must
// therefore stay the last member declared, since members are initialized in that order.
SearchIndexBuild::SearchIndexBuild(Store& store) : store_(store), thread_([this] { run(); }) {}

SearchIndexBuild::~SearchIndexBuild() {
    // The flag is looked at between batches, so the join waits for the batch under way. The store
    // must outlive this object, as that batch still uses it.
    stopping_ = true;
    thread_.join();
}

bool SearchIndexBuild::owed(Store& store) {
    return store.read([](StoreConnection& c) {
        Stmt s(c, "SELECT EXISTS(SELECT 1 FROM search_backfill) OR EXISTS(SELECT 1 FROM chat_session WHERE indexed = 0)");
        return s.step() && s.integer(0) != 0;
    });
}

// Each batch commits by itself, so a stop or an error loses only the batch under way; what is
// still owed stays recorded in the tables. Exceptions end here because one leaving a thread's
// function would terminate the process.
void SearchIndexBuild::run() {
    const auto start = std::chrono::steady_clock::now();
    std::int64_t memories = 0, sessions = 0;
    try {
        for (int n; !stopping_ && (n = memoryBatch()) > 0;) memories += n;
        for (int n; !stopping_ && (n = sessionBatch()) > 0;) sessions += n;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (!stopping_)
            logLine("search index built for " + std::to_string(memories) + " memories and " + std::to_string(sessions) +
                    " conversations in " + std::to_string(ms.count()) + " ms");
    } catch (const std::exception& e) {
        logLine(std::string("the search index could not be built: ") + e.what());
    }
    // Reached on every path, so that searchIndexBuilding does not stay true after a failure.
    building_ = false;
}

// Indexes the next memories with after < id <= upto and moves the mark in the same transaction.
// With ids 1 to 1200 and upto 1200, the calls return 500, 500 and 200; the third deletes the mark,
// and the fourth finds none and returns 0.
int SearchIndexBuild::memoryBatch() {
    return store_.write([&](StoreConnection& c) {
        Tx tx(c.db);
        std::int64_t after = 0, upto = 0;
        {
            Stmt q(c, "SELECT after, upto FROM search_backfill WHERE kind = 'memory'");
            if (!q.step()) return 0;
            after = q.integer(0);
            upto = q.integer(1);
        }
        int n = 0;
        std::int64_t last = upto;
        {
            Stmt q(c, "SELECT id, coalesce(title, ''), content FROM memory WHERE id > ? AND id <= ? ORDER BY id LIMIT ?");
            q.bind(1, after).bind(2, upto).bind(3, std::int64_t{kMemoryBatch});
            std::vector<std::tuple<std::int64_t, std::string, std::string>> rows;
            while (q.step()) rows.emplace_back(q.integer(0), q.text(1), q.text(2));
            for (const auto& [id, title, content] : rows) {
                // A memory in the range may be in the index already, for instance after being
                // written meanwhile; deleting first keeps it from being there twice.
                Stmt(c, "DELETE FROM memory_fts WHERE rowid = ?").bind(1, id).run();
                Stmt(c, "INSERT INTO memory_fts(rowid, title, content) VALUES(?, ?, ?)").bind(1, id).bind(2, title).bind(3, content).run();
                last = id;
                ++n;
            }
            // Fewer rows than asked for means the range is used up, even if its highest ids no
            // longer exist.
            if (static_cast<int>(rows.size()) < kMemoryBatch) last = upto;
        }
        if (last >= upto) Stmt(c, "DELETE FROM search_backfill WHERE kind = 'memory'").run();
        else Stmt(c, "UPDATE search_backfill SET after = ? WHERE kind = 'memory'").bind(1, last).run();
        tx.commit();
        // Zero ends the loop in run, so a batch that leaves work behind answers at least 1.
        return std::max(n, last >= upto ? 0 : 1);
    });
}

int SearchIndexBuild::sessionBatch() {
    struct Pending {
        std::string surface, externalId, words;
    };
    // Read and drawn into words outside the writer's turn.
    std::vector<Pending> pending = store_.read([&](StoreConnection& c) {
        std::vector<Pending> rows;
        Stmt q(c,
               "SELECT s.surface, s.external_id, t.content FROM chat_session s JOIN chat_transcript t "
               "ON t.surface = s.surface AND t.external_id = s.external_id WHERE s.indexed = 0 LIMIT ?");
        q.bind(1, std::int64_t{kSessionBatch});
        std::size_t bytes = 0;
        // The size is checked before each step, so one transcript is read whatever its size, and
        // the last one may pass the limit. Raw bytes are counted, not the extracted words.
        while (bytes < kBuildBatchBytes && q.step()) {
            const std::string content = q.blob(2);
            bytes += content.size();
            rows.push_back({q.text(0), q.text(1), transcriptText(content)});
        }
        return rows;
    });
    if (pending.empty()) return 0;
    store_.write([&](StoreConnection& c) {
        Tx tx(c.db);
        for (const auto& p : pending) {
            // Looked up again because the read held no write lock: a session indexed since then
            // may have newer words, which these would overwrite. A session deleted meanwhile is
            // passed over as well.
            Stmt q(c, "SELECT indexed FROM chat_session WHERE surface = ? AND external_id = ?");
            q.bind(1, p.surface).bind(2, p.externalId);
            if (!q.step() || q.integer(0) != 0) continue;
            indexChatText(c, p.surface, p.externalId, p.words);
        }
        tx.commit();
    });
    // Counts skipped sessions too. They no longer match indexed = 0, so the loop in run still
    // comes to an end.
    return static_cast<int>(pending.size());
}

}  // namespace jev::runtime
