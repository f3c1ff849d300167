// Phases 3 to 6 of a rollback: stage every restored item beside its target, commit them one at a time with
// atomic renames, undo the commits made so far when one fails, then archive what the commits displaced and
// write the receipt. Nothing that was on disk before the rollback is ever deleted: only the rollback's own
// stages are removed, and everything displaced goes to "preserved-current" (or stays where it is, reported).
#include <algorithm>
#include <cstdio>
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
namespace stale = fileguard::stale;
using nlohmann::json;

namespace {

// How often an undo step looks at a target again when something else keeps creating or removing it
// between the inspection and the rename.
constexpr int kCompensationAttempts = 4;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

Path archiveName(const Path& preservedRoot, int ordinal, const char* role) {
    char prefix[32];
    // Ordinal 3 with the role "current" gives "000003-current-" before the random part. The zeros
    // make a listing by name follow the order of the ordinals.
    std::snprintf(prefix, sizeof prefix, "%06d-%s-", ordinal, role);
    return preservedRoot / (prefix + crypto::uuid(false));
}

// Whether an item is (or may be) there: an inspection that fails counts as present.
bool mayExist(const Path& path) {
    try {
        return itemState(path).kind != Kind::absent;
    } catch (...) {
        return true;
    }
}

Path preparePreservedFolder(const Path& transaction) {
    const Path preserved = transaction / "preserved-current";
    // Asked before the folder is made, because afterwards a new folder cannot be told from an old
    // one.
    const bool fresh = sys::missingFolder(preserved);
    sys::makeDirectories(preserved);
    // A link is refused here, so that displaced items are not carried off to some other folder.
    requireDirectory(preserved, "preserved current directory", true);
    setMode(0700, preserved);
    // Its entry must survive a crash as surely as the displaced items that are moved into it.
    if (fresh) sys::syncFolderAfterChange(transaction);
    return preserved;
}

// Where each item's stage will be (none for an item to be removed), reserved before any is made so that they
// can be recorded first.
std::vector<Path> reserveStages(const std::vector<RestoreItem>& plan) {
    std::vector<Path> stages;
    for (const RestoreItem& item : plan)
        stages.push_back(item.desiredKind == Kind::absent ? Path() : unusedSibling(item.target, "restore"));
    // Items to be removed get an empty path instead of being skipped, so stages[i] always belongs
    // to plan[i].
    return stages;
}

// Sets `staged` on each item whose stage was made, and cleanupDesiredStages relies on that to know
// what to remove. A link item must have its symlinkTarget, a regular one its backup and
// expectedHash, since they are read without a test.
void stageItems(std::vector<RestoreItem>& plan, const std::vector<Path>& stages) {
    for (std::size_t i = 0; i < plan.size(); ++i) {
        RestoreItem& item = plan[i];
        if (item.desiredKind == Kind::absent) continue;
        const Path& stage = stages[i];
        if (item.desiredKind == Kind::symlink) {
            sys::makeSymlink(*item.symlinkTarget, stage);
            item.staged = stage;
            continue;
        }
        sys::copyRegularFile(*item.backup, stage);
        // Recorded at once, so that a failed check below removes this stage too.
        item.staged = stage;
        // The hash is taken from the copy, not from the backup, so damage in either is noticed
        // while the targets are still untouched.
        if (itemState(stage).kind != Kind::regular || sha256(stage) != *item.expectedHash)
            throw Failure("Staged checksum does not match for " + item.target.string());
        synchronise(stage);
    }
}

std::string composeCompensatedMessage(const std::string& commitError, const CompensationResult& result) {
    std::string message = commitError;
    if (!result.preserved.empty()) {
        std::vector<std::string> paths;
        for (const auto& item : result.preserved) paths.push_back(item.path.string());
        message += " Items created or changed during rollback were preserved at: " + join(paths, ", ") + ".";
    }
    if (!result.warnings.empty()) message += " " + join(result.warnings, "; ");
    return message;
}

std::string composeStoppedMessage(const std::string& commitError, const CompensationResult& result,
                                  const std::vector<RestoreItem>& plan) {
    // A set, because one path can come from both loops: when a displaced item could not be
    // archived, it still lies at the stage path and is listed in `preserved` too.
    std::set<std::string> recovery;
    for (const auto& item : result.preserved) recovery.insert(item.path.string());
    for (const RestoreItem& item : plan)
        if (item.staged && mayExist(*item.staged)) recovery.insert(item.staged->string());
    std::string message = "Rollback stopped: " + commitError + ". " +
                          "Returning to the pre-rollback state also needs attention: " + join(result.failures, "; ");
    if (!recovery.empty())
        message += ". Recovery items retained at: " + join(std::vector<std::string>(recovery.begin(), recovery.end()), ", ");
    return message;
}

// Makes one item's change by rename alone and records it only after the rename succeeded, so that
// compensate undoes nothing that was not done. The target is inspected anew here, as it may have
// changed since the plan was made.
void commitItem(const RestoreItem& item, std::vector<CommitAction>& actions) {
    const ItemState current = itemState(item.target);
    if (item.desiredKind == Kind::absent) {
        // Already gone, so there is nothing to record or to undo.
        if (current.kind == Kind::absent) return;
        const Path aside = unusedSibling(item.target, "preserved");
        atomicRenameExclusive(item.target, aside);
        actions.push_back(CommitAction::removed(item.target, aside, item.ordinal));
        return;
    }
    if (current.kind == Kind::absent) {
        // If something appears at the target after the inspection, the exclusive rename fails
        // instead of overwriting it, and the rollback is undone.
        atomicRenameExclusive(*item.staged, item.target);
        actions.push_back(CommitAction::installed(item.target, item.ordinal));
    } else {
        atomicSwap(*item.staged, item.target);
        // After the swap the stage path no longer holds the restored content but the item that was
        // at the target. It is recorded so that compensate can swap it back or archiveDisplaced
        // can put it away.
        actions.push_back(CommitAction::swapped(item.target, *item.staged, item.ordinal));
    }
}

struct Archive {
    std::vector<Path> preserved;
    json receiptItems = json::array();
    std::vector<std::string> warnings;
};

// Runs once all commits have succeeded, so a failed move becomes a warning and no longer an error:
// the targets are already as wanted.
Archive archiveDisplaced(const std::vector<CommitAction>& actions, const Path& preservedRoot) {
    Archive archive;
    for (const CommitAction& action : actions) {
        // The target was empty before such a commit, so it displaced nothing.
        if (action.type == CommitAction::Type::installed) continue;
        if (!mayExist(action.staged)) continue;
        // Holds the place where the item really is. It changes only after the move succeeded, so
        // after a failure the report and the receipt name the stage path, where the item still
        // lies.
        Path lies = action.staged;
        try {
            const Path destination = archiveName(preservedRoot, action.ordinal, "current");
            atomicRenameExclusive(action.staged, destination);
            lies = destination;
        } catch (...) {
            archive.warnings.push_back("Could not archive preserved current item for " + action.target.string() +
                                       ": " + errorDescription(std::current_exception()));
        }
        archive.preserved.push_back(lies);
        archive.receiptItems.push_back({{"target", action.target.string()}, {"preserved_path", lies.string()}});
    }
    return archive;
}

// A failure here must not make a finished rollback look failed, so it turns into a warning. That
// warning reaches the caller's report but not the receipt, whose content was fixed before.
void writeReceipt(const Path& transaction, Archive& archive) {
    try {
        const json receipt = {{"completed_at", iso8601Now()},
                              {"preserved_current", archive.receiptItems},
                              {"warnings", archive.warnings}};
        const Path path = transaction / "rollback-result.json";
        // The strict handler throws on text that is not valid UTF-8, which a file name may
        // contain; then no receipt is written and the warning below says why.
        sys::writeFileDurably(path, receipt.dump(2, ' ', false, json::error_handler_t::strict), 0600);
        setMode(0600, path);
    } catch (...) {
        archive.warnings.push_back("Could not write rollback receipt: " + errorDescription(std::current_exception()));
    }
}

}  // namespace

