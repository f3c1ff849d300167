#include "history/sqlite_exports.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "app/files.h"
#include "app/iso_time.h"
#include "app/paths.h"
#include "app/text.h"
#include "platform/regular_file.h"
#include "surfaces/tool_paths.h"

namespace jev {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Text from a database as valid UTF-8: bytes that are not become U+FFFD, as they do when a tool's output is
// decoded as text.
std::string asText(const unsigned char* bytes, int length) {
    if (!bytes || length <= 0) return {};
    std::string_view raw(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    if (isValidUtf8(raw)) return std::string(raw);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<std::int32_t>(raw.size())))
        .toUTF8String(out);
    return out;
}

struct Connection {
    sqlite3* handle = nullptr;
    sqlite3_stmt* statement = nullptr;
    ~Connection() {
        sqlite3_finalize(statement);
        sqlite3_close_v2(handle);
    }
};

// A lock held by a writer is waited for, a little at a time, until the time limit; a query still running then
// is interrupted.
int waitWhileBusy(void* deadline, int) {
    if (Clock::now() >= *static_cast<Clock::time_point*>(deadline)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

int pastDeadline(void* deadline) { return Clock::now() >= *static_cast<Clock::time_point*>(deadline) ? 1 : 0; }

Json columnValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
        case SQLITE_FLOAT: return sqlite3_column_double(statement, column);
        case SQLITE_NULL: return nullptr;
        default: {
            const unsigned char* text = sqlite3_column_text(statement, column);
            return asText(text, sqlite3_column_bytes(statement, column));
        }
    }
}

// The stored text made into JSON: a text that parses as a JSON object or array is used as it is; anything else is
// {"raw": the text} (the empty text for a value that is not text).
Json embedded(const Json& value) {
    if (!value.is_string()) return Json{{"raw", ""}};
    const std::string& text = value.get_ref<const std::string&>();
    Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_discarded() && (parsed.is_object() || parsed.is_array())) return parsed;
    return Json{{"raw", text}};
}

std::optional<std::string> serialised(const Json& line) {
    try {
        return line.dump();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

// Rows grouped by a string column, groups in the order in which they first appear.
struct Groups {
    std::vector<std::string> order;
    std::map<std::string, std::vector<const Json*>> rows;
    void add(const std::string& key, const Json* row) {
        auto [it, added] = rows.try_emplace(key);
        if (added) order.push_back(key);
        it->second.push_back(row);
    }
};

void ensureFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
}

}  // namespace

