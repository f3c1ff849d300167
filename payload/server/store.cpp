#include "store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <tuple>
#include <condition_variable>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "memory_search.h"
#include "memory_titles.h"
#include "secrets.h"
#include "transcript_text.h"
#include "util.h"

namespace jev::runtime {

namespace {

// Version 1 of the schema: everything the runtime keeps. Times are ISO 8601 UTC text ("...Z"); JSON values are
// stored as JSON text; secrets are stored hashed (keys, sessions, the recovery key, the password) or sealed with
// the data folder's secret key (model provider keys, connection tokens). Raw keys are never stored.
constexpr const char* kSchemaV1 = R"SQL(
CREATE TABLE account(
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE session(
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES account(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  created_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL
);
CREATE TABLE api_key(
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES account(id) ON DELETE CASCADE,
  key_id TEXT NOT NULL UNIQUE,
  salt TEXT NOT NULL,
  secret_hash TEXT NOT NULL,
  surface TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('owner', 'api')),
  mode TEXT NOT NULL,
  scope TEXT NOT NULL DEFAULT 'all',
  label TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  last_used_at TEXT,
  revoked_at TEXT
);
CREATE INDEX api_key_surface ON api_key(surface);
CREATE TABLE config(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE connector(
  name TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  model TEXT NOT NULL,
  base_url TEXT,
  state TEXT NOT NULL DEFAULT 'ok',
  updated_at TEXT NOT NULL
);
CREATE TABLE provider_key(
  provider TEXT PRIMARY KEY,
  sealed BLOB NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE telepathy_preference(
  surface TEXT PRIMARY KEY,
  enabled INTEGER NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE capture_event(
  at TEXT NOT NULL,
  paused INTEGER NOT NULL,
  applied_at TEXT NOT NULL,
  PRIMARY KEY(at, paused)
);
CREATE TABLE chat_session(
  surface TEXT NOT NULL,
  external_id TEXT NOT NULL,
  transcript_path TEXT,
  title TEXT,
  scope TEXT,
  project TEXT,
  cwd TEXT,
  started_at TEXT,
  last_message_at TEXT,
  content BLOB NOT NULL,
  held_bytes INTEGER NOT NULL DEFAULT 0,
  held_sha256 TEXT NOT NULL DEFAULT '',
  imported_at TEXT NOT NULL,
  read_state TEXT NOT NULL DEFAULT 'pending',
  PRIMARY KEY(surface, external_id)
);
CREATE TABLE export_run(
  run_id TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  status TEXT NOT NULL,
  total INTEGER NOT NULL DEFAULT 0,
  done INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  first_error TEXT,
  extraction_started INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  finished_at TEXT
);
CREATE TABLE folder_connection(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  label TEXT NOT NULL,
  vault TEXT,
  status TEXT NOT NULL,
  area TEXT,
  sensitivity TEXT,
  skip_low_signal INTEGER,
  created_at TEXT NOT NULL
);
CREATE TABLE document(
  id INTEGER PRIMARY KEY,
  title TEXT,
  content BLOB,
  source_uri TEXT,
  filename TEXT,
  bytes INTEGER,
  origin TEXT NOT NULL,
  folder_id INTEGER REFERENCES folder_connection(id) ON DELETE SET NULL,
  read_state TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL
);
CREATE TABLE memory(
  id INTEGER PRIMARY KEY,
  tier TEXT NOT NULL DEFAULT 'other',
  title TEXT,
  content TEXT NOT NULL,
  category TEXT,
  tags TEXT NOT NULL DEFAULT '[]',
  concept_id TEXT,
  importance REAL NOT NULL DEFAULT 0,
  x REAL, y REAL, z REAL,
  original_timestamp TEXT,
  source_kind TEXT,
  source_ref TEXT,
  embedded INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE TABLE memory_edge(
  from_id INTEGER NOT NULL REFERENCES memory(id) ON DELETE CASCADE,
  to_id INTEGER NOT NULL REFERENCES memory(id) ON DELETE CASCADE,
  edge_type TEXT NOT NULL,
  weight REAL NOT NULL DEFAULT 1,
  PRIMARY KEY(from_id, to_id, edge_type)
);
CREATE TABLE timeline_entry(
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  at TEXT NOT NULL,
  read INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE letter(
  memory_id INTEGER PRIMARY KEY REFERENCES memory(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  sent_at TEXT
);
CREATE TABLE knowledge_area(
  id INTEGER PRIMARY KEY,
  label TEXT NOT NULL UNIQUE COLLATE NOCASE,
  created_at TEXT NOT NULL
);
CREATE TABLE extraction(
  id INTEGER PRIMARY KEY CHECK(id = 1),
  phase TEXT NOT NULL DEFAULT 'idle',
  running INTEGER NOT NULL DEFAULT 0,
  catch_up INTEGER NOT NULL DEFAULT 0,
  done INTEGER NOT NULL DEFAULT 0,
  total INTEGER NOT NULL DEFAULT 0,
  written INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  error_recovery TEXT,
  error_action TEXT,
  error_cause TEXT,
  activity TEXT,
  started_at TEXT,
  ready_at INTEGER,
  first_light_deadline INTEGER
);
CREATE TABLE dream(
  id INTEGER PRIMARY KEY CHECK(id = 1),
  dreaming INTEGER NOT NULL DEFAULT 0,
  phase TEXT NOT NULL DEFAULT '',
  last_completed_at TEXT,
  consecutive_failures INTEGER NOT NULL DEFAULT 0,
  last_failure TEXT,
  dead_producers TEXT
);
CREATE TABLE birth_session(
  id INTEGER PRIMARY KEY,
  question_index INTEGER NOT NULL DEFAULT 0,
  answers TEXT NOT NULL DEFAULT '[]',
  done INTEGER NOT NULL DEFAULT 0,
  skipped INTEGER NOT NULL DEFAULT 0,
  ready INTEGER NOT NULL DEFAULT 0,
  waking_line TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE presence(
  surface TEXT NOT NULL,
  callsign TEXT NOT NULL DEFAULT '',
  last_seen_at TEXT NOT NULL,
  PRIMARY KEY(surface, callsign)
);
CREATE TABLE connection(
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  status TEXT NOT NULL,
  sealed_secret BLOB,
  chat_bound INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE TABLE pending_sender(
  id INTEGER PRIMARY KEY,
  connection_id INTEGER NOT NULL REFERENCES connection(id) ON DELETE CASCADE,
  principal_label TEXT NOT NULL,
  first_message_preview TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  permitted_actions TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE calendar_event(
  calendar_uid TEXT NOT NULL,
  uid TEXT NOT NULL,
  occurrence TEXT NOT NULL DEFAULT '',
  data TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY(calendar_uid, uid, occurrence)
);
CREATE TABLE recovery_key(
  id INTEGER PRIMARY KEY CHECK(id = 1),
  hash TEXT NOT NULL,
  set_at TEXT NOT NULL,
  saved INTEGER NOT NULL DEFAULT 0
);
INSERT INTO extraction(id) VALUES(1);
INSERT INTO dream(id) VALUES(1);
)SQL";

// A transcript is kept apart from its session's other columns: it can be tens of megabytes, and SQLite reaches a
// column stored after a large value only by reading every overflow page of that value, and rewrites the whole row
// on any update. With the text in a table of its own, a held cursor, a read state or a count never touches it.
constexpr const char* kSchemaV2 = R"SQL(
CREATE TABLE chat_transcript(
  surface TEXT NOT NULL,
  external_id TEXT NOT NULL,
  content BLOB NOT NULL,
  PRIMARY KEY(surface, external_id)
);
INSERT INTO chat_transcript(surface, external_id, content) SELECT surface, external_id, content FROM chat_session;
ALTER TABLE chat_session DROP COLUMN content;
)SQL";

// Full-text search over the memories and the conversations' words (BM25 ranking, stemmed English, accents
// folded). Each index keeps its own copy of the words it holds, so that a row is dropped from it by its id alone.
// A memory's index row follows the memory through triggers. A conversation's words are the text of its messages,
// drawn from the transcript by the runtime, in pieces of about 16 KiB (chat_piece), so that a tail that arrives adds
// pieces without reading the whole again; `indexed` marks a session whose pieces are current. What a store held
// before it had these indexes is indexed after start, in the background (search_backfill: the memories up to
// `upto` not yet past `after`; the sessions not yet marked).
constexpr const char* kSchemaV3 = R"SQL(
ALTER TABLE memory ADD COLUMN source_surface TEXT;
UPDATE memory SET source_surface = substr(source_ref, 1, instr(source_ref, ':') - 1)
  WHERE source_kind = 'chat_session' AND instr(source_ref, ':') > 1;
CREATE INDEX memory_source_ref ON memory(source_ref);
ALTER TABLE chat_session ADD COLUMN indexed INTEGER NOT NULL DEFAULT 0;
CREATE VIRTUAL TABLE memory_fts USING fts5(title, content, tokenize = 'porter unicode61 remove_diacritics 2');
INSERT INTO memory_fts(memory_fts, rank) VALUES('rank', 'bm25(4.0, 1.0)');
CREATE TRIGGER memory_fts_insert AFTER INSERT ON memory BEGIN
  INSERT INTO memory_fts(rowid, title, content) VALUES(new.id, coalesce(new.title, ''), new.content);
END;
CREATE TRIGGER memory_fts_delete AFTER DELETE ON memory BEGIN
  DELETE FROM memory_fts WHERE rowid = old.id;
END;
CREATE TRIGGER memory_fts_update AFTER UPDATE OF title, content ON memory BEGIN
  DELETE FROM memory_fts WHERE rowid = old.id;
  INSERT INTO memory_fts(rowid, title, content) VALUES(new.id, coalesce(new.title, ''), new.content);
END;
CREATE TABLE chat_piece(
  id INTEGER PRIMARY KEY,
  surface TEXT NOT NULL,
  external_id TEXT NOT NULL
);
CREATE INDEX chat_piece_session ON chat_piece(surface, external_id);
CREATE VIRTUAL TABLE chat_fts USING fts5(title, body, tokenize = 'porter unicode61 remove_diacritics 2');
INSERT INTO chat_fts(chat_fts, rank) VALUES('rank', 'bm25(3.0, 1.0)');
CREATE TABLE search_backfill(
  kind TEXT PRIMARY KEY,
  after INTEGER NOT NULL,
  upto INTEGER NOT NULL
);
INSERT INTO search_backfill(kind, after, upto) SELECT 'memory', 0, max(id) FROM memory HAVING count(*) > 0;
)SQL";

// A prepared statement of a connection's cache, reset (and its bindings cleared) when the object goes.
class Stmt {
public:
    Stmt(StoreConnection& conn, const char* sql);
    ~Stmt() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, std::int64_t v) {
        check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    Stmt& bind(int i, const std::string& v) {
        check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Stmt& bind(int i, const std::optional<std::string>& v) {
        if (v) return bind(i, *v);
        check(sqlite3_bind_null(stmt_, i));
        return *this;
    }
    Stmt& bindBlob(int i, const std::string& v) {
        check(sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // A large blob bound where it is, not copied first: `v` must outlive this object (whose end clears the
    // bindings).
    Stmt& bindBlobUncopied(int i, const std::string& v) {
        check(sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC));
        return *this;
    }

    // True while rows come; throws on errors.
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw std::runtime_error(std::string("SQL step failed: ") + sqlite3_errmsg(db_));
    }
    void run() {
        while (step()) {
        }
    }

    bool isNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
    std::int64_t integer(int c) const { return sqlite3_column_int64(stmt_, c); }
    double real(int c) const { return sqlite3_column_double(stmt_, c); }
    std::string text(int c) const {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c))) : std::string();
    }
    std::optional<std::string> optText(int c) const {
        if (isNull(c)) return std::nullopt;
        return text(c);
    }
    std::optional<std::int64_t> optInteger(int c) const {
        if (isNull(c)) return std::nullopt;
        return integer(c);
    }
    std::string blob(int c) const {
        auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, c));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c))) : std::string();
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) throw std::runtime_error(std::string("SQL bind failed: ") + sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void execSql(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw std::runtime_error("SQL failed: " + why);
    }
}

// Rolls back unless committed; used on the write connection.
class Tx {
public:
    explicit Tx(sqlite3* db) : db_(db) { execSql(db_, "BEGIN IMMEDIATE"); }
    ~Tx() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        execSql(db_, "COMMIT");
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

// Whether a session has ended by the limits (an unreadable time counts as ended).
bool sessionEnded(const std::string& createdAt, const std::string& lastSeenAt, const Store::SessionLimits& limits,
                  std::int64_t now) {
    auto created = parseIsoTime(createdAt);
    auto seen = parseIsoTime(lastSeenAt);
    if (!created || !seen) return true;
    return now - *seen >= limits.idleSeconds || now - *created >= limits.lifetimeSeconds;
}

}  // namespace

// One SQLite connection, used by one thread at a time, with the statements it has prepared (by SQL text).
struct StoreConnection {
    sqlite3* db = nullptr;
    std::unordered_map<std::string_view, sqlite3_stmt*> statements;

    ~StoreConnection() {
        for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
        if (db) sqlite3_close_v2(db);
    }
};

namespace {

Stmt::Stmt(StoreConnection& conn, const char* sql) : db_(conn.db) {
    auto it = conn.statements.find(sql);
    if (it != conn.statements.end()) {
        stmt_ = it->second;
        return;
    }
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("SQL prepare failed: ") + sqlite3_errmsg(db_));
    }
    conn.statements.emplace(sql, stmt_);
}

}  // namespace

template <class F>
auto Store::read(F&& f) {
    std::unique_ptr<StoreConnection> conn;
    {
        std::lock_guard lock(poolMutex_);
        if (!idleReaders_.empty()) {
            conn = std::move(idleReaders_.back());
            idleReaders_.pop_back();
        }
    }
    if (!conn) {
        std::string error;
        conn = openReader(&error);
        if (!conn) throw std::runtime_error(error);
    }
    struct Return {
        Store& store;
        std::unique_ptr<StoreConnection>& conn;
        ~Return() {
            std::lock_guard lock(store.poolMutex_);
            store.idleReaders_.push_back(std::move(conn));
        }
    } back{*this, conn};
    return f(*conn);
}

template <class F>
auto Store::write(F&& f) {
    std::lock_guard lock(writeMutex_);
    return f(*writer_);
}

std::filesystem::path Store::databasePath(const std::filesystem::path& dataDir) { return dataDir / "jev.sqlite3"; }

namespace {

sqlite3* openConnection(const std::filesystem::path& path, int flags, std::string* error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        if (error) *error = "cannot open the database: " + std::string(db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    return db;
}

}  // namespace

// Copies the write-ahead log into the database on a thread of its own. SQLite's automatic checkpoint runs on the
// connection that commits, so an import whose commit crossed the log's limit waited for megabytes of other
// sessions' pages to be copied first; here the commit only marks a checkpoint due. The checkpoint is passive: it
// never waits for, or holds up, the writer.
class Checkpointer {
public:
    static constexpr int kDuePages = 1000;  // SQLite's own automatic limit

