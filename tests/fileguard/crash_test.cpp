// A rollback killed at any moment (before or after any commit, while archiving, while the receipt is written)
// leaves every target with either its old or its new content in full, loses nothing it displaced, the next
// transaction on the same folder removes the temporaries it left (and only those), and a second rollback of the
// same transaction finishes the job.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "fileguard/failure_injector.h"
#include "fileguard_fixture.h"

namespace jev::fileguard::test {
namespace {

using testing::FailureInjector;
using testing::Operation;

// Every regular file's content and every link's text below a folder.
std::vector<std::string> everything(const fs::path& folder) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink())
            out.push_back("link:" + fs::read_symlink(it->path()).string());
        else if (it->is_regular_file())
            out.push_back(readText(it->path()));
    }
    return out;
}

// What a target is: its bytes, "link:<text>", or "absent".
std::string stateOf(const fs::path& path) {
    if (auto text = linkText(path)) return "link:" + *text;
    if (!present(path)) return "absent";
    return readText(path);
}

class CrashDuringRollback : public ::testing::Test {
protected:
    std::unique_ptr<jev::test::TempDir> dir_;
    fs::path root_, t_;
    std::vector<fs::path> targets_;
    fs::path tx_;
    // Per target: the content before the rollback (what the edit left) and after it (what the backup holds).
    std::vector<std::string> old_, new_;

    fs::path at(const std::string& rel) const { return root_ / rel; }

    // A fresh folder per run, with a transaction over five targets and the edit that it is to undo.
    void setUpFresh() {
        dir_.reset();
        dir_ = std::make_unique<jev::test::TempDir>("fileguard-crash");
        root_ = fs::canonical(dir_->path());
        t_ = at("t");
        fs::create_directory(t_);
        writeText(at("t/a"), "A0");
        writeText(at("t/b"), "B0");
        writeText(at("t/g"), "G0");
        makeLink("a", at("t/l"));
        targets_ = {at("t/a"), at("t/b"), at("t/l"), at("t/g"), at("t/f")};
        tx_ = *ew::snapshot(targets_, "crash", at("backups"));
        new_ = {"A0", "B0", "link:a", "G0", "absent"};
        // The edit that is being rolled back: rewrites, a re-pointed link, a deletion and a new file.
        writeText(at("t/a"), "A1");
        writeText(at("t/b"), "B1");
        fs::remove(at("t/l"));
        makeLink("b", at("t/l"));
        fs::remove(at("t/g"));
        writeText(at("t/f"), "F1");
        old_ = {"A1", "B1", "link:b", "absent", "F1"};
    }

    // Runs the rollback in a child process that `arm` may kill; answers whether the child was killed.
    bool runChild(const std::function<ew::BeforeCommit(FailureInjector&)>& arm) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int code = 3;
            try {
                FailureInjector injector;
                const ew::BeforeCommit hook = arm(injector);
                ew::rollback(tx_, hook);
                code = 0;
            } catch (...) {
                code = 1;
            }
            ::_exit(code);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGKILL);
            return true;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        return false;
    }

    void expectWholeAndNothingLost(const std::string& when) {
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            const std::string now = stateOf(targets_[i]);
            EXPECT_TRUE(now == old_[i] || now == new_[i]) << when << ": " << targets_[i] << " holds " << now;
        }
        std::vector<std::string> all = everything(t_);
        if (present(tx_ / "preserved-current"))
            for (auto& item : everything(tx_ / "preserved-current")) all.push_back(item);
        for (const std::string& before : old_) {
            if (before == "absent") continue;
            EXPECT_NE(std::find(all.begin(), all.end(), before), all.end()) << when << ": lost " << before;
        }
        if (present(tx_ / "rollback-result.json")) {
            EXPECT_TRUE(nlohmann::json::accept(readText(tx_ / "rollback-result.json"))) << when;
        }
    }

    // Our temporaries in a folder: names with ".jev-<role>-".
    static std::vector<fs::path> temporaries(const fs::path& folder, const std::string& role) {
        std::vector<fs::path> out;
        for (const auto& name : listing(folder))
            if (name.find(".jev-" + role + "-") != std::string::npos) out.push_back(folder / name);
        return out;
    }

    // Stages that still hold what the rollback was restoring: left over, not displaced.
    std::vector<fs::path> staleStages() const {
        std::vector<fs::path> out;
        for (const fs::path& stage : temporaries(t_, "restore"))
            if (std::find(new_.begin(), new_.end(), stateOf(stage)) != new_.end()) out.push_back(stage);
        return out;
    }

    // The next transaction on the targets' folder (a backup of another name there) removes the stages and write
    // temporaries that the killed rollback left, and nothing else: what stays under a stage's name is an item
    // that a commit displaced. Answers whether there was anything to remove.
    bool expectNextTransactionTidies(const std::string& when) {
        const bool stale = !staleStages().empty() || !temporaries(t_, "write").empty();
        EXPECT_NO_THROW(ew::snapshot({at("t/next")}, "next", at("backups"))) << when;
        EXPECT_TRUE(staleStages().empty()) << when << ": " << staleStages()[0];
        EXPECT_TRUE(temporaries(t_, "write").empty()) << when;
        for (const fs::path& displaced : temporaries(t_, "restore")) {
            const std::string held = stateOf(displaced);
            EXPECT_NE(std::find(old_.begin(), old_.end(), held), old_.end()) << when << ": " << displaced << " holds " << held;
        }
        expectWholeAndNothingLost(when + ", then tidied");
        return stale;
    }

    void expectSecondRollbackFinishes(const std::string& when) {
        ASSERT_NO_THROW(ew::rollback(tx_)) << when;
        for (std::size_t i = 0; i < targets_.size(); ++i) EXPECT_EQ(stateOf(targets_[i]), new_[i]) << when;
        expectWholeAndNothingLost(when + ", then rolled back again");
        // The receipt's or the stage record's temporary in the transaction folder is gone too.
        EXPECT_TRUE(temporaries(tx_, "write").empty()) << when;
        EXPECT_TRUE(staleStages().empty()) << when;
    }
};

