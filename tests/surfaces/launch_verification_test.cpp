// The launch pass over the recorded surfaces as the surfaces service runs it, with a real temporary home and a
// stand-in `claude` command: once per process, the protected skips, the Claude Code scope migration case by
// case (what it strips, what it runs, that no key reaches a command line, that it never writes without a
// backup), and the put-back of a Claude Code configuration that a key tidy emptied wrongly.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "fileguard/environment_writes.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/fake_claude.h"
#include "surfaces/writers/hooks.h"
#include "surfaces/surfaces.h"
#include "claude_command_fixture.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
using Calls = std::vector<std::vector<std::string>>;

const std::string kKey = "sk_surface-Key1";
const std::string kUrl = "http://127.0.0.1:8211/mcp";

class LaunchPass : public ClaudeCommandFixture {
protected:
    // The base SetUp runs first because the next line already asks fx_ for its home. The folder is
    // created so that a test that writes nothing still runs the pass over an existing home.
    void SetUp() override {
        ClaudeCommandFixture::SetUp();
        fs::create_directories(fx_.home());
    }
    fs::path claudeJson() const { return fx_.home() / ".claude.json"; }
    fs::path launcher() const { return fx_.home() / ".local/share/Jev Domo/bin/jev-mcp.sh"; }
    // backupTaken() searches this folder, and one test puts a plain file at its path to make the
    // backup fail.
    fs::path settingsBackups() const { return fx_.support() / "backups" / "settings.noindex"; }
    // Creates missing parent folders, which an ofstream does not do, and replaces the whole
    // content. The temporary stream closes at the end of its statement, so the bytes are in the
    // file before the pass reads it.
    void write(const fs::path& path, const std::string& text) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Gives the migration a key to find. Rows with hookKey false leave this out and expect the
    // entry to stay unregistered or to be handled with the key it already carries.
    void storeHookKey() const {
        write(fx_.support() / "hooks" / "claude-code.env", SurfaceHooks::hookEnvText(std::nullopt, kKey));
    }
    // Merges into the existing manifest: each listed id is overwritten, while extra replaces whole
    // top-level keys. With an empty list no "surfaces" key is added. The assertion ends only this
    // helper, not the test that called it.
    void record(const std::vector<std::string>& surfaces, const Json& extra = Json::object()) {
        ASSERT_TRUE(s().updateSurfacesManifest([&](Json& m) {
            for (const auto& id : surfaces) m["surfaces"][id] = {{"server_name", "jev"}, {"url", kUrl}};
            for (const auto& [k, v] : extra.items()) m[k] = v;
            return true;
        }));
    }
    Calls calls() const { return claude_ ? claude_->calls() : Calls{}; }
    // Keeps the order of the log and drops lines of other steps, so that a test can compare the
    // migration's whole output exactly.
    std::vector<std::string> migrationLines(const LogCapture& log) const {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.find("scope migration") != std::string::npos) out.push_back(line);
        return out;
    }
    // No backups folder means no backup was taken, and the error_code overload keeps the check
    // from throwing. Only the label is looked for, as a substring, so the rest of the file name
    // may vary.
    bool backupTaken() const {
        std::error_code ec;
        if (!fs::is_directory(settingsBackups(), ec)) return false;
        for (const auto& entry : fs::directory_iterator(settingsBackups()))
            if (entry.path().filename().string().find("claude-code-scope-migration") != std::string::npos) return true;
        return false;
    }
};

// Our entry in its HTTP form, with the key in a header. It puts the key into the migration's
// input, so the checks for leaks have something to find.
Json httpOurs() { return {{"type", "http"}, {"url", kUrl}, {"headers", {{"Authorization", "Bearer " + kKey}}}}; }

