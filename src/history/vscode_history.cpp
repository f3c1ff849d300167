#include "history/vscode_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/paths.h"
#include "app/text.h"
#include "history/history_walk.h"
#include "history/sqlite_exports.h"
#include "platform/regular_file.h"
#include "surfaces/tool_paths.h"

namespace jev {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isArrayOfObjects(const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_object(); });
}

bool hasKind(const Json& record, double kind) {
    const auto found = record.find("kind");
    return found != record.end() && found->is_number() && found->get<double>() == kind;
}

// One log, read once: the replayed requests, the creation time of its first snapshot and the log's own time.
struct SessionLog {
    Json requests = Json::array();
    std::optional<TimePoint> created;
    std::optional<struct timespec> modified;
};

std::optional<SessionLog> readSessionLog(const fs::path& log) {
    ReadProblem problem;
    struct stat info {};
    const int fd = openRegularFile(log, kFileReadLimit, Links::follow, problem, &info);
    if (fd < 0) return std::nullopt;
    std::string text;
    const bool read = readBlocks(
        fd, kFileReadLimit,
        [&](std::string_view block) {
            text.append(block);
            return 0;
        },
        problem);
    ::close(fd);
    if (!read || !isValidUtf8(text)) return std::nullopt;

    SessionLog session;
    session.modified = info.st_mtim;
    bool sawSnapshot = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        Json record = Json::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object()) continue;
        if (hasKind(record, 0)) {
            const auto v = record.find("v");
            const bool isSession = v != record.end() && v->is_object();
            if (!sawSnapshot) {
                sawSnapshot = true;
                if (isSession) {
                    const auto created = v->find("creationDate");
                    if (created != v->end() && created->is_number()) {
                        const double seconds = created->get<double>() / 1000.0;
                        if (historyTimestamp(seconds))
                            session.created = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
                                std::chrono::duration<double>(seconds)));
                    }
                }
            }
            Json* requests = nullptr;
            if (isSession) {
                const auto found = v->find("requests");
                if (found != v->end() && isArrayOfObjects(*found)) requests = &*found;
            }
            session.requests = requests ? std::move(*requests) : Json::array();
        } else if (hasKind(record, 2)) {
            const auto k = record.find("k");
            if (k == record.end() || *k != Json::array({"requests"})) continue;
            const auto v = record.find("v");
            if (v == record.end() || !isArrayOfObjects(*v)) continue;
            for (Json& request : *v) session.requests.push_back(std::move(request));
        }
    }
    return session;
}

// The direct entries of a folder that are not hidden; none when it cannot be listed.
std::vector<fs::path> visibleEntries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.front() != '.') entries.push_back(it->path());
    }
    return entries;
}

void appendLogs(const fs::path& folder, std::vector<fs::path>& logs) {
    for (const fs::path& entry : visibleEntries(folder))
        if (toLowerAscii(entry.extension().string()) == ".jsonl") logs.push_back(entry);
}

// Which of the listed logs a capped rebuild takes: the `limit` changed last, kept in listing order.
std::vector<fs::path> newestLogs(std::vector<fs::path> logs, int limit) {
    const auto cap = static_cast<std::size_t>(std::max(limit, 0));
    if (logs.size() <= cap) return logs;
    std::vector<HistoryFileStamp> stamps;
    stamps.reserve(logs.size());
    for (const fs::path& log : logs) {
        struct stat info {};
        stamps.push_back({::stat(log.c_str(), &info) == 0 ? modificationTime(info) : kDistantPast, log.string()});
    }
    std::vector<fs::path> kept;
    for (std::size_t i : newestPositions(stamps, cap)) kept.push_back(std::move(logs[i]));
    return kept;
}

}  // namespace

bool matchesUuidPattern(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHex(text[i])) return false;
    }
    return true;
}