    static std::unique_ptr<Checkpointer> start(const std::filesystem::path& path, sqlite3* writer, std::string* error) {
        sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE, error);
        if (!db) return nullptr;
        std::unique_ptr<Checkpointer> c(new Checkpointer(db));
        // A connection knows the database is in WAL mode only once it has read it; until then a checkpoint does
        // nothing.
        try {
            execSql(db, "PRAGMA journal_mode=WAL");
        } catch (const std::exception& e) {
            if (error) *error = e.what();
            return nullptr;
        }
        // Replaces the automatic checkpoint of the writer.
        sqlite3_wal_hook(writer, &Checkpointer::committed, c.get());
        c->thread_ = std::thread([raw = c.get()] { raw->loop(); });
        return c;
    }

    ~Checkpointer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
        sqlite3_close_v2(db_);
    }

private:
    explicit Checkpointer(sqlite3* db) : db_(db) {}

    static int committed(void* self, sqlite3*, const char*, int pages) {
        if (pages >= kDuePages) {
            auto* c = static_cast<Checkpointer*>(self);
            {
                std::lock_guard lock(c->mutex_);
                c->due_ = true;
            }
            c->wake_.notify_one();
        }
        return SQLITE_OK;
    }

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return due_ || stopping_; });
            if (stopping_) return;
            due_ = false;
            lock.unlock();
            sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
        }
    }

    sqlite3* db_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// ---- Memories and their search ----

