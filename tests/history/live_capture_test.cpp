// Live capture and the minute check: the tick's period, which found files are due, the folder walk's limits, which
// tools the tick watches or the check scans, and the VS Code hand-over.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "history/history_position.h"
#include "history/import_candidates.h"
#include "history/session_sweep.h"
#include "history/unhooked_check.h"
#include "history_home.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "sweep_rig.h"

namespace jev {
namespace {

using namespace test;

// Times count in seconds from the clock's epoch, so a case reads as simple arithmetic: with now at
// 2000, a file modified at 1998 is 2 s old.
HistoryTime at(long long seconds) { return HistoryTime{std::chrono::seconds{seconds}}; }

TEST(LiveCapture, TheTickPeriodIsADecimalOfAtLeastThreeSeconds) {
    // A value below 3 is not raised to 3 but replaced by the default of 10, as "2" shows, while 3
    // itself is accepted. The whole text must be a number: "7s" falls back to 10 although it
    // starts with one.
    const std::vector<std::pair<std::optional<std::string>, double>> cases = {
        {"2", 10}, {"3", 3}, {"4.5", 4.5}, {"abc", 10}, {std::nullopt, 10}, {"", 10}, {"-5", 10}, {"7s", 10}, {"nan", 10}};
    for (const auto& [value, period] : cases) EXPECT_EQ(UnhookedCheck::captureInterval(value), period) << value.value_or("(unset)");
}

TEST(UnhookedCheck, AFileIsDueWhenChangedSinceTheWatermarkNotTakenAndQuietUnlessAppendOnly) {
    // The watermark is exclusive: 1000 is not due, and 999 is not either. The quiet time is
    // inclusive: Cursor at 1970 has been quiet for exactly 30 s and is due, VS Code at 1971 for 29
    // s and is not.
    const HistoryTime since = at(1000), now = at(2000);
    struct Case {
        const char* name;
        std::string surface;
        HistoryTime modified;
        std::optional<HistoryTime> taken;
        bool due;
    };
    const std::vector<Case> cases = {
        {"codex written 2 s ago", "codex", at(1998), std::nullopt, true},
        {"claude code written 2 s ago", "claude-code", at(1998), std::nullopt, true},
        {"cursor written 2 s ago", "cursor", at(1998), std::nullopt, false},
        {"cursor quiet for 30 s", "cursor", at(1970), std::nullopt, true},
        {"vscode quiet for 29 s", "vscode", at(1971), std::nullopt, false},
        {"before the watermark", "codex", at(999), std::nullopt, false},
        {"at the watermark", "codex", at(1000), std::nullopt, false},
        {"taken at this time", "codex", at(1500), at(1500), false},
        {"changed after it was taken", "codex", at(1600), at(1500), true},
    };
    // The taken map is keyed by path, and the path is made from the case's name, so the entry and
    // the found file must be built from the same string to meet. With one file passed per call,
    // the result size is 1 or 0.
    for (const auto& c : cases) {
        std::map<std::string, HistoryTime> taken;
        if (c.taken) taken["/h/" + std::string(c.name)] = *c.taken;
        const UnhookedCheck::Found f{c.surface, "/h/" + std::string(c.name), c.modified};
        EXPECT_EQ(UnhookedCheck::due({f}, since, taken, now).size(), c.due ? 1u : 0u) << c.name;
    }
}

// A level counts the file as well as its folders: five folders and a file make level 6, the last
// one a depth of 6 reaches.
TEST(UnhookedCheck, TheWalkKeepsToItsDepthAndSkipsHiddenAndSubagentFolders) {
    HistoryHome home;
    const fs::path root = home.home() / ".claude/projects";
    std::vector<std::string> expected;
    // Creates the file and, when the walk should return it, records its full path, so the expected
    // list cannot drift from what is on disk.
    auto file = [&](const std::string& rel, bool found) {
        const fs::path p = home.file(".claude/projects/" + rel);
        if (found) expected.push_back(p.string());
    };
    // The extension matches in either case. The subagents rule is for folders: a file named
    // subagents.jsonl is still found.
    file("p/a.jsonl", true);
    file("p/B.JSONL", true);
    file("p/c.json", false);
    file("p/subagents.jsonl", true);
    file("p/subagents/d.jsonl", false);
    file("p/.hidden/e.jsonl", false);
    file("p/.f.jsonl", false);
    file("1/2/3/4/5/six.jsonl", true);      // level 6
    file("1/2/3/4/5/6/seven.jsonl", false);  // level 7
    std::vector<std::string> found;
    for (const auto& f : UnhookedCheck::files({"claude-code", root, 6})) {
        found.push_back(f.url.string());
        EXPECT_EQ(f.surface, "claude-code");
    }
    // Both lists are sorted because the order in which the walk returns files is not part of what
    // is tested.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);

    // Codex's first place has a smaller limit than the 6 used above: 1/2/3/four.jsonl is level 4
    // and found, while five.jsonl at level 5 is not.
    home.file(".codex/sessions/1/2/3/four.jsonl");
    home.file(".codex/sessions/1/2/3/4/five.jsonl");
    const auto places = UnhookedCheck::placesOf("codex", home.home());
    ASSERT_EQ(places.size(), 2u);
    const auto codex = UnhookedCheck::files(places[0]);
    ASSERT_EQ(codex.size(), 1u);
    EXPECT_EQ(codex[0].url.filename(), "four.jsonl");
}

TEST(UnhookedCheck, DueVsCodeLogsSendTheCacheTranscriptsOfTheirStems) {
    HistoryHome home;
    const std::string withPrompt = "0f8fad5b-d9cb-469f-a165-70867728950e", withoutPrompt = "1f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string logs = ".config/Code/User/workspaceStorage/ws1/chatSessions/";
    // One JSON line holding a request with a message text and a response. The second log has an
    // empty requests list, which leaves nothing to send.
    const std::string prompt = nlohmann::json{{"kind", 0},
                                              {"v", {{"creationDate", 1772600767890},
                                                     {"requests", nlohmann::json::array({{{"message", {{"text", "hello"}}},
                                                                                          {"response", nlohmann::json::array({{{"value", "hi"}}})}}})}}}}
                                   .dump() + "\n";
    const fs::path a = home.file(logs + withPrompt + ".jsonl", prompt);
    const fs::path b = home.file(logs + withoutPrompt + ".jsonl", "{\"kind\":0,\"v\":{\"requests\":[]}}\n");
    const fs::path codex = home.file(".codex/sessions/rollout-x.jsonl");
    const auto candidates = UnhookedCheck::candidatesOf({{"vscode", a, at(1)}, {"vscode", b, at(1)}, {"codex", codex, at(1)}}, {});
    // The Codex file is sent from where it lies, but the VS Code log is replaced by the cached
    // transcript that shares its stem. Codex comes first although it was passed last, so the input
    // order is not kept.
    EXPECT_EQ(candidates, (std::vector<ImportCandidate>{
                              {"codex", "codex-history", codex},
                              {"vscode", "vscode-history", home.support() / "imports/vscode-cache" / (withPrompt + ".jsonl")}}));
    EXPECT_TRUE(UnhookedCheck::candidatesOf({{"vscode", b, at(1)}}, {}).empty());
    EXPECT_TRUE(UnhookedCheck::candidatesOf({{"codex", codex, at(1)}}, {"codex"}).empty());  // stopped meanwhile
}

// ---- The tick against the real runtime ----

struct TickRig : Rig {
    // The three granted tools cover both routes: codewhale is watched by the tick through its
    // database, Claude Code and Cursor are scanned by the minute check. With the watermark 60 s
    // back, a file written 2 s ago lies after it and one written 90 s ago before it.
    TickRig() {
        grant({"codewhale-history", "claude-code-history", "cursor-history"});
        watermarkAt(now() - 60s);
    }
    // One tick and whatever it starts, to the end. The chain from a tick to a pass has several hops between the
    // worker pool and the main loop, so a tick that should send something waits for that (`sent`) rather than
    // for a quiet moment that a loaded machine can stretch; one that should send nothing gets a short quiet pump.
    void tick(const std::function<bool()>& sent = nullptr) {
        // A failed ASSERT in this helper leaves tick() and not the test, so the caller's own
        // expectations still run afterwards.
        sweep->liveCaptureTick();
        ASSERT_TRUE(pumpMainUntil([&] { return !sweep->liveTickRunning(); }, 30s));
        if (sent) ASSERT_TRUE(pumpMainUntil(sent, 30s));
        else pumpMainUntil([] { return false; }, 400ms);
        // Waiting for both the sweep and the scan to end keeps one tick's work from running into
        // the next tick or into the counts that follow.
        ASSERT_TRUE(pumpMainUntil([&] { return !sweep->sweepRunning() && !sweep->unhooked().scanning; }, 30s));
    }
    // The count is the total since the rig was made, not per tick, so a second send is awaited
    // with 2. Being "at least", it does not catch extra sends; the exact size is asserted by the
    // caller.
    std::function<bool()> importsReach(std::size_t n) {
        return [this, n] { return imports().size() >= n; };
    }
};

TEST(LiveCapture, AWatchedDatabaseAsksForOneSweepPerNewTime) {
    TickRig r;
    // The file is older than the watermark, and so is its later time of 110 s ago, yet both lead
    // to a pass: for a watched database a new time is enough.
    const fs::path db = r.write(".codewhale/state.db", "not a database", r.now() - 120s);
    r.tick([&] { return r.passes() >= 1; });  // the first tick after launch sees the database
    EXPECT_EQ(r.passes(), 1u);
    r.tick();
    EXPECT_EQ(r.passes(), 1u);  // the same time again
    touch(db, r.now() - 110s);
    r.tick([&] { return r.passes() >= 2; });
    EXPECT_EQ(r.passes(), 2u);
}

TEST(LiveCapture, AStoppedToolIsNeitherTickedNorScanned) {
    TickRig r;
    r.write(".codewhale/state.db", "not a database", r.now() - 120s);
    // Ten seconds old and after the watermark, this file would be due if its tool were not
    // stopped.
    r.claude("-p", "0a1b2c3d-0000-4000-8000-00000000000a.jsonl", kLines, r.now() - 10s);
    r.fixture.defaults->setStringList(HistoryKeys::kCaptureStopped, {"codewhale", "claude-code", "cursor"});
    r.tick();
    EXPECT_TRUE(r.trace().empty());
    EXPECT_TRUE(r.imports().empty());
    // The check time never moved, so no scan started at all, rather than one that found nothing.
    EXPECT_EQ(r.sweep->unhooked().lastCheck, kDistantPast);
}

TEST(LiveCapture, TheMinuteCheckSendsDueFilesOncePerChangeAndOnlyWithAWatermark) {
    TickRig r;
    const fs::path cc = r.claude("-p", "0a1b2c3d-0000-4000-8000-00000000000a.jsonl", kLines, r.now() - 2s);
    const fs::path cursor = r.write(".cursor/projects/p/agent-transcripts/c.jsonl", kLines, r.now() - 2s);
    r.write(".claude/projects/-p/0a1b2c3d-0000-4000-8000-00000000000b.jsonl", kLines, r.now() - 90s);  // before the watermark
    r.tick(r.importsReach(1));
    ASSERT_EQ(r.imports().size(), 1u);  // Claude Code at once; Cursor not quiet yet
    EXPECT_EQ(r.imports()[0]["transcript_path"], cc.string());
    EXPECT_TRUE(r.trace().empty());  // a minute check traces only a failure

    // Cursor's file is now 32 s old and past its quiet time, so the missing import here shows the
    // spacing between scans and not the quiet rule.
    r.fixture.scheduler.advance(30);  // 30 s: too soon for another scan
    r.tick();
    EXPECT_EQ(r.imports().size(), 1u);
    r.fixture.scheduler.advance(30);  // a minute after the first scan; Cursor has been quiet long enough
    r.tick(r.importsReach(2));
    ASSERT_EQ(r.imports().size(), 2u);  // Claude Code is taken at this time: not again
    EXPECT_EQ(r.imports()[1]["transcript_path"], cursor.string());

    r.fixture.scheduler.advance(60);
    touch(cc, r.now() - 1s);  // changed again
    // The renewed interest in the changed file is seen as a second request to this path, not as a
    // further entry in imports().
    r.tick([&] { return r.to("/chat/sessions/import/cursor").size() >= 2; });
    ASSERT_EQ(r.to("/chat/sessions/import/cursor").size(), 2u);

    // The minute has passed and the file has changed again, which leaves the removed watermark as
    // the reason that nothing is scanned.
    r.fixture.defaults->remove(HistoryKeys::kLastSweepAt);
    r.fixture.scheduler.advance(60);
    touch(cc, r.now() - 1s);
    const auto lastCheck = r.sweep->unhooked().lastCheck;
    r.tick();
    EXPECT_EQ(r.sweep->unhooked().lastCheck, lastCheck);  // no watermark: no scan
}

TEST(LiveCapture, AToolWithItsHookFileIsNotScannedUntilTheFileGoes) {
    TickRig r;
    const fs::path hook = r.fixture.support() / "hooks" / "claude-code.env";
    fs::create_directories(hook.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the first lookup.
    std::ofstream(hook) << "JEV_X=1\n";
    const std::set<std::string> sources = {"claude-code-history", "cursor-history", "codewhale-history"};
    // Asks afresh on each call, so removing the hook file shows up in the next result without a
    // new rig or a tick.
    auto scanned = [&] { return r.sweep->unhookedSurfaces(sources, {}); };
    EXPECT_EQ(scanned(), std::vector<std::string>{"cursor"});  // codewhale is ticked, not scanned
    fs::remove(hook);
    auto after = scanned();
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<std::string>{"claude-code", "cursor"}));
    // Tools named in the second argument are left out even though their sources are granted and no
    // hook file remains.
    EXPECT_EQ(r.sweep->unhookedSurfaces(sources, {"cursor", "claude-code"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace jev