// Brings a displaced item back to its target. When the target is empty it is simply renamed and
// none is answered. When something is there the two are swapped, and the answer is `movedAside`,
// whose path now holds what had been at the target. Nothing is overwritten in either case.
std::optional<Path> restoreMovedAside(const Path& movedAside, const Path& target) {
    for (int attempt = 0; attempt < kCompensationAttempts; ++attempt) {
        const ItemState state = itemState(target);
        if (state.kind == Kind::absent) {
            try {
                atomicRenameExclusive(movedAside, target);
                return std::nullopt;
            } catch (...) {
                bool stillAbsent = false;
                try {
                    stillAbsent = itemState(target).kind == Kind::absent;
                } catch (...) {
                }
                // Still absent means that no newcomer caused the failure, so another try would not
                // help and the rename's own error goes out. If an item has appeared, or the
                // inspection failed, the next round looks again.
                if (stillAbsent) throw;
            }
        } else {
            try {
                atomicSwap(movedAside, target);
                return movedAside;
            } catch (...) {
                bool nowAbsent = false;
                try {
                    nowAbsent = itemState(target).kind == Kind::absent;
                } catch (...) {
                }
                // The reverse case: a swap needs both items, so only a target that has vanished is
                // worth another round, which then takes the plain rename.
                if (!nowAbsent) throw;
            }
        }
    }
    throw Failure("Rollback target kept changing during compensation: " + target.string());
}

