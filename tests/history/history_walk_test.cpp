// The transcript walk and the list of import candidates, over real folders in a temporary home.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "history/history_walk.h"
#include "history/import_candidates.h"
#include "history/history_home.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using test::HistoryHome;

// Each test has its own temporary home, so paths are compared relative to it.
std::vector<std::string> relativePaths(const std::vector<ImportCandidate>& list, const fs::path& home) {
    std::vector<std::string> paths;
    for (const auto& c : list) paths.push_back(fs::relative(c.url, home).string());
    return paths;
}

// Compares whole paths, so a file of the same name in another folder does not count.
bool listed(const std::vector<ImportCandidate>& list, const fs::path& file) {
    return std::any_of(list.begin(), list.end(), [&](const ImportCandidate& c) { return c.url == file; });
}

// A path of `depth` components below the root, the last one the file.
std::string nested(const std::string& root, int depth, const std::string& name) {
    // The file itself counts as one component, so depth 1 adds no folder. Depth 4 under
    // .codex/sessions gives .codex/sessions/d1/d2/d3/ and the name.
    std::string path = root;
    for (int i = 1; i < depth; ++i) path += "/d" + std::to_string(i);
    return path + "/" + name;
}

// Each root gets one file at its limit and one a folder deeper. Only the first may be listed, so a
// limit that is off by one in either direction fails.
TEST(HistoryWalk, KeepsFilesUpToEachRootsDepthLimit) {
    struct Case {
        const char* source;
        const char* root;
        int deepestKept;
    };
    // Four levels under sessions fit a year, month and day folder plus the file, while archived
    // files lie directly in their folder.
    const Case cases[] = {{"codex-history", ".codex/sessions", 4},
                          {"codex-history", ".codex/archived_sessions", 1},
                          {"claude-code-history", ".claude/projects", 6},
                          {"cursor-history", ".cursor/projects", 9}};
    for (const Case& c : cases) {
        // A new home for each case keeps the files of one root out of the next count, which
        // matters for the two roots of codex-history.
        HistoryHome home;
        const fs::path atLimit = home.file(nested(c.root, c.deepestKept, "at-limit.jsonl"));
        const fs::path below = home.file(nested(c.root, c.deepestKept + 1, "below-limit.jsonl"));
        const auto list = collectImportCandidates({c.source});
        EXPECT_TRUE(listed(list, atLimit)) << c.root;
        EXPECT_FALSE(listed(list, below)) << c.root;
        EXPECT_EQ(list.size(), 1u) << c.root;
    }
}

