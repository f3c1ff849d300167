// The decisions of applying the first-run choices and of the tool connection outcome, over values: the checks,
// the selection manifest, the record, the failures page's words, the retry's combined outcome, the presence
// check, the connecting page's rows, and the settings file a tool row names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "runtime/setup_trouble_words.h"
#include "setup/surface_outcome.h"
#include "support/civil_time.h"
#include "support/temp_dir.h"

namespace jev {

// Lets a failed comparison print the fields instead of raw bytes. It stands outside the unnamed
// namespace because gtest finds it by argument-dependent lookup, which searches the namespace of
// the type itself.
static void PrintTo(const SurfaceApplyOutcome& o, std::ostream* out) {
    *out << "{" << o.surface << ", " << (o.succeeded ? "true" : "false") << ", \"" << o.message << "\"}";
}

namespace {

namespace so = surface_outcome;
using Json = nlohmann::json;

// Builds an option that is already ticked. Tests that need an unmarked one, as the scan gives it,
// must reset defaultSelected themselves.
SourceOption option(const std::string& id, std::int64_t count, bool available, const std::string& title = "",
                    const std::string& path = "") {
    SourceOption o;
    o.id = id;
    o.title = title;
    o.detail = "detail of " + id;
    o.path = path;
    o.count = count;
    o.available = available;
    o.defaultSelected = true;
    return o;
}

TEST(SurfaceOutcome, WhatCountsAsSomethingToRead) {
    // One source passes and the other two each break a single condition: the second is available
    // but has a count of 0, the third has 9 conversations but is not available.
    const std::vector<SourceOption> sources = {option("codex-history", 4, true), option("claude-history", 0, true),
                                               option("cursor-history", 9, false)};
    struct Row {
        const char* why;
        bool wakesEmpty;
        std::set<std::string> ids;
        // The run and its total are separate facts. A pending run counts only with a total above
        // zero: "run-1" with 3 is something to read, with 0 it is not.
        std::optional<std::string> run;
        std::int64_t total;
        bool expected;
    };
    const std::vector<Row> rows = {
        {"a chosen source with conversations", false, {"codex-history"}, {}, 0, true},
        {"nothing chosen", false, {}, {}, 0, false},
        {"a source with no conversations", false, {"claude-history"}, {}, 0, false},
        {"a source that is not available", false, {"cursor-history"}, {}, 0, false},
        {"an id the scan never found", false, {"gone"}, {}, 0, false},
        {"waking empty", true, {}, {}, 0, true},
        {"a pending web-chat import", false, {}, std::string("run-1"), 3, true},
        {"a pending web-chat import of nothing", false, {}, std::string("run-1"), 0, false},
    };
    for (const auto& r : rows) {
        // The fields are filled by position, so a change to their order in SourceFacts must be
        // followed here.
        so::SourceFacts facts{r.wakesEmpty, sources, r.run, r.total};
        EXPECT_EQ(so::hasOnboardingSource(facts, r.ids), r.expected) << r.why;
    }
}

TEST(SurfaceOutcome, TheFirstRunCheck) {
    // Codex is available and Cursor is not, so choosing only Cursor must read the same as choosing
    // nothing.
    const std::vector<SourceOption> tools = {option("codex", 0, true), option("cursor", 0, false)};
    const std::string noSource = "Switch on at least one tool with past chats, or add a ChatGPT export, to continue.";
    // The name in this sentence is the last field of the facts below, so changing "Rex" in one
    // place means changing it in both.
    const std::string noTool = "Switch on a tool to connect, or continue and chat with Rex in the app.";
    struct Row {
        const char* why;
        bool complete, restoring, hasSource, skipsTools;
        std::set<std::string> surfaces;
        // No value means the step may continue; otherwise this is the exact sentence shown.
        std::optional<std::string> expected;
    };
    // The last two rows have neither a source nor a tool, so either exemption alone, set-up
    // complete or a restore, must silence both sentences.
    const std::vector<Row> rows = {
        {"an available tool chosen", false, false, true, false, {"codex"}, std::nullopt},
        {"only an unavailable tool chosen", false, false, true, false, {"cursor"}, noTool},
        {"no tool chosen", false, false, true, false, {}, noTool},
        {"no tool, tools skipped", false, false, true, true, {}, std::nullopt},
        {"no source comes before the tools", false, false, false, true, {"codex"}, noSource},
        {"set-up complete passes everything", true, false, false, false, {}, std::nullopt},
        {"a restore passes everything", false, true, false, false, {}, std::nullopt},
    };
    for (const auto& r : rows) {
        so::ChoiceFacts facts{r.complete, r.restoring, r.hasSource, r.skipsTools, tools, "Rex"};
        EXPECT_EQ(so::firstRunProblem(facts, r.surfaces), r.expected) << r.why;
    }
}

TEST(SurfaceOutcome, AreasAreTrimmedAndEmptyOnesDropped) {
    // Spaces, tabs and line breaks are cut from both ends, an entry that is then empty is dropped,
    // and the others keep their order.
    EXPECT_EQ(so::trimmedAreas({"  Work \n", "", " \t", "Health"}), (std::vector<std::string>{"Work", "Health"}));
    EXPECT_TRUE(so::trimmedAreas({}).empty());
}

TEST(SurfaceOutcome, TheSelectionManifestOnAFixedClock) {
    // Held in an optional so that the zone can be given up before the end of the test, ahead of
    // the last tzset.
    std::optional<test::ScopedEnv> tz;
    tz.emplace("TZ", "Europe/Berlin");
    // The C library keeps the zone it has read, so it must be told to read TZ again after the
    // change.
    tzset();
    // Berlin is one hour ahead of UTC in January, so 09:15:02 UTC gives the stamp 10:15:02. The
    // stamp is in local time, while created_at in the manifest stays in UTC.
    const auto when = test::utcTime(2026, 1, 31, 9, 15) + std::chrono::seconds(2);
    EXPECT_EQ(so::selectionStamp(when), "20260131-101502");

    const std::vector<SourceOption> sources = {option("codex-history", 12, true, "Codex", "/h/.codex/sessions"),
                                               option("claude-history", 3, true, "Claude Code", "/h/.claude")};
    // Cursor is listed before Codex on purpose. The chosen ids sort the other way round, so the
    // output shows that the manifest keeps the order of this list.
    const std::vector<SourceOption> tools = {option("cursor", 0, true, "Cursor", "/h/.cursor"),
                                             option("codex", 0, true, "Codex", "/h/.codex")};
    // "not-detected" and "gone" match no option and are dropped without an error. Claude's history
    // was detected but not chosen, so it is left out as well.
    const Json manifest = so::selectionManifest(when, sources, tools, {"codex-history", "not-detected"},
                                                {"codex", "cursor", "gone"}, {"Codex connected", "Cursor failed: x"});
    // The keys are in alphabetical order because nlohmann::json keeps objects sorted, not because
    // of the order of writing. The count is text, "12", and only imports carry one.
    const std::string golden = R"({
  "created_at": "2026-01-31T09:15:02Z",
  "imports": [
    {
      "count": "12",
      "id": "codex-history",
      "path": "/h/.codex/sessions",
      "title": "Codex"
    }
  ],
  "surface_results": [
    "Codex connected",
    "Cursor failed: x"
  ],
  "surfaces": [
    {
      "id": "cursor",
      "path": "/h/.cursor",
      "title": "Cursor"
    },
    {
      "id": "codex",
      "path": "/h/.codex",
      "title": "Codex"
    }
  ]
})";
    EXPECT_EQ(manifest.dump(2), golden);

