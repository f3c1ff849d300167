/*
 * Runs real bash scripts through the script runner and checks what the child receives, what comes
 * back and what is left on disk. The fixture's run() turns the asynchronous runScript into a
 * blocking call: callbacks fill a shared RunOutcome, and the test pumps the main loop until the
 * completion's queued work marks it done. The ScriptEnvironment tests need no child, since they
 * call the functions that build the environment directly. The last tests write logs without
 * running a script, to check pruning and file names.
 */
#include "runtime/script_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/files.h"
#include "app/text.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "wiring/app_runtime_host.h"

namespace fs = std::filesystem;
using jev::test::AppFixture;
using jev::test::ScopedEnv;

namespace {

// Shared by the runner's callbacks and the waiting test. The lock guards status, output and chunks
// where the callbacks write them; done and logSeenByCompletion are touched on the main thread
// alone. The starting status of -99 lies outside the 0 to 255 a script can exit with, so a run
// that never completed cannot look like a real result.
struct RunOutcome {
    std::mutex lock;
    bool done = false;
    int status = -99;
    std::string output;
    std::vector<std::string> chunks;
    // lastScriptLogURL as seen by work the completion queued on the main thread
    std::optional<fs::path> logSeenByCompletion;
};

class ScriptRunnerTest : public ::testing::Test {
protected:
    // The order matters: the deploy folder is staged before the app is made, the core refers to
    // that app, and the runner refers to the core.
    void SetUp() override {
        fx.stageDeploy();
        fx.make();
        core = std::make_unique<jev::AppRuntimeCore>(*fx.app);
        runner = std::make_unique<jev::ScriptRunner>(*core);
    }
    // Work queued by a completion holds a raw pointer to the runner, so pending main-thread work
    // has to run before the runner is destroyed.
    void TearDown() override {
        jev::pumpMainPending();
        runner.reset();
    }

    // The temporary stream closes at the end of the statement, so the whole script is on disk
    // before a run starts. No execute bit is set, because the runner starts scripts through its
    // shellPath.
    void writeScript(const std::string& name, const std::string& body) {
        std::ofstream(fx.deploy() / name) << "#!/bin/bash\n" << body;
    }

    // The outcome is held by shared_ptr in both callbacks, so a callback that comes after the wait
    // has given up still writes to live memory.
    std::shared_ptr<RunOutcome> run(const std::string& name, std::vector<std::string> args = {},
                                    std::map<std::string, std::string> extra = {}) {
        auto out = std::make_shared<RunOutcome>();
        jev::ScriptRunner* r = runner.get();
        runner->runScript(
            name, args, fx.deploy(), extra,
            [out](const std::string& chunk) {
                std::lock_guard<std::mutex> g(out->lock);
                out->chunks.push_back(chunk);
            },
            [out, r](std::int32_t status, const std::string& output) {
                {
                    // The inner block lets go of the lock before work is queued for the main
                    // thread.
                    std::lock_guard<std::mutex> g(out->lock);
                    out->status = status;
                    out->output = output;
                }
                // The log's name is read here, not after run() returns, to prove that it is
                // already set when this work runs. done comes last because the waiting loop stops
                // as soon as it sees it.
                jev::onMain([out, r] {
                    out->logSeenByCompletion = r->lastScriptLogURL();
                    out->done = true;
                });
            });
        // A timeout is reported as a failure but does not end the test here; the caller then gets
        // the outcome with its starting values.
        EXPECT_TRUE(jev::pumpMainUntil([out] { return out->done; }));
        return out;
    }

    // Runs a script that prints its environment and parses the result, so tests see what a child
    // really gets. env -0 ends each entry with a NUL byte instead of a newline, so values that
    // contain newlines stay whole.
    std::map<std::string, std::string> envOfChild(std::map<std::string, std::string> extra = {}) {
        writeScript("env.sh", "env -0\n");
        auto out = run("env.sh", {}, extra);
        std::map<std::string, std::string> env;
        std::size_t start = 0;
        while (start < out->output.size()) {
            std::size_t end = out->output.find('\0', start);
            // A last entry without a closing NUL runs to the end of the output.
            if (end == std::string::npos) end = out->output.size();
            std::string pair = out->output.substr(start, end - start);
            auto eq = pair.find('=');
            // Only the first '=' splits the pair: "A=x=y" gives the key A and the value "x=y".
            if (eq != std::string::npos) env[pair.substr(0, eq)] = pair.substr(eq + 1);
            start = end + 1;
        }
        return env;
    }

