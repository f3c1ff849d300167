/*
 * Handles the two steps by which a folder is connected: registering stores a checked folder as a
 * pending connection, and confirming activates it with its area, sensitivity and signal filter.
 * Both handlers read a JSON object, pass its text fields through textField() and answer 422 for a
 * value they refuse. The id returned by the first step is the path segment that connectionID()
 * parses in the second.
 */
#include "folder_routes.h"

#include <dirent.h>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>

#include "http_common.h"
#include "store.h"
#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;

namespace {

constexpr const char* kRegisterPath = "/ingest/folder/register";
constexpr const char* kConfirmPath = "/ingest/folder/*/confirm";
// These limits count bytes, not characters, so accented text reaches them sooner.
constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kMaxLabelBytes = 256;
constexpr std::size_t kMaxAreaBytes = 256;

bool hasControlCharacter(const std::string& text) {
    // Unsigned on purpose: where char is signed, the bytes of non-ASCII UTF-8 would be negative
    // and pass for control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// A text field as given, or none when absent or null; a refusal sentence in `problem` when it cannot be taken.
std::optional<std::string> textField(const Json& body, const char* key, std::size_t maxBytes, std::string& problem) {
    const auto it = body.find(key);
    // None with `problem` untouched means absent, none with `problem` filled means refused;
    // callers must look at `problem` to tell the two apart.
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        problem = std::string(key) + " must be a text.";
        return std::nullopt;
    }
    const std::string& value = it->get_ref<const std::string&>();
    if (value.size() > maxBytes || !isUtf8(value) || hasControlCharacter(value)) {
        problem = std::string(key) + " is not a usable text.";
        return std::nullopt;
    }
    return value;
}

// The folder the runtime will read: an absolute path naming a folder that exists and can be listed, taken as
// its canonical path (links and ".." resolved), so that what is kept names the folder that was checked.
std::optional<std::string> readableFolder(const std::string& given) {
    const std::filesystem::path path(given);
    // A relative path would depend on the process's working directory.
    if (!path.is_absolute()) return std::nullopt;
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_directory(canonical, ec) || ec) return std::nullopt;
    // Being a directory does not mean it can be listed, so it is actually opened once to find out.
    DIR* dir = ::opendir(canonical.c_str());
    if (!dir) return std::nullopt;
    ::closedir(dir);
    return canonical.string();
}

// The id segment of "/ingest/folder/<id>/confirm": decimal digits only, above 0.
std::optional<std::int64_t> connectionID(const std::string& requestPath) {
    constexpr std::string_view prefix = "/ingest/folder/";
    // The path must begin with the prefix, as the confirm route's pattern has it; substr throws
    // when the path is shorter. "/ingest/folder/42/confirm" leaves "42/confirm", and cutting at
    // the slash gives "42".
    const std::string_view rest = std::string_view(requestPath).substr(prefix.size());
    const std::string_view digits = rest.substr(0, rest.find('/'));
    // Eighteen digits fit a signed 64-bit integer, whose maximum has nineteen, so from_chars below
    // cannot overflow and its result needs no check.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t id = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), id);
    return id > 0 ? std::optional(id) : std::nullopt;
}

void registerFolder(Store& store, const Request& req, Response& res) {
    Json body;
    if (!readObject(req, res, body)) return;
    std::string problem;
    const auto path = textField(body, "path", kMaxPathBytes, problem);
    const auto label = textField(body, "label", kMaxLabelBytes, problem);
    const auto vault = textField(body, "vault", 32, problem);
    // Comes before the required checks, because a refused field is also none: a numeric path
    // should be told "path must be a text.", not "path is required."
    if (!problem.empty()) return sendError(res, 422, problem);
    if (!path || path->empty()) return sendError(res, 422, "path is required.");
    if (!label || label->empty()) return sendError(res, 422, "label is required.");
    if (vault && *vault != "obsidian") return sendError(res, 422, "vault must be \"obsidian\" when given.");
    const auto folder = readableFolder(*path);
    if (!folder) return sendError(res, 422, "path must name an existing folder that can be read.");
    // The canonical path is stored, not the one given, and the connection stays pending until it
    // is confirmed.
    const std::int64_t id = store.insertFolderConnection(*folder, *label, vault);
    sendJson(res, 200, {{"connection_id", id}, {"status", "pending"}});
}

void confirmFolder(Store& store, const Request& req, Response& res) {
    const auto id = connectionID(req.path);
    // Checked before the body is read, so an unknown id gets 404 whatever the body holds.
    if (!id || !store.folderConnection(*id)) return sendError(res, 404, "No such folder connection.");
    Json body;
    if (!readObject(req, res, body)) return;
    std::string problem;
    const auto area = textField(body, "area", kMaxAreaBytes, problem);
    const auto sensitivity = textField(body, "sensitivity", 32, problem);
    if (!problem.empty()) return sendError(res, 422, problem);
    // Low-signal skipping is on unless the body says false; null counts as absent.
    bool skipLowSignal = true;
    if (const auto skip = body.find("skip_low_signal"); skip != body.end() && !skip->is_null()) {
        if (!skip->is_boolean()) return sendError(res, 422, "skip_low_signal must be true or false.");
        skipLowSignal = skip->get<bool>();
    }
    // The connection was looked up earlier, but activation reports for itself whether it found
    // one, and a false here is also a 404. A missing sensitivity becomes "green", while a missing
    // area is passed on as none.
    if (!store.activateFolderConnection(*id, area, sensitivity.value_or("green"), skipLowSignal))
        return sendError(res, 404, "No such folder connection.");
    sendJson(res, 200, {{"connection_id", *id}, {"status", "active"}});
}

// The application's own key only: a tool's key may not hand the runtime a folder to read.
constexpr const char* kOwnerOnlyDetail = "Only the application may connect a folder.";

}  // namespace

void addFolderRoutes(std::vector<Api::Route>& routes, Store& store) {
    // The handlers copy this pointer and use it on each request, so the store must outlive the
    // routes.
    Store* kept = &store;
    routes.push_back({"POST", kRegisterPath, Api::Access::OwnerKey,
                      [kept](const Request& req, Response& res, const Api::Caller&) { registerFolder(*kept, req, res); },
                      kOwnerOnlyDetail});
    routes.push_back({"POST", kConfirmPath, Api::Access::OwnerKey,
                      [kept](const Request& req, Response& res, const Api::Caller&) { confirmFolder(*kept, req, res); },
                      kOwnerOnlyDetail});
}

}  // namespace jev::runtime
