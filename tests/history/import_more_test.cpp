// Import more and the owed tool history against the real runtime: the page's progress and count, the requests, and
// the owed map through connect, resume and settle.
#include "history/import_more.h"

#include <gtest/gtest.h>

#include "history/history_bookkeeping.h"
#include "import_more_rig.h"
#include "platform/log.h"

namespace jev {
namespace {

using namespace test;

TEST(ImportMore, ThreeFilesWithABlankSecondSendTwoAndSettleTheTool) {
    MoreRig r;
    r.owe({{"codex", 0}});
    r.codex("rollout-1.jsonl", kLines, r.now() - 30s);
    r.codex("rollout-2.jsonl", " \n", r.now() - 20s);
    r.codex("rollout-3.jsonl", kLines, r.now() - 10s);
    EXPECT_EQ(r.run("codex"), (std::vector<std::string>{progress("codex", 0, 3), progress("codex", 1, 3), progress("codex", 2, 3),
                                                        progress("codex", 3, 3), result(2)}));
    const auto sent = r.imports();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["project"], "jev");
    EXPECT_FALSE(sent[0].contains("cwd"));
    EXPECT_FALSE(sent[0].contains("file_bytes"));
    EXPECT_TRUE(toolHistoryOwed(*r.fixture.defaults).empty());
    EXPECT_EQ(r.to("/ingest/extract-now").size(), 1u);
    EXPECT_EQ(r.to("/chat/sessions/import/held").size(), 1u);
}

TEST(ImportMore, AFailedImportKeepsTheOwedEntryAndHeldFilesAreNotSentAgain) {
    MoreRig r;
    r.owe({{"codex", 1}});
    for (int i = 0; i < 5; ++i) r.codex("rollout-" + std::to_string(i) + ".jsonl", kLines, r.now() - std::chrono::seconds(10 + i));
    r.fault({{"path", "/chat/sessions/import"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    const auto calls = r.run(std::nullopt);
    EXPECT_EQ(calls.front(), progress("", 0, 5));
    EXPECT_EQ(calls.back(), result(4));
    EXPECT_EQ(toolHistoryOwed(*r.fixture.defaults), (std::map<std::string, std::int64_t>{{"codex", 1}}));
    // Again: the four held are dropped by the held check; the one left is sent.
    EXPECT_EQ(r.run(std::nullopt), (std::vector<std::string>{progress("", 0, 1), progress("", 1, 1), result(1)}));
}

TEST(ImportMore, AFailedPauseSyncOrAPauseReportsNothingImportedAndAsksNothing) {
    MoreRig r;
    r.codex("rollout-1.jsonl", kLines, r.now() - 30s);
    r.fault({{"path", "/capture/pause/events"}, {"status", 500}});
    EXPECT_EQ(r.run("codex"), std::vector<std::string>{result(0)});
    EXPECT_TRUE(r.to("/chat/sessions/import/held").empty());
    EXPECT_TRUE(r.imports().empty());
    EXPECT_TRUE(r.to("/ingest/extract-now").empty());
}

TEST(OwedToolHistory, ResumeAbandonsSpentStoppedAndDisconnectedEntriesAndAConnectStartsAtZero) {
    MoreRig r;
    LogCapture log;
    // Not connected (the tool's configuration is not present in this home): abandoned without a run.
    r.owe({{"codex", 0}});
    resumeOwedToolHistory(*r.host);
    EXPECT_TRUE(toolHistoryOwed(*r.fixture.defaults).empty());
    r.owe({{"codex", 3}});
    resumeOwedToolHistory(*r.host);
    EXPECT_TRUE(toolHistoryOwed(*r.fixture.defaults).empty());
    r.fixture.defaults->setStringList(HistoryKeys::kCaptureStopped, {"codex"});
    r.owe({{"codex", 0}});
    resumeOwedToolHistory(*r.host);
    EXPECT_TRUE(toolHistoryOwed(*r.fixture.defaults).empty());
    r.owe({{"codex", "1"}, {"cursor", 0}});  // one value that is not a whole number: the map reads as empty
    EXPECT_TRUE(toolHistoryOwed(*r.fixture.defaults).empty());

    // A connect before set-up is complete owes nothing; after it, the debt starts at 0 and a run begins.
    r.fixture.defaults->remove(HistoryKeys::kCaptureStopped);
    r.app.supportFiles().setOnboardingComplete(false);
    r.app.capture().grantHistorySource("codex", false);
    EXPECT_TRUE(toolHistoryOwed(*r.fixture.defaults).empty());
    r.app.supportFiles().setOnboardingComplete(true);
    r.owe({{"codex", 2}});
    r.app.capture().grantHistorySource("codex", true);  // a reconnect resets the count
    EXPECT_EQ(toolHistoryOwed(*r.fixture.defaults), (std::map<std::string, std::int64_t>{{"codex", 0}}));
    EXPECT_TRUE(log.contains("[tool-history] codex was connected: reading its past chats"));
    pumpMainUntil([&] { return toolHistoryOwed(*r.fixture.defaults).empty(); }, 30s);  // nothing to send: settled
    EXPECT_TRUE(toolHistoryOwed(*r.fixture.defaults).empty());
}

TEST(OwedToolHistory, ARemovedToolConnectedAgainIsImportedAndOwesNothing) {
    MoreRig r;
    r.fixture.defaults->setStringList("jevSurfaceRemoved", {"codex", "cursor"});
    r.codex("rollout-1.jsonl", kLines, r.now() - 30s);
    r.app.capture().grantHistorySource("codex", false);
    EXPECT_TRUE(toolHistoryOwed(*r.fixture.defaults).empty());
    r.app.capture().reimportIfRemoved("codex");
    EXPECT_EQ(r.fixture.defaults->stringList("jevSurfaceRemoved"), std::vector<std::string>{"cursor"});
    ASSERT_TRUE(pumpMainUntil([&] { return r.imports().size() == 1; }, 30s));
}

}  // namespace
}  // namespace jev