    // Members are destroyed in reverse order: the runner, then the core it refers to, then the
    // fixture that owns the app.
    AppFixture fx;
    std::unique_ptr<jev::AppRuntimeCore> core;
    std::unique_ptr<jev::ScriptRunner> runner;
};

TEST(ScriptEnvironment, IdentityTableAndOverrides) {
    struct Case {
        const char* what;
        std::string operatorName, jevName, about, email;
        std::map<std::string, std::string> expect;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"blank names get defaults, blank about the default tagline", "   ", "", "", "",
         {{"JEV_OPERATOR_NAME", "you"}, {"JEV_DISPLAY_NAME", "Jev"}, {"JEV_OPERATOR_ABOUT", ""},
          {"JEV_TAGLINE", "Coding/chat continuity, local to this computer"}},
         {"JEV_ADMIN_EMAIL"}},
        {"values are trimmed and the about text is the tagline", " Ann\n", " Rex ", "  I write code. ",
         " ann@example.com ",
         {{"JEV_OPERATOR_NAME", "Ann"}, {"JEV_DISPLAY_NAME", "Rex"}, {"JEV_OPERATOR_ABOUT", "I write code."},
          {"JEV_TAGLINE", "I write code."}, {"JEV_ADMIN_EMAIL", "ann@example.com"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppFixture fx;
        fx.make();
        auto& setup = fx.app->setup();
        // The unset persona comes out as an empty string, and the second persona text keeps its
        // outer spaces, unlike the names and the about text, which are trimmed.
        setup.setIdentity({.operatorName = c.operatorName,
                           .operatorAbout = c.about,
                           .operatorPersona = std::nullopt,
                           .operatorPersonaAlso = "  kept as stored ",
                           .jevName = c.jevName});
        // The stored password is passed back in, so only the email changes.
        setup.setAccount(c.email, setup.session().adminAccountPassword);
        // The model is left empty here, so the gpt-4o expected below comes from the provider's
        // default.
        fx.app->models().chooseProvider("openai", "", "", "");
        // The inherited PATH and the real home are passed as arguments, which keeps the expected
        // PATH the same on each machine: the tool folders come first, the inherited "/x/bin" last.
        auto env = jev::scriptEnvironment(jev::takeScriptSnapshot(*fx.app), std::string("/x/bin"), "/home/real", {});
        for (const auto& [k, v] : c.expect) EXPECT_EQ(env[k], v) << k;
        // count is used because operator[] on the map would create the key being checked for.
        for (const auto& k : c.absent) EXPECT_EQ(env.count(k), 0u) << k;
        EXPECT_EQ(env["JEV_DOMO_NO_OPEN"], "1");
        EXPECT_EQ(env["JEV_OPERATOR_PERSONA"], "");
        EXPECT_EQ(env["JEV_OPERATOR_PERSONA_ALSO"], "  kept as stored ");
        EXPECT_EQ(env["JEV_RELATIONSHIP_FRAMING"], "a local, memory-backed coding and chat collaborator");
        EXPECT_EQ(env["LLM_PROVIDER"], "openai");
        EXPECT_EQ(env["LLM_MODEL"], "gpt-4o");
        EXPECT_EQ(env["PATH"],
                  "/usr/local/bin:/opt/homebrew/bin:/Applications/Docker.app/Contents/Resources/bin:"
                  "/home/real/Applications/Docker.app/Contents/Resources/bin:/x/bin");
    }
}

// With no inherited PATH the system folders are put at the end. The extra values win over the
// table: "jev-chat" from the snapshot becomes "override".
TEST(ScriptEnvironment, MissingPathFallsBackAndExtraEnvWins) {
    jev::ScriptSnapshot s;
    s.provider = "jev";
    s.model = "jev-chat";
    auto env = jev::scriptEnvironment(s, std::nullopt, "/h", {{"LLM_MODEL", "override"}, {"JEV_APP_VERSION", "9.9"}});
    EXPECT_TRUE(env["PATH"].ends_with(":/usr/bin:/bin:/usr/sbin:/sbin")) << env["PATH"];
    EXPECT_EQ(env["LLM_MODEL"], "override");
    EXPECT_EQ(env["JEV_APP_VERSION"], "9.9");
}

// Provider names match by exact case, so "OpenAI" is not "openai" and gets the same model as the
// empty name. An empty result means that the provider has no preset model.
TEST(ScriptEnvironment, BootstrapModelTable) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"jev", "jev-chat"},        {"openai", "gpt-4o"}, {"google", "gemini-2.5-flash"},
        {"opencode", ""},           {"openrouter", ""},   {"ollama", ""},
        {"lmstudio", ""},           {"custom", ""},       {"anthropic", "claude-sonnet-4-6"},
        {"", "claude-sonnet-4-6"},  {"OpenAI", "claude-sonnet-4-6"}};
    for (const auto& [provider, model] : table) EXPECT_EQ(jev::bootstrapModel(provider), model) << provider;
}