TEST_F(CrashDuringRollback, KilledBeforeEachCommit) {
    for (int position = 0; position < 5; ++position) {
        SCOPED_TRACE(position);
        setUpFresh();
        const bool killed = runChild([&](FailureInjector&) -> ew::BeforeCommit {
            return [position](int at) {
                if (at == position) ::raise(SIGKILL);
            };
        });
        EXPECT_TRUE(killed);
        const std::string when = "killed before commit " + std::to_string(position);
        expectWholeAndNothingLost(when);
        EXPECT_TRUE(expectNextTransactionTidies(when));  // the stages not yet committed were left
        expectSecondRollbackFinishes(when);
    }
}

TEST_F(CrashDuringRollback, KilledRightAfterEachCommit) {
    // The commit's rename has happened; the child dies at the very next call that would change the disk (the
    // flush of the target's folder), also after the last commit, before anything is archived.
    for (int commit = 1; commit <= 5; ++commit) {
        SCOPED_TRACE(commit);
        setUpFresh();
        const std::vector<fs::path> targets = targets_;
        const bool killed = runChild([&, commit](FailureInjector& injector) -> ew::BeforeCommit {
            auto commits = std::make_shared<int>(0);
            auto armed = std::make_shared<bool>(false);
            injector.onOperation([=](Operation op, const fs::path& first, const fs::path& second) {
                if (*armed) ::raise(SIGKILL);
                const bool touchesTarget = std::find(targets.begin(), targets.end(), first) != targets.end() ||
                                           std::find(targets.begin(), targets.end(), second) != targets.end();
                if ((op == Operation::renameSwap || op == Operation::renameExclusive) && touchesTarget &&
                    ++*commits == commit)
                    *armed = true;
            });
            return {};
        });
        EXPECT_TRUE(killed);
        const std::string when = "killed after commit " + std::to_string(commit);
        // Commits 1 to `commit` are made: the first `commit` targets in plan order (f, g, l, b, a) are new.
        const std::size_t planOrder[] = {4, 3, 2, 1, 0};
        for (int k = 0; k < 5; ++k) {
            const std::size_t i = planOrder[k];
            EXPECT_EQ(stateOf(targets_[i]), k < commit ? new_[i] : old_[i]) << when << ": " << targets_[i];
        }
        expectWholeAndNothingLost(when);
        EXPECT_EQ(expectNextTransactionTidies(when), commit < 5) << when;  // the stages of later commits
        expectSecondRollbackFinishes(when);
    }
}

TEST_F(CrashDuringRollback, KilledBeforeEveryDiskOperation) {
    // The n-th operation of any kind that changes the disk (stage copies and flushes, commit renames and the
    // folder flushes after them, archive moves, the receipt's bytes, flush and rename) is never reached.
    bool finished = false;
    bool killedInReceipt = false;
    int tidied = 0;
    int n = 1;
    for (; !finished && n < 400; ++n) {
        SCOPED_TRACE(n);
        setUpFresh();
        const bool killed = runChild([n](FailureInjector& injector) -> ew::BeforeCommit {
            auto seen = std::make_shared<int>(0);
            injector.onOperation([n, seen](Operation, const fs::path&, const fs::path&) {
                if (++*seen == n) ::raise(SIGKILL);
            });
            return {};
        });
        finished = !killed;
        for (const auto& name : listing(tx_))
            if (name.rfind(".rollback-result.json.", 0) == 0) killedInReceipt = true;  // its temporary was left
        const std::string when = "killed before operation " + std::to_string(n);
        expectWholeAndNothingLost(when);
        if (expectNextTransactionTidies(when)) ++tidied;
        expectSecondRollbackFinishes(when);
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(n, 20);  // the rollback did pass through many operations
    EXPECT_TRUE(killedInReceipt);
    EXPECT_GT(tidied, 5);  // kills while staging and before the commits left stages that were removed
}

}  // namespace
}  // namespace jev::fileguard::test
