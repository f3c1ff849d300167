// Tools' hooks installed into a temporary home, the settings files read and written as every writer of tools'
// configuration files does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "app/result.h"
#include "surfaces/writers/hooks.h"
#include "surfaces/shell_quote.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using nlohmann::json;
using jev::SetupRequestError;
using jev::test::readText;
using jev::test::TempDir;
namespace SH = jev::SurfaceHooks;

namespace {

// Gives the permission bits with the setuid, setgid and sticky bits, and 0 when the file cannot be
// read. A missing file therefore fails a comparison with 0755 or 0600 instead of passing
// unnoticed. stat() follows links, so the mode is the target's.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A home and a support folder whose names hold a space and a quote, so quoting mistakes show.
struct HookHome {
    TempDir root{"hookhome"};
    SH::HookContext context;
    // The display name takes the quote and the slug does without, as both end up as arguments in
    // the hook commands. Only the home is created here; a test that writes into the hooks folder
    // before any install has to create it first.
    explicit HookHome(std::string name = "O'Neil", std::string slug = "o-neil") {
        context.home = root / "home";
        context.hooksDir = root / "Jev Domo's support" / "hooks";
        context.resourcesDir = JEV_TEST_RESOURCES_DIR;
        context.apiPort = "9123";
        context.assistantName = std::move(name);
        context.serverName = std::move(slug);
        fs::create_directories(context.home);
    }
    // The optional is dereferenced without a check, so this is only for tools that have a hooks
    // file. For vscode, which has none, it must not be called.
    fs::path settings(const std::string& surface) const { return *SH::surfaceHooksFile(surface, context.home); }
    json read(const std::string& surface) const { return json::parse(readText(settings(surface))); }
    void install(const std::string& surface) const {
        // The tool's name is part of its key, so an environment file that was given another tool's
        // key would be noticed.
        SH::installSurfaceHooks(surface, "key_for-" + surface, context);
    }
};

// The commands of every group of one event, in order.
std::vector<std::string> commandsOf(const json& settings, const std::string& event) {
    std::vector<std::string> out;
    for (const json& group : settings.at("hooks").at(event)) {
        // Groups come in two shapes: most tools wrap their commands in a "hooks" list, while a
        // group of Cursor's holds the command directly. Reading both into one flat list lets a
        // single comparison serve every tool. An event that is missing throws at the at() above.
        if (group.contains("hooks"))
            for (const json& h : group.at("hooks")) out.push_back(h.at("command"));
        else
            out.push_back(group.at("command"));
    }
    return out;
}

// The expected commands are spelled out by hand and not built with shellQuoted(), so a mistake in
// the quoting cannot hide by standing on both sides of the comparison.
TEST(SurfaceHooks, ClaudeCodeGetsEveryEventWithExactlyQuotedCommands) {
    HookHome h;
    h.install("claude-code");
    const std::string d = h.context.hooksDir.string();
    ASSERT_NE(d.find("Jev Domo's support"), std::string::npos);
    // The folder's quote closes the quoted word, is written escaped, and opens it again.
    const std::string qd = "'" + (h.root / "Jev Domo'\\''s support" / "hooks").string();
    // qd opens a quoted word and leaves it open; each use adds the file name and the closing
    // quote. The path to claude-code.env becomes one shell word this way, despite the space and
    // the quote in the folder's name.
    const std::string env = qd + "/claude-code.env'";
    const std::map<std::string, std::vector<std::string>> expected = {
        {"SessionStart", {qd + "/jev-onboard-inject.sh' 'o-neil' 'O'\\''Neil' " + env}},
        {"PreCompact", {qd + "/jev-capture.sh' 'claude-code' " + env}},
        {"Stop", {qd + "/jev-capture.sh' 'claude-code' " + env}},
        {"PreToolUse", {qd + "/jev-wake-gate.sh' " + env, qd + "/jev-hard-rules.sh' " + env}},
        {"UserPromptSubmit", {qd + "/jev-recall-first.sh' 'o-neil' 'O'\\''Neil' " + env}},
    };
    const json settings = h.read("claude-code");
    // The loop below looks only at expected events, so the count is what rules out an extra one.
    ASSERT_EQ(settings.at("hooks").size(), expected.size());
    for (const auto& [event, commands] : expected) {
        SCOPED_TRACE(event);
        EXPECT_EQ(commandsOf(settings, event), commands);
        for (const json& group : settings.at("hooks").at(event)) {
            // The command was compared above and is copied into the expected group. What this adds
            // is the shape: one group for each command, with a type and a command and no other
            // field.
            EXPECT_EQ(group, (json{{"hooks", json::array({{{"type", "command"}, {"command", group["hooks"][0]["command"]}}})}}));
        }
    }
}

TEST(SurfaceHooks, EveryToolGetsItsOwnEventTable) {
    // Script names per event, in order; the full commands are checked for Claude Code above.
    struct Case {
        std::string surface;
        std::map<std::string, std::vector<std::string>> events;
    };
    // Tools name the same moment differently, and that is what the table fixes: recall runs on
    // UserPromptSubmit for Claude Code, Codex and Qwen but on BeforeAgent for Gemini, and Cursor
    // has no recall at all. The two PreToolUse scripts belong to Claude Code alone.
    const std::vector<Case> cases = {
        {"claude-code",
         {{"SessionStart", {"jev-onboard-inject.sh"}},
          {"PreCompact", {"jev-capture.sh"}},
          {"Stop", {"jev-capture.sh"}},
          {"PreToolUse", {"jev-wake-gate.sh", "jev-hard-rules.sh"}},
          {"UserPromptSubmit", {"jev-recall-first.sh"}}}},
        {"codex",
         {{"SessionStart", {"jev-onboard-inject.sh"}},
          {"PreCompact", {"jev-capture.sh"}},
          {"Stop", {"jev-capture.sh"}},
          {"UserPromptSubmit", {"jev-recall-first.sh"}}}},
        {"gemini",
         {{"SessionStart", {"jev-onboard-inject.sh"}},
          {"AfterAgent", {"jev-capture.sh"}},
          {"SessionEnd", {"jev-capture.sh"}},
          {"PreCompress", {"jev-capture.sh"}},
          {"BeforeAgent", {"jev-recall-first.sh"}}}},
        {"qwen",
         {{"SessionStart", {"jev-onboard-inject.sh"}},
          {"Stop", {"jev-capture.sh"}},
          {"PreCompact", {"jev-capture.sh"}},
          {"SessionEnd", {"jev-capture.sh"}},
          {"UserPromptSubmit", {"jev-recall-first.sh"}}}},
        {"cursor", {{"sessionStart", {"jev-onboard-inject.sh"}}, {"stop", {"jev-capture.sh"}}, {"preCompact", {"jev-capture.sh"}}}},
    };
    // One home serves every tool in turn, so they share the hooks folder and its scripts, while
    // each has its own settings file and environment file.
    HookHome h;
    const std::map<std::string, std::string> files = {{"claude-code", ".claude/settings.json"},
                                                      {"codex", ".codex/hooks.json"},
                                                      {"gemini", ".gemini/settings.json"},
                                                      {"qwen", ".qwen/settings.json"},
                                                      {"cursor", ".cursor/hooks.json"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surface);
        h.install(c.surface);
        EXPECT_EQ(h.settings(c.surface), h.context.home / files.at(c.surface));
        const json settings = h.read(c.surface);
        ASSERT_EQ(settings.at("hooks").size(), c.events.size());
        const std::string env = jev::shellQuoted(SH::hookEnvFile(h.context.hooksDir, c.surface).string());
        for (const auto& [event, scripts] : c.events) {
            SCOPED_TRACE(event);
            auto commands = commandsOf(settings, event);
            ASSERT_EQ(commands.size(), scripts.size());
            for (std::size_t i = 0; i < scripts.size(); ++i) {
                // The slash before the name and the quote after it make this a match of the whole
                // file name, not of a part of a longer one.
                EXPECT_NE(commands[i].find("/" + scripts[i] + "'"), std::string::npos) << commands[i];
                // The environment file is the last argument of each command, after whatever else
                // the script takes.
                EXPECT_TRUE(commands[i].ends_with(" " + env)) << commands[i];
            }
            // Cursor's groups are the command itself; the others wrap it in a "hooks" list. No group has a matcher.
            for (const json& group : settings.at("hooks").at(event)) {
                EXPECT_EQ(group.contains("command"), c.surface == "cursor");
                EXPECT_FALSE(group.contains("matcher"));
            }
        }
        EXPECT_EQ(settings.contains("version"), c.surface == "cursor");
        // The file ends right after the key, without a newline, and the port is the one from the
        // context. It is read after each install, before the next tool's turn.
        EXPECT_EQ(readText(SH::hookEnvFile(h.context.hooksDir, c.surface)),
                  "JEV_API_URL=http://127.0.0.1:9123\nJEV_API_KEY=key_for-" + c.surface);
    }
    for (auto name : SH::bundledHookFiles) {
        EXPECT_EQ(modeOf(h.context.hooksDir / name), 0755u) << name;
        EXPECT_EQ(readText(h.context.hooksDir / name), readText(fs::path(JEV_TEST_RESOURCES_DIR) / "jev-hooks" / name));
    }
    // A tool without hooks is told by no settings path and an empty list of entries, not by an
    // error.
    EXPECT_EQ(SH::surfaceHooksFile("vscode", h.context.home), std::nullopt);
    EXPECT_TRUE(SH::buildHookEntries("vscode", h.context).empty());
}

TEST(SurfaceHooks, ReinstallingKeepsTheOperatorsGroupsAheadAndOursOnce) {
    HookHome h;
    const json operatorGroup = {{"hooks", json::array({{{"type", "command"}, {"command", "say done"}}})}};
    // The operator has a group under Stop, where ours is added too, and one under Notification,
    // where we have none. The first shows the order, the second that other events are left as they
    // are.
    const json before = {{"model", "opus"},
                         {"hooks", {{"Stop", json::array({operatorGroup})}, {"Notification", json::array({operatorGroup})}}}};
    fs::create_directories(h.settings("claude-code").parent_path());
    std::ofstream(h.settings("claude-code")) << before.dump();

    h.install("claude-code");
    const std::string once = readText(h.settings("claude-code"));
    h.install("claude-code");
    // The second install must give the same bytes, so our entries are replaced and not added
    // again, and the layout of the file stays stable as well.
    EXPECT_EQ(readText(h.settings("claude-code")), once);

    const json settings = json::parse(once);
    EXPECT_EQ(settings.at("model"), "opus");
    EXPECT_EQ(settings.at("hooks").at("Notification"), json::array({operatorGroup}));
    const json& stop = settings.at("hooks").at("Stop");
    ASSERT_EQ(stop.size(), 2u);
    EXPECT_EQ(stop[0], operatorGroup);
    EXPECT_NE(stop[1]["hooks"][0]["command"].get<std::string>().find("jev-capture.sh"), std::string::npos);

    // A rename changes the words of our commands; the new ones replace the old, still after the operator's.
    HookHome renamed("Ada", "ada");
    renamed.context.hooksDir = h.context.hooksDir;
    renamed.context.home = h.context.home;
    renamed.install("claude-code");
    const json after = renamed.read("claude-code");
    ASSERT_EQ(after.at("hooks").at("UserPromptSubmit").size(), 1u);
    EXPECT_NE(commandsOf(after, "UserPromptSubmit")[0].find("'ada' 'Ada'"), std::string::npos);
    EXPECT_EQ(after.at("hooks").at("Stop")[0], operatorGroup);

    // Taking the hooks out leaves only the operator's.
    SH::removeSurfaceHooks("claude-code", h.context);
    const json removed = h.read("claude-code");
    // Compared as a whole, so the events that held nothing but our groups have to be gone, not
    // left behind as empty lists.
    EXPECT_EQ(removed.at("hooks"), (json{{"Stop", json::array({operatorGroup})}, {"Notification", json::array({operatorGroup})}}));
    EXPECT_EQ(removed.at("model"), "opus");
}

TEST(SurfaceHooks, TheWholeRemovalFindsOurGroupsUnderAFolderWhoseNameHoldsAQuote) {
    // The hooks folder is "Jev Domo's support/hooks": our commands carry it quoted, the quote written '\''.
    const json operatorGroup = {{"hooks", json::array({{{"type", "command"}, {"command", "say done"}}})}};
    const struct {
        const char* surface;
        json before;  // the operator's settings before our hooks went in
        // A rewritten file still holds something of the operator's, and an emptied one held
        // nothing else. For gemini the whole "hooks" object goes, since it came with us and is
        // empty afterwards; the theme stays.
        SH::HooksTakenOut::Kind kind;
        json after;  // what is left (for a rewritten file)
    } cases[] = {
        {"claude-code", {{"model", "opus"}, {"hooks", {{"Stop", json::array({operatorGroup})}}}},
         SH::HooksTakenOut::Kind::rewritten, {{"model", "opus"}, {"hooks", {{"Stop", json::array({operatorGroup})}}}}},
        {"gemini", {{"theme", "Default"}}, SH::HooksTakenOut::Kind::rewritten, {{"theme", "Default"}}},
        // Cursor's file gains its "version" with our hooks: left with only that, it is ours to empty.
        {"cursor", json::object(), SH::HooksTakenOut::Kind::emptied, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surface);
        HookHome h;
        fs::create_directories(h.settings(c.surface).parent_path());
        std::ofstream(h.settings(c.surface)) << c.before.dump();
        h.install(c.surface);
        // The bytes come from a real install, so the way commands are written and the way they are
        // found again are tested against each other, with the quoted folder name in between.
        const std::string bytes = readText(h.settings(c.surface));
        const SH::HooksTakenOut out = SH::settingsBytesWithoutHooks(bytes, c.surface, h.context.hooksDir, h.settings(c.surface));
        EXPECT_EQ(out.kind, c.kind);
        if (c.kind == SH::HooksTakenOut::Kind::rewritten) EXPECT_EQ(json::parse(out.bytes), c.after);
        // Nothing of ours left: the same bytes again change nothing.
        if (c.kind == SH::HooksTakenOut::Kind::rewritten)
            EXPECT_EQ(SH::settingsBytesWithoutHooks(out.bytes, c.surface, h.context.hooksDir, h.settings(c.surface)).kind,
                      SH::HooksTakenOut::Kind::unchanged);
    }
}

// Each row breaks the expected shape at another depth: the event's value, an element of its list,
// and "hooks" itself. The sentence names the place that was wrong, and the file must come out with
// the bytes it had.
TEST(SurfaceHooks, AnEventThatIsNotAnArrayOfGroupsIsRefusedAndNothingIsWritten) {
    struct Case {
        const char* what;
        json hooks;
        std::string sentenceTail;
    } cases[] = {
        {"a text for Stop", {{"Stop", "echo hi"}}, " because hooks.Stop is not an array of hook groups. Jev left it unchanged."},
        {"a list holding a text", {{"PreCompact", json::array({"echo hi"})}},
         " because hooks.PreCompact is not an array of hook groups. Jev left it unchanged."},
        {"hooks itself a list", json::array(), " because hooks is not an object. Jev left it unchanged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HookHome h;
        fs::create_directories(h.settings("claude-code").parent_path());
        const std::string before = json{{"hooks", c.hooks}}.dump();
        std::ofstream(h.settings("claude-code")) << before;
        try {
            h.install("claude-code");
            // Reached only when install() returns normally; without it a missing refusal would
            // pass. An error of another type is not caught here and fails the test too.
            ADD_FAILURE() << "no refusal";
        } catch (const SetupRequestError& e) {
            EXPECT_EQ(e.message, "Cannot safely update " + h.settings("claude-code").string() + c.sentenceTail);
        }
        EXPECT_EQ(readText(h.settings("claude-code")), before);
    }
}

TEST(SurfaceHooks, AToolWhoseCaptureIsStoppedGetsNothingAndTheLaunchPassLeavesIt) {
    HookHome h;
    // Stopping the capture keeps the whole tool out, not just its capture script: install()
    // returns without an error and writes neither the settings nor the environment file with the
    // key.
    h.context.captureStopped = {"codex"};
    h.install("codex");
    EXPECT_FALSE(fs::exists(h.settings("codex")));
    EXPECT_FALSE(fs::exists(SH::hookEnvFile(h.context.hooksDir, "codex")));

    // Stale entries of a stopped tool stay as they are at launch.
    const std::string stale =
        json{{"hooks", {{"Stop", json::array({{{"hooks", json::array({{{"type", "command"},
                                                                      {"command", "'" + (h.context.hooksDir / "jev-capture.sh").string() + "' 'codex'"}}})}}})}}}}
            .dump();
    fs::create_directories(h.settings("codex").parent_path());
    std::ofstream(h.settings("codex")) << stale;
    fs::create_directories(h.context.hooksDir);
    // A key is on hand here, so the launch pass has all it needs for a rewrite. If the entries
    // stay as they are, it is because the tool is stopped.
    std::ofstream(SH::hookEnvFile(h.context.hooksDir, "codex")) << "JEV_API_URL=http://127.0.0.1:1\nJEV_API_KEY=k";
    SH::rewriteStaleHookEntries(h.context);
    EXPECT_EQ(readText(h.settings("codex")), stale);
}

// A port has to be a whole number from 1 to 65535, and anything else gives way to 8111. "80x" is
// not cut down to 80, 70000 is too large, and 65535 just fits. The text with a line break would
// otherwise have put a second JEV_API_KEY line into the file.
TEST(SurfaceHooks, TheEnvironmentFileIsTwoLinesAt0600WithAPortNumberOnly) {
    struct Case {
        std::optional<std::string> port;
        std::string written;
    } cases[] = {
        {"9123", "9123"},     {std::nullopt, "8111"}, {"", "8111"},         {"80x", "8111"},
        {"70000", "8111"},    {"0", "8111"},          {"1;touch x", "8111"}, {"12\nJEV_API_KEY=stolen", "8111"},
        {"65535", "65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port.value_or("(none)"));
        HookHome h;
        h.context.apiPort = c.port;
        fs::create_directories(h.context.hooksDir);
        SH::writeHookEnv("gemini", "Ab_9-z", h.context);
        const fs::path env = SH::hookEnvFile(h.context.hooksDir, "gemini");
        EXPECT_EQ(env.filename(), "gemini.env");
        EXPECT_EQ(readText(env), "JEV_API_URL=http://127.0.0.1:" + c.written + "\nJEV_API_KEY=Ab_9-z");
        // The file holds the tool's key, so only its owner may read or write it.
        EXPECT_EQ(modeOf(env), 0600u);
        // The key is read back through the function that the hooks' own code offers for it, so the
        // format written and the format understood cannot drift apart.
        EXPECT_EQ(SH::hookEnvToken("gemini", h.context), "Ab_9-z");
    }
    // The accepted key above, Ab_9-z, has letters, digits, an underscore and a hyphen. The keys
    // here are empty or hold something else: white space, a line break, the signs + / = or a
    // letter outside ASCII. Each is refused before an environment file exists.
    for (const std::string key : {"", "has space", "line\nbreak", "plus+", "a/b", "x=y", "caf\xc3\xa9"}) {
        HookHome h;
        fs::create_directories(h.context.hooksDir);
        try {
            SH::writeHookEnv("gemini", key, h.context);
            ADD_FAILURE() << "accepted " << key;
        } catch (const SetupRequestError& e) {
            EXPECT_EQ(e.message, "Jev refused a malformed surface key; no client configuration was changed");
        }
        EXPECT_FALSE(fs::exists(SH::hookEnvFile(h.context.hooksDir, "gemini")));
    }
}

TEST(SurfaceHooks, CursorGainsAVersionOnlyWhenItHasNone) {
    for (const json& before : {json::object(), json{{"version", 3}}}) {
        HookHome h;
        fs::create_directories(h.settings("cursor").parent_path());
        std::ofstream(h.settings("cursor")) << before.dump();
        h.install("cursor");
        // value() gives 1 for the empty object and 3 for the file that already had a version, so
        // the expectation reads: 1 is added where there was none, and a version that stands there
        // is kept.
        EXPECT_EQ(h.read("cursor").at("version"), before.value("version", 1));
    }
}

// Being stale takes three things: the command begins with a quote, it lies in our hooks folder,
// and it lacks the environment file. Each of the rows that is not stale misses one of them, except
// for the hard-rules script, which does not count as stale although it is named without the file.
TEST(SurfaceHooks, OnlyCurrentCommandsWithoutTheEnvironmentFileAreStale) {
    HookHome h;
    const std::string d = h.context.hooksDir.string();
    const std::string env = SH::hookEnvFile(h.context.hooksDir, "claude-code").string();
    // Builds settings with one Stop group around the given command, so the rows differ in nothing
    // but that command.
    auto settingsWith = [](const std::string& command) {
        return json{{"hooks", {{"Stop", json::array({{{"hooks", json::array({{{"type", "command"}, {"command", command}}})}}})}}}};
    };
    struct Case {
        const char* what;
        std::string command;
        bool stale;
    } cases[] = {
        {"quoted, in the folder, no env file", jev::shellQuoted(d + "/jev-capture.sh") + " 'claude-code'", true},
        {"quoted, with the env file", jev::shellQuoted(d + "/jev-capture.sh") + " 'claude-code' " + jev::shellQuoted(env), false},
        {"hard rules alone", jev::shellQuoted(d + "/jev-hard-rules.sh"), false},
        {"not beginning with a quote", jev::shellQuoted(d + "/jev-capture.sh").substr(1) + " 'claude-code'", false},
        {"someone else's", "'/usr/bin/notify' 'done'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SH::hookEntriesStale(settingsWith(c.command), "claude-code", h.context.hooksDir), c.stale);
    }

    // The launch pass rewrites a stale tool with the key from its environment file, and logs it.
    fs::create_directories(h.settings("claude-code").parent_path());
    std::ofstream(h.settings("claude-code")) << settingsWith(cases[0].command).dump();
    fs::create_directories(h.context.hooksDir);
    // The old port and the key are told apart by the rewrite: port 1 gives way to the context's
    // 9123, while kept-key is carried over, as this file is where the launch pass gets the key
    // from.
    std::ofstream(SH::hookEnvFile(h.context.hooksDir, "claude-code")) << "JEV_API_URL=http://127.0.0.1:1\nJEV_API_KEY=kept-key";
    jev::LogCapture log;
    SH::rewriteStaleHookEntries(h.context);
    EXPECT_TRUE(log.contains("[hooks] claude-code: rewrote hook entries written without the env file"));
    const json settings = h.read("claude-code");
    EXPECT_FALSE(SH::hookEntriesStale(settings, "claude-code", h.context.hooksDir));
    // The stale command was replaced and not joined by a second one, which would have run the
    // capture twice at each Stop.
    EXPECT_EQ(commandsOf(settings, "Stop").size(), 1u);
    EXPECT_EQ(readText(SH::hookEnvFile(h.context.hooksDir, "claude-code")),
              "JEV_API_URL=http://127.0.0.1:9123\nJEV_API_KEY=kept-key");
}

TEST(SurfaceHooks, AMissingBundledScriptFailsBeforeTheToolsFileIsTouched) {
    HookHome h;
    TempDir resources("hookres");
    for (auto name : SH::bundledHookFiles)
        if (name != "jev-wake-gate.sh") resources.write(fs::path("jev-hooks") / name, "#!/bin/bash\n");
    h.context.resourcesDir = resources.path();
    fs::create_directories(h.settings("claude-code").parent_path());
    std::ofstream(h.settings("claude-code")) << "{}";
    try {
        h.install("claude-code");
        ADD_FAILURE() << "no failure";
    } catch (const SetupRequestError& e) {
        EXPECT_EQ(e.message, "Jev's bundled hook jev-wake-gate.sh is missing");
    }
    // The order of the work is what counts: the scripts come before the settings, so a failed
    // install does not leave the tool with commands that point to a script that is not there.
    EXPECT_EQ(readText(h.settings("claude-code")), "{}");

    // Without a resources folder the sentence is another one: it speaks of the resources as a
    // whole, since no single script could be looked for.
    h.context.resourcesDir.clear();
    try {
        h.install("claude-code");
        ADD_FAILURE() << "no failure";
    } catch (const SetupRequestError& e) {
        EXPECT_EQ(e.message, "Jev's bundled hook resources could not be found");
    }
}

TEST(SurfaceHooks, InstallingTheScriptsRemovesTheRetiredOptOutFiles) {
    HookHome h;
    fs::create_directories(h.context.hooksDir);
    // The two retired files lie in different places, one among our scripts and one in Claude
    // Code's folder in the home. Installing the shared scripts clears both, without any tool's
    // hooks being installed.
    std::ofstream(h.context.hooksDir / "_kept_out.py") << "x";
    fs::create_directories(h.context.home / ".claude");
    std::ofstream(h.context.home / ".claude" / "jev-kept-out") << "x";
    SH::installSharedHookScripts(h.context);
    EXPECT_FALSE(fs::exists(h.context.hooksDir / "_kept_out.py"));
    EXPECT_FALSE(fs::exists(h.context.home / ".claude" / "jev-kept-out"));
}

}  // namespace
