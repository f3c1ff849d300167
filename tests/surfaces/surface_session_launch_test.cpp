// Opening a tool into a first conversation: the prompt and the tables, the line for pasting run by a real bash,
// the login-shell lookup, the private script folder, and whole launches with fake programs on PATH, the fake
// workspace and the headless clipboard, as the page hears them.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/features/shell_api.h"
#include "app/process_sync.h"
#include "platform/fake/fakes.h"
#include "platform/headless/headless.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "surfaces/named_service_fixture.h"
#include "surfaces/source_registry.h"
#include "surfaces/surface_session_launch.h"
#include "support/temp_dir.h"

namespace jev::surfaces::test {
namespace {

namespace fs = std::filesystem;
namespace SL = SurfaceLaunch;
using jev::test::ScopedEnv;
using jev::test::ScopedToolFolder;
using jev::test::TempDir;

unsigned modeOfPath(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeProgram(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

TEST(SurfaceLaunchRules, WakePromptFollowsTheNameAndThePersonaChoice) {
    struct Case {
        std::string name;
        std::optional<bool> persona;
        std::string expected;
    } cases[] = {
        {"Atlas", true, "Hey Atlas, wake up and introduce yourself. What do you already know, and what can we work on together?"},
        {"Atlas", false, "Load my Atlas memory with its wake tool, then tell me what you know about me and what we could work on together."},
        {"Atlas", std::nullopt, "Load my Atlas memory with its wake tool, then tell me what you know about me and what we could work on together."},
        {"  \n ", true, "Hey Jev, wake up and introduce yourself. What do you already know, and what can we work on together?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SL::wakePrompt(c.name, c.persona), c.expected);
    }
}

TEST(SurfaceLaunchRules, TablesTakeTheRegistryLaunchesOverBuiltInRows) {
    SourceRegistry::Tool terminalTool;
    terminalTool.surface = "codex";
    terminalTool.launch = SourceRegistry::Launch{SourceRegistry::Launch::Kind::terminal, "codex --full-auto"};
    SourceRegistry::Tool appTool;
    appTool.surface = "zed";
    appTool.launch = SourceRegistry::Launch{SourceRegistry::Launch::Kind::app, "Zed Editor"};
    SourceRegistry::Tool plain;
    plain.surface = "gemini";
    const SL::Tables t = SL::tables({terminalTool, appTool, plain});
    EXPECT_EQ(t.cli.at("codex"), "codex --full-auto");
    EXPECT_EQ(t.cli.at("gemini"), "gemini");
    EXPECT_EQ(t.cli.at("opencode"), "opencode --prompt");
    EXPECT_EQ(t.apps.at("zed"), "Zed Editor");
    EXPECT_EQ(t.apps.at("cursor"), "Cursor");
    EXPECT_EQ(t.cli.count("dsh") + t.apps.count("dsh"), 0u);
    EXPECT_EQ(SL::appKey("Zed Editor"), "zed-editor.desktop");
    EXPECT_EQ(SL::appKey("Claude"), "com.anthropic.claudefordesktop");
}

TEST(SurfaceLaunchRules, InstallHintsNameTheirPagesFromSettings) {
    TempDir dir("hints");
    Defaults defaults(dir / "defaults.json");
    EXPECT_EQ(SL::installHint("claude", defaults),
              "Install Claude Code from https://docs.anthropic.com/en/docs/claude-code/setup, then press the button again.");
    EXPECT_EQ(SL::installHint("qwen", defaults), std::nullopt);
    defaults.setString("jevInstallPageCodex", " https://example.test/codex ");
    EXPECT_EQ(SL::installHint("codex", defaults), "Install Codex from https://example.test/codex, then press the button again.");
}

// What the operator pastes runs the tool with the prompt as one word, whatever the assistant's name holds.
TEST(SurfaceLaunchRules, ThePastedLineNeverRunsWhatTheNameHolds) {
    TempDir dir("paste");
    for (const std::string& name : {std::string("$(touch pwned)"), std::string("`touch pwned`"), std::string("it's \"!x\" \\ ok"),
                                   std::string("a'; touch pwned; echo '")}) {
        SCOPED_TRACE(name);
        const std::string prompt = SL::wakePrompt(name, true);
        const std::string line = SL::pasteLine("printf %s", prompt);
        const ProcessOutcome ran = runProcessSync("/bin/bash", {"-c", "cd " + dir.path().string() + " && " + line}, 10);
        EXPECT_EQ(ran.exitCode, 0);
        EXPECT_EQ(ran.output, prompt);
        EXPECT_FALSE(fs::exists(dir / "pwned"));
    }
}

TEST(SurfaceLaunchRules, TheLookupPassesTheNameAsAParameterAndReadsTheLastLine) {
    struct Case {
        const char* name;
        bool allowed;
    } names[] = {{"claude", true}, {"gemini-cli", true}, {"g++", true}, {"a_b.c", true},
                 {"", false},      {"x; touch y", false}, {"$(id)", false}, {"a b", false}, {"../x", false}};
    for (const auto& n : names) EXPECT_EQ(SL::lookupNameAllowed(n.name), n.allowed) << n.name;

    // A real shell: the name is an argument, so even an odd one could not become a command.
    const ProcessOutcome found = runProcessSync("/bin/sh", {"-c", SL::lookupArguments("sh")[1], "jev", "sh"}, 5);
    EXPECT_EQ(found.exitCode, 0);
    EXPECT_NE(found.output.find("/sh"), std::string::npos);
    EXPECT_EQ(SL::lookupArguments("x")[0], "-ilc");

    EXPECT_EQ(SL::lastNonEmptyLine("bash: no job control in this shell\n/usr/bin/codex\n\n  \n"), "/usr/bin/codex");
    EXPECT_EQ(SL::lastNonEmptyLine("alias codex='/opt/codex'\r\n"), "alias codex='/opt/codex'");
    EXPECT_EQ(SL::lastNonEmptyLine(" \n\t"), "");
}

TEST(SurfaceLaunchRules, ScriptsLiveInAPrivateFolderAndAreMadeAfresh) {
    TempDir dir("scripts");
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "xdg").string());
        std::string error;
        const auto folder = SL::scriptFolder(dir / "support", &error);
        ASSERT_TRUE(folder) << error;
        EXPECT_EQ(*folder, dir / "xdg" / "jev-domo");
        EXPECT_EQ(modeOfPath(*folder), 0700u);

        // A link planted where the script goes is replaced, never written through.
        std::ofstream(dir / "victim") << "keep";
        ASSERT_EQ(::symlink((dir / "victim").c_str(), (*folder / "jev-launch-codex.command").c_str()), 0);
        const auto script = SL::writeScript(*folder, "codex", "#!/bin/bash\necho one\n", &error);
        ASSERT_TRUE(script) << error;
        EXPECT_EQ(readAll(dir / "victim"), "keep");
        EXPECT_EQ(readAll(*script), "#!/bin/bash\necho one\n");
        EXPECT_EQ(modeOfPath(*script), 0700u);
        ASSERT_TRUE(SL::writeScript(*folder, "codex", "#!/bin/bash\necho two\n", &error));
        EXPECT_EQ(readAll(*script), "#!/bin/bash\necho two\n");

        for (const char* bad : {"", "..", "../x", "a/b"}) EXPECT_FALSE(SL::writeScript(*folder, bad, "x", &error)) << bad;
    }
    {
        // Without a runtime folder the support folder holds it; a folder that is a link is refused.
        ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
        std::string error;
        const auto folder = SL::scriptFolder(dir / "support", &error);
        ASSERT_TRUE(folder) << error;
        EXPECT_EQ(*folder, dir / "support" / "run");
        fs::create_directories(dir / "elsewhere");
        fs::create_directories(dir / "linked");
        ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "linked" / "run").c_str()), 0);
        EXPECT_FALSE(SL::scriptFolder(dir / "linked", &error));
        fs::create_directories(dir / "filed");
        std::ofstream(dir / "filed" / "run") << "x";
        EXPECT_FALSE(SL::scriptFolder(dir / "filed", &error));
    }
}

