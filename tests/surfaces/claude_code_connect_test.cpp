// Claude Code's connect as the surfaces service runs it, against a stand-in `claude` command on the search path
// and a real temporary home: the command's cases (no entry, ours, another program's, failures, a hang), the
// direct write when there is no command, the Claude app's entry, the repair at launch and the Claude note.
#include <nlohmann/json.hpp>

#include "app/log.h"
#include "support/app_fixture.h"
#include "support/fake_claude.h"
#include "support/owned_state_seam.h"
#include "app/features/setup_api.h"
#include "platform/defaults.h"
#include "platform/fake/fakes.h"
#include "platform/platform.h"
#include "surfaces/claude_json.h"
#include "surfaces/shell_quote.h"
#include "surfaces/writers/managed_guidance.h"
#include "surfaces/surfaces.h"
#include "surfaces/tool_paths.h"
#include "claude_command_fixture.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
using Calls = std::vector<std::vector<std::string>>;
using State = ClaudeDesktopReachState;

const std::string kKey = "sk_surface-Key1";

// Gathers the paths under the temporary home and the call checks. The home is made anew for each
// test but shared by the cases inside one, so files left by an earlier case are still there for
// the next.
class ClaudeConnect : public ClaudeCommandFixture {
protected:
    fs::path claudeJson() const { return fx_.home() / ".claude.json"; }
    fs::path desktopConfig() const { return fx_.home() / ".config/Claude/claude_desktop_config.json"; }
    // The folder name holds a space, so this path also shows that the launcher travels as one
    // argument of the command.
    fs::path launcher() const { return fx_.home() / ".local/share/Jev Domo/bin/jev-mcp.sh"; }
    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        // Replaces the file's whole content. Binary mode keeps the bytes as given for the exact
        // comparisons later, and the temporary stream closes at the end of the statement, so the
        // service reads a complete file.
        std::ofstream(path, std::ios::binary) << text;
    }
    Calls calls() const { return claude_->calls(); }
    // The sequence for a first connect: a look-up that finds nothing, the add, then a look-up that
    // confirms it. The "--" ends the options of `claude` itself, so what follows is taken as the
    // server's command.
    Calls expectedAdd() const {
        return {{"mcp", "get", "jev"}, {"mcp", "add", "--scope", "user", "jev", "--", launcher().string()},
                {"mcp", "get", "jev"}};
    }
    // No argument of any call carries the key.
    void expectKeyNeverOnACommandLine() {
        // Searches for the key as a substring, so a key inside a longer argument, such as a
        // header, is caught as well.
        for (const auto& call : calls())
            for (const auto& arg : call) EXPECT_EQ(arg.find(kKey), std::string::npos) << arg;
    }
};

// The plain first connect, checked through everything it leaves behind: calls, launcher, guidance,
// hooks, log and backup.
TEST_F(ClaudeConnect, WithoutAnEntryItRegistersTheLauncherAtUserScopeAndWritesGuidanceAndHooks) {
    auto& claude = withClaude();
    // The last argument picks which look-up gets the answer. The first must fail and the second
    // succeed, because the same command is used both to search and to confirm.
    claude.answer("get", 1, "No MCP server found", 1);
    claude.answer("get", 0, "jev:\n  Command: " + launcher().string(), 2);
    LogCapture log;
    EXPECT_EQ(s().files().configureClaudeCodeSurface(kKey), "Claude Code connected");

    EXPECT_EQ(calls(), expectedAdd());
    expectKeyNeverOnACommandLine();
    // Read, write and run for the owner and nothing for others. Without the run bit Claude Code
    // could not start the launcher.
    EXPECT_EQ(modeOf(launcher()), 0700u);
    // Only the start of the marker is compared, since an id follows it.
    EXPECT_NE(bytesOf(fx_.home() / ".claude/CLAUDE.md").find("<!-- JEV DOMO MANAGED START jev-domo-id-"),
              std::string::npos);
    EXPECT_TRUE(Json::parse(bytesOf(fx_.home() / ".claude/settings.json")).contains("hooks"));
    EXPECT_TRUE(log.contains("[surfaces] claude-code: CLI at " + claude.executable().string()));
    EXPECT_TRUE(log.contains("[surfaces] claude-code: mcp add exit=0 out="));
    // This line can only come from the confirming look-up, as the first one exits with 1.
    EXPECT_TRUE(log.contains("[surfaces] claude-code: mcp get exit=0"));
    // The connect's backup holds the three files under its label.
    bool labelled = false;
    // The folder may hold several backups, so one name with the label is enough.
    for (const auto& entry : fs::directory_iterator(fx_.support() / "backups/settings.noindex"))
        labelled |= entry.path().filename().string().find("claude-code") != std::string::npos;
    EXPECT_TRUE(labelled);
    // The Claude app is not here: its file is left alone.
    EXPECT_FALSE(present(desktopConfig()));
}

