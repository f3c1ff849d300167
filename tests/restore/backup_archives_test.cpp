// Archives as the application sees them: which entries count, how they are dated, named and worded, where the
// folder is, how a describe answer is read and what a script's environment holds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "restore/backup_archives.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using jev::test::ScopedEnv;
using jev::test::TempDir;

namespace jev {
namespace {

// A fixed time zone for the test's dates (the zone is read afresh by every conversion after tzset).
class FixedZone {
public:
    // The variable must be set before tzset reads it; the member initializer runs ahead of the
    // body, which secures that order.
    explicit FixedZone(const char* zone) : env_("TZ", std::string(zone)) { tzset(); }
    ~FixedZone() { tzset(); }

private:
    ScopedEnv env_;
};

// Builds a moment from calendar values in the zone in force, so a FixedZone has to be alive first.
// Years count from 1900 and months from 0: 2 January 2025 becomes tm_year 125 and tm_mon 0.
BackupDate localTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value lets mktime work out whether summer time applies on that date; a fixed 0
    // would put summer dates an hour off.
    tm.tm_isdst = -1;
    return BackupDate(std::chrono::seconds(std::mktime(&tm)));
}

void setModified(const fs::path& file, std::time_t when) {
    // The first value is the access time and the second the modification time; both get the same
    // moment.
    struct utimbuf times{when, when};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

// The suffix is matched by exact case, so "notes.ZIP" and "old.SQL.GZ" are left out. Hidden files
// and a folder named "x.zip" do count, whereas the archive one level deeper does not.
TEST(BackupArchives, AMixedFolderListsOnlyArchivesDirectlyInsideNewestFirst) {
    FixedZone zone("Europe/Berlin");
    TempDir folder("jevbackups");
    folder.write("jev-backup-nova-20250102-030405.zip", "a");
    folder.write("notes.ZIP", "b");
    folder.write("old.sql.gz", "c");
    folder.write("old.SQL.GZ", "d");
    folder.write(".hidden-20240101-000000.zip", "e");
    folder.write("deeper/jev-backup-x-20260101-000000.zip", "f");
    fs::create_directory(folder / "x.zip");
    // Neither name carries a stamp, so without a set time they would be sorted by the moment the
    // test ran. The years 2000 and 2030 put them at opposite ends, around the stamped 2025 and
    // 2024.
    setModified(folder / "old.sql.gz", 946684800);  // 2000
    setModified(folder / "x.zip", 1893456000);  // 2030

    std::vector<std::string> names;
    for (const auto& p : backupArchives(folder.path())) names.push_back(p.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"x.zip", "jev-backup-nova-20250102-030405.zip",
                                               ".hidden-20240101-000000.zip", "old.sql.gz"}));
    // A folder that is missing, or a path that is a file, gives an empty list and no exception.
    EXPECT_TRUE(backupArchives(folder / "missing").empty());
    EXPECT_TRUE(backupArchives(folder / "old.sql.gz").empty());
}

TEST(BackupArchives, DatesComeFromTheStampInLocalTimeElseTheModificationTime) {
    FixedZone zone("America/New_York");
    TempDir folder("jevbackups");
    struct Case {
        std::string name;
        std::optional<BackupDate> expected;  // none: the modification time
    };
    // Of two stamps the first wins. A stamp must also be a real date and time: 30 February is not
    // rolled over into March but dropped for the file's modification time, as is a date part with
    // seven digits.
    const std::vector<Case> cases = {
        {"jev-backup-nova-20250102-030405.zip", localTime(2025, 1, 2, 3, 4, 5)},
        {"backup 20240229-101500 copy.zip", localTime(2024, 2, 29, 10, 15, 0)},
        {"a-20240101-000000-then-20250101-000000.zip", localTime(2024, 1, 1, 0, 0, 0)},
        {"jev-backup-nova-20251301-030405.zip", std::nullopt},  // month 13
        {"jev-backup-nova-20250230-030405.zip", std::nullopt},  // 30 February
        {"jev-backup-nova-20250102-250405.zip", std::nullopt},  // hour 25
        {"no stamp at all.zip", std::nullopt},
        {"short-2025010-030405.zip", std::nullopt},
    };
    for (const auto& c : cases) {
        const fs::path file = folder.write(c.name, "x");
        // One known time for every file, so a fallback to it can be told from a date read out of
        // the name.
        setModified(file, 1700000000);
        EXPECT_EQ(backupDate(file), c.expected.value_or(BackupDate(std::chrono::seconds(1700000000)))) << c.name;
    }
    // With neither a stamp nor a file to ask, the date is the distant past, so such an entry sorts
    // as the oldest.
    EXPECT_EQ(backupDate(folder / "gone-without-stamp.zip"), kDistantPast);
}

