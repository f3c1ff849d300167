// What a describe answer shows: the preview from Settings, the backup page's pick rows, the password page's
// sentences, and what a backup's model does to the model settings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "pages/restore/restore_pages.h"
#include "restore/restore_decisions.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using jev::test::TempDir;

namespace jev {
namespace {

// Flattens a line to one string with bold runs between asterisks, so a single comparison checks
// both the words and their weight.
std::string plain(const TextLine& line) {
    std::string out;
    for (const auto& run : line) out += run.bold ? "*" + run.text + "*" : run.text;
    return out;
}

// Offers no friendly wording for any time, which makes the views fall back to the raw timestamp
// and keeps the expected texts free of the clock and the time zone.
const FriendlyStamp kNoWords = [](const std::string&) { return std::optional<std::string>(); };

// A full, unsealed backup with matching checksums and nothing left behind; tests change single
// fields to bring out one note or sentence. Its 3145728 bytes are 3 x 1048576, shown as "3.0 MB".
// Each call parses a new object, so a change in one test or row does not reach another.
Json novaAnswer() {
    return Json::parse(R"({"jev": "Nova", "name": "jev-backup-nova-20250102-030405.zip", "bytes": 3145728,
        "written_at": "2025-01-02T03:04:05Z", "kind": "full", "sealed": false,
        "counts": {"memories": 1200, "edges": 3400, "files": 0},
        "checksum": {"checked": true, "verified": true, "total": 2},
        "not_included": {"encryption_key": {"encrypted_secrets": 0}}})");
}

// Two things decide independently. The flag for whether a restore can run now picks the button and
// its link, and the checksums pick the dot and the meta words. The lead needs both when the
// checksums match, and ignores the flag when they do not. An empty checksum object counts as not
// checked, and a total of 1 takes the singular "checksum match" where 0 and 2 take the plural.
TEST(RestorePreview, TheLeadButtonAndDotFollowTheChecksumsAndWhetherAJevIsHere) {
    struct Case {
        Json checksum;
        bool restorable;
        std::string lead, button, link, dot, checksumWords;
    };
    const std::vector<Case> cases = {
        {{{"checked", true}, {"verified", true}, {"total", 2}}, true,
         "Checked and readable. Here is what comes back.", "Restore Nova", "jevdomo://restore-run", "live",
         "all 2 checksums match"},
        {{{"checked", true}, {"verified", true}, {"total", 1}}, false, "Checked and readable. Here is what it holds.",
         "Choose a password", "jevdomo://restore-setup", "live", "all 1 checksum match"},
        {{{"checked", true}, {"verified", true}, {"total", 0}}, true,
         "Checked and readable. Here is what comes back.", "Restore Nova", "jevdomo://restore-run", "live",
         "all 0 checksums match"},
        {{{"checked", true}, {"verified", false}, {"total", 2}}, true,
         "Read, but not fully checked. Here is what it claims to hold.", "Restore Nova", "jevdomo://restore-run",
         "warn", "SOME FILES DO NOT MATCH the manifest"},
        {Json::object(), false, "Read, but not fully checked. Here is what it claims to hold.", "Choose a password",
         "jevdomo://restore-setup", "warn", "checksums could not be checked"},
    };
    for (const auto& c : cases) {
        Json answer = novaAnswer();
        answer["checksum"] = c.checksum;
        const auto v = restorePreviewView(answer, c.restorable, false, kNoWords);
        EXPECT_EQ(v.lead, c.lead);
        EXPECT_EQ(v.primaryTitle, c.button);
        EXPECT_EQ(v.primaryURL, c.link);
        EXPECT_EQ(v.dot, c.dot);
        EXPECT_EQ(v.meta, "3.0 MB \u00b7 written 2025-01-02T03:04:05Z \u00b7 " + c.checksumWords);
    }
}

// First a backup with friendly times, then the same answer turned into a sealed snapshot without a
// name, to be opened where no Jev is installed.
TEST(RestorePreview, ChecksAndNotesSayWhatTheBackupHolds) {
    Json answer = novaAnswer();
    answer["counts"]["files"] = 4;
    answer["not_included"]["encryption_key"]["encrypted_secrets"] = 1;
    auto v = restorePreviewView(answer, true, false, [](const std::string&) { return std::optional<std::string>("today, 03:04"); });
    std::vector<std::string> checks;
    for (const auto& line : v.checks) checks.push_back(plain(line));
    EXPECT_EQ(checks, (std::vector<std::string>{"*1200* memories, and the *3400* links between them",
                                                "Nova's name, your name, and how Nova speaks to you",
                                                "Knowledge areas, sleep schedule, and the tools Nova lives in",
                                                "*4* files you gave Nova directly"}));
    ASSERT_EQ(v.notes.size(), 2u);
    // Just the bold opening is compared, 28 characters here, which leaves the explanation after it
    // free to change.
    EXPECT_EQ(plain(v.notes[0].line).substr(0, 28), "*1 thing Nova will ask for.*");
    EXPECT_TRUE(v.notes[1].amber);
    EXPECT_EQ(v.meta, "3.0 MB \u00b7 written today, 03:04 \u00b7 all 2 checksums match");

    answer["kind"] = "snapshot";
    answer["sealed"] = true;
    answer["not_included"]["encryption_key"]["encrypted_secrets"] = 3;
    answer.erase("jev");
    v = restorePreviewView(answer, false, true, kNoWords);
    // A snapshot's first line drops the count of links and says instead that it is the database
    // alone, though the answer still holds 3400 edges.
    EXPECT_EQ(plain(v.checks[0]), "*1200* memories, from a snapshot of the database alone");
    // With no "jev" in the answer the label falls back to "a Jev", and the notes below build their
    // sentences from it.
    EXPECT_EQ(v.label, "a Jev");
    // The notes come in a fixed order: what will be asked for, the seal, then the installation.
    // The size is asserted first because the lines below index into the list.
    ASSERT_EQ(v.notes.size(), 3u);
    EXPECT_EQ(plain(v.notes[0].line).substr(0, 30), "*3 things a Jev will ask for.*");
    EXPECT_EQ(plain(v.notes[1].line).substr(0, 41), "*Sealed, and opened with your password.* ");
    EXPECT_FALSE(v.notes[1].amber);
    const std::string installed = plain(v.notes[2].line);
    EXPECT_EQ(installed.substr(0, 30), "*a Jev gets installed first.* ");
    EXPECT_NE(installed.find("so setup will not ask for them again."), std::string::npos);
    // The same answer with the last flag false: the installation note is still third but no longer
    // promises that setup will not ask again.
    EXPECT_EQ(plain(restorePreviewView(answer, false, false, kNoWords).notes[2].line).find("setup will not ask"),
              std::string::npos);
}

// Name and file name come out of the archive, so anyone's text may be in them. They must be
// escaped exactly once in the title, the button and the body; a second pass would turn "&lt;" into
// "&amp;lt;" and fail the exact comparisons.
TEST(RestorePreview, ThePageEscapesEveryTextFromTheBackup) {
    Json answer = novaAnswer();
    answer["jev"] = "<b>\"Nova\" & co</b>";
    answer["name"] = "<img src=x>.zip";
    const SetupShellPage page = Pages::restorePreviewPage(restorePreviewView(answer, true, false, kNoWords));
    EXPECT_EQ(page.title, "This looks like &lt;b&gt;&quot;Nova&quot; &amp; co&lt;/b&gt;.");
    EXPECT_EQ(page.primaryTitle, "Restore &lt;b&gt;&quot;Nova&quot; &amp; co&lt;/b&gt;");
    EXPECT_EQ(page.body.find("<img"), std::string::npos);
    // The page has bold markup of its own, so the check looks for the raw name after the tag and
    // not for "<b>" alone.
    EXPECT_EQ(page.body.find("<b>\"Nova\""), std::string::npos);
    EXPECT_NE(page.body.find("&lt;img src=x&gt;.zip"), std::string::npos);
    EXPECT_EQ(page.eyebrow, "Restore");
    EXPECT_EQ(page.backURL, "jevdomo://restore-cancel");
    EXPECT_EQ(page.backTitle, "Cancel");
    // Compares an optional with a value: an unset glyph would not equal false, so the page has to
    // set it.
    EXPECT_EQ(page.glyph, false);
    EXPECT_TRUE(page.strip);
    EXPECT_NE(page.body.find("<style>"), std::string::npos);
    EXPECT_NE(page.body.find("href=\"jevdomo://restore-jev\">Choose another\u2026</a>"), std::string::npos);
}

// Four listed archives and one chosen from elsewhere make five candidates for four rows. The
// outside file goes first and the last listed one gives way.
TEST(RestoreBackupPage, RowsPutAChosenOutsideFileFirstSelectTheChosenOneAndStopAtFour) {
    TempDir folder("jevrows");
    std::vector<ListedArchive> listed;
    for (int i = 0; i < 4; ++i) {
        ListedArchive a;
        a.path = folder / ("jev-backup-x" + std::to_string(i) + "-2025010" + std::to_string(i + 1) + "-030405.zip");
        a.date = kDistantPast;
        // The first archive has ten bytes to show the lower limit of the size text, the others
        // exactly 5 x 1048576.
        a.bytes = i == 0 ? 10 : 5 * 1048576;
        listed.push_back(a);
    }
    // The quote and the angle brackets are in the name because the path ends up inside a data-path
    // attribute, where a raw quote would close it early.
    const fs::path outside = fs::canonical(folder.path()) / "elsewhere\"<x>.zip";
    std::ofstream(outside) << "x";
    Json answer = novaAnswer();
    // A fixed time is handed in, so the rows do not depend on the day the test runs.
    auto v = restoreBackupView(answer, listed, outside, true, BackupDate(std::chrono::seconds(1800000000)));
    ASSERT_EQ(v.rows.size(), 4u);
    EXPECT_EQ(v.rows[0].path, outside);
    EXPECT_TRUE(v.rows[0].selected);
    // The chosen row takes its title from the answer's "jev". A row whose archive has not been
    // read has just its file name to go by: "jev-backup-x0-..." becomes "X0".
    EXPECT_EQ(v.rows[0].title, "Nova");
    EXPECT_FALSE(v.rows[1].selected);
    EXPECT_EQ(v.rows[1].title, "X0");
    EXPECT_EQ(v.rows[1].meta, "1 MB");  // ten bytes show as 1 MB, never 0 MB
    EXPECT_EQ(v.rows[2].meta, "5 MB");
    EXPECT_EQ(v.primaryURL, "jevdomo://restore-run");
    EXPECT_EQ(v.checked, "Checked and readable");
    EXPECT_EQ(v.holds, formatCount(1200) + " memories, your names and settings");
    EXPECT_EQ(v.dot, "live");

    // A listed archive that is pending is selected in its place; the memories join its meta.
    v = restoreBackupView(answer, listed, listed[2].path, false, BackupDate(std::chrono::seconds(1800000000)));
    // No row is added for a file already in the list and the order stays as it was, so the
    // selection moves to the third row instead of pulling it to the top.
    EXPECT_EQ(v.rows[0].path, listed[0].path);
    EXPECT_TRUE(v.rows[2].selected);
    EXPECT_EQ(v.rows[2].meta, formatCount(1200) + " memories \u00b7 5 MB");
    EXPECT_EQ(v.primaryURL, "jevdomo://restore-setup");

    const std::string rows = Pages::restoreBackupRows(
        restoreBackupView(answer, listed, outside, true, BackupDate(std::chrono::seconds(1800000000))));
    // Path and title are checked inside the complete button, since the script side needs data-path
    // and aria-pressed to agree with the "sel" class.
    EXPECT_NE(rows.find("<button type=\"button\" class=\"ob5-pick sel\" data-path=\"" +
                        (fs::canonical(folder.path()) / "elsewhere&quot;&lt;x&gt;.zip").string() +
                        "\" aria-pressed=\"true\"><span class=\"ob5-radio\" aria-hidden=\"true\"></span>"
                        "<span class=\"ob5-pick-text\"><b>Nova</b><small>"),
              std::string::npos)
        << rows;
    EXPECT_NE(rows.find("class=\"ob5-pick\" data-path=\""), std::string::npos);
}

// The key's date is cut to its first ten characters, so "2024-11-30T10:00:00Z" reads 2024-11-30,
// and the shorter "2024-11" is used as it is. An empty date counts the same as none and gives the
// sentence about a backup older than its key. Without a written time that sentence is empty, and
// without a name the text says "your Jev".
TEST(RestorePasswordPage, TheSentencesFollowTheAnswersTimes) {
    struct Case {
        Json answer;
        std::string written, key;
    };
    const std::vector<Case> cases = {
        {{{"jev", "Nova"}, {"written_at", "2025-01-02T03:04:05Z"}, {"recovery_key_set_at", "2024-11-30T10:00:00Z"}},
         " It was written 2025-01-02T03:04:05Z.",
         " If you have forgotten it, type the recovery key Nova showed you (made on 2024-11-30) instead."},
        {{{"jev", "Nova"}, {"recovery_key_set_at", "2024-11"}}, "",
         " If you have forgotten it, type the recovery key Nova showed you (made on 2024-11) instead."},
        {{{"written_at", "2025-01-02T03:04:05Z"}, {"recovery_key_set_at", ""}}, " It was written 2025-01-02T03:04:05Z.",
         " It was written before your Jev had a recovery key, so only that password opens it."},
    };
    for (const auto& c : cases) {
        const auto v = restorePasswordView(c.answer, false, kNoWords);
        EXPECT_EQ(v.writtenSentence, c.written);
        EXPECT_EQ(v.keySentence, c.key);
    }
    // The true marks a failed attempt and brings the error paragraph. The answer holds just a
    // name, so the long sentence further down has no written time and goes straight on to the key.
    const auto page = Pages::restorePasswordPage(restorePasswordView(Json{{"jev", "<N&>"}}, true, kNoWords));
    EXPECT_EQ(page.lead, "Type the password &lt;N&amp;&gt; had when it was made.");
    EXPECT_EQ(page.title, "This backup is sealed.");
    EXPECT_EQ(page.primaryURL, "jevdomo://restore-unlock");
    EXPECT_NE(page.body.find("placeholder=\"The password &lt;N&amp;&gt; had then\""), std::string::npos);
    EXPECT_NE(page.body.find("id=\"restorePasswordForm\""), std::string::npos);
    EXPECT_NE(page.body.find("name=\"backupPassword\""), std::string::npos);
    EXPECT_NE(page.body.find("That is not the password this backup was made with"), std::string::npos);
    EXPECT_NE(page.body.find("&lt;N&amp;&gt;'s backups are sealed with the password you sign in with, as it was on "
                             "the day each one was written. It was written before &lt;N&amp;&gt; had a recovery key, "
                             "so only that password opens it. Nobody else has a copy of either"),
              std::string::npos);
    // On a first visit the flag is false and the error paragraph must be absent altogether, not
    // merely hidden.
    EXPECT_EQ(Pages::restorePasswordPage(restorePasswordView(Json::object(), false, kNoWords)).body.find("<p class=\"choice-error"),
              std::string::npos);
}

TEST(RestoreModel, ABackupsModelIsAdoptedOnlyOverTheHostedDefaultsOrItsOwnProvider) {
    using M = RestoreHost::ModelSettings;
    const Json answer = {{"model", {{"provider", "ollama"}, {"base_url", "http://127.0.0.1:11434"}, {"model", "qwen"}}}};
    struct Case {
        M current;
        Json answer;
        M expected;
    };
    const std::vector<Case> cases = {
        {{"jev", "", ""}, answer, {"ollama", "http://127.0.0.1:11434", "qwen"}},
        {{"anthropic", "", "claude"}, answer, {"ollama", "http://127.0.0.1:11434", "claude"}},
        {{"ollama", "http://host:1", ""}, answer, {"ollama", "http://host:1", "qwen"}},
        {{"openrouter", "", ""}, answer, {"openrouter", "", ""}},
        {{"jev", "", ""}, {{"model", {{"provider", ""}}}}, {"jev", "", ""}},
        {{"jev", "", ""}, {{"model", "ollama"}}, {"jev", "", ""}},
        {{"jev", "", ""}, {{"model", {{"provider", "lmstudio"}, {"base_url", ""}}}}, {"lmstudio", "", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(adoptBackupModel(c.current, c.answer), c.expected) << c.answer.dump();
}

// Settings go in first and the set-up answers after them. Texts are trimmed, so " Nova " becomes
// "Nova", while a blank text or the number 7 leaves the old value standing.
TEST(RestoreIdentity, TheBackupsIdentityIsAdoptedInItsOrder) {
    using I = RestoreHost::Identity;
    // Name and operator are filled in beforehand so that a row can show them being kept; the empty
    // fields show what gets filled.
    const I before{"Jev", "Old", "", "", "", "", "jev"};
    struct Case {
        Json settings, onboarding;
        I expected;
    };
    const std::vector<Case> cases = {
        {{{"JEV_DISPLAY_NAME", " Nova "}, {"JEV_OPERATOR_NAME", "Ada"}, {"JEV_ADMIN_EMAIL", "ada@example.org"},
          {"LLM_PROVIDER", "ollama"}, {"JEV_TAGLINE", "tag"}},
         Json::object(),
         {"Nova", "Ada", "tag", "", "", "ada@example.org", "ollama"}},
        // The tagline fills "about" only when nothing else did; a set-up answer still replaces it.
        {{{"JEV_OPERATOR_ABOUT", "about"}, {"JEV_TAGLINE", "tag"}}, Json::object(), {"Jev", "Old", "about", "", "", "", "jev"}},
        {{{"JEV_TAGLINE", "tag"}}, {{"operator_about", "answered"}}, {"Jev", "Old", "answered", "", "", "", "jev"}},
        // The persona settings fill only what the answers left empty; an empty list changes nothing.
        {{{"JEV_OPERATOR_PERSONA", "designer"}, {"JEV_OPERATOR_PERSONA_ALSO", "founder"}},
         {{"operator_persona", "developer"}, {"operator_persona_also", Json::array()}},
         {"Jev", "Old", "", "developer", "founder", "", "jev"}},
        {Json::object(), {{"operator_persona_also", Json::array({"designer", "founder"})}, {"operator_name", ""}},
         {"Jev", "Old", "", "", "designer,founder", "", "jev"}},
        {{{"JEV_OPERATOR_NAME", "   "}, {"JEV_DISPLAY_NAME", 7}}, Json::object(), before},
    };
    // Both inputs are printed on failure, because it takes the pair of them to tell which row
    // broke.
    for (const auto& c : cases)
        EXPECT_EQ(adoptRestoreIdentity(before, c.settings, c.onboarding), c.expected) << c.settings.dump() << c.onboarding.dump();
}

// The email is shown filled in and read-only, while the password field is written with an explicit
// empty value, so nothing typed or stored earlier can come back through the markup.
TEST(RestoreAccountPage, TheAccountPageNeverCarriesThePassword) {
    RestoreAccountView view{"Welcome back, <Ada>.", "Choose a Jev password with at least 8 characters.",
                            "ada@example.org", true, true};
    const SetupShellPage page = Pages::restoreAccountPage(view);
    EXPECT_EQ(page.title, "Welcome back, &lt;Ada&gt;.");
    // The lead is the page's own text, separate from the password message handed in with the view.
    EXPECT_EQ(page.lead, "Backups never carry passwords. Choose a new one.");
    EXPECT_EQ(page.primaryTitle, "Continue");
    EXPECT_EQ(page.primaryURL, "jevdomo://restore-account");
    EXPECT_EQ(page.backURL, "jevdomo://restore-jev");
    EXPECT_NE(page.body.find("value=\"ada@example.org\" autocomplete=\"email\" readonly"), std::string::npos);
    EXPECT_NE(page.body.find("type=\"password\" value=\"\""), std::string::npos);
    EXPECT_NE(page.body.find("checked"), std::string::npos);
    // Body and script are filled from templates separately, so each is searched for placeholders
    // left over.
    EXPECT_EQ(page.body.find("__JEV_"), std::string::npos);
    EXPECT_EQ(page.script.find("__JEV_"), std::string::npos);
    EXPECT_NE(page.script.find("restoreAccount"), std::string::npos);
}

}  // namespace
}  // namespace jev
