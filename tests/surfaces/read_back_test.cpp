// Reading the tools' files back: the pure decisions over tool-shaped texts, then the surfaces service over a
// fixture home (markers as whole names, the VS Code front matter, hooks beside the operator's own, where Claude is
// still connected through a stand-in `claude` command).
#include <chrono>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "platform/defaults.h"
#include "support/fake_claude.h"
#include "surfaces/writers/hooks.h"
#include "surfaces/read_back.h"
#include "surfaces/surfaces.h"
#include "surfaces/tool_paths.h"
#include "named_service_fixture.h"
#include "surfaces_fixture.h"
#include "support/test_paths.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
using ToolPaths::ToolFile;

OwnServerFacts facts() {
    OwnServerFacts f;
    f.mcpURL = "http://127.0.0.1:8211/mcp";
    f.launcherPath = "/home/op/.local/share/Jev Domo/bin/night-owl-mcp.sh";
    return f;
}

TEST(ReadBackDecisions, JSONEntryTest) {
    // An entry is ours when it has the name and either our address or our launcher, under
    // mcpServers, servers or mcp. In the third row mcpServers has the name on port 9999 and
    // servers has it on 8211, so the search must go on after the first mismatch.
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"mcpServers": {"night-owl": {"url": "http://127.0.0.1:8211/mcp"}}})", true},
        // Cursor's entry of our name on another port is not ours.
        {R"({"mcpServers": {"night-owl": {"url": "http://127.0.0.1:9999/mcp"}}})", false},
        {R"({"mcpServers": {"night-owl": {"url": "http://127.0.0.1:9999/mcp"}}, "servers": {"night-owl": {"url": "http://127.0.0.1:8211/mcp"}}})", true},
        {R"({"mcp": {"night-owl": {"type": "remote", "url": "http://127.0.0.1:8211/mcp"}}})", true},
        {R"({"mcpServers": {"night-owl": {"command": "/home/op/.local/share/Jev Domo/bin/night-owl-mcp.sh", "args": []}}})", true},
        {R"({"mcpServers": {"jev": {"url": "http://127.0.0.1:8211/mcp"}}})", false},
        {R"({"mcpServers": "night-owl"})", false},
        {"", false},
        {"  \n\t", false},
        {"[]", false},
        {"{", false},
    };
    // Empty, blank, cut-off and array texts have to give false without throwing, as a tool's file
    // may hold anything.
    for (const auto& [text, own] : cases) EXPECT_EQ(ReadBack::jsonHasOwnServer(text, "night-owl", facts()), own) << text;
}

TEST(ReadBackDecisions, HooksAreASubsetPerEvent) {
    // Builds one group in the nested form, with the same matcher each time, so the rows differ
    // only in their commands.
    const auto group = [](const std::vector<std::string>& commands) {
        Json hooks = Json::array();
        for (const auto& c : commands) hooks.push_back({{"type", "command"}, {"command", c}});
        return Json{{"matcher", ""}, {"hooks", hooks}};
    };
    const Json expected = {{"SessionStart", Json::array({group({"ours start"})})},
                           {"Stop", Json::array({group({"ours stop", "ours capture"})})}};
    struct Case {
        const char* name;
        Json root;
        bool present;
    };
    // Commands are gathered per event and not matched group by group. In the second row "ours
    // capture" and "ours stop" sit in different groups, one of them beside "my log", and still
    // count. In the third "ours capture" is gone from Stop, so the whole answer is false.
    const std::vector<Case> cases = {
        {"exactly ours", {{"hooks", expected}}, true},
        {"ours beside the operator's groups",
         {{"hooks",
           {{"SessionStart", Json::array({group({"my notify"}), group({"ours start"})})},
            {"Stop", Json::array({group({"ours capture"}), group({"ours stop", "my log"})})},
            {"PreToolUse", Json::array({group({"my guard"})})}}}},
         true},
        {"one event lacks our group",
         {{"hooks", {{"SessionStart", Json::array({group({"ours start"})})}, {"Stop", Json::array({group({"ours stop"})})}}}},
         false},
        {"an event missing", {{"hooks", {{"SessionStart", Json::array({group({"ours start"})})}}}}, false},
        {"a group that is not an object",
         {{"hooks", {{"SessionStart", Json::array({group({"ours start"}), "x"})}, {"Stop", expected["Stop"]}}}}, false},
        {"hooks not an object", {{"hooks", Json::array()}}, false},
        {"no hooks", Json::object(), false},
        {"array root", Json::array(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadBack::hooksReadBack(c.root, expected), c.present) << c.name;
}

TEST(ReadBackDecisions, ClaudeListingShowsOurServer) {
    OwnServerFacts f = facts();
    // Needed for the docker row, whose container name jev-test-mcp-1 begins with this project
    // name.
    f.composeProject = "jev-test";
    const std::vector<std::pair<const char*, bool>> cases = {
        {"night-owl:\n  Scope: User config\n  Type: http\n  URL: http://127.0.0.1:8211/mcp\n", true},
        {"night-owl:\n  Type: http\n  URL: http://localhost:8211/mcp\n", true},
        {"night-owl:\n  Type: stdio\n  Command: /home/op/.local/share/Jev Domo/bin/night-owl-mcp.sh\n", true},
        {"night-owl:\n  Command: docker\n  Args: exec -i jev-test-mcp-1 serve\n", true},
        {"night-owl:\n  Type: http\n  URL: http://127.0.0.1:9999/mcp\n", false},
        // A plain substring test: a longer port that begins with ours counts too.
        {"night-owl:\n  URL: http://127.0.0.1:82110/mcp\n", true},
        {"No MCP server found with name: night-owl\n", false},
    };
    // The last row names night-owl but shows no address, launcher or container of ours, so the
    // name alone does not count.
    for (const auto& [output, own] : cases) EXPECT_EQ(ReadBack::cliOutputListsOwn(output, "8211", f), own) << output;
}

class ReadBackService : public NamedServiceFixture {
protected:
    // A member is constructed before SetUp runs, so the variable is already set when the app is
    // built.
    jev::test::ScopedEnv resources_{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    // Declared before tools_ and so destroyed after it: the folder outlives the setting that
    // points to it.
    jev::test::TempDir bin_{"claude-bin"};
    // Without a folder argument no `claude` is found, which is the state a test starts in. The
    // pointer lets withClaude() swap the setting in the middle of a test.
    std::unique_ptr<jev::test::ScopedToolFolder> tools_ = std::make_unique<jev::test::ScopedToolFolder>();

    // Assigning without the reset would build the new setting first and let the old one's
    // destructor act after it. The caller keeps the returned object to script replies and read the
    // calls.
    jev::test::FakeClaude withClaude() {
        tools_.reset();  // the earlier setting is put back first, then this one takes over
        tools_ = std::make_unique<jev::test::ScopedToolFolder>(bin_.path());
        return jev::test::FakeClaude(bin_.path());
    }
    // A piece of JSON text to be pasted in after a key. It carries our address, which makes the
    // entry ours, and the key "k" that a token check looks for.
    std::string ownEntry() const { return R"({"url": "http://127.0.0.1:8211/mcp", "headers": {"Authorization": "Bearer k"}})"; }
};

TEST_F(ReadBackService, MarkersAreWholeNames) {
    const std::string id = ManagedGuidance::guidanceBlockName(s().files().installId());
    // The accepted name is the beginning of each refused one: "-2", "_x", "z" and the extra "0"
    // all continue it, so a plain search for the text would be wrong. Both the server's name and
    // the install id are valid, each in its own comment style.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"[x]\n# JEV DOMO MANAGED START jev-domo-night-owl\n[mcp_servers.night-owl]\n# JEV DOMO MANAGED END jev-domo-night-owl\n", true},
        {"# JEV DOMO MANAGED START jev-domo-night-owl-2\n# JEV DOMO MANAGED END jev-domo-night-owl-2\n", false},
        {"# JEV DOMO MANAGED START jev-domo-night-owl_x\n", false},
        {"# JEV DOMO MANAGED START jev-domo-night-owlz\n", false},
        {"<!-- JEV DOMO MANAGED START " + id + " -->\n", true},
        {"<!-- JEV DOMO MANAGED START " + id + "0 -->\n", false},
        {"nothing of ours", false},
    };
    const fs::path file = ToolPaths::url(home(), ToolFile::codexConfig);
    for (const auto& [text, marked] : cases) {
        put(file, text);
        EXPECT_EQ(s().files().textHasSurfaceMarker(file, "codex"), marked) << text;
    }
    // The marker itself is right, so only the byte 0xff, which cannot occur in UTF-8, makes the
    // answer false.
    put(file, std::string("# JEV DOMO MANAGED START jev-domo-night-owl\n\xff\n"));
    EXPECT_FALSE(s().files().textHasSurfaceMarker(file, "codex")) << "not UTF-8";
    EXPECT_FALSE(s().files().textHasSurfaceMarker(home() / "missing.toml", "codex"));
}

TEST_F(ReadBackService, TheRecordedNameIsTheNameOfTheCheck) {
    put(ToolFile::cursorMcp, R"({"mcpServers": {"old-owl": )" + ownEntry() + "}}");
    // Nothing is recorded yet, so the check looks for the current name night-owl and passes over
    // old-owl.
    EXPECT_FALSE(s().files().surfaceEntryPresent("cursor", std::nullopt));
    // Now the manifest gives old-owl as the name written for cursor. The recorded url is not ours,
    // yet the entry counts, since the address is judged in the tool's file.
    put(fx_.support() / "surfaces-written.json", R"({"surfaces": {"cursor": {"name": "old-owl", "url": "x"}}})");
    EXPECT_TRUE(s().files().surfaceEntryPresent("cursor", std::nullopt));
    // A name that is passed in takes precedence over the recorded one.
    EXPECT_FALSE(s().files().surfaceEntryPresent("cursor", std::string("night-owl")));
    EXPECT_EQ(s().files().bakedSurfaceToken("cursor"), "k");
}

TEST_F(ReadBackService, KeysComeFromEachSurfacesOwnFile) {
    // The table name is in quotes, a form TOML allows and the reader has to understand.
    put(ToolFile::codexConfig, "model = \"o3\"\n[mcp_servers.\"night-owl\"]\nurl = \"http://127.0.0.1:8211/mcp\"\n"
                               "http_headers = { \"Authorization\" = \"Bearer cx\" }\n");
    put(ToolFile::vscodeMcp, R"({"servers": {"night-owl": {"type": "http", "headers": {"Authorization": "Bearer vs"}}}})");
    put(ToolFile::opencodeConfig, R"({"mcp": {"night-owl": {"headers": {"Authorization": "Bearer oc"}}}})");
    // The key stands inside our markers, with another operation before them that is not ours.
    put(ToolFile::dshPatch, "- op: keep\n# JEV DOMO MANAGED START jev-domo-night-owl\n- op: insert\n"
                            "  headers:\n    Authorization: 'Bearer ds'\n# JEV DOMO MANAGED END jev-domo-night-owl\n");
    put(home() / ".config/kilo/kilo.json", R"({"mcp": {"night-owl": {"headers": {"Authorization": "Bearer ki"}}}})");
    put(fx_.support() / "hooks" / "gemini.env", "JEV_API_URL=http://127.0.0.1:8111\nJEV_API_KEY=gm\n");
    // Every file holds a different key, so a value read from the wrong one would show. Gemini has
    // only a hook file, which bakedSurfaceToken does not use; hookEnvToken finds that key below.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"codex", "cx"}, {"vscode", "vs"}, {"opencode", "oc"}, {"dsh", "ds"}, {"kilo", "ki"},
        {"gemini", std::nullopt}, {"claude-desktop", std::nullopt}, {"unknown", std::nullopt},
    };
    for (const auto& [surface, key] : cases) EXPECT_EQ(s().files().bakedSurfaceToken(surface), key) << surface;
    EXPECT_EQ(s().files().hookEnvToken("gemini"), "gm");
    EXPECT_EQ(s().files().hookEnvToken("cursor"), std::nullopt);
}

TEST_F(ReadBackService, DeepSeekPresenceFollowsTheCurrentNameOnly) {
    put(ToolFile::dshPatch, "# JEV DOMO MANAGED START jev-domo-old-owl\nx\n# JEV DOMO MANAGED END jev-domo-old-owl\n");
    // The block of the old name is there and is asked for by that name, yet it does not count.
    EXPECT_FALSE(s().files().surfaceEntryPresent("dsh", std::string("old-owl")));
    put(ToolFile::dshPatch, "# JEV DOMO MANAGED START jev-domo-night-owl\nx\n# JEV DOMO MANAGED END jev-domo-night-owl\n");
    // The argument makes no difference for dsh: the block of the current name is found although
    // another name is passed.
    EXPECT_TRUE(s().files().surfaceEntryPresent("dsh", std::string("anything")));
    EXPECT_TRUE(s().files().surfaceContractComplete("dsh"));
}

TEST_F(ReadBackService, VSCodeOwnedFilesNeedTheirFrontMatter) {
    const std::string id = ManagedGuidance::guidanceBlockName(s().files().installId());
    const std::string block = "<!-- JEV DOMO MANAGED START " + id + " -->\nx\n<!-- JEV DOMO MANAGED END " + id + " -->\n";
    // A complete vscode contract takes four files: two registrations and two instruction files.
    put(ToolFile::vscodeMcp, R"({"servers": {"night-owl": )" + ownEntry() + "}}");
    put(ToolFile::copilotMcp, R"({"mcpServers": {"night-owl": )" + ownEntry() + "}}");
    put(ToolPaths::vscodeInstructionFile(home(), "night-owl"), "---\napplyTo: '**'\n---\n\n" + block);
    put(ToolPaths::copilotInstructionFile(home(), "night-owl"), "---\napplyTo: '**'\n---\n\n" + block);
    EXPECT_TRUE(s().files().surfaceContractComplete("vscode"));
    // The block is the same and only the front matter is gone, so nothing else can have turned the
    // answer.
    put(ToolPaths::copilotInstructionFile(home(), "night-owl"), block);
    EXPECT_FALSE(s().files().surfaceContractComplete("vscode"));
    EXPECT_EQ(s().files().contractGap("vscode"), "its guidance or capture setup");
    // Two things are missing now, as the instruction file is still without its front matter. The
    // registration is named, so it is checked first.
    std::filesystem::remove(ToolPaths::url(home(), ToolFile::vscodeMcp));
    EXPECT_EQ(s().files().contractGap("vscode"), "its MCP registration");
}

TEST_F(ReadBackService, HooksReadBackBesideTheOperatorsGroups) {
    put(ToolFile::cursorMcp, R"({"mcpServers": {"night-owl": )" + ownEntry() + "}}");
    EXPECT_FALSE(s().files().surfaceHooksPresent("cursor")) << "no key, no hooks";
    // Our writer installs the hooks the way the tool keeps them; the operator adds groups of their own.
    SurfaceHooks::installSurfaceHooks("cursor", "cur-key", s().files().hookContext());
    const fs::path file = ToolPaths::url(home(), ToolFile::cursorHooks);
    Json settings = Json::parse(bytesOf(file));
    // Putting the operator's group in front moves ours to a later place in each event, so the
    // check cannot rely on position.
    for (auto& [event, groups] : settings["hooks"].items())
        groups.insert(groups.begin(), Json{{"command", "my-own-" + event}});
    put(file, settings.dump(2));
    EXPECT_TRUE(s().files().surfaceHooksPresent("cursor"));
    EXPECT_TRUE(s().files().surfaceContractComplete("cursor"));
    // One of our events lost.
    settings["hooks"].erase(settings["hooks"].begin());
    put(file, settings.dump(2));
    EXPECT_FALSE(s().files().surfaceHooksPresent("cursor"));
    EXPECT_FALSE(s().files().surfaceContractComplete("cursor"));
    // A tool whose capture the operator stopped needs no hooks at all, nor one without hooks.
    fx_.defaults->setStringList("jevCaptureStopped", {"cursor"});
    // With the hooks file gone altogether, the answer can only come from the stopped capture.
    std::filesystem::remove(file);
    EXPECT_TRUE(s().files().surfaceHooksPresent("cursor"));
    EXPECT_TRUE(s().files().surfaceHooksPresent("anythingllm"));
}

TEST_F(ReadBackService, ClaudeCodeLeftInTheFileThenThroughTheCommand) {
    // Three entries bear our name. The one under /p/a points elsewhere and must not be listed,
    // which leaves the user entry and /p/b.
    put(ToolFile::claudeJson, R"({"mcpServers": {"night-owl": )" + ownEntry() +
                                  R"(}, "projects": {"/p/b": {"mcpServers": {"night-owl": )" + ownEntry() +
                                  R"(}}, "/p/a": {"mcpServers": {"night-owl": {"url": "http://elsewhere/"}}}}})");
    EXPECT_EQ(s().files().claudeCodeLeft("night-owl"), (std::vector<std::string>{"user", "project /p/b"}));
    const auto gap = s().files().claudeOffGap("night-owl");
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->rfind("Claude is still connected in Claude Code (~/.claude.json: user, project /p/b).", 0), 0u) << *gap;

    // Takes every entry out of the file, so that from here on the answer depends on the command.
    put(ToolFile::claudeJson, R"({"mcpServers": {}})");
    EXPECT_EQ(s().files().claudeCodeLeft("night-owl"), std::nullopt) << "no command on the PATH";
    auto claude = withClaude();
    struct Case {
        int exit;
        std::string output;
        std::optional<std::vector<std::string>> left;
    };
    // Exit code and address both have to fit. The second row prints our address but exits with 1,
    // the fourth exits with 0 but shows a foreign address, and only the third counts as "cli".
    const std::vector<Case> cases = {
        {1, "No MCP server found with name: night-owl", std::nullopt},
        {1, "night-owl:\n  URL: http://127.0.0.1:8211/mcp\n", std::nullopt},
        {0, "night-owl:\n  Type: http\n  URL: http://127.0.0.1:8211/mcp\n  Headers:\n    Authorization: Bearer sk-x\n",
         std::vector<std::string>{"cli"}},
        {0, "night-owl:\n  Type: http\n  URL: https://example.com/mcp\n", std::nullopt},
    };
    for (const auto& c : cases) {
        claude.answer("get", c.exit, c.output);
        LogCapture log;
        EXPECT_EQ(s().files().claudeCodeLeft("night-owl"), c.left) << c.output;
        EXPECT_FALSE(log.contains("sk-x")) << "the command's output is never logged";
    }
    // Has to stop the test here, because back() on an empty list is undefined.
    ASSERT_FALSE(claude.calls().empty());
    EXPECT_EQ(claude.calls().back(), (std::vector<std::string>{"mcp", "get", "night-owl"}));
    claude.answer("get", 0, "URL: http://127.0.0.1:8211/mcp");
    // An empty optional becomes an empty string, which fails the comparison instead of being
    // dereferenced.
    EXPECT_EQ(s().files().claudeOffGap("night-owl").value_or("").rfind(
                  "Claude is still connected in Claude Code (claude mcp get still lists it).", 0),
              0u);
    // The file holds no entry at this point, so the command's listing alone is enough for
    // presence.
    EXPECT_TRUE(s().files().surfaceEntryPresent("claude-code", std::nullopt));
    // Only the Claude app's entry left: no warning about running sessions.
    claude.answer("get", 1, "");
    put(ToolFile::claudeDesktopConfig, R"({"mcpServers": {"night-owl": )" + ownEntry() + "}}");
    // Compared as a whole and not by its beginning, so any sentence added after it would fail.
    EXPECT_EQ(s().files().claudeOffGap("night-owl"), "Claude is still connected in Claude desktop (Settings, Developer).");
}

TEST_F(ReadBackService, AClaudeCommandThatOutlastsTheLimitListsNothing) {
    auto claude = withClaude();
    claude.answer("get", 0, "URL: http://127.0.0.1:8211/mcp");
    // The reply would count as ours if it arrived. The delay is longer than the upper bound below,
    // so a call that waits for the command to end fails the test.
    claude.delay("get", 25);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(s().files().claudeCLIListsOwn(claude.executable(), "night-owl"));
    const auto took = std::chrono::steady_clock::now() - started;
    // The two bounds frame a limit of about twenty seconds: the lower one shows that the call did
    // wait, the upper one that it gave up before the reply.
    EXPECT_GE(took, std::chrono::seconds(19));
    EXPECT_LT(took, std::chrono::seconds(24));
}

// Repairs one gap at a time, so that the next one shows: registration, guidance, hooks, then the
// Claude app's entry. It fixes the order in which contractGap reports them.
TEST_F(ReadBackService, ClaudeCodeGapsInOrder) {
    auto claude = withClaude();
    // The command lists nothing, so the registration depends on the file alone.
    claude.answer("get", 1, "");
    EXPECT_EQ(s().files().contractGap("claude-code"), "its MCP registration");
    put(ToolFile::claudeJson, R"({"mcpServers": {"night-owl": )" + ownEntry() + "}}");
    EXPECT_EQ(s().files().contractGap("claude-code"), "the guidance block in CLAUDE.md");
    // With the note switched off the guidance block is no longer asked for, and the check moves on
    // to the hooks.
    fx_.defaults->setBool("jevClaudeNote", false);
    EXPECT_EQ(s().files().contractGap("claude-code"), "its capture hooks");
    // The guidance is asked for again from here, so the block written below is really needed.
    fx_.defaults->remove("jevClaudeNote");
    const std::string id = ManagedGuidance::guidanceBlockName(s().files().installId());
    put(ToolFile::claudeGuidance, "# Mine\n<!-- JEV DOMO MANAGED START " + id + " -->\nx\n<!-- JEV DOMO MANAGED END " + id + " -->\n");
    // Stopped capture takes the hooks out of the contract although none are installed, which
    // leaves only the Claude app's entry.
    fx_.defaults->setStringList("jevCaptureStopped", {"claude-code"});
    EXPECT_EQ(s().files().contractGap("claude-code"), "the entry in the Claude app (Settings, Developer)");
    EXPECT_TRUE(s().files().claudeCodeGuidanceReadsBack());
}

}  // namespace
}  // namespace jev::surfaces::test
