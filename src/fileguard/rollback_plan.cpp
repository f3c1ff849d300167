// Validation of a backup transaction into a restore plan. Nothing on disk is changed here: any doubt about the
// folder, the manifest, an entry or a backup copy stops the rollback before a single target is touched.
#include <set>

#include <nlohmann/json.hpp>

#include "fileguard/environment_writes.h"
#include "fileguard/system_calls.h"

namespace jev::EnvironmentWrites {

namespace sys = fileguard::sys;
using nlohmann::json;

namespace {

// Returns a pointer into the parsed tree, not a copy, so it is valid only while that object lives
// unchanged. A missing key gives null.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A value of the wrong type counts as a missing key, so callers have one case to handle.
std::optional<std::string> stringMember(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A NUL is refused because the system takes link text as a C string: the text a, NUL, b would
// become a link to a.
void requireValidLinkText(const std::optional<std::string>& text, const Path& target) {
    if (!text || text->empty() || text->find('\0') != std::string::npos)
        throw Failure("Symlink target is invalid for " + target.string());
}

struct Transaction {
    Path root;
    Path files;
    json manifest;
};

// Each item's type is checked before use, so a link or folder in place of manifest.json is refused
// unread. Malformed JSON leaves as the parser's own exception, not as a Failure. A returned
// transaction has a non-empty entries array, which planRollback relies on.
Transaction readTransaction(const Path& transactionPath) {
    Transaction tx;
    tx.root = absoluteURL(transactionPath.native(), "backup root");
    requireDirectory(tx.root, "backup root", true);
    tx.files = tx.root / "files";
    requireDirectory(tx.files, "backup files", true);
    const Path manifestPath = tx.root / "manifest.json";
    if (itemState(manifestPath).kind != Kind::regular)
        throw Failure("Backup manifest is not a regular file: " + manifestPath.string());
    tx.manifest = json::parse(sys::readFileNoFollow(manifestPath));
    // Both pointers stay null unless the manifest is a JSON object, so the condition below must
    // test for null before it looks at types.
    const json* purpose = tx.manifest.is_object() ? member(tx.manifest, "purpose") : nullptr;
    const json* entries = tx.manifest.is_object() ? member(tx.manifest, "entries") : nullptr;
    if (!purpose || !purpose->is_string() || purpose->get<std::string>() != kManifestPurpose || !entries ||
        !entries->is_array() || entries->empty())
        throw Failure("Backup manifest is not a Jev environment-write manifest: " + manifestPath.string());
    return tx;
}

// Checks a regular restore's backup copy: inside "files" (not below it), a regular file, and with the checksum
// the entry records (or, when it records none, its own).
void planRegular(RestoreItem& item, const json& entry, const std::string& backupPath, const Path& files) {
    const Path backup = absoluteURL(backupPath, "backup path");
    // Compares the direct parent: with files at /b/t/files, /b/t/files/000001.backup passes, while
    // /b/t/files/x/000001.backup has the parent /b/t/files/x and is refused.
    if (backup.parent_path() != files)
        throw Failure("Backup escaped its transaction directory for " + item.target.string());
    if (itemState(backup).kind != Kind::regular)
        throw Failure("Backup is not a regular file for " + item.target.string() + ": " + backup.string());
    const std::string hash = sha256(backup);
    // Starting from the copy's own hash gives an entry without a recorded checksum an expected one
    // too; recordStages later writes it down to recognise the stage.
    std::string expected = hash;
    if (auto recorded = stringMember(entry, "sha256")) {
        if (!isSHA256(*recorded) || lowerAscii(*recorded) != hash)
            throw Failure("Backup checksum does not match for " + item.target.string());
        expected = lowerAscii(*recorded);
    }
    item.desiredKind = Kind::regular;
    item.backup = backup;
    item.expectedHash = expected;
}

// Turns one manifest entry into a RestoreItem or throws. n is the 1-based manifest position, and
// seen is shared by all calls for one plan, so that duplicates are found across entries.
RestoreItem planEntry(const json& entry, int n, const Path& files, std::set<std::string>& seen) {
    const std::string position = std::to_string(n);
    if (!entry.is_object() || !stringMember(entry, "target") || !strictBool(member(entry, "existed")))
        throw Failure("Rollback entry " + position + " is incomplete");
    const bool existed = *strictBool(member(entry, "existed"));

    RestoreItem item;
    item.ordinal = n;
    item.target = absoluteURL(*stringMember(entry, "target"), "rollback target");
    if (item.target == "/") throw Failure("Refusing to roll back the filesystem root");
    if (!seen.insert(item.target.native()).second)
        throw Failure("Manifest contains the target more than once: " + item.target.string());

    const std::string backupPath = stringMember(entry, "backup_path").value_or("");
    const std::optional<std::string> kindName = stringMember(entry, "kind");
    // Read whatever the kind, so an item that is not a link may carry text here; desiredKind says
    // whether it counts.
    item.symlinkTarget = stringMember(entry, "symlink_target");

    if (kindName) {
        const std::optional<Kind> kind = kindFromText(*kindName);
        if (!kind) throw Failure("Rollback entry " + position + " has unsupported kind " + *kindName);
        // Both fields must agree: existed true with kind absent compares true with false and
        // throws, as does existed false with a regular file.
        if (existed != (*kind != Kind::absent))
            throw Failure("Rollback entry " + position + " disagrees about whether " + item.target.string() +
                          " existed");
        if (*kind == Kind::absent) {
            item.desiredKind = Kind::absent;
        } else if (*kind == Kind::symlink) {
            requireValidLinkText(item.symlinkTarget, item.target);
            item.desiredKind = Kind::symlink;
        } else {
            planRegular(item, entry, backupPath, files);
        }
    } else if (!existed) {
        // An older manifest without "kind": the backup itself says what the target was.
        item.desiredKind = Kind::absent;
    } else {
        const ItemState backup = itemState(absoluteURL(backupPath, "backup path"));
        if (backup.kind == Kind::absent)
            throw Failure("Legacy backup has an unsupported type for " + item.target.string());
        if (backup.kind == Kind::symlink) {
            requireValidLinkText(backup.symlinkTarget, item.target);
            item.desiredKind = Kind::symlink;
            // The backup link's own text replaces whatever the manifest gave.
            item.symlinkTarget = backup.symlinkTarget;
        } else {
            planRegular(item, entry, backupPath, files);
        }
    }

    // Putting an item in place or removing one needs the parent folder. A target that is absent
    // and should be absent needs no work, so its parent may be gone too.
    const ItemState current = itemState(item.target);
    if (!(current.kind == Kind::absent && item.desiredKind == Kind::absent))
        requireDirectory(item.target.parent_path(), "rollback target parent", false);
    return item;
}

}  // namespace

// The plan is returned whole or not at all: an exception from one entry drops the items collected
// so far.
std::vector<RestoreItem> planRollback(const Path& transaction) {
    const Transaction tx = readTransaction(transaction);
    const json& entries = tx.manifest.at("entries");
    std::vector<RestoreItem> plan;
    std::set<std::string> seen;
    // Last entry first: the plan (and so staging and commit) runs in reverse manifest order.
    for (std::size_t walked = 0; walked < entries.size(); ++walked) {
        // Counting up and subtracting keeps the unsigned index from passing below zero. With three
        // entries, walked 0, 1, 2 gives index 2, 1, 0 and ordinals 3, 2, 1.
        const std::size_t index = entries.size() - 1 - walked;
        plan.push_back(planEntry(entries[index], static_cast<int>(index + 1), tx.files, seen));
    }
    return plan;
}

}  // namespace jev::EnvironmentWrites