TEST_F(LaunchPass, RunsOncePerProcessAndSkipsTheProtectedSurfaces) {
    withoutClaude();
    // Two protected surfaces and cursor, which is not protected and shows that the skip is not
    // applied to everything.
    record({"vscode", "cursor", "claude-code"});
    // An empty object is enough for the migration to log a line even without a command, and the
    // order check at the end needs that line.
    write(claudeJson(), "{}");
    LogCapture log;
    s().verifyRecordedSurfaces();
    // The flag is set before the caller gets control back; the steps run on the surface queue.
    EXPECT_TRUE(s().state().didVerifySurfaces);
    // This call comes while the first pass may still be queued, the next one after it has
    // finished. A single "verifying" line at the end shows that neither started a second pass.
    s().verifyRecordedSurfaces();
    s().surfaceQueue().waitUntilIdle();
    s().verifyRecordedSurfaces();
    s().surfaceQueue().waitUntilIdle();

    EXPECT_EQ(log.count("[surfaces] verifying 3 recorded surface(s) on launch"), 1u);
    for (const char* id : {"vscode", "claude-code"})
        EXPECT_EQ(log.count(std::string("[surfaces] verify ") + id +
                            ": skipped on launch (protected app data; verified on the surfaces screen)"),
                  1u)
            << id;
    EXPECT_EQ(log.count("[surfaces] verify cursor: skipped"), 0u);
    // The migration ran (Claude Code is recorded) and before the checks.
    const auto lines = log.lines();
    // Gives the index of the first matching line, or lines.size() when there is none. A missing
    // migration line therefore fails the comparison below instead of passing as an early one.
    auto at = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; }) -
               lines.begin();
    };
    EXPECT_LT(at("scope migration"), at("[surfaces] verifying 3"));
}

// An empty manifest still uses up the one run of the process: the flag is set although neither the
// migration nor the checks log anything.
TEST_F(LaunchPass, WithNothingRecordedItStopsBeforeTheChecks) {
    LogCapture log;
    s().verifyRecordedSurfaces();
    s().surfaceQueue().waitUntilIdle();
    s().verifyRecordedSurfaces();
    s().surfaceQueue().waitUntilIdle();
    EXPECT_TRUE(s().state().didVerifySurfaces);
    EXPECT_EQ(log.count("[surfaces] verifying"), 0u);
    EXPECT_EQ(log.count("scope migration"), 0u);
}

// One row holds the state before the migration and everything expected after it. The calls and log
// lines are complete lists in order, so an extra call or line fails the row as much as a missing
// one.
struct MigrationCase {
    const char* what;
    Json file;
    bool hookKey;
    bool cli;
    bool blockLauncher;
    Calls calls;
    std::vector<std::string> lines;
    Json userEntryAfter;  // null: as before
    Json projectsAfter;   // null: as before
};