namespace {

constexpr std::size_t kChatPieceBytes = 16 * 1024;
constexpr int kSnippetTokens = 24;
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// The conversation's own title when a person would call it one.
std::string humanTitleOf(const std::optional<std::string>& title) {
    return title && !isIdentifierTitle(*title) ? cutAtWord(*title, kTitleCharacters) : std::string();
}

std::optional<MemoryConversation> conversationOf(StoreConnection& c, const std::string& surface,
                                                 const std::string& externalId) {
    Stmt s(c, "SELECT title, started_at, last_message_at FROM chat_session WHERE surface = ? AND external_id = ?");
    s.bind(1, surface).bind(2, externalId);
    if (!s.step()) return std::nullopt;
    return MemoryConversation{surface, externalId, humanTitleOf(s.optText(0)), s.optText(1), s.optText(2)};
}

// The session a memory's source names ("<surface>:<session id>"), when it is one.
std::optional<std::pair<std::string, std::string>> sessionOfSource(const std::string& kind, const std::string& ref) {
    const auto colon = ref.find(':');
    if (kind != "chat_session" || colon == std::string::npos || colon == 0) return std::nullopt;
    return std::pair{ref.substr(0, colon), ref.substr(colon + 1)};
}

// The memory columns that memoryFrom reads, in its order.
constexpr const char* kMemoryColumns =
    "m.id, coalesce(m.title, ''), m.content, coalesce(m.source_surface, ''), coalesce(m.source_kind, ''), "
    "coalesce(m.source_ref, ''), coalesce(m.original_timestamp, ''), m.created_at";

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
    if (m.date.empty() && m.conversation)
        m.date = m.conversation->lastMessageAt.value_or(m.conversation->startedAt.value_or(""));
    if (m.date.empty()) m.date = s.text(7);
    return m;
}

