// The database readers: databases made here with SQLite, cache transcripts read back as parsed JSON.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>

#include "history/history_home.h"
#include "history/import_candidates.h"
#include "history/sqlite_exports.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::HistoryHome;

// A database of the test's own, written with plain SQL.
class Db {
public:
    // Missing parent folders are made first, since SQLite creates a database file but not the
    // directories above it. EXPECT is used because an ASSERT cannot return from a constructor.
    explicit Db(const fs::path& path) {
        fs::create_directories(path.parent_path());
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    }
    // Many tests put the Db in a block of its own so that the connection is closed before the
    // export reads the file. Those that test locks and WAL keep it open deliberately.
    ~Db() { sqlite3_close(db_); }
    // Runs every statement in the text, stopping at the first error. SQLite allocates the error
    // message, so it is released with sqlite3_free, which accepts null when there was none.
    void exec(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
        sqlite3_free(error);
    }

private:
    sqlite3* db_ = nullptr;
};

// Columns without a declared type keep what is stored in them (a number stays a number), so that values the
// tools never meant to write can be tried.
const char* kCodewhaleSchema =
    "CREATE TABLE threads(id TEXT PRIMARY KEY, model_provider TEXT, title TEXT, preview TEXT);"
    "CREATE TABLE messages(thread_id TEXT, role, content, created_at);";
// Used for the OpenCode and the Kilo databases alike. A session with a parent_id is a child
// session, and the data columns are untyped so that NULL, a number or broken JSON can be stored in
// them.
const char* kOpencodeSchema =
    "CREATE TABLE session(id TEXT PRIMARY KEY, parent_id TEXT, time_created INTEGER);"
    "CREATE TABLE message(id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data);"
    "CREATE TABLE part(id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, data);";

TEST(SqliteExports, QueriesAnswerTextNumbersAndNullsWithBoundValues) {
    HistoryHome home;
    const fs::path path = home.home() / "t.db";
    {
        Db db(path);
        db.exec("CREATE TABLE t(a, b, c); INSERT INTO t VALUES ('x', 7, 1.5), (NULL, -2, 'it''s');");
    }
    // Covers each kind of value: NULL becomes null, integers stay integers, 1.5 stays a fraction,
    // and the doubled quote comes back as one.
    EXPECT_EQ(runSqliteJSON(path, "SELECT a, b, c FROM t ORDER BY b"),
              Json::parse(R"([{"a":null,"b":-2,"c":"it's"},{"a":"x","b":7,"c":1.5}])"));
    // A value handed in is bound, never spliced: it cannot end the query or add one.
    EXPECT_EQ(runSqliteJSON(path, "SELECT b FROM t WHERE a = ?1", {std::string("x' OR 1=1; DROP TABLE t; --")}),
              Json::array());
    // An integer can be bound as well as text. Of the values -2 and 7 in ascending order, a limit
    // of 1 leaves -2.
    EXPECT_EQ(runSqliteJSON(path, "SELECT b FROM t ORDER BY b LIMIT ?1", {std::int64_t{1}}),
              Json::parse(R"([{"b":-2}])"));
    // Read-only: a write is refused, and refused writes give an empty list like any failure.
    EXPECT_EQ(runSqliteJSON(path, "DELETE FROM t RETURNING a"), Json::array());
    // Both rows are still there, which proves that neither the DROP in the bound text nor the
    // DELETE took effect. An empty list from those calls would not show that by itself.
    EXPECT_EQ(runSqliteJSON(path, "SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":2}])"));
    EXPECT_EQ(runSqliteJSON(path, "SELECT nonsense FROM"), Json::array());
    EXPECT_EQ(runSqliteJSON(home.home() / "missing.db", "SELECT 1"), Json::array());
    // Opening with SQLite's default flags would create an empty database at this path. Looking for
    // a tool that is not installed must not leave such a file behind.
    EXPECT_FALSE(fs::exists(home.home() / "missing.db"));
}

TEST(SqliteExports, ALockHeldOrAQueryRunningPastTheTimeLimitGivesNothing) {
    HistoryHome home;
    const fs::path path = home.home() / "locked.db";
    Db writer(path);
    writer.exec("CREATE TABLE t(a); INSERT INTO t VALUES (1);");
    // A query that runs for minutes is cut at the limit.
    auto started = std::chrono::steady_clock::now();
    // The recursion has no end condition and max(i) gives no row until it ends, so nothing but the
    // 300 millisecond limit can stop this query.
    EXPECT_EQ(runSqliteJSON(path,
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i) FROM n",
                            {}, std::chrono::milliseconds(300)),
              Json::array());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A writer holding the exclusive lock of a rollback-journal database: waited for until the limit, no longer.
    writer.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO t VALUES (2);");
    // The clock is restarted, so the time spent on the first query does not count towards the wait
    // measured here.
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(runSqliteJSON(path, "SELECT a FROM t", {}, std::chrono::milliseconds(300)), Json::array());
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the reader really waited for the lock and did not give up at
    // once; it sits 50 milliseconds under the limit to allow for timing slack. The upper bound
    // shows that the wait ends.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(5));
    writer.exec("COMMIT;");
}