TEST(BackupArchives, NamesTakeTheThirdPartOfJevBackupNames) {
    // Empty parts between hyphens are skipped: "jev--backup--mIRA-1.zip" splits into jev, backup,
    // mIRA and 1. Only the first letter is raised, accented ones included, so mIRA becomes MIRA.
    // The first two parts must match in lower case, and a missing third part gives "A backup".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"jev-backup-nova-20250102-030405.zip", "Nova"},
        {"jev-backup-nova.zip", "Nova"},
        {"jev-backup-éa-20250102-030405.zip", "Éa"},
        {"jev--backup--mIRA-1.zip", "MIRA"},
        {"jev-backup-.zip", "A backup"},
        {"JEV-backup-x.zip", "A backup"},
        {"jev-Backup-x.zip", "A backup"},
        {"jev-backup-nova-20250102-030405.sql.gz", "Nova"},
        {"old.sql.gz", "A backup"},
    };
    // The paths need not exist, since the name is worked out from the file name alone.
    for (const auto& [name, expected] : cases) EXPECT_EQ(backupName(fs::path("/b") / name), expected) << name;
}

TEST(BackupArchives, DateWordsSayTodayYesterdayOrTheDayAndMonth) {
    FixedZone zone("Europe/Berlin");
    // The present is passed in, which keeps the words independent of the day the test runs.
    const BackupDate now = localTime(2026, 3, 10, 14, 0, 0);
    // The calendar day decides, not the hours passed: 23:59 on 9 March is only some 14 hours
    // before now and is still "yesterday". Older and future dates lose both time and year.
    const std::vector<std::pair<BackupDate, std::string>> cases = {
        {localTime(2026, 3, 10, 9, 5, 0), "today, 09:05"},
        {localTime(2026, 3, 10, 0, 0, 0), "today, 00:00"},
        {localTime(2026, 3, 9, 23, 59, 0), "yesterday, 23:59"},
        {localTime(2026, 3, 3, 9, 5, 0), "3 March"},
        {localTime(2025, 12, 25, 8, 0, 0), "25 December"},
        {localTime(2026, 3, 11, 8, 0, 0), "11 March"},  // the future too
    };
    for (const auto& [date, words] : cases) EXPECT_EQ(backupDateWords(date, now), words);
    // Across the spring change of the clocks (29 March 2026 in Berlin) yesterday is still the day before.
    EXPECT_EQ(backupDateWords(localTime(2026, 3, 29, 1, 30, 0), localTime(2026, 3, 30, 1, 30, 0)), "yesterday, 01:30");
}

TEST(BackupArchives, TheFolderIsTheEnvLocationWithItsTildeElseBackupsInTheSupportFolder) {
    const fs::path home = "/home/op", support = "/home/op/.local/share/Jev Domo";
    // White space around the location is trimmed first, and a blank one counts as unset. The tilde
    // is replaced only when it stands alone or before a slash, so "~other/x" stays as written, and
    // a relative path is not made absolute.
    const std::vector<std::pair<std::optional<std::string>, fs::path>> cases = {
        {std::nullopt, support / "backups"},
        {"", support / "backups"},
        {"   \t ", support / "backups"},
        {"~/Backups/jev", home / "Backups/jev"},
        {"  ~/Backups \n", home / "Backups"},
        {"~", home},
        {"/srv/jev backups", "/srv/jev backups"},
        {"~other/x", "~other/x"},
        {"relative/kept", "relative/kept"},
    };
    for (const auto& [location, expected] : cases)
        EXPECT_EQ(backupsDirectoryFrom(location, home, support), expected) << location.value_or("(none)");
}

TEST(BackupArchives, ADescribeAnswerIsExactlyOneJsonObject) {
    // White space around the object is allowed, but any other text before or after it makes the
    // answer unreadable, even if the object itself is well formed. A valid array, string or number
    // is refused as well.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"{\"jev\":\"Nova\"}", true},
        {"\n  {\"jev\":\"Nova\"}\n\n", true},
        {"{\"jev\":\"Nova\"}\nRestored.", false},
        {"note\n{\"jev\":\"Nova\"}", false},
        {"[{\"jev\":\"Nova\"}]", false},
        {"\"text\"", false},
        {"42", false},
        {"", false},
        {"   \n", false},
        {"{\"jev\":", false},
        {"{}{}", false},
    };
    for (const auto& [text, readable] : cases) EXPECT_EQ(parseDescribe(text).has_value(), readable) << text;
}

