// What the conversations' search index costs one import, index option by index option: the words of one 48 KB
// transcript put into an FTS5 table in 16 KiB pieces, one transaction per transcript, WAL with synchronous=NORMAL (as
// the runtime stores them), measured by this thread's CPU time so that the figures hold under load. Two texts: the
// sweep benchmark's fixture (one line repeated: few distinct words) and a text of varied words (8,000 made-up words,
// closer to a real conversation). Beside each figure: whether the index still answers what the runtime's search
// asks of it (a word, a phrase, a snippet). Not a test; built on request:
//
//   ninja -C <build> bench_fts_options && <build>/bin/bench_fts_options [--rounds N]
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : "?");
        std::exit(1);
    }
}

// Whether `sql` with `match` bound runs to its end.
bool answers(sqlite3* db, const char* sql, const std::string& match) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_text(q, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    }
    sqlite3_finalize(q);
    return rc == SQLITE_DONE;
}

struct Variant {
    const char* name;
    const char* options;  // after the columns of CREATE VIRTUAL TABLE ... USING fts5(title, body, ...)
    const char* setting;  // an INSERT INTO f(f, rank) setting, or null
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    constexpr std::size_t kDocs = 300, kBytes = 48'000, kPiece = 16'384;
    std::mt19937 random(7);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 8000; ++i) {
        std::string word;
        for (int k = 0, n = 3 + static_cast<int>(random() % 8); k < n; ++k) word += static_cast<char>('a' + random() % 26);
        vocabulary.push_back(word);
    }
    struct Text {
        const char* name;
        std::vector<std::string> docs;
        std::string word, phrase;
    };
    std::vector<Text> texts(2);
    texts[0].name = "fixture";
    texts[0].word = "quoted";
    texts[0].phrase = "\"says something\"";
    texts[1].name = "varied";
    texts[1].word = vocabulary[5];
    texts[1].phrase = "\"" + vocabulary[5] + " " + vocabulary[6] + "\"";
    for (std::size_t d = 0; d < kDocs; ++d) {
        const std::string line = "chat " + std::to_string(d) +
                                 " says something \"quoted\" and \xC3\xBCn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 with a tab\there and "
                                 "more words to fill a line\n";
        std::string fixture, varied;
        while (fixture.size() < kBytes) fixture += line;
        while (varied.size() < kBytes) varied += vocabulary[random() % vocabulary.size()] + (random() % 12 ? " " : "\n");
        texts[0].docs.push_back(std::move(fixture));
        texts[1].docs.push_back(std::move(varied));
    }
    const Variant variants[] = {
        {"as the runtime has it", "tokenize = 'porter unicode61 remove_diacritics 2'", nullptr},
        {"no stemming", "tokenize = 'unicode61 remove_diacritics 2'", nullptr},
        {"detail=column", "tokenize = 'porter unicode61 remove_diacritics 2', detail = column", nullptr},
        {"prefix '2 3'", "tokenize = 'porter unicode61 remove_diacritics 2', prefix = '2 3'", nullptr},
        {"pgsz 8000", "tokenize = 'porter unicode61 remove_diacritics 2'", "'pgsz', 8000"},
        {"automerge 8", "tokenize = 'porter unicode61 remove_diacritics 2'", "'automerge', 8"},
        {"ascii tokenizer", "tokenize = 'ascii'", nullptr},
    };
    const fs::path dir = fs::temp_directory_path() / ("bench-fts-" + std::to_string(::getpid()));
    std::printf("%-24s %-8s %10s   word phrase snippet\n", "index", "text", "ms/import");
    for (const Text& text : texts)
        for (const Variant& v : variants) {
            std::vector<double> perImport;
            bool word = false, phrase = false, snippet = false;
            for (int round = 0; round < rounds; ++round) {
                fs::remove_all(dir);
                fs::create_directories(dir);
                sqlite3* db = nullptr;
                sqlite3_open((dir / "store.db").c_str(), &db);
                exec(db, "PRAGMA journal_mode=WAL");
                exec(db, "PRAGMA synchronous=NORMAL");
                exec(db, "CREATE TABLE piece(id INTEGER PRIMARY KEY, s TEXT NOT NULL)");
                exec(db, std::string("CREATE VIRTUAL TABLE f USING fts5(title, body, ") + v.options + ")");
                if (v.setting) exec(db, std::string("INSERT INTO f(f, rank) VALUES(") + v.setting + ")");
                sqlite3_stmt *insert = nullptr, *piece = nullptr;
                sqlite3_prepare_v3(db, "INSERT INTO f(rowid, title, body) VALUES(?, ?, ?)", -1, SQLITE_PREPARE_PERSISTENT,
                                   &insert, nullptr);
                sqlite3_prepare_v3(db, "INSERT INTO piece(s) VALUES('codex')", -1, SQLITE_PREPARE_PERSISTENT, &piece,
                                   nullptr);
                const double start = cpuMs();
                for (const std::string& doc : text.docs) {
                    exec(db, "BEGIN");
                    for (std::size_t at = 0; at < doc.size(); at += kPiece) {
                        sqlite3_step(piece);
                        sqlite3_reset(piece);
                        sqlite3_bind_int64(insert, 1, sqlite3_last_insert_rowid(db));
                        sqlite3_bind_text(insert, 2, at ? "" : "a title", -1, SQLITE_STATIC);
                        sqlite3_bind_text(insert, 3, doc.data() + at, static_cast<int>(std::min(kPiece, doc.size() - at)),
                                          SQLITE_STATIC);
                        sqlite3_step(insert);
                        sqlite3_reset(insert);
                    }
                    exec(db, "COMMIT");
                }
                perImport.push_back((cpuMs() - start) / static_cast<double>(text.docs.size()));
                word = answers(db, "SELECT rowid FROM f WHERE f MATCH ?1 LIMIT 5", text.word);
                phrase = answers(db, "SELECT rowid FROM f WHERE f MATCH ?1 LIMIT 5", text.phrase);
                snippet = answers(db, "SELECT snippet(f, 1, '[', ']', '...', 24) FROM f WHERE f MATCH ?1 LIMIT 5", text.word);
                sqlite3_finalize(insert);
                sqlite3_finalize(piece);
                sqlite3_close(db);
            }
            std::sort(perImport.begin(), perImport.end());
            std::printf("%-24s %-8s %10.3f   %-4s %-6s %s\n", v.name, text.name, perImport[perImport.size() / 2],
                        word ? "yes" : "NO", phrase ? "yes" : "NO", snippet ? "yes" : "NO");
            std::fflush(stdout);
        }
    fs::remove_all(dir);
    return 0;
}