TEST_F(LaunchPass, MigratesEachCaseAndNeverPutsAKeyOnACommandLine) {
    // The launcher's path depends on the temporary home, so the rows carry the word LAUNCHER and
    // the loop puts the real path into the file text and the expected arguments.
    const Json stdioOurs = {{"command", "LAUNCHER"}, {"args", Json::array()}};
    const Json foreign = {{"url", "https://elsewhere.example/mcp"}};
    const std::string m = "[surfaces] claude-code scope migration: ";
    // In the second row old-owl is a retired name with our address, so it goes from /a while
    // github stays. In /b the entry "mine" has our address too, but neither our name nor a retired
    // one, so it is kept.
    const std::vector<MigrationCase> cases = {
        {"already done: nothing logged, nothing run", {{"mcpServers", {{"jev", stdioOurs}}}, {"projects", {{"/p", {{"mcpServers", Json::object()}}}}}},
         true, true, false, {}, {}, nullptr, nullptr},
        {"an own project entry under a retired name goes; others stay",
         {{"mcpServers", {{"jev", stdioOurs}}},
          {"projects", {{"/a", {{"mcpServers", {{"old-owl", httpOurs()}, {"github", foreign}}}}},
                        {"/b", {{"mcpServers", {{"mine", {{"url", kUrl}}}}}}}}}},
         true, true, false, {},
         {m + "stripped project-scoped entry from [\"/a\"]", m + "user-scope entry present (ours=true stdio=true); leaving it"},
         nullptr,
         {{"/a", {{"mcpServers", {{"github", foreign}}}}}, {"/b", {{"mcpServers", {{"mine", {{"url", kUrl}}}}}}}}},
        {"our HTTP entry is replaced by the launcher", {{"mcpServers", {{"jev", httpOurs()}}}}, true, true, false,
         {{"mcp", "remove", "--scope", "user", "jev"}, {"mcp", "add", "--scope", "user", "jev", "--", "LAUNCHER"}},
         {m + "removed the HTTP user-scope entry so stdio can replace it", m + "re-added at user scope (exit 0)"},
         nullptr, nullptr},
        {"without a launcher the HTTP entry goes into the file, not onto the command line",
         {{"mcpServers", {{"jev", httpOurs()}}}}, false, true, true, {{"mcp", "remove", "--scope", "user", "jev"}},
         {m + "removed the HTTP user-scope entry so stdio can replace it",
          m + "re-added at user scope over HTTP in .claude.json (no launcher)"},
         httpOurs(), nullptr},
        {"another program's entry under our name stays", {{"mcpServers", {{"jev", foreign}}}}, true, true, false, {},
         {m + "user-scope entry present (ours=false stdio=false); leaving it"}, nullptr, nullptr},
        {"no key anywhere: strip, then leave it for Repair",
         {{"projects", {{"/a", {{"mcpServers", {{"jev", {{"url", kUrl}}}}}}}}}}, false, true, false, {},
         {m + "stripped project-scoped entry from [\"/a\"]", m + "no surface token or CLI; leaving unregistered for Repair"},
         nullptr, {{"/a", {{"mcpServers", Json::object()}}}}},
        {"no command line", {{"mcpServers", Json::object()}}, true, false, false, {},
         {m + "no surface token or CLI; leaving unregistered for Repair"}, nullptr, nullptr},
        {"absent entry is added with the launcher", {{"theme", "dark"}}, true, true, false,
         {{"mcp", "add", "--scope", "user", "jev", "--", "LAUNCHER"}}, {m + "re-added at user scope (exit 0)"}, nullptr,
         nullptr},
    };
    for (const MigrationCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from an empty home without a hook key. A launcher, key or call left by
        // the row before could otherwise decide this one.
        fs::remove_all(fx_.home());
        fs::remove_all(fx_.support() / "hooks");
        fs::remove_all(bin_.path() / "state");
        fs::create_directories(fx_.home());
        record({"claude-code"}, {{"retiredServerNames", {"old-owl"}}});
        std::string text = c.file.dump(2);
        // Searches from the start after each replacement, which ends only as long as the inserted
        // path does not contain the word itself. The path goes into JSON text unescaped, so it
        // must hold no quote or backslash.
        for (std::size_t at; (at = text.find("LAUNCHER")) != std::string::npos;) text.replace(at, 8, launcher().string());
        write(claudeJson(), text);
        ::chmod(claudeJson().c_str(), 0644);
        if (c.hookKey) storeHookKey();
        if (c.blockLauncher) fs::create_directories(launcher());  // a folder where the launcher belongs
        if (c.cli) withClaude(); else withoutClaude();
        const Json before = Json::parse(text);

        LogCapture log;
        s().launchPass().migrateClaudeCodeToUserScope();

        Calls expected = c.calls;
        for (auto& call : expected)
            for (auto& arg : call)
                if (arg == "LAUNCHER") arg = launcher().string();
        EXPECT_EQ(calls(), expected);
        // A substring search, so the key is also found inside a longer argument such as a whole
        // Authorization header.
        for (const auto& call : calls())
            for (const auto& arg : call) EXPECT_EQ(arg.find(kKey), std::string::npos) << arg;
        EXPECT_EQ(migrationLines(log), c.lines);
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
        const Json after = Json::parse(bytesOf(claudeJson()));
        // An absent entry becomes null on both sides, so rows without one compare equal. The
        // contains() checks must come first, because operator[] on a const Json may not be used
        // with a missing key.
        const Json userBefore = before.contains("mcpServers") && before["mcpServers"].contains("jev") ? before["mcpServers"]["jev"] : Json();
        const Json userAfter = after.contains("mcpServers") && after["mcpServers"].contains("jev") ? after["mcpServers"]["jev"] : Json();
        EXPECT_EQ(userAfter, c.userEntryAfter.is_null() ? userBefore : c.userEntryAfter);
        EXPECT_EQ(after.value("projects", Json()), c.projectsAfter.is_null() ? before.value("projects", Json()) : c.projectsAfter);
        // A rewrite keeps the file's permissions, and only a rewrite leaves a backup behind.
        if (!c.projectsAfter.is_null()) {
            EXPECT_EQ(modeOf(claudeJson()), 0644u);
            EXPECT_TRUE(backupTaken());
        }
        // Cleared so that a backup from this row cannot satisfy backupTaken() in the next one.
        fs::remove_all(settingsBackups());
        claude_.reset();
    }
}

