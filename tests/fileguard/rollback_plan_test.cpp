// Validation of a transaction into a restore plan: every refusal names its reason, and a refused rollback has
// touched nothing at all.
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "fileguard_fixture.h"
#include "platform/crypto.h"

namespace jev::fileguard::test {
namespace {

using nlohmann::json;

// Everything below a folder: relative path -> "f:<bytes>", "l:<link text>" or "d".
std::map<std::string, std::string> tree(const fs::path& folder) {
    // Paths are the keys of a sorted map, so two trees compare equal whatever order the directory
    // iterator visits them in.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), folder).string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be recorded as "d" and lose its text. The iterator itself does not descend
        // into linked folders by default.
        if (it->is_symlink())
            out[rel] = "l:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "d";
        else
            out[rel] = "f:" + readText(it->path());
    }
    return out;
}

// Member initializers run in declaration order, so a.json and b.json exist, and c.json does not,
// when the snapshot is taken; the manifest is read after that. A test therefore starts from a
// finished, valid transaction and can then disturb its manifest, its folders or its targets.
class RollbackPlan : public Scratch {
protected:
    // Entries: 1 a.json (regular), 2 b.json (regular), 3 c.json (absent).
    fs::path a_ = file("t/a.json", "A0");
    fs::path b_ = file("t/b.json", "B0");
    fs::path c_ = at("t/c.json");
    // The result can be dereferenced because snapshot gives nullopt for an empty list, and this
    // list has three paths.
    fs::path tx_ = *ew::snapshot({a_, b_, c_}, "plan", at("backups"));
    // The untouched manifest. Tests edit copies of it, so the original can be written back later.
    json manifest_ = json::parse(readText(tx_ / "manifest.json"));

    void rewriteManifest(const json& manifest) const { writeText(tx_ / "manifest.json", manifest.dump(2)); }
    // Entries count from 1, as in the refusal messages, while the JSON array starts at 0:
    // backupOf(1) reads entries[0].
    std::string backupOf(int entry) const { return manifest_["entries"][entry - 1]["backup_path"]; }
};

// A case edits a copy of the valid manifest and expects an exact message, which shows which check
// stopped the rollback and not merely that something did.
TEST_F(RollbackPlan, RefusalsTouchNothing) {
    const std::string manifestPath = (tx_ / "manifest.json").string();
    const std::string notOurs = "Backup manifest is not a Jev environment-write manifest: " + manifestPath;
    struct Case {
        std::string name;
        std::function<void(json&)> edit;
        std::string expected;
    };
    // An edit leaves the remaining fields valid, so that the intended check is the one reached. In
    // "same target twice" entry 1 becomes t/x/../b.json under the root; t/x does not exist, so the
    // path is reduced as text to t/b.json and collides with entry 2.
    const std::vector<Case> cases = {
        {"no entries", [](json& m) { m["entries"] = json::array(); }, notOurs},
        {"entries not an array", [](json& m) { m["entries"] = json::object(); }, notOurs},
        {"wrong purpose", [](json& m) { m["purpose"] = "something-else"; }, notOurs},
        {"no purpose", [](json& m) { m.erase("purpose"); }, notOurs},
        {"root is an array", [](json& m) { m = json::array({m}); }, notOurs},
        {"existed is 1", [](json& m) { m["entries"][1]["existed"] = 1; }, "Rollback entry 2 is incomplete"},
        {"second has no target", [](json& m) { m["entries"][1].erase("target"); }, "Rollback entry 2 is incomplete"},
        {"entry not an object", [](json& m) { m["entries"][0] = "a.json"; }, "Rollback entry 1 is incomplete"},
        {"relative target", [](json& m) { m["entries"][2]["target"] = "t/c.json"; },
         "rollback target must be an absolute path"},
        {"root target", [](json& m) { m["entries"][2]["target"] = "/"; }, "Refusing to roll back the filesystem root"},
        {"target standardizing to root", [](json& m) { m["entries"][2]["target"] = "/tmp/../"; },
         "Refusing to roll back the filesystem root"},
        {"same target twice",
         [&](json& m) { m["entries"][0]["target"] = (root_ / "t/x/../b.json").string(); },
         "Manifest contains the target more than once: " + b_.string()},
        {"absent but existed", [](json& m) { m["entries"][2]["existed"] = true; },
         "Rollback entry 3 disagrees about whether " + c_.string() + " existed"},
        {"regular but did not exist", [](json& m) { m["entries"][0]["existed"] = false; },
         "Rollback entry 1 disagrees about whether " + a_.string() + " existed"},
        {"unsupported kind", [](json& m) { m["entries"][2]["kind"] = "directory"; },
         "Rollback entry 3 has unsupported kind directory"},
        {"empty link text",
         [](json& m) {
             // Entry 3 was recorded as absent, so its link text is empty. "existed" has to change
             // along with the kind, or the disagreement about existence would be reported instead.
             m["entries"][2]["kind"] = "symlink";
             m["entries"][2]["existed"] = true;
         },
         "Symlink target is invalid for " + c_.string()},
        {"legacy backup missing",
         [](json& m) {
             // Without a kind, the backup itself has to tell what the entry was. The path is entry
             // 1's copy plus ".gone": it lies directly in the files folder, so it does not count
             // as escaped, but nothing exists there.
             m["entries"][2].erase("kind");
             m["entries"][2]["existed"] = true;
             m["entries"][2]["backup_path"] = m["entries"][0]["backup_path"].get<std::string>() + ".gone";
         },
         "Legacy backup has an unsupported type for " + c_.string()},
        {"relative backup path", [](json& m) { m["entries"][1]["backup_path"] = "files/000002.backup"; },
         "backup path must be an absolute path"},
        {"empty backup path", [](json& m) { m["entries"][1]["backup_path"] = ""; },
         "backup path must be an absolute path"},
        {"backup outside files", [&](json& m) { m["entries"][1]["backup_path"] = a_.string(); },
         "Backup escaped its transaction directory for " + b_.string()},
        {"backup below files",
         [&](json& m) { m["entries"][1]["backup_path"] = (tx_ / "files/sub/000002.backup").string(); },
         "Backup escaped its transaction directory for " + b_.string()},
        {"backup missing", [&](json& m) { m["entries"][1]["backup_path"] = (tx_ / "files/000009.backup").string(); },
         "Backup is not a regular file for " + b_.string() + ": " + (tx_ / "files/000009.backup").string()},
        {"checksum of 63 digits",
         [](json& m) { m["entries"][1]["sha256"] = m["entries"][1]["sha256"].get<std::string>().substr(1); },
         "Backup checksum does not match for " + b_.string()},
        {"other checksum", [](json& m) { m["entries"][1]["sha256"] = crypto::sha256Hex("other"); },
         "Backup checksum does not match for " + b_.string()},
    };
    // Taken before the manifest is rewritten for the first time; the last check of the test
    // compares against it.
    const auto before = tree(root_);
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one edit from leaking into the next.
        json manifest = manifest_;
        c.edit(manifest);
        rewriteManifest(manifest);
        // The baseline is taken after the edited manifest is on disk, so a difference found below
        // can come only from the rollback.
        const auto written = tree(root_);
        EXPECT_EQ(failureOf([&] { ew::rollback(tx_); }), c.expected) << c.name;
        EXPECT_EQ(tree(root_), written) << c.name;  // nothing created, moved or changed
    }
    rewriteManifest(manifest_);
    // Compares the number of paths, not their contents: items left behind by the refused rollbacks
    // would raise it.
    EXPECT_EQ(tree(root_).size(), before.size());
}

