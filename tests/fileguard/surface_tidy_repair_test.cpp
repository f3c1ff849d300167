// Repairing Claude settings that a key tidy removed: choosing the tidy's backup, reading its manifest, putting
// back only our missing server entries and blocks, and never overwriting what is there now.
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/iso_time.h"
#include "app/pretty_json.h"
#include "fileguard/guidance_dedup.h"
#include "fileguard/surface_tidy_repair.h"
#include "fileguard_fixture.h"

namespace jev::fileguard::test {
namespace {

namespace str = jev::SurfaceTidyRepair;
using nlohmann::json;
using namespace std::chrono_literals;

// Lets EXPECT_EQ compare and print an optional as plain text; the cases below write "nil" for an
// empty result.
std::string shown(const std::optional<std::string>& text) { return text ? *text : "nil"; }

// The text must be a valid ISO time, because the result is dereferenced without a check.
std::chrono::system_clock::time_point instant(const char* iso) { return *parseIso8601(iso); }

TEST(SurfaceTidyRepairReceipt, SettingsRemovedInOrder) {
    // Besides the two surfaces that qualify, the receipt holds a number in the order, a surface
    // with another reason and a reason that is not a string; these are skipped without an error.
    const json receipt = {{"order", {"codex", "claude-code", "cursor", 7, "vscode"}},
                          {"surfaces",
                           {{"claude-code", {{"reason", "settingsWithoutKey"}}},
                            {"codex", {{"reason", "settingsWithoutKey"}}},
                            {"cursor", {{"reason", "keyRevoked"}}},
                            {"vscode", {{"reason", 1}}}}},
                          {"at", "2025-03-14T09:15:02Z"}};
    // The result follows "order", not the surfaces object: a JSON object with sorted keys would
    // put claude-code first.
    EXPECT_EQ(str::settingsRemoved(receipt), (std::vector<std::string>{"codex", "claude-code"}));
    json answered = receipt;
    // Once a receipt has been answered nothing is left to repair, whatever its surfaces say.
    answered["answered"] = "2025-03-14T10:00:00Z";
    EXPECT_TRUE(str::settingsRemoved(answered).empty());
    EXPECT_TRUE(str::settingsRemoved(json::array()).empty());
}

// Fractions are cut off, not rounded, and the zone is applied: 10:15:02.123456+01:00 is 09:15:02
// UTC, and 09:15:02-02:30 is 11:45:02 UTC. A time without a zone is refused, since it does not
// name one instant.
TEST(SurfaceTidyRepairReceipt, TimeWithFractionsAndZones) {
    EXPECT_EQ(str::receiptDate("2025-03-14T10:15:02.123456+01:00"), instant("2025-03-14T09:15:02Z"));
    EXPECT_EQ(str::receiptDate("2025-03-14T09:15:02.5Z"), instant("2025-03-14T09:15:02Z"));
    EXPECT_EQ(str::receiptDate("2025-03-14T09:15:02-02:30"), instant("2025-03-14T11:45:02Z"));
    EXPECT_EQ(str::receiptDate("2025-03-14T09:15:02.5"), std::nullopt);  // no zone left
    EXPECT_EQ(str::receiptDate("2025-03-14T09:15:02"), std::nullopt);
    EXPECT_EQ(str::receiptDate("2025-03-14 09:15:02Z"), std::nullopt);
    EXPECT_EQ(str::receiptDate(""), std::nullopt);
}

TEST(SurfaceTidyRepairSnapshot, ChoosesTheEarliestInTheWindow) {
    // The window reaches from 120 s before this time to 600 s after it, both ends included:
    // 09:13:02 to 09:25:02.
    const auto tidy = instant("2025-03-14T09:15:02Z");
    const std::string uuid = "0b9f1c2e-3d4a-4b5c-8d6e-7f8091a2b3c4";
    const std::string other = "1C2D3E4F-5A6B-4C7D-8E9F-A0B1C2D3E4F5";  // either case
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::string expected;
    };
    // The first case has the later name first, so the choice cannot rest on the listing order.
    // 09:14:00 is 62 s before the tidy and 09:16:00 is 58 s after: the earliest in the window
    // wins, not the nearest. Among the malformed names are a UUID ending in "z", one with a hyphen
    // missing, and a month 13.
    const std::vector<Case> cases = {
        {"the earlier of two",
         {"20250314T091600Z-claude-code-off-" + uuid, "20250314T091400Z-claude-code-off-" + other},
         "20250314T091400Z-claude-code-off-" + other},
        {"exactly 120 s before", {"20250314T091302Z-claude-code-off-" + uuid}, "20250314T091302Z-claude-code-off-" + uuid},
        {"exactly 600 s after", {"20250314T092502Z-claude-code-off-" + uuid}, "20250314T092502Z-claude-code-off-" + uuid},
        {"121 s before", {"20250314T091301Z-claude-code-off-" + uuid}, "nil"},
        {"601 s after", {"20250314T092503Z-claude-code-off-" + uuid}, "nil"},
        {"other surfaces, labels and malformed names",
         {"20250314T091502Z-codex-off-" + uuid, "20250314T091502Z-claude-code-transaction-" + uuid,
          "20250314T091502Z-claude-code-off-0b9f1c2e-3d4a-4b5c-8d6e-7f8091a2b3cz",
          "20250314T091502Z-claude-code-off-0b9f1c2e3d4a-4b5c-8d6e-7f8091a2b3c4-",
          "20251314T091502Z-claude-code-off-" + uuid, "claude-code-off-" + uuid, "manifest.json", ""},
         "nil"},
        {"separators are not examined", {"20250314T091502Zxclaude-code-offx" + uuid},
         "20250314T091502Zxclaude-code-offx" + uuid},
        {"equal times keep the listing order",
         {"20250314T091502Z-claude-code-off-" + other, "20250314T091502Z-claude-code-off-" + uuid},
         "20250314T091502Z-claude-code-off-" + other},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(str::tidySnapshot("claude-code", tidy, c.names)), c.expected) << c.what;
}

TEST(SurfaceTidyRepairManifest, OnlyRegularFilesThatExisted) {
    // The first and last entries name the same target. Those in between each break one condition:
    // a link, a file that did not exist, a 1 in place of true, no backup path, and no object at
    // all.
    const json manifest = {
        {"entries",
         {{{"target", "/h/.claude.json"}, {"existed", true}, {"kind", "regular"}, {"backup_path", "/b/000001.backup"}},
          {{"target", "/h/link.json"}, {"existed", true}, {"kind", "symlink"}, {"backup_path", ""}},
          {{"target", "/h/absent.json"}, {"existed", false}, {"kind", "regular"}, {"backup_path", "/b/3"}},
          {{"target", "/h/one.json"}, {"existed", 1}, {"kind", "regular"}, {"backup_path", "/b/4"}},
          {{"target", "/h/two.json"}, {"existed", true}, {"kind", "regular"}},
          "not an object",
          {{"target", "/h/.claude.json"}, {"existed", true}, {"kind", "regular"}, {"backup_path", "/b/000007.backup"}}}}};
    // The later entry for a target replaces the earlier one, so 000007 remains.
    EXPECT_EQ(str::backupFiles(manifest), (std::map<std::string, std::string>{{"/h/.claude.json", "/b/000007.backup"}}));
    EXPECT_TRUE(str::backupFiles(json{{"entries", "x"}}).empty());
}

const std::string kOurUrl = "http://127.0.0.1:8211/mcp";
// The object test has to come first, because value() throws on JSON that is not an object.
bool ownsEntry(const json& entry) { return entry.is_object() && entry.value("url", "") == kOurUrl; }

// An entry returns only when the backup holds it, the callback accepts the backup's version of it,
// and the current settings have nothing under that name. Otherwise the result is nullopt, which is
// different from an unchanged document: there is nothing to write.
TEST(SurfaceTidyRepairServer, PutsBackOnlyAMissingEntryOfOurs) {
    const json ours = {{"type", "http"}, {"url", kOurUrl}};
    const json backup = {{"mcpServers", {{"jev", ours}, {"github", {{"url", "https://x"}}}}}};
    struct Case {
        const char* what;
        std::string name;
        json from;
        json into;
        std::optional<json> expected;
    };
    // What is there now counts by its name, not its content: a "jev" entry with another url blocks
    // the restore. An mcpServers value that is not an object cannot hold an entry, so it is
    // replaced by a new map, while keys beside it, such as "theme", are kept.
    const std::vector<Case> cases = {
        {"missing entry restored, the rest of now kept", "jev", backup,
         {{"theme", "dark"}, {"mcpServers", {{"mine", {{"url", "u"}}}}}},
         json{{"theme", "dark"}, {"mcpServers", {{"mine", {{"url", "u"}}}, {"jev", ours}}}}},
        {"no mcpServers now: a new map with just our entry", "jev", backup, {{"theme", "dark"}},
         json{{"theme", "dark"}, {"mcpServers", {{"jev", ours}}}}},
        {"mcpServers of another type now is replaced by a map", "jev", backup, {{"mcpServers", "x"}},
         json{{"mcpServers", {{"jev", ours}}}}},
        {"present now, even though different", "jev", backup, {{"mcpServers", {{"jev", {{"url", "changed"}}}}}},
         std::nullopt},
        {"not ours in the backup", "github", backup, json::object(), std::nullopt},
        {"not in the backup", "absent", backup, json::object(), std::nullopt},
        {"backup map of another type", "jev", {{"mcpServers", json::array()}}, json::object(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str::restoringServer(c.name, "mcpServers", c.from, c.into, ownsEntry), c.expected) << c.what;
}

std::string mdBlock(const std::string& name, const std::string& body) {
    // There is no newline after the end marker; whoever joins blocks adds the separators.
    return "<!-- JEV DOMO MANAGED START " + name + " -->\n" + body + "\n<!-- JEV DOMO MANAGED END " + name + " -->";
}

TEST(SurfaceTidyRepairBlocks, AppendsOnlyMissingBlocks) {
    const std::string a = mdBlock("jev-domo-id-abc", "guide a");
    const std::string b = mdBlock("jev-domo-jev", "guide b");
    // The operator's own text stands before and between the blocks, so a result that took more
    // than the blocks would contain "# Notes" or "mine" a second time.
    const std::string backup = "# Notes\n\n" + a + "\n\nmine\n\n" + b + "\n";
    struct Case {
        const char* what;
        std::string backup;
        std::string current;
        std::string expected;
    };
    // Restored blocks go to the end, after one blank line, whatever the current text ends with:
    // "mine" gets two newlines and "x\n" gets one more. An empty file gets no leading blank line.
    // The result ends in a single newline.
    const std::vector<Case> cases = {
        {"both missing, after text without a final newline", backup, "# Notes\n\nmine",
         "# Notes\n\nmine\n\n" + a + "\n\n" + b + "\n"},
        {"one present: only the other", backup, "# Notes\n" + a + "\n", "# Notes\n" + a + "\n\n" + b + "\n"},
        {"a present start line is enough, even with other content",
         backup, "<!-- JEV DOMO MANAGED START jev-domo-id-abc -->\nedited\n" + b, "nil"},
        {"a deleted file gets the blocks alone", backup, "", a + "\n\n" + b + "\n"},
        {"a block without an end is not restored", "<!-- JEV DOMO MANAGED START jev-domo-x -->\nno end\n", "", "nil"},
        {"blocks before an unclosed one are still restored",
         a + "\n<!-- JEV DOMO MANAGED START jev-domo-x -->\n" + "no end\n", "x\n", "x\n\n" + a + "\n"},
        {"a one-line block", "# JEV DOMO MANAGED START jev-domo-z JEV DOMO MANAGED END jev-domo-z\n", "x\n",
         "x\n\n# JEV DOMO MANAGED START jev-domo-z JEV DOMO MANAGED END jev-domo-z\n"},
        {"no blocks in the backup", "plain\n", "", "nil"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(str::restoringManagedBlocks(c.backup, c.current)), c.expected) << c.what;
}

// End to end in a temporary home: the Linux locations, a real tidy backup taken by the guarded-writes library,
// and the guarded writer.
class TidyRepair : public Scratch {
protected:
    // The paths all lie below the scratch folder, so the operator's real settings are out of
    // reach.
    fs::path home_ = at("home");
    // Declared before backupRoot_, so the variable is already set when settingsBackupRoot runs.
    jev::test::ScopedEnv support_{"JEV_DOMO_SUPPORT_DIR", (home_ / ".local/share/Jev Domo").string()};
    fs::path backupRoot_ = ew::settingsBackupRoot();
    fs::path claudeJson_ = home_ / ".claude.json";
    fs::path desktop_ = home_ / ".config/Claude/claude_desktop_config.json";
    fs::path guidance_ = home_ / ".claude/CLAUDE.md";
    // The repair goes through the files in this order, and the guidance comes last; the expected
    // lists of names and writes below depend on it.
    std::vector<fs::path> configs_ = {claudeJson_, desktop_};

    const json ours_ = {{"type", "http"}, {"url", kOurUrl}};
    const std::string idBlock_ = mdBlock("jev-domo-id-abc", "Use the memory tools.");
    const std::string nameBlock_ = mdBlock("jev-domo-jev", "Ask Jev first.");
    // Managed by the same kind of markers but under another id. The tidy leaves it in place, so an
    // ordinary repair must not add it again.
    const std::string otherBlock_ = mdBlock("jev-domo-id-other", "Another install.");

    std::vector<fs::path> written_;
    // Stands in for the writer that a caller hands to the repair. The path is noted before the
    // write, so an attempt counts even when guardedWrite throws. A test may assign another
    // function.
    str::Write write_ = [this](const fs::path& file, const std::string& bytes) {
        written_.push_back(file);
        ew::guardedWrite(file, bytes);
    };

    void SetUp() override {
        fs::create_directories(desktop_.parent_path());
        fs::create_directories(guidance_.parent_path());
        // A second server and an unrelated setting show whether the repair keeps its neighbours,
        // and the mode 0600 shows whether the rewritten file stays private.
        file("home/.claude.json",
             json{{"numStartups", 3},
                  {"mcpServers", {{"jev", ours_}, {"github", {{"url", "https://github.example/mcp"}}}}}}
                 .dump(2),
             0600);
        file("home/.config/Claude/claude_desktop_config.json",
             json{{"globalShortcut", "Ctrl+Space"}, {"mcpServers", {{"jev", ours_}}}}.dump(2));
        // The other install's block lies between our two, so removing or restoring one continuous
        // stretch of text would damage it.
        file("home/.claude/CLAUDE.md",
             "# My notes\n\nBe kind.\n\n" + idBlock_ + "\n\n" + otherBlock_ + "\n\n" + nameBlock_ + "\n");
    }

    // The tidy: a backup labelled "claude-code-off", then our settings go.
    void tidy() {
        // The backup comes first, while our entries are still there; the edits below are what the
        // repair has to undo.
        ASSERT_TRUE(ew::snapshot({claudeJson_, desktop_, guidance_}, "claude-code-off", backupRoot_));
        json claude = json::parse(readText(claudeJson_));
        // Only our entry goes here, and the map with "github" stays. In the desktop file the whole
        // mcpServers map goes, so the repair meets both situations.
        claude["mcpServers"].erase("jev");
        writeText(claudeJson_, claude.dump(2));
        writeText(desktop_, json{{"globalShortcut", "Ctrl+Space"}}.dump(2));
        writeText(guidance_, *GuidanceDedup::removingOurs(readText(guidance_), {"jev-domo-id-abc", "jev-domo-jev"}));
    }

    // Names codex as well, to show that repairClaudeCode finds its own surface in a receipt that
    // covers several.
    static json receipt(const std::string& atText) {
        return {{"order", {"codex", "claude-code"}},
                {"surfaces",
                 {{"codex", {{"reason", "settingsWithoutKey"}}}, {"claude-code", {{"reason", "settingsWithoutKey"}}}}},
                {"at", atText}};
    }
    // Now, with a fraction of a second as the runtime writes it.
    static std::string nowText(std::chrono::seconds offset = 0s) {
        std::string text = iso8601(std::chrono::system_clock::now() + offset);
        // Inserted before the final zone letter: 2025-03-14T09:15:02Z becomes
        // 2025-03-14T09:15:02.250Z.
        return text.insert(text.size() - 1, ".250");
    }

    std::vector<std::string> repair(const json& receipt, const str::Owns& owns = ownsEntry) {
        // Gives the names of the files that were written, without their folders, in the order of
        // writing.
        return str::repairClaudeCode(receipt, backupRoot_, "jev", configs_, guidance_, owns, write_);
    }

    std::vector<std::string> contents() const {
        return {readText(claudeJson_), readText(desktop_), readText(guidance_)};
    }
};

TEST_F(TidyRepair, PutsBackWhatTheTidyTookAndNothingElse) {
    tidy();
    // After the tidy the operator and other surfaces go on: a later change, another surface's own backups.
    json claude = json::parse(readText(claudeJson_));
    // This change comes after the backup. If the repair copied the backup file back, numStartups
    // would return to 3.
    claude["numStartups"] = 4;
    writeText(claudeJson_, claude.dump());
    const std::string tidied = readText(guidance_);
    // The text now lacks a final newline, so the repair has to add the line break and the blank
    // line itself.
    writeText(guidance_, tidied + "More.");
    // These two backups fall within the time window but hold the settings after the tidy, with our
    // entry already gone. Choosing either by its time alone would leave nothing to restore.
    ASSERT_TRUE(ew::snapshot({claudeJson_}, "codex-off", backupRoot_));
    ASSERT_TRUE(ew::snapshot({claudeJson_}, "claude-code-transaction", backupRoot_));

    // Listed before the repair, because the unchanged list afterwards is the proof that no further
    // backup was taken.
    const auto transactions = listing(backupRoot_);
    EXPECT_EQ(repair(receipt(nowText())),
              (std::vector<std::string>{".claude.json", "claude_desktop_config.json", "CLAUDE.md"}));
    // Each write went through the writer it was handed, and the repair took no backup of its own.
    EXPECT_EQ(written_, (std::vector<fs::path>{claudeJson_, desktop_, guidance_}));
    EXPECT_EQ(listing(backupRoot_), transactions);

    // Built from the later settings plus our entry, so the new numStartups must survive.
    json expectedClaude = claude;
    expectedClaude["mcpServers"]["jev"] = ours_;
    // The file had been written in compact form; the repair writes it anew in the application's
    // pretty format.
    EXPECT_EQ(readText(claudeJson_), prettyJson(expectedClaude));
    EXPECT_EQ(modeOf(claudeJson_), 0600u);
    EXPECT_EQ(json::parse(readText(desktop_)),
              (json{{"globalShortcut", "Ctrl+Space"}, {"mcpServers", {{"jev", ours_}}}}));
    // The two blocks are added at the end, not at their old places around the other install's
    // block, which stays where it was and is not repeated.
    EXPECT_EQ(readText(guidance_),
              tidied + "More.\n\n" + idBlock_ + "\n\n" + nameBlock_ + "\n");

    // A second pass finds nothing missing and writes nothing.
    const auto before = contents();
    // The list still holds the three writes of the first pass and would hide whether the second
    // pass wrote.
    written_.clear();
    EXPECT_TRUE(repair(receipt(nowText())).empty());
    EXPECT_TRUE(written_.empty());
    EXPECT_EQ(contents(), before);
}

TEST_F(TidyRepair, ReceiptsThatDoNotAskForItReadAndWriteNothing) {
    tidy();
    const auto before = contents();
    json answered = receipt(nowText());
    answered["answered"] = true;
    json otherReason = receipt(nowText());
    otherReason["surfaces"]["claude-code"]["reason"] = "keyRevoked";
    json noTime = receipt(nowText());
    noTime.erase("at");
    json numberTime = receipt(nowText());
    numberTime["at"] = 12;
    // The surface still has the right reason, but the order does not name it, and the order
    // decides.
    json notInOrder = receipt(nowText());
    notInOrder["order"] = {"codex"};
    // The last two cases move the receipt instead of the backup: with a time one hour ahead, the
    // backup made just now lies about 3600 s before the tidy, and with one an hour back it lies
    // about as far after it.
    const std::vector<std::pair<const char*, json>> cases = {
        {"answered", answered},
        {"another reason", otherReason},
        {"no time", noTime},
        {"a time that is not a string", numberTime},
        {"an unreadable time", receipt("yesterday")},
        {"not in the order", notInOrder},
        {"backup taken more than 120 s before the tidy", receipt(nowText(3600s))},
        {"backup taken more than 600 s after the tidy", receipt(nowText(-3600s))},
    };
    for (const auto& [what, r] : cases) EXPECT_TRUE(repair(r).empty()) << what;
    // Checked once after the loop: the list is not cleared in between, so a write in one of the
    // cases would still show.
    EXPECT_TRUE(written_.empty());
    EXPECT_EQ(contents(), before);
}

TEST_F(TidyRepair, NeverOverwritesWhatIsThere) {
    tidy();
    // Since the tidy: Claude Code was connected again by hand (another entry under our name), the desktop
    // configuration was broken by an editor, and the guidance got our block back in an edited form.
    writeText(claudeJson_, json{{"mcpServers", {{"jev", {{"url", "http://127.0.0.1:9999/mcp"}}}}}}.dump());
    // This file cannot be parsed, so there is no telling what it holds. It is skipped without an
    // exception, and its bytes stay for the operator to mend.
    writeText(desktop_, "{ broken");
    // The name block and the other install's block are intact and the id block counts by its start
    // line, so nothing is missing and "edited" stays.
    writeText(guidance_, "mine\n<!-- JEV DOMO MANAGED START jev-domo-id-abc -->\nedited\n"
                         "<!-- JEV DOMO MANAGED END jev-domo-id-abc -->\n" + otherBlock_ + "\n" + nameBlock_ + "\n");
    const auto before = contents();
    EXPECT_TRUE(repair(receipt(nowText())).empty());
    EXPECT_TRUE(written_.empty());
    EXPECT_EQ(contents(), before);
}

TEST_F(TidyRepair, EntriesThatAreNotOursStayOut) {
    tidy();
    const auto claudeBefore = readText(claudeJson_);
    // The callback judges server entries only. Guidance blocks are recognized by their markers, so
    // CLAUDE.md is still repaired when no entry is accepted as ours.
    EXPECT_EQ(repair(receipt(nowText()), [](const json&) { return false; }), (std::vector<std::string>{"CLAUDE.md"}));
    EXPECT_EQ(readText(claudeJson_), claudeBefore);
}

TEST_F(TidyRepair, AFailedWriteSkipsOnlyThatFile) {
    tidy();
    const auto claudeBefore = readText(claudeJson_);
    write_ = [this](const fs::path& file, const std::string& bytes) {
        // The first file in the order is the one that fails, so the other two names prove that the
        // repair went on after the exception.
        if (file == claudeJson_) throw ew::Failure("Surface write target is not a regular file: " + file.string());
        ew::guardedWrite(file, bytes);
    };
    // The failed file is left out of the result, so the caller does not count it as repaired.
    EXPECT_EQ(repair(receipt(nowText())), (std::vector<std::string>{"claude_desktop_config.json", "CLAUDE.md"}));
    EXPECT_EQ(readText(claudeJson_), claudeBefore);
}

// The blocks are matched by their start lines only, so every block of the backup that the file no longer holds
// comes back (here another install's block too), and nothing of the operator's text is invented.
TEST_F(TidyRepair, ADeletedInstructionFileComesBackWithTheBackupsBlocksAlone) {
    tidy();
    // A missing file is treated as empty text, which is why the expected content starts with a
    // block and has no blank line before it.
    fs::remove(guidance_);
    EXPECT_EQ(repair(receipt(nowText())),
              (std::vector<std::string>{".claude.json", "claude_desktop_config.json", "CLAUDE.md"}));
    EXPECT_EQ(readText(guidance_), idBlock_ + "\n\n" + otherBlock_ + "\n\n" + nameBlock_ + "\n");
}

TEST_F(TidyRepair, AnInstructionFileThatIsNotTextIsLeftAlone) {
    tidy();
    // Writing the blocks as if the file were empty would throw the operator's file away.
    const std::string binary("\xff\xfe\x00notes", 8);
    writeText(guidance_, binary);
    // Skipping the guidance does not hold up the two settings files, which are written as usual.
    EXPECT_EQ(repair(receipt(nowText())), (std::vector<std::string>{".claude.json", "claude_desktop_config.json"}));
    EXPECT_EQ(readText(guidance_), binary);
}

TEST_F(TidyRepair, AMissingOrBrokenBackupRepairsNothing) {
    tidy();
    const auto before = contents();
    // An empty array is valid JSON, so this passes the parser and has to be turned away for its
    // shape.
    for (const auto& name : listing(backupRoot_)) writeText(backupRoot_ / name / "manifest.json", "[]");
    EXPECT_TRUE(repair(receipt(nowText())).empty());
    // The folder with the matching name is still found, but it has no manifest to read.
    for (const auto& name : listing(backupRoot_)) fs::remove(backupRoot_ / name / "manifest.json");
    EXPECT_TRUE(repair(receipt(nowText())).empty());
    // Now even the listing of backups has nothing to go through; the repair still returns an empty
    // list instead of throwing.
    fs::remove_all(backupRoot_);
    EXPECT_TRUE(repair(receipt(nowText())).empty());
    EXPECT_TRUE(written_.empty());
    // The three attempts are checked together: whichever way the backup is damaged, the tidied
    // files stay as they are.
    EXPECT_EQ(contents(), before);
}

}  // namespace
}  // namespace jev::fileguard::test