    test::TempDir dir("selection");
    // The test creates neither the support folder nor imports inside it, so the writer has to make
    // both. The file name begins with the local stamp.
    ASSERT_TRUE(so::writeSelectionManifest(dir.path() / "support", when, manifest));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "support" / "imports" / "20260131-101502-selection.json"));
    // A folder where the imports folder belongs: the write fails quietly.
    std::ofstream(dir.path() / "blocked") << "a file";
    EXPECT_FALSE(so::writeSelectionManifest(dir.path() / "blocked", when, manifest));

    // With nothing chosen the three lists must still be there as empty arrays. A null or a missing
    // key would not compare equal.
    const Json empty = so::selectionManifest(when, sources, tools, {}, {}, {});
    EXPECT_EQ(empty["imports"], Json::array());
    EXPECT_EQ(empty["surfaces"], Json::array());
    EXPECT_EQ(empty["surface_results"], Json::array());
    // The order matters: the scoped TZ has to end first, because tzset reads the environment as it
    // is at that moment.
    tz.reset();
    tzset();
}

TEST(SurfaceOutcome, TheRecord) {
    struct Row {
        const char* why;
        std::vector<SurfaceApplyOutcome> outcomes;
        std::set<std::string> selected;
        // nlohmann reads a brace list as an object when every entry is a pair that starts with a
        // string, and otherwise as an array. That makes succeeded an array and failures an object,
        // and the empty ones have to be spelled out.
        Json succeeded, failures;
        std::string summary;
    };
    // The summary counts the connected tools against the selected ones, not against the outcomes:
    // the last row has two outcomes for one selected tool and reads 0/1. The first row also shows
    // succeeded in sorted order, although Codex was reported first.
    const std::vector<Row> rows = {
        {"one of three fails",
         {{"codex", true, "Codex connected"}, {"cursor", false, "Cursor failed: no"}, {"claude-code", true, "ok"}},
         {"codex", "cursor", "claude-code"},
         {"claude-code", "codex"},
         {{"cursor", "Cursor failed: no"}},
         "2/3 selected surfaces connected"},
        {"nothing chosen", {}, {}, Json::array(), Json::object(), "0/0 selected surfaces connected"},
        {"a later failure of the same tool replaces the earlier",
         {{"cursor", false, "first"}, {"cursor", false, "second"}},
         {"cursor"},
         Json::array(),
         {{"cursor", "second"}},
         "0/1 selected surfaces connected"},
    };
    for (const auto& r : rows) {
        const Json record = so::outcomeRecord(r.outcomes, {"web", "codex-history"}, r.selected, false, "2026-01-31T09:15:02Z");
        // Seven is exactly the number of keys checked below, so a key added to the record fails
        // here until it gets a check of its own.
        EXPECT_EQ(record.size(), 7u) << r.why;
        EXPECT_EQ(record["at"], "2026-01-31T09:15:02Z");
        EXPECT_EQ(record["selected"], Json(std::vector<std::string>(r.selected.begin(), r.selected.end()))) << r.why;
        EXPECT_EQ(record["succeeded"], r.succeeded) << r.why;
        EXPECT_EQ(record["failures"], r.failures) << r.why;
        // The inner parentheses keep the macro from splitting its arguments at the comma. The ids
        // come out sorted, not in the order they were passed.
        EXPECT_EQ(record["imports"], (Json{"codex-history", "web"})) << r.why;
        EXPECT_EQ(record["dismissed"], false);
        EXPECT_EQ(record["summary"], r.summary) << r.why;
    }
    // What is read back: failures only as texts, lists only of texts.
    const Json odd = {{"failures", {{"a", "said"}, {"b", 3}}}, {"imports", {"x", 2}}, {"selected", {"s"}}};
    EXPECT_EQ(so::failuresOf(odd), (so::Failures{{"a", "said"}}));
    EXPECT_FALSE(so::textSetOf(odd, "imports"));
    EXPECT_EQ(so::textSetOf(odd, "selected"), (std::set<std::string>{"s"}));
    // A record that is not an object, or whose failures are not one, gives an empty map instead of
    // an exception.
    EXPECT_TRUE(so::failuresOf(Json::array()).empty());
    EXPECT_TRUE(so::failuresOf({{"failures", "text"}}).empty());
}

