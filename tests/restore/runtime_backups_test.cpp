// Backups against the real runtime: written by POST /jev/backups, sealed and not, described by the deploy
// folder's restore.sh with the right, a wrong and no password, and restored into a running runtime.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <fstream>
#include <thread>

#include "server/backup_archive.h"
#include "platform/process_runner.h"
#include "restore/backup_archives.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using jev::test::RuntimeServer;
using jev::test::TempDir;
using namespace std::chrono_literals;

namespace jev {
namespace {

// Counts a table's rows straight from the database file, past the runtime's API. The result stays
// -1 when the file can't be opened or the query can't be prepared or stepped, so a missing table
// never looks like an empty one. Read-only mode also keeps SQLite from creating a missing file. A
// table name can't be a bound parameter, so it is joined into the SQL and has to be a literal from
// the test.
std::int64_t countRows(const fs::path& db, const char* table) {
    sqlite3* handle = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The runtime may hold a lock on the same file; this waits up to five seconds for it
        // instead of failing at once with a busy error.
        sqlite3_busy_timeout(handle, 5000);
        sqlite3_stmt* st = nullptr;
        const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        // Finalizing comes before closing, because sqlite3_close refuses a connection that still
        // has statements. A null statement, left by a failed prepare, is accepted here.
        sqlite3_finalize(st);
    }
    sqlite3_close(handle);
    return n;
}

std::string normalizeKey(const std::string& key) { return runtime::normalizeRecoveryKey(key); }

// Gives each test its own server, a signed-in session and the deploy folder's restore script.
// Backups are made over HTTP by the running server, while describing and restoring run the script
// as a separate process on the same folders.
class RuntimeBackups : public ::testing::Test {
protected:
    RuntimeServer server;
    // Members are initialised in the order they are declared, so the server has to stand above the
    // cookie that signs in to it.
    std::string cookie = server.login();
    fs::path script = server.deployDir() / "restore.sh";

    void SetUp() override {
        // The deploy folder holds the built payload's restore script beside the runtime, as staging puts it.
        const fs::path payload = fs::path(JEV_TEST_RESOURCES_DIR) / "jev-template" / "deploy" / "domo";
        // Without overwrite_existing, copy_file fails when the deploy folder already holds a file
        // of that name.
        for (const char* name : {"restore.sh", "jev-common.sh", "jev-runtime"})
            fs::copy_file(payload / name, server.deployDir() / name, fs::copy_options::overwrite_existing);
    }

    void TearDown() override {
        // A server that restore.sh started again is this test's to end.
        const std::string pid = test::readText(server.rootDir() / "native" / "run" / "jev-runtime.pid");
        // An empty text is skipped because std::stoi throws on it. A pid equal to the fixture's
        // own is left alone; a different one belongs to the process that a restore started.
        if (!pid.empty() && std::stoi(pid) != server.pid()) ::kill(std::stoi(pid), SIGTERM);
    }

    // Adds to the memories already there and doesn't replace them: calls with 2 and then 3 leave 5
    // rows. Titles start again at "kept 0" on each call, and the repeated ones still count as rows
    // of their own.
    void addMemories(int n) {
        Json memories = Json::array();
        for (int i = 0; i < n; ++i) memories.push_back({{"title", "kept " + std::to_string(i)}, {"content", "text"}});
        auto headers = server.testHeaders();
        headers.emplace_back("Content-Type", "application/json");
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(server.request("POST", "/__test__/state", Json{{"memories", memories}}.dump(), headers).status, 200);
    }

    // Returns the path the runtime reports for the new archive, or an empty path when the reply
    // has none. The check is an EXPECT because gtest's fatal assertions can't be used in a
    // function that returns a value.
    fs::path backup(const Json& body) {
        const auto reply = server.request("POST", "/jev/backups", body.dump(),
                                          {{"Cookie", cookie}, {"Content-Type", "application/json"}}, 120);
        EXPECT_EQ(reply.status, 201) << reply.body;
        return reply.json().value("path", std::string());
    }