// Replaces a session's words in the index (inside the caller's transaction) and marks it current.
void indexChatText(StoreConnection& c, const std::string& surface, const std::string& externalId,
                   const std::optional<std::string>& title, const std::string& text) {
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
    bool first = true;
    const std::string shownTitle = humanTitleOf(title);
    for (const auto& piece : textPieces(text, kChatPieceBytes)) {
        Stmt(c, "INSERT INTO chat_piece(surface, external_id) VALUES(?, ?)").bind(1, surface).bind(2, externalId).run();
        const std::int64_t id = sqlite3_last_insert_rowid(c.db);
        Stmt(c, "INSERT INTO chat_fts(rowid, title, body) VALUES(?, ?, ?)")
            .bind(1, id)
            .bind(2, first ? shownTitle : std::string())
            .bind(3, piece)
            .run();
        first = false;
    }
    Stmt(c, "UPDATE chat_session SET indexed = 1 WHERE surface = ? AND external_id = ?")
        .bind(1, surface)
        .bind(2, externalId)
        .run();
}

struct RankedRow {
    std::int64_t rowid;
    double rank;
};

std::vector<RankedRow> ranked(StoreConnection& c, const char* sql, const std::string& query, int limit) {
    std::vector<RankedRow> rows;
    Stmt s(c, sql);
    s.bind(1, query).bind(2, static_cast<std::int64_t>(limit));
    while (s.step()) rows.push_back({s.integer(0), s.real(1)});
    return rows;
}

}  // namespace

// Indexes what the store held before it had the search indexes, a batch at a time, each batch in a write
// transaction of its own, so that the requests that write meanwhile wait for one batch at most. A session written
// meanwhile was indexed by that write and is left alone.
class SearchIndexBuild {
public:
    static constexpr int kMemoryBatch = 500;
    static constexpr int kSessionBatch = 16;

    explicit SearchIndexBuild(Store& store) : store_(store), thread_([this] { run(); }) {}
    ~SearchIndexBuild() {
        stopping_ = true;
        thread_.join();
    }
    bool building() const { return building_.load(); }

    // Whether the store holds anything not indexed yet.
    static bool owed(Store& store) {
        return store.read([](StoreConnection& c) {
            Stmt s(c, "SELECT EXISTS(SELECT 1 FROM search_backfill) OR EXISTS(SELECT 1 FROM chat_session WHERE indexed = 0)");
            return s.step() && s.integer(0) != 0;
        });
    }

private:
    void run() {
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
        building_ = false;
    }

    int memoryBatch() {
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
                    Stmt(c, "DELETE FROM memory_fts WHERE rowid = ?").bind(1, id).run();
                    Stmt(c, "INSERT INTO memory_fts(rowid, title, content) VALUES(?, ?, ?)").bind(1, id).bind(2, title).bind(3, content).run();
                    last = id;
                    ++n;
                }
                if (static_cast<int>(rows.size()) < kMemoryBatch) last = upto;
            }
            if (last >= upto) Stmt(c, "DELETE FROM search_backfill WHERE kind = 'memory'").run();
            else Stmt(c, "UPDATE search_backfill SET after = ? WHERE kind = 'memory'").bind(1, last).run();
            tx.commit();
            return std::max(n, last >= upto ? 0 : 1);
        });
    }

    int sessionBatch() {
        struct Pending {
            std::string surface, externalId;
            std::optional<std::string> title;
            std::string text;
        };
        // Read and drawn into words outside the writer's turn.
        std::vector<Pending> pending = store_.read([&](StoreConnection& c) {
            std::vector<Pending> rows;
            Stmt q(c,
                   "SELECT s.surface, s.external_id, s.title, t.content FROM chat_session s JOIN chat_transcript t "
                   "ON t.surface = s.surface AND t.external_id = s.external_id WHERE s.indexed = 0 LIMIT ?");
            q.bind(1, std::int64_t{kSessionBatch});
            while (q.step()) rows.push_back({q.text(0), q.text(1), q.optText(2), transcriptText(q.blob(3))});
            return rows;
        });
        if (pending.empty()) return 0;
        store_.write([&](StoreConnection& c) {
            Tx tx(c.db);
            for (const auto& p : pending) {
                Stmt q(c, "SELECT indexed FROM chat_session WHERE surface = ? AND external_id = ?");
                q.bind(1, p.surface).bind(2, p.externalId);
                if (!q.step() || q.integer(0) != 0) continue;
                indexChatText(c, p.surface, p.externalId, p.title, p.text);
            }
            tx.commit();
        });
        return static_cast<int>(pending.size());
    }

    Store& store_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> building_{true};
    std::thread thread_;
};

std::unique_ptr<StoreConnection> Store::openReader(std::string* error) {
    auto conn = std::make_unique<StoreConnection>();
    conn->db = openConnection(path_, SQLITE_OPEN_READONLY, error);
    if (!conn->db) return nullptr;
    return conn;
}