TEST_F(LaunchPass, AMigrationWithoutItsBackupChangesNothing) {
    withClaude();
    record({"claude-code"});
    storeHookKey();
    const std::string text = Json{{"projects", {{"/a", {{"mcpServers", {{"jev", httpOurs()}}}}}}}}.dump(2);
    write(claudeJson(), text);
    // A plain file at the folder's path keeps the backup from being stored. Command, key and a
    // project entry of ours are all there, so the missing backup is the one thing that can hold
    // the migration back.
    write(settingsBackups(), "a file where the backups belong");
    LogCapture log;
    s().launchPass().migrateClaudeCodeToUserScope();
    EXPECT_EQ(bytesOf(claudeJson()), text);
    EXPECT_TRUE(calls().empty());
    ASSERT_EQ(migrationLines(log).size(), 1u);
    // rfind with position 0 is a test for the beginning of the line. The text after the bracket
    // gives the reason and is left open.
    EXPECT_EQ(migrationLines(log)[0].rfind("[surfaces] claude-code scope migration: no backup of .claude.json (", 0), 0u)
        << migrationLines(log)[0];
}

TEST_F(LaunchPass, UnreadableOrOddClaudeFilesAreLeftAloneSilently) {
    withClaude();
    record({"claude-code"});
    storeHookKey();
    // Nothing at all, valid JSON whose root is not an object, and broken JSON. Key and command are
    // in place, so the silence comes from the file and not from a missing means to act.
    for (const char* text : {"", "[1,2]", "{not json"}) {
        write(claudeJson(), text);
        LogCapture log;
        s().launchPass().migrateClaudeCodeToUserScope();
        EXPECT_TRUE(migrationLines(log).empty()) << text;
        EXPECT_EQ(bytesOf(claudeJson()), text);
    }
    fs::remove(claudeJson());
    fs::create_directories(claudeJson());  // a folder in its place cannot be read
    LogCapture log;
    s().launchPass().migrateClaudeCodeToUserScope();
    EXPECT_TRUE(migrationLines(log).empty());
    EXPECT_TRUE(calls().empty());
}

TEST_F(LaunchPass, TheTidyRepairFindsItsBackupInTheSecondRoot) {
    const Json ours = {{"command", launcher().string()}, {"args", Json::array()}};
    write(claudeJson(), Json{{"mcpServers", {{"jev", ours}, {"github", {{"url", "https://x"}}}}}}.dump(2));
    // The tidy's backup lies in <support>/backups, not in settings.noindex.
    ASSERT_TRUE(EnvironmentWrites::snapshot({claudeJson()}, "claude-code-off", fx_.support() / "backups"));
    // The live file now lacks our entry, as after a tidy, so the repair can get it only from the
    // backup taken just before.
    write(claudeJson(), Json{{"mcpServers", {{"github", {{"url", "https://x"}}}}}}.dump(2));
    // No surface is recorded here. What names claude-code to the repair is the keyTidy record,
    // with its reason and a current time.
    record({}, {{"keyTidy",
                 {{"version", 1},
                  {"at", iso8601Now()},
                  {"surfaces", {{"claude-code", {{"reason", "settingsWithoutKey"}, {"label", "Claude Code"}}}}},
                  {"order", {"claude-code"}}}}});
    LogCapture log;
    s().launchPass().repairWronglyTidiedClaudeCode();
    EXPECT_TRUE(log.contains("[surfaces] tidy repair: put claude-code back in .claude.json"));
    const Json after = Json::parse(bytesOf(claudeJson()));
    EXPECT_EQ(after["mcpServers"]["jev"], ours);
    // The entry that was in the live file all along must survive the put-back unchanged.
    EXPECT_EQ(after["mcpServers"]["github"], Json({{"url", "https://x"}}));
}

}  // namespace
}  // namespace jev::surfaces::test