TEST(SqliteExports, ReadsAWalDatabaseWhileAWriterHoldsItOpen) {
    HistoryHome home;
    const fs::path path = home.home() / ".local/share/opencode/opencode.db";
    Db writer(path);
    // The journal mode is switched before any table exists, so everything below is written through
    // the log, and readers are not blocked by an open write transaction.
    writer.exec("PRAGMA journal_mode = WAL;");
    writer.exec(kOpencodeSchema);
    writer.exec("INSERT INTO session VALUES ('s1', NULL, 1);"
                "INSERT INTO message VALUES ('m1', 's1', 1, '{\"role\":\"user\"}');");
    // Uncommitted work of the writer stays out of the export; the export does not wait for it.
    writer.exec("BEGIN IMMEDIATE; INSERT INTO message VALUES ('m2', 's1', 2, '{}');");
    // Confirms that the export really meets a WAL database with its log beside it. A reader that
    // looked at the main file alone could miss rows that are committed but still in the log.
    ASSERT_TRUE(fs::exists(path.string() + "-wal"));
    const auto files = collectImportCandidates({"opencode-history"});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], (ImportCandidate{"opencode", "opencode-history",
                                         home.support() / "imports/opencode-cache/s1.jsonl"}));
    // Message m1 was committed and appears; m2 belongs to the open transaction and does not. With
    // no part rows, "parts" is an empty list and not a missing key.
    EXPECT_EQ(test::cacheLines(files[0].url), (std::vector<Json>{Json::parse(R"({"id":"m1","message":{"role":"user"},"parts":[]})")}));
    writer.exec("COMMIT;");
}

TEST(SqliteExports, CodeWhaleThreadsBecomeCacheTranscripts) {
    HistoryHome home;
    {
        Db db(home.home() / ".codewhale/state.db");
        db.exec(kCodewhaleSchema);
        // The three threads cover the choice of name: the title when there is one, else the
        // preview, else null. The third message of team/one has a number as role, no content and a
        // text as time, to try the conversions.
        db.exec("INSERT INTO threads VALUES ('team/one', 'openai', 'Title', 'Preview'),"
                "('two', NULL, NULL, 'Only a preview'), ('three', 'x', NULL, NULL);"
                "INSERT INTO messages VALUES ('team/one', 'user', 'hello', 1772600767),"
                "('team/one', 'assistant', 'hi', 1772600768.9), ('team/one', 7, NULL, 'yesterday'),"
                "('two', 'user', 'q', 1772600000), ('three', 'user', 'r', 1772500000);");
    }
    const auto files = collectImportCandidates({"codewhale-history"});
    const fs::path cache = home.support() / "imports/codewhale-cache";
    ASSERT_EQ(files.size(), 3u);
    // Ascending thread id; a "/" in an id becomes "_" in the file name.
    EXPECT_EQ(files[0].url, cache / "team_one.jsonl");
    EXPECT_EQ(files[1].url, cache / "three.jsonl");
    EXPECT_EQ(files[2].url, cache / "two.jsonl");
    EXPECT_EQ(files[0].surface, "codewhale");
    const auto one = test::cacheLines(cache / "team_one.jsonl");
    // One thread_meta line comes first, followed by the thread's three messages.
    ASSERT_EQ(one.size(), 4u);
    EXPECT_EQ(one[0], Json::parse(R"({"type":"thread_meta","thread_id":"team/one","model_provider":"openai","name":"Title"})"));
    // Only a numeric time becomes a timestamp (SQLite orders a text time after every number); a role or content
    // that is not text becomes "".
    EXPECT_EQ(one[1], Json::parse(R"({"type":"message","role":"user","content":"hello","timestamp":"2026-03-04T05:06:07Z"})"));
    // The fraction is cut and not rounded: 1772600768.9 becomes second 08, not 09.
    EXPECT_EQ(one[2], Json::parse(R"({"type":"message","role":"assistant","content":"hi","timestamp":"2026-03-04T05:06:08Z"})"));
    // For an unusable time the timestamp key is left out altogether, while role and content keep
    // their keys with empty text.
    EXPECT_EQ(one[3], Json::parse(R"({"type":"message","role":"","content":""})"));
    // A missing provider is written as null, so the key is present in every thread_meta line
    // checked here.
    EXPECT_EQ(test::cacheLines(cache / "two.jsonl")[0],
              Json::parse(R"({"type":"thread_meta","thread_id":"two","model_provider":null,"name":"Only a preview"})"));
    EXPECT_EQ(test::cacheLines(cache / "three.jsonl")[0],
              Json::parse(R"({"type":"thread_meta","thread_id":"three","model_provider":"x","name":null})"));
}

