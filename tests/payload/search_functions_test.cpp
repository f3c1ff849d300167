// The search's own functions over a full-text index in memory: the ranking is the index's own bm25() whenever the
// counts it is given are the true ones (and stays a number when they are stale), and a snippet shows the words from
// just before the first hit. And the store's statement cache: a statement's text finds its statement again,
// whatever became of the buffer it first came in.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "server/memory_search.h"
#include "server/search_functions.h"
#include "server/store_sql.h"

namespace jev::runtime {
namespace {

class SearchIndexInMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        registerSearchFunctions(db_);
        exec("CREATE VIRTUAL TABLE t USING fts5(title, body, tokenize = 'porter unicode61 remove_diacritics 2')");
    }
    void TearDown() override { sqlite3_close(db_); }

    void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_); }
    void add(const std::string& title, const std::string& body) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO t(title, body) VALUES(?, ?)", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, body.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    }
    std::int64_t count(const std::string& term) {
        return column<std::int64_t>("SELECT count(*) FROM t WHERE t MATCH ?", fullTextQuery({term}, false), "");
    }
    // The first column of each row of the query, ?1 bound to `match`, ?2 to `blob`.
    template <class T>
    std::vector<T> columns(const std::string& sql, const std::string& match, const std::string& blob) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        sqlite3_bind_text(s, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_bind_parameter_count(s) > 1) sqlite3_bind_blob(s, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        std::vector<T> out;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            if constexpr (std::is_same_v<T, std::string>)
                out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            else if constexpr (std::is_same_v<T, double>)
                out.push_back(sqlite3_column_double(s, 0));
            else
                out.push_back(sqlite3_column_int64(s, 0));
        }
        EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_);
        sqlite3_finalize(s);
        return out;
    }
    template <class T>
    T column(const std::string& sql, const std::string& match, const std::string& blob) {
        const auto all = columns<T>(sql, match, blob);
        return all.empty() ? T() : all.front();
    }

    sqlite3* db_ = nullptr;
};

TEST_F(SearchIndexInMemory, TheRankIsTheIndexsOwnBm25GivenTheTrueCounts) {
    add("Garden plan", "Tomatoes by the south wall; water the tomatoes every second morning in July.");
    add("", "The build cache misses after the source folder is renamed; set the base folder.");
    add("Trip", "Book the night train to Vienna and the garden tour in Schönbrunn.");
    add("Watering", "Water deeply, mulch the beds, and water again when the soil is dry.");
    add("Notes", "Nothing about gardens here, only the build and the cache and the folder again.");
    const std::vector<std::vector<std::string>> queries = {
        {"water"}, {"garden"}, {"the"}, {"build", "cache"}, {"watering", "tomatoes"}, {"schonbrunn"}, {"folder", "nowhere"},
    };
    for (const auto& terms : queries) {
        for (bool anyTerm : {false, true}) {
            const std::string match = fullTextQuery(terms, anyTerm);
            std::vector<std::int64_t> counts;
            for (const auto& term : terms) counts.push_back(count(term));
            const auto own = columns<double>("SELECT bm25(t, 3.0, 1.0) FROM t WHERE t MATCH ?1 ORDER BY rowid", match, "");
            const auto given = columns<double>("SELECT jev_bm25(t, ?2, 3.0, 1.0) FROM t WHERE t MATCH ?1 ORDER BY rowid", match,
                                               phraseCounts(counts));
            // Counts that do not fit the query are counted again, as bm25() counts them.
            const auto counted = columns<double>("SELECT jev_bm25(t, ?2, 3.0, 1.0) FROM t WHERE t MATCH ?1 ORDER BY rowid", match,
                                                 phraseCounts({1}) + "x");
            ASSERT_EQ(given.size(), own.size()) << match;
            ASSERT_EQ(counted.size(), own.size()) << match;
            for (std::size_t i = 0; i < own.size(); ++i) {
                EXPECT_NEAR(given[i], own[i], 1e-9) << match << " row " << i;
                EXPECT_NEAR(counted[i], own[i], 1e-9) << match << " row " << i;
            }
        }
    }
    // Counts from before rows were deleted may exceed the rows: the rank stays a number.
    for (double rank : columns<double>("SELECT jev_bm25(t, ?2) FROM t WHERE t MATCH ?1", "\"water\"", phraseCounts({1000})))
        EXPECT_TRUE(std::isfinite(rank));
}

TEST_F(SearchIndexInMemory, ASnippetShowsTheWordsFromJustBeforeTheFirstHit) {
    std::string numbered;
    for (int i = 0; i < 60; ++i) numbered += (i ? " w" : "w") + std::to_string(i);
    const struct {
        std::string title, body, query;
        int words;
        std::string snippet;
    } rows[] = {
        {"", "alpha beta gamma delta", "gamma", 24, "alpha beta gamma delta"},
        {"", numbered, "w30", 5, "\xE2\x80\xA6w26 w27 w28 w29 w30\xE2\x80\xA6"},
        {"", numbered, "w2", 5, "w0 w1 w2 w3 w4\xE2\x80\xA6"},
        {"", numbered, "w59", 8, "\xE2\x80\xA6w55 w56 w57 w58 w59"},
        // The earliest hit of any word of the query.
        {"", numbered, "w40 OR w12", 3, "\xE2\x80\xA6w8 w9 w10\xE2\x80\xA6"},
        // A hit only in the title: the text from its start.
        {"Lighthouse", "Ann wants to see it at sunset in June", "lighthouse", 4, "Ann wants to see\xE2\x80\xA6"},
        // What comes before the first word, and the word as the text has it (the query's is stemmed).
        {"", "\"Runs\" every morning, rain or shine.", "running", 24, "\"Runs\" every morning, rain or shine"},
        {"", "Ein Café in Wien, am Graben", "cafe", 3, "Ein Café in\xE2\x80\xA6"},
    };
    for (const auto& row : rows) {
        exec("DELETE FROM t");
        add(row.title, row.body);
        const std::string match = row.query.find(" OR ") == std::string::npos ? fullTextQuery({row.query}, false) : row.query;
        EXPECT_EQ(column<std::string>("SELECT jev_snippet(t, 1, '\xE2\x80\xA6', " + std::to_string(row.words) + ") FROM t WHERE t MATCH ?1",
                                      match, ""),
                  row.snippet)
            << row.query;
    }
}

// The number of statements prepared on a connection.
int preparedStatements(sqlite3* db) {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) ++n;
    return n;
}

TEST(StoreStatements, AStatementsTextFindsItAgainWhateverBecameOfTheBufferItCameIn) {
    StoreConnection c;
    ASSERT_EQ(sqlite3_open(":memory:", &c.db), SQLITE_OK);
    std::string sql = "SELECT 1";  // a text built for the call
    {
        Stmt s(c, sql.c_str());
        ASSERT_TRUE(s.step());
    }
    // Its buffer now holds another text, as a freed buffer taken again would.
    sql.assign("SELECT 9");
    for (int round = 0; round < 5; ++round) {
        Stmt s(c, "SELECT 1");
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.integer(0), 1);
    }
    EXPECT_EQ(preparedStatements(c.db), 1) << "a text is prepared once";
}

}  // namespace
}  // namespace jev::runtime
