/*
 * Registers the HTTP handlers that write backup archives, list the backups folder, and make and
 * confirm the runtime's recovery key. A write checks the request, adds the stored recovery opener
 * when a password is given, finds the folder from the .env and hands the rest to writeBackup. The
 * recovery record is JSON text under one store config key: minting replaces it, confirming marks
 * it saved, and later sealed backups read it. Confirming needs an earlier minting.
 */
#include "backup_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>

#include "backup_archive.h"
#include "env_file.h"
#include "http_common.h"
#include "store.h"
#include "util.h"

namespace jev::runtime {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;

namespace {

constexpr std::size_t kMaxSecretBytes = 4096;

// A text field, "" when absent; false (with the answer sent) when it is there but not a usable text.
bool secretField(const Json& body, const char* key, std::string& out, Response& res) {
    auto it = body.find(key);
    // A JSON null counts as absent. `out` is left untouched, so the caller's empty default stands
    // for "not given".
    if (it == body.end() || it->is_null()) return true;
    if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxSecretBytes) {
        sendError(res, 422, std::string(key) + " must be a text of at most 4096 bytes.");
        return false;
    }
    out = it->get<std::string>();
    return true;
}

constexpr const char* kRecoveryConfigKey = "backup_recovery_opener";

// What the runtime keeps of its recovery key: {form, salt, public, set_at, saved, saved_at}; null for none.
Json recoveryRecord(Store& store) {
    const auto config = store.config();
    auto it = config.find(kRecoveryConfigKey);
    if (it == config.end()) return nullptr;
    // Parsing without exceptions turns unreadable text into a discarded value, which is no object,
    // so a damaged record reads as no key: the GET route then answers "make" and backups are
    // sealed without this opener.
    Json record = Json::parse(it->second, nullptr, false);
    return record.is_object() ? record : Json();
}

}  // namespace

