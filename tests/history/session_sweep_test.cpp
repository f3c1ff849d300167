// The session sweep against the real runtime server on loopback, under a manual clock: which files a pass sends
// and how, the watermark, the extraction nudge, the follow-up passes, the guards' trace lines and the trace file.
#include "history/session_sweep.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/api_test_util.h"
#include "app/features/capture_api.h"
#include "app/features/setup_api.h"
#include "history/capture.h"
#include "history/capture_pauses.h"
#include "history/history_bookkeeping.h"
#include "history/history_position.h"
#include "history/session_tail.h"
#include "platform/crypto.h"
#include "platform/defaults.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"
#include "sweep_rig.h"

namespace jev {
namespace {

using namespace test;

// The transcripts of the import bodies, by title.
std::map<std::string, Json> byTitle(const std::vector<Json>& bodies) {
    // A later body replaces an earlier one with the same title, and bodies without a title share
    // the empty key, so tests that care about duplicates check the size as well.
    std::map<std::string, Json> out;
    for (const auto& b : bodies) out[b.value("title", "")] = b;
    return out;
}

TEST(SessionSweep, TheFirstPassStoresTheWatermarkAndSendsNoChangedFile) {
    Rig r;
    r.codex("rollout-a.jsonl", kLines, r.now() - 10s);
    r.claude("-p", "0a1b2c3d-0000-4000-8000-00000000000a.jsonl", kLines, r.now() - 5s);
    // Both files are younger than this moment by seconds only, yet neither is sent: without a
    // stored watermark there is nothing to be newer than, and the pass only sets the starting
    // point for the next one.
    const auto start = r.now();
    r.full();
    EXPECT_TRUE(r.imports().empty());
    EXPECT_TRUE(r.watermarkIs(start));
    EXPECT_EQ(r.trace(), (std::vector<std::string>{"pass: 2 files, 0 changed, backfill 0 of 0 (owed false)",
                                                   "pass ended: watermark kept false, backfill failure false, next pass false"}));
    EXPECT_TRUE(r.to("/ingest/extraction-status").empty());  // nothing was sent: no nudge
}

TEST(SessionSweep, ChangedFilesGoWholeWithTheirMarkOnlyWhenEndingInALineFeed) {
    Rig r;
    r.watermarkAt(r.now() - 60s);
    const fs::path project = r.fixture.home() / "work" / "my-app";
    fs::create_directories(project);
    // The folder name is the path with each slash turned into a dash, so /work/my-app ends as
    // -work-my-app. The name alone cannot tell my-app from my/app, which is what the cwd check
    // further down is about.
    std::string projectName = project.string();
    std::replace(projectName.begin(), projectName.end(), '/', '-');
    r.codex("rollout-ends.jsonl", kLines, r.now() - 30s);
    r.codex("rollout-open.jsonl", kLines + "{\"partial\":", r.now() - 30s);
    // 90 s old against a watermark of 60 s ago: seen by the pass, but not changed. That is why the
    // trace counts 4 files and 3 changed.
    r.codex("rollout-old.jsonl", kLines, r.now() - 90s);
    const fs::path claude = r.claude(projectName, "0A1B2C3D-0000-4000-8000-00000000000B.jsonl", kLines, r.now() - 20s);
    r.full();
    auto sent = byTitle(r.imports());
    // The size is asserted before the lookups, because the map's operator[] would add a null entry
    // for a missing title.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_FALSE(sent.contains("rollout-old"));
    const Json& ends = sent["rollout-ends"];
    // The mark is the byte count and digest of the whole file. It tells the runtime up to where it
    // holds the session, so it is left out for rollout-open, whose last line is still being
    // written.
    EXPECT_EQ(ends["file_bytes"], kLines.size());
    EXPECT_EQ(ends["file_sha256"], crypto::sha256Hex(kLines));
    EXPECT_EQ(ends["transcript"], kLines);
    EXPECT_EQ(ends["scope"], "all");
    EXPECT_FALSE(ends.contains("project"));
    EXPECT_EQ(ends["cwd"], "/nowhere/at/all");  // no project folder: the first "cwd" in the text
    EXPECT_TRUE(ends.contains("last_message_at"));
    const Json& open = sent["rollout-open"];
    EXPECT_FALSE(open.contains("file_bytes"));
    EXPECT_FALSE(open.contains("file_sha256"));
    const Json& cc = sent["0A1B2C3D-0000-4000-8000-00000000000B"];
    // The id is lower-cased while the title keeps the case of the file name, so one session has
    // one id however its file is spelled.
    EXPECT_EQ(cc["external_id"], "0a1b2c3d-0000-4000-8000-00000000000b");
    EXPECT_EQ(cc["cwd"], project.string());  // rebuilt from the project folder's name, "my-app" kept whole
    EXPECT_EQ(cc["transcript_path"], claude.string());
    EXPECT_EQ(r.trace().front(), "pass: 4 files, 3 changed, backfill 0 of 0 (owed false)");
}

TEST(SessionSweep, CursorTailRefusalAndWholeSendsInOnePass) {
    Rig r;
    r.watermarkAt(r.now() - 60s);
    const std::string heldId = "0a1b2c3d-0000-4000-8000-0000000000a1", refusedId = "0a1b2c3d-0000-4000-8000-0000000000a2";
    // The runtime is given the start of two sessions first, so that the longer files written below
    // have something to be a tail of.
    r.holdWhole(heldId, kLines);
    r.holdWhole(refusedId, kLines);
    const std::string added = "{\"n\":3}\n";
    r.claude("-p", heldId + ".jsonl", kLines + added, r.now() - 20s);
    r.claude("-p", refusedId + ".jsonl", kLines + added, r.now() - 20s);
    r.claude("-p", "0a1b2c3d-0000-4000-8000-0000000000a3.jsonl", kLines, r.now() - 20s);  // never held
    // Forgets the requests made by holdWhole, so the counts below cover the pass alone.
    r.server.control({{"clear_requests", true}});
    // The second tail is refused: its file goes whole in the same pass.
    r.server.control({{"faults", Json::array({Json{{"path", "/chat/sessions/import/tail"}, {"status", 409}, {"times", 1}}})}});
    // Make the held file's tail come first: the refused one is read second in listing order or first; either way
    // exactly one tail lands and two files go whole.
    r.full();
    // Two tails are tried, one for each held session, and one of them meets the 409. The third
    // file has no held start, so no tail is tried for it.
    const auto tails = r.to("/chat/sessions/import/tail");
    ASSERT_EQ(tails.size(), 2u);
    const auto whole = r.imports();
    ASSERT_EQ(whole.size(), 2u);
    std::set<std::string> wholeIds;
    for (const auto& b : whole) wholeIds.insert(b["external_id"].get<std::string>());
    EXPECT_TRUE(wholeIds.contains("0a1b2c3d-0000-4000-8000-0000000000a3"));
    // Which of the two was refused depends on the order of reading, so it is worked out from the
    // result: the refused session is the one that also went whole, and the other must have kept
    // its tail.
    const std::string refused = wholeIds.contains(heldId) ? heldId : refusedId;
    const std::string tailed = refused == heldId ? refusedId : heldId;
    EXPECT_EQ(r.to("/chat/sessions/import/cursor").size(), 3u);
    // Asks the runtime itself how far it holds the tailed session. This goes to the same path as
    // the cursor requests counted just above, so it has to come after that count.
    auto cursor = r.server.request("GET", "/chat/sessions/import/cursor?surface=claude-code&external_id=" + tailed, "",
                                   {{"Cookie", *r.app.session().sessionCookieHeader()}});
    EXPECT_EQ(cursor.json()["bytes"], kLines.size() + added.size());
    // A refused tail is no failure: the file went whole in the same pass, so the watermark may
    // move on.
    EXPECT_EQ(r.trace().back(), "pass ended: watermark kept false, backfill failure false, next pass false");
}

// Only changed Claude Code files go as tails: a back-fill file goes whole even when the runtime already holds the
// start of its session, so that the older history arrives as one import.
TEST(SessionSweep, BackfillClaudeCodeFilesGoWholeBesideAChangedFilesTail) {
    Rig r;
    // With the history marked as not done, the pass also takes files older than the watermark.
    r.fixture.defaults->setBool(HistoryKeys::kBackfillDone, false);
    r.watermarkAt(r.now() - 60s);
    const std::string changedId = "0a1b2c3d-0000-4000-8000-0000000000b1", olderId = "0a1b2c3d-0000-4000-8000-0000000000b2";
    r.holdWhole(changedId, kLines);
    r.holdWhole(olderId, kLines);
    const std::string added = "{\"n\":3}\n";
    r.claude("-p", changedId + ".jsonl", kLines + added, r.now() - 20s);
    // 30 hours old, far behind the watermark of 60 s ago, so this file can only come in through
    // the back-fill. Otherwise it is in the same state as the changed one: held start, one line
    // added.
    r.claude("-p", olderId + ".jsonl", kLines + added, r.now() - std::chrono::hours(30));
    r.server.control({{"clear_requests", true}});
    r.full();
    EXPECT_EQ(r.trace().front(), "pass: 2 files, 1 changed, backfill 1 of 2 (owed true)");
    const auto cursors = r.to("/chat/sessions/import/cursor");
    // One cursor request for two held sessions: the back-fill file is sent without asking what the
    // runtime already has.
    ASSERT_EQ(cursors.size(), 1u);
    // The query carries the changed file's id, percent-encoded.
    EXPECT_NE(cursors[0]["query"].get<std::string>().find("0000000000b1"), std::string::npos) << cursors[0].dump();
    EXPECT_EQ(r.to("/chat/sessions/import/tail").size(), 1u);
    const auto whole = r.imports();
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0]["external_id"], olderId);
    // The held lines are sent again together with the added one, not just the part the runtime
    // lacks.
    EXPECT_EQ(whole[0]["transcript"], kLines + added);
}