// Three layers meet here: the app's own environment, the table built from set-up, and the extra
// values of the call. JEV_APP_VERSION goes from "from-app-env" to "1.2.3" because the extra value
// wins.
TEST_F(ScriptRunnerTest, ChildSeesTheTableOverItsOwnEnvironment) {
    ScopedEnv appVersion("JEV_APP_VERSION", "from-app-env");
    ScopedEnv adminEmail("JEV_ADMIN_EMAIL", "env@example.com");
    ScopedEnv home("HOME", "/tmp/app-own-home");
    // An email of spaces alone trims to nothing, so the table has no entry to put over the
    // inherited one.
    fx.app->setup().setAccount("  ", "s3cret");
    auto env = envOfChild({{"JEV_APP_VERSION", "1.2.3"}});
    EXPECT_EQ(env["JEV_APP_VERSION"], "1.2.3");
    EXPECT_EQ(env["JEV_ADMIN_EMAIL"], "env@example.com");  // empty in set-up: passes through
    EXPECT_EQ(env["JEV_ADMIN_PASSWORD"], "s3cret");
    // The operator-home override does not change the child's HOME; the Docker folder uses the real home.
    EXPECT_EQ(env["HOME"], "/tmp/app-own-home");
    EXPECT_NE(env["PATH"].find(jev::systemHomeFolder() + "/Applications/Docker.app"), std::string::npos);
    EXPECT_EQ(env["JEV_DOMO_HOME_DIR"], fx.home().string());
    EXPECT_EQ(env["LLM_MODEL"], "jev-chat");
}

