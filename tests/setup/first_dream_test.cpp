// The decisions of first light as tables: a web-chat import's progress read leniently and turned into the import
// gate, the failure object, the recent rows, the extract-now body, the reading status and the watch's decision,
// and the hello page's greeting, tools line and learned object.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "setup/first_dream.h"

namespace jev {
namespace {

using Json = nlohmann::json;
namespace fd = first_dream;

// The gate's values are attempted, total, succeeded, the failure sentences and whether the run
// ended. In the second row 5 done and 2 failed make 7 attempted, which is capped at the total of
// 6. In the third the reply has no total, so the announced 9 stands and 0 + 3 gives 3 attempted.
TEST(FirstDreamFollow, ARunReplyIsReadLenientlyAndAttemptedNeverPassesTheTotal) {
    struct Row {
        Json reply;
        ImportGate gate;
    } rows[] = {
        // No status: still running; no total: the announced one.
        {Json{{"done", 2}}, {2, 9, 2, {}, false}},
        {Json{{"status", "done"}, {"done", 5}, {"failed", 2}, {"total", 6}}, {6, 6, 5, {"2 conversations could not be imported."}, true}},
        {Json{{"status", "done"}, {"done", 0}, {"failed", 3}}, {3, 9, 0, {"3 conversations could not be imported."}, true}},
        {Json{{"status", "failed"}, {"failed", 1}, {"total", 4}}, {1, 4, 0, {"1 conversation could not be imported."}, true}},
        {Json{{"status", "done"}, {"failed", 2}, {"first_error", "Bad file"}, {"total", 4}}, {2, 4, 0, {"Bad file"}, true}},
        // Mistyped members take their defaults.
        {Json{{"status", 3}, {"done", "7"}, {"failed", 1.5}, {"total", "x"}}, {0, 9, 0, {}, false}},
        {Json::array(), {0, 9, 0, {}, false}},
    };
    // The 9 is the total announced before the run, used where a reply gives no usable one. The
    // reply is printed on failure because the rows have no names.
    for (const auto& r : rows) EXPECT_EQ(fd::importGateOf(fd::readImportRun(r.reply, 9)), r.gate) << r.reply.dump();
    // The member must be a JSON true. The text "true" counts as false, so a mistyped reply does
    // not claim that a reading has begun.
    EXPECT_TRUE(fd::readImportRun(Json{{"extraction_started", true}}, 0).extractionStarted);
    EXPECT_FALSE(fd::readImportRun(Json{{"extraction_started", "true"}}, 0).extractionStarted);
}

// The table at the end decides whether a reading is under way. A true running flag, something
// pending, something written, or the phase linking or done is enough. The phases idle and error
// are not, and a running member that is text is ignored.
TEST(FirstDreamFollow, TheSentencesOfAnEmptyImportAndALostReceipt) {
    EXPECT_EQ(fd::nothingImportedSentence("Bad zip"), "I could not import that export: Bad zip");
    // Without an error text the sentence changes altogether, instead of ending in an empty reason
    // after the colon.
    EXPECT_EQ(fd::nothingImportedSentence(""),
              "I could not find any conversations in that export. Choose the export again from Sources.");
    EXPECT_EQ(fd::receiptLostSentence("Ada", "HTTP 404"),
              "I lost the progress receipt after a restart. Your original export was not changed; choose it again "
              "from Sources and Ada will resume safely. (HTTP 404)");
    struct Row {
        Json status;
        bool reading;
    } rows[] = {
        {Json{{"running", true}}, true},         {Json{{"pending", 2}}, true},
        {Json{{"phase", "linking"}}, true},      {Json{{"phase", "done"}}, true},
        {Json{{"written", 1}}, true},            {Json{{"phase", "idle"}, {"pending", 0}}, false},
        {Json{{"phase", "error"}}, false},       {Json{{"running", "yes"}, {"written", 0}}, false},
        {Json::object(), false},
    };
    for (const auto& r : rows) EXPECT_EQ(fd::readingUnderWay(r.status), r.reading) << r.status.dump();
}

TEST(FirstDreamStart, TheExtractNowBodyAndTheFailureObject) {
    // Zero means that no check time is known, so the member is left out and the body is an empty
    // object rather than one that carries a zero.
    EXPECT_EQ(fd::extractNowBody(0), Json::object());
    EXPECT_EQ(fd::extractNowBody(12.5), (Json{{"model_check_seconds", 12.5}}));
    const Json failure = fd::failureObject("It stopped.", 7);
    // The sentence is written both as the error and as the recovery text, and the total passed in
    // is kept. The failed count is 1 for the reading as a whole, not a number of conversations.
    EXPECT_EQ(failure, Json::parse(R"({"phase":"error","done":0,"total":7,"written":0,"failed":1,"running":false,
        "pending":0,"recognisable":false,"error":"It stopped.","error_recovery":"It stopped.","error_action":"retry",
        "recent_titles":[],"recent":[]})"));
    EXPECT_EQ(failure.size(), 13u);
}

// Rows are judged after mistyped text has become empty. The row whose title is 3 survives through
// its snippet, while the row with two empty texts, the bare string and the null are dropped. Kept
// rows carry exactly a title and a snippet, so the id of the first one disappears.
TEST(FirstDreamStart, RecentRowsKeepObjectsWithATitleOrSnippet) {
    const Json recent = Json::parse(R"([{"title":"A","snippet":"a","id":4},{"title":"","snippet":""},{"snippet":"only"},
        {"title":3,"snippet":"typed"},"text",null,{"title":"B"}])");
    EXPECT_EQ(fd::recentTitleRows(recent), Json::parse(R"([{"title":"A","snippet":"a"},{"title":"","snippet":"only"},
        {"title":"","snippet":"typed"},{"title":"B","snippet":""}])"));
    // An object in place of the list yields an empty list, not an error.
    EXPECT_EQ(fd::recentTitleRows(Json{{"title", "x"}}), Json::array());
}

TEST(FirstDreamWatch, TheStatusReadWithItsDerivedValues) {
    const auto s = fd::readReadingStatus(Json::parse(R"({"phase":"extracting","done":12,"total":10,"written":0,
        "recent":[{"title":"","snippet":""}],"top_memory":{"title":"  T  "},"waiting_for_model":true,
        "recent_titles":["a","",3]})"));
    // The title is trimmed, so the surrounding spaces do not reach the page.
    EXPECT_EQ(s.topMemory, "T");
    EXPECT_TRUE(s.recognisable);
    // Readiness is derived here: a reply that waits for a model and does not mention readiness
    // counts as not ready. An explicit true wins over the waiting flag, as the later check with
    // both members shows.
    EXPECT_FALSE(s.modelReady);
    EXPECT_EQ(s.modelState, "none");
    // Empty and non-text entries are filtered out, which leaves one of the three.
    EXPECT_EQ(s.recentTitles, Json::array({"a"}));
    // The second number is the larger of done and total, so 12 of 10 is shown as 12/12 and not as
    // more than the whole.
    EXPECT_EQ(fd::readingBusyLine(s), "Generating memories 12/12");
    // The phase comes first and then four counts, with absent ones written as 0. The total of 10
    // is not part of the text, so a change in the total alone leaves it the same.
    EXPECT_EQ(fd::progressSignature(s), "extracting|12|0|0|0");
    EXPECT_TRUE(fd::readReadingStatus(Json{{"waiting_for_model", true}, {"model_ready", true}}).modelReady);
    EXPECT_FALSE(fd::readReadingStatus(Json::object()).recognisable);
    EXPECT_EQ(fd::readingBusyLine(fd::readReadingStatus(Json{{"phase", "synthesis"}})), "Settling into who you are");
    // A finished phase has no busy line at all, which differs from a line with empty text.
    EXPECT_EQ(fd::readingBusyLine(fd::readReadingStatus(Json{{"phase", "done"}})), std::nullopt);
    // The limit is 2.5 times the seconds per session plus 120, but at least the first argument.
    // For 20 seconds that is 170, so 240 stands; for 100 it is 370; for 0 it is 120, so 300
    // stands.
    EXPECT_EQ(fd::stallLimit(240, 20), 240);
    EXPECT_EQ(fd::stallLimit(240, 100), 370);
    EXPECT_EQ(fd::stallLimit(300, 0), 300);
    // The reply gave no read count and no failures, so the read value falls back to 12 - 0.
    const Json payload = fd::progressPayload(s, 4.5, true, false);
    EXPECT_EQ(payload.size(), 29u);
    EXPECT_EQ(payload["read"], 12);
    EXPECT_EQ(payload["jevs_model"], true);
}

// The fallback is done minus failed, held at zero: 5 - 2 gives 3, while 1 - 3 gives 0. A read
// count sent as text is treated as missing, so the last row gives 3 and not 4.
TEST(FirstDreamWatch, TheReadCountIsTheRuntimesElseDoneMinusFailed) {
    struct Row {
        const char* reply;
        std::int64_t read;
    } rows[] = {
        {R"({"done":5,"failed":2,"read":4})", 4},
        {R"({"done":5,"failed":2})", 3},
        {R"({"done":1,"failed":3})", 0},
        {R"({"done":5,"failed":2,"read":"4"})", 3},
    };
    for (const auto& r : rows)
        EXPECT_EQ(fd::progressPayload(fd::readReadingStatus(Json::parse(r.reply)), 0, false, false)["read"], r.read) << r.reply;
}

// Pushing and moving the cursor are separate decisions. Rows are pushed when they form a non-empty
// list made up of objects. The cursor then moves if the reply has a whole-number next_since; the
// second and third rows push and stay at 3. One entry that is not an object rejects the whole
// list.
TEST(FirstDreamWatch, AGlimmerReplyMovesTheCursorOnlyWithRows) {
    struct Row {
        const char* reply;
        bool pushed;
        std::int64_t since;
    } rows[] = {
        {R"({"rows":[{"id":9}],"next_since":9})", true, 9},
        {R"({"rows":[{"id":9}]})", true, 3},
        {R"({"rows":[{"id":9}],"next_since":9.5})", true, 3},
        {R"({"rows":[],"next_since":9})", false, 3},
        {R"({"rows":[{"id":9},2],"next_since":9})", false, 3},
        {R"({"rows":{"id":9},"next_since":9})", false, 3},
        {R"([{"id":9}])", false, 3},
    };
    for (const auto& r : rows) {
        const fd::GlimmerStep step = fd::glimmerStep(Json::parse(r.reply), 3);
        EXPECT_EQ(step.push.has_value(), r.pushed) << r.reply;
        // The page gets the rows alone; the cursor stays with the watch and is not part of what is
        // pushed.
        if (step.push) EXPECT_EQ(*step.push, (Json{{"rows", Json::parse(r.reply)["rows"]}})) << r.reply;
        EXPECT_EQ(step.since, r.since) << r.reply;
    }
    EXPECT_EQ(fd::glimmersAfter(42), "/glimmers?since=42&limit=1500");
}

TEST(FirstDreamWatch, DecisionsInTheirOrder) {
    using fd::WatchStep;
    constexpr const char* kNoFirst =
        "I could not start making the first memory. Nothing was deleted; check the model, then try again.";
    // The order shows where a reply fits several decisions. Awaiting the operator hands over,
    // unless something is written and ready. Pending work keeps the watch going even after 99
    // quiet seconds. With nothing written or pending, 14 quiet seconds mean another round and 15
    // mean a decision: finish on a top memory, offer recovery when folders are involved, otherwise
    // fail.
    struct Row {
        const char* reply;
        double quiet;
        bool folders;
        fd::WatchDecision decision;
    } rows[] = {
        {R"({"phase":"awaiting_operator"})", 0, false, {WatchStep::handOver, ""}},
        {R"({"phase":"awaiting_operator","written":1,"ready":true})", 0, false, {WatchStep::qualify, ""}},
        {R"({"phase":"idle","waiting_for_model":true})", 0, false, {WatchStep::waitForModel, ""}},
        {R"({"phase":"linking","ready":true,"written":2})", 0, false, {WatchStep::qualify, ""}},
        {R"({"phase":"extracting","ready":false,"written":2})", 0, false, {WatchStep::again, ""}},
        {R"({"phase":"idle","pending":3})", 99, false, {WatchStep::again, ""}},
        {R"({"phase":"done","written":1})", 0, false, {WatchStep::qualify, ""}},
        {R"({"phase":"error","error":"E","error_recovery":"R"})", 0, false, {WatchStep::fail, "R"}},
        {R"({"phase":"error","error":"E"})", 0, false, {WatchStep::fail, "E"}},
        {R"({"phase":"error"})", 0, false,
         {WatchStep::fail, "I could not finish reading your history. Nothing was deleted; check the model, then try again."}},
        {R"({"phase":"done"})", 14, false, {WatchStep::again, ""}},
        {R"({"phase":"idle","top_memory":{"content":"x"}})", 15, false, {WatchStep::finishDream, ""}},
        {R"({"phase":"done"})", 15, true, {WatchStep::offerRecovery, ""}},
        {R"({"phase":"done"})", 15, false, {WatchStep::fail, kNoFirst}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(fd::decideWatch(fd::readReadingStatus(Json::parse(r.reply)), r.quiet, r.folders), r.decision) << r.reply;
}

TEST(HelloPage, TheLearnedObject) {
    // With no status known, the reading and stopped members are left out altogether, so the page
    // is not told that nothing is being read.
    EXPECT_EQ(fd::helloLearned(std::nullopt), (Json{{"recent", Json::array()}}));
    // Stopped needs both the error phase and work still pending: the second row has 2 pending and
    // is stopped, the third has none and is not. Entries that are not objects with a title, such
    // as the number under "t" and the bare text, are dropped.
    struct Row {
        const char* status;
        const char* learned;
    } rows[] = {
        {R"({"running":true,"recent":[{"title":"a"}]})", R"({"reading":true,"stopped":false,"recent":[{"title":"a"}]})"},
        {R"({"pending":2,"phase":"error"})", R"({"reading":true,"stopped":true,"recent":[]})"},
        {R"({"pending":0,"phase":"error","recent":[{"t":1},"x"]})", R"({"reading":false,"stopped":false,"recent":[]})"},
    };
    for (const auto& r : rows) EXPECT_EQ(fd::helloLearned(Json::parse(r.status)), Json::parse(r.learned)) << r.status;
}

}  // namespace
}  // namespace jev
