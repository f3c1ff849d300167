// What a question's streamed, one-shot and card answers make the ask page do.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/line_splitter.h"
#include "ask/ask_answers.h"

namespace jev {
namespace {

using Json = nlohmann::json;

// The two calls that end a question on the page. The tables below build their expected values with
// these, so a row compares the whole call, its name as well as its arguments.
AskPageCall fail(const std::string& text) { return {"fail", Json{{"text", text}}}; }
AskPageCall answer(const std::string& text) { return {"answer", Json{{"text", text}}}; }

// The whole body is compared, so without a subject the "about" key must be absent, not null. An
// empty text is still sent as it is.
TEST(AskQuestion, TheBodyCarriesTheTextAndTheSubjectUnchanged) {
    EXPECT_EQ(questionBody("", std::nullopt), (Json{{"user_message", ""}, {"thread", true}, {"scope", "all"}}));
    const Json about{{"kind", "file"}, {"ref", "/x"}, {"extra", {1, 2}}};
    // The made-up "extra" list must come through too: the subject is handed on whole, not rebuilt
    // from known fields.
    EXPECT_EQ(questionBody("why?", about)["about"], about);
}

// A step passes the whole received object to the page, while "done" and "error" are reduced to one
// text. An error's detail may be a text, even an empty one, or an object with a text "message";
// other detail falls back to the standard sentence. For "done", a reply that is empty, missing or
// not a text becomes the nothing-to-say sentence. White space around the JSON is optional, but the
// colon must follow "data" directly.
TEST(AskStream, EachLineOfTheStream) {
    struct Case {
        const char* line;
        // None means the line is passed over and the page hears nothing.
        std::optional<AskPageCall> call;
    } cases[] = {
        {R"(data: {"type":"thinking"})", AskPageCall{"step", Json{{"type", "thinking"}}}},
        {R"(data:{"type":"tool_start","tool":"search","n":1})", AskPageCall{"step", Json{{"type", "tool_start"}, {"tool", "search"}, {"n", 1}}}},
        {"data: \t  {\"type\":\"grounded\"} \t", AskPageCall{"step", Json{{"type", "grounded"}}}},
        {R"(data: {"type":"retry"})", AskPageCall{"step", Json{{"type", "retry"}}}},
        {R"(data: {"type":"tool_end"})", AskPageCall{"step", Json{{"type", "tool_end"}}}},
        {R"(data: {"type":"done","reply":"Hello."})", answer("Hello.")},
        {R"(data: {"type":"done","reply":""})", answer("Jev had nothing to say to that.")},
        {R"(data: {"type":"done"})", answer("Jev had nothing to say to that.")},
        {R"(data: {"type":"done","reply":42})", answer("Jev had nothing to say to that.")},
        {R"(data: {"type":"error","detail":"The model is asleep."})", fail("The model is asleep.")},
        {R"(data: {"type":"error","detail":""})", fail("")},
        {R"(data: {"type":"error","detail":{"message":"No key."}})", fail("No key.")},
        {R"(data: {"type":"error","detail":{"message":7}})", fail("Jev could not answer just now.")},
        {R"(data: {"type":"error","detail":404})", fail("Jev could not answer just now.")},
        {R"(data: {"type":"error"})", fail("Jev could not answer just now.")},
        // Skipped: not a data line, not an object with a text type, an unknown type.
        {R"(data :{"type":"thinking"})", std::nullopt},
        {R"(data {"type":"thinking"})", std::nullopt},
        {"event: message", std::nullopt},
        {": keep-alive", std::nullopt},
        {"", std::nullopt},
        {"data: not json", std::nullopt},
        {"data: [1,2]", std::nullopt},
        {R"(data: {"type":7})", std::nullopt},
        {R"(data: {"kind":"thinking"})", std::nullopt},
        {R"(data: {"type":"usage","tokens":9})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each row gets a new stream, because a "done" line is remembered and would change what a
        // later end means.
        AnswerStream s;
        EXPECT_EQ(s.line(c.line), c.call);
    }
}

// What the stream does at its end depends on how it ended and on whether an answer had come. Only
// 404 and 405 lead to asking again without streaming; 401 and 500 fail at once.
TEST(AskStream, HowTheStreamEnds) {
    using After = AnswerStream::After;
    using Ending = AnswerStream::Ending;
    struct Case {
        const char* name;
        bool finished;
        // In the rows the values stand for a regular end, a timeout, a line past the ceiling and
        // the HTTP status, in that order.
        Ending ending;
        // An empty outcome means there is nothing left to do, as the answer is already on the
        // page.
        AnswerStream::Outcome outcome;
    } cases[] = {
        {"answered and ended", true, {true, false, false, 200}, {}},
        {"ended without an answer", false, {true, false, false, 200}, {After::fail, kStoppedBeforeAnswer}},
        {"no streaming endpoint (404)", false, {true, false, false, 404}, {After::askOnce, {}}},
        {"no streaming endpoint (405)", false, {true, false, false, 405}, {After::askOnce, {}}},
        {"not signed in", false, {true, false, false, 401}, {After::fail, kCouldNotAnswer}},
        {"server error", false, {true, false, false, 500}, {After::fail, kCouldNotAnswer}},
        {"nothing came in time", false, {false, true, false, 0}, {After::fail, kTookTooLong}},
        {"the stream fell silent after the answer", true, {false, true, false, 0}, {After::fail, kTookTooLong}},
        {"connection cut", false, {false, false, false, 0}, {After::fail, kCouldNotAnswer}},
        {"a line past the ceiling", true, {false, false, true, 0}, {After::fail, kStoppedBeforeAnswer}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerStream s;
        // The "done" line is what tells the two regular ends with status 200 apart: with it the
        // outcome is empty, without it the stream stopped before the answer. It does not help
        // after a timeout or an overlong line, which fail either way.
        if (c.finished) s.line(R"(data: {"type":"done","reply":"x"})");
        EXPECT_EQ(s.end(c.ending), c.outcome);
    }
}

// The one-shot request puts its whole answer in one body. With status 200 an unreadable body
// counts as an empty reply, not as a failure. With an error status the runtime's detail is shown
// if it is a text; {"x":1} is none, so the standard sentence takes its place.
TEST(AskOneShot, TheReplyOrTheRuntimesDetail) {
    struct Case {
        const char* name;
        // With no answer, timedOut picks between the took-too-long sentence and the general one;
        // status and body are then 0 and empty.
        bool answered, timedOut;
        long status;
        const char* body;
        AskPageCall call;
    } cases[] = {
        {"a reply", true, false, 200, R"({"reply":"Yes."})", answer("Yes.")},
        {"an empty reply", true, false, 200, R"({"reply":""})", answer(kNothingToSay)},
        {"not JSON", true, false, 200, "<html>", answer(kNothingToSay)},
        {"refused with a detail", true, false, 503, R"({"detail":"Busy dreaming."})", fail("Busy dreaming.")},
        {"refused without one", true, false, 500, R"({"detail":{"x":1}})", fail(kCouldNotAnswer)},
        {"timed out", false, true, 0, "", fail(kTookTooLong)},
        {"no answer", false, false, 0, "", fail(kCouldNotAnswer)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(oneShotAnswer(c.answered, c.timedOut, c.status, c.body), c.call);
    }
}

// A card needs an answer with status 200 and a non-empty text as its html. The policy is not
// judged: a missing one becomes {}, and a text is handed on just like an object.
TEST(AskCard, MarkupOrAnEmptySlot) {
    // Whatever goes wrong, the page still gets a call naming the slot, with neither html nor csp
    // in it. Even good markup under a 404 ends up here.
    const AskPageCall empty{"widget", Json{{"slot", "s1"}}};
    struct Case {
        const char* name;
        bool answered;
        long status;
        const char* body;
        AskPageCall call;
    } cases[] = {
        {"markup and policy", true, 200, R"({"html":"<b>hi</b>","csp":{"connectDomains":["https://x.test"]}})",
         {"widget", Json{{"slot", "s1"}, {"html", "<b>hi</b>"}, {"csp", {{"connectDomains", {"https://x.test"}}}}}}},
        {"no policy: {}", true, 200, R"({"html":"<b>hi</b>"})", {"widget", Json{{"slot", "s1"}, {"html", "<b>hi</b>"}, {"csp", Json::object()}}}},
        {"a policy of any kind goes as received", true, 200, R"({"html":"<i>x</i>","csp":"default-src 'none'"})",
         {"widget", Json{{"slot", "s1"}, {"html", "<i>x</i>"}, {"csp", "default-src 'none'"}}}},
        {"no html", true, 200, R"({"csp":{}})", empty},
        {"empty html", true, 200, R"({"html":""})", empty},
        {"html not a text", true, 200, R"({"html":["<b>"]})", empty},
        {"not found", true, 404, R"({"html":"<b>hi</b>"})", empty},
        {"no answer", false, 0, "", empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cardAnswer("s1", c.answered, c.status, c.body), c.call);
    }
}

// The question mark appears only when there is a value to carry, and tool comes before uri. A
// slash inside a value is escaped too, so memory/7 becomes memory%2F7 and cannot be read as part
// of the path.
TEST(AskCard, QueryValuesArePercentEncodedAndLeftOutWhenNotGiven) {
    EXPECT_EQ(cardPath(std::nullopt, std::nullopt), "/jev/cards/widget");
    EXPECT_EQ(cardPath("notes", std::nullopt), "/jev/cards/widget?tool=notes");
    EXPECT_EQ(cardPath(std::nullopt, "memory/7"), "/jev/cards/widget?uri=memory%2F7");
    EXPECT_EQ(cardPath("a b&c", "ui://x?y=1#z"), "/jev/cards/widget?tool=a%20b%26c&uri=ui%3A%2F%2Fx%3Fy%3D1%23z");
}

// The streamed answer's reader: lines end at LF, CRLF or CR, wherever the pieces break.
TEST(AskLines, LinesEndAtLfCrlfOrCrAcrossPieces) {
    struct Case {
        const char* name;
        // Each piece is one call of feed, as the bytes might arrive from the network. In the split
        // CRLF row the LF opening the second piece belongs to the CR before it, so no empty line
        // appears between a and b.
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    } cases[] = {
        {"LF", {"a\nb\n"}, {"a", "b"}},
        {"CRLF", {"a\r\nb\r\n\r\n"}, {"a", "b", ""}},
        {"CR", {"a\rb\r"}, {"a", "b"}},
        {"CRLF split between pieces", {"a\r", "\nb\n"}, {"a", "b"}},
        {"CR then a line", {"a\r", "b\n"}, {"a", "b"}},
        {"two CRs are two ends", {"a\r\r\n"}, {"a", ""}},
        {"a line across pieces", {"da", "ta: {}", "\n"}, {"data: {}"}},
        {"a last line without an end", {"a\nlast"}, {"a", "last"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineSplitter s(100);
        std::vector<std::string> got;
        auto take = [&](std::string line) { got.push_back(std::move(line)); };
        for (const auto& piece : c.pieces) EXPECT_TRUE(s.feed(piece, take));
        // Only finish can release a last line that has no end, such as "last". After text that
        // closed with a line end it adds nothing, so "a\nb\n" stays two lines.
        s.finish(take);
        EXPECT_EQ(got, c.lines);
    }
}

TEST(AskLines, ALinePastTheCeilingStopsTheReading) {
    LineSplitter s(8);
    std::vector<std::string> got;
    auto take = [&](std::string line) { got.push_back(std::move(line)); };
    // Eight bytes are exactly the ceiling and still pass. The four after the line end are held
    // back, waiting for more.
    EXPECT_TRUE(s.feed("12345678\n1234", take));
    EXPECT_FALSE(s.feed("56789", take));  // nine bytes and no end yet
    // Once stopped, the splitter stays stopped: this piece has line ends, yet neither the held
    // bytes nor "more" come out.
    EXPECT_FALSE(s.feed("\nmore\n", take));
    // Finishing must not hand over the cut line as if it were whole, so the list still holds just
    // the first one.
    s.finish(take);
    EXPECT_EQ(got, std::vector<std::string>{"12345678"});
    EXPECT_TRUE(s.overflowed());
}

}  // namespace
}  // namespace jev
