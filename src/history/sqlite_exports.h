#pragma once
// The tools that keep their chats in a SQLite database (CodeWhale, OpenCode, and the registry tools, which use
// OpenCode's layout): their conversations are exported as cache transcripts, one JSON-lines file per
// conversation under support/imports/<cache name>/, which the importers then send like any other transcript.
// The databases are only ever read: opened read-only, in this process, every value from outside bound as a
// parameter.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev {

// How many conversations one export (and every other capped history reader) takes at most: the newest ones.
inline constexpr int kHistoryExportLimit = 500;
inline constexpr std::chrono::milliseconds kSqliteQueryTimeLimit{20000};

// A value bound to a query's numbered parameter (?1, ?2, ... in the order given).
using SqliteParameter = std::variant<std::int64_t, std::string>;

// Runs one query on the database, read-only, and answers its rows as a JSON array of objects from column name to
// value (text as a string, integers and reals as numbers, null as null; a blob as text). Never fails: a database
// that is not a regular file or cannot be opened, a query that cannot be prepared or stepped, a lock held past the time limit, a query
// still running at the time limit: an empty array. The operator's sqlite settings play no part.
nlohmann::json runSqliteJSON(const std::filesystem::path& db, std::string_view query,
                             const std::vector<SqliteParameter>& parameters = {},
                             std::chrono::milliseconds timeLimit = kSqliteQueryTimeLimit);

// support/imports/<cacheName>. Not created here.
std::filesystem::path historyCacheFolder(std::string_view cacheName);
// The cache transcript of one conversation: <folder>/<id with every "/" as "_">.jsonl; none for an id that
// cannot name a file (it holds a NUL byte).
std::optional<std::filesystem::path> cacheTranscriptURL(const std::filesystem::path& folder,
                                                        std::string_view conversationID);
// Puts `bytes` into the cache file (atomically, 0600) unless it already holds exactly these bytes: an unchanged
// conversation leaves its file, and so its modification time, alone. True when the file holds the bytes after.
bool writeCacheTranscript(const std::filesystem::path& file, std::string_view bytes);
// The "timestamp" text of a message time given in seconds since 1970; none when it is not a finite time within
// the years 1 to 9999.
std::optional<std::string> historyTimestamp(double secondsSince1970);

// The first of ~/.codewhale/state.db and ~/.deepseek/state.db that exists; ~/.local/share/opencode/opencode.db
// when it exists.
std::optional<std::filesystem::path> codewhaleStateDB();
std::optional<std::filesystem::path> opencodeDB();

// Exports the `limit` CodeWhale threads with the latest messages into "codewhale-cache" (ascending thread id),
// answering the cache files that hold them.
std::vector<std::filesystem::path> codewhaleTranscriptURLs(int limit);
// Exports the `limit` top-level sessions with the latest messages of an OpenCode-layout database into
// support/imports/<cacheName> (ascending session id), answering the cache files that hold them. A missing
// database gives none.
std::vector<std::filesystem::path> opencodeTranscriptURLs(const std::filesystem::path& db, std::string_view cacheName,
                                                          int limit);

}  // namespace jev