// Undoes an installation by moving the item away instead of deleting it, because someone may have
// changed it since the commit. Answers its new place, or none when the target is already empty.
std::optional<Path> moveInstalledAside(const Path& target, int ordinal) {
    for (int attempt = 0; attempt < kCompensationAttempts; ++attempt) {
        if (itemState(target).kind == Kind::absent) return std::nullopt;
        // A fresh name in each round, so that a name taken in the meantime cannot spoil all
        // attempts.
        const Path aside = unusedSibling(target, "compensate-" + std::to_string(ordinal));
        try {
            atomicRenameExclusive(target, aside);
            return aside;
        } catch (...) {
            try {
                // An empty target is the state wanted, whoever emptied it, so the failed rename no
                // longer matters.
                if (itemState(target).kind == Kind::absent) return std::nullopt;
            } catch (...) {
            }
        }
    }
    throw Failure("Rollback target kept changing during compensation: " + target.string());
}

// Undoes the commits from the last to the first, so each step meets the state that its commit
// left. `failures` lists targets that could not be put back, `warnings` those that were put back
// while the item found there could not be archived; rollback reports a mixed state only for the
// former.
CompensationResult compensate(const std::vector<CommitAction>& actions, const Path& preservedRoot) {
    CompensationResult result;
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
        const CommitAction& action = *it;
        std::optional<Path> displaced;
        try {
            if (action.type == CommitAction::Type::installed)
                displaced = moveInstalledAside(action.target, action.ordinal);
            else
                displaced = restoreMovedAside(action.staged, action.target);
        } catch (...) {
            result.failures.push_back(action.target.string() + ": " + errorDescription(std::current_exception()));
            // One target that cannot be put back does not keep the others from being undone.
            continue;
        }
        if (!displaced) continue;
        try {
            const Path destination = archiveName(preservedRoot, action.ordinal, "compensated");
            atomicRenameExclusive(*displaced, destination);
            result.preserved.push_back({action.target, destination});
        } catch (...) {
            // The item was not archived, so the path where it still lies is recorded. rollback
            // passes it on to the cleanup as one to keep.
            result.preserved.push_back({action.target, *displaced});
            result.warnings.push_back("Could not archive compensated item for " + action.target.string() + ": " +
                                      errorDescription(std::current_exception()));
        }
    }
    return result;
}