TEST(SqliteExports, CodeWhaleFallsBackToItsEarlierNameOnlyWhenItsOwnDatabaseIsMissing) {
    HistoryHome home;
    {
        Db old(home.home() / ".deepseek/state.db");
        old.exec(kCodewhaleSchema);
        old.exec("INSERT INTO threads VALUES ('old', 'p', 't', NULL); INSERT INTO messages VALUES ('old','user','x',1);");
    }
    // With just the earlier folder present, its database is read in place of the current one.
    auto files = codewhaleTranscriptURLs(kHistoryExportLimit);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "old.jsonl");
    {
        Db current(home.home() / ".codewhale/state.db");
        current.exec(kCodewhaleSchema);
        current.exec("INSERT INTO threads VALUES ('new', 'p', 't', NULL); INSERT INTO messages VALUES ('new','user','x',1);");
    }
    files = codewhaleTranscriptURLs(kHistoryExportLimit);
    // The earlier database is still on disk, yet its thread is not added: the two are alternatives
    // and are never merged.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "new.jsonl");
}

TEST(SqliteExports, OfSevenHundredThreadsTheFiveHundredWithTheLatestMessagesAreExported) {
    HistoryHome home;
    {
        Db db(home.home() / ".codewhale/state.db");
        db.exec(kCodewhaleSchema);
        // One transaction around the 1400 inserts of the loop. Without it SQLite would commit each
        // statement separately, which is far slower.
        db.exec("BEGIN;");
        // Thread ids ascend while their last messages get older: the newest 500 have the smallest ids... except
        // that thread t650 got a late message, which brings it in and pushes t499 out.
        for (int i = 0; i < 700; ++i) {
            // Zero padding gives ids of equal length, such as t007 and t650, so their text order
            // is their numeric order. Four characters and the terminating zero fit in the buffer.
            char id[8];
            std::snprintf(id, sizeof id, "t%03d", i);
            // The time falls as i grows: t000 has 2000000, t499 has 1999501 and t699 has 1999301.
            db.exec(std::string("INSERT INTO threads VALUES ('") + id + "', 'p', NULL, NULL);"
                    "INSERT INTO messages VALUES ('" + id + "', 'user', 'x', " + std::to_string(2'000'000 - i) + ");");
        }
        // At 3000000 this is the latest message of all, so t650 ranks first and t000 to t498 fill
        // the remaining 499 places. It also shows that a thread is ranked by its latest message
        // and not by its first.
        db.exec("INSERT INTO messages VALUES ('t650', 'assistant', 'late', 3000000); COMMIT;");
    }
    const auto files = codewhaleTranscriptURLs(kHistoryExportLimit);
    ASSERT_EQ(files.size(), 500u);
    std::set<std::string> names;
    for (const auto& f : files) names.insert(f.stem().string());
    EXPECT_TRUE(names.contains("t000"));
    EXPECT_TRUE(names.contains("t498"));
    EXPECT_TRUE(names.contains("t650"));
    // The two exclusions mark the edges: t499 is the thread pushed out, and t651 shows that the
    // late message lifts t650 alone and not its neighbours.
    EXPECT_FALSE(names.contains("t499"));
    EXPECT_FALSE(names.contains("t651"));
    // Written in ascending thread id.
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
}

