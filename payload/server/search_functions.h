#pragma once
// The search's own functions over the full-text indexes, registered on each connection that searches.
//
//   jev_bm25(<fts table>, <counts>, <weight of column 0>, <weight of column 1>, ...)
//
// BM25 reckoned exactly as the index's own bm25() reckons it, except for where each phrase's document count comes
// from. bm25() counts the rows that hold each phrase of the query by walking the phrase's whole list of rows, on
// every query: for a word in most of 50,000 memories that is milliseconds a word, whether one row is ranked or a
// thousand. jev_bm25() takes the counts from its caller instead, which keeps them for a while (TermCounts): a count
// some seconds old ranks the same, near enough. <counts> is phraseCounts() of the document count of each phrase of
// the query, in the query's order; when it does not hold one count per phrase, the function counts them itself.
//
//   jev_snippet(<fts table>, <column>, <ellipsis>, <tokens>)
//
// About <tokens> words of the column's text from just before the first place a phrase of the query is found there
// (from its start when none is), with <ellipsis> where the text was cut. The index's own snippet() weighs every
// window around every hit, which in a 16 kB piece of a conversation full of common words costs a millisecond;
// this reads the text only as far as the words it shows.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace jev::runtime {

// Registers jev_bm25 and jev_snippet on the connection; throws when the connection has no full-text search.
void registerSearchFunctions(sqlite3* db);

// The <counts> argument of jev_bm25.
std::string phraseCounts(const std::vector<std::int64_t>& counts);

// How many rows of an index hold a term, as last counted, for up to kMaxAge; shared by the store's connections.
class TermCounts {
public:
    static constexpr std::chrono::seconds kMaxAge{60};
    static constexpr std::size_t kMaxKept = 20000;

    // The count of `term` in `index`, from `count()` when not known or too old.
    std::int64_t get(const std::string& index, const std::string& term, const std::function<std::int64_t()>& count);

private:
    struct Kept {
        std::int64_t count;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Kept> kept_;
};

}  // namespace jev::runtime