// Ownership is judged from the text the look-up prints. An entry of ours is removed before the
// add; any other stops the connect after that single look-up, with nothing changed.
TEST_F(ClaudeConnect, AnExistingEntryIsReplacedOnlyWhenItIsOurs) {
    struct Case {
        const char* what;
        std::string output;
        bool ours;
    } cases[] = {
        {"localhost on the MCP port", "jev:\n  URL: http://localhost:8211/mcp\n", true},
        {"loopback on the MCP port", "URL: http://127.0.0.1:8211/mcp", true},
        {"the launcher", "Command: " + (fx_.home() / ".local/share/Jev Domo/bin/jev-mcp.sh").string(), true},
        {"the MCP container", "Args: exec -i jev-domo-mcp-1 node", true},
        {"another program", "jev:\n  URL: https://example.com/mcp\n", false},
        {"another port", "URL: http://127.0.0.1:9999/mcp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        jev::test::TempDir folder("claudecase");
        claude_ = std::make_unique<jev::test::FakeClaude>(folder.path());
        jev::test::ScopedToolFolder tools(folder.path());
        // No look-up number is given, so the search and the confirmation both get this output.
        claude_->answer("get", 0, c.output);
        if (c.ours) {
            EXPECT_EQ(s().files().configureClaudeCodeSurface(kKey), "Claude Code connected");
            EXPECT_EQ(calls(), (Calls{{"mcp", "get", "jev"}, {"mcp", "remove", "jev"},
                                      {"mcp", "add", "--scope", "user", "jev", "--", launcher().string()},
                                      {"mcp", "get", "jev"}}));
        } else {
            // The refusal arrives as an exception, whose sentence sentenceOf hands back for
            // comparison.
            EXPECT_EQ(sentenceOf([&] { s().files().configureClaudeCodeSurface(kKey); }),
                      "Claude Code already has an MCP server named jev that does not belong to this Jev");
            // The single look-up proves that the refusal comes before any remove or add.
            EXPECT_EQ(calls(), (Calls{{"mcp", "get", "jev"}}));
        }
    }
}

TEST_F(ClaudeConnect, CommandFailuresBecomeSentencesWithTheRedactedTailOfTheOutput) {
    // Long enough to force a cut. The output is 404 characters, 400 of noise and 4 of "tail", and
    // the expected sentence keeps the last 300: 296 of noise and then "tail".
    const std::string noise(400, 'x');
    struct Case {
        const char* what;
        std::function<void(jev::test::FakeClaude&)> answers;
        std::string sentence;
    } cases[] = {
        {"remove fails",
         [&](auto& c) {
             // The entry must look like ours, or the connect would refuse before it reached the
             // remove.
             c.answer("get", 0, "URL: http://127.0.0.1:8211/mcp");
             c.answer("remove", 1, noise + "tail");
         },
         "Claude Code could not replace its existing Jev entry: " + noise.substr(0, 296) + "tail"},
        {"add fails and echoes a key",
         [&](auto& c) {
             c.answer("get", 1, "", 1);
             // The command repeats a credential in its own error text, which would otherwise go
             // straight into the sentence and the log.
             c.answer("add", 2, "Authorization: Bearer sekrit-value-123");
         },
         "claude mcp add failed (exit 2): Authorization: Bearer [REDACTED]"},
        {"add succeeds but the entry is not found",
         [&](auto& c) {
             // Without a number this answer holds for both look-ups, so the add exits with 0 and
             // the confirmation still finds nothing. The exit code of the add alone is not taken
             // as proof.
             c.answer("get", 1);
             c.answer("add", 0);
         },
         "claude mcp add reported success but `claude mcp get jev` cannot find the entry; nothing was registered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        jev::test::TempDir folder("claudecase");
        claude_ = std::make_unique<jev::test::FakeClaude>(folder.path());
        jev::test::ScopedToolFolder tools(folder.path());
        c.answers(*claude_);
        LogCapture log;
        const std::string sentence = sentenceOf([&] { s().files().configureClaudeCodeSurface(kKey); });
        // Converted to a string because comparing two character pointers would compare addresses,
        // not text. This case is checked by how its sentence opens and by the absence of the
        // secret from both sentence and log.
        if (std::string(c.what) == "add fails and echoes a key") {
            EXPECT_EQ(sentence.find("sekrit-value-123"), std::string::npos) << sentence;
            // rfind with position 0 can match only at the start, so this is a prefix check.
            EXPECT_EQ(sentence.rfind("claude mcp add failed (exit 2): ", 0), 0u) << sentence;
            EXPECT_FALSE(log.contains("sekrit-value-123"));
        } else {
            EXPECT_EQ(sentence, c.sentence);
        }
    }
}

// The confirming look-up exits 0 whenever the entry is there; its status line (as Claude Code 2.1 prints it) says
// whether Claude Code can use it.
TEST_F(ClaudeConnect, AConfirmedEntryThatClaudeCodeCannotReachIsAFailure) {
    // Builds the output of a look-up around one status. A status that contains a line feed adds a
    // further line, which is how the "Issue:" line gets into the listing.
    const auto listing = [&](const std::string& status) {
        return "jev:\n  Scope: User config (available in all your projects)\n  Status: " + status +
               "\n  Type: stdio\n  Command: " + launcher().string() +
               "\n\nTo remove this server, run: claude mcp remove jev -s user\n";
    };
    const std::string failed = "\u2718 Failed to connect";
    struct Case {
        const char* what;
        std::string status;
        // With an issue line the sentence puts its text in brackets after the status; without one
        // it ends at the status. An unchecked entry still counts as connected, since only a failed
        // status is treated as a failure.
        std::string outcome;  // the sentence returned or thrown
    } cases[] = {
        {"connected", "\u2714 Connected", "Claude Code connected"},
        {"not checked in an untrusted folder", "- Not checked (folder not trusted; run `claude` here)",
         "Claude Code connected"},
        {"the launcher exits", failed + "\n  Issue: CONNECTION_CLOSED: Connection closed",
         "Claude Code registered jev but cannot connect to it. Its status says: " + failed +
             " (CONNECTION_CLOSED: Connection closed)"},
        {"no issue given", failed, "Claude Code registered jev but cannot connect to it. Its status says: " + failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        jev::test::TempDir folder("claudecase");
        claude_ = std::make_unique<jev::test::FakeClaude>(folder.path());
        jev::test::ScopedToolFolder tools(folder.path());
        // The entry is absent at first, so each case passes through the add and its status is read
        // from the confirming look-up.
        claude_->answer("get", 1, "No MCP server named \"jev\".", 1);
        claude_->answer("get", 0, listing(c.status), 2);
        LogCapture log;
        // Covers both outcomes with one expectation. When the connect returns, the inner check
        // compares its text and sentenceOf gives "no error". When it throws, the inner comparison
        // never finishes and the outer one checks the thrown sentence.
        EXPECT_EQ(sentenceOf([&] { EXPECT_EQ(s().files().configureClaudeCodeSurface(kKey), c.outcome); }),
                  c.outcome == "Claude Code connected" ? "no error" : c.outcome);
        // The status is logged only for the two failing cases, so the log tells a bad entry from a
        // good one.
        EXPECT_EQ(log.contains("[surfaces] claude-code: mcp get lists jev with status: " + failed),
                  c.outcome != "Claude Code connected");
    }
}

// The HTTP entry has to carry the key, and arguments can be seen in the process list, so this path
// skips `mcp add` and edits the JSON file.
TEST_F(ClaudeConnect, WithoutALauncherTheHttpEntryGoesIntoTheFileNotOntoTheCommandLine) {
    fx_.app->supportFiles().setDeployDir(std::nullopt);  // no MCP entry point: no launcher
    auto& claude = withClaude();
    // Only the first look-up is told to fail; the second, after the file is written, has to
    // succeed for the connect to report success.
    claude.answer("get", 1, "", 1);
    LogCapture log;
    EXPECT_EQ(s().files().configureClaudeCodeSurface(kKey), "Claude Code connected");
    // Two look-ups and no add between them: the entry did not go through the command.
    EXPECT_EQ(calls(), (Calls{{"mcp", "get", "jev"}, {"mcp", "get", "jev"}}));
    expectKeyNeverOnACommandLine();
    const Json root = Json::parse(bytesOf(claudeJson()));
    EXPECT_EQ(root["mcpServers"]["jev"], ClaudeJson::httpEntry("http://127.0.0.1:8211/mcp", kKey));
    // The file now holds the key, so only its owner may read or write it.
    EXPECT_EQ(modeOf(claudeJson()), 0600u);
    EXPECT_TRUE(log.contains("[surfaces] claude-code: launcher not written (Cannot resolve the mcp entry point for "
                             "the Claude Code launcher); registering over HTTP, so cards will not render"));
    EXPECT_FALSE(log.contains(kKey));
}

// A look-up that never answers must not block the connect for good. It is given up and treated
// like a missing entry, so the usual add follows.
TEST_F(ClaudeConnect, AHangingLookUpReadsAsNoEntry) {
    auto& claude = withClaude();
    // Sixty seconds is far beyond the wait, so the look-up cannot end by itself before it is given
    // up.
    claude.delay("get", 60);
    claude.answer("get", 0, "", 2);
    // Only the first look-up hangs: the confirmation answers at once.
    fs::remove(claude.folder() / "state" / "get.delay");
    // The number in the file name ties the delay to the first look-up, as the number passed to
    // answer() does for an answer. The stream closes at once, so the file is complete before the
    // connect starts.
    std::ofstream(claude.folder() / "state" / "get.1.delay") << "60";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s().files().configureClaudeCodeSurface(kKey), "Claude Code connected");
    // A shorter run would mean that the look-up never hung and the test proved nothing. The steady
    // clock is used because changes to the system time do not affect it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(19));
    EXPECT_EQ(calls(), expectedAdd());
}

TEST_F(ClaudeConnect, WithoutTheCommandItWritesClaudeCodesFileAndRefusesAForeignEntry) {
    withoutClaude();
    // Holds settings that are not ours, to show that the direct write merges into the file and
    // does not replace it.
    write(claudeJson(), R"({"projects": {"/a": {"history": []}}, "numStartups": 4})");
    LogCapture log;
    // The direct write answers "Claude connected", not the "Claude Code connected" of the
    // command's path.
    EXPECT_EQ(s().files().configureClaudeCodeSurface(kKey), "Claude connected");
    EXPECT_TRUE(log.contains("[surfaces] claude-code: CLI not found on any search path; writing managed block"));
    const Json root = Json::parse(bytesOf(claudeJson()));
    EXPECT_EQ(root["mcpServers"]["jev"], ClaudeJson::stdioEntry(launcher()));
    EXPECT_EQ(root["projects"], Json::parse(R"({"/a": {"history": []}})"));
    EXPECT_EQ(root["numStartups"], 4);

    // Another program's server under our name is never replaced, with the command line's own sentence.
    const std::string foreign = R"({"mcpServers": {"jev": {"command": "npx", "args": ["their-server"]}}})";
    write(claudeJson(), foreign);
    EXPECT_EQ(sentenceOf([&] { s().files().configureClaudeCodeSurface(kKey); }),
              "Claude Code already has an MCP server named jev that does not belong to this Jev");
    // Compared byte for byte: a refusal must not even reformat the file.
    EXPECT_EQ(bytesOf(claudeJson()), foreign);
}

TEST_F(ClaudeConnect, TheClaudeAppGetsTheLauncherEntryAndItsForeignEntryStopsTheConnect) {
    auto& claude = withClaude();
    claude.answer("get", 1, "", 1);
    // A file of blanks only is not valid JSON, yet here it counts as empty settings and is filled
    // in.
    write(desktopConfig(), "  \n\n");
    EXPECT_EQ(s().files().configureClaudeCodeSurface(kKey), "Claude Code connected");
    // Each object needs its own extra pair of braces: {{"a", 1}} is an object with one member,
    // while {"a", 1} would be an array of two values.
    const Json expected = {{"mcpServers", {{"jev", ClaudeJson::stdioEntry(launcher())}}}};
    // Compares text and not parsed JSON, so the two-space indentation is part of the expectation.
    EXPECT_EQ(bytesOf(desktopConfig()), expected.dump(2));
    EXPECT_EQ(s().files().claudeDesktopReachState(), State::connected);

    const std::string foreign = R"({"mcpServers": {"jev": {"command": "/opt/other/server"}}})";
    write(desktopConfig(), foreign);
    jev::test::TempDir folder("claudecase");
    claude_ = std::make_unique<jev::test::FakeClaude>(folder.path());
    jev::test::ScopedToolFolder tools(folder.path());
    claude_->answer("get", 1);
    EXPECT_EQ(sentenceOf([&] { s().files().configureClaudeCodeSurface(kKey); }),
              "Claude already has another connection named jev. Choose a different name for this Jev before "
              "connecting it.");
    EXPECT_EQ(bytesOf(desktopConfig()), foreign);
    // No add follows the look-up, so the Claude app's file is checked before anything is
    // registered with Claude Code. A late check would leave the connect half done.
    EXPECT_EQ(calls(), (Calls{{"mcp", "get", "jev"}}));
    EXPECT_EQ(s().files().claudeDesktopReachState(), State::nameTaken);
}

TEST_F(ClaudeConnect, TheDesktopWriterDropsOurOldNameAndKeepsOtherPrograms) {
    // The old-owl entry is recognised by its address on the MCP port, not by its name. Leaving it
    // would give the Claude app two connections to the same server.
    write(desktopConfig(), Json{{"mcpServers", {{"old-owl", {{"url", "http://127.0.0.1:8211/mcp"}}},
                                                {"notes", {{"command", "notes-server"}}}}},
                                {"theme", "dark"}}
                               .dump());
    s().files().writeClaudeDesktopServer(launcher());
    const Json root = Json::parse(bytesOf(desktopConfig()));
    EXPECT_EQ(root, (Json{{"mcpServers", {{"jev", ClaudeJson::stdioEntry(launcher())},
                                          {"notes", {{"command", "notes-server"}}}}},
                          {"theme", "dark"}}));
    EXPECT_EQ(modeOf(desktopConfig()), 0600u);
}

// Asking for the row can itself repair the entry, but only once Claude Code is recorded as
// connected. Before that the row just reports what it finds.
TEST_F(ClaudeConnect, TheRowPutsAMissingEntryBackWhenClaudeCodeIsConnected) {
    write(desktopConfig(), "{}");
    Json row = s().claudeDesktopDetectRow();
    EXPECT_EQ(row["reach"], "missing");
    EXPECT_EQ(row["fixable"], true);
    EXPECT_EQ(row["on"], false);
    EXPECT_EQ(row["reachMessage"], "Claude chat and CoWork: not connected. Jev is missing from the Claude app's "
                                   "settings.");

    // Claude Code recorded as connected, with its stored key: the row re-asserts the entry first.
    write(fx_.support() / "surfaces-written.json", R"({"surfaces": {"claude-code": {"name": "jev"}}})");
    // The record alone is not enough: the launcher is written with the stored key, so both files
    // are put in place before the row is asked again.
    write(fx_.support() / "hooks/claude-code.env", "JEV_API_URL=http://127.0.0.1:8111\nJEV_API_KEY=" + kKey);
    row = s().claudeDesktopDetectRow();
    EXPECT_EQ(row["reach"], "connected");
    EXPECT_EQ(row["on"], true);
    EXPECT_EQ(Json::parse(bytesOf(desktopConfig()))["mcpServers"]["jev"], ClaudeJson::stdioEntry(launcher()));

    // The launcher gone: launcher-missing until a quit of the Claude app puts it back.
    auto& workspace = dynamic_cast<FakeWorkspace&>(*fx_.platform->workspace);
    // The entry in the settings stays; only the file it points to goes, which is a different state
    // from a missing entry.
    fs::remove(launcher());
    fx_.app->supportFiles().setDeployDir(fx_.deploy());
    EXPECT_EQ(s().files().claudeDesktopReachState(), State::launcherMissing);
    workspace.terminateApp(ClaudeDesktopReach::kAppKey);
    // Nothing waits in real time. Moving the clock lets the delayed reaction to the quit come due,
    // and waiting for the queue lets it finish. Reading the state before both steps could still
    // show the missing launcher.
    fx_.scheduler.advance(2.0);
    s().surfaceQueue().waitUntilIdle();  // the entry is put back on the surface queue
    EXPECT_EQ(s().files().claudeDesktopReachState(), State::connected);
    // It keeps watching after the first quit.
    fs::remove(launcher());
    workspace.terminateApp(ClaudeDesktopReach::kAppKey);
    fx_.scheduler.advance(2.0);
    s().surfaceQueue().waitUntilIdle();  // the entry is put back on the surface queue
    EXPECT_EQ(s().files().claudeDesktopReachState(), State::connected);
}

// Goes through the three outcomes of the Fix in order: no key to work with, a successful write,
// and a name that is taken.
TEST_F(ClaudeConnect, FixPutsTheEntryBackOrSaysWhyNot) {
    write(desktopConfig(), "{}");
    LogCapture log;
    // No stored key: no launcher, so nothing is written and the reason is logged.
    s().handleClaudeDesktopFix();
    s().surfaceQueue().waitUntilIdle();  // the Fix writes on the surface queue
    EXPECT_EQ(bytesOf(desktopConfig()), "{}");
    EXPECT_TRUE(log.contains("[surfaces] claude-desktop (fix): no launcher: Claude Code has no persisted surface key; "
                             "use Repair to provision one"));
    // Calls the step behind the Fix directly, since the handler returns nothing. The state stays
    // missing and the logged reason comes back inside a sentence meant for the user.
    const auto assertion = s().files().assertClaudeDesktopEntry("fix");
    EXPECT_EQ(assertion.state, State::missing);
    EXPECT_EQ(assertion.error, "Jev could not prepare the file Claude starts it with: Claude Code has no persisted "
                               "surface key; use Repair to provision one");

    write(fx_.support() / "hooks/claude-code.env", "JEV_API_URL=http://127.0.0.1:8111\nJEV_API_KEY=" + kKey);
    s().handleClaudeDesktopFix();
    s().surfaceQueue().waitUntilIdle();  // the Fix writes on the surface queue
    EXPECT_EQ(Json::parse(bytesOf(desktopConfig()))["mcpServers"]["jev"], ClaudeJson::stdioEntry(launcher()));
    // The entry is read again after the write, so success means the file really holds it.
    EXPECT_TRUE(log.contains("[surfaces] claude-desktop (fix): wrote entry, read back connected"));
    // Another program's entry is reported, never overwritten.
    write(desktopConfig(), R"({"mcpServers": {"jev": {"command": "/opt/x"}}})");
    EXPECT_EQ(s().files().assertClaudeDesktopEntry("fix").state, State::nameTaken);
    EXPECT_EQ(bytesOf(desktopConfig()), R"({"mcpServers": {"jev": {"command": "/opt/x"}}})");
}

// The launcher contains the full path of the runtime, so it goes stale when the deploy folder
// moves. The repair must write the new path without another connect.
TEST_F(ClaudeConnect, TheRepairAtLaunchFollowsTheStagedRuntimeThroughTheService) {
    write(fx_.support() / "hooks/claude-code.env", "JEV_API_URL=http://127.0.0.1:8111\nJEV_API_KEY=" + kKey);
    // Writes a launcher for the first deploy folder, so the repair finds an outdated file to
    // rewrite.
    s().files().writeClaudeCodeLauncher(std::nullopt);
    const fs::path moved = fx_.root / "elsewhere/runtime/deploy/domo";
    fs::create_directories(moved);
    fx_.app->supportFiles().setDeployDir(moved);
    LogCapture log;
    fx_.app->surfaces().repairLauncherForRuntime();
    // The path is quoted as the launcher's shell needs it; comparing with the bare path would fail
    // wherever quoting changes it.
    EXPECT_NE(bytesOf(launcher()).find("exec " + shellQuoted((moved / "jev-runtime").string()) + " --mcp-stdio"),
              std::string::npos);
    EXPECT_TRUE(log.contains("[surfaces] claude-code launcher rewritten for the native runtime"));
}

TEST_F(ClaudeConnect, TheNoteFollowsTheSwitchOnlyWhileClaudeCodeIsConnected) {
    const fs::path claudeMd = fx_.home() / ".claude/CLAUDE.md";
    write(claudeMd, "# Mine\n");
    // Not connected: the choice is only stored.
    s().answerClaudeNote(false);
    EXPECT_EQ(fx_.defaults->boolValue("jevClaudeNote"), false);
    EXPECT_EQ(bytesOf(claudeMd), "# Mine\n");
    // No answer is not the same as off: it leaves the stored choice alone.
    s().answerClaudeNote(std::nullopt);
    EXPECT_EQ(fx_.defaults->boolValue("jevClaudeNote"), false);

    // Connected, with the key in the hook environment file: on writes the block, off takes it out again.
    write(fx_.support() / "surfaces-written.json", R"({"surfaces": {"claude-code": {"name": "jev"}}})");
    write(fx_.support() / "hooks/claude-code.env", "JEV_API_URL=http://127.0.0.1:8111\nJEV_API_KEY=" + kKey);
    // The note changes on the surface queue.
    const auto answer = [&](bool on) {
        s().answerClaudeNote(on);
        s().surfaceQueue().waitUntilIdle();
    };
    answer(true);
    const std::string with = bytesOf(claudeMd);
    // The block goes after the user's own text, which must stay first and unchanged.
    EXPECT_EQ(with.rfind("# Mine\n", 0), 0u);
    EXPECT_NE(with.find("JEV DOMO MANAGED START jev-domo-id-"), std::string::npos);
    answer(false);
    // Taking the block out restores the exact bytes, with no blank line left behind, so switching
    // on and off any number of times does not make the file grow.
    EXPECT_EQ(bytesOf(claudeMd), "# Mine\n");

    // A note-only CLAUDE.md goes with the note.
    fs::remove(claudeMd);
    answer(true);
    EXPECT_TRUE(present(claudeMd));
    answer(false);
    EXPECT_FALSE(present(claudeMd));
}

}  // namespace
}  // namespace jev::surfaces::test