    // An empty result means the script gave no usable answer, as for a file that is no backup. A
    // sealed archive without its password still gets an answer, with needs_password set.
    std::optional<Json> describe(const fs::path& archive, const std::optional<std::string>& password) {
        return parseDescribe(describeArchiveProcess(systemProcessRunner(), script, archive, server.deployDir(), password));
    }
};

TEST_F(RuntimeBackups, AnUnsealedBackupDescribesItsCountsChecksumsAndCarriedSettings) {
    addMemories(3);
    const fs::path archive =
        backup({{"settings", {{"JEV_OPERATOR_NAME", "Ada"}}},
                {"onboarding", {{"operator_persona_also", Json::array({"designer", "founder"})}}},
                {"app_preferences", {{"jevOpenAtLogin", true}}}});
    ASSERT_EQ(archive.parent_path(), server.rootDir() / "backups");
    EXPECT_EQ(backupName(archive), "Jev");
    EXPECT_NE(backupStampDate(archive.filename().string()), std::nullopt) << archive;
    // The mask drops the file type and special bits, and the equality then demands exactly 0600:
    // one group or other bit would fail it.
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const auto answer = describe(archive, std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answerBool(*answer, "needs_password"));
    EXPECT_FALSE(answerBool(*answer, "sealed"));
    EXPECT_EQ(answerText(*answer, "jev"), "Jev");
    EXPECT_EQ(answerText(*answer, "kind"), "full");
    EXPECT_EQ(answerWhole(*answer, "bytes"), static_cast<std::int64_t>(fs::file_size(archive)));
    EXPECT_EQ(answerWhole(answerObject(*answer, "counts"), "memories"), 3);
    // Compares the whole object, so an added or missing key fails as well as a changed value.
    EXPECT_EQ((*answer)["checksum"], (Json{{"checked", true}, {"verified", true}, {"total", 2}}));
    EXPECT_EQ(answerObject(*answer, "settings")["JEV_OPERATOR_NAME"], "Ada");
    // The request named only the operator's name, so this address was added on the runtime's side.
    EXPECT_EQ(answerObject(*answer, "settings")["JEV_ADMIN_EMAIL"], server.adminEmail());
    EXPECT_EQ(answerObject(*answer, "onboarding")["operator_persona_also"], Json::array({"designer", "founder"}));
    EXPECT_EQ(answerObject(*answer, "app_preferences"), (Json{{"jevOpenAtLogin", true}}));
}

TEST_F(RuntimeBackups, ASealedBackupOpensOnlyWithItsPasswordOrRecoveryKey) {
    addMemories(2);
    // The password in the request is what makes this backup sealed; the recovery key becomes a
    // second way to open the same archive.
    const fs::path archive = backup({{"password", server.adminPassword()}, {"recovery_key", "RK-1234-5678"}});

    const auto locked = describe(archive, std::nullopt);
    ASSERT_TRUE(locked);
    // The two flags together tell "no password given" (true, false) from "the given one doesn't
    // fit" (true, true), which the next describe expects.
    EXPECT_TRUE(answerBool(*locked, "needs_password"));
    EXPECT_FALSE(answerBool(*locked, "wrong_password"));
    EXPECT_EQ(answerText(*locked, "jev"), "Jev");
    EXPECT_FALSE(answerText(*locked, "written_at").empty());
    EXPECT_FALSE(answerText(*locked, "recovery_key_set_at").empty());
    EXPECT_FALSE(locked->contains("counts")) << "a sealed archive says nothing of its contents without the password";

    const auto wrong = describe(archive, std::string("not the password"));
    ASSERT_TRUE(wrong);
    EXPECT_TRUE(answerBool(*wrong, "needs_password"));
    EXPECT_TRUE(answerBool(*wrong, "wrong_password"));

    for (const std::string& opener : {server.adminPassword(), std::string("RK-1234-5678")}) {
        const auto opened = describe(archive, opener);
        ASSERT_TRUE(opened) << opener;
        EXPECT_FALSE(answerBool(*opened, "needs_password"));
        EXPECT_TRUE(answerBool(*opened, "sealed"));
        EXPECT_EQ(answerWhole(answerObject(*opened, "counts"), "memories"), 2);
        EXPECT_TRUE(answerBool(answerObject(*opened, "checksum"), "verified"));
    }
    // The password with a space more is another password.
    EXPECT_TRUE(answerBool(*describe(archive, server.adminPassword() + " "), "wrong_password"));
    // Nothing of the database shows through the seal.
    EXPECT_EQ(test::readText(archive).find("SQLite format"), std::string::npos);
}

TEST_F(RuntimeBackups, ADamagedArchiveIsReadButNotVerifiedAndAForeignFileIsNoAnswer) {
    addMemories(1);
    const fs::path archive = backup(Json::object());
    std::string bytes = test::readText(archive);
    // The carried settings are stored as they are: one byte of them changed keeps the zip readable.
    const auto at = bytes.find("\"settings\"");
    ASSERT_NE(at, std::string::npos);
    // The match starts at the opening quote, so at + 2 is the "e" and the name becomes "sSttings".
    // Changing a byte in place keeps the length, and with it the offsets recorded in the zip.
    bytes[at + 2] = 'S';
    TempDir other("jevdamaged");
    const fs::path damaged = other.write("jev-backup-jev-20250102-030405.zip", bytes);
    // The canonical form is absolute and free of symbolic links; the file has to exist already, or
    // this throws.
    const auto answer = describe(fs::canonical(damaged), std::nullopt);
    ASSERT_TRUE(answer);
    // The sums were compared and didn't match, which differs from not being checked. The total
    // stays at 2, as for an undamaged archive.
    EXPECT_EQ((*answer)["checksum"], (Json{{"checked", true}, {"verified", false}, {"total", 2}}));

    const fs::path foreign = other.write("notes.zip", "plain text, no zip");
    EXPECT_FALSE(describe(fs::canonical(foreign), std::nullopt));
}

TEST_F(RuntimeBackups, RestoringStopsTheRuntimeReplacesItsDatabaseAndStartsItAgain) {
    addMemories(2);
    const fs::path archive = backup({{"password", "sealed for the restore"}});
    addMemories(3);
    const fs::path db = server.dataDir() / "jev.sqlite3";
    // The archive holds 2 memories and the live database 5, so the row count tells below which of
    // the two is in place.
    ASSERT_EQ(countRows(db, "memory"), 5);

    // The refusal is tried first, while the 5 rows still stand, to show that a wrong password
    // leaves the live database as it was.
    const RestoreRunAnswer refused =
        runRestoreProcess(systemProcessRunner(), script, archive, server.deployDir(), std::string("wrong"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.detail, "Nothing was restored: that password does not open " + archive.filename().string() + ".");
    EXPECT_EQ(countRows(db, "memory"), 5);

    const RestoreRunAnswer restored =
        runRestoreProcess(systemProcessRunner(), script, archive, server.deployDir(), std::string("sealed for the restore"));
    EXPECT_TRUE(restored.ok) << restored.detail;
    EXPECT_EQ(restored.detail, "Restored Jev from " + archive.filename().string() + " (2 memories).");
    EXPECT_EQ(countRows(db, "memory"), 2);
    // The database that was replaced stays beside the restored one under this name.
    EXPECT_TRUE(fs::exists(server.dataDir() / "jev.sqlite3.before-restore"));
    // The runtime answers again, with the account of the restored database.
    EXPECT_EQ(server.request("GET", "/health").status, 200);
    EXPECT_FALSE(server.login().empty());
}

TEST_F(RuntimeBackups, TheRuntimesRecoveryKeyIsShownOnceKeptNowhereAndOpensTheBackupsSealedAfterIt) {
    // Sends the session cookie with every call; a GET goes without a body and a POST with an empty
    // JSON object.
    auto call = [&](const std::string& method, const std::string& path) {
        return server.request(method, path, method == "GET" ? "" : "{}", {{"Cookie", cookie}, {"Content-Type", "application/json"}});
    };
    addMemories(2);
    // Owed from the start; "saved" before a key was made is refused.
    EXPECT_EQ(call("GET", "/jev/backups/recovery-key").json().value("owed", ""), "make");
    EXPECT_EQ(call("POST", "/jev/backups/recovery-key/saved").status, 409);
    // Sealed before a key exists, to show further down that a key made later doesn't open it.
    const fs::path before = backup({{"password", "the sign-in password"}});

    const auto minted = call("POST", "/jev/backups/recovery-key");
    ASSERT_EQ(minted.status, 201) << minted.body;
    const std::string key = minted.json().value("recovery_key", "");
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(call("GET", "/jev/backups/recovery-key").json().value("owed", ""), "unsaved");
    // Without a session nothing is answered.
    EXPECT_EQ(server.request("GET", "/jev/backups/recovery-key").status, 401);

    // This request carries no recovery key, so the recovery_key_set_at found below comes from the
    // key the runtime made itself.
    const fs::path after = backup({{"password", "the sign-in password"}});
    const auto locked = describe(after, std::nullopt);
    ASSERT_TRUE(locked);
    EXPECT_FALSE(answerText(*locked, "recovery_key_set_at").empty());
    // The key opens the backup sealed after it, also typed in lower case with spaces, not the one before it.
    std::string typed;
    // Turns a key such as "AB-12" into "ab 12", the way someone might type it from paper.
    for (char c : key) typed += c == '-' ? std::string(" ") : std::string(1, static_cast<char>(std::tolower(c)));
    for (const std::string& opener : {key, typed}) {
        const auto opened = describe(after, opener);
        ASSERT_TRUE(opened) << opener;
        EXPECT_FALSE(answerBool(*opened, "needs_password")) << opener;
        EXPECT_EQ(answerWhole(answerObject(*opened, "counts"), "memories"), 2);
    }
    EXPECT_TRUE(answerBool(*describe(before, key), "wrong_password"));
    std::string other = key;
    // Swaps the first character for one that surely differs: an "A" becomes "B", anything else
    // becomes "A".
    other[0] = other[0] == 'A' ? 'B' : 'A';
    EXPECT_TRUE(answerBool(*describe(after, other), "wrong_password"));
    EXPECT_FALSE(answerBool(*describe(after, std::string("the sign-in password")), "needs_password"));

    // The key's text is in no file the runtime keeps, nor in its log.
    std::vector<fs::path> files;
    // The backups folder lies under this root too, so the archives are searched along with the
    // database, settings and logs kept there.
    for (const auto& e : fs::recursive_directory_iterator(server.rootDir()))
        if (e.is_regular_file()) files.push_back(e.path());
    // Looks for the key both as it was shown and in its normalized form, since a stored copy could
    // have either spelling.
    for (const auto& f : files) {
        const std::string text = test::readText(f);
        EXPECT_EQ(text.find(key), std::string::npos) << f;
        EXPECT_EQ(text.find(normalizeKey(key)), std::string::npos) << f;
    }

    // The operator's word is recorded; nothing is owed after it.
    EXPECT_EQ(call("POST", "/jev/backups/recovery-key/saved").status, 200);
    EXPECT_EQ(call("GET", "/jev/backups/recovery-key").json().value("owed", ""), "none");

    // The restore script takes the key in place of the password.
    const RestoreRunAnswer restored = runRestoreProcess(systemProcessRunner(), script, after, server.deployDir(), typed);
    EXPECT_TRUE(restored.ok) << restored.detail;
    EXPECT_EQ(countRows(server.dataDir() / "jev.sqlite3", "memory"), 2);
}

TEST_F(RuntimeBackups, TheRestoredAccountTakesThePasswordChosenForThisComputer) {
    addMemories(1);
    const fs::path archive = backup(Json::object());
    // The operator chose a new password for the restore; the .env holds it, as set-up writes it.
    std::string env = test::readText(server.envFile());
    const auto at = env.find("JEV_ADMIN_PASSWORD=");
    ASSERT_NE(at, std::string::npos) << env;
    // Replaces up to the line break but not the break itself, so the following lines stay whole.
    // On a last line without a break, the length runs past the end and replace stops at the end of
    // the text. The value is quoted because it contains spaces.
    env.replace(at, env.find('\n', at) - at, "JEV_ADMIN_PASSWORD=\"a new password for here\"");
    { std::ofstream(server.envFile(), std::ios::trunc) << env; }

    // The stream above is closed at the end of its own block, so the script finds the .env fully
    // written.
    const RestoreRunAnswer restored = runRestoreProcess(systemProcessRunner(), script, archive, server.deployDir(), std::nullopt);
    ASSERT_TRUE(restored.ok) << restored.detail;
    auto signIn = [&](const std::string& password) {
        return server.request("POST", "/auth/login", Json{{"email", server.adminEmail()}, {"password", password}}.dump(),
                              {{"Content-Type", "application/json"}}).status;
    };
    // The archive was made while the old password was in force, so a plain copy of its database
    // would still accept that one. These two checks show that the .env's password wins.
    EXPECT_EQ(signIn("a new password for here"), 200);
    EXPECT_EQ(signIn(server.adminPassword()), 401);
    // The session signed in before the restore ends with the old password.
    EXPECT_EQ(server.request("GET", "/jev/backups", "", {{"Cookie", cookie}}).status, 401);
}

}  // namespace
}  // namespace jev
