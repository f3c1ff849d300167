#pragma once
// Shared helpers of the runtime server's tests: request headers, direct reads of the server's database to
// prove what a request did or did not write, and a wait for the reading of imported material.
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "support/progress_wait.h"
#include "support/runtime_server.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace jev::test {

inline HeaderList jsonHeaders(const std::string& cookie = "") {
    HeaderList h = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    if (!cookie.empty()) h.emplace_back("Cookie", cookie);
    return h;
}

inline HeaderList bearerHeaders(const std::string& token) {
    return {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
}

inline std::filesystem::path runtimeDatabase(const std::filesystem::path& dataDir) {
    return dataDir / "jev.sqlite3";
}

// Every row of a query, each column as text ("" for NULL).
inline std::vector<std::vector<std::string>> queryRuntimeDb(const std::filesystem::path& dataDir,
                                                            const std::string& sql, bool write = false) {
    sqlite3* db = nullptr;
    int flags = write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(runtimeDatabase(dataDir).c_str(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open the runtime database");
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        std::string why = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("bad query: " + why);
    }
    std::vector<std::vector<std::string>> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            auto text = reinterpret_cast<const char*>(sqlite3_column_blob(stmt, i));
            row.emplace_back(text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))) : "");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rc != SQLITE_DONE) throw std::runtime_error("query failed");
    return rows;
}

inline long countRuntimeRows(const std::filesystem::path& dataDir, const std::string& table) {
    return std::stol(queryRuntimeDb(dataDir, "SELECT count(*) FROM " + table)[0][0]);
}

// Takes a store back to schema 2, before it had search indexes: what a runtime of that time left behind.
inline void undoSearchSchema(const std::filesystem::path& dataDir) {
    for (const char* sql : {"DROP TRIGGER memory_fts_insert", "DROP TRIGGER memory_fts_delete", "DROP TRIGGER memory_fts_update",
                            "DROP TABLE memory_fts", "DROP TABLE chat_fts", "DROP TABLE chat_piece", "DROP TABLE search_backfill",
                            "DROP INDEX memory_source_ref", "ALTER TABLE memory DROP COLUMN source_surface",
                            "ALTER TABLE chat_session DROP COLUMN indexed", "PRAGMA user_version = 2"})
        queryRuntimeDb(dataDir, sql, true);
}

// A key row of a tool without a usable secret (only its state counts), straight into the runtime's database.
inline void insertToolKeyRow(const std::filesystem::path& dataDir, const std::string& surface, const std::string& kind,
                             const std::string& createdAt, const std::string& revokedAt = "") {
    static int serial = 0;
    queryRuntimeDb(dataDir,
                   "INSERT INTO api_key(account_id, key_id, salt, secret_hash, surface, kind, mode, created_at, "
                   "revoked_at) VALUES((SELECT id FROM account LIMIT 1), 'test-key-" + std::to_string(++serial) +
                       "', 'aa', 'bb', '" + surface + "', '" + kind + "', 'full', '" + createdAt + "', " +
                       (revokedAt.empty() ? std::string("NULL") : "'" + revokedAt + "'") + ")",
                   true);
}

// The reading of imported material, watched through its status until it is in `phase` (or has failed), for as
// long as its phase or counts move: the status it came to, and how the wait ended.
struct ReadingWait {
    nlohmann::json status;
    ProgressWait wait;
};
inline ReadingWait waitForReading(const RuntimeServer& server, const std::string& cookie, const std::string& phase) {
    ReadingWait out;
    out.wait = waitOnProgress([&] {
        out.status = server.request("GET", "/ingest/extraction-status", "", jsonHeaders(cookie)).json();
        const std::string now = out.status.is_object() ? out.status.value("phase", "") : "";
        nlohmann::json moving = nlohmann::json::object();
        for (const char* key : {"phase", "running", "done", "written", "failed", "pending", "read"})
            if (out.status.contains(key)) moving[key] = out.status[key];
        return ProgressLook{now == phase || now == "error", moving.dump()};
    });
    return out;
}

}  // namespace jev::test