TEST(SessionSweep, ABlankChangedFileKeepsTheWatermarkAndIsTriedAgain) {
    Rig r;
    LogCapture log;
    const auto old = r.now() - 60s;
    r.watermarkAt(old);
    // Only spaces, a tab and line feeds: there is no transcript in it, so no request is made, but
    // the file still counts as a failed import.
    r.codex("rollout-blank.jsonl", "\n  \n\t\n", r.now() - 30s);
    r.codex("rollout-good.jsonl", kLines, r.now() - 30s);
    r.full();
    EXPECT_EQ(r.imports().size(), 1u);
    // One failure holds the watermark for the whole pass. Moving it would put the blank file
    // behind it, and a later pass would no longer see it as changed.
    EXPECT_TRUE(r.watermarkIs(old));
    EXPECT_TRUE(log.contains("[capture] session sweep left its watermark unchanged so failed imports remain eligible"));
    EXPECT_EQ(r.trace().back(), "pass ended: watermark kept true, backfill failure false, next pass false");
    r.full();  // the same files are changed again
    // The good file is sent a second time, which is the price of the watermark that stayed: 1
    // import from the first pass and 1 from this one.
    EXPECT_EQ(r.imports().size(), 2u);
}

TEST(SessionSweep, TheNudgeAsksForOlderHistoryOnlyWhileItIsOwed) {
    // Each case sends one changed file, since a pass that sends nothing does not nudge, and varies
    // only whether older history is owed and what the runtime says is pending.
    struct Case {
        const char* name;
        bool backfillDone;
        std::optional<int> pendingOverride;  // the extraction status answer's "pending"
        std::optional<Json> expected;        // the extract-now body, none when none is sent
    };
    const std::vector<Case> cases = {
        {"owed", false, std::nullopt, Json{{"older_history", true}}},
        {"done", true, std::nullopt, Json::object()},
        {"nothing pending", true, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        Rig r;
        r.watermarkAt(r.now() - 60s);
        r.fixture.defaults->setBool(HistoryKeys::kBackfillDone, c.backfillDone);
        r.codex("rollout-n.jsonl", kLines, r.now() - 30s);
        // Without an override the real runtime answers from the import it has just received; the
        // override makes it report 0 pending although a file went in.
        if (c.pendingOverride)
            r.fault({{"path", "/ingest/extraction-status"}, {"status", 200}, {"body", Json{{"pending", *c.pendingOverride}}.dump()}});
        r.full();
        // The predicate is never true, so this pumps for the full 300 ms. That gives a late nudge
        // time to arrive, and an unwanted one time to show up.
        pumpMainUntil([] { return false; }, 300ms);  // the nudge is not waited for
        const auto nudges = r.to("/ingest/extract-now");
        if (!c.expected) {
            EXPECT_TRUE(nudges.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(nudges.size(), 1u) << c.name;
        EXPECT_EQ(Json::parse(nudges[0]["body"].get<std::string>()), *c.expected) << c.name;
    }
}

TEST(SessionSweep, BackfillPassesFollowAfterThreeSecondsAndAFailedWindowAfterSixty) {
    Rig r;
    r.fixture.defaults->setBool(HistoryKeys::kBackfillDone, false);
    // The files are 24 to 26 hours old and the watermark 5 s, so there are no changed files and
    // the whole pass is back-fill.
    r.watermarkAt(r.now() - 5s);
    for (int i = 0; i < 3; ++i) r.codex("rollout-old-" + std::to_string(i) + ".jsonl", kLines, r.now() - std::chrono::hours(24 + i));
    // One of the three imports fails and the other two are still tried. The window counts as
    // failed as a whole and is sent again in full, hence "backfill 3 of 3" in the retry.
    r.fault({{"path", "/chat/sessions/import"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    r.full();
    EXPECT_EQ(r.trace().back(), "pass ended: watermark kept false, backfill failure true, next pass false");
    EXPECT_EQ(r.imports().size(), 3u);  // the failed one was sent and refused
    // The count of lines so far is the base for what follows. A pass that runs adds two lines, its
    // start and its end, so the retry ends at lines + 2 and the pass after it at lines + 4.
    const std::size_t lines = r.trace().size();
    // Stops one second short of the retry: nothing may run at 59 s, and the next second starts it.
    r.fixture.scheduler.advance(59);
    pumpMainUntil([] { return false; }, 200ms);
    EXPECT_EQ(r.trace().size(), lines);
    r.fixture.scheduler.advance(1);
    ASSERT_TRUE(pumpMainUntil([&] { return r.trace().size() >= lines + 2; }, 30s));
    ASSERT_TRUE(pumpMainUntil([&] { return !r.sweep->sweepRunning(); }, 30s));
    EXPECT_EQ(r.trace()[lines], "pass: 3 files, 0 changed, backfill 3 of 3 (owed true)");
    EXPECT_EQ(r.trace().back(), "pass ended: watermark kept false, backfill failure false, next pass true");
    // Advanced: the next pass 3 s later finds nothing older and marks the history done.
    r.fixture.scheduler.advance(3);
    ASSERT_TRUE(pumpMainUntil([&] { return r.trace().size() >= lines + 4; }, 30s));
    ASSERT_TRUE(pumpMainUntil([&] { return !r.sweep->sweepRunning(); }, 30s));
    EXPECT_EQ(r.trace().back(), "pass ended: watermark kept false, backfill failure false, next pass false");
    EXPECT_EQ(r.fixture.defaults->boolValue(HistoryKeys::kBackfillDone), true);
}

TEST(SessionSweep, AFullRequestWaitsForAMinuteCheckPassAndAListDuringAPassIsDropped) {
    Rig r;
    r.watermarkAt(r.now() - 60s);
    const fs::path due = r.codex("rollout-due.jsonl", kLines, r.now() - 2s);
    const fs::path other = r.codex("rollout-other.jsonl", kLines, r.now() - 2s);
    // The answer is held back for 800 ms so that the minute check is still sending when the next
    // two requests come in.
    r.fault({{"path", "/chat/sessions/import"}, {"method", "POST"}, {"delay_ms", 800}, {"times", 1}});
    const HistoryTime modified = *UnhookedCheck::modificationTime(due);
    // A call with a list is the minute check and sends only the files named; a call without one is
    // a full pass over the granted sources.
    r.sweep->runSessionSweep(SessionSweep::FoundList{{"codex", due, modified}});
    // The two calls below mean nothing unless a pass is under way, so the test waits until the
    // first import is being sent.
    ASSERT_TRUE(pumpMainUntil([&] { return r.sweep->unhooked().sending; }, 20s));
    const std::size_t before = r.trace().size();
    r.sweep->runSessionSweep();  // deferred by 15 s
    r.sweep->runSessionSweep(SessionSweep::FoundList{{"codex", other, modified}});  // finds the pass running: dropped
    ASSERT_TRUE(pumpMainUntil([&] { return !r.sweep->sweepRunning(); }, 20s));
    pumpMainUntil([] { return false; }, 300ms);
    ASSERT_EQ(r.imports().size(), 1u);
    EXPECT_EQ(r.imports()[0]["title"], "rollout-due");
    EXPECT_EQ(r.trace().size(), before);  // a minute check traces nothing when it sent everything
    // The manual clock has not moved since the watermark was set, so this is the same moment: a
    // minute check leaves the watermark alone.
    EXPECT_TRUE(r.watermarkIs(r.now() - 60s));
    EXPECT_TRUE(r.sweep->unhooked().taken.contains(due.string()));
    r.fixture.scheduler.advance(15);
    ASSERT_TRUE(pumpMainUntil([&] { return r.trace().size() >= before + 2; }, 30s));
    ASSERT_TRUE(pumpMainUntil([&] { return !r.sweep->sweepRunning(); }, 30s));
    // Both files are still newer than the watermark. The dropped one is therefore not lost, and
    // the one already sent by the minute check counts as changed again.
    EXPECT_EQ(r.trace()[before], "pass: 2 files, 2 changed, backfill 0 of 0 (owed false)");
}

TEST(SessionSweep, EachGuardLeavesItsTraceLine) {
    // arrange spoils one condition in a rig that is otherwise ready to sweep, and line is the only
    // trace the pass may then leave.
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"no token", [](Rig& r) { r.app.supportFiles().setMcpToken(std::nullopt); }, "skipped: token false, first dream false"},
        {"first dream", [](Rig& r) { r.app.setup().noteFirstDreamRunning(true); }, "skipped: token true, first dream true"},
        {"no sources", [](Rig& r) { r.grant({}); }, "skipped: no granted sources"},
        {"paused",
         [](Rig& r) {
             // The pause is written to its file first and loaded after that, as the load is what
             // brings it into the running app.
             HostCapturePauses held;
             held.record(true, r.now());
             ASSERT_TRUE(held.write(capturePauseFile(r.app.supportFiles().applicationSupportURL())));
             r.app.capture().loadHostCapturePauseIfUnknown();
         },
         "skipped: capture paused"},
        {"not healthy", [](Rig& r) { r.server.stop(); }, "skipped: Jev not healthy"},
        {"sync failed", [](Rig& r) { r.fault({{"path", "/capture/pause/events"}, {"status", 500}}); },
         "skipped: pauses not synced (false)"},
        {"runtime holds a pause",
         [](Rig& r) { r.fault({{"path", "/capture/pause/events"}, {"status", 200}, {"body", "{\"paused\":true}"}}); },
         "skipped: pauses not synced (true)"},
    };
    for (const auto& c : cases) {
        Rig r;
        r.codex("rollout-x.jsonl", kLines, r.now() - 5s);
        c.arrange(r);
        r.full();
        // The whole trace is compared, so a guard that wrote its line but let the pass go on would
        // fail here by the pass's own lines.
        EXPECT_EQ(r.trace(), std::vector<std::string>{c.line}) << c.name;
        // The stopped server of the "not healthy" case cannot be asked for its requests, so the
        // trace line is the only check there.
        if (r.server.running()) EXPECT_TRUE(r.imports().empty()) << c.name;
    }
}

TEST(SweepTrace, ALogAboveTheLimitStartsOver) {
    test::TempDir dir("sweeplog");
    const fs::path log = dir / "logs" / "sweep.log";
    const auto when = Clock::time_point{} + std::chrono::seconds(1797327600);  // 2026-12-15T09:40:00Z
    // The two sizes are the edge of the rule: a log of exactly the limit is still appended to, and
    // one byte more makes it start over.
    for (std::uintmax_t size : {kSweepLogLimit, kSweepLogLimit + 1}) {
        fs::create_directories(log.parent_path());
        std::ofstream(log, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
        sweepTrace(dir.path(), when, "pass: 0 files");
        const std::string text = readAll(log);
        if (size == kSweepLogLimit) {
            // The added line is 35 bytes: 20 for the time, 1 space, 13 for "pass: 0 files" and the
            // line feed. The limit is checked before writing, so a log may end up slightly above
            // it.
            EXPECT_EQ(text.size(), size + 35) << size;
        } else {
            EXPECT_EQ(text, "2026-12-15T09:40:00Z pass: 0 files\n") << size;
        }
    }
    fs::remove_all(dir / "logs");
    sweepTrace(dir.path(), when, "first");  // the folder is made
    EXPECT_EQ(readAll(log), "2026-12-15T09:40:00Z first\n");
}

}  // namespace
}  // namespace jev
