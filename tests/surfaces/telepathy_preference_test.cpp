// The Telepathy preference: the pure rules (what a read applies, the timeout and its receipt) as tables, the
// timeout step on real files, and the sync and the saves of the surfaces service against the real runtime on
// loopback with the manual clock.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"
#include "surfaces/surfaces.h"
#include "surfaces/telepathy_preference.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
namespace TP = TelepathyPreference;

TEST(TelepathySync, AppliesOnlyAFreshValueThatDiffersFromTheAppliedOne) {
    const Json on = {{"surfaces", {{"claude-code", true}, {"codex", false}}}};
    // The surfaces object is there but does not mention claude-code, which is a different case
    // from having no surfaces object at all.
    const Json notListed = {{"surfaces", {{"codex", true}}}};
    // The two counters are the save generation noted when the read began and the one at its
    // answer. An empty "applied" means nothing was applied yet, and an empty "apply" means there
    // is nothing to do.
    struct Case {
        const char* what;
        int noted, generation;
        std::optional<Json> reply;
        std::optional<bool> applied;
        std::optional<bool> apply;
    };
    // A listed value counts when it is Boolean and differs from the applied one. A missing
    // claude-code key reads as false, so with true applied it yields false. A reply without a
    // proper surfaces object, or with the text "true", says nothing and leaves things as they are.
    const Case cases[] = {
        {"first read applies", 0, 0, on, std::nullopt, true},
        {"same value as applied", 0, 0, on, true, std::nullopt},
        {"a save started meanwhile", 0, 1, on, std::nullopt, std::nullopt},
        {"a failed read", 0, 0, std::nullopt, false, std::nullopt},
        {"not listed switches off", 0, 0, notListed, true, false},
        {"surfaces not an object", 0, 0, Json{{"surfaces", Json::array()}}, true, std::nullopt},
        {"a value that is not Boolean", 0, 0, Json{{"surfaces", {{"claude-code", "true"}}}}, false, std::nullopt},
        {"no surfaces", 0, 0, Json::object(), true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TP::syncApply(c.noted, c.generation, c.reply, c.applied), c.apply);
    }
}

