#pragma once
// The temporaries that a guarded write or a rollback killed half-way leaves beside the files it was changing, and
// how the next transaction on the same folder tells them apart from everything else. Internal to fileguard.
//
// A write's temporary ".<name>.jev-write-<uuid>" is locked (flock) by its writer until it is renamed into place,
// so one that nobody holds is left over. A rollback's stage ".<name>.jev-restore-<uuid>" is recorded in the
// transaction folder before it is made, and again with its identity (device and inode) before the first commit:
// a commit that swaps a stage with its target leaves the displaced item under the stage's name, and that item,
// another inode, must stay. A transaction whose rollback is running holds a lock on its folder.
#include <filesystem>
#include <set>
#include <vector>

#include "fileguard/environment_writes.h"

namespace jev::fileguard::stale {

using Path = std::filesystem::path;

// An exclusive lock on a transaction folder while a rollback of it runs. Waits while another rollback of the same
// transaction runs.
class TransactionLock {
public:
    explicit TransactionLock(const Path& transaction);
    ~TransactionLock();
    TransactionLock(const TransactionLock&) = delete;
    TransactionLock& operator=(const TransactionLock&) = delete;

private:
    int fd_ = -1;
};

// Records the stages that a rollback is about to make (`stages[i]` for `plan[i]`, empty for an item that needs
// none), durably; with `withIdentity` once they are all made, adding each stage's device and inode.
void recordStages(const Path& transaction, const std::vector<EnvironmentWrites::RestoreItem>& plan,
                  const std::vector<Path>& stages, bool withIdentity);
// Drops the record when the rollback has finished with its stages (removed, committed, archived or reported).
void forgetStages(const Path& transaction);

// Removes from each folder the temporaries of ours that no transaction holds any more: write temporaries that no
// writer holds, and stages recorded by a transaction under `backupRoot` whose rollback is not running that are
// still exactly the stage it made (before the record has an identity, no commit has happened yet, so whatever is
// at a recorded stage is that stage, complete or partly copied). Everything else stays, the items that a rollback
// displaced among them. Never throws: a failure is logged and the item stays.
void removeStaleTemporaries(const std::set<Path>& folders, const Path& backupRoot);

}  // namespace jev::fileguard::stale
