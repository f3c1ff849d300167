// Switching surfaces off against the real runtime over a real temporary home: only what is ours goes (the
// operator's entries, hook groups and blocks stay), the key is revoked or owed, a failed removal is rolled back,
// and the read-back decides whether the switch-off held.
#include <set>
#include <thread>

#include "app/features/capture_api.h"
#include "platform/defaults.h"
#include "platform/log.h"
#include "support/fake_claude.h"
#include "surfaces/source_registry.h"
#include "surfaces/surfaces_manifest.h"
#include "surfaces/tool_paths.h"
#include "transaction_fixture.h"

namespace jev::surfaces::test {
namespace {

namespace fs = std::filesystem;
using ToolPaths::ToolFile;
using Json = nlohmann::json;

// Reads the raw bytes, so comparisons are not affected by newline translation. A file that cannot
// be opened gives an empty string, which makes jsonOf throw a parse error instead of returning an
// empty object.
std::string textOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Json jsonOf(const fs::path& file) { return Json::parse(textOf(file)); }

// A list that was never stored reads as an empty vector, so a test can use empty() to say that no
// surface has its capture stopped.
std::vector<std::string> stopped(JevDomoApp& app) {
    return app.defaults().stringList("jevCaptureStopped").value_or(std::vector<std::string>{});
}

class Disconnect : public TransactionFixture {
protected:
    fs::path url(ToolFile file) const { return ToolPaths::url(home(), file); }
};

// Files the operator already had, in the shapes the tools write, for the surfaces they share with other servers.
struct OperatorFile {
    std::string surface;
    ToolFile file;
    std::string text;
    // What must read back unchanged after connect and disconnect: a JSON pointer's value, or a text line.
    std::vector<std::string> jsonPointers;
    // Each entry is searched for as a substring of the whole file, for formats that are not JSON;
    // its position and neighbours are not compared.
    std::vector<std::string> lines;
};

// All surfaces go through one home in turn: connect, prove the key, disconnect, check that nothing
// of ours is left. The operator's files are compared only after the last surface is off, so damage
// done to one tool's file while another is switched also shows.
TEST_F(Disconnect, EverySurfaceGoesOffTheKeyIsRevokedAndTheOperatorsOwnEntriesStay) {
    const std::vector<OperatorFile> operatorFiles = {
        {"cursor", ToolFile::cursorMcp, R"({"mcpServers": {"github": {"command": "npx", "args": ["-y", "gh"]}}})",
         {"/mcpServers/github"}, {}},
        {"cursor", ToolFile::cursorHooks,
         R"({"version": 1, "hooks": {"stop": [{"command": "./audit.sh"}]}})", {"/version", "/hooks/stop"}, {}},
        {"gemini", ToolFile::geminiSettings,
         R"({"theme": "Dracula", "mcpServers": {"fs": {"command": "mcp-fs"}}})", {"/theme", "/mcpServers/fs"}, {}},
        {"codex", ToolFile::codexConfig, "model = \"o3\"\n\n[mcp_servers.docs]\nurl = \"https://docs.example/mcp\"\n", {},
         {"model = \"o3\"", "[mcp_servers.docs]", "url = \"https://docs.example/mcp\""}},
        {"codex", ToolFile::codexAgents, "# My rules\n\nAlways write tests.\n", {}, {"# My rules", "Always write tests."}},
        {"claude-code", ToolFile::claudeGuidance, "# Personal\n\nPrefer small commits.\n", {}, {"Prefer small commits."}},
        {"claude-code", ToolFile::claudeJson,
         R"({"numStartups": 3, "mcpServers": {"sentry": {"type": "http", "url": "https://mcp.sentry.dev/mcp"}}})",
         {"/numStartups", "/mcpServers/sentry"}, {}},
        {"opencode", ToolFile::opencodeConfig,
         R"({"$schema": "https://opencode.ai/config.json", "mcp": {"local": {"type": "local", "command": ["x"]}}})",
         {"/$schema", "/mcp/local"}, {}},
        {"vscode", ToolFile::vscodeMcp, R"({"servers": {"py": {"type": "stdio", "command": "pyls"}}})", {"/servers/py"},
         {}},
    };
    // The files are in place before the first connect, so connects that write to them have to
    // merge with the operator's content instead of starting from nothing.
    for (const auto& f : operatorFiles) put(url(f.file), f.text);

    std::vector<std::string> ids = SourceRegistry::builtInSurfaceIDs();
    for (const auto& id : SourceRegistry::surfacesWithMcp()) ids.push_back(id);
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(connect(id).ok());
        const std::string key = heldKey(id);
        // The key must open the endpoint here; otherwise the 401 after the disconnect could come
        // from a key that never worked.
        ASSERT_EQ(mcpStatus(key), 200);
        const auto r = disconnect(id);
        ASSERT_TRUE(r.ok()) << outcome(r);
        EXPECT_EQ(r.value(), SourceRegistry::displayName(id) + " disconnected");
        EXPECT_EQ(mcpStatus(key), 401);
        EXPECT_FALSE(s().files().surfaceEntryPresent(id, std::nullopt));
        EXPECT_FALSE(fs::exists(fx_.support() / "hooks" / (id + ".env")));
        EXPECT_EQ(s().recordedServerName(id), std::nullopt);
        // The list can already hold surfaces switched off in earlier rounds, so the check is for
        // membership and not for an exact list.
        const auto capture = stopped(*fx_.app);
        EXPECT_NE(std::find(capture.begin(), capture.end(), id), capture.end());
    }
    for (const auto& f : operatorFiles) {
        SCOPED_TRACE(ToolPaths::relativePath(f.file));
        // Entries without pointers are TOML or Markdown and would not parse. Their original stays
        // null and is never read, because the pointer loop below then has no rounds.
        const Json original = f.jsonPointers.empty() ? Json() : Json::parse(f.text);
        for (const auto& pointer : f.jsonPointers)
            EXPECT_EQ(jsonOf(url(f.file)).at(Json::json_pointer(pointer)), original.at(Json::json_pointer(pointer)))
                << pointer;
        for (const auto& line : f.lines) EXPECT_NE(textOf(url(f.file)).find(line), std::string::npos) << line;
    }
    // Our own leftovers are gone: no server of ours in the JSON maps, no block of ours in the texts.
    EXPECT_FALSE(jsonOf(url(ToolFile::cursorMcp))["mcpServers"].contains("jev"));
    // None of the operator texts above contains this marker, so a hit could only be something a
    // connect wrote and the disconnect left behind.
    EXPECT_EQ(textOf(url(ToolFile::codexConfig)).find("jev-domo"), std::string::npos);
    EXPECT_EQ(textOf(url(ToolFile::claudeGuidance)).find("jev-domo"), std::string::npos);
    // The whole hooks map is compared, so an event that held only our hook must be gone
    // altogether; an empty array left under its name would fail here. Only stop with the audit
    // command remains.
    EXPECT_EQ(jsonOf(url(ToolFile::cursorHooks))["hooks"], (Json{{"stop", {{{"command", "./audit.sh"}}}}}));
}

TEST_F(Disconnect, AnUnreadableConfigIsRefusedBeforeTheRuntimeIsAsked) {
    ASSERT_TRUE(connect("gemini").ok());
    put(url(ToolFile::geminiSettings), "{ broken");
    // Taken after the file was broken, so an unchanged digest means the broken text itself was
    // left as it stands, neither repaired nor replaced.
    const auto before = digests("gemini");
    // Drops the requests of the connect above, so the check for a revoke request sees only what
    // the disconnect sent.
    server_.control({{"clear_requests", true}});
    const auto r = disconnect("gemini");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("Gemini CLI was not changed: ", 0), 0u) << r.error().message;
    EXPECT_TRUE(requestsTo("/revoke-surface").empty());
    EXPECT_EQ(digests("gemini"), before);
}

