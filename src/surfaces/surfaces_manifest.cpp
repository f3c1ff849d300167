/*
 * Keeps one JSON object per support folder, recording which tools are connected, what was set up
 * for them and which revocations are still owed. A change runs as load, edit in memory, atomic
 * write, all under one process-wide lock. The public functions take that lock, directly or through
 * update, and the helpers ending in Locked expect it held. Loading also decides whether the file
 * may be replaced, and that verdict travels with the object until the write. Functions that take a
 * manifest as an argument work on the caller's copy and touch neither the lock nor the disk.
 */
#include "surfaces/surfaces_manifest.h"

#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/iso_time.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/pretty_json.h"
#include "app/text.h"
#include "app/uuid.h"
#include "surfaces/tool_config_files.h"

namespace jev::SurfacesManifest {

namespace fs = std::filesystem;

namespace {

// The one lock of every manifest read and write in this process, and the install ids made in it (per support
// folder), kept so that an id whose save failed is answered again rather than replaced.
std::mutex& manifestLock() {
    static std::mutex lock;
    return lock;
}
std::map<fs::path, std::string>& keptInstallIds() {
    static std::map<fs::path, std::string> ids;
    return ids;
}
// An empty function means no check. It is read and replaced under the lock and also runs under it,
// so a check that calls read or update here would deadlock on the non-recursive mutex.
std::function<bool(const Json&)>& writeCheck() {
    static std::function<bool(const Json&)> check;
    return check;
}

// An empty manifest has two meanings that only the flag separates: no usable file yet (writable),
// or a file whose content is unknown (not writable).
struct Loaded {
    Json manifest = Json::object();
    // False when the file exists but could not be read (or could not be moved aside): it must not be replaced.
    bool writable = true;
};

// "surfaces-written.json.corrupt-20261216T101500Z", with a counter when that name is taken.
fs::path corruptCopyPath(const fs::path& file) {
    const std::string stamp = [] {
        std::string text = iso8601Now();  // 2026-12-16T10:15:00Z
        std::string compact;
        for (char c : text)
            if (c != '-' && c != ':') compact += c;
        return compact;
    }();
    fs::path copy = file.string() + ".corrupt-" + stamp;
    std::error_code ec;
    // The name must be free because a POSIX rename silently replaces an existing file, which would
    // lose an earlier copy. symlink_status does not follow links, so a dangling link also counts
    // as taken. The second copy made within one second ends in "-2", the third in "-3".
    for (int n = 2; fs::symlink_status(copy, ec).type() != fs::file_type::not_found; ++n)
        copy = file.string() + ".corrupt-" + stamp + "-" + std::to_string(n);
    return copy;
}

// Caller holds the lock.
Loaded loadLocked(const fs::path& support) {
    Loaded loaded;
    const fs::path file = url(support);
    std::string error;
    bool missing = false;
    const auto text = readFile(file, &error, &missing, kSmallFileReadLimit);
    if (!text) {
        // A missing file is the normal first run and stays writable; any other read failure may
        // hide good records, so writing is barred.
        if (!missing) {
            loaded.writable = false;
            logLine("[surfaces] manifest cannot be read; it is left unchanged: " + error);
        }
        return loaded;
    }
    // With exceptions switched off, bad syntax gives a discarded value, which is not an object.
    // Broken text and valid JSON of another type, such as an array, therefore take the same path
    // below.
    Json manifest = Json::parse(*text, nullptr, false);
    if (manifest.is_object()) {
        loaded.manifest = std::move(manifest);
        return loaded;
    }
    const fs::path copy = corruptCopyPath(file);
    std::error_code ec;
    fs::rename(file, copy, ec);
    if (ec) {
        // The damaged file is still in place, so a write now would destroy the only copy of it.
        loaded.writable = false;
        logLine("[surfaces] manifest is not a JSON object and could not be moved aside: " + ec.message());
    } else {
        logLine("[surfaces] manifest was not a JSON object; moved aside as " + copy.filename().string());
    }
    return loaded;
}

// An existing folder is accepted as it is, with its permissions untouched; only a folder created
// below is narrowed to its owner.
bool makeFolder(const fs::path& support, std::string* error) {
    std::error_code ec;
    if (fs::is_directory(support, ec)) return true;
    // The application's own support folder gets its ownership marker when it is made here.
    if (support == applicationSupportURL()) ensureSupportFolder();
    // Asked again because the call above may just have made the folder.
    if (!fs::is_directory(support, ec)) {
        fs::create_directories(support, ec);
        if (!ec) fs::permissions(support, fs::perms::owner_all, ec);
    }
    if (ec) *error = ec.message();
    return !ec;
}

// Caller holds the lock.
bool writeLocked(const fs::path& support, const Json& manifest) {
    std::string error;
    // Asked before anything touches the disk, so a refused write leaves both folder and file as
    // they were.
    if (writeCheck() && !writeCheck()(manifest)) {
        logLine("[surfaces] could not persist manifest: the write was refused");
        return false;
    }
    if (makeFolder(support, &error) && writeFileAtomicPrivate(url(support), prettyJson(manifest), &error)) return true;
    logLine("[surfaces] could not persist manifest: " + error);
    return false;
}

// Answers false so that callers can return it directly as the failed result of their write.
bool refuseUnreadable() {
    logLine("[surfaces] could not persist manifest: the manifest on disk cannot be read, so it is not replaced");
    return false;
}

// Caller holds the lock.
bool updateLocked(const fs::path& support, const std::function<bool(Json&)>& change) {
    Loaded loaded = loadLocked(support);
    // The edit runs before the writable test, so a change that declines to write succeeds even
    // when the file cannot be read. It runs with the lock held and must not call back into
    // functions here that take it.
    if (!change(loaded.manifest)) return true;
    if (!loaded.writable) return refuseUnreadable();
    return writeLocked(support, loaded.manifest);
}

// An id on disk wins over one kept in memory. The write's result is dropped on purpose: the caller
// gets its id either way, and since the file still lacks it, the next call tries the save again.
std::string installIdLocked(const fs::path& support, Json& manifest, bool writable) {
    const auto it = manifest.find("installId");
    if (it != manifest.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    auto& kept = keptInstallIds()[support];
    if (kept.empty()) kept = uuidV4();
    manifest["installId"] = kept;
    if (writable) writeLocked(support, manifest);
    else refuseUnreadable();
    return kept;
}

// Returns a copy for the caller to edit and store back. A value of another type counts as empty
// and is replaced by that store.
Json objectAt(const Json& manifest, const char* key) {
    const auto it = manifest.find(key);
    return it != manifest.end() && it->is_object() ? *it : Json::object();
}

}  // namespace

fs::path url(const fs::path& support) { return support / kFileName; }

// Reading can change the disk: content that is not an object is moved aside here too, hence the
// lock.
Json read(const fs::path& support) {
    std::lock_guard guard(manifestLock());
    return loadLocked(support).manifest;
}

bool write(const fs::path& support, const Json& manifest) {
    std::lock_guard guard(manifestLock());
    // Loaded only for its effects: it tells whether the file may be replaced, and it moves a
    // damaged one aside before the new one takes its name.
    if (!loadLocked(support).writable) return refuseUnreadable();
    return writeLocked(support, manifest);
}

bool update(const fs::path& support, const std::function<bool(Json&)>& change) {
    std::lock_guard guard(manifestLock());
    return updateLocked(support, change);
}

std::string installId(const fs::path& support) {
    std::lock_guard guard(manifestLock());
    Loaded loaded = loadLocked(support);
    return installIdLocked(support, loaded.manifest, loaded.writable);
}

std::string codexHooksStep(const std::string& assistantName) {
    return "Run /hooks in Codex and trust " + assistantName + "'s hooks.";
}

void recordSurfaceWritten(const fs::path& support, const std::string& surface, const SurfaceRecordFacts& facts,
                          const std::string& assistantName) {
    bool saved = false;
    {
        std::lock_guard guard(manifestLock());
        Loaded loaded = loadLocked(support);
        Json& manifest = loaded.manifest;
        const auto id = manifest.find("installId");
        // Repeats the id rule instead of calling installIdLocked, which would do a write of its
        // own; id, record and receipt then reach the disk together or not at all.
        if (id == manifest.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
            // Made and kept for the process; the one write below saves it with the record.
            auto& kept = keptInstallIds()[support];
            if (kept.empty()) kept = uuidV4();
            manifest["installId"] = kept;
        }
        // Only this surface's entry is replaced, as a whole; the entries of other surfaces are
        // carried over.
        Json surfaces = objectAt(manifest, "surfaces");
        surfaces[surface] = Json{{"name", facts.serverName}, {"url", facts.url}};
        manifest["surfaces"] = std::move(surfaces);
        Json receipts = objectAt(manifest, "guidanceReceipts");
        Json receipt = {{"version", facts.appVersion}, {"persona", facts.persona}, {"status", "complete"},
                        {"at", facts.at}};
        if (surface == "codex") receipt["manual_action"] = codexHooksStep(assistantName);
        receipts[surface] = std::move(receipt);
        manifest["guidanceReceipts"] = std::move(receipts);
        saved = loaded.writable ? writeLocked(support, manifest) : refuseUnreadable();
    }
    // Thrown after the block has released the lock. The edited object is gone by then, but a newly
    // made install id stays kept for the next attempt.
    if (!saved)
        throw SetupRequestFailure("Jev connected " + facts.displayName + " but could not persist its update receipt");
}

namespace {

// The copy is independent of the manifest, so later edits do not reach it. A member holding JSON
// null gives a non-null pointer, which keeps "present but null" apart from "absent".
std::shared_ptr<const Json> memberOf(const Json& manifest, const char* map, const std::string& surface) {
    const auto it = manifest.find(map);
    if (it == manifest.end() || !it->is_object() || !it->contains(surface)) return nullptr;
    return std::make_shared<const Json>(it->at(surface));
}

void putBackMember(Json& manifest, const char* map, const std::string& surface,
                   const std::shared_ptr<const Json>& value) {
    auto it = manifest.find(map);
    if (it == manifest.end() || !it->is_object()) {
        // Nothing was there before and there is no map to remove it from, so the odd value stays.
        if (!value) return;
        manifest[map] = Json::object();
        it = manifest.find(map);
    }
    if (value)
        (*it)[surface] = *value;
    else
        it->erase(surface);
}

}  // namespace

SurfaceRecord surfaceRecordOf(const Json& manifest, const std::string& surface) {
    return {memberOf(manifest, "surfaces", surface), memberOf(manifest, "guidanceReceipts", surface)};
}

// Edits only the object passed in; the caller has to save it, for example from inside an update.
void putBackSurfaceRecord(Json& manifest, const std::string& surface, const SurfaceRecord& before) {
    putBackMember(manifest, "surfaces", surface, before.record);
    putBackMember(manifest, "guidanceReceipts", surface, before.receipt);
}

void forgetSurfaceWritten(const fs::path& support, const std::string& surface) {
    update(support, [&](Json& manifest) {
        const auto surfaces = manifest.find("surfaces");
        if (surfaces == manifest.end() || !surfaces->is_object()) return false;
        surfaces->erase(surface);
        const auto receipts = manifest.find("guidanceReceipts");
        if (receipts != manifest.end() && receipts->is_object()) receipts->erase(surface);
        // Asks for a write even when the surface had no entry. A failed write is only logged,
        // since the result of update is not passed on.
        return true;
    });
}

bool recordRevokeOwed(const fs::path& support, const std::string& surface, const std::string& at) {
    const bool saved = update(support, [&](Json& manifest) {
        Json owed = objectAt(manifest, "revokesOwed");
        owed[surface] = Json{{"at", at}};
        manifest["revokesOwed"] = std::move(owed);
        return true;
    });
    logLine("[surfaces] revoke owed for " + surface + ", " + (saved ? "recorded for retry" : "could not be persisted"));
    return saved;
}

bool clearRevokeOwed(const fs::path& support, const std::string& surface) {
    // update answers true both for "saved" and for "nothing to write"; this flag tells the two
    // apart, so the log line appears only when an entry was really removed.
    bool owed = false;
    const bool saved = update(support, [&](Json& manifest) {
        const auto list = manifest.find("revokesOwed");
        if (list == manifest.end() || !list->is_object() || !list->contains(surface)) return false;
        owed = true;
        list->erase(surface);
        return true;
    });
    if (!owed) return true;
    logLine("[surfaces] owed revoke for " + surface + " " + (saved ? "cleared" : "could not be cleared"));
    return saved;
}

// The key alone decides; its value, including the time, is not looked at.
bool revokeIsOwed(const Json& manifest, const std::string& surface) {
    const auto list = manifest.find("revokesOwed");
    return list != manifest.end() && list->is_object() && list->contains(surface);
}

std::optional<std::string> recordedServerName(const Json& manifest, const std::string& surface) {
    const auto surfaces = manifest.find("surfaces");
    if (surfaces == manifest.end() || !surfaces->is_object()) return std::nullopt;
    const auto record = surfaces->find(surface);
    if (record == surfaces->end() || !record->is_object()) return std::nullopt;
    const auto name = record->find("name");
    if (name == record->end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

std::string surfaceServerName(const Json& manifest, const std::string& surface, const std::string& current) {
    return recordedServerName(manifest, surface).value_or(current);
}

std::vector<std::string> recordedSurfaces(const Json& manifest) {
    std::vector<std::string> ids;
    const auto surfaces = manifest.find("surfaces");
    if (surfaces == manifest.end() || !surfaces->is_object()) return ids;
    // The default nlohmann object is a sorted map, so the ids come in key order, not in the order
    // of connecting.
    for (const auto& item : surfaces->items()) ids.push_back(item.key());
    return ids;
}

std::vector<std::string> retiredServerNames(const Json& manifest) {
    std::vector<std::string> names;
    const auto list = manifest.find("retiredServerNames");
    if (list == manifest.end() || !list->is_array()) return names;
    for (const Json& name : *list)
        if (name.is_string()) names.push_back(name.get<std::string>());
    return names;
}

std::string mcpPortFor(const std::optional<std::string>& port) {
    const std::string value = port ? trimWhitespaceAndNewlines(*port) : std::string();
    if (value.empty()) return "8211";
    // At most five digits reach std::stoul, so it can neither throw nor overflow. " 9000 " is
    // trimmed and gives "9000"; "65536" passes here but fails the range below; "+80" and "123456"
    // already fail here.
    const bool digits = value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
    if (digits && std::stoul(value) >= 1 && std::stoul(value) <= 65535) return value;
    logLine("[surfaces] JEV_DOMO_MCP_PORT \"" + value + "\" is not a port; using 8211");
    return "8211";
}

std::string mcpURLForPort(const std::optional<std::string>& port) {
    return "http://127.0.0.1:" + mcpPortFor(port) + "/mcp";
}

void forgetKeptInstallIdsForTesting() {
    std::lock_guard guard(manifestLock());
    // Drops the ids of all support folders; an id already saved is still found on disk by the next
    // call.
    keptInstallIds().clear();
}

void setWriteCheckForTesting(std::function<bool(const Json&)> check) {
    std::lock_guard guard(manifestLock());
    writeCheck() = std::move(check);
}

}  // namespace jev::SurfacesManifest
