// Items that stand where a tool's database or session log should be: read as nothing, at once.
#include <gtest/gtest.h>

#include "history/history_home.h"
#include "history/import_candidates.h"
#include "support/odd_files.h"

namespace jev {
namespace {

namespace fs = std::filesystem;

TEST(OddHistoryFiles, DatabasesAndLogsThatAreNotRegularFilesGiveNoCandidatesWithoutWaiting) {
    test::HangGuard guard;
    for (const auto& kind : test::oddFileKinds()) {
        SCOPED_TRACE(kind.name);
        test::HistoryHome home;
        // One path for each reader asked for below besides codex: three database files and one
        // session log. The folders above them are real, so only the last item of each path is odd.
        for (const char* rel : {".codewhale/state.db", ".local/share/opencode/opencode.db", ".local/share/kilo/kilo.db",
                                ".config/Code/User/workspaceStorage/ws/chatSessions/"
                                "0f8fad5b-d9cb-469f-a165-70867728950e.jsonl"}) {
            fs::create_directories((home.home() / rel).parent_path());
            kind.make(home.home() / rel);
        }
        // The one regular file has to come back alone: an empty list would not show whether the
        // collection went on past the odd items or gave up at them.
        const fs::path transcript = home.file(".codex/sessions/a.jsonl");
        const auto list = collectImportCandidates(
            {"codex-history", "codewhale-history", "opencode-history", "kilo-history", "vscode-history"});
        EXPECT_EQ(list, (std::vector<ImportCandidate>{{"codex", "codex-history", transcript}}));
    }
}

}  // namespace
}  // namespace jev