// Two disconnects around a stopped runtime. The first takes the files away but reports failure
// because the key could not be revoked; the second finds the runtime up again and settles the
// debt.
TEST_F(Disconnect, WithTheRuntimeDownTheRemovalHoldsAndTheRevocationIsOwedUntilALaterDisconnect) {
    ASSERT_TRUE(connect("cursor").ok());
    const std::string key = heldKey("cursor");
    server_.stop();
    const auto r = disconnect("cursor");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(" The key cleanup was recorded for retry."), std::string::npos) << r.error().message;
    EXPECT_FALSE(r.error().timedOut);
    EXPECT_TRUE(s().files().revokeIsOwed("cursor"));
    // Before the connect this home had neither file, so once our entries are out nothing is left
    // to keep and the files themselves go.
    EXPECT_FALSE(fs::exists(url(ToolFile::cursorMcp)));
    EXPECT_FALSE(fs::exists(url(ToolFile::cursorHooks)));
    EXPECT_FALSE(fs::exists(fx_.support() / "hooks" / "cursor.env"));
    // Capture stops even though the call returned an error: the removal held, and only the
    // revocation is outstanding.
    EXPECT_EQ(stopped(*fx_.app), std::vector<std::string>{"cursor"});

    server_.start();
    // The session gets the cookie of a new login on the restarted runtime, because revocations are
    // sent signed in.
    fx_.app->session().setSessionCookieHeader(server_.login());
    EXPECT_EQ(mcpStatus(key), 200) << "the revocation never reached the runtime";
    // The tool's files are already gone, yet this disconnect still has to reach the runtime: the
    // owed mark disappears and the same key goes from 200 to 401.
    const auto again = disconnect("cursor");
    ASSERT_TRUE(again.ok()) << outcome(again);
    EXPECT_FALSE(s().files().revokeIsOwed("cursor"));
    EXPECT_EQ(mcpStatus(key), 401);
}

