#pragma once
// Guarded writes to files that belong to other programs (the AI tools' configuration, guidance and hook files).
//
// Everything here is synchronous, keeps no state between calls and reports failure by throwing. The errors this
// code raises itself are always `EnvironmentWrites::Failure`, whose what() is one complete sentence for the
// operator; errors of the operating system are passed on as std::system_error (what() = "<action>: <strerror>"),
// and JSON errors as nlohmann's own exceptions.
//
// The three layers:
//  - primitives: inspect a path without following links, follow a link chain to the file a write would really
//    change, check folders, set modes, hash, rename exclusively or by exchange (all durable);
//  - snapshot(): a backup transaction (a private folder with a copy of every target and a manifest);
//  - rollback(): puts every target of a transaction back as its manifest records, validating everything
//    before it touches anything, committing with atomic renames, undoing its commits when one fails, and never
//    deleting anything it displaces.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/regular_file.h"

namespace jev::EnvironmentWrites {

using Path = std::filesystem::path;

// The error this code raises itself: one sentence for the operator, shown unchanged.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// What a path is. The texts are the "kind" values of a transaction manifest.
enum class Kind { regular, symlink, absent };
const char* kindText(Kind kind);
std::optional<Kind> kindFromText(std::string_view text);

struct ItemState {
    Kind kind = Kind::absent;
    // Regular files only: the permission bits (st_mode & 07777, set-id and sticky bits included).
    std::optional<unsigned> mode;
    // Symlinks only: the link's own text, exactly as stored.
    std::optional<std::string> symlinkTarget;
};

// ---- Primitives ----------------------------------------------------------------------------------------------

// The standardized path ("." and ".." resolved lexically, no trailing slash) when `path` is non-empty, begins
// with "/" and holds no NUL; otherwise Failure "<field> must be an absolute path".
Path absoluteURL(std::string_view path, std::string_view field);
// One lstat: absent (also for ENOTDIR), a regular file with its mode, or a symlink with its text. A folder or
// any other kind of item throws "Only regular files and symlinks are supported: <path>".
ItemState itemState(const Path& path);
// Throws unless `path` is a folder (following links, unless `rejectSymlink`).
void requireDirectory(const Path& path, std::string_view field, bool rejectSymlink);
// chmod with the full permission value (0700 for folders, 0600 for JSON files).
void setMode(unsigned mode, const Path& path);
// Follows a link chain (at most 39 links) to the item a write would really change, which may be absent.
Path finalSymlinkDestination(const Path& path);
// The largest file that a guarded read, a backup or staged copy and a hash take, far above any configuration,
// guidance or hook file: a larger one is refused, and so is anything that is not a regular file when it is opened
// (a fifo swapped in after the lstat, a device), without ever waiting on it.
inline constexpr std::uint64_t kMaxGuardedFileBytes = kFileReadLimit;

// 64 lower-case hex digits of a regular file (not through a link), streamed; throws for anything else.
std::string sha256(const Path& path);
bool isSHA256(std::string_view text);
// A value only for a JSON boolean (not 0 or 1, not the text "true"); a null pointer is a missing value.
std::optional<bool> strictBool(const nlohmann::json* value);
// fsync of the file's contents (opened read-only, which is enough for fsync and works on read-only files).
void synchronise(const Path& path);
// Moves `source` to `destination` only when nothing is there, atomically; then makes the move durable.
void atomicRenameExclusive(const Path& source, const Path& destination);
// Exchanges two existing items atomically (`second` is the target being replaced); then makes it durable.
void atomicSwap(const Path& first, const Path& second);
// "<folder>/.<name>.jev-<role>-<uuid>", a path that did not exist when it was checked.
Path unusedSibling(const Path& path, std::string_view role);
// Letters, marks, digits and "._-" stay, anything else becomes "-"; "-" trimmed; "surface" when empty;
// at most 80 characters.
std::string sanitisedLabel(std::string_view label);
// The current UTC time as "yyyyMMddTHHmmssZ".
std::string timestampSlug();

// ---- Configuration writers -----------------------------------------------------------------------------------

// Writes another program's file the guarded way: resolves the real target through its link chain, refuses a
// target that is still a link ("Surface write target is not a regular file: <path>"), requires its parent
// folder ("surface write parent"), writes the bytes to a fresh 0600 temporary beside it, gives it the previous
// mode (or `newFileMode` when the file is new), flushes it, renames it over the target and flushes the folder.
// A reader never sees a partly written target. Answers the real target's path.
Path guardedWrite(const Path& target, std::string_view bytes, unsigned newFileMode = 0644);
// The same write, ending with `mode` whether the file is new or not (a tool file that holds a key ends 0600 even
// when it was 0644): the temporary carries `mode` before it is renamed, so the new bytes never show other
// permissions.
Path guardedWriteWithMode(const Path& target, std::string_view bytes, unsigned mode);
// Reads another program's file through its link chain; none when the final destination is absent. Refuses a
// final destination that is still a link with the same sentence as guardedWrite.
std::optional<std::string> guardedRead(const Path& target);

// ---- Backup transactions -------------------------------------------------------------------------------------

inline constexpr const char* kManifestPurpose = "jev-domo-environment-write-backup";

// The backup root that the application's callers use: <support folder>/backups/settings.noindex.
Path settingsBackupRoot();

// Copies every target (links and the files they lead to, and what is absent) into a new private transaction
// folder under `backupRoot` and writes its manifest. All or nothing: either the returned folder is complete and
// every copy was verified against its target, or it throws and leaves no transaction folder behind. No URL (and
// nothing created) for an empty target list. First removes from the targets' folders the temporaries that an
// interrupted write or rollback of ours left there (and nothing else; see stale_temporaries.h).
std::optional<Path> snapshot(const std::vector<Path>& targets, std::string_view label, const Path& backupRoot);

// ---- Rollback ------------------------------------------------------------------------------------------------

struct RestoreItem {
    int ordinal = 0;  // 1-based position of the entry in the manifest
    Path target;
    Kind desiredKind = Kind::absent;
    std::optional<Path> backup;                // regular only
    std::optional<std::string> expectedHash;   // regular only, lower case
    std::optional<std::string> symlinkTarget;  // the text to create for a symlink
    std::optional<Path> staged;                // set by staging
};

struct RollbackReport {
    std::vector<Path> preserved;  // where the items the rollback displaced now lie
    std::vector<std::string> warnings;
};

// Called before each commit with the item's 0-based position in the restore plan; throwing stops the rollback
// there exactly as a failed commit would.
using BeforeCommit = std::function<void(int position)>;

// Puts every target of the transaction back into the state its manifest records. First removes the temporaries
// that an interrupted write or rollback left in the targets' folders and in the transaction folder; while it
// runs it holds a lock on the transaction folder (a second rollback of the same transaction waits for it) and a
// record there of the stages it makes, so that a later transaction can tell them from what it displaced.
RollbackReport rollback(const Path& transaction, const BeforeCommit& beforeCommit = {});

// Phases 1 and 2 of a rollback: checks the transaction folder and manifest and validates every entry (last entry
// first) into a restore plan. Touches nothing on disk.
std::vector<RestoreItem> planRollback(const Path& transaction);

// One commit that has been made.
struct CommitAction {
    enum class Type { swapped, installed, removed };
    Type type = Type::installed;
    Path target;
    Path staged;  // swapped: holds what was at the target; removed: where the target was moved; installed: empty
    int ordinal = 0;

    static CommitAction swapped(Path target, Path staged, int ordinal) {
        return {Type::swapped, std::move(target), std::move(staged), ordinal};
    }
    static CommitAction installed(Path target, int ordinal) { return {Type::installed, std::move(target), {}, ordinal}; }
    static CommitAction removed(Path target, Path staged, int ordinal) {
        return {Type::removed, std::move(target), std::move(staged), ordinal};
    }
};

struct PreservedCurrent {
    Path target;
    Path path;
};

struct CompensationResult {
    std::vector<std::string> failures;
    std::vector<PreservedCurrent> preserved;
    std::vector<std::string> warnings;
};

// The steps that undo commits; used inside the rollback and exposed for tests.
CompensationResult compensate(const std::vector<CommitAction>& actions, const Path& preservedRoot);
std::optional<Path> restoreMovedAside(const Path& movedAside, const Path& target);
std::optional<Path> moveInstalledAside(const Path& target, int ordinal);
void cleanupDesiredStages(const std::vector<RestoreItem>& plan, const std::set<std::string>& preserving);

// The description of an error as shown to the operator (what() of a standard exception).
std::string errorDescription(const std::exception_ptr& error);

}  // namespace jev::EnvironmentWrites