// The parts of the transaction folder are replaced one at a time and put back before the next
// step, so each refusal has a single cause.
TEST_F(RollbackPlan, FolderAndManifestRefusals) {
    const fs::path manifest = tx_ / "manifest.json";
    // The manifest is moved aside instead of deleted, because the same bytes are needed again for
    // the link and for the final rollback.
    fs::rename(manifest, tx_ / "saved");
    EXPECT_EQ(failureOf([&] { ew::rollback(tx_); }), "Backup manifest is not a regular file: " + manifest.string());
    // The link leads to a valid manifest and is refused all the same, with the message that a
    // missing manifest gets.
    makeLink("saved", manifest);
    EXPECT_EQ(failureOf([&] { ew::rollback(tx_); }), "Backup manifest is not a regular file: " + manifest.string());
    // Removes the link itself and leaves "saved" in place.
    fs::remove(manifest);
    writeText(manifest, "{not json");
    // Malformed JSON surfaces as the library's own parse_error, not as a refusal message.
    EXPECT_THROW(ew::rollback(tx_), nlohmann::json::parse_error);
    fs::rename(tx_ / "saved", manifest);

    fs::rename(tx_ / "files", tx_ / "kept");
    EXPECT_EQ(failureOf([&] { ew::rollback(tx_); }),
              "Could not inspect backup files " + (tx_ / "files").string() + ": No such file or directory");
    // The link text is relative to the transaction folder, so it leads to the real backups; being
    // a link is the sole reason for the refusal.
    makeLink("kept", tx_ / "files");
    EXPECT_EQ(failureOf([&] { ew::rollback(tx_); }), "backup files is not a real directory: " + (tx_ / "files").string());
    fs::remove(tx_ / "files");
    fs::rename(tx_ / "kept", tx_ / "files");

    // The same rule holds for the transaction folder: a link to a complete transaction is not
    // accepted in its place.
    makeLink(tx_.string(), at("tx-link"));
    EXPECT_EQ(failureOf([&] { ew::rollback(at("tx-link")); }), "backup root is not a real directory: " + at("tx-link").string());
    EXPECT_EQ(failureOf([&] { ew::rollback("backups/x"); }), "backup root must be an absolute path");
    EXPECT_FALSE(present(tx_ / "preserved-current"));
    // The rollback succeeds once everything is back, which shows that the refusals above came from
    // the disturbed parts and left the transaction usable.
    EXPECT_NO_THROW(ew::rollback(tx_));
}

