// Staging, commit, compensation, archiving and the receipt: a rollback either finishes with every target
// restored and everything it displaced kept, or undoes what it did, or stops and says exactly what needs care.
#include <cerrno>
#include <memory>
#include <regex>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "fileguard/failure_injector.h"
#include "fileguard_fixture.h"

namespace jev::fileguard::test {
namespace {

using nlohmann::json;
using testing::FailureInjector;
using testing::Operation;

// Accepts a lowercase version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
// b. The tests put a fixed prefix before it and use regex_match, which must consume the whole
// name, so extra text at either end fails.
const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

class RollbackCommit : public Scratch {
protected:
    // Scratch is constructed before this member, so at() can be called here. This sets a path and
    // creates no folder; a test that puts no file under t has to create it before listing it.
    fs::path t_ = at("t");

    // Entry numbers follow the order of targets, starting at 1, and later show up as six-digit
    // prefixes of preserved names. Reordering the list therefore changes both those prefixes and
    // the commit order, which runs from the last entry to the first.
    fs::path transaction(const std::vector<fs::path>& targets) { return *ew::snapshot(targets, "commit", at("backups")); }
    // Items beside the targets that the rollback made (stages, moved-aside targets).
    std::vector<std::string> siblings() const {
        // Matches the marker anywhere in the name, which is wider than the ".jev-restore-" that
        // onlySibling looks for, so a leftover with another suffix after ".jev-" is caught too.
        std::vector<std::string> out;
        for (const auto& name : listing(t_))
            if (name.find(".jev-") != std::string::npos) out.push_back(name);
        return out;
    }
    std::vector<std::string> preservedNames(const fs::path& tx) const { return listing(tx / "preserved-current"); }
    // For "a" the name must begin with ".a.jev-restore-". The text after the target's name keeps a
    // target such as "ab" from matching. With no match the test is marked failed but goes on with
    // an empty path, because ADD_FAILURE does not return.
    fs::path onlySibling(const std::string& of) const {
        for (const auto& name : siblings())
            if (name.rfind("." + of + ".jev-restore-", 0) == 0) return t_ / name;
        ADD_FAILURE() << "no stage beside " << of;
        return {};
    }
};

// Covers the three kinds of commit in one transaction: a swap where the target exists now and in
// the snapshot, an install where it is missing now, and a removal where it was missing then.
TEST_F(RollbackCommit, SwapInstallAndRemove) {
    const fs::path a = file("t/a.json", "A0", 0640);
    makeLink("a.json", at("t/link"));
    const fs::path gone = file("t/gone.sh", "G0", 0755);
    const fs::path fresh = at("t/fresh.json");
    // fresh does not exist yet, so the snapshot records its absence, and rolling back means taking
    // the file away.
    const fs::path tx = transaction({a, at("t/link"), gone, fresh});  // entries 1 a, 2 link, 3 gone, 4 fresh

    // The edit: a rewritten, the link re-pointed, gone deleted, fresh created.
    writeText(a, "A1");
    // The old link has to go first, since creating a symbolic link fails when the name is already
    // taken.
    fs::remove(at("t/link"));
    makeLink("other.json", at("t/link"));
    fs::remove(gone);
    writeText(fresh, "F1");

    // Must be in place before the rollback runs, or the summary line checked below would be
    // missed.
    LogCapture log;
    const ew::RollbackReport report = ew::rollback(tx);
    EXPECT_EQ(readText(a), "A0");
    EXPECT_EQ(modeOf(a), 0640u);
    EXPECT_EQ(linkText(at("t/link")), "a.json");
    EXPECT_EQ(readText(gone), "G0");
    EXPECT_EQ(modeOf(gone), 0755u);  // a restored script keeps its execute bits
    EXPECT_FALSE(present(fresh));
    // Indexing an empty vector is harmless here: the streamed part of an EXPECT is evaluated only
    // when the check fails, and then there is at least one name.
    EXPECT_TRUE(siblings().empty()) << siblings()[0];
    EXPECT_TRUE(report.warnings.empty());
    // The log counts all four entries, while report.preserved holds three, because installing
    // gone.sh pushed nothing aside.
    EXPECT_TRUE(log.contains("[fileguard] Rolled back 4 item(s) from " + tx.string()));

    // Displaced items, in commit order (last entry first): fresh (4), link (2), a (1); the install displaced none.
    const fs::path preserved = tx / "preserved-current";
    EXPECT_EQ(modeOf(preserved), 0700u);
    // An ASSERT, so that a shorter list ends the test before the loop and the reads below index
    // past its end.
    ASSERT_EQ(report.preserved.size(), 3u);
    const std::string prefixes[] = {"000004-current-", "000002-current-", "000001-current-"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(report.preserved[i].parent_path(), preserved);
        EXPECT_TRUE(std::regex_match(report.preserved[i].filename().string(), std::regex(prefixes[i] + kUuid)))
            << report.preserved[i];
    }
    EXPECT_EQ(readText(report.preserved[0]), "F1");
    // Read as a link, not through it: no other.json was created, so following the link would find
    // no file.
    EXPECT_EQ(linkText(report.preserved[1]), "other.json");
    EXPECT_EQ(readText(report.preserved[2]), "A1");

    const fs::path receiptPath = tx / "rollback-result.json";
    EXPECT_EQ(modeOf(receiptPath), 0600u);
    const json receipt = json::parse(readText(receiptPath));
    EXPECT_TRUE(std::regex_match(receipt["completed_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    // Each inner list of string-keyed pairs becomes a JSON object, and the outer call makes an
    // array. Arrays compare in order, so this also fixes the receipt to the commit order: fresh,
    // link, a.
    const json expectedItems = json::array({
        {{"target", fresh.string()}, {"preserved_path", report.preserved[0].string()}},
        {{"target", at("t/link").string()}, {"preserved_path", report.preserved[1].string()}},
        {{"target", a.string()}, {"preserved_path", report.preserved[2].string()}},
    });
    EXPECT_EQ(receipt["preserved_current"], expectedItems);
    EXPECT_EQ(receipt["warnings"], json::array());
    // Parsing and dumping again gives the same text only if the file was written with an indent of
    // two and keys in the library's sorted order, so this compares the layout and not just the
    // values.
    EXPECT_EQ(readText(receiptPath), receipt.dump(2));  // pretty-printed, sorted keys

    // A second rollback of the same transaction runs again from the start and rewrites the receipt.
    writeText(a, "A2");
    // Targets that already match the snapshot are swapped again as well; fresh is absent already
    // and displaces nothing. That gives three new items beside the three from before, six in all.
    // Their new UUIDs keep a second "000001-current-" from clashing with the first, and the
    // receipt lists just the latest three.
    const ew::RollbackReport again = ew::rollback(tx);
    EXPECT_EQ(readText(a), "A0");
    EXPECT_EQ(again.preserved.size(), 3u);  // a, the link and gone.sh, swapped once more
    EXPECT_EQ(preservedNames(tx).size(), 6u);
    EXPECT_EQ(json::parse(readText(receiptPath))["preserved_current"].size(), 3u);
}

TEST_F(RollbackCommit, NothingToDo) {
    fs::create_directory(t_);
    // Both targets are absent in the snapshot and still absent at the rollback, so there is
    // nothing to install, swap or remove. A receipt is written all the same, with an empty list.
    const fs::path tx = transaction({at("t/one"), at("t/two")});
    const ew::RollbackReport report = ew::rollback(tx);
    EXPECT_TRUE(report.preserved.empty());
    EXPECT_TRUE(preservedNames(tx).empty());
    EXPECT_EQ(json::parse(readText(tx / "rollback-result.json"))["preserved_current"], json::array());
    EXPECT_TRUE(listing(t_).empty());
}

TEST_F(RollbackCommit, HookFailsBeforeTheFirstCommit) {
    const fs::path a = file("t/a", "A0");
    makeLink("a", at("t/l"));
    const fs::path tx = transaction({a, at("t/l")});
    writeText(a, "A1");
    fs::remove(at("t/l"));
    // The hook receives the number of commits already made, so 0 comes before the first. Nothing
    // has to be undone then, and the hook's message arrives unchanged, with no note about
    // preserved items.
    EXPECT_EQ(failureOf([&] { ew::rollback(tx, [](int position) {
                  if (position == 0) throw ew::Failure("The operator cancelled.");
              }); }),
              "The operator cancelled.");
    EXPECT_EQ(readText(a), "A1");
    EXPECT_FALSE(present(at("t/l")));
    EXPECT_TRUE(siblings().empty());
    EXPECT_TRUE(preservedNames(tx).empty());
}

TEST_F(RollbackCommit, FailureAtTheFirstCommit) {
    const fs::path a = file("t/a", "A0");
    const fs::path b = file("t/b", "B0");
    const fs::path tx = transaction({a, b});
    writeText(a, "A1");
    writeText(b, "B1");
    FailureInjector injector;
    // The second argument counts calls from 1. Commits start with the last entry, so the first
    // swap is b's and the error names b, although a was listed first.
    injector.failAt(Operation::renameSwap, 1, EIO);
    EXPECT_EQ(failureOf([&] { ew::rollback(tx); }), "Could not atomically replace " + b.string() + ": Input/output error");
    EXPECT_EQ(readText(a), "A1");
    EXPECT_EQ(readText(b), "B1");
    EXPECT_TRUE(siblings().empty());
    EXPECT_TRUE(preservedNames(tx).empty());
}

// Mixes the three kinds of commit so that undoing an install and undoing a removal are both
// exercised by one failure.
TEST_F(RollbackCommit, FailureAtALaterCommitIsUndoneInReverse) {
    // Entries: 1 x (rewritten; its swap fails), 2 r (created by the edit; to be removed), 3 i (deleted by the
    // edit; to be installed). Plan and commit order: i, r, x.
    const fs::path x = file("t/x", "X0");
    const fs::path r = at("t/r");
    const fs::path i = file("t/i", "I0");
    const fs::path tx = transaction({x, r, i});
    writeText(x, "X1");
    writeText(r, "R1");
    fs::remove(i);

    FailureInjector injector;
    // x is the third commit but the first swap: installing i and moving r aside do not use
    // renameSwap, so they pass before this failure strikes.
    injector.failAt(Operation::renameSwap, 1, EIO);
    const std::string message = failureOf([&] { ew::rollback(tx); });

    // Compensation: r is put back from where it was moved aside, the installed i is taken out again and kept.
    EXPECT_EQ(readText(x), "X1");
    EXPECT_EQ(readText(r), "R1");
    EXPECT_FALSE(present(i));
    EXPECT_TRUE(siblings().empty()) << siblings()[0];
    const auto kept = preservedNames(tx);
    // One item, not two: r went back to its own place, while the restored copy of i had no place
    // to return to and was archived under its entry number, 3.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::regex_match(kept[0], std::regex("000003-compensated-" + kUuid))) << kept[0];
    const fs::path keptPath = tx / "preserved-current" / kept[0];
    EXPECT_EQ(readText(keptPath), "I0");
    EXPECT_EQ(message, "Could not atomically replace " + x.string() + ": Input/output error" +
                           " Items created or changed during rollback were preserved at: " + keptPath.string() + ".");
    // The receipt belongs to a finished rollback; after a failure the message alone tells where
    // things are.
    EXPECT_FALSE(present(tx / "rollback-result.json"));
}

TEST_F(RollbackCommit, FailureAtTheThirdOfThreeSwaps) {
    const fs::path a = file("t/a", "A0"), b = file("t/b", "B0"), c = file("t/c", "C0");
    const fs::path tx = transaction({a, b, c});  // commit order c, b, a
    writeText(a, "A1");
    writeText(b, "B1");
    writeText(c, "C1");
    FailureInjector injector;
    std::vector<std::string> swaps;
    // Records the second path, which is the target; the first is a stage whose name differs from
    // run to run. The callback also sees the call that is made to fail, which is why "a" appears
    // in the list.
    injector.onOperation([&](Operation op, const fs::path&, const fs::path& second) {
        if (op == Operation::renameSwap) swaps.push_back(second.filename().string());
    });
    injector.failAt(Operation::renameSwap, 3, EIO);
    const std::string message = failureOf([&] { ew::rollback(tx); });
    EXPECT_EQ(swaps, (std::vector<std::string>{"c", "b", "a", "b", "c"}));  // undone in reverse
    EXPECT_EQ(readText(a), "A1");
    EXPECT_EQ(readText(b), "B1");
    EXPECT_EQ(readText(c), "C1");
    EXPECT_TRUE(siblings().empty());
    const auto kept = preservedNames(tx);
    ASSERT_EQ(kept.size(), 2u);
    // Listed in the order they were undone: b's restored copy, then c's.
    std::string listed;
    // The outer loop goes over the prefixes, so the expected text has entry 2 before entry 3
    // whatever order the folder listing has. The separator is added only once something is already
    // in the text.
    for (const std::string prefix : {"000002-compensated-", "000003-compensated-"})
        for (const auto& name : kept)
            if (name.rfind(prefix, 0) == 0) listed += (listed.empty() ? "" : ", ") + (tx / "preserved-current" / name).string();
    EXPECT_EQ(message, "Could not atomically replace " + a.string() + ": Input/output error" +
                           " Items created or changed during rollback were preserved at: " + listed + ".");
}

TEST_F(RollbackCommit, RollbackStoppedWhenCompensationFails) {
    const fs::path a = file("t/a", "A0"), b = file("t/b", "B0");
    const fs::path tx = transaction({a, b});  // commit order b, a
    writeText(a, "A1");
    writeText(b, "B1");
    FailureInjector injector;
    // Swap 1 commits b. The hook then throws at position 1, before a is touched, so swap 2 is the
    // attempt to undo b.
    injector.failAt(Operation::renameSwap, 2, EIO);  // the swap that would put b back
    const std::string message = failureOf([&] { ew::rollback(tx, [](int position) {
        if (position == 1) throw ew::Failure("Interrupted");
    }); });
    // b holds the restored content; its previous content lies in b's stage; a's stage is kept too.
    EXPECT_EQ(readText(b), "B0");
    EXPECT_EQ(readText(a), "A1");
    const fs::path stageA = onlySibling("a"), stageB = onlySibling("b");
    EXPECT_EQ(readText(stageB), "B1");
    EXPECT_EQ(readText(stageA), "A0");
    // The message names the retained items in sorted order, so the expected paths are sorted the
    // same way before being compared.
    std::vector<std::string> recovery = {stageA.string(), stageB.string()};
    std::sort(recovery.begin(), recovery.end());
    EXPECT_EQ(message, "Rollback stopped: Interrupted. Returning to the pre-rollback state also needs attention: " +
                           b.string() + ": Could not atomically replace " + b.string() +
                           ": Input/output error. Recovery items retained at: " + recovery[0] + ", " + recovery[1]);
    // The restored copy of b is still in use as the target, so compensation displaced nothing that
    // could be archived.
    EXPECT_TRUE(preservedNames(tx).empty());
}

TEST_F(RollbackCommit, InstalledItemThatWillNotMoveKeepsChanging) {
    const fs::path i = file("t/i", "I0");
    const fs::path x = file("t/x", "X0");
    const fs::path tx = transaction({x, i});  // commit order i (install), x (swap, fails)
    fs::remove(i);
    writeText(x, "X1");
    FailureInjector injector;
    injector.failAt(Operation::renameSwap, 1, EIO);
    // Exclusive move 1 installs i and has to succeed. The last argument is the number of calls in
    // a row that fail, so moves 2 to 5 do, which uses up the tries to take i out again.
    injector.failAt(Operation::renameExclusive, 2, EBUSY, 4);  // every try to take i back out
    const std::string message = failureOf([&] { ew::rollback(tx); });
    // rfind with position 0 can match only at the start, so this is a starts-with test. The rest
    // of the message holds stage paths with a varying part and is left out.
    EXPECT_EQ(message.rfind("Rollback stopped: Could not atomically replace " + x.string() +
                                ": Input/output error. Returning to the pre-rollback state also needs attention: " +
                                i.string() + ": Rollback target kept changing during compensation: " + i.string() +
                                ". Recovery items retained at: ",
                            0),
              0u)
        << message;
    EXPECT_EQ(readText(i), "I0");
    EXPECT_EQ(readText(onlySibling("x")), "X0");  // x's stage stays
}

TEST_F(RollbackCommit, ItemAppearingBeforeAnInstallIsKept) {
    const fs::path i = file("t/i", "I0");
    const fs::path tx = transaction({i});
    fs::remove(i);
    FailureInjector injector;
    // Another program creates the file between the rollback's look and its rename.
    fs::path stage;
    // The callback runs before the rename itself, so the file is there when the rename is tried.
    // An exclusive rename refuses an existing name, which is what saves "theirs". The stage path
    // is captured because the expected message needs its varying name.
    injector.onOperation([&](Operation op, const fs::path& from, const fs::path& to) {
        if (op == Operation::renameExclusive && to == i && !present(i)) {
            stage = from;
            writeText(i, "theirs");
        }
    });
    const std::string message = failureOf([&] { ew::rollback(tx); });
    EXPECT_EQ(message, "Could not atomically move " + stage.string() + " to unused " + i.string() + ": File exists");
    EXPECT_EQ(readText(i), "theirs");
    EXPECT_TRUE(siblings().empty());
}

TEST_F(RollbackCommit, StagedCopyThatNoLongerMatches) {
    const fs::path a = file("t/a", "A0"), b = file("t/b", "B0");
    makeLink("a", at("t/l"));
    const fs::path tx = transaction({a, b, at("t/l")});  // staging order: l, b, a
    writeText(a, "A1");
    writeText(b, "B1");
    fs::remove(at("t/l"));
    // a is the first target, so its entry has index 0 in the manifest, although its number in file
    // names is 1.
    const std::string backupA = json::parse(readText(tx / "manifest.json"))["entries"][0]["backup_path"];
    FailureInjector injector;
    // Changes the backup just before it is copied, so the stage receives the wrong bytes. a is
    // staged last, which means the stages of l and b already exist and must be cleaned up along
    // with a's own.
    injector.onOperation([&](Operation op, const fs::path& from, const fs::path&) {
        if (op == Operation::copy && from == backupA) writeText(from, "tampered");
    });
    EXPECT_EQ(failureOf([&] { ew::rollback(tx); }), "Staged checksum does not match for " + a.string());
    EXPECT_EQ(readText(a), "A1");
    EXPECT_EQ(readText(b), "B1");
    EXPECT_FALSE(present(at("t/l")));
    EXPECT_TRUE(siblings().empty()) << siblings()[0];  // b's and l's stages, and a's own
}

// Fails the nth call of `op` whose paths name `fragment` (the calls of other items and files are not counted).
void failAtNamed(FailureInjector& injector, Operation op, int nth, const std::string& fragment, int error) {
    // The callback is kept by the injector and runs after this function has returned, so the
    // counter lives on the heap and is shared with it. The injector is captured by reference and
    // must outlive its callback.
    auto seen = std::make_shared<int>(0);
    injector.onOperation([&injector, op, nth, fragment, error, seen](Operation o, const fs::path& first,
                                                                      const fs::path& second) {
        const bool named = first.string().find(fragment) != std::string::npos ||
                           second.string().find(fragment) != std::string::npos;
        // The counter goes up only after the operation and the name have both matched, so the
        // order of the conditions matters. Once the nth match is reached, failAt is armed with 1,
        // which counts from now and not from the injector's start.
        if (o == op && named && ++*seen == nth) injector.failAt(op, 1, error);  // this very call
    });
}

TEST_F(RollbackCommit, StagingFailuresLeaveNoStage) {
    const fs::path a = file("t/a", "A0"), b = file("t/b", "B0");
    makeLink("a", at("t/l"));
    const fs::path tx = transaction({a, b, at("t/l")});
    writeText(a, "A1");
    for (Operation op : {Operation::symlink, Operation::copy, Operation::fsync}) {
        // A new injector for each round starts the counts afresh and ends the previous failure.
        // The transaction is reused, so each failed rollback must also leave the backups fit for
        // the next one.
        FailureInjector injector;
        // One link is staged, so there is one symlink call to fail. For copy and fsync the second
        // named call is used; the link is staged first, so an earlier stage already exists and its
        // cleanup is tested too.
        failAtNamed(injector, op, op == Operation::symlink ? 1 : 2, ".jev-restore-", EIO);
        EXPECT_THROW(ew::rollback(tx), std::system_error);
        EXPECT_TRUE(siblings().empty()) << siblings()[0];
        EXPECT_EQ(readText(a), "A1");
    }
}

TEST_F(RollbackCommit, DisplacedItemThatCannotBeArchived) {
    const fs::path a = file("t/a", "A0");
    const fs::path tx = transaction({a});
    writeText(a, "A1");
    FailureInjector injector;
    // The commit of a is a swap, so the first exclusive move is the archiving step after it. By
    // then the target is restored, and the failure becomes a warning instead of undoing the
    // rollback.
    injector.failAt(Operation::renameExclusive, 1, EXDEV);  // the move into "preserved-current"
    const ew::RollbackReport report = ew::rollback(tx);
    EXPECT_EQ(readText(a), "A0");
    ASSERT_EQ(report.preserved.size(), 1u);
    const fs::path lies = report.preserved[0];
    EXPECT_EQ(lies.parent_path(), t_);  // left where the swap put it
    EXPECT_EQ(readText(lies), "A1");
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_EQ(report.warnings[0].rfind("Could not archive preserved current item for " + a.string() +
                                           ": Could not atomically move " + lies.string() + " to unused " +
                                           (tx / "preserved-current").string() + "/000001-current-",
                                       0),
              0u)
        << report.warnings[0];
    const json receipt = json::parse(readText(tx / "rollback-result.json"));
    // The receipt gives the place where the item really lies, not the archive path that was
    // intended, so it can still be found from there.
    EXPECT_EQ(receipt["preserved_current"][0]["preserved_path"], lies.string());
    EXPECT_EQ(receipt["warnings"], json::array({report.warnings[0]}));
}

TEST_F(RollbackCommit, UnwritableReceiptIsAWarning) {
    const fs::path a = file("t/a", "A0");
    const fs::path tx = transaction({a});
    writeText(a, "A1");
    fs::create_directory(tx / "rollback-result.json");  // a folder where the receipt goes
    const ew::RollbackReport report = ew::rollback(tx);
    EXPECT_EQ(readText(a), "A0");
    ASSERT_FALSE(report.warnings.empty());
    // Looks at the last warning, as the receipt is written after the archiving and its failure is
    // added at the end.
    EXPECT_EQ(report.warnings.back(),
              "Could not write rollback receipt: Could not write " + (tx / "rollback-result.json").string() +
                  ": Is a directory");
    // The exact listing also shows that the failed write left no temporary file in the transaction
    // folder.
    EXPECT_EQ(listing(tx), (std::vector<std::string>{"files", "manifest.json", "preserved-current", "rollback-result.json"}));

    // With the folder out of the way the receipt can be opened, so the second part reaches a
    // failure in the middle of writing. Afterwards no partly written receipt may remain.
    fs::remove(tx / "rollback-result.json");
    FailureInjector injector;
    failAtNamed(injector, Operation::write, 1, "rollback-result.json", ENOSPC);
    const ew::RollbackReport second = ew::rollback(tx);
    EXPECT_EQ(second.warnings.back(), "Could not write rollback receipt: Could not write " +
                                          (tx / "rollback-result.json").string() + ": No space left on device");
    EXPECT_FALSE(present(tx / "rollback-result.json"));
}

}  // namespace
}  // namespace jev::fileguard::test

namespace jev::fileguard::test {
namespace {

using nlohmann::json;
using testing::FailureInjector;
using testing::Operation;

// The first test goes through a whole rollback; the others call restoreMovedAside directly on two
// plain files, without a transaction, to control what happens between its look at the target and
// its rename.
class Compensation : public Scratch {};

TEST_F(Compensation, ItemThatCannotBeArchivedStaysAndIsNamedInTheMessage) {
    const fs::path a = file("t/a", "A0"), b = file("t/b", "B0");
    const fs::path tx = *ew::snapshot({a, b}, "commit", at("backups"));  // commit order b, a
    writeText(a, "A1");
    writeText(b, "B1");
    FailureInjector injector;
    // Committing b and undoing it are both swaps, so the first exclusive move is the one that
    // archives the undone copy.
    injector.failAt(Operation::renameExclusive, 1, EXDEV);  // the move of b's undone copy into "preserved-current"
    const std::string message = failureOf([&] { ew::rollback(tx, [](int position) {
        // The text ends with its own full stop because the note on preserved items is joined to it
        // with just a space. When compensation itself fails, the message adds the stop, as the
        // "Interrupted" case above shows.
        if (position == 1) throw ew::Failure("Interrupted.");
    }); });
    EXPECT_EQ(readText(a), "A1");
    EXPECT_EQ(readText(b), "B1");
    // The copy that compensation took back out of b lies where the swap left it; it was not cleaned away.
    fs::path lies;
    for (const auto& name : listing(at("t")))
        if (name.rfind(".b.jev-restore-", 0) == 0) lies = at("t") / name;
    ASSERT_FALSE(lies.empty());
    EXPECT_EQ(readText(lies), "B0");
    // a's unused stage is gone and b's is the one extra item. It comes first because a dot sorts
    // before letters.
    EXPECT_EQ(listing(at("t")), (std::vector<std::string>{lies.filename().string(), "a", "b"}));
    const std::string prefix = "Interrupted. Items created or changed during rollback were preserved at: " +
                               lies.string() + ". Could not archive compensated item for " + b.string() +
                               ": Could not atomically move " + lies.string() + " to unused " +
                               (tx / "preserved-current").string() + "/000002-compensated-";
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    // The suffix is 27 characters long. Checking the start and the end separately skips the UUID
    // between them, which cannot be predicted.
    EXPECT_EQ(message.substr(message.size() - 27), ": Invalid cross-device link") << message;
}

TEST_F(Compensation, PuttingBackRetriesWhileTheTargetKeepsChanging) {
    // Another program deletes the target just before each swap and creates it just before each exclusive move.
    const fs::path target = at("target");
    const fs::path aside = file(".target.aside", "mine");
    FailureInjector injector;
    int swaps = 0, moves = 0;
    // Each try picks its rename from what it finds, and this callback then turns that around.
    // Starting with "theirs 0" present: swap, target deleted; move, "theirs 1" appears; swap,
    // deleted; move, "theirs 2" appears. After four tries the function gives up, hence two of
    // each.
    injector.onOperation([&](Operation op, const fs::path&, const fs::path& to) {
        if (to != target) return;
        if (op == Operation::renameSwap) {
            ++swaps;
            fs::remove(target);
        } else if (op == Operation::renameExclusive) {
            ++moves;
            writeText(target, "theirs " + std::to_string(moves));
        }
    });
    writeText(target, "theirs 0");
    EXPECT_EQ(failureOf([&] { ew::restoreMovedAside(aside, target); }),
              "Rollback target kept changing during compensation: " + target.string());
    EXPECT_EQ(swaps, 2);
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(readText(aside), "mine");  // nothing was lost on the way
    EXPECT_EQ(readText(target), "theirs 2");
}

TEST_F(Compensation, PuttingBackAfterTheTargetVanished) {
    const fs::path target = file("target", "restored");
    const fs::path aside = file(".target.aside", "before");
    FailureInjector injector;
    // The target vanishes between the look and the swap: the swap fails, the next try moves the item back.
    injector.onOperation([&](Operation op, const fs::path&, const fs::path&) {
        if (op == Operation::renameSwap) fs::remove(target);
    });
    // The result is empty because nothing was displaced: the callback deleted the "restored" file,
    // and the second try moved the item to a free name. Unlike the test above, exclusive moves are
    // left undisturbed, so that try succeeds.
    EXPECT_EQ(ew::restoreMovedAside(aside, target), std::nullopt);
    EXPECT_EQ(readText(target), "before");
    EXPECT_FALSE(present(aside));
}

TEST_F(Compensation, AMoveThatFailsWhileTheTargetStaysAbsentIsNotRetried) {
    const fs::path target = at("target");
    const fs::path aside = file(".target.aside", "before");
    FailureInjector injector;
    // Four failures are armed although one is expected to be used. If the function did retry, the
    // further calls would fail too and show up in the count, instead of succeeding and hiding the
    // retry.
    injector.failAt(Operation::renameExclusive, 1, EIO, 4);
    // The target is absent both before and after the failed move, so no change by another program
    // explains the error, and the original error is reported instead of "kept changing".
    EXPECT_EQ(failureOf([&] { ew::restoreMovedAside(aside, target); }),
              "Could not atomically move " + aside.string() + " to unused " + target.string() + ": Input/output error");
    EXPECT_EQ(injector.count(Operation::renameExclusive), 1);
    EXPECT_EQ(readText(aside), "before");
}

}  // namespace
}  // namespace jev::fileguard::test