std::vector<fs::path> vscodeChatSessionFiles() {
    const fs::path home = operatorHomeURL();
    std::vector<fs::path> logs;
    for (const fs::path& workspace : visibleEntries(ToolPaths::url(home, ToolPaths::ToolFile::vscodeWorkspaceStorage)))
        appendLogs(workspace / "chatSessions", logs);
    appendLogs(ToolPaths::url(home, ToolPaths::ToolFile::vscodeEmptyWindowChatSessions), logs);
    return logs;
}

std::vector<fs::path> vscodeTranscriptURLs(int limit) {
    std::vector<fs::path> logs = vscodeChatSessionFiles();
    if (logs.empty()) return {};
    const fs::path folder = historyCacheFolder("vscode-cache");
    std::error_code ec;
    fs::create_directories(folder, ec);

    std::vector<fs::path> written;
    for (const fs::path& log : newestLogs(std::move(logs), limit)) {
        const auto session = readSessionLog(log);
        if (!session) continue;
        const std::string id = log.stem().string();
        std::vector<Json> messages;
        bool prompted = false;
        for (const Json& request : session->requests) {
            std::string prompt;
            if (const auto message = request.find("message"); message != request.end() && message->is_object())
                if (const auto text = message->find("text"); text != message->end() && text->is_string())
                    prompt = trimWhitespaceAndNewlines(text->get_ref<const std::string&>());
            const auto response = request.find("response");
            const std::string answer = vscodeResponseText(response != request.end() ? *response : Json());
            if (!prompt.empty()) {
                messages.push_back({{"type", "message"}, {"role", "user"}, {"content", prompt}});
                prompted = true;
            }
            if (!answer.empty()) messages.push_back({{"type", "message"}, {"role", "assistant"}, {"content", answer}});
        }
        if (messages.empty() || !prompted) continue;
        if (session->created)
            if (auto stamp = historyTimestamp(std::chrono::duration<double>(session->created->time_since_epoch()).count()))
                messages.front()["timestamp"] = *stamp;
        if (session->modified)
            if (auto stamp = historyTimestamp(static_cast<double>(session->modified->tv_sec)))
                messages.back()["timestamp"] = *stamp;

        // A line that cannot be written as JSON (a log whose file name is not UTF-8 gives such a session id) is
        // left out.
        std::vector<std::string> lines;
        const auto add = [&](const Json& line) {
            try {
                lines.push_back(line.dump());
            } catch (const Json::exception&) {
            }
        };
        add(Json{{"type", "thread_meta"}, {"thread_id", id}, {"model_provider", "vscode"}, {"name", nullptr}});
        for (const Json& message : messages) add(message);
        std::string text;
        for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
        const auto file = cacheTranscriptURL(folder, id);
        if (!file || !writeCacheTranscript(*file, text)) continue;
        // The cache file carries the log's time, to the nanosecond.
        if (session->modified) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, *session->modified};
            ::utimensat(AT_FDCWD, file->c_str(), times, 0);
        }
        written.push_back(*file);
    }
    return written;
}

std::optional<std::chrono::system_clock::time_point> vscodeSessionCreationDate(const fs::path& log) {
    const auto session = readSessionLog(log);
    return session ? session->created : std::nullopt;
}

Json vscodeReconstructRequests(const fs::path& log) {
    auto session = readSessionLog(log);
    return session ? std::move(session->requests) : Json::array();
}

std::string vscodeResponseText(const Json& response) {
    if (!isArrayOfObjects(response)) return {};
    std::string text;
    for (const Json& part : response) {
        const auto value = part.find("value");
        if (value != part.end() && value->is_string()) {
            text += value->get_ref<const std::string&>();
        } else if (value != part.end() && value->is_object()) {
            for (const char* key : {"value", "content", "text"}) {
                const auto inner = value->find(key);
                if (inner != value->end() && inner->is_string()) {
                    text += inner->get_ref<const std::string&>();
                    break;
                }
            }
        } else if (const auto content = part.find("content"); content != part.end() && content->is_string()) {
            text += content->get_ref<const std::string&>();
        }
    }
    return trimWhitespaceAndNewlines(text);
}

}  // namespace jev