// The handlers keep a reference to `store`, so it must outlive the routes; the path and the
// mutexes are captured by value and live as long as the handlers.
void addBackupRoutes(std::vector<Api::Route>& routes, Store& store, fs::path envFile) {
    // One backup at a time: two at once would only double the work and the disk.
    auto writing = std::make_shared<std::mutex>();
    routes.push_back({"POST", "/jev/backups", Api::Access::Session,
                      [&store, envFile, writing](const Request& req, Response& res, const Api::Caller&) {
        Json body;
        if (!readObject(req, res, body)) return;
        BackupRequest request;
        // The || stops at the first field that fails, so a second error answer is not written over
        // the first.
        if (!secretField(body, "password", request.password, res) ||
            !secretField(body, "recovery_key", request.recoveryKey, res))
            return;
        for (const char* key : {"settings", "onboarding", "app_preferences"}) {
            auto it = body.find(key);
            if (it == body.end() || it->is_null()) continue;
            if (!it->is_object()) {
                sendError(res, 422, std::string(key) + " must be an object.");
                return;
            }
        }
        request.settings = body.value("settings", Json::object());
        request.onboarding = body.value("onboarding", Json::object());
        request.appPreferences = body.value("app_preferences", Json::object());
        request.now = epochNow();
        if (!request.recoveryKey.empty()) request.recoveryKeySetAt = isoTime(request.now);
        // The runtime's own recovery key opens every sealed backup written after it was made.
        if (Json record = recoveryRecord(store); record.is_object() && !request.password.empty()) {
            request.recoveryOpener = record;
            // The archive header has room for one recovery_key_set_at. When the request brings its
            // own recovery key, that key's time stays; otherwise the stored key's time is used.
            if (request.recoveryKey.empty()) request.recoveryKeySetAt = record.value("set_at", "");
        }
        // Loaded on each request, so an edited JEV_BACKUP_LOCATION counts from the next backup on.
        auto env = EnvFile::load(envFile);
        const fs::path folder = backupsFolder(env ? &*env : nullptr, store.folder());
        std::lock_guard<std::mutex> lock(*writing);
        BackupWritten written = writeBackup(store.folder(), env ? &*env : nullptr, folder, request);
        // An empty path is the sign of failure; `error` then gives the reason to both the log and
        // the caller.
        if (written.path.empty()) {
            logLine("backup not written: " + written.error);
            sendError(res, 500, "The backup could not be written: " + written.error + ".");
            return;
        }
        logLine("backup written: " + written.path.filename().string() + (request.password.empty() ? "" : " (sealed)"));
        sendJson(res, 201, Json{{"file", written.path.filename().string()},
                                {"path", written.path.string()},
                                {"bytes", written.bytes},
                                {"sealed", !request.password.empty()}});
    }});
    // The recovery key: owed "make" while none was made, "unsaved" until the operator says it was saved, then
    // "none". A key is shown once, in the answer that makes it; the runtime keeps only its public opener.
    auto minting = std::make_shared<std::mutex>();
    routes.push_back({"GET", "/jev/backups/recovery-key", Api::Access::Session,
                      [&store](const Request&, Response& res, const Api::Caller&) {
        const Json record = recoveryRecord(store);
        if (!record.is_object()) {
            sendJson(res, 200, Json{{"owed", "make"}});
            return;
        }
        const bool saved = record.value("saved", false);
        sendJson(res, 200, Json{{"owed", saved ? "none" : "unsaved"},
                                {"set_at", record.value("set_at", "")},
                                {"saved_at", record.value("saved_at", "")}});
    }});
    routes.push_back({"POST", "/jev/backups/recovery-key", Api::Access::Session,
                      [&store, minting](const Request& req, Response& res, const Api::Caller&) {
        Json body;
        if (!readObject(req, res, body)) return;
        // Shared with the saved route: without it, a confirmation that had read the old record
        // could write it back over a key minted in between, and the new key's opener would be
        // lost.
        std::lock_guard<std::mutex> lock(*minting);
        MintedRecoveryKey minted = mintRecoveryKey();
        Json record = minted.opener;
        record["set_at"] = isoTime(epochNow());
        // A new key starts unconfirmed even if the one before it was saved, so the GET route goes
        // back to "unsaved".
        record["saved"] = false;
        record["saved_at"] = "";
        store.setConfig({{kRecoveryConfigKey, record.dump()}});
        logLine("recovery key made; backups sealed from now on open with it too");
        sendJson(res, 201, Json{{"recovery_key", minted.text}, {"set_at", record["set_at"]}});
    }});
    routes.push_back({"POST", "/jev/backups/recovery-key/saved", Api::Access::Session,
                      [&store, minting](const Request& req, Response& res, const Api::Caller&) {
        Json body;
        if (!readObject(req, res, body)) return;
        std::lock_guard<std::mutex> lock(*minting);
        Json record = recoveryRecord(store);
        if (!record.is_object()) {
            sendError(res, 409, "No recovery key has been made.");
            return;
        }
        record["saved"] = true;
        record["saved_at"] = isoTime(epochNow());
        store.setConfig({{kRecoveryConfigKey, record.dump()}});
        logLine("recovery key saved by the operator");
        sendJson(res, 200, Json{{"saved", true}, {"saved_at", record["saved_at"]}});
    }});
    routes.push_back({"GET", "/jev/backups", Api::Access::Session,
                      [&store, envFile](const Request&, Response& res, const Api::Caller&) {
        auto env = EnvFile::load(envFile);
        const fs::path folder = backupsFolder(env ? &*env : nullptr, store.folder());
        Json list = Json::array();
        std::error_code ec;
        std::vector<std::pair<std::string, Json>> rows;
        // A missing folder sets `ec`, so the loop does not start and the answer is an empty list
        // with 200. Stepping with increment(ec) reports a failure through `ec`, where ++ could
        // throw; rows gathered so far are still sent.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const bool isZip = it->path().extension() == ".zip";
            // The extension of "x.sql.gz" is just ".gz", so the tail is compared by hand. The size
            // test keeps the start position from wrapping below zero on short names.
            const bool isSnapshot = name.size() > 7 && name.compare(name.size() - 7, 7, ".sql.gz") == 0;
            if ((!isZip && !isSnapshot) || !it->is_regular_file(ec)) continue;
            // Kept apart from `ec`: a file whose size cannot be read is still listed, with 0
            // bytes.
            std::error_code sizeError;
            auto bytes = fs::file_size(it->path(), sizeError);
            rows.push_back({name, Json{{"file", name}, {"bytes", sizeError ? 0 : bytes}}});
        }
        // Directory order is unspecified. Archive names end in date and time, so descending order
        // puts the newest first among those with the same name part: one ending in 090500 comes
        // before one ending in 090000 of that day.
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (auto& [name, row] : rows) list.push_back(std::move(row));
        sendJson(res, 200, Json{{"folder", folder.string()}, {"backups", list}});
    }});
}

}  // namespace jev::runtime
