// Finding the tools' programs and the launch script, which is run here with bash against a fake program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/fake/fakes.h"
#include "platform/process_runner.h"
#include "surfaces/cli_launch.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using jev::test::readText;
using jev::test::TempDir;
namespace CL = jev::CLILaunch;

namespace {

TEST(CLILaunch, ParseCommandVFindsPathsAndAliases) {
    const std::string home = "/home/op";
    struct Case {
        // The output is all that the shell printed, noise included; expected stays empty when no
        // line yields a path for the name.
        const char* output;
        const char* name;
        std::optional<std::string> expected;
    } cases[] = {
        {"codex", "codex", std::nullopt},
        {"bash: no job control in this shell\ncodex not found\n", "codex", std::nullopt},
        {"\n/opt/homebrew/bin/codex\n", "codex", "/opt/homebrew/bin/codex"},
        {"  /usr/bin/claude\t\r\n", "claude", "/usr/bin/claude"},
        {"alias claude='~/.claude/local/claude --flag'", "claude", "/home/op/.claude/local/claude"},
        {"alias codex='$HOME/bin/codex'", "codex", "/home/op/bin/codex"},
        {"alias codex=\"/usr/local/bin/codex --full-auto\"", "codex", "/usr/local/bin/codex"},
        {"alias x=y", "x", std::nullopt},
        {"alias other='/bin/other'\n/usr/bin/codex", "codex", "/usr/bin/codex"},
        {"alias codex='  '\n", "codex", std::nullopt},
    };
    // An alias loses its quotes and its options, and a leading ~ or $HOME becomes the given home:
    // '~/.claude/local/claude --flag' gives /home/op/.claude/local/claude. An alias for another
    // name is skipped and the next line is tried, while a bare word such as y in "alias x=y" is no
    // path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(CL::parseCommandV(c.output, c.name, home), c.expected);
    }
}

TEST(CLILaunch, SplitTakesTheNameAndTheRest) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(CL::split("codex --full-auto"), (P{"codex", "--full-auto"}));
    EXPECT_EQ(CL::split("gemini"), (P{"gemini", ""}));
    // Only the first gap divides the text, so later options stay together in the second part.
    EXPECT_EQ(CL::split("claude --a --b"), (P{"claude", "--a --b"}));
    EXPECT_EQ(CL::split("  qwen"), (P{"qwen", ""}));
    // Text of blanks alone has no name to find and comes back whole as the first part, unlike
    // leading blanks before a name, which are dropped.
    EXPECT_EQ(CL::split("   "), (P{"   ", ""}));
}

TEST(CLILaunch, ExecutablePathSearchesPathThenTheFallbackFolders) {
    TempDir root("clipath");
    const std::string home = (root / "home").string();
    // The whole list is compared, so its order is fixed too: the folders in the home come before
    // the system ones.
    EXPECT_EQ(CL::fallbackFolders(home),
              (std::vector<std::string>{home + "/.local/bin", home + "/.claude/local", home + "/bin",
                                        home + "/.npm-global/bin", home + "/.bun/bin", home + "/.volta/bin",
                                        "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}));
    const fs::path onPath = root.write("path/jevtool-xyz", "#!/bin/sh\n", 0755);
    const fs::path inFallback = root.write("home/.local/bin/jevtool-xyz", "#!/bin/sh\n", 0755);
    // This file has the right name in the first PATH folder but no execute permission, so the
    // search has to go past it.
    root.write("first/jevtool-xyz", "not executable", 0644);
    // The double colon leaves an empty entry in the middle of PATH, which must not end the search
    // before the folder that holds the program.
    const std::string path = (root / "first").string() + "::" + (root / "path").string();
    // A copy also lies in home/.local/bin, the first fallback folder, so this result shows that
    // PATH is searched first.
    EXPECT_EQ(CL::executablePath("jevtool-xyz", path, home), onPath);
    // An empty PATH still searches the fallback folders.
    EXPECT_EQ(CL::executablePath("jevtool-xyz", "", home), inFallback);
    // The fallback folders include real ones such as /usr/bin, so the name has to be one that no
    // computer is likely to have.
    EXPECT_EQ(CL::executablePath("jevtool-none-xyz", path, home), std::nullopt);
}

// Runs the script with bash; answers its output.
std::string runScript(const TempDir& root, const std::string& text) {
    const fs::path file = root.write("launch.sh", text, 0700);
    jev::ProcSpec spec;
    spec.exe = "/bin/bash";
    spec.args = {file.string()};
    auto result = jev::systemProcessRunner().runSync(spec);
    // A failed check here does not stop the test, and the output is still returned for comparison.
    // It also holds the script for a missing program to exit code 0.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

TEST(CLILaunch, TheScriptHandsThePromptToTheProgramAsOneWord) {
    TempDir root("clirun");
    // The apostrophe in the home and the spaces in the program's path break the script unless both
    // are quoted.
    const fs::path home = root / "the op's home";
    fs::create_directories(home);
    // The fake program prints where it runs, HOME, and each argument on a line of its own.
    const fs::path program = root.write("bin dir/fake tool", "#!/bin/bash\npwd\necho \"$HOME\"\nfor a in \"$@\"; do echo \"[$a]\"; done\n", 0755);
    // Each piece would change under a shell that read it again: $HOME and the backquotes would
    // expand, and "; exit 3" would end the script with a failure.
    const std::string prompt = "I'm here: \"quoted\" $HOME `id` \\n ; exit 3";
    const std::string text = CL::script(home.string(), "codex", program.string(), "--full-auto --model x", prompt, std::nullopt);
    // Inside single quotes an apostrophe is written by closing the quotes, adding an escaped one
    // and opening them again, hence '\'' in the middle of the word.
    EXPECT_TRUE(text.starts_with("#!/bin/bash\nexport HOME='" + root.path().string() + "/the op'\\''s home'\ncd \"$HOME\"\n"));
    EXPECT_TRUE(text.ends_with(" 'I'\\''m here: \"quoted\" $HOME `id` \\n ; exit 3'\n"));
    // The options are split into three words while the prompt stays one. The first two lines are
    // equal because the script sets HOME and then changes into it before it starts the program.
    EXPECT_EQ(runScript(root, text), home.string() + "\n" + home.string() + "\n[--full-auto]\n[--model]\n[x]\n[" + prompt + "]\n");
}

TEST(CLILaunch, AMissingProgramOnlySaysSo) {
    TempDir root("climissing");
    for (const std::optional<std::string>& hint : {std::optional<std::string>{}, std::optional<std::string>{"Install it with 'npm i -g codex'."}}) {
        const std::string text = CL::script(root.path().string(), "codex", std::nullopt, "--full-auto", "hello", hint);
        std::string expected = "Jev could not find the codex command on this computer.\n";
        if (hint) expected += *hint + "\n";
        EXPECT_EQ(runScript(root, text), expected);
        // The prompt is left out of the script altogether when there is no program to receive it.
        EXPECT_EQ(text.find("hello"), std::string::npos);
    }
}

}  // namespace
