#pragma once
// What the store's files share, and nothing else includes: one SQLite connection with the statements it has
// prepared, a statement of its cache, a write transaction, and how the store lends its connections (a reader of the
// pool, or the one writer). Each store_<domain>.cpp holds the queries of one domain over these.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store.h"

namespace jev::runtime {

// The cache's key owns its SQL text: a statement's text may be built for the call (a column list joined in, one
// clause per word) and gone when the call returns. Found by a view of the text, without a copy.
struct SqlTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
};

// One SQLite connection, used by one thread at a time, with the statements it has prepared (by SQL text).
struct StoreConnection {
    sqlite3* db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*, SqlTextHash, std::equal_to<>> statements;

    ~StoreConnection() {
        for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
        if (db) sqlite3_close_v2(db);
    }
};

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

// Laps of the calling thread's processor time, each added to a field of a tally; nothing is read without a tally.
class StepClock {
public:
    using Tally = Store::ImportStepTimes;
    explicit StepClock(Tally* tally) : tally_(tally) {
        if (tally_) last_ = threadMilliseconds();
    }
    void lap(double Tally::*field) {
        if (!tally_) return;
        const double now = threadMilliseconds();
        tally_->*field += now - last_;
        last_ = now;
    }

private:
    static double threadMilliseconds();
    Tally* tally_;
    double last_ = 0;
};

// Runs SQL text of fixed statements; throws with SQLite's reason.
void execSql(sqlite3* db, const char* sql);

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

// Opens a connection to the database (no mutex: each is used by one thread at a time) with a busy wait of 5 s.
// Null, with `error` set, when it cannot.
sqlite3* openConnection(const std::filesystem::path& path, int flags, std::string* error);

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

}  // namespace jev::runtime
