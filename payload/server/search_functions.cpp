#include "search_functions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace jev::runtime {

namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// What one query's ranking needs once: each phrase's IDF and the index's mean row length.
struct QueryFigures {
    std::vector<double> idf;
    std::vector<double> frequency;  // per phrase, for the row being ranked
    double meanLength = 1;
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* user) {
    ++*static_cast<sqlite3_int64*>(user);
    return SQLITE_OK;
}

int queryFigures(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_value* counts, QueryFigures** out) {
    auto* figures = static_cast<QueryFigures*>(api->xGetAuxdata(fts, 0));
    if (figures) {
        *out = figures;
        return SQLITE_OK;
    }
    auto owned = std::make_unique<QueryFigures>();
    const int phrases = api->xPhraseCount(fts);
    sqlite3_int64 rows = 0, tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return rc;
    owned->meanLength = rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 1;
    if (owned->meanLength <= 0) owned->meanLength = 1;
    const bool given = sqlite3_value_type(counts) == SQLITE_BLOB &&
                       sqlite3_value_bytes(counts) == static_cast<int>(phrases * sizeof(std::int64_t));
    const auto* bytes = static_cast<const unsigned char*>(given ? sqlite3_value_blob(counts) : nullptr);
    for (int i = 0; i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        if (bytes) {
            std::int64_t n = 0;
            std::memcpy(&n, bytes + i * sizeof n, sizeof n);
            hits = std::clamp<sqlite3_int64>(n, 0, rows);
        } else if ((rc = api->xQueryPhrase(fts, i, &hits, countRow)) != SQLITE_OK) {
            return rc;
        }
        const double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
        owned->idf.push_back(idf > 0 ? idf : 1e-6);
    }
    owned->frequency.assign(static_cast<std::size_t>(phrases), 0);
    figures = owned.release();
    rc = api->xSetAuxdata(fts, figures, [](void* p) { delete static_cast<QueryFigures*>(p); });
    if (rc != SQLITE_OK) return rc;  // xSetAuxdata has freed it
    *out = figures;
    return SQLITE_OK;
}

void rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 1) {
        sqlite3_result_error(context, "jev_bm25 needs the counts of the query's phrases", -1);
        return;
    }
    QueryFigures* figures = nullptr;
    int rc = queryFigures(api, fts, argv[0], &figures);
    // Each phrase's hits in the row, a hit in a column counting that column's weight. (One phrase's position
    // list at a time: xInstCount would first merge them all into one sorted list.)
    for (std::size_t phrase = 0; rc == SQLITE_OK && phrase < figures->frequency.size(); ++phrase) {
        double frequency = 0;
        Fts5PhraseIter at;
        int column = 0, offset = 0;
        rc = api->xPhraseFirst(fts, static_cast<int>(phrase), &at, &column, &offset);
        for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &at, &column, &offset))
            frequency += column + 1 < argc ? sqlite3_value_double(argv[column + 1]) : 1.0;
        figures->frequency[phrase] = frequency;
    }
    int length = 0;
    if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &length);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    double score = 0;
    for (std::size_t i = 0; i < figures->idf.size(); ++i) {
        const double f = figures->frequency[i];
        score += figures->idf[i] * (f * (kK1 + 1)) / (f + kK1 * (1 - kB + kB * length / figures->meanLength));
    }
    sqlite3_result_double(context, -score);
}

// The words a snippet shows, found while the text is read word by word.
struct SnippetWords {
    int first = 0, last = 0;    // the numbers of the words shown, `last` left out
    int next = 0;               // the number of the word being read
    int begin = -1, end = -1;   // the bytes of the words shown
    bool more = false;          // words follow them
};

int snippetWord(void* context, int flags, const char*, int, int start, int end) {
    auto* w = static_cast<SnippetWords*>(context);
    if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
    const int n = w->next++;
    if (n < w->first) return SQLITE_OK;
    if (n >= w->last) {
        w->more = true;
        return SQLITE_DONE;  // read no further
    }
    if (w->begin < 0) w->begin = n == 0 ? 0 : start;  // from the text's start, with what comes before its first word
    w->end = end;
    return SQLITE_OK;
}

void snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc != 3) {
        sqlite3_result_error(context, "jev_snippet takes a column, an ellipsis and a number of words", -1);
        return;
    }
    const int column = sqlite3_value_int(argv[0]);
    const auto* ellipsisText = sqlite3_value_text(argv[1]);
    const std::string ellipsis = ellipsisText ? reinterpret_cast<const char*>(ellipsisText) : "";
    const int words = std::clamp(sqlite3_value_int(argv[2]), 1, 64);
    // The first hit in the column of any phrase (a phrase's hits come in order).
    int firstHit = -1, rc = SQLITE_OK;
    for (int phrase = 0; rc == SQLITE_OK && phrase < api->xPhraseCount(fts); ++phrase) {
        Fts5PhraseIter at;
        int hitColumn = 0, offset = 0;
        rc = api->xPhraseFirst(fts, phrase, &at, &hitColumn, &offset);
        while (rc == SQLITE_OK && hitColumn >= 0 && hitColumn != column) api->xPhraseNext(fts, &at, &hitColumn, &offset);
        if (rc == SQLITE_OK && hitColumn == column && (firstHit < 0 || offset < firstHit)) firstHit = offset;
    }
    const char* text = nullptr;
    int bytes = 0;
    if (rc == SQLITE_OK) rc = api->xColumnText(fts, column, &text, &bytes);
    // A few words before the hit, so that it reads in its place.
    SnippetWords shown;
    shown.first = std::max(0, firstHit - 4);
    shown.last = shown.first + words;
    if (rc == SQLITE_OK && text) rc = api->xTokenize(fts, text, bytes, &shown, snippetWord);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    std::string out;
    if (shown.begin >= 0) {
        if (shown.first > 0) out += ellipsis;
        out.append(text + shown.begin, static_cast<std::size_t>(shown.end - shown.begin));
        if (shown.more) out += ellipsis;
    }
    sqlite3_result_text(context, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

}  // namespace

void registerSearchFunctions(sqlite3* db) {
    fts5_api* fts = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error("full-text search is missing: " + std::string(sqlite3_errmsg(db)));
    sqlite3_bind_pointer(stmt, 1, &fts, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (!fts || fts->xCreateFunction(fts, "jev_bm25", nullptr, rank, nullptr) != SQLITE_OK ||
        fts->xCreateFunction(fts, "jev_snippet", nullptr, snippet, nullptr) != SQLITE_OK)
        throw std::runtime_error("the search's functions could not be registered");
}

std::string phraseCounts(const std::vector<std::int64_t>& counts) {
    std::string bytes(counts.size() * sizeof(std::int64_t), '\0');
    if (!counts.empty()) std::memcpy(bytes.data(), counts.data(), bytes.size());
    return bytes;
}

std::int64_t TermCounts::get(const std::string& index, const std::string& term, const std::function<std::int64_t()>& count) {
    const std::string key = index + '\0' + term;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        auto it = kept_.find(key);
        if (it != kept_.end() && now - it->second.at < kMaxAge) return it->second.count;
    }
    // Counted outside the lock: two searches may count the same term at once, and both answers are right.
    const std::int64_t n = count();
    std::lock_guard lock(mutex_);
    if (kept_.size() >= kMaxKept) kept_.clear();
    kept_[key] = {n, now};
    return n;
}

}  // namespace jev::runtime