std::unique_ptr<Store> Store::open(const std::filesystem::path& dataDir, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<Store> {
        if (error) *error = why;
        return nullptr;
    };
    std::error_code ec;
    if (!dataDir.parent_path().empty()) std::filesystem::create_directories(dataDir.parent_path(), ec);
    if (::mkdir(dataDir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("cannot create the data folder: " + std::string(std::strerror(errno)));
    }
    struct stat st{};
    if (::lstat(dataDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("the data folder is not a folder");
    if ((st.st_mode & 0777) != 0700 && ::chmod(dataDir.c_str(), 0700) != 0) {
        return fail("cannot make the data folder private: " + std::string(std::strerror(errno)));
    }
    // The database file is created private before SQLite opens it (its journal files follow the umask).
    auto dbPath = databasePath(dataDir);
    int fd = ::open(dbPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return fail("cannot open the database: " + std::string(std::strerror(errno)));
    // Anything but a regular file (a fifo would hold SQLite's first read for ever) is refused.
    struct stat dbStat{};
    if (::fstat(fd, &dbStat) != 0 || !S_ISREG(dbStat.st_mode)) {
        ::close(fd);
        return fail("the database is not a regular file");
    }
    ::fchmod(fd, 0600);
    ::close(fd);

    std::unique_ptr<Store> store(new Store());
    store->path_ = dbPath;
    store->writer_ = std::make_unique<StoreConnection>();
    std::string why;
    store->writer_->db = openConnection(dbPath, SQLITE_OPEN_READWRITE, &why);
    if (!store->writer_->db) return fail(why);
    try {
        execSql(store->writer_->db, "PRAGMA journal_mode=WAL");
        execSql(store->writer_->db, "PRAGMA foreign_keys=ON");
        execSql(store->writer_->db, "PRAGMA synchronous=NORMAL");
        store->migrate();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    store->checkpointer_ = Checkpointer::start(dbPath, store->writer_->db, &why);
    if (!store->checkpointer_) return fail(why);
    // A first reader now, so that a database that cannot be read fails here and not on the first request.
    auto reader = store->openReader(&why);
    if (!reader) return fail(why);
    store->idleReaders_.push_back(std::move(reader));
    try {
        if (SearchIndexBuild::owed(*store)) store->indexBuild_ = std::make_unique<SearchIndexBuild>(*store);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return store;
}

Store::~Store() = default;

void Store::migrate() {
    write([&](StoreConnection& c) {
        Tx tx(c.db);
        int version = 0;
        {
            Stmt v(c, "PRAGMA user_version");
            version = v.step() ? static_cast<int>(v.integer(0)) : 0;
        }
        if (version > kSchemaVersion) {
            throw std::runtime_error("the database was written by a newer runtime (schema " + std::to_string(version) +
                                     "); this runtime knows schema " + std::to_string(kSchemaVersion));
        }
        if (version < 1) {
            execSql(c.db, kSchemaV1);
            execSql(c.db, "PRAGMA user_version = 1");
            logLine("created the store (schema 1)");
        }
        if (version < 2) {
            execSql(c.db, kSchemaV2);
            execSql(c.db, "PRAGMA user_version = 2");
            if (version == 1) logLine("moved the chat transcripts into a table of their own (schema 2)");
        }
        if (version < 3) {
            execSql(c.db, kSchemaV3);
            execSql(c.db, "PRAGMA user_version = 3");
            if (version >= 1) logLine("added the search indexes (schema 3); what the store holds is indexed in the background");
        }
        tx.commit();
    });
}

bool Store::ping() {
    try {
        return read([&](StoreConnection& c) {
            Stmt s(c, "SELECT count(*) FROM account");
            return s.step();
        });
    } catch (const std::exception&) {
        return false;
    }
}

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

void Store::insertSession(const std::string& tokenHash, std::int64_t accountId, const std::string& kind,
                          const SessionLimits& limits) {
    write([&](StoreConnection& c) {
        const std::int64_t now = epochNow();
        Tx tx(c.db);
        std::vector<std::string> ended;
        {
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
    const std::int64_t refreshAfter = std::min<std::int64_t>(60, limits.idleSeconds / 4);
    if (!readOnly && (!seen || now - *seen >= refreshAfter)) {
        write([&](StoreConnection& c) {
            Stmt u(c, "UPDATE session SET last_seen_at = ? WHERE token_hash = ?");
            u.bind(1, isoTime(now)).bind(2, tokenHash).run();
        });
    }
    return row->account;
}

std::int64_t Store::insertKey(const ApiKeyRow& row) {
    return write([&](StoreConnection& c) {
        Stmt s(c,
               "INSERT INTO api_key(account_id, key_id, salt, secret_hash, surface, kind, mode, scope, label, "
               "created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        s.bind(1, row.accountId)
            .bind(2, row.keyId)
            .bind(3, row.salt)
            .bind(4, row.secretHash)
            .bind(5, row.surface)
            .bind(6, row.kind)
            .bind(7, row.mode)
            .bind(8, row.scope)
            .bind(9, row.label)
            .bind(10, row.createdAt)
            .run();
        return static_cast<std::int64_t>(sqlite3_last_insert_rowid(c.db));
    });
}

namespace {

// A key row from a statement that selects the key columns in the order of keyByKeyId.
ApiKeyRow keyRowOf(Stmt& s) {
    ApiKeyRow row;
    row.id = s.integer(0);
    row.accountId = s.integer(1);
    row.keyId = s.text(2);
    row.salt = s.text(3);
    row.secretHash = s.text(4);
    row.surface = s.text(5);
    row.kind = s.text(6);
    row.mode = s.text(7);
    row.scope = s.text(8);
    row.label = s.text(9);
    row.createdAt = s.text(10);
    row.revokedAt = s.optText(11);
    return row;
}

}  // namespace

std::optional<ApiKeyRow> Store::keyByKeyId(const std::string& keyId) {
    return read([&](StoreConnection& c) -> std::optional<ApiKeyRow> {
        Stmt s(c,
               "SELECT id, account_id, key_id, salt, secret_hash, surface, kind, mode, scope, label, created_at, "
               "revoked_at FROM api_key WHERE key_id = ?");
        s.bind(1, keyId);
        if (!s.step()) return std::nullopt;
        return keyRowOf(s);
    });
}

void Store::touchKey(std::int64_t id) {
    write([&](StoreConnection& c) {
        Stmt s(c, "UPDATE api_key SET last_used_at = ? WHERE id = ?");
        s.bind(1, isoNow()).bind(2, id).run();
    });
}

// ---- Surface keys: revoking a tool's keys, and every key row ----------------------------------------------

int Store::revokeSurfaceKeys(const std::string& surface, const std::string& at) {
    return write([&](StoreConnection& c) {
        Stmt s(c, "UPDATE api_key SET revoked_at = ? WHERE surface = ? AND revoked_at IS NULL");
        s.bind(1, at).bind(2, surface).run();
        return sqlite3_changes(c.db);
    });
}

std::vector<ApiKeyRow> Store::allKeys() {
    return read([&](StoreConnection& c) {
        Stmt s(c,
               "SELECT id, account_id, key_id, salt, secret_hash, surface, kind, mode, scope, label, created_at, "
               "revoked_at FROM api_key ORDER BY id");
        std::vector<ApiKeyRow> rows;
        while (s.step()) {
            rows.push_back(keyRowOf(s));
        }
        return rows;
    });
}

std::map<std::string, std::string> Store::config() {
    return read([&](StoreConnection& c) {
        std::map<std::string, std::string> out;
        Stmt s(c, "SELECT key, value FROM config");
        while (s.step()) out[s.text(0)] = s.text(1);
        return out;
    });
}

void Store::setConfig(const std::map<std::string, std::string>& entries) {
    write([&](StoreConnection& c) {
        Tx tx(c.db);
        for (const auto& [key, value] : entries) {
            Stmt s(c, "INSERT INTO config(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
            s.bind(1, key).bind(2, value).run();
        }
        tx.commit();
    });
}

std::optional<ConnectorRow> Store::connector(const std::string& name) {
    return read([&](StoreConnection& c) -> std::optional<ConnectorRow> {
        Stmt s(c, "SELECT provider, model, base_url, state, updated_at FROM connector WHERE name = ?");
        s.bind(1, name);
        if (!s.step()) return std::nullopt;
        return ConnectorRow{s.text(0), s.text(1), s.optText(2), s.text(3), s.text(4)};
    });
}

void Store::putConnector(const std::string& name, const ConnectorRow& row,
                         const std::optional<std::string>& sealedProviderKey) {
    write([&](StoreConnection& c) {
        Tx tx(c.db);
        {
            Stmt s(c,
                   "INSERT INTO connector(name, provider, model, base_url, state, updated_at) VALUES(?, ?, ?, ?, ?, ?) "
                   "ON CONFLICT(name) DO UPDATE SET provider = excluded.provider, model = excluded.model, "
                   "base_url = excluded.base_url, state = excluded.state, updated_at = excluded.updated_at");
            s.bind(1, name).bind(2, row.provider).bind(3, row.model).bind(4, row.baseUrl).bind(5, row.state).bind(6, row.updatedAt);
            s.run();
        }
        if (sealedProviderKey) {
            Stmt k(c,
                   "INSERT INTO provider_key(provider, sealed, updated_at) VALUES(?, ?, ?) ON CONFLICT(provider) "
                   "DO UPDATE SET sealed = excluded.sealed, updated_at = excluded.updated_at");
            k.bind(1, row.provider).bindBlob(2, *sealedProviderKey).bind(3, row.updatedAt).run();
        }
        tx.commit();
    });
}

std::optional<std::string> Store::sealedProviderKey(const std::string& provider) {
    return read([&](StoreConnection& c) -> std::optional<std::string> {
        Stmt s(c, "SELECT sealed FROM provider_key WHERE provider = ?");
        s.bind(1, provider);
        if (!s.step()) return std::nullopt;
        return s.blob(0);
    });
}

std::map<std::string, bool> Store::telepathyPreferences() {
    return read([&](StoreConnection& c) {
        std::map<std::string, bool> out;
        Stmt s(c, "SELECT surface, enabled FROM telepathy_preference");
        while (s.step()) out[s.text(0)] = s.integer(1) != 0;
        return out;
    });
}

// Telepathy preference writes (presence_routes.cpp)
void Store::setTelepathyPreference(const std::string& surface, bool enabled) {
    write([&](StoreConnection& c) {
        Stmt s(c,
               "INSERT INTO telepathy_preference(surface, enabled, updated_at) VALUES(?, ?, ?) ON CONFLICT(surface) "
               "DO UPDATE SET enabled = excluded.enabled, updated_at = excluded.updated_at");
        s.bind(1, surface).bind(2, std::int64_t{enabled ? 1 : 0}).bind(3, isoNow()).run();
    });
}

// ---- Knowledge areas and the live presence of tools' sessions ----

std::pair<std::int64_t, bool> Store::createKnowledgeArea(const std::string& label) {
    return write([&](StoreConnection& c) {
        Stmt insert(c, "INSERT OR IGNORE INTO knowledge_area(label, created_at) VALUES(?, ?)");
        insert.bind(1, label).bind(2, isoNow()).run();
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

ExtractionRow Store::extraction() {
    return read([&](StoreConnection& c) {
        ExtractionRow row;
        Stmt s(c,
               "SELECT phase, running, catch_up, done, total, written, failed, error, error_recovery, error_action, "
               "error_cause, activity, ready_at, first_light_deadline FROM extraction WHERE id = 1");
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
        Stmt s(c,
               "SELECT read_state, count(*) FROM (SELECT read_state FROM chat_session UNION ALL "
               "SELECT read_state FROM document) GROUP BY read_state");
        while (s.step()) {
            if (s.text(0) == "pending") counts.pending = s.integer(1);
            if (s.text(0) == "read") counts.read = s.integer(1);
        }
        return counts;
    });
}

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
        Tx tx(c.db);
        const std::string now = isoNow();
        Stmt m(c,
               "INSERT INTO memory(tier, title, content, category, source_kind, source_ref, importance, created_at) "
               "VALUES('other', ?, ?, 'conversation', 'chat_session', ?, 0.5, ?)");
        m.bind(1, title).bind(2, snippet).bind(3, chat.surface + ":" + chat.externalId).bind(4, now).run();
        Stmt r(c, "UPDATE chat_session SET read_state = 'read' WHERE surface = ? AND external_id = ?");
        r.bind(1, chat.surface).bind(2, chat.externalId).run();
        Stmt x(c, "UPDATE extraction SET done = done + 1, written = written + 1 WHERE id = 1");
        x.run();
        tx.commit();
    });
}

void Store::beginReading(std::int64_t total) {
    write([&](StoreConnection& c) {
        Stmt s(c,
               "UPDATE extraction SET phase = 'extracting', running = 1, done = 0, total = ?, failed = 0, error = NULL, "
               "error_recovery = NULL, error_action = NULL, error_cause = NULL, started_at = ? WHERE id = 1");
        s.bind(1, total).bind(2, isoNow()).run();
    });
}

void Store::setReadingPhase(const std::string& phase, bool running, std::int64_t total) {
    write([&](StoreConnection& c) {
        Stmt s(c, "UPDATE extraction SET phase = ?, running = ?, total = ? WHERE id = 1");
        s.bind(1, phase).bind(2, std::int64_t{running ? 1 : 0}).bind(3, total).run();
    });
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
    if (words.empty()) return {};
    // The statement's text is made of fixed pieces only, one per word; the words themselves are bound.
    std::string sql = "SELECT coalesce(title, ''), content FROM memory WHERE ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) sql += " OR ";
        sql += "content LIKE ? ESCAPE '\\' OR coalesce(title, '') LIKE ? ESCAPE '\\'";
    }
    sql += " ORDER BY importance DESC, id DESC LIMIT ?";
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
        return s.step() ? s.integer(0) : std::int64_t{0};
    });
}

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

bool Store::captureChatSession(const CapturedSession& session) {
    return write([&](StoreConnection& c) {
        Tx tx(c.db);
        bool held = false;
        {
            Stmt q(c, "SELECT 1 FROM chat_session WHERE surface = ? AND external_id = ?");
            q.bind(1, session.surface).bind(2, session.externalId);
            held = q.step();
        }
        const std::string now = isoNow();
        Stmt s(c,
               "INSERT INTO chat_session(surface, external_id, transcript_path, cwd, last_message_at, "
               "held_bytes, held_sha256, imported_at, read_state) VALUES(?, ?, ?, ?, ?, 0, '', ?, 'pending') "
               "ON CONFLICT(surface, external_id) DO UPDATE SET transcript_path = excluded.transcript_path, "
               "cwd = excluded.cwd, last_message_at = excluded.last_message_at, "
               "held_bytes = 0, held_sha256 = '', imported_at = excluded.imported_at, read_state = 'pending'");
        s.bind(1, session.surface).bind(2, session.externalId).bind(3, session.transcriptPath).bind(4, session.cwd);
        s.bind(5, now).bind(6, now).run();
        putTranscript(c, session.surface, session.externalId, session.content);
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
void upsertChatSession(StoreConnection& c, const Store::ImportedSession& session, const std::string& now) {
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
}

}  // namespace

void Store::importChatSession(const ImportedSession& session) {
    write([&](StoreConnection& c) {
        Tx tx(c.db);
        upsertChatSession(c, session, isoNow());
        tx.commit();
    });
}

void Store::importChatSessions(const std::vector<ImportedSession>& sessions) {
    write([&](StoreConnection& c) {
        const std::string now = isoNow();
        Tx tx(c.db);
        for (const auto& session : sessions) upsertChatSession(c, session, now);
        tx.commit();
    });
}

Store::TailAppend Store::appendChatSessionTail(const std::string& surface, const std::string& externalId,
                                               const std::string& tail, std::int64_t baseBytes,
                                               const std::string& baseSha256, const std::string& fileSha256,
                                               const std::optional<std::string>& lastMessageAt) {
    return write([&](StoreConnection& c) {
        Tx tx(c.db);
        std::string content;
        HeldCursor held;
        {
            Stmt q(c,
                   "SELECT t.content, s.held_bytes, s.held_sha256 FROM chat_session s JOIN chat_transcript t "
                   "ON t.surface = s.surface AND t.external_id = s.external_id WHERE s.surface = ? AND s.external_id = ?");
            q.bind(1, surface).bind(2, externalId);
            if (!q.step()) return TailAppend::unknownSession;
            content = q.blob(0);
            held = {q.integer(1), q.text(2)};
        }
        if (held.bytes <= 0 || held.bytes != baseBytes || held.sha256 != baseSha256 ||
            static_cast<std::uint64_t>(held.bytes) > content.size())
            return TailAppend::otherBase;
        content.resize(static_cast<std::size_t>(held.bytes));
        content += tail;
        if (sha256Hex(content) != fileSha256) return TailAppend::wrongDigest;
        Stmt s(c,
               "UPDATE chat_session SET held_bytes = ?, held_sha256 = ?, "
               "last_message_at = coalesce(?, last_message_at), imported_at = ?, read_state = 'pending' "
               "WHERE surface = ? AND external_id = ?");
        s.bind(1, static_cast<std::int64_t>(content.size())).bind(2, fileSha256);
        s.bind(3, lastMessageAt).bind(4, isoNow()).bind(5, surface).bind(6, externalId).run();
        putTranscript(c, surface, externalId, content);
        tx.commit();
        return TailAppend::appended;
    });
}

bool Store::setChatSessionCursor(const std::string& surface, const std::string& externalId, const HeldCursor& cursor) {
    return write([&](StoreConnection& c) {
        Stmt s(c, "UPDATE chat_session SET held_bytes = ?, held_sha256 = ? WHERE surface = ? AND external_id = ?");
        s.bind(1, cursor.bytes).bind(2, cursor.sha256).bind(3, surface).bind(4, externalId).run();
        return sqlite3_changes(c.db) > 0;
    });
}

namespace {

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
            Stmt s(c, "INSERT OR IGNORE INTO capture_event(at, paused, applied_at) VALUES(?, ?, ?)");
            s.bind(1, at).bind(2, std::int64_t{paused ? 1 : 0}).bind(3, now).run();
        }
        PauseState state = latestPause(c);
        tx.commit();
        return state;
    });
}

Store::PauseState Store::capturePause() {
    return read([&](StoreConnection& c) { return latestPause(c); });
}

std::optional<Store::MemoryBrief> Store::memoryById(std::int64_t id) {
    return read([&](StoreConnection& c) -> std::optional<MemoryBrief> {
        Stmt s(c, "SELECT coalesce(title, ''), content FROM memory WHERE id = ?");
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return MemoryBrief{s.text(0), s.text(1)};
    });
}

std::int64_t Store::addMemory(const std::string& title, const std::string& content) {
    return write([&](StoreConnection& c) {
        Stmt m(c, "INSERT INTO memory(title, content, created_at) VALUES(?, ?, ?)");
        m.bind(1, title).bind(2, content).bind(3, isoNow()).run();
        return static_cast<std::int64_t>(sqlite3_last_insert_rowid(c.db));
    });
}

std::optional<Store::MemoryBrief> Store::topMemory() {
    return read([&](StoreConnection& c) -> std::optional<MemoryBrief> {
        Stmt s(c, "SELECT coalesce(title, ''), content FROM memory ORDER BY importance DESC, id DESC LIMIT 1");
        if (!s.step()) return std::nullopt;
        return MemoryBrief{s.text(0), s.text(1)};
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

// ---- Folder connections ----
std::int64_t Store::insertFolderConnection(const std::string& path, const std::string& label,
                                           const std::optional<std::string>& vault) {
    return write([&](StoreConnection& c) {
        Stmt s(c, "INSERT INTO folder_connection(path, label, vault, status, created_at) VALUES(?, ?, ?, 'pending', ?)");
        s.bind(1, path).bind(2, label).bind(3, vault).bind(4, isoNow()).run();
        return static_cast<std::int64_t>(sqlite3_last_insert_rowid(c.db));
    });
}

std::optional<Store::FolderConnectionRow> Store::folderConnection(std::int64_t id) {
    return read([&](StoreConnection& c) -> std::optional<FolderConnectionRow> {
        Stmt q(c, "SELECT id, path, label, vault, status FROM folder_connection WHERE id = ?");
        q.bind(1, id);
        if (!q.step()) return std::nullopt;
        FolderConnectionRow row{q.integer(0), q.text(1), q.text(2), std::nullopt, q.text(4)};
        if (!q.isNull(3)) row.vault = q.text(3);
        return row;
    });
}

bool Store::activateFolderConnection(std::int64_t id, const std::optional<std::string>& area,
                                     const std::string& sensitivity, bool skipLowSignal) {
    return write([&](StoreConnection& c) {
        Stmt s(c, "UPDATE folder_connection SET status = 'active', area = ?, sensitivity = ?, skip_low_signal = ? "
                  "WHERE id = ?");
        s.bind(1, area).bind(2, sensitivity).bind(3, std::int64_t{skipLowSignal ? 1 : 0}).bind(4, id).run();
        return sqlite3_changes(c.db) > 0;
    });
}



std::vector<MemoryHit> Store::searchMemories(const std::vector<std::string>& terms, int limit) {
    if (terms.empty() || limit <= 0) return {};
    return read([&](StoreConnection& c) {
        struct Found {
            double rank;
            MemoryHit hit;
        };
        std::vector<Found> found;
        for (bool anyTerm : {false, true}) {
            const std::string query = fullTextQuery(terms, anyTerm);
            for (const auto& row : ranked(c, "SELECT rowid, rank FROM memory_fts WHERE memory_fts MATCH ? ORDER BY rank LIMIT ?",
                                          query, limit)) {
                Stmt m(c, (std::string("SELECT ") + kMemoryColumns +
                           ", (SELECT snippet(memory_fts, 1, '', '', '" + kEllipsis + "', " + std::to_string(kSnippetTokens) +
                           ") FROM memory_fts WHERE memory_fts MATCH ?1 AND rowid = ?2) FROM memory m WHERE m.id = ?2")
                              .c_str());
                m.bind(1, query).bind(2, row.rowid);
                if (!m.step()) continue;
                MemoryView view = memoryFrom(c, m);
                found.push_back({row.rank, {view.id, view.title, m.text(8), view.source, view.date, view.conversation}});
            }
            // A conversation's words: its best piece stands for it, as its memory when it has been read.
            for (const auto& row : ranked(c, "SELECT rowid, rank FROM chat_fts WHERE chat_fts MATCH ? ORDER BY rank LIMIT ?",
                                          query, limit * 3)) {
                Stmt p(c, (std::string("SELECT p.surface, p.external_id, (SELECT snippet(chat_fts, 1, '', '', '") + kEllipsis +
                           "', " + std::to_string(kSnippetTokens) +
                           ") FROM chat_fts WHERE chat_fts MATCH ?1 AND rowid = ?2) FROM chat_piece p WHERE p.id = ?2")
                              .c_str());
                p.bind(1, query).bind(2, row.rowid);
                if (!p.step()) continue;
                const std::string surface = p.text(0), externalId = p.text(1), snippet = p.text(2);
                const bool seen = std::any_of(found.begin(), found.end(), [&](const Found& f) {
                    return f.hit.conversation && f.hit.conversation->surface == surface &&
                           f.hit.conversation->externalId == externalId;
                });
                if (seen) continue;
                Stmt m(c, (std::string("SELECT ") + kMemoryColumns +
                           " FROM memory m WHERE m.source_ref = ? ORDER BY m.id DESC LIMIT 1")
                              .c_str());
                m.bind(1, surface + ":" + externalId);
                if (m.step()) {
                    MemoryView view = memoryFrom(c, m);
                    const bool kept = std::any_of(found.begin(), found.end(),
                                                  [&](const Found& f) { return f.hit.memoryId == view.id; });
                    if (!kept) found.push_back({row.rank, {view.id, view.title, snippet, view.source, view.date, view.conversation}});
                    continue;
                }
                auto conversation = conversationOf(c, surface, externalId);
                if (!conversation) continue;
                MemoryHit hit;
                hit.title = conversation->title.empty() ? "A conversation in " + sourceName(surface) : conversation->title;
                hit.snippet = snippet;
                hit.source = surface;
                hit.date = conversation->lastMessageAt.value_or(conversation->startedAt.value_or(""));
                hit.conversation = std::move(conversation);
                found.push_back({row.rank, std::move(hit)});
            }
            if (!found.empty() || terms.size() == 1) break;
        }
        std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.rank < b.rank; });
        std::vector<MemoryHit> hits;
        for (auto& f : found) {
            if (static_cast<int>(hits.size()) >= limit) break;
            hits.push_back(std::move(f.hit));
        }
        return hits;
    });
}

std::vector<MemoryView> Store::latestMemories(int limit, const std::optional<std::string>& since,
                                              std::optional<std::int64_t> beforeId) {
    return read([&](StoreConnection& c) {
        std::vector<MemoryView> out;
        Stmt s(c, (std::string("SELECT ") + kMemoryColumns +
                   " FROM memory m WHERE m.id < ?1 AND m.created_at >= ?2 ORDER BY m.id DESC LIMIT ?3")
                      .c_str());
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
        return sqlite3_changes(c.db) > 0;
    });
}

bool Store::searchIndexBuilding() const { return indexBuild_ && indexBuild_->building(); }

}  // namespace jev::runtime
