// Every change reaches stable storage in the right order: a file's bytes are flushed before it is renamed into
// place, and the folder that a rename or a new folder changed is flushed right after. The seam sees each call
// that changes the disk, so the order is read from it.
#include <string>
#include <vector>

#include "fileguard/failure_injector.h"
#include "fileguard_fixture.h"

namespace jev::fileguard::test {
namespace {

using testing::FailureInjector;
using testing::Operation;

const char* name(Operation op) {
    switch (op) {
        case Operation::rename: return "rename";
        case Operation::renameExclusive: return "move";
        case Operation::renameSwap: return "swap";
        case Operation::copy: return "copy";
        case Operation::fsync: return "fsync";
        case Operation::mkdir: return "mkdir";
        case Operation::symlink: return "symlink";
        case Operation::write: return "write";
        case Operation::chmod: return "chmod";
    }
    return "?";
}

class Durability : public Scratch {
protected:
    FailureInjector injector_;
    std::vector<std::string> trace_;

    void SetUp() override {
        injector_.onOperation([this](Operation op, const fs::path& first, const fs::path& second) {
            std::string step = std::string(name(op)) + " " + first.string();
            if (!second.empty()) step += " -> " + second.string();
            trace_.push_back(step);
        });
    }

    // Where a step is in the trace (the first at or after `from`), or -1.
    long find(const std::string& step, long from = 0) const {
        for (long i = from; i < static_cast<long>(trace_.size()); ++i)
            if (trace_[static_cast<std::size_t>(i)] == step) return i;
        return -1;
    }
    // Index of the first step beginning with `prefix`, or -1.
    long findPrefix(const std::string& prefix, long from = 0) const {
        for (long i = from; i < static_cast<long>(trace_.size()); ++i)
            if (trace_[static_cast<std::size_t>(i)].rfind(prefix, 0) == 0) return i;
        return -1;
    }
    std::string dump() const {
        std::string out;
        for (const auto& step : trace_) out += step + "\n";
        return out;
    }
};

TEST_F(Durability, GuardedWriteFlushesTheFileBeforeTheRenameAndTheFolderAfter) {
    const fs::path target = file("conf/settings.json", "old", 0640);
    ew::guardedWrite(target, "new");
    // The temporary's name is random: take it from the rename.
    const long rename = findPrefix("rename ");
    ASSERT_GE(rename, 0) << dump();
    const std::string step = trace_[static_cast<std::size_t>(rename)];
    const std::string temp = step.substr(7, step.find(" -> ") - 7);
    EXPECT_EQ(step, "rename " + temp + " -> " + target.string());
    const std::vector<std::string> expected = {
        "write " + target.string(),
        "chmod " + temp,
        "fsync " + temp,
        step,
        "fsync " + at("conf").string(),
    };
    EXPECT_EQ(trace_, expected) << dump();
    EXPECT_EQ(modeOf(target), 0640u);
}

TEST_F(Durability, SnapshotFlushesCopiesManifestAndEveryNewFolder) {
    const fs::path config = file("t/config.json", "c");
    const fs::path root = at("support/backups/settings.noindex");  // three folders that do not exist yet
    const fs::path tx = *ew::snapshot({config}, "durable", root);
    const std::string copy = (tx / "files/000001.backup").string();

    const long copied = find("fsync " + copy);
    const long filesFlushed = find("fsync " + (tx / "files").string());
    const long manifestMoved = findPrefix("rename ", filesFlushed);
    ASSERT_GE(copied, 0) << dump();
    EXPECT_GT(filesFlushed, copied) << dump();
    ASSERT_GT(manifestMoved, filesFlushed) << dump();
    EXPECT_NE(trace_[static_cast<std::size_t>(manifestMoved)].find(" -> " + (tx / "manifest.json").string()),
              std::string::npos);
    // The manifest's temporary was flushed before its rename, its folder right after.
    EXPECT_EQ(trace_[static_cast<std::size_t>(manifestMoved) - 1].rfind("fsync " + tx.string() + "/.manifest.json.", 0),
              0u)
        << dump();
    const std::vector<std::string> tail(trace_.begin() + manifestMoved + 1, trace_.end());
    const std::vector<std::string> expectedTail = {
        "fsync " + tx.string(),
        "chmod " + (tx / "manifest.json").string(),
        "fsync " + root.string(),
        // The folders made for the root, deepest first, each flushed in the folder that holds it.
        "fsync " + root.parent_path().string(),
        "fsync " + root.parent_path().parent_path().string(),
        "fsync " + root_.string(),
    };
    EXPECT_EQ(tail, expectedTail) << dump();

    // A root that already exists has nothing more to flush above it.
    trace_.clear();
    const fs::path second = *ew::snapshot({config}, "again", root);
    EXPECT_EQ(trace_.back(), "fsync " + root.string()) << dump();
    EXPECT_EQ(find("fsync " + root.parent_path().string()), -1) << dump();
    EXPECT_NE(second, tx);
}

TEST_F(Durability, RollbackFlushesEveryStageBeforeTheFirstCommitAndEachFolderAfterItsRename) {
    const fs::path a = file("t/a", "A0"), b = file("t/b", "B0");
    const fs::path gone = at("t/gone");
    const fs::path tx = *ew::snapshot({a, b, gone}, "durable", at("backups"));  // commit order gone, b, a
    writeText(a, "A1");
    fs::remove(b);
    writeText(gone, "G1");
    trace_.clear();
    ew::rollback(tx);

    const std::string t = at("t").string();
    const std::string preserved = (tx / "preserved-current").string();
    // The fresh "preserved-current" is made and its entry flushed before anything beside a target.
    const long made = find("mkdir " + preserved);
    ASSERT_GE(made, 0) << dump();
    const long madeFlushed = find("fsync " + tx.string(), made);
    EXPECT_GT(madeFlushed, made) << dump();
    EXPECT_LT(madeFlushed, findPrefix("copy ")) << dump();

    // Both stages' bytes are flushed before the first commit.
    const long firstCommit = findPrefix("move " + gone.string() + " -> ");
    ASSERT_GT(firstCommit, made) << dump();
    for (const std::string& stage : {std::string(".a.jev-restore-"), std::string(".b.jev-restore-")}) {
        const long flushed = findPrefix("fsync " + t + "/" + stage);
        EXPECT_GE(flushed, 0) << stage << "\n" << dump();
        EXPECT_LT(flushed, firstCommit) << stage << "\n" << dump();
    }
    // Each commit's rename is followed at once by the flush of the target's folder.
    const long install = findPrefix("move " + t + "/.b.jev-restore-");
    const long swap = findPrefix("swap " + t + "/.a.jev-restore-");
    for (long commit : {firstCommit, install, swap}) {
        ASSERT_GE(commit, 0) << dump();
        EXPECT_EQ(trace_[static_cast<std::size_t>(commit) + 1], "fsync " + t) << dump();
    }
    EXPECT_LT(firstCommit, install);
    EXPECT_LT(install, swap);
    // Archiving moves across folders: both are flushed.
    const long archived = findPrefix("move " + t + "/.a.jev-restore-", swap);
    ASSERT_GT(archived, swap) << dump();
    EXPECT_EQ(trace_[static_cast<std::size_t>(archived) + 1], "fsync " + preserved) << dump();
    EXPECT_EQ(trace_[static_cast<std::size_t>(archived) + 2], "fsync " + t) << dump();
    // The receipt: flushed before its rename, its folder after.
    const long receipt = findPrefix("rename ", archived);
    ASSERT_GT(receipt, archived) << dump();
    EXPECT_EQ(trace_[static_cast<std::size_t>(receipt) - 1].rfind("fsync " + tx.string() + "/.rollback-result.json.", 0),
              0u)
        << dump();
    EXPECT_EQ(trace_[static_cast<std::size_t>(receipt) + 1], "fsync " + tx.string()) << dump();

    EXPECT_EQ(readText(a), "A0");
    EXPECT_EQ(readText(b), "B0");
    EXPECT_FALSE(present(gone));
}

}  // namespace
}  // namespace jev::fileguard::test