TEST_F(Disconnect, AFailedRemovalRollsTheFilesBackAndOwesAFailedRevoke) {
    ASSERT_TRUE(connect("gemini").ok());
    // An event of the hooks that is not a list of groups: the MCP entry is taken out first, then the hooks step
    // refuses the file.
    const fs::path settings = url(ToolFile::geminiSettings);
    // The edit keeps our MCP entry and hooks as the connect wrote them and adds one event whose
    // value is a string, so the file still parses and gets past the check that refuses unreadable
    // configurations.
    Json root = jsonOf(settings);
    root["hooks"]["Odd"] = "not groups";
    put(settings, root.dump());
    // The digest includes the odd event and our MCP entry. That entry has been taken out by the
    // time the hooks step fails, so equal digests afterwards prove the first step was undone.
    const auto before = digests("gemini");
    // The revocation fails in the same disconnect. The exact message below names only the failed
    // removal; the failed revoke shows solely as the owed mark.
    fault("POST", "/agents/gemini/revoke-surface", 503);
    const auto r = disconnect("gemini");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Gemini CLI config removal failed: Cannot safely update " + settings.string() +
                                     " because hooks.Odd is not an array of hook groups. Jev left it unchanged.");
    EXPECT_EQ(digests("gemini"), before);
    EXPECT_TRUE(s().files().revokeIsOwed("gemini"));
    EXPECT_EQ(s().recordedServerName("gemini"), "jev") << "a removal that threw keeps the record";
    EXPECT_TRUE(stopped(*fx_.app).empty()) << "chats are still read";
}

TEST_F(Disconnect, ALauncherThatIsNoLongerAFileIsRefusedBeforeTheRuntimeIsAsked) {
    ASSERT_TRUE(connect("claude-code").ok());
    const fs::path launcher = s().files().claudeCodeLauncherURL();
    // The file has to go first, because the next line needs a folder of the same name at the
    // launcher's path to hold its own file.
    fs::remove(launcher);
    put(launcher / "kept", "x");
    server_.control({{"clear_requests", true}});
    const auto r = disconnect("claude-code");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("Claude was not changed: ", 0), 0u) << r.error().message;
    EXPECT_TRUE(requestsTo("/revoke-surface").empty());
}

TEST_F(Disconnect, ClaudeStillListedByItsCommandFailsWithTheOffGapAndKeepsTheRemoval) {
    jev::test::TempDir bin{"claudebin"};
    jev::test::FakeClaude claude(bin.path());
    jev::test::ScopedToolFolder tools(bin.path());
    // The answer to get is fixed and names this runtime's own endpoint, so the read-back still
    // finds the server listed after the remove command has been answered.
    claude.answer("get", 0, "jev:\n  URL: http://127.0.0.1:" + std::to_string(server_.mcpPort()) + "/mcp");
    claude.answer("add", 0);
    claude.answer("remove", 0);
    ASSERT_TRUE(connect("claude-code").ok());
    LogCapture log;
    const auto r = disconnect("claude-code");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("Claude Code (claude mcp get still lists it)"), std::string::npos)
        << r.error().message;
    EXPECT_TRUE(log.contains("[surfaces] disconnect(claude-code) did not hold: "));
    const auto calls = claude.calls();
    // Shows that the removal was really asked of the command with the name jev, so the gap comes
    // from the read-back and not from a skipped step.
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::vector<std::string>{"mcp", "remove", "jev"}), calls.end());
    EXPECT_FALSE(fs::exists(fx_.support() / "hooks" / "claude-code.env")) << "the removal stays";
    // Unlike a removal that threw, this one is not rolled back: the hook environment file stays
    // deleted. Capture is still not marked as stopped, because the switch-off did not hold.
    EXPECT_TRUE(stopped(*fx_.app).empty());
}