TEST(SqliteExports, OpenCodeSessionsBecomeCacheTranscriptsWithoutTheirChildren) {
    HistoryHome home;
    const fs::path path = home.home() / ".local/share/opencode/opencode.db";
    {
        Db db(path);
        db.exec(kOpencodeSchema);
        // The data column gets an object, text that is not JSON, NULL, an array and a JSON string,
        // and the parts get NULL and a number. Part p2 is inserted before p1 although p1 is
        // earlier in time, so insertion order would give the wrong result.
        db.exec("INSERT INTO session VALUES ('ses/a', NULL, 1), ('child', 'ses/a', 2), ('b', NULL, 3);"
                "INSERT INTO message VALUES ('m1', 'ses/a', 10, '{\"role\":\"user\",\"n\":1}'),"
                "('m2', 'ses/a', 11, 'not json'), ('m3', 'child', 12, '{}'), ('m4', 'b', 13, NULL),"
                "('m5', 'b', 14, '[1,2]'), ('m6', 'b', 15, '\"a json string\"');"
                "INSERT INTO part VALUES ('p2', 'm1', 'ses/a', 21, '{\"type\":\"text\"}'),"
                "('p1', 'm1', 'ses/a', 20, NULL), ('p3', 'm3', 'child', 22, '{}'), ('p4', 'm2', 'ses/a', 23, 42);");
    }
    const auto files = collectImportCandidates({"opencode-history"});
    const fs::path cache = home.support() / "imports/opencode-cache";
    // Three sessions were stored but two files come back, because the session with a parent is
    // left out together with its message and part.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].url, cache / "b.jsonl");
    EXPECT_EQ(files[1].url, cache / "ses_a.jsonl");
    // Part p1 comes before p2 despite the insertion order. A NULL or a number as data becomes an
    // empty "raw", while text that does not parse is kept unchanged under "raw", so the message is
    // not lost.
    EXPECT_EQ(test::cacheLines(cache / "ses_a.jsonl"),
              (std::vector<Json>{
                  Json::parse(R"({"id":"m1","message":{"role":"user","n":1},"parts":[{"raw":""},{"type":"text"}]})"),
                  Json::parse(R"({"id":"m2","message":{"raw":"not json"},"parts":[{"raw":""}]})")}));
    // An array is accepted as parsed JSON, but a bare JSON string is not: m6 keeps its stored
    // text, quotation marks included, under "raw".
    EXPECT_EQ(test::cacheLines(cache / "b.jsonl"),
              (std::vector<Json>{Json::parse(R"({"id":"m4","message":{"raw":""},"parts":[]})"),
                                 Json::parse(R"({"id":"m5","message":[1,2],"parts":[]})"),
                                 Json::parse(R"({"id":"m6","message":{"raw":"\"a json string\""},"parts":[]})")}));
    // Besides not being returned, a child session must not leave a transcript in the cache.
    EXPECT_FALSE(fs::exists(cache / "child.jsonl"));
}

TEST(SqliteExports, OpenCodeAndKiloKeepTheSessionsWithTheLatestMessages) {
    HistoryHome home;
    // The database path and cache name come from the registry entry, so the test writes where the
    // collector will look. The pointer is used below, hence the ASSERT on it.
    const auto* kilo = SourceRegistry::toolForSource("kilo-history");
    ASSERT_NE(kilo, nullptr);
    {
        Db db(home.home() / kilo->historyPath);
        db.exec(kOpencodeSchema);
        // "a" was created first but spoke last.
        db.exec("INSERT INTO session VALUES ('a', NULL, 1), ('b', NULL, 2), ('c', NULL, 3);"
                "INSERT INTO message VALUES ('ma', 'a', 90, '{}'), ('mb', 'b', 20, '{}'), ('mc', 'c', 30, '{}');");
    }
    const fs::path db = home.home() / kilo->historyPath;
    // The last messages are at 90 for a, 30 for c and 20 for b, so a limit of 2 drops b even
    // though it was created after a. The result is in session id order, not in order of time.
    const auto two = opencodeTranscriptURLs(db, kilo->cacheName, 2);
    const fs::path cache = home.support() / "imports/kilo-cache";
    EXPECT_EQ(two, (std::vector<fs::path>{cache / "a.jsonl", cache / "c.jsonl"}));
    // Going through the collector, the smaller limit no longer applies and b is exported too.
    const auto all = collectImportCandidates({"kilo-history"});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], (ImportCandidate{"kilo", "kilo-history", cache / "a.jsonl"}));
}

