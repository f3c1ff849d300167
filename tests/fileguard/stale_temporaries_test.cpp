// The next transaction on a folder removes the temporaries that a killed write or rollback left there, and
// nothing else: not a temporary that is still held, not a look-alike name, not an item that a rollback displaced
// under a stage's name, not a stage whose bytes changed, not the stages of a rollback that is still running.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fileguard_fixture.h"
#include "support/odd_files.h"

namespace jev::fileguard::test {
namespace {

constexpr const char* kUuid = "0123abcd-4567-89ef-0123-456789abcdef";

class StaleTemporaries : public Scratch {
protected:
    // A rollback of `tx` in a child process that dies before its first commit, its stages made.
    static void rollbackKilledBeforeFirstCommit(const fs::path& tx) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            try {
                ew::rollback(tx, [](int) { ::raise(SIGKILL); });
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
    }

    // The stage beside `target` that a rollback made.
    fs::path stageOf(const fs::path& target) const {
        for (const auto& name : listing(target.parent_path()))
            if (name.rfind("." + target.filename().string() + ".jev-restore-", 0) == 0)
                return target.parent_path() / name;
        ADD_FAILURE() << "no stage beside " << target;
        return {};
    }

    // A transaction over `targets` whose rollback was killed with every stage made; the targets keep "edited".
    fs::path interruptedRollback(const std::vector<fs::path>& targets) {
        const fs::path tx = *ew::snapshot(targets, "stale", at("backups"));
        for (const fs::path& target : targets) writeText(target, "edited");
        rollbackKilledBeforeFirstCommit(tx);
        return tx;
    }

    void nextTransaction() { ASSERT_NO_THROW(ew::snapshot({at("t/next")}, "next", at("backups"))); }
};

TEST_F(StaleTemporaries, OnlyOursThatNothingHoldsAreRemoved) {
    jev::test::HangGuard guard;
    const fs::path a = file("t/a", "A0"), b = file("t/b", "B0"), c = file("t/c", "C0"), d = file("t/d", "D0");
    // d's rollback is still running (its transaction folder is locked).
    const fs::path liveTx = interruptedRollback({d});
    const fs::path liveStage = stageOf(d);
    const int liveLock = ::open(liveTx.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(liveLock, LOCK_EX), 0);
    interruptedRollback({a, b, c});
    const fs::path staleStage = stageOf(a);
    // A commit swapped b's stage with b: under the stage's name lies what was displaced, another file.
    const fs::path displaced = stageOf(b);
    writeText(at("t/swapped-in"), "what b held");
    fs::rename(at("t/swapped-in"), displaced);
    // c's stage was written to after it was made.
    const fs::path changedStage = stageOf(c);
    { std::ofstream(changedStage, std::ios::app) << " and more"; }

    const std::string u = kUuid;
    const fs::path staleWrite = file("t/.a.jev-write-" + u, "half written");
    const fs::path heldWrite = file("t/.b.jev-write-" + u, "being written");
    const int writer = ::open(heldWrite.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    const std::vector<fs::path> lookAlikes = {
        file("t/.a.jev-restore-" + u, "a stage that no record names"),
        file("t/.a.jev-preserved-" + u, "displaced by a rollback"),
        file("t/.a.jev-compensate-1-" + u, "displaced while undoing"),
        file("t/.a.jev-write-not-a-uuid", "x"),
        file("t/a.jev-write-" + u, "no leading dot"),
        file("t/.jev-write-" + u, "no name"),
        file("t/.a.jev-write-0123ABCD-4567-89EF-0123-456789ABCDEF", "upper case"),
    };
    fs::create_directory(at("t/.c.jev-write-" + u));
    jev::test::oddFileKinds()[0].make(at("t/.d.jev-write-" + u));  // a fifo: never opened so as to wait

    nextTransaction();

    EXPECT_FALSE(present(staleStage));
    EXPECT_FALSE(present(staleWrite));
    EXPECT_EQ(readText(displaced), "what b held");
    EXPECT_TRUE(present(changedStage));
    EXPECT_TRUE(present(liveStage));
    EXPECT_EQ(readText(heldWrite), "being written");
    for (const fs::path& item : lookAlikes) EXPECT_TRUE(present(item)) << item;
    EXPECT_TRUE(fs::is_directory(at("t/.c.jev-write-" + u)));
    EXPECT_TRUE(present(at("t/.d.jev-write-" + u)));
    for (const fs::path& target : {a, b, c, d}) EXPECT_EQ(readText(target), "edited") << target;

    // Once the rollback and the writer are gone, what they held goes too.
    ::close(liveLock);
    ::close(writer);
    nextTransaction();
    EXPECT_FALSE(present(liveStage));
    EXPECT_FALSE(present(heldWrite));
    EXPECT_TRUE(present(changedStage));
    EXPECT_EQ(readText(displaced), "what b held");
}

TEST_F(StaleTemporaries, TheNextRollbackOfTheSameTransactionStartsClean) {
    const fs::path a = file("t/a", "A0");
    const fs::path tx = interruptedRollback({a});
    const fs::path stage = stageOf(a);
    const ew::RollbackReport report = ew::rollback(tx);
    EXPECT_EQ(readText(a), "A0");
    EXPECT_FALSE(present(stage));
    std::vector<std::string> left;
    for (const auto& name : listing(at("t")))
        if (name.find(".jev-") != std::string::npos) left.push_back(name);
    EXPECT_TRUE(left.empty()) << left[0];
    EXPECT_EQ(listing(tx), (std::vector<std::string>{"files", "manifest.json", "preserved-current", "rollback-result.json"}));
    ASSERT_EQ(report.preserved.size(), 1u);
    EXPECT_EQ(readText(report.preserved[0]), "edited");
}

}  // namespace
}  // namespace jev::fileguard::test
