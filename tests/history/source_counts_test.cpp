// The sources page's numbers: the reading state's order, the availability rows, the folder survey, and the
// estimate line against a real runtime, where a late answer to an older selection must never show.
#include "history/source_counts.h"

#include <gtest/gtest.h>


#include <nlohmann/json.hpp>

#include "app/api_test_util.h"
#include "platform/main_loop.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "app/files.h"

namespace jev {
namespace {

using namespace std::chrono_literals;

// From one case to the next, the fact that decided the answer is dropped while weaker ones stay
// set, so each pass proves precedence: a missing history source beats stopped, stopped beats owed,
// and owed beats granted. Either granted or configPresent is enough for "reading".
TEST(SourceCounts, ReadingStateChecksInOrder) {
    struct Case {
        ReadingFacts facts;
        const char* state;
    };
    const Case cases[] = {
        {{.hasHistorySource = false, .stopped = true, .owed = true, .granted = true}, "none"},
        {{.hasHistorySource = true, .stopped = true, .owed = true, .granted = true}, "stopped"},
        {{.hasHistorySource = true, .owed = true, .granted = true}, "catching"},
        {{.hasHistorySource = true, .granted = true}, "reading"},
        {{.hasHistorySource = true, .configPresent = true}, "reading"},
        {{.hasHistorySource = true}, "off"},
    };
    for (const Case& c : cases) EXPECT_EQ(readingState(c.facts), c.state);
}

TEST(SourceCounts, TheVaultRowFollowsTheDetectedVaults) {
    // Positional fields, matched against the row expected below: surface, available 3, installed,
    // not capturing, hook capable, and the reading state passed through as text.
    const std::vector<SurfaceAvailability> surfaces = {{"codex", 3, true, false, true, "off"}};
    Json none = sourceAvailabilityRows(surfaces, {});
    ASSERT_EQ(none.size(), 2u);
    EXPECT_EQ(none[0], (Json{{"surface", "codex"}, {"available", 3}, {"installed", true}, {"capturing", false},
                             {"hookCapable", true}, {"reading", "off"}}));
    // With no vault detected the row still appears, marked not installed and without a "vaults"
    // key. The comparison is exact, so an extra key, even an empty list, would fail here.
    EXPECT_EQ(none[1], (Json{{"surface", "obsidian"}, {"available", 0}, {"installed", false}}));
    // The row's available number is the sum of the vaults' notes, 5 + 7 = 12, and a single
    // detected vault would already differ from the empty row by its "installed" value.
    Json two = sourceAvailabilityRows(surfaces, {{"Work", "/h/Work", 5}, {"Life", "/h/Life", 7}});
    EXPECT_EQ(two[1]["available"], 12);
    EXPECT_EQ(two[1]["installed"], true);
    EXPECT_EQ(two[1]["vaults"][1], (Json{{"name", "Life"}, {"path", "/h/Life"}, {"notes", 7}}));
}

TEST(SourceCounts, CachedCountsServeForNinetySecondsAndOnlyWhenTheyCountedEnough) {
    // A fixed instant, so the ages below are exact and no result depends on the real clock.
    const auto t0 = std::chrono::system_clock::time_point{} + 1000h;
    ImportSourceCounts plain{.takenAt = t0};
    ImportSourceCounts full{.includedProtected = true, .takenAt = t0};
    EXPECT_FALSE(cachedCountsServe(std::nullopt, t0, false, false));
    // The window is half open: an age of 89 seconds still serves, an age of exactly 90 does not.
    EXPECT_TRUE(cachedCountsServe(plain, t0 + 89s, false, false));
    EXPECT_FALSE(cachedCountsServe(plain, t0 + 90s, false, false));
    // The last argument refuses even a count that is one second old.
    EXPECT_FALSE(cachedCountsServe(plain, t0 + 1s, false, true));
    // Counts taken without the protected folders cannot answer a question that includes them,
    // however fresh they are. The next line shows that counts which did include them can.
    EXPECT_FALSE(cachedCountsServe(plain, t0 + 1s, true, false));
    EXPECT_TRUE(cachedCountsServe(full, t0 + 1s, true, false));
    EXPECT_FALSE(cachedCountsServe(plain, t0 - 1s, false, false));  // a clock set back
}

TEST(SourceCounts, TheEstimateQuestionSplitsNotesAndTheExport) {
    const std::vector<EstimateRow> ticked = {{"codex-history", 2, "/c"}, {"obsidian-vault", 9, "/v"}, {"claude-code-history", 4, "/cc"}};
    // The vault row leaves the counted list and turns into the word "notes", while a pending run
    // that has not finished adds "export". Neither comes with a conversation count of its own.
    EstimateQuestion q = estimateQuestion(ticked, {.pendingRunID = std::string("run-7")});
    ASSERT_EQ(q.counted.size(), 2u);
    EXPECT_EQ(q.counted[0].id, "codex-history");  // in ticked order; the key sorts
    EXPECT_EQ(q.uncounted, (std::vector<std::string>{"notes", "export"}));
    // The key is a comma-joined list: sorted counted ids, a "|", the uncounted words, then the run
    // id. Sorting makes the order of ticking irrelevant. The rows' counts 2, 9 and 4 are not in
    // it, so a change of counts alone leaves the same key.
    EXPECT_EQ(q.key, "claude-code-history,codex-history,|,notes,export,run-7");
    EXPECT_EQ(estimateQuestion(ticked, {.pendingRunID = std::string("run-7"), .pendingFinished = true}).uncounted,
              (std::vector<std::string>{"notes"}));
    // An import in flight names the export before there is a run id; the empty id leaves the
    // trailing comma.
    EXPECT_EQ(estimateQuestion({}, {.inFlight = true}).key, "|,export,");
}

// The estimate over a real runtime: the API client with a signed-in session, the page's line recorded.
struct EstimateRig : ImportEstimateHost {
    // Members are destroyed in reverse order, so the estimate goes first, then the client, and the
    // server last. Keep this order: the estimate holds a reference to this rig and reaches the
    // server through the client.
    test::RuntimeServer server;
    std::unique_ptr<test::LoneClient> client;
    bool allowed = true;
    std::vector<EstimateRow> ticked;
    ExportFacts exportNow;
    std::vector<std::string> lines;  // every line shown, in order
    std::unique_ptr<ImportEstimate> estimate;