Json runSqliteJSON(const fs::path& db, std::string_view query, const std::vector<SqliteParameter>& parameters,
                   std::chrono::milliseconds timeLimit) {
    Clock::time_point deadline = Clock::now() + timeLimit;
    // SQLite opens the file itself and would wait forever on a fifo: only a regular file is handed to it.
    struct stat info {};
    if (::stat(db.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Json::array();
    Connection c;
    // No URI interpretation: the path is a file name and nothing else.
    if (sqlite3_open_v2(db.c_str(), &c.handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return Json::array();
    sqlite3_extended_result_codes(c.handle, 1);
    sqlite3_busy_handler(c.handle, waitWhileBusy, &deadline);
    sqlite3_progress_handler(c.handle, 1000, pastDeadline, &deadline);
    if (sqlite3_exec(c.handle, "PRAGMA query_only = 1", nullptr, nullptr, nullptr) != SQLITE_OK) return Json::array();
    if (sqlite3_prepare_v2(c.handle, query.data(), static_cast<int>(query.size()), &c.statement, nullptr) !=
            SQLITE_OK ||
        !c.statement)
        return Json::array();
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        int bound = SQLITE_OK;
        if (const auto* number = std::get_if<std::int64_t>(&parameters[i]))
            bound = sqlite3_bind_int64(c.statement, index, *number);
        else {
            const std::string& text = std::get<std::string>(parameters[i]);
            bound = sqlite3_bind_text(c.statement, index, text.data(), static_cast<int>(text.size()),
                                      SQLITE_TRANSIENT);
        }
        if (bound != SQLITE_OK) return Json::array();
    }
    Json rows = Json::array();
    const int columns = sqlite3_column_count(c.statement);
    for (;;) {
        const int step = sqlite3_step(c.statement);
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) return Json::array();
        Json row = Json::object();
        for (int column = 0; column < columns; ++column) {
            const char* name = sqlite3_column_name(c.statement, column);
            row[name ? asText(reinterpret_cast<const unsigned char*>(name), static_cast<int>(std::strlen(name)))
                     : std::string()] = columnValue(c.statement, column);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

fs::path historyCacheFolder(std::string_view cacheName) {
    return applicationSupportURL() / "imports" / std::string(cacheName);
}

std::optional<fs::path> cacheTranscriptURL(const fs::path& folder, std::string_view conversationID) {
    if (conversationID.find('\0') != std::string_view::npos) return std::nullopt;
    std::string name(conversationID);
    for (char& c : name)
        if (c == '/') c = '_';
    return folder / (name + ".jsonl");
}

bool writeCacheTranscript(const fs::path& file, std::string_view bytes) {
    // A file larger than the new text is refused by the ceiling and so counts as changed.
    const auto held = readRegularFile(file, bytes.size(), Links::refuse);
    if (held && *held == bytes) return true;
    return writeFileAtomic(file, bytes, 0600);
}

std::optional<std::string> historyTimestamp(double secondsSince1970) {
    // 0001-01-01 to 9999-12-31: what an ISO 8601 date of four year digits can say.
    if (!std::isfinite(secondsSince1970) || secondsSince1970 < -62135596800.0 || secondsSince1970 >= 253402300800.0)
        return std::nullopt;
    const auto when = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(std::floor(secondsSince1970))));
    return iso8601(when);
}

std::optional<fs::path> codewhaleStateDB() {
    const fs::path home = operatorHomeURL();
    for (const auto file : {ToolPaths::ToolFile::codewhaleStateDB, ToolPaths::ToolFile::deepseekStateDB}) {
        std::error_code ec;
        const fs::path db = ToolPaths::url(home, file);
        if (fs::exists(db, ec)) return db;
    }
    return std::nullopt;
}

std::optional<fs::path> opencodeDB() {
    std::error_code ec;
    const fs::path db = ToolPaths::url(operatorHomeURL(), ToolPaths::ToolFile::opencodeDB);
    if (fs::exists(db, ec)) return db;
    return std::nullopt;
}

std::vector<fs::path> codewhaleTranscriptURLs(int limit) {
    const auto db = codewhaleStateDB();
    if (!db) return {};
    // The threads with the latest messages, then their messages in ascending thread id and time.
    static constexpr std::string_view kQuery =
        "WITH chosen(thread_id) AS ("
        "SELECT m.thread_id FROM messages m JOIN threads t ON t.id = m.thread_id "
        "GROUP BY m.thread_id ORDER BY MAX(m.created_at) DESC, m.thread_id DESC LIMIT ?1) "
        "SELECT m.thread_id AS thread_id, m.role AS role, m.content AS content, m.created_at AS created_at, "
        "t.model_provider AS model_provider, COALESCE(t.title, t.preview) AS title "
        "FROM messages m JOIN threads t ON t.id = m.thread_id "
        "WHERE m.thread_id IN chosen ORDER BY m.thread_id, m.created_at";
    const Json rows = runSqliteJSON(*db, kQuery, {std::int64_t{limit}});
    if (rows.empty()) return {};

    Groups threads;
    for (const Json& row : rows) {
        const auto id = row.find("thread_id");
        if (id != row.end() && id->is_string()) threads.add(id->get<std::string>(), &row);
    }
    const fs::path folder = historyCacheFolder("codewhale-cache");
    ensureFolder(folder);

    std::vector<fs::path> written;
    int taken = 0;
    for (const std::string& id : threads.order) {
        if (taken++ >= limit) break;
        const auto& messages = threads.rows[id];
        const Json& first = *messages.front();
        std::vector<std::string> lines;
        const Json meta = {{"type", "thread_meta"},
                           {"thread_id", id},
                           {"model_provider", first.value("model_provider", Json())},
                           {"name", first.value("title", Json())}};
        if (auto text = serialised(meta)) lines.push_back(std::move(*text));
        for (const Json* row : messages) {
            Json line = {{"type", "message"}, {"role", ""}, {"content", ""}};
            if (auto role = row->find("role"); role != row->end() && role->is_string()) line["role"] = *role;
            if (auto content = row->find("content"); content != row->end() && content->is_string())
                line["content"] = *content;
            if (auto created = row->find("created_at"); created != row->end() && created->is_number())
                if (auto stamp = historyTimestamp(created->get<double>())) line["timestamp"] = *stamp;
            if (auto text = serialised(line)) lines.push_back(std::move(*text));
        }
        const auto file = cacheTranscriptURL(folder, id);
        if (file && writeCacheTranscript(*file, joinLines(lines))) written.push_back(*file);
    }
    return written;
}

std::vector<fs::path> opencodeTranscriptURLs(const fs::path& db, std::string_view cacheName, int limit) {
    std::error_code ec;
    if (!fs::exists(db, ec)) return {};
    // The top-level sessions (no parent) with the latest messages.
    static constexpr std::string_view kChosen =
        "WITH chosen(id) AS ("
        "SELECT m.session_id FROM message m JOIN session s ON s.id = m.session_id WHERE s.parent_id IS NULL "
        "GROUP BY m.session_id ORDER BY MAX(m.time_created) DESC, m.session_id DESC LIMIT ?1) ";
    const std::string messagesQuery = std::string(kChosen) +
                                      "SELECT id, session_id, data FROM message WHERE session_id IN chosen "
                                      "ORDER BY session_id, time_created, id";
    const std::string partsQuery = std::string(kChosen) +
                                   "SELECT message_id, session_id, data FROM part WHERE session_id IN chosen "
                                   "ORDER BY session_id, time_created, id";
    const Json messages = runSqliteJSON(db, messagesQuery, {std::int64_t{limit}});
    if (messages.empty()) return {};
    const Json parts = runSqliteJSON(db, partsQuery, {std::int64_t{limit}});

    std::map<std::string, Json> partsByMessage;
    for (const Json& part : parts) {
        const auto id = part.find("message_id");
        if (id == part.end() || !id->is_string()) continue;
        auto [it, added] = partsByMessage.try_emplace(id->get<std::string>(), Json::array());
        const auto data = part.find("data");
        it->second.push_back(embedded(data != part.end() ? *data : Json()));
    }

    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> lines;
    for (const Json& message : messages) {
        const auto session = message.find("session_id");
        const auto id = message.find("id");
        if (session == message.end() || !session->is_string() || id == message.end() || !id->is_string()) continue;
        const auto data = message.find("data");
        const auto found = partsByMessage.find(id->get<std::string>());
        const Json line = {{"id", *id},
                           {"message", embedded(data != message.end() ? *data : Json())},
                           {"parts", found != partsByMessage.end() ? found->second : Json::array()}};
        auto text = serialised(line);
        if (!text) continue;
        auto [it, added] = lines.try_emplace(session->get<std::string>());
        if (added) order.push_back(it->first);
        it->second.push_back(std::move(*text));
    }

    const fs::path folder = historyCacheFolder(cacheName);
    ensureFolder(folder);
    std::vector<fs::path> written;
    for (const std::string& session : order) {
        const auto file = cacheTranscriptURL(folder, session);
        if (file && writeCacheTranscript(*file, joinLines(lines[session]))) written.push_back(*file);
    }
    return written;
}

}  // namespace jev
