// Backups, hashes and guarded reads meet items that are not regular files (a fifo, a link to a device, a folder,
// a socket) or are absurdly large: each is refused at once, also when a fifo takes a file's place between the
// look at it and the open, and nothing on disk changes.
#include <functional>

#include "fileguard/failure_injector.h"
#include "fileguard_fixture.h"
#include "support/odd_files.h"

namespace jev::fileguard::test {
namespace {

using jev::test::diskState;
using jev::test::HangGuard;
using jev::test::oddFileKinds;
using jev::test::swapInFifo;
using testing::FailureInjector;
using testing::Operation;

class OddFiles : public Scratch {
protected:
    void SetUp() override { fs::create_directories(at("backups")); }
};

TEST_F(OddFiles, EveryKindIsRefusedBySnapshotHashAndGuardedRead) {
    HangGuard guard;
    fs::create_directories(at("t"));
    for (std::size_t i = 0; i < oddFileKinds().size(); ++i) {
        const auto& kind = oddFileKinds()[i];
        SCOPED_TRACE(kind.name);
        const fs::path target = at("t/item" + std::to_string(i));
        kind.make(target);
        const std::string before = diskState(at("t"));
        EXPECT_NE(failureOf([&] { ew::snapshot({target}, "odd", at("backups")); }), "no failure");
        EXPECT_NE(failureOf([&] { ew::sha256(target); }), "no failure");
        EXPECT_NE(failureOf([&] { ew::guardedRead(target); }), "no failure");
        EXPECT_EQ(diskState(at("t")), before);
        EXPECT_TRUE(listing(at("backups")).empty());  // a refused snapshot leaves no transaction behind
    }
}

TEST_F(OddFiles, ATargetSwappedForAFifoDuringASnapshotIsRefused) {
    HangGuard guard;
    struct Case {
        const char* when;
        // Whether the swap happens at this operation (the second path is the copy's).
        std::function<bool(Operation, const fs::path& first, const fs::path& target)> at;
    } cases[] = {
        // Looked at and hashed as a regular file; a fifo by the time the copy opens it.
        {"before the copy opens it",
         [](Operation op, const fs::path& first, const fs::path& target) {
             return op == Operation::copy && first == target;
         }},
        // Copied from the file it was; a fifo by the time it is hashed again to check the copy.
        {"while it is copied",
         [](Operation op, const fs::path& first, const fs::path&) {
             return op == Operation::write && first.parent_path().filename() == "files";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        const fs::path target = file("t/" + std::string(c.when), "A0");
        FailureInjector injector;
        bool swapped = false;
        injector.onOperation([&](Operation op, const fs::path& first, const fs::path&) {
            if (swapped || !c.at(op, first, target)) return;
            swapped = true;
            swapInFifo(target);
        });
        const std::string error = failureOf([&] { ew::snapshot({target}, "swap", at("backups")); });
        EXPECT_TRUE(swapped);
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
        EXPECT_TRUE(listing(at("backups")).empty());
    }
}

TEST_F(OddFiles, ABackupSwappedForAFifoBeforeItIsStagedStopsTheRollbackBeforeAnyCommit) {
    HangGuard guard;
    const fs::path target = file("t/a", "A0");
    const fs::path tx = *ew::snapshot({target}, "swap", at("backups"));
    writeText(target, "A1");
    const std::string before = diskState(at("t"));
    FailureInjector injector;
    bool swapped = false;
    injector.onOperation([&](Operation op, const fs::path& first, const fs::path&) {
        if (swapped || op != Operation::copy || first.parent_path() != tx / "files") return;
        swapped = true;
        swapInFifo(first);
    });
    const std::string error = failureOf([&] { ew::rollback(tx); });
    EXPECT_TRUE(swapped);
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_EQ(diskState(at("t")), before);  // the target keeps the edit, and no stage is left beside it
}

}  // namespace
}  // namespace jev::fileguard::test