    // The main thread is marked first because showLine compares against it. The client needs the
    // running server's deploy directory and a logged-in session before the estimate can send
    // anything.
    EstimateRig() {
        markMainThread();
        client = std::make_unique<test::LoneClient>(server.deployDir());
        client->host.setSessionCookieHeader(server.login());
        estimate = std::make_unique<ImportEstimate>(*this);
    }
    bool mayEstimate() override { return allowed; }
    std::vector<EstimateRow> tickedRows() override { return ticked; }
    ExportFacts exportFacts() override { return exportNow; }
    // Made-up sizes of 1000 bytes per character of the path, so the expected lines can be worked
    // out: "/a" gives 2000 bytes (2 KB) and "/bbbb" gives 5000. The function captures nothing, so
    // running it on another thread touches no state of the rig.
    std::function<std::int64_t(const EstimateRow&)> measurer() override {
        return [](const EstimateRow& row) { return static_cast<std::int64_t>(row.path.size()) * 1000; };
    }
    void request(const std::string& path, const std::string& method, const Json& payload, double timeout,
                 std::function<void(Result<Json>)> completion) override {
        client->api.requestJSON(path, method, payload, std::nullopt, timeout, false, std::move(completion));
    }
    // A call from the wrong thread is counted here and reported by the destructor, which covers
    // every test that uses the rig.
    void showLine(const std::string& line) override {
        if (!isMainThread()) ++offMain;
        lines.push_back(line);
    }
    int offMain = 0;  // lines shown from another thread than the main one