void cleanupDesiredStages(const std::vector<RestoreItem>& plan, const std::set<std::string>& preserving) {
    for (const RestoreItem& item : plan) {
        // A swap that was undone leaves the item taken from the target at the stage path. If
        // archiving it failed, that path is in `preserving`, and without this test the item would
        // be deleted as if it were a mere stage.
        if (!item.staged || preserving.count(item.staged->string())) continue;
        if (!mayExist(*item.staged)) continue;
        std::error_code ignored;
        std::filesystem::remove(*item.staged, ignored);  // a stage is a file or a link, never a folder
    }
}

// Up to the commit loop no target is touched, so an error there needs no undoing. An error in the
// loop puts back what was committed and throws a Failure. After the loop the rollback stands, and
// trouble with archive or receipt only adds warnings to the report.
RollbackReport rollback(const Path& transaction, const BeforeCommit& beforeCommit) {
    std::vector<RestoreItem> plan = planRollback(transaction);
    const Path root = absoluteURL(transaction.native(), "backup root");
    std::set<Path> folders{root};
    // Stages are made beside their targets, so leftovers are to be looked for in these folders;
    // the set names each folder once.
    for (const RestoreItem& item : plan) folders.insert(item.target.parent_path());
    // Before the lock is taken, so that the stages of an earlier, killed rollback of this very transaction go too.
    stale::removeStaleTemporaries(folders, root.parent_path());
    const stale::TransactionLock lock(root);
    const Path preservedRoot = preparePreservedFolder(root);
    const std::vector<Path> stages = reserveStages(plan);
    // Recorded before the first stage exists, so that a process killed while staging leaves a list
    // of what it may have made.
    stale::recordStages(root, plan, stages, false);
    try {
        stageItems(plan, stages);
        stale::recordStages(root, plan, stages, true);
    } catch (...) {
        // No target has changed yet, and a stage holds only a copy or a new link, so none needs
        // keeping.
        cleanupDesiredStages(plan, {});
        stale::forgetStages(root);
        throw;
    }

    std::vector<CommitAction> actions;
    try {
        for (std::size_t position = 0; position < plan.size(); ++position) {
            // Called inside the try block: an exception from the callback stops the rollback and
            // undoes the earlier commits, just like a failed rename.
            if (beforeCommit) beforeCommit(static_cast<int>(position));
            commitItem(plan[position], actions);
        }
    } catch (...) {
        const std::string commitError = errorDescription(std::current_exception());
        const CompensationResult result = compensate(actions, preservedRoot);
        if (result.failures.empty()) {
            // Archived items and those left at a stage path are both in this set; only the latter
            // matter to the cleanup.
            std::set<std::string> keep;
            for (const auto& item : result.preserved) keep.insert(item.path.string());
            cleanupDesiredStages(plan, keep);
            stale::forgetStages(root);
            logLine("[fileguard] Rollback of " + root.string() + " failed and was undone: " + commitError);
            throw Failure(composeCompensatedMessage(commitError, result));
        }
        // The stages that are left are reported as recovery items: they are no longer temporaries to tidy.
        stale::forgetStages(root);
        logLine("[fileguard] Rollback of " + root.string() + " stopped in a mixed state: " + commitError);
        throw Failure(composeStoppedMessage(commitError, result, plan));
    }

    // From here on nothing is undone. The receipt is written before `archive` is moved into the
    // report, because it reads the same lists and may add a warning.
    Archive archive = archiveDisplaced(actions, preservedRoot);
    writeReceipt(root, archive);
    stale::forgetStages(root);
    logLine("[fileguard] Rolled back " + std::to_string(plan.size()) + " item(s) from " + root.string());
    return RollbackReport{std::move(archive.preserved), std::move(archive.warnings)};
}

}  // namespace jev::EnvironmentWrites