TEST(BackupArchives, KeysOfAnotherTypeCountAsAbsent) {
    // Each reader falls back to its own empty value when the type is wrong: empty text, false, 0
    // or an empty object. A whole number may be written as 4.0, but 2.5 gives 0 and is not
    // rounded. In a list of texts only the wrong entry, 7, is dropped.
    const Json answer = Json::parse(R"({"jev": 3, "sealed": "yes", "bytes": 2.5, "total": 4.0, "counts": [],
        "surfaces": ["claude-code", 7, "cursor"], "name": "n", "needs_password": true})");
    EXPECT_EQ(answerText(answer, "jev"), "");
    EXPECT_EQ(answerText(answer, "name"), "n");
    EXPECT_FALSE(answerBool(answer, "sealed"));
    EXPECT_TRUE(answerBool(answer, "needs_password"));
    EXPECT_EQ(answerWhole(answer, "bytes"), 0);
    EXPECT_EQ(answerWhole(answer, "total"), 4);
    EXPECT_EQ(answerObject(answer, "counts"), Json::object());
    EXPECT_EQ(answerTexts(answer, "surfaces"), (std::vector<std::string>{"claude-code", "cursor"}));
}

TEST(BackupArchives, TheScriptsEnvironmentNeverCarriesAPassword) {
    const std::map<std::string, std::string> process = {
        {"HOME", "/home/op"}, {"JEV_BACKUP_PASSWORD", "inherited"}, {"JEV_BACKUP_PASSWORD_FD", "7"}};
    const auto without = restoreEnvironment(process, false);
    EXPECT_EQ(without, (std::map<std::string, std::string>{{"HOME", "/home/op"}}));
    // The inherited password is removed in both cases. When one is to be handed over, the variable
    // names descriptor 0, standard input, so the inherited 7 is replaced and the password itself
    // stays out of the environment.
    const auto with = restoreEnvironment(process, true);
    EXPECT_EQ(with, (std::map<std::string, std::string>{{"HOME", "/home/op"}, {"JEV_BACKUP_PASSWORD_FD", "0"}}));
}

TEST(BackupArchives, TheDetailIsTheLastNonBlankLine) {
    // Lines of nothing but spaces are passed over as well, so the two blanks in the third line of
    // the first case do not become the detail.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Stopped.\nRestored Nova.\n\n  \n", "Restored Nova."},
        {"one\ntwo", "two"},
        {"", ""},
        {"\n\n", ""},
    };
    for (const auto& [output, last] : cases) EXPECT_EQ(lastNonBlankLine(output), last);
}

TEST(BackupArchives, ARestorableJevIsARuntimeDatabaseInTheSupportFolder) {
    TempDir support("jevsupport");
    EXPECT_FALSE(hasRestorableJev(support.path()));
    fs::create_directories(support / "native" / "data");
    EXPECT_FALSE(hasRestorableJev(support.path()));
    // The existence of the database file decides, so an empty one is enough, while the bare data
    // folder before it was not.
    support.write("native/data/jev.sqlite3", "");
    EXPECT_TRUE(hasRestorableJev(support.path()));
}

TEST(BackupArchives, OnlyACanonicalPathToARegularFileIsDescribed) {
    TempDir folder("jevbackups");
    const fs::path file = folder.write("a.zip", "x");
    fs::create_directory(folder / "dir.zip");
    fs::create_symlink(file, folder / "link.zip");
    // The temporary folder may itself lie behind a link, so the paths below start from its
    // canonical form. Each refusal then comes from the last part alone: a link, a "..", a folder
    // or a missing file.
    const fs::path canonical = fs::canonical(file);
    EXPECT_TRUE(isDescribablePath(canonical));
    EXPECT_FALSE(isDescribablePath(fs::canonical(folder.path()) / "link.zip"));
    EXPECT_FALSE(isDescribablePath(fs::canonical(folder.path()) / "sub" / ".." / "a.zip"));
    EXPECT_FALSE(isDescribablePath(fs::canonical(folder / "dir.zip")));
    EXPECT_FALSE(isDescribablePath("a.zip"));
    EXPECT_FALSE(isDescribablePath(fs::canonical(folder.path()) / "missing.zip"));
}

}  // namespace
}  // namespace jev
