// Import-more runs against the real runtime, in the situations a run meets: a tool without a history source or
// whose source is not available, everything already held, a tool stopped before or while the run sends, a paused
// capture, no window; and the owed entry that three launches resume and the fourth gives up without a run.
#include <gtest/gtest.h>

#include "history/import_more.h"
#include "history/source_counts.h"
#include "import_more_rig.h"
#include "platform/log.h"
#include "surfaces/surfaces.h"

namespace jev {
namespace {

using namespace test;
using Owed = std::map<std::string, std::int64_t>;

std::string rollout(int i) { return "rollout-2026-01-01T00-00-00-0a1b2c3d-0000-4000-8000-00000000000" + std::to_string(i) + ".jsonl"; }

TEST(ImportMoreRuns, AToolWithoutAHistorySourceReadsEverySourceUnderItsOwnName) {
    ASSERT_EQ(surfaceToHistorySource().count("gemini"), 0u);
    MoreRig r;
    r.owe({{"gemini", 0}, {"codex", 0}});
    r.codex(rollout(1), kLines, r.now() - 30s);
    EXPECT_EQ(r.run("gemini"), (std::vector<std::string>{progress("gemini", 0, 1), progress("gemini", 1, 1), result(1)}));
    ASSERT_EQ(r.imports().size(), 1u);
    EXPECT_EQ(r.imports()[0]["surface"], "codex");
    // Gemini CLI has no files of its own: settled by the held check. Codex still had a file to send when it was
    // checked, and the run settles only its own tool.
    EXPECT_EQ(r.owed(), (Owed{{"codex", 0}}));
}

TEST(ImportMoreRuns, AnUnavailableSourceSettlesTheToolAndReportsNothingAfterTheExtraction) {
    MoreRig r;
    r.owe({{"claude-code", 1}});
    r.codex(rollout(1), kLines, r.now() - 30s);
    r.claude("-home-op-p", "0a1b2c3d-0000-4000-8000-00000000000c.jsonl", kLines, r.now() - 30s);
    EXPECT_EQ(r.run("claude-code"), std::vector<std::string>{result(0)});
    EXPECT_EQ(r.to("/ingest/extract-now").size(), 1u);  // asked before the count reached the page
    EXPECT_TRUE(r.to("/chat/sessions/import/held").empty());
    EXPECT_TRUE(r.imports().empty());
    EXPECT_TRUE(r.owed().empty());
}

TEST(ImportMoreRuns, WhenEverythingIsHeldNoProgressIsShownAndNothingIsSent) {
    MoreRig r;
    r.codex(rollout(1), kLines, r.now() - 30s);
    r.codex(rollout(2), kLines, r.now() - 20s);
    ASSERT_EQ(r.run("codex").back(), result(2));
    r.owe({{"codex", 2}});
    LogCapture log;
    EXPECT_EQ(r.run("codex"), std::vector<std::string>{result(0)});
    EXPECT_EQ(r.imports().size(), 2u);
    EXPECT_EQ(r.to("/ingest/extract-now").size(), 2u);
    EXPECT_TRUE(log.contains("[tool-history] 2 of 2 chats are already in Jev and are not sent again"));
    EXPECT_TRUE(r.owed().empty());
}

TEST(ImportMoreRuns, AToolStoppedBeforeTheRunIsSentButOneStoppedDuringItIsSkipped) {
    {
        MoreRig r;
        r.fixture.defaults->setStringList(HistoryKeys::kCaptureStopped, {"codex"});
        r.codex(rollout(1), kLines, r.now() - 30s);
        r.codex(rollout(2), kLines, r.now() - 20s);
        EXPECT_EQ(r.run("codex"),
                  (std::vector<std::string>{progress("codex", 0, 2), progress("codex", 1, 2), progress("codex", 2, 2), result(2)}));
        EXPECT_EQ(r.imports().size(), 2u);
    }
    MoreRig r;
    r.owe({{"codex", 0}});
    for (int i = 1; i <= 3; ++i) r.codex(rollout(i), kLines, r.now() - std::chrono::seconds(40 - i));
    // The first send is slow enough that the operator stops the tool while it is out.
    r.fault({{"path", "/chat/sessions/import"}, {"method", "POST"}, {"delay_ms", 500}, {"times", 1}});
    const auto calls = r.run("codex", [&](const std::string& call) {
        if (call == progress("codex", 0, 3)) r.fixture.defaults->setStringList(HistoryKeys::kCaptureStopped, {"codex"});
    });
    EXPECT_EQ(calls, (std::vector<std::string>{progress("codex", 0, 3), progress("codex", 3, 3), result(1)}));
    EXPECT_EQ(r.imports().size(), 1u);
    EXPECT_TRUE(r.owed().empty());  // nothing failed: settled
}

TEST(ImportMoreRuns, APausedCaptureReportsNothingAndAsksNothingOfTheImport) {
    MoreRig r;
    r.codex(rollout(1), kLines, r.now() - 30s);
    r.owe({{"codex", 0}});
    r.app.capture().toggleCapturePause();
    ASSERT_TRUE(r.app.capture().capturePaused());
    EXPECT_EQ(r.run("codex"), std::vector<std::string>{result(0)});
    EXPECT_TRUE(r.to("/chat/sessions/import/held").empty());
    EXPECT_TRUE(r.imports().empty());
    EXPECT_TRUE(r.to("/ingest/extract-now").empty());
    EXPECT_EQ(r.owed(), (Owed{{"codex", 0}}));
}

TEST(ImportMoreRuns, WithoutAWindowTheRunWorksTheSame) {
    MoreRig r(false);
    ASSERT_EQ(dynamic_cast<Shell&>(r.app.shell()).webView(), nullptr);
    r.owe({{"codex", 0}});
    r.codex(rollout(1), kLines, r.now() - 30s);
    r.codex(rollout(2), kLines, r.now() - 20s);
    r.app.capture().handleImportMore("codex");
    EXPECT_TRUE(pumpMainUntil([&] { return r.to("/ingest/extract-now").size() == 1; }, 60s));
    pumpMainPending();
    EXPECT_EQ(r.imports().size(), 2u);
    EXPECT_TRUE(r.owed().empty());
    EXPECT_EQ(dynamic_cast<Shell&>(r.app.shell()).webView(), nullptr);
}

TEST(OwedToolHistoryResume, ThreeLaunchesResumeTheCatchUpAndTheFourthGivesUpWithoutARun) {
    MoreRig r;
    // Codex is connected (its configuration holds the entry) and has one chat, whose import keeps failing.
    dynamic_cast<Surfaces&>(r.app.surfaces()).files().applySurfaceConfigurator("codex", "tool-key");
    ASSERT_TRUE(r.app.surfaces().surfaceConfigPresent("codex", std::nullopt));
    r.codex(rollout(1), kLines, r.now() - 30s);
    r.fault({{"path", "/chat/sessions/import"}, {"method", "POST"}, {"status", 500}, {"times", 1000}});
    r.owe({{"codex", 0}});
    for (int launch = 1; launch <= 3; ++launch) {
        SCOPED_TRACE(launch);
        resumeOwedToolHistory(*r.host);
        EXPECT_EQ(r.owed(), (Owed{{"codex", launch}}));
        EXPECT_EQ(r.calls(), (std::vector<std::string>{progress("codex", 0, 1), progress("codex", 1, 1), result(0)}));
        EXPECT_EQ(r.owed(), (Owed{{"codex", launch}})) << "a failed import keeps the entry";
        EXPECT_EQ(r.to("/chat/sessions/import/held").size(), static_cast<std::size_t>(launch));
    }
    const std::size_t scripts = r.view->scripts().size();
    resumeOwedToolHistory(*r.host);
    EXPECT_TRUE(r.owed().empty());
    pumpMainUntil([] { return false; }, 1s);
    EXPECT_EQ(r.to("/chat/sessions/import/held").size(), 3u);
    EXPECT_EQ(r.to("/ingest/extract-now").size(), 3u);
    for (std::size_t i = scripts; i < r.view->scripts().size(); ++i)
        EXPECT_EQ(r.view->scripts()[i].find("window.jevImport"), std::string::npos) << r.view->scripts()[i];
}

}  // namespace
}  // namespace jev