// Whole launches through the surfaces service as the wiring builds it.
class SurfaceSessionLaunch : public NamedServiceFixture {
protected:
    TempDir bin{"launchbin"};
    TempDir runtime{"launchrun"};
    std::unique_ptr<ScopedToolFolder> tools;
    std::unique_ptr<ScopedEnv> shell;
    std::unique_ptr<ScopedEnv> xdg;

    void SetUp() override {
        NamedServiceFixture::SetUp();
        // Only our fake programs and the shell's basics can be found; the login shell finds nothing more.
        tools = std::make_unique<ScopedToolFolder>(bin.path());
        shell = std::make_unique<ScopedEnv>("SHELL", "/bin/sh");
        xdg = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime.path().string());
    }
    FakeWorkspace& workspace() { return dynamic_cast<FakeWorkspace&>(*fx_.platform->workspace); }
    HeadlessClipboard& clipboard() { return dynamic_cast<HeadlessClipboard&>(*fx_.platform->clipboard); }

    // Launches and waits for the log line of its outcome.
    std::string launch(const std::string& surface) {
        LogCapture log;
        s().launchSurfaceSession(surface);
        std::string outcome;
        pumpMainUntil([&] {
            for (const auto& line : log.lines())
                if (line.rfind("[surfaces] launch ", 0) == 0) outcome = line.substr(18);
            return !outcome.empty();
        });
        return outcome;
    }
    fs::path scriptOf(const std::string& surface) const { return runtime / "jev-domo" / ("jev-launch-" + surface + ".command"); }
};