TEST_F(RollbackPlan, TargetsThatCannotBeRestored) {
    // A folder where a file is expected.
    fs::remove(a_);
    // The manifest is still valid here; what stands at the target now is what makes the plan
    // impossible.
    fs::create_directory(a_);
    EXPECT_EQ(failureOf([&] { ew::rollback(tx_); }), "Only regular files and symlinks are supported: " + a_.string());
    fs::remove(a_);
    // A target whose folder is gone, unless it is to stay absent and is absent.
    const fs::path other = file("u/d.json", "D0");
    // Entry 1 is a regular file in u/, and entry 2 is absent in v/, a folder that does not exist
    // even at snapshot time.
    const fs::path tx2 = *ew::snapshot({other, at("v/e.json")}, "x", at("backups"));
    fs::remove_all(at("u"));
    // Planning alone finds the missing parent, before a restore has begun.
    EXPECT_EQ(failureOf([&] { ew::planRollback(tx2); }),
              "Could not inspect rollback target parent " + at("u").string() + ": it does not exist");
    EXPECT_FALSE(present(tx2 / "preserved-current"));
    // Only the folder comes back, not d.json: a missing target can be planned as long as its
    // parent exists.
    fs::create_directory(at("u"));
    EXPECT_EQ(ew::planRollback(tx2).size(), 2u);  // v/ is still missing, and e.json is to stay absent
}

// The plan is the manifest reversed: with three entries, plan[0] is entry 3 and plan[2] is entry
// 1, while the ordinal keeps the manifest's number.
TEST_F(RollbackPlan, PlanRunsLastEntryFirst) {
    const auto plan = ew::planRollback(tx_);
    // This has to be an ASSERT, since the indexes below would be out of range in a shorter plan.
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].ordinal, 3);
    EXPECT_EQ(plan[0].target, c_);
    EXPECT_EQ(plan[0].desiredKind, ew::Kind::absent);
    EXPECT_FALSE(plan[0].backup);
    EXPECT_EQ(plan[2].ordinal, 1);
    EXPECT_EQ(plan[2].desiredKind, ew::Kind::regular);
    EXPECT_EQ(plan[2].backup, fs::path(backupOf(1)));
    EXPECT_EQ(plan[2].expectedHash, crypto::sha256Hex("A0"));
    // Planning makes no stages, so this field is still empty in each item.
    for (const auto& item : plan) EXPECT_FALSE(item.staged);
}

TEST_F(RollbackPlan, ChecksumFormsAccepted) {
    json manifest = manifest_;
    std::string upper = manifest["entries"][0]["sha256"];
    // The cast to unsigned char is required because toupper is undefined for negative char values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    manifest["entries"][0]["sha256"] = upper;  // upper case that matches
    manifest["entries"][1].erase("sha256");    // none: the copy's own checksum is expected
    rewriteManifest(manifest);
    const auto plan = ew::planRollback(tx_);
    // The plan holds the checksum as sha256Hex writes it, not the upper-case text of the manifest.
    EXPECT_EQ(plan[2].expectedHash, crypto::sha256Hex("A0"));
    EXPECT_EQ(plan[1].expectedHash, crypto::sha256Hex("B0"));
}

TEST_F(RollbackPlan, LegacyEntries) {
    // No "kind": what the backup path holds decides, a link or a file; "existed" false means absent.
    makeLink("../old/target.json", tx_ / "files/000003.backup");
    json manifest = manifest_;
    for (auto& entry : manifest["entries"]) entry.erase("kind");
    manifest["entries"][2]["existed"] = true;
    manifest["entries"][2]["backup_path"] = (tx_ / "files/000003.backup").string();
    // Entry 2 still names its copy in backup_path; "existed" being false outweighs that, and the
    // plan makes it absent.
    manifest["entries"][1]["existed"] = false;
    rewriteManifest(manifest);
    const auto plan = ew::planRollback(tx_);
    EXPECT_EQ(plan[0].desiredKind, ew::Kind::symlink);
    EXPECT_EQ(plan[0].symlinkTarget, "../old/target.json");
    EXPECT_EQ(plan[1].desiredKind, ew::Kind::absent);
    EXPECT_EQ(plan[2].desiredKind, ew::Kind::regular);
    EXPECT_EQ(plan[2].expectedHash, crypto::sha256Hex("A0"));

    // Running the plan shows the effect of those choices: c.json becomes a link even though its
    // destination does not exist, and b.json, present until now, is gone.
    ew::rollback(tx_);
    EXPECT_EQ(linkText(c_), "../old/target.json");
    EXPECT_FALSE(present(b_));
    EXPECT_EQ(readText(a_), "A0");
}

}  // namespace
}  // namespace jev::fileguard::test