// Both variables are withheld from the child unless the secret is present and not empty; the
// switch never passes alone.
TEST_F(ScriptRunnerTest, TheRuntimesTestSwitchPassesOnlyWithItsSecret) {
    struct Case {
        const char* name;
        std::optional<std::string> control, secret;
        bool passes;
    } cases[] = {
        {"switch and secret", "1", "a-secret-of-sixteen-chars", true},
        {"switch alone", "1", std::nullopt, false},
        {"switch and an empty secret", "1", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv control("JEV_RUNTIME_TEST_CONTROL", c.control);
        ScopedEnv secret("JEV_RUNTIME_TEST_CONTROL_SECRET", c.secret);
        auto env = envOfChild();
        EXPECT_EQ(env.count("JEV_RUNTIME_TEST_CONTROL"), c.passes ? 1u : 0u);
        EXPECT_EQ(env.count("JEV_RUNTIME_TEST_CONTROL_SECRET"), c.passes ? 1u : 0u);
        if (c.passes) {
            EXPECT_EQ(env["JEV_RUNTIME_TEST_CONTROL_SECRET"], *c.secret);
        }
    }
}

TEST_F(ScriptRunnerTest, StreamsOutputAndWritesAPrivateLog) {
    // The pauses separate the writes so that they can arrive in separate reads. One line goes to
    // stderr to show that both streams end up in the same output in order, and the last piece has
    // no newline to show that none is added.
    writeScript("install.sh",
                "echo \"args: $*\"\nsleep 0.2\necho to-stderr >&2\nsleep 0.2\nprintf 'last'\nexit 3\n");
    auto out = run("install.sh", {"--purge", "--yes"});
    EXPECT_EQ(out->status, 3);
    EXPECT_EQ(out->output, "args: --purge --yes\nto-stderr\nlast");
    // Joining the chunks must give the final output exactly, so nothing is lost, doubled or
    // reordered between the two callbacks.
    std::string joined;
    for (const auto& c : out->chunks) joined += c;
    EXPECT_EQ(joined, out->output);
    // The script writes three times, but two writes may still be read together, so the exact count
    // is left open.
    EXPECT_GE(out->chunks.size(), 2u);  // delivered as it came, not at the end

    ASSERT_TRUE(out->logSeenByCompletion);  // the log is named before the completion's main-thread work
    const fs::path log = *out->logSeenByCompletion;
    EXPECT_EQ(log.parent_path(), fx.support() / "logs");
    const std::string version = fx.app->supportFiles().bundledAppVersion();
    std::smatch m;
    const std::string name = log.filename().string();
    // Dots in the version are escaped to match literally: "1.4.2" becomes "1\.4\.2" in the
    // pattern. The group captures the time stamp, which the log's "finished:" line must repeat.
    ASSERT_TRUE(std::regex_match(name, m,
                                 std::regex("install-" + std::regex_replace(version, std::regex("\\."), "\\.") +
                                            "-(\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ)\\.log")))
        << name;
    EXPECT_EQ(*jev::readFile(log),
              "Jev Domo " + version + "\nscript: install.sh\nfinished: " + m[1].str() + "\n" + out->output);
    struct stat st{};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the log is for its owner
    // alone, and so is its folder, where 0700 adds the right to enter it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((fx.support() / "logs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A script that prints nothing causes no chunk call at all, and its log is just the three header
// lines.
TEST_F(ScriptRunnerTest, SilentRunLogEndsAfterTheFinishedLine) {
    writeScript("uninstall.sh", "exit 0\n");
    auto out = run("uninstall.sh");
    EXPECT_EQ(out->status, 0);
    EXPECT_TRUE(out->chunks.empty());
    auto text = jev::readFile(*out->logSeenByCompletion);
    ASSERT_TRUE(text);
    EXPECT_TRUE(std::regex_match(*text, std::regex("Jev Domo [^\n]+\nscript: uninstall\\.sh\nfinished: [^\n]+\n")))
        << *text;
    EXPECT_EQ(out->logSeenByCompletion->filename().string().rfind("uninstall-", 0), 0u);
}

TEST_F(ScriptRunnerTest, LaunchFailureIsStatusOneWithALog) {
    // With no shell at this path the script cannot start. The completion still arrives, with
    // status 1 and a message in place of the output, so a caller handles it like a failed script.
    runner->shellPath = fx.root / "no-such-shell";
    writeScript("install.sh", "echo never\n");
    auto out = run("install.sh");
    EXPECT_EQ(out->status, 1);
    EXPECT_EQ(out->output.rfind("Could not run install.sh: ", 0), 0u) << out->output;
    // Some reason has to follow the fixed prefix; its wording is left open.
    EXPECT_GT(out->output.size(), std::string("Could not run install.sh: ").size());
    ASSERT_TRUE(out->logSeenByCompletion);
    EXPECT_TRUE(jev::readFile(*out->logSeenByCompletion)->ends_with("\n" + out->output));
}

TEST_F(ScriptRunnerTest, ServerStartedInTheBackgroundOutlivesTheScript) {
    const fs::path pidFile = fx.root / "server.pid";
    // The background process sends its output to /dev/null, since otherwise it would hold the
    // script's output open for its 30 seconds. $! is its process id, saved for the check below.
    writeScript("install.sh", "sleep 30 >/dev/null 2>&1 &\necho $! > '" + pidFile.string() + "'\necho started\n");
    auto out = run("install.sh");
    EXPECT_EQ(out->output, "started\n");
    const pid_t pid = std::stoi(*jev::readFile(pidFile));
    // The pause gives a late kill time to show. Signal 0 then delivers nothing and only tells
    // whether the process still exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(::kill(pid, 0), 0) << "the background server was killed with the script";
    ::kill(pid, SIGKILL);
}

TEST_F(ScriptRunnerTest, CharacterSplitBetweenReadsIsKept) {
    // "é" is C3 A9: the first byte arrives, then the second after a pause.
    writeScript("install.sh", "printf 'caf\\xc3'\nsleep 0.3\nprintf '\\xa9 ok\\n'\n");
    auto out = run("install.sh");
    EXPECT_EQ(out->output, "caf\xc3\xa9 ok\n");
    // Each chunk must be valid UTF-8 by itself, so the lone C3 has to be held back until A9
    // completes it.
    for (const auto& c : out->chunks) EXPECT_TRUE(jev::isValidUtf8(c));
}

TEST_F(ScriptRunnerTest, UndecodableOutputCountsAsNoText) {
    // The bytes FF and FE cannot occur in UTF-8. The pauses keep them in a read of their own, so
    // dropping them leaves the text on both sides whole.
    writeScript("install.sh", "echo before\nsleep 0.3\nprintf '\\xff\\xfe'\nsleep 0.3\necho after\n");
    auto out = run("install.sh");
    EXPECT_EQ(out->output, "before\nafter\n");
}

TEST_F(ScriptRunnerTest, TailOfTheNewestLog) {
    EXPECT_EQ(runner->lastScriptLogTail(80), "");  // nothing ran yet
    writeScript("install.sh", "printf 'one\\ntwo\\nthree\\n'\n");
    run("install.sh");
    // The file ends with a newline, so the empty last piece counts as one of the lines.
    EXPECT_EQ(runner->lastScriptLogTail(3), "two\nthree\n");
    // One line asked for gives just the empty piece after the final newline. Asking for 80, more
    // than the log has, returns the whole file with its header.
    EXPECT_EQ(runner->lastScriptLogTail(1), "");
    auto all = runner->lastScriptLogTail(80);
    EXPECT_EQ(all.rfind("Jev Domo ", 0), 0u);
    EXPECT_TRUE(all.ends_with("\none\ntwo\nthree\n"));
}

TEST_F(ScriptRunnerTest, PruningKeepsTheTenNewestEntries) {
    const fs::path logs = runner->scriptLogDirectory();
    const auto now = fs::file_time_type::clock::now();
    // Eleven older entries, oldest first: a trace file of another part, nine old logs and a folder.
    std::vector<fs::path> old;
    for (int i = 0; i < 11; ++i) {
        fs::path p = logs / ("old-" + std::to_string(i) + ".log");
        if (i == 0) p = logs / "session-sweep-trace.txt";
        if (i == 10) p = logs / "kept-folder";
        if (i == 10) {
            fs::create_directories(p / "inner");
        } else {
            std::ofstream(p) << "x";
        }
        // Ages run from 100 hours for entry 0 down to 90 for entry 10. The time is set after the
        // folder's inner directory is made, because adding an entry changes the folder's own time.
        fs::last_write_time(p, now - std::chrono::hours(100 - i));
        old.push_back(p);
    }
    // The new log is the twelfth entry, so keeping ten removes the two oldest, old[0] and old[1].
    // Pruning happens within this call.
    fs::path newest = runner->writeScriptLog("install.sh", "hello");
    EXPECT_TRUE(fs::exists(newest));
    std::size_t count = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(logs)) ++count;
    EXPECT_EQ(count, 10u);
    EXPECT_FALSE(fs::exists(old[0]));  // the oldest entry, whatever its name
    EXPECT_FALSE(fs::exists(old[1]));
    for (int i = 2; i < 11; ++i) EXPECT_TRUE(fs::exists(old[i])) << old[i];

    // A folder that falls out of the newest ten is not deleted with its contents.
    fs::last_write_time(old[10], now - std::chrono::hours(1000));
    // Ten entries were left and this log makes eleven. The folder is now the oldest, so it is the
    // one that falls outside the ten.
    runner->writeScriptLog("uninstall.sh", "");
    EXPECT_TRUE(fs::exists(old[10] / "inner"));
}

TEST_F(ScriptRunnerTest, SameSecondRunsShareOneFile) {
    fs::path a = runner->writeScriptLog("install.sh", "first");
    fs::path b = runner->writeScriptLog("install.sh", "second");
    // The names carry a stamp in whole seconds. The two writes may fall on either side of a
    // second, so the shared file is checked only when the paths agree; it then ends with the later
    // run's text.
    if (a == b) {
        EXPECT_TRUE(jev::readFile(b)->ends_with("\nsecond"));
    }
    // Both ".sh" endings are dropped from the script's name, not just the last.
    EXPECT_EQ(jev::scriptLogName("a.sh.sh", "1.4.2", "2026-12-15T10-56-27Z"), "a-1.4.2-2026-12-15T10-56-27Z.log");
}

}  // namespace