TEST(SurfaceOutcome, TheFailuresPageWords) {
    // Kept apart because whether this sentence appears depends on the failure messages, while the
    // ending after it depends on how many there are.
    const std::string putBack = "Rex put back any settings it had started to change, so nothing is left half done. ";
    struct Row {
        const char* why;
        so::Failures failures;
        std::string name;
        std::string title, lead;
    };
    // The third row loses the reassurance because its message tells of a rollback that needs
    // attention. In the last row the angle brackets, the ampersand and the double quote are each
    // escaped once, and the apostrophe stays as it is.
    const std::vector<Row> rows = {
        {"one failure: its tool and \"it\"", {{"codex", "Codex failed: x"}}, "Rex", "Codex is not connected yet.",
         putBack + "You can try again now, or continue and connect it later from Settings."},
        {"two failures: \"them\"", {{"codex", "a"}, {"cursor", "b"}}, "Rex", "Some tools are not connected yet.",
         putBack + "You can try again now, or continue and connect them later from Settings."},
        {"a rollback in trouble: no reassurance",
         {{"codex", "Codex failed: x. The local rollback also needs attention: y"}},
         "Rex", "Codex is not connected yet.",
         "You can try again now, or continue and connect it later from Settings."},
        {"the name escaped", {{"codex", "a"}, {"cursor", "b"}}, "R<&>\"x'",  "Some tools are not connected yet.",
         "R&lt;&amp;&gt;&quot;x' put back any settings it had started to change, so nothing is left half done. "
         "You can try again now, or continue and connect them later from Settings."},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(so::surfaceFailuresTitle(r.failures), r.title) << r.why;
        EXPECT_EQ(so::failuresLead(r.failures, r.name), r.lead) << r.why;
    }
}

