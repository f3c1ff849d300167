#include "store.h"

#include "store_sql.h"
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

}  // namespace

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

}  // namespace jev::runtime
