// Backup transactions: a private folder per edit, holding a verified copy of every regular target and a
// manifest of what each target was (a file with its checksum and mode, a link with its text, or nothing).
#include <cstdio>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/iso_time.h"
#include "app/log.h"
#include "fileguard/environment_writes.h"
#include "fileguard/stale_temporaries.h"
#include "fileguard/system_calls.h"
#include "platform/crypto.h"

namespace jev::EnvironmentWrites {

namespace sys = fileguard::sys;
using nlohmann::json;

namespace {

std::string backupName(std::size_t position) {
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.backup", position);
    return name;
}

// Pretty-printed with sorted keys. Invalid UTF-8 in a path is refused (a JSON error) rather than replaced:
// a manifest that names a different path than the one backed up would restore the wrong file.
std::string manifestText(const json& manifest) { return manifest.dump(2, ' ', false, json::error_handler_t::strict); }

struct NormalisedTargets {
    std::vector<Path> list;
    std::map<std::string, std::string> linkDestinations;
};

NormalisedTargets normaliseTargets(const std::vector<Path>& targets) {
    NormalisedTargets out;
    std::set<std::string> listed;
    for (const Path& input : targets) {
        const Path target = absoluteURL(input.native(), "snapshot target");
        if (!listed.insert(target.native()).second) continue;
        out.list.push_back(target);
        if (itemState(target).kind != Kind::symlink) continue;
        const Path destination = finalSymlinkDestination(target);
        out.linkDestinations[target.native()] = destination.native();
        if (listed.insert(destination.native()).second) out.list.push_back(destination);
    }
    return out;
}

json entryFor(const Path& target, std::size_t position, const Path& filesFolder,
              const std::map<std::string, std::string>& linkDestinations) {
    const ItemState state = itemState(target);
    json entry = {{"target", target.string()}, {"sha256", ""}, {"symlink_target", ""}, {"backup_path", ""}};
    switch (state.kind) {
        case Kind::regular: {
            const std::string before = sha256(target);
            const Path copy = filesFolder / backupName(position);
            sys::copyRegularFile(target, copy);
            if (itemState(copy).kind != Kind::regular)
                throw Failure("Backup is not a regular file for " + target.string());
            const std::string copied = sha256(copy);
            const std::string after = sha256(target);
            if (after != before || copied != before)
                throw Failure(target.string() + " changed while Jev was backing it up; nothing was changed");
            synchronise(copy);
            entry["existed"] = true;
            entry["kind"] = kindText(Kind::regular);
            entry["sha256"] = copied;
            entry["backup_path"] = copy.string();
            entry["mode"] = *state.mode;
            break;
        }
        case Kind::symlink: {
            const std::string text = state.symlinkTarget.value_or("");
            const ItemState again = itemState(target);
            if (text.empty() || again.kind != Kind::symlink || again.symlinkTarget != text)
                throw Failure(target.string() + " changed while Jev was backing up its symlink; nothing was changed");
            if (auto recorded = linkDestinations.find(target.native()); recorded != linkDestinations.end()) {
                if (finalSymlinkDestination(target).native() != recorded->second)
                    throw Failure(target.string() +
                                  " changed its destination while Jev was backing it up; nothing was changed");
            }
            entry["existed"] = true;
            entry["kind"] = kindText(Kind::symlink);
            entry["symlink_target"] = text;
            break;
        }
        case Kind::absent:
            entry["existed"] = false;
            entry["kind"] = kindText(Kind::absent);
            break;
    }
    return entry;
}

}  // namespace

std::optional<Path> snapshot(const std::vector<Path>& targets, std::string_view label, const Path& backupRoot) {
    // Everything is checked and resolved before anything is created on disk.
    const NormalisedTargets normalised = normaliseTargets(targets);
    if (normalised.list.empty()) return std::nullopt;

    const Path root = absoluteURL(backupRoot.native(), "backup root");
    std::set<Path> folders;
    for (const Path& target : normalised.list) folders.insert(target.parent_path());
    fileguard::stale::removeStaleTemporaries(folders, root);
    // The folders this call creates for the root, deepest first: their entries are flushed once the
    // transaction is complete, so that a crash cannot lose a backup whose edit has already gone ahead.
    std::vector<Path> createdFolders;
    for (Path missing = root; sys::missingFolder(missing) && missing != missing.parent_path();
         missing = missing.parent_path())
        createdFolders.push_back(missing);
    sys::makeDirectories(root);
    requireDirectory(root, "backup root", true);
    setMode(0700, root);

    const Path transaction = root / (timestampSlug() + "-" + sanitisedLabel(label) + "-" + crypto::uuid(false));
    const Path files = transaction / "files";
    // Created private from the start; from here on a failure removes the whole transaction folder, so a
    // failed snapshot never leaves a half-made backup that a later rollback could trust.
    sys::makeDirectory(transaction, 0700);
    try {
        sys::makeDirectory(files, 0700);
        requireDirectory(transaction, "backup transaction", true);
        requireDirectory(files, "backup files", true);
        setMode(0700, transaction);
        setMode(0700, files);

        json entries = json::array();
        for (std::size_t i = 0; i < normalised.list.size(); ++i)
            entries.push_back(entryFor(normalised.list[i], i + 1, files, normalised.linkDestinations));
        sys::syncFolderAfterChange(files);

        const json manifest = {
            {"created_at", iso8601Now()}, {"purpose", kManifestPurpose}, {"entries", std::move(entries)}};
        const Path manifestPath = transaction / "manifest.json";
        sys::writeFileDurably(manifestPath, manifestText(manifest), 0600);
        setMode(0600, manifestPath);
        sys::syncFolderAfterChange(root);
        for (const Path& created : createdFolders) sys::syncFolderAfterChange(created.parent_path());
    } catch (...) {
        sys::removeQuietly(transaction);
        throw;
    }
    logLine("[fileguard] Backed up " + std::to_string(normalised.list.size()) + " item(s) to " +
            transaction.string());
    return transaction;
}

}  // namespace jev::EnvironmentWrites