TEST(TelepathySync, WaitsSixtySecondsAndForAnythingInFlight) {
    // A fixed moment far from the epoch, so that a default time point, used for "never read", lies
    // much more than a minute back.
    const auto t0 = TP::Clock::time_point(std::chrono::seconds(1'800'000'000));
    struct Case {
        bool syncBusy, settingBusy;
        double since;
        bool due;
    };
    // The limit is inclusive: 60 seconds is due and 59.9 is not. A sync or a save in flight blocks
    // the read even after 600 seconds.
    const Case cases[] = {{false, false, 60, true}, {false, false, 59.9, false}, {true, false, 600, false},
                          {false, true, 600, false}};
    for (const Case& c : cases) {
        const auto now = t0 + std::chrono::duration_cast<TP::Clock::duration>(std::chrono::duration<double>(c.since));
        EXPECT_EQ(TP::syncDue(c.syncBusy, c.settingBusy, t0, now), c.due) << c.since;
    }
    EXPECT_TRUE(TP::syncDue(false, false, TP::Clock::time_point{}, t0));  // the distant past at first
}

TEST(TelepathyTimeout, SetsFourHoursAndPutsBackWhatItFound) {
    // The entry and the receipt are given as they stand before and after the call. "changed" is
    // the function's return value, and "receiptWritten" tells whether the receipt has something
    // new to save.
    struct Case {
        const char* what;
        bool on;
        Json entry, receipt;
        Json entryAfter, receiptAfter;
        bool changed, receiptWritten;
    };
    const Json ours = {{"url", "u"}};
    // Four hours are 4 * 60 * 60 * 1000 = 14400000 milliseconds. On the way back, a receipt with
    // null means there was no timeout, so it is removed, while a receipt without the key proves
    // nothing and the entry stays. A timeout of 90000 is not the value we set, so it is kept too.
    const Case cases[] = {
        {"on without a timeout saves null", true, ours, Json::object(), {{"url", "u"}, {"timeout", 14400000}},
         {{"jev_server_timeout", nullptr}}, true, true},
        {"on keeps the first saved value", true, {{"url", "u"}, {"timeout", 14400000}}, {{"jev_server_timeout", 5000}},
         {{"url", "u"}, {"timeout", 14400000}}, {{"jev_server_timeout", 5000}}, true, false},
        {"on saves the operator's value", true, {{"url", "u"}, {"timeout", 30000}}, Json::object(),
         {{"url", "u"}, {"timeout", 14400000}}, {{"jev_server_timeout", 30000}}, true, true},
        {"off removes it when nothing was there", false, {{"url", "u"}, {"timeout", 14400000}},
         {{"jev_server_timeout", nullptr}}, ours, {{"jev_server_timeout", nullptr}}, true, false},
        {"off restores the saved value", false, {{"url", "u"}, {"timeout", 14400000}}, {{"jev_server_timeout", 30000}},
         {{"url", "u"}, {"timeout", 30000}}, {{"jev_server_timeout", 30000}}, true, false},
        {"off leaves a value changed meanwhile", false, {{"url", "u"}, {"timeout", 90000}},
         {{"jev_server_timeout", nullptr}}, {{"url", "u"}, {"timeout", 90000}}, {{"jev_server_timeout", nullptr}},
         false, false},
        {"off without a saved value", false, {{"url", "u"}, {"timeout", 14400000}}, Json::object(),
         {{"url", "u"}, {"timeout", 14400000}}, Json::object(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // switchTimeout edits both objects in place, so each case works on copies of its constant
        // values.
        Json entry = c.entry, receipt = c.receipt;
        // Starts as true so that the rows expecting false show that the function sets the flag
        // itself.
        bool receiptWritten = true;
        EXPECT_EQ(TP::switchTimeout(c.on, entry, receipt, receiptWritten), c.changed);
        EXPECT_EQ(entry, c.entryAfter);
        EXPECT_EQ(receipt, c.receiptAfter);
        EXPECT_EQ(receiptWritten, c.receiptWritten);
    }
}

// Runs the timeout step on a real .claude.json and a real receipt in a scratch folder. What counts
// as our entry is decided by a small predicate in run(), which compares the address.
class TelepathyTimeoutFiles : public Scratch {
protected:
    fs::path claudeJson() const { return root_ / ".claude.json"; }
    fs::path receipt() const { return root_ / "hooks" / "telepathy-host-settings.json"; }
    void write(const fs::path& path, const std::string& text) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    void run(bool on) const {
        fs::create_directories(receipt().parent_path());  // the settings switch makes the hooks folder first
        // The predicate gets a pointer and checks it for null. It also checks for an object before
        // value(), because value() throws on any other JSON type.
        TP::configureTelepathyTimeout(on, claudeJson(), receipt(), "jev", [](const Json* entry) {
            return entry && entry->is_object() && entry->value("url", "") == "http://127.0.0.1:8211/mcp";
        });
    }
};

TEST_F(TelepathyTimeoutFiles, GivesOnlyOurEntryTheTimeoutWithACompactPrivateReceipt) {
    // The second server and the theme are there to show up any change outside our own entry.
    write(claudeJson(), R"({"mcpServers":{"jev":{"type":"http","url":"http://127.0.0.1:8211/mcp"},"other":{"url":"x"}},"theme":"dark"})");
    run(true);
    const Json after = Json::parse(bytesOf(claudeJson()));
    EXPECT_EQ(after["mcpServers"]["jev"]["timeout"], 14400000);
    EXPECT_FALSE(after["mcpServers"]["other"].contains("timeout"));
    EXPECT_EQ(after["theme"], "dark");
    // The exact bytes prove the compact form, and the null records that our entry had no timeout
    // before.
    EXPECT_EQ(bytesOf(receipt()), R"({"jev_server_timeout":null})");
    EXPECT_EQ(modeOf(receipt()), 0600u);
    run(false);
    // The null in the receipt means the key is taken away again, not set to null.
    EXPECT_FALSE(Json::parse(bytesOf(claudeJson()))["mcpServers"]["jev"].contains("timeout"));
}

TEST_F(TelepathyTimeoutFiles, NeverTouchesAnotherProgramsEntryOrAMissingFile) {
    // Without a .claude.json there is nothing to give a timeout to, so neither that file nor a
    // receipt may appear.
    run(true);
    EXPECT_FALSE(present(claudeJson()));
    EXPECT_FALSE(present(receipt()));
    // The entry has our name but starts another program, so the predicate turns it down.
    const std::string foreign = R"({"mcpServers":{"jev":{"command":"/opt/other/jev"}}})";
    write(claudeJson(), foreign);
    run(true);
    EXPECT_EQ(bytesOf(claudeJson()), foreign);
    // A receipt here would claim that a timeout was saved, though the entry was never changed.
    EXPECT_FALSE(present(receipt()));
}

TEST_F(TelepathyTimeoutFiles, AFileThatIsNotJsonFailsTheStep) {
    write(claudeJson(), "{not json");
    EXPECT_NE(sentenceOf([&] { run(true); }), "no error");
    // The file has to be parsed before the receipt is written, so a failed run leaves nothing for
    // a later switch-off to act on.
    EXPECT_FALSE(present(receipt()));
}

// The service against the real runtime: Claude Code recorded, our entry in ~/.claude.json.
class TelepathyService : public ::testing::Test {
protected:
    // Declared before the application, so the server is started first and is still there while the
    // application is taken down.
    jev::test::RuntimeServer server_;
    jev::test::AppFixture fx_;

    // The server's port has to be in the deploy env before the folder is handed to the
    // application, and the login cookie goes into the session so that requests are signed in. No
    // MCP port is set, so the service expects 8211, which is the address of the entry written here
    // and what makes that entry ours.
    void SetUp() override {
        fx_.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(server_.apiPort()) + "\n");
        fx_.make();
        fx_.app->supportFiles().setDeployDir(fx_.deploy());
        fx_.app->session().setSessionCookieHeader(server_.login());
        fs::create_directories(fx_.home());
        std::ofstream(fx_.home() / ".claude.json")
            << R"({"mcpServers":{"jev":{"type":"http","url":"http://127.0.0.1:8211/mcp"}}})";
    }
    Surfaces& s() { return dynamic_cast<Surfaces&>(fx_.app->surfaces()); }
    // Puts Claude Code into the manifest. The sync sends no request without this record.
    void recordClaudeCode() {
        ASSERT_TRUE(s().updateSurfacesManifest([](Json& m) {
            m["surfaces"]["claude-code"] = {{"server_name", "jev"}};
            return true;
        }));
    }
    // Compares the full path, so requests to the preferences and to the claude-code path beneath
    // them are counted apart.
    int requestsTo(const std::string& method, const std::string& path) const {
        int n = 0;
        for (const auto& r : server_.requests())
            if (r.value("method", "") == method && r.value("path", "") == path) ++n;
        return n;
    }
    // Waits on both sides. The busy flag is watched while the main loop is pumped, file work may
    // still sit on the surface queue, and the short pump at the end lets the main loop handle what
    // that work sent back.
    void waitSyncIdle() {
        ASSERT_TRUE(pumpMainUntil([&] { return !s().state().telepathySyncBusy; }));
        s().surfaceQueue().waitUntilIdle();
        pumpMainUntil([&] { return !s().state().telepathySyncBusy; }, std::chrono::milliseconds(50));
    }
    using Outcome = std::optional<std::optional<SetupRequestError>>;
    // Starts a save; the outcome lands in `out`.
    void save(bool on, Outcome& out) {
        // The outer optional stays empty until the answer comes, and an empty inner one then means
        // success. The variable is captured by reference, so it has to outlive the save.
        s().setTelepathy(on, [&out](const std::optional<SetupRequestError>& e) { out = e; });
    }
    // After the answer it also waits up to five seconds for the busy flag to drop, because a save
    // started while the flag is up would be refused.
    void waitFor(const Outcome& out) {
        ASSERT_TRUE(pumpMainUntil([&] { return out.has_value(); }));
        pumpMainUntil([&] { return !s().state().telepathySettingBusy; }, std::chrono::seconds(5));
    }
    // Returns the value as JSON text, so the string 1 comes back as "\"1\"" with its quotes. A
    // missing file, text that does not parse and a missing key each give an empty string.
    std::string envValue(const std::string& key) const {
        std::ifstream in(fx_.home() / ".claude/settings.json");
        if (!in) return "";
        const Json settings = Json::parse(in, nullptr, false);
        return settings.contains("env") && settings["env"].contains(key) ? settings["env"][key].dump() : "";
    }
    // Reads the file again at every call, so a check sees what the last step left on disk.
    Json ourEntry() const {
        std::ifstream in(fx_.home() / ".claude.json");
        return Json::parse(in)["mcpServers"]["jev"];
    }
    const std::string kPath = TP::kPreferencesPath;
};

TEST_F(TelepathyService, AsksNothingWhileClaudeCodeIsNotConnected) {
    s().syncTelepathyPreference();
    // Two minutes is past the sixty second limit, so the second call is not held back by time. The
    // missing record is what keeps it from asking.
    fx_.scheduler.advance(120);
    s().syncTelepathyPreference();
    EXPECT_EQ(requestsTo("GET", kPath), 0);
    EXPECT_FALSE(s().state().telepathySyncBusy);
}

TEST_F(TelepathyService, ReadsAtMostEverySixtySecondsAndAppliesTheRuntimesValue) {
    recordClaudeCode();
    // Sets the preference straight on the runtime and not through the service, which therefore can
    // learn of it just by reading.
    ASSERT_EQ(server_.request("PUT", kPath + "/claude-code", R"({"enabled":true})",
                              {{"Content-Type", "application/json"}, {"Cookie", server_.login()}})
                  .status,
              200);
    s().syncTelepathyPreference();
    waitSyncIdle();
    EXPECT_EQ(requestsTo("GET", kPath), 1);
    EXPECT_EQ(s().state().telepathyApplied, true);
    EXPECT_EQ(envValue("CLAUDE_AUTO_BACKGROUND_TASKS"), "\"1\"");
    // Applying the value covers both places: the env in Claude Code's settings and the timeout of
    // our server entry.
    EXPECT_EQ(ourEntry()["timeout"], 14400000);

    // 59 seconds after the first read the next one is not due, so the count stays at one. The
    // single second added further down makes it exactly 60.
    fx_.scheduler.advance(59);
    s().syncTelepathyPreference();
    EXPECT_EQ(requestsTo("GET", kPath), 1);

    // The runtime's value changed elsewhere: the next read after the minute switches the settings off.
    ASSERT_EQ(server_.request("PUT", kPath + "/claude-code", R"({"enabled":false})",
                              {{"Content-Type", "application/json"}, {"Cookie", server_.login()}})
                  .status,
              200);
    fx_.scheduler.advance(1);
    s().syncTelepathyPreference();
    waitSyncIdle();
    EXPECT_EQ(requestsTo("GET", kPath), 2);
    EXPECT_EQ(s().state().telepathyApplied, false);
    // Nothing was set before the service switched the settings on, so switching off removes the
    // key and does not store a zero.
    EXPECT_EQ(envValue("CLAUDE_AUTO_BACKGROUND_TASKS"), "");
    EXPECT_FALSE(ourEntry().contains("timeout"));
}

TEST_F(TelepathyService, AReadAnsweredAfterASaveIsIgnored) {
    recordClaudeCode();
    // The read is held back and then says "off"; the save in between says "on".
    server_.control({{"faults", Json::array({{{"path", kPath},
                                              {"method", "GET"},
                                              {"delay_ms", 1500},
                                              {"status", 200},
                                              {"body", R"({"surfaces":{"claude-code":false}})"}}})}});
    // The read starts first and notes the save generation at that moment. Its answer is held for
    // 1500 milliseconds, which leaves room for the save below to raise the generation.
    s().syncTelepathyPreference();
    Outcome out;
    save(true, out);
    waitFor(out);
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->has_value()) << (*out)->description();
    // The late "off" has to arrive before the checks, or they would pass without having met it.
    waitSyncIdle();
    // The discarded answer does not lead to another read straight away.
    EXPECT_EQ(requestsTo("GET", kPath), 1);
    EXPECT_EQ(s().state().telepathyApplied, true);
    EXPECT_EQ(envValue("CLAUDE_AUTO_BACKGROUND_TASKS"), "\"1\"");
    // The service's state, the settings file and the runtime must agree on "on". An applied stale
    // answer would have switched the first two off.
    EXPECT_EQ(server_.request("GET", kPath, "", {{"Cookie", server_.login()}}).json()["surfaces"]["claude-code"], true);
}

TEST_F(TelepathyService, ASecondSaveInFlightIsRefusedAndTheMemorySwitchOffOnlyLogsIt) {
    // The delay keeps the first save in flight while the next two attempts are made.
    server_.control({{"faults", Json::array({{{"path", kPath + "/claude-code"}, {"method", "PUT"}, {"delay_ms", 800}}})}});
    Outcome first, second;
    save(true, first);
    save(false, second);
    // No loop is pumped between the call and this check, so the refusal must reach the callback
    // before setTelepathy returns.
    ASSERT_TRUE(second.has_value());  // answered at once
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ((*second)->description(), "A Telepathy setting is already being saved.");
    EXPECT_FALSE((*second)->timedOut);
    LogCapture log;
    // This call takes no callback, so the log is the place where its refusal can be seen.
    s().switchTelepathyOffForMemory();
    EXPECT_TRUE(log.contains("[persona] telepathy not switched off: A Telepathy setting is already being saved."));
    waitFor(first);
    EXPECT_FALSE(first->has_value());
    // One request in total: the two refused attempts were stopped before anything was sent to the
    // runtime.
    EXPECT_EQ(requestsTo("PUT", kPath + "/claude-code"), 1);
    EXPECT_EQ(s().state().telepathyApplied, true);
}

TEST_F(TelepathyService, ARefusedSaveTouchesNoFileAndALocalFailureAsksForARetry) {
    // The runtime is asked first and the local files follow. With a 503 the second half must not
    // happen.
    server_.control({{"faults", Json::array({{{"path", kPath + "/claude-code"}, {"method", "PUT"}, {"status", 503}}})}});
    Outcome refused;
    save(true, refused);
    waitFor(refused);
    ASSERT_TRUE(refused->has_value());
    EXPECT_EQ(envValue("CLAUDE_AUTO_BACKGROUND_TASKS"), "");
    // envValue also gives an empty string for a file without the key, so the file's absence needs
    // a check of its own.
    EXPECT_FALSE(present(fx_.home() / ".claude/settings.json"));
    // Still empty, neither true nor false, because a refused save applied nothing.
    EXPECT_EQ(s().state().telepathyApplied, std::nullopt);

    // Claude Code's settings file cannot be read (a folder stands in its place): the runtime keeps the choice.
    fs::create_directories(fx_.home() / ".claude/settings.json");
    Outcome notApplied;
    // This save gets through to the runtime, as the last check shows, and fails afterwards at the
    // local settings.
    save(true, notApplied);
    waitFor(notApplied);
    ASSERT_TRUE(notApplied->has_value());
    // Just the start of the sentence is fixed; the cause from the file system or the reader
    // follows the colon.
    EXPECT_EQ((*notApplied)->description().rfind("Telepathy preference saved, but Claude setup needs retrying: ", 0), 0u)
        << (*notApplied)->description();
    // Left empty on purpose: a later read that says "on" then differs from what is applied, and
    // syncApply will have it applied again.
    EXPECT_EQ(s().state().telepathyApplied, std::nullopt);
    // The flag must drop on the failure path too, or each later save would be refused as already
    // in progress.
    EXPECT_FALSE(s().state().telepathySettingBusy);
    EXPECT_EQ(server_.request("GET", kPath, "", {{"Cookie", server_.login()}}).json()["surfaces"]["claude-code"], true);
}

}  // namespace
}  // namespace jev::surfaces::test