// The subagents rule applies to folders at any depth, but not to a file that merely has that name.
// The three kept files have falling times, which fixes the order of the expected list.
TEST(HistoryWalk, SkipsSubagentFoldersHiddenEntriesAndLinksButKeepsAnyCaseOfTheExtension) {
    HistoryHome home;
    const std::string project = ".claude/projects/-home-op-app";
    const fs::path kept = home.file(project + "/session.jsonl", "{}\n", 1'800'000'003);
    const fs::path upper = home.file(project + "/LOUD.JSONL", "{}\n", 1'800'000'002);
    const fs::path named = home.file(project + "/subagents.jsonl", "{}\n", 1'800'000'001);
    home.file(project + "/subagents/agent-1.jsonl");
    home.file(project + "/deeper/subagents/agent-2.jsonl");
    home.file(project + "/.hidden/inside.jsonl");
    home.file(project + "/.dot.jsonl");
    home.file(project + "/notes.json");
    // Following the link would list the same transcript a second time under another path.
    fs::create_symlink(kept, home.home() / project / "link.jsonl");
    // A folder can carry the extension too, so the name alone does not make a candidate.
    fs::create_directories(home.home() / project / "folder.jsonl");

    const auto list = collectImportCandidates({"claude-code-history"});
    EXPECT_EQ(list, (std::vector<ImportCandidate>{{"claude-code", "claude-code-history", kept},
                                                  {"claude-code", "claude-code-history", upper},
                                                  {"claude-code", "claude-code-history", named}}));
}

TEST(HistoryWalk, OrdersNewestFirstAndEqualTimesByTheGreaterCanonicalPath) {
    // The name below is split into two literals because a is a hex digit and would otherwise be
    // read as part of the \x81 escape.
    HistoryHome home;
    // "éa" stored decomposed: its raw bytes sort below "f", its canonical form above.
    const std::string decomposed = "e\xCC\x81" "a.jsonl";
    home.file(".codex/sessions/2026/01/02/old.jsonl", "{}\n", 1'700'000'000);
    home.file(".codex/sessions/2026/01/02/f.jsonl", "{}\n", 1'800'000'000);
    // This file and f.jsonl share one time, so the path decides: é is U+00E9, above f at U+0066,
    // and goes first.
    home.file(".codex/sessions/2026/01/02/" + decomposed, "{}\n", 1'800'000'000);
    home.file(".codex/sessions/2026/01/02/new.jsonl", "{}\n", 1'900'000'000);
    home.file(".codex/archived_sessions/archived.jsonl", "{}\n", 2'000'000'000);
    const auto list = collectImportCandidates({"codex-history"});
    // The archived list follows the sessions list, however new it is.
    EXPECT_EQ(relativePaths(list, home.home()),
              (std::vector<std::string>{".codex/sessions/2026/01/02/new.jsonl",
                                        ".codex/sessions/2026/01/02/" + decomposed,
                                        ".codex/sessions/2026/01/02/f.jsonl", ".codex/sessions/2026/01/02/old.jsonl",
                                        ".codex/archived_sessions/archived.jsonl"}));
}

// The export may lie directly in a searched folder or one folder below it. Two levels down, inside
// a hidden folder, in Music or in the home itself, it is not found.
TEST(HistoryWalk, FindsWebChatExportsOneFolderDeepInAnyLetterCase) {
    HistoryHome home;
    const fs::path direct = home.file("Downloads/conversations.json");
    const fs::path inSubfolder = home.file("Documents/chatgpt-export/Conversations.JSON");
    home.file("Downloads/a/b/conversations.json");
    home.file("Desktop/.hidden/conversations.json");
    home.file("Music/conversations.json");
    home.file("conversations.json");
    const auto list = collectImportCandidates({"chatgpt-export"});
    ASSERT_EQ(list.size(), 2u);
    // Folder by folder: Downloads before Documents.
    EXPECT_EQ(list[0], (ImportCandidate{"chatgpt", "chatgpt-export", direct}));
    // Letter case is ignored for the match only, and the candidate keeps the spelling found on
    // disk.
    EXPECT_EQ(list[1], (ImportCandidate{"chatgpt", "chatgpt-export", inSubfolder}));
}

// Neither the order of the request nor the file times decide the order between sources. The export
// is the newest file and is asked for first, yet it comes last.
TEST(HistoryWalk, SourcesComeInTheirFixedOrderAndUnknownOnesGiveNothing) {
    HistoryHome home;
    home.file("Desktop/conversations.json", "[]", 2'100'000'000);
    home.file(".codex/sessions/a.jsonl", "{}\n", 1'800'000'000);
    home.file(".codex/archived_sessions/b.jsonl", "{}\n", 1'700'000'000);
    home.file(".cursor/projects/p/c.jsonl", "{}\n", 1'900'000'000);
    const auto list = collectImportCandidates({"chatgpt-export", "cursor-history", "codex-history", "kilo-history"});
    std::vector<std::string> surfaces;
    for (const auto& c : list) surfaces.push_back(c.surface);
    // The registry tool's database does not exist: it adds nothing and stops nothing.
    EXPECT_EQ(surfaces, (std::vector<std::string>{"codex", "codex", "cursor", "chatgpt"}));
    EXPECT_TRUE(collectImportCandidates({"obsidian-vault"}).empty());
    EXPECT_TRUE(collectImportCandidates({}).empty());
}

// The limit picks by time, but the result is sorted by path. c000 to c299 have the newer times and
// all stay, and the other 200 places go to the latest of the rest, c400 to c599.
TEST(HistoryWalk, AntigravityKeepsTheConversationsChangedLastInFolderOrder) {
    HistoryHome home;
    // 600 conversations; the older half of the names changed last. Folders without a transcript do not count.
    for (int i = 0; i < 600; ++i) {
        char name[16];
        // Padding to three digits makes the order of the names the same as the order of the
        // numbers, which the index checks below rely on.
        std::snprintf(name, sizeof name, "c%03d", i);
        home.file(std::string(".gemini/antigravity/brain/") + name + "/.system_generated/logs/transcript.jsonl", "{}\n",
                  i < 300 ? 1'900'000'000 + i : 1'800'000'000 + i);
        // These 30 extra folders hold no transcript. If they counted, they could take places
        // within the limit of 500.
        if (i % 20 == 0) home.file(std::string(".gemini/antigravity/brain/") + name + "x/notes.md");
    }
    const auto urls = antigravityTranscriptURLs(500);
    ASSERT_EQ(urls.size(), 500u);
    EXPECT_TRUE(std::is_sorted(urls.begin(), urls.end()));
    // All 300 of the newer ones, then the 200 newest of the rest (c400 .. c599).
    EXPECT_EQ(urls.front().parent_path().parent_path().parent_path().filename(), "c000");
    // Three steps up from the transcript, past logs and .system_generated, is the folder named
    // after the conversation. Index 299 is the last of the newer group and index 300 the first of
    // the other.
    EXPECT_EQ(urls[299].parent_path().parent_path().parent_path().filename(), "c299");
    EXPECT_EQ(urls[300].parent_path().parent_path().parent_path().filename(), "c400");
    EXPECT_EQ(urls.back().parent_path().parent_path().parent_path().filename(), "c599");

    const auto fewer = antigravityTranscriptURLs(3);
    EXPECT_EQ(fewer.size(), 3u);
    // The candidate list takes no limit of its own from the caller, and it also stops at 500.
    const auto candidates = collectImportCandidates({"antigravity-history"});
    ASSERT_EQ(candidates.size(), 500u);
    EXPECT_EQ(candidates.front().surface, "antigravity");
}

// The paths are named without a look at the disk, as none of the three exists in this home. In
// SQLite's write-ahead mode recent changes can sit in the -wal file while the database file stays
// the same, so watching the database alone could miss them.
TEST(HistoryWalk, RegistryHistoryFilesAreTheDatabaseAndItsLogs) {
    HistoryHome home;
    const auto* kilo = SourceRegistry::toolForSource("kilo-history");
    ASSERT_NE(kilo, nullptr);
    const fs::path db = home.home() / ".local/share/kilo/kilo.db";
    EXPECT_EQ(registryHistoryFiles(*kilo),
              (std::vector<fs::path>{db, db.string() + "-wal", db.string() + "-shm"}));
}

TEST(HistoryWalk, TheBackgroundCollectionAnswersOnTheMainThreadOnlyWhileTheApplicationLives) {
    test::AppFixture fixture;
    JevDomoApp& app = fixture.make();
    // This home is set up after the application, so its folder is the one in force when the
    // collection runs.
    HistoryHome home;
    const fs::path file = home.file(".codex/sessions/a.jsonl");
    std::optional<std::vector<ImportCandidate>> answer;
    bool answeredOnMain = false;
    // The callback writes to locals by reference, so the test must wait for it before they go out
    // of scope.
    collectImportCandidatesInBackground(app.lifeWeak(), {"codex-history"}, [&](std::vector<ImportCandidate> list) {
        answeredOnMain = isMainThread();
        answer = std::move(list);
    });
    // The completion runs on the main thread, which is this one, so waiting without pumping would
    // never receive it.
    ASSERT_TRUE(pumpMainUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(answeredOnMain);
    EXPECT_EQ(*answer, (std::vector<ImportCandidate>{{"codex", "codex-history", file}}));

    // A collection still running when the application goes (an import-more at quit) answers nobody: its
    // completion would reach services that no longer exist.
    bool answeredLate = false;
    collectImportCandidatesInBackground(app.lifeWeak(), {"codex-history"}, [&](std::vector<ImportCandidate>) { answeredLate = true; });
    // The main loop is not pumped between the start of the collection and this reset, so the
    // completion cannot have run before the application is gone.
    fixture.app.reset();
    // The condition is never true, so the loop is pumped for the full 500 milliseconds and a late
    // completion has time to show itself.
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_FALSE(answeredLate);
}

}  // namespace
}  // namespace jev