TEST(SqliteExports, ASecondExportWithoutChangeWritesNothingButReturnsEveryFile) {
    HistoryHome home;
    {
        Db db(home.home() / ".codewhale/state.db");
        db.exec(kCodewhaleSchema);
        db.exec("INSERT INTO threads VALUES ('a', 'p', 't', NULL), ('b', 'p', 't', NULL);"
                "INSERT INTO messages VALUES ('a','user','x',1), ('b','user','y',2);");
    }
    const auto first = codewhaleTranscriptURLs(kHistoryExportLimit);
    ASSERT_EQ(first.size(), 2u);
    // Setting the files' times far into the past makes any rewrite visible, even one within the
    // same clock tick as the first export.
    for (const auto& file : first) HistoryHome::setTime(file, 1'000'000'000);
    struct stat before {};
    ASSERT_EQ(::stat(first[0].c_str(), &before), 0);

    EXPECT_EQ(codewhaleTranscriptURLs(kHistoryExportLimit), first);
    for (const auto& file : first) EXPECT_EQ(HistoryHome::modifiedAt(file).tv_sec, 1'000'000'000) << file;
    struct stat after {};
    ASSERT_EQ(::stat(first[0].c_str(), &after), 0);
    // The same inode rules out a replacement by renaming a new file over the old one, which a
    // check of the modification time could miss if the time were carried over.
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A changed conversation is written again, and only that one.
    {
        Db db(home.home() / ".codewhale/state.db");
        db.exec("INSERT INTO messages VALUES ('b','assistant','z',3);");
    }
    // The list still names both files, so a caller cannot take it as a list of what changed.
    EXPECT_EQ(codewhaleTranscriptURLs(kHistoryExportLimit), first);
    EXPECT_EQ(HistoryHome::modifiedAt(first[0]).tv_sec, 1'000'000'000);
    EXPECT_NE(HistoryHome::modifiedAt(first[1]).tv_sec, 1'000'000'000);
    // The metadata line and two messages: the file is written anew with its full content, not just
    // the added message.
    EXPECT_EQ(test::cacheLines(first[1]).size(), 3u);
}

TEST(SqliteExports, TheOperatorsSqliteSettingsChangeNothing) {
    HistoryHome home;
    // What the command-line program would have obeyed: another output mode, and a command run at start.
    const fs::path marker = home.home() / "ran";
    // The sqlite3 command-line program reads this file from the home folder at start; the SQLite
    // library does not. CSV output without headers would break parsing of the rows, and the shell
    // command would create the marker.
    home.file(".sqliterc", ".mode csv\n.headers off\n.shell touch " + marker.string() + "\n");
    // HOME has to point at the test's folder, or a command-line sqlite3 would not find the
    // settings file and the test would pass without proving anything.
    test::ScopedEnv realHome("HOME", home.home().string());
    {
        Db db(home.home() / ".codewhale/state.db");
        db.exec(kCodewhaleSchema);
        db.exec("INSERT INTO threads VALUES ('a', 'p', 't', NULL); INSERT INTO messages VALUES ('a','user','x',1);");
    }
    const auto files = codewhaleTranscriptURLs(kHistoryExportLimit);
    ASSERT_EQ(files.size(), 1u);
    // One metadata line and one message, so the rows were read normally. The missing marker below
    // shows that the start command never ran.
    EXPECT_EQ(test::cacheLines(files[0]).size(), 2u);
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace jev