TEST_F(Disconnect, ASurfaceRecordedUnderAnOlderNameIsRemovedAndReadBackUnderThatName) {
    ASSERT_TRUE(connect("gemini").ok());
    // Recorded as "old-owl": the entry under that name is ours; the current name has none.
    const fs::path settings = url(ToolFile::geminiSettings);
    Json root = jsonOf(settings);
    // The entry keeps its content and changes only its key, so the recorded name is the only thing
    // that leads the disconnect to it. The manifest edit below has to use the same name.
    root["mcpServers"]["old-owl"] = root["mcpServers"]["jev"];
    root["mcpServers"].erase("jev");
    put(settings, root.dump());
    ASSERT_TRUE(s().updateSurfacesManifest([](Json& m) {
        m["surfaces"]["gemini"]["name"] = "old-owl";
        return true;
    }));
    const auto r = disconnect("gemini");
    ASSERT_TRUE(r.ok()) << outcome(r);
    // Two outcomes pass: the settings file is gone, or it remains without any mcpServers map. The
    // existence test comes first so that a missing file is not parsed.
    EXPECT_FALSE(fs::exists(settings) && jsonOf(settings).contains("mcpServers"));
}

// The tools to remove come from two sources: cursor from the manifest's record, gemini from the
// list handed in by the caller. Qwen is in that list but was never connected, so two revocations
// are expected and not three.
TEST_F(Disconnect, TheUninstallRemovesRecordedAndFoundToolsOffTheMainThreadAndRevokesTheirKeys) {
    ASSERT_TRUE(connect("cursor").ok());
    ASSERT_TRUE(connect("gemini").ok());
    const std::string cursorKey = heldKey("cursor");
    // Gemini is no longer recorded, but its files still hold our entry.
    s().files().forgetSurfaceWritten("gemini");
    const std::thread::id mainThread = std::this_thread::get_id();
    // Plain variables are enough here: the callback runs on the main thread, and this test pumps
    // that thread itself.
    bool done = false;
    bool doneOnMain = false;
    s().disconnectForUninstall({"gemini", "qwen"}, [&] {
        done = true;
        doneOnMain = std::this_thread::get_id() == mainThread;
    });
    EXPECT_FALSE(done) << "the removals run on the surface queue";
    ASSERT_TRUE(pumpMainUntil([&] { return done; }));
    EXPECT_TRUE(doneOnMain);
    EXPECT_FALSE(s().files().surfaceEntryPresent("cursor", std::nullopt));
    EXPECT_FALSE(s().files().surfaceEntryPresent("gemini", std::nullopt));
    EXPECT_TRUE(s().recordedSurfaces().empty());
    // The revocations are not awaited; they reach the runtime signed in, one per tool found.
    ASSERT_TRUE(pumpMainUntil([&] { return requestsTo("/revoke-surface").size() == 2; }));
    // A set, because the order in which the two revocations arrive is not fixed. Two requests with
    // two different paths also rule out one tool being revoked twice.
    std::set<std::string> paths;
    for (const auto& q : requestsTo("/revoke-surface")) {
        paths.insert(q["path"].get<std::string>());
        EXPECT_TRUE(q["has_cookie"]);
    }
    EXPECT_EQ(paths, (std::set<std::string>{"/agents/cursor/revoke-surface", "/agents/gemini/revoke-surface"}));
    EXPECT_EQ(mcpStatus(cursorKey), 401);
}

TEST_F(Disconnect, OnTheMainThreadClaudeCodesEntryCheckDoesNotRunItsCommand) {
    jev::test::TempDir bin{"claudebin"};
    jev::test::FakeClaude claude(bin.path());
    jev::test::ScopedToolFolder tools(bin.path());
    claude.answer("get", 0, "jev:\n  URL: http://127.0.0.1:" + std::to_string(server_.mcpPort()) + "/mcp");
    // On the main thread false does not prove that the entry is absent: the command would have
    // listed it, but it was not asked.
    EXPECT_FALSE(s().surfaceConfigPresent("claude-code", std::nullopt));
    EXPECT_TRUE(claude.calls().empty());
    // Off the main thread the same check asks the command.
    bool present = false;
    // The flag is written on the queue's thread and read only after waitUntilIdle has returned,
    // which keeps the two accesses apart.
    s().surfaceQueue().post([&] { present = s().surfaceConfigPresent("claude-code", std::nullopt); });
    s().surfaceQueue().waitUntilIdle();
    EXPECT_TRUE(present);
    // The single call belongs to the check on the queue; the earlier one on the main thread added
    // none.
    EXPECT_EQ(claude.calls().size(), 1u);
}

}  // namespace
}  // namespace jev::surfaces::test
