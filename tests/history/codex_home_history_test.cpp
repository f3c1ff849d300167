// Codex keeps its sessions in the folder CODEX_HOME names when that is set: every reader of Codex's history looks
// there, and not in ~/.codex.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "history/history_home.h"
#include "history/history_source_counts.h"
#include "history/import_candidates.h"
#include "history/source_counts.h"
#include "history/unhooked_check.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

namespace fs = std::filesystem;

TEST(CodexHomeHistory, EveryReaderOfCodexSessionsLooksWhereCodexHomePoints) {
    test::HistoryHome home;
    test::TempDir elsewhere{"codexhome"};
    const fs::path codex = fs::canonical(elsewhere.path());
    test::ScopedEnv env{"CODEX_HOME", codex.string()};
    elsewhere.write("sessions/2026/01/02/rollout-a.jsonl", "{\"a\":1}\n");
    elsewhere.write("archived_sessions/rollout-b.jsonl", "{}\n");
    home.file(".codex/sessions/2026/01/02/not-codexs.jsonl", "{}\n");

    std::vector<fs::path> found;
    for (const auto& c : collectImportCandidates({"codex-history"})) found.push_back(c.url);
    EXPECT_EQ(found, (std::vector<fs::path>{codex / "sessions/2026/01/02/rollout-a.jsonl",
                                             codex / "archived_sessions/rollout-b.jsonl"}));

    std::vector<fs::path> roots;
    for (const auto& place : UnhookedCheck::placesOf("codex", home.home())) roots.push_back(place.root);
    EXPECT_EQ(roots, (std::vector<fs::path>{codex / "sessions", codex / "archived_sessions"}));

    EXPECT_EQ(countImportSources(home.home(), false, std::chrono::system_clock::now()).codex, 2);
    EXPECT_EQ(importEstimateBytes("codex-history", "", home.home()), 11);
    const auto folders = protectedHistoryFolders(home.home());
    EXPECT_NE(std::find(folders.begin(), folders.end(), std::make_pair(std::string("Codex"), codex / "sessions")),
              folders.end());

    // Codex counts as on this computer by its folder, wherever that is (and by no program this computer has).
    test::ScopedToolFolder noTools;
    EXPECT_TRUE(surfaceInstalled(home.home(), "codex", false, ""));
    test::ScopedEnv nowhere{"CODEX_HOME", (codex / "gone").string()};
    EXPECT_FALSE(surfaceInstalled(home.home(), "codex", false, ""));
}

}  // namespace
}  // namespace jev