TEST_F(SurfaceSessionLaunch, ACommandLineToolOpensItsScriptInATerminal) {
    const fs::path record = bin / "args.txt";
    writeProgram(bin / "opencode", "for a in \"$@\"; do printf '[%s]' \"$a\" >> '" + record.string() + "'; done");
    fx_.app->defaults().setBool("personaEnabled", true);
    fx_.app->shell().showWindow();  // the page that asked
    EXPECT_EQ(launch("opencode"), "opencode: terminal Terminal");
    EXPECT_EQ(workspace().calls().back(), "openTerminal " + scriptOf("opencode").string());
    EXPECT_EQ(modeOfPath(scriptOf("opencode")), 0700u);
    EXPECT_EQ(modeOfPath(runtime / "jev-domo"), 0700u);

    // The script runs the resolved program at the home folder, the flag before the prompt.
    const ProcessOutcome ran = runProcessSync("/bin/bash", {scriptOf("opencode").string()}, 10);
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
    EXPECT_EQ(readAll(record), "[--prompt][Hey Night Owl, wake up and introduce yourself. What do you already know, and "
                               "what can we work on together?]");

    // The page hears it.
    EXPECT_TRUE(fx_.script.recorder.contains("jevSurfaceLaunched"));
}

TEST_F(SurfaceSessionLaunch, MissingProgramsDesktopAppsAndUnknownSurfaces) {
    // claude: neither the program nor the Claude app: the script only says so, with the install hint.
    EXPECT_EQ(launch("claude-code"), "claude-code: terminal Terminal");
    const ProcessOutcome said = runProcessSync("/bin/bash", {scriptOf("claude-code").string()}, 10);
    EXPECT_NE(said.output.find("Jev could not find the claude command on this computer."), std::string::npos) << said.output;
    EXPECT_NE(said.output.find("Install Claude Code from "), std::string::npos);

    // With the Claude app installed, the app opens with the prompt on the clipboard.
    workspace().installed.insert("com.anthropic.claudefordesktop");
    EXPECT_EQ(launch("claude-code"), "claude-code: app Claude");
    EXPECT_EQ(workspace().calls().back(), "openApp com.anthropic.claudefordesktop");
    EXPECT_EQ(clipboard().text(), SL::wakePrompt("Night Owl", std::nullopt));

    // Cursor: its desktop entry; not installed, the open fails with the app named.
    EXPECT_EQ(launch("cursor"), "cursor: failed Cursor");
    workspace().installed.insert("com.todesktop.230313mzl4w4u92");
    EXPECT_EQ(launch("cursor"), "cursor: app Cursor");

    EXPECT_EQ(launch("dsh"), "dsh: failed");
    EXPECT_EQ(launch(""), ": failed");
}

TEST_F(SurfaceSessionLaunch, AScriptThatCannotBeWrittenPutsTheLineOnTheClipboard) {
    writeProgram(bin / "codex", "exit 0");
    // The private folder's place is taken by a file.
    std::ofstream(runtime / "jev-domo") << "not a folder";
    EXPECT_EQ(launch("codex"), "codex: terminal-paste Terminal");
    EXPECT_EQ(workspace().calls().back(), "openTerminal (none)");
    EXPECT_EQ(clipboard().text(), SL::pasteLine("codex", SL::wakePrompt("Night Owl", std::nullopt)));
    workspace().openResult = false;
    EXPECT_EQ(launch("codex"), "codex: failed Terminal");
}

}  // namespace
}  // namespace jev::surfaces::test