    // The server records requests to other paths too, so these are filtered. A body recorded as
    // text is parsed, which lets the tests compare JSON values in either case.
    std::vector<Json> estimateBodies() {
        std::vector<Json> bodies;
        for (const Json& r : server.requests())
            if (r["path"] == "/sources/import-estimate") bodies.push_back(r["body"].is_string() ? Json::parse(r["body"].get<std::string>()) : r["body"]);
        return bodies;
    }
    // Once nothing is in flight, work still queued for the main thread is run as well, so the
    // caller sees the final lines. A failed ASSERT here leaves this helper and not the test that
    // called it.
    void settle() {
        ASSERT_TRUE(pumpMainUntil([&] { return !estimate->inFlight(); }, std::chrono::seconds(60)));
        pumpMainPending();
    }
    ~EstimateRig() { EXPECT_EQ(offMain, 0) << "the page's line is the main thread's"; }
};

TEST(SourceCounts, QuickTogglesNeverShowAnOlderAnswer) {
    EstimateRig rig;
    const std::string onlyCodex = "The first reading of 5 conversations (2 KB) takes about 1 minute.";
    const std::string both = "The first reading of 12 conversations (7 KB) takes about 1 minute.";
    // The delay applies to one request, the first. The second is answered without it and so
    // overtakes the first, which is the race this test needs.
    rig.server.control({{"faults", {{{"path", "/sources/import-estimate"}, {"delay_ms", 1500}, {"times", 1}}}}});
    rig.ticked = {{"codex-history", 5, "/a"}};
    rig.estimate->refresh();
    rig.estimate->refresh();  // the same question while its answer is owed: no second request
    // A new row changes the key, so this refresh does send a request: 5 + 7 = 12 conversations and
    // 2000 + 5000 bytes, hence 7 KB.
    rig.ticked.push_back({"cursor-history", 7, "/bbbb"});
    rig.estimate->refresh();
    ASSERT_TRUE(pumpMainUntil([&] { return !rig.lines.empty() && rig.lines.back() == both; }));
    // The slow answer to the first selection arrives later and is dropped.
    ASSERT_TRUE(pumpMainUntil([&] { return rig.estimateBodies().size() == 2; },
                              std::chrono::seconds(10)));
    // The condition is never true, so this just runs the main loop for two seconds, longer than
    // the 1.5 second delay. The result is ignored on purpose.
    pumpMainUntil([] { return false; }, 2s);  // time for the slow answer to reach the main thread
    // One empty line for each of the two distinct questions, none for the repeated refresh, then
    // the current answer. The text for the first selection would show up here if its late answer
    // were accepted.
    EXPECT_EQ(rig.lines, (std::vector<std::string>{"", "", both}));
    EXPECT_EQ(rig.estimateBodies().size(), 2u);

    // Back to the first selection: the line clears at once and only the new answer shows.
    rig.ticked.pop_back();
    rig.estimate->refresh();
    // Checked before the loop is pumped, so the clearing has to happen inside refresh itself.
    // Otherwise the line for 12 conversations would stand beside a selection of 5.
    EXPECT_EQ(rig.lines.back(), "");
    rig.settle();
    EXPECT_EQ(rig.lines.back(), onlyCodex);
    EXPECT_EQ(rig.estimateBodies().back()["sources"], (Json::array({{{"id", "codex-history"}, {"conversations", 5}, {"bytes", 2000}}})));
}

TEST(SourceCounts, WhenTheEstimateAsksTheRuntime) {
    struct Case {
        const char* what;
        bool allowed;
        std::vector<EstimateRow> ticked;
        ExportFacts exportNow;
        std::optional<Json> body;  // none: no request
        std::vector<std::string> lines;
    };
    // A vault alone clears the line without asking, and so does an import in flight with no run
    // yet. A pending run is worth a request even with no sources, since it brings its own expected
    // 30 conversations. When estimating is not allowed, the line is not even cleared, hence the
    // empty list.
    const Case cases[] = {
        {"only the vault ticked", true, {{"obsidian-vault", 4, "/v"}}, {}, std::nullopt, {""}},
        {"a pending run, nothing ticked", true, {}, {.pendingRunID = std::string("run-1"), .expected = 30},
         Json{{"sources", Json::array()}, {"uncounted", {"export"}}, {"export_expected", 30}},
         {"", "The first reading of 30 conversations takes about 2 minutes. That includes 30 conversations from your chat export."}},
        {"an import only in flight", true, {}, {.inFlight = true}, std::nullopt, {""}},
        {"no token or another page", false, {{"codex-history", 1, "/a"}}, {}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig, and with it a new server, for each case, so requests and lines recorded by an
        // earlier case cannot leak into this one.
        EstimateRig rig;
        rig.allowed = c.allowed;
        rig.ticked = c.ticked;
        rig.exportNow = c.exportNow;
        rig.estimate->refresh();
        rig.settle();
        const auto bodies = rig.estimateBodies();
        if (c.body) {
            ASSERT_EQ(bodies.size(), 1u);
            EXPECT_EQ(bodies[0], *c.body);
        } else {
            EXPECT_TRUE(bodies.empty());
        }
        EXPECT_EQ(rig.lines, c.lines);
    }
}

TEST(SourceCounts, AFailedEstimateChangesNothingAndTheQuestionMayBeAskedAgain) {
    EstimateRig rig;
    // The fault is used up by one request, so the second refresh below reaches a working route.
    rig.server.control({{"faults", {{{"path", "/sources/import-estimate"}, {"status", 500}, {"times", 1}}}}});
    rig.ticked = {{"codex-history", 5, "/a"}};
    rig.estimate->refresh();
    rig.settle();
    // The single empty line is the clearing done when the question was sent. The failure adds no
    // text of its own.
    EXPECT_EQ(rig.lines, (std::vector<std::string>{""}));
    // The selection is unchanged, yet this must send again: a repeated question is suppressed
    // while its answer is owed, not after it failed.
    rig.estimate->refresh();
    rig.settle();
    EXPECT_EQ(rig.lines.back(), "The first reading of 5 conversations (2 KB) takes about 1 minute.");
}

}  // namespace
}  // namespace jev

namespace jev {
namespace {

TEST(SourceCounts, TheSurveyTellsReadableDeniedAndMissingFolders) {
    const std::vector<std::pair<std::string, std::filesystem::path>> folders = {
        {"Claude Code", "/h/.claude/projects"}, {"Codex", "/h/.codex/sessions"}, {"VS Code", "/h/.config/Code/User"}};
    const FolderSurvey survey = surveyFolders(folders, [](const std::filesystem::path& p) {
        return p.string().find("codex") != std::string::npos ? FolderAccess::denied
               : p.string().find("claude") != std::string::npos ? FolderAccess::readable
                                                                 : FolderAccess::missing;
    });
    ASSERT_EQ(survey.denied.size(), 1u);
    EXPECT_EQ(survey.denied[0].first, "Codex");
    EXPECT_EQ(survey.readable.size(), 1u);
    EXPECT_EQ(survey.missing.size(), 1u);

    // The listing itself: a folder that is there reads, one that is not is missing.
    test::TempDir home{"survey"};
    std::filesystem::create_directories(home / ".codex" / "sessions");
    // Without a probe the real file system is asked. Just the Codex folder was made, so the other
    // four must come back as missing and not as denied.
    FolderSurvey real = surveyFolders(protectedHistoryFolders(home.path()));
    ASSERT_EQ(real.readable.size(), 1u);
    EXPECT_EQ(real.readable[0].first, "Codex");
    EXPECT_EQ(real.missing.size(), 4u);
}

}  // namespace
}  // namespace jev