TEST(SurfaceOutcome, ARetryCarriesOverOnlyWhatConnectedBefore) {
    // Chosen: claude-code (connected before), codex (failed, retried), cursor (neither: the first run never
    // reached it).
    const auto combined = so::combinedRetryOutcomes({"claude-code", "codex", "cursor"}, {"claude-code"},
                                                    {{"codex", true, "Codex connected again"}});
    const std::vector<SurfaceApplyOutcome> expected = {
        {"claude-code", true, "Claude connected"},  // the tool registry's name
        {"codex", true, "Codex connected again"},
        {"cursor", false, "Cursor is not connected yet."},
    };
    EXPECT_EQ(combined, expected);
    // The combined list goes through the same record as a first run, so the summary covers the
    // whole choice, 2 of 3, and not just the one tool that was retried. The tool never reached is
    // written down as a failure.
    const Json record = so::outcomeRecord(combined, {}, {"claude-code", "codex", "cursor"}, false, "t");
    EXPECT_EQ(record["summary"], "2/3 selected surfaces connected");
    EXPECT_EQ(record["failures"], (Json{{"cursor", "Cursor is not connected yet."}}));
}

TEST(SurfaceOutcome, TheToolThatAnswersThePresenceCheck) {
    // A null argument leaves the key out altogether, which is not the same reply as a key holding
    // null.
    auto facet = [](Json surface, Json callsign) {
        Json f = Json::object();
        if (!surface.is_null()) f["surface"] = surface;
        if (!callsign.is_null()) f["callsign"] = callsign;
        return f;
    };
    struct Row {
        const char* why;
        Json reply;
        std::optional<std::string> expected;
    };
    // The first two rows give every facet a proper callsign, so it is the surface alone that rules
    // them out. From the third row on it is the callsign or the shape of the reply that decides,
    // and a facet that fails is skipped without ending the search.
    const std::vector<Row> rows = {
        {"only our own sessions", {{"facets", {facet("jev-domo", "app"), facet("jev-web", "web")}}}, std::nullopt},
        {"the ui and unknown are passed over", {{"facets", {facet("ui", "a"), facet("unknown", "b")}}}, std::nullopt},
        {"an empty callsign is passed over, a later one taken",
         {{"facets", {facet("codex", ""), facet("cursor", "Fox")}}},
         "cursor"},
        {"a callsign that is not text", {{"facets", {facet("codex", 3), facet("", "x")}}}, std::nullopt},
        {"the first answering tool wins", {{"facets", {facet("codex", "A"), facet("cursor", "B")}}}, "codex"},
        {"no facets", Json::object(), std::nullopt},
        {"facets of another type", {{"facets", "codex"}}, std::nullopt},
        {"entries that are not objects", {{"facets", {"codex", 1}}}, std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(so::answeringSurface(r.reply), r.expected) << r.why;
}

TEST(SurfaceOutcome, TheSettingsFileShortensEveryHomeFolder) {
    namespace w = SetupTroubleWords;
    struct Row {
        std::string message, home;
        std::optional<std::string> expected;
    };
    // The given home is shortened with or without a trailing slash, and /root and /home/ann are
    // shortened even when it is empty or different. /tmp/root is not a home folder, so that
    // message names no file. The words "is malformed" stay with the path, while a colon or
    // "because" ends it.
    const std::vector<Row> rows = {
        {"Codex failed: /tmp/jev-x/home/.codex/config.toml is malformed: bad", "/tmp/jev-x/home",
         "~/.codex/config.toml is malformed"},
        {"Codex failed: /tmp/jev-x/home/.codex/config.toml: bad", "/tmp/jev-x/home/", "~/.codex/config.toml"},
        {"Cursor failed: /root/.cursor/mcp.json because it is odd", "", "~/.cursor/mcp.json"},
        {"Cursor failed: /home/ann/.cursor/mcp.json: x", "/tmp/other", "~/.cursor/mcp.json"},
        {"Cursor failed: /tmp/root/.cursor/mcp.json: x", "", std::nullopt},
        {"no path at all", "/tmp/h", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(w::settingsFile(r.message, r.home), r.expected) << r.message;
    // The page's own sentence has to carry the same shortened path in brackets, so the temporary
    // home never reaches the reader.
    const std::string what =
        w::toolTrouble("Codex", "Codex failed: /tmp/h/.codex/config.toml is malformed: x", "Rex", "/tmp/h").what;
    EXPECT_NE(what.find("(~/.codex/config.toml is malformed)"), std::string::npos) << what;
}

TEST(SurfaceOutcome, ToolsArePreTickedByTheDraftElseByTheirHistory) {
    // Maps a history source to the tool it belongs to. The vault and the export in the rows below
    // have no entry, so importing them ticks no tool.
    const std::map<std::string, std::string> sourceToSurface = {
        {"codex-history", "codex"}, {"cursor-history", "cursor"}, {"vscode-history", "vscode"}};
    // As the scan gives them: not marked.
    auto scanned = [](const std::string& id, bool available) {
        SourceOption o = option(id, 0, available);
        o.defaultSelected = false;
        return o;
    };
    // Gemini is the one tool that is not installed, and it must stay unticked even when a draft
    // names it.
    const std::vector<SourceOption> installed = {scanned("codex", true), scanned("cursor", true),
                                                 scanned("vscode", true), scanned("gemini", false)};
    // Comes straight from option(), so it is marked although it is not available. That tells a
    // kept mark apart from one worked out from the history.
    SourceOption marked = option("gemini", 0, false);
    struct Row {
        const char* why;
        std::vector<SourceOption> detected;
        std::set<std::string> imports;
        // No value means there is no draft and the history decides. An empty set is a draft in
        // which everything was unticked, and it overrides both the history and the scan's mark.
        std::optional<std::set<std::string>> draft;
        // Matched to detected by position, so both lists must have the same length.
        std::vector<bool> ticked;
    };
    const std::vector<Row> rows = {
        {"sources Codex and Cursor tick their tools, not VS Code", installed, {"codex-history", "cursor-history"},
         std::nullopt, {true, true, false, false}},
        {"a vault or an export ticks nothing", installed, {"obsidian-vault", "chatgpt-export"}, std::nullopt,
         {false, false, false, false}},
        {"the draft wins over the history: Codex unticked stays unticked", installed,
         {"codex-history", "cursor-history"}, std::set<std::string>{"cursor"}, {false, true, false, false}},
        {"an empty draft ticks nothing", installed, {"codex-history"}, std::set<std::string>{},
         {false, false, false, false}},
        {"a draft naming a tool that is not installed ticks nothing", installed, {}, std::set<std::string>{"gemini"},
         {false, false, false, false}},
        {"without a draft a tool the scan marked stays marked", {marked}, {}, std::nullopt, {true}},
        {"with a draft the mark does not count", {marked}, {}, std::set<std::string>{}, {false}},
    };
    for (const Row& r : rows) {
        const auto tools = so::surfacesForStep(r.detected, r.imports, r.draft, sourceToSurface);
        // Asserted, not just expected, because the loop below uses one index for all three lists.
        ASSERT_EQ(tools.size(), r.detected.size()) << r.why;
        for (std::size_t i = 0; i < tools.size(); ++i) {
            EXPECT_EQ(tools[i].id, r.detected[i].id) << r.why << ": the order is kept";
            EXPECT_EQ(tools[i].available, r.detected[i].available) << r.why;
            EXPECT_EQ(tools[i].defaultSelected, r.ticked[i]) << r.why << " (" << tools[i].id << ")";
        }
    }
}

TEST(SurfaceOutcome, TheTelepathyTickOfAPreferenceReply) {
    struct Row {
        Json reply;
        // False means a usable reply that does not switch the tool on; no value means the reply
        // could not be used at all.
        std::optional<bool> tick;
    };
    // Once surfaces is an object, a missing claude-code and one holding "yes" both read as false,
    // and only a real true ticks. If surfaces is a list or missing, or the reply itself is not an
    // object, there is no answer.
    const std::vector<Row> rows = {
        {Json::parse(R"({"surfaces":{"claude-code":true}})"), true},
        {Json::parse(R"({"surfaces":{"claude-code":false,"codex":true}})"), false},
        {Json::parse(R"({"surfaces":{}})"), false},
        {Json::parse(R"({"surfaces":{"claude-code":"yes"}})"), false},
        {Json::parse(R"({"surfaces":[]})"), std::nullopt},
        {Json::parse(R"({"other":{}})"), std::nullopt},
        {Json::parse(R"([{"surfaces":{"claude-code":true}}])"), std::nullopt},
        {Json("text"), std::nullopt},
        {Json(), std::nullopt},
    };
    // The rows have no description of their own, so the reply's text names the one that failed.
    for (const Row& r : rows) EXPECT_EQ(so::telepathyFromReply(r.reply), r.tick) << r.reply.dump();
}

}  // namespace
}  // namespace jev
