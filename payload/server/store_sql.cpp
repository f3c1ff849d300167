/*
 * Prepares and caches statements per connection, opens connections, and turns SQLite's error codes
 * into exceptions, except in openConnection, which reports through its return value.
 */
#include "store_sql.h"

#include <time.h>

namespace jev::runtime {

Stmt::Stmt(StoreConnection& conn, const char* sql) : db_(conn.db) {
    auto it = conn.statements.find(std::string_view(sql));
    if (it != conn.statements.end()) {
        // Two live Stmt objects with the same SQL on one connection share this statement, and the
        // end of either resets both.
        stmt_ = it->second;
        return;
    }
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("SQL prepare failed: ") + sqlite3_errmsg(db_));
    }
    // Cached only after a successful prepare; the connection finalizes it.
    conn.statements.emplace(sql, stmt_);
}

double StepClock::threadMilliseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void execSql(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw std::runtime_error("SQL failed: " + why);
    }
}

sqlite3* openConnection(const std::filesystem::path& path, int flags, std::string* error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        if (error) *error = "cannot open the database: " + std::string(db ? sqlite3_errmsg(db) : "out of memory");
        // SQLite can hand back a handle even when opening fails, so it is closed, after its
        // message was read.
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    return db;
}

}  // namespace jev::runtime
