// The model check's decisions over values: a server's addresses, what each timed step leads to, the work
// probe's verdicts and what the set-up facts record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "models/model_check_rules.h"

using Json = nlohmann::json;

namespace jev {
namespace {

using namespace ModelCheckRules;

// The expected values are, in order, the address to use, whether the provider is Ollama, whether
// the address is this computer's loopback, the URL of the model list and the URL for chat.
TEST(ModelCheckRules, TheLocalServersAddresses) {
    struct Row {
        const char* provider;
        const char* base;
        LocalAddress address;
    } rows[] = {
        {"custom", "", {"http://127.0.0.1:11434/v1", false, true, "http://127.0.0.1:11434/v1/models", "http://127.0.0.1:11434/v1/chat/completions"}},
        {"lmstudio", "", {"http://127.0.0.1:1234/v1", false, true, "http://127.0.0.1:1234/v1/models", "http://127.0.0.1:1234/v1/chat/completions"}},
        {"ollama", "http://localhost:11434/v1", {"http://127.0.0.1:11434/v1", true, true, "http://127.0.0.1:11434/api/tags", "http://127.0.0.1:11434/v1/chat/completions"}},
        {"lmstudio", "http://127.0.0.1:1234/v1/", {"http://127.0.0.1:1234/v1/", false, true, "http://127.0.0.1:1234/v1/models", "http://127.0.0.1:1234/v1/chat/completions"}},
        {"ollama", "http://host.docker.internal:11434/v1", {"http://127.0.0.1:11434/v1", true, true, "http://127.0.0.1:11434/api/tags", "http://127.0.0.1:11434/v1/chat/completions"}},
        {"ollama", "http://192.168.1.5:11434/v1", {"http://192.168.1.5:11434/v1", true, false, "http://192.168.1.5:11434/api/tags", "http://192.168.1.5:11434/v1/chat/completions"}},
        // Only the exact id is Ollama; the replacement is plain and case-sensitive.
        {"Ollama", "http://LOCALHOST:1/", {"http://LOCALHOST:1/", false, false, "http://LOCALHOST:1/models", "http://LOCALHOST:1/chat/completions"}},
        {"ollama", "http://nas:11434/v1/v1", {"http://nas:11434/v1/v1", true, false, "http://nas:11434/api/tags", "http://nas:11434/v1/v1/chat/completions"}},
    };
    for (const auto& r : rows) EXPECT_EQ(localAddress(r.provider, r.base), r.address) << r.provider << " " << r.base;
}

// A first answer under 6 seconds goes straight to the work probe. From 6 seconds on, the time may
// be mostly loading, so a second, warm try is asked for. A failure or a refusal ends the check
// with a verdict.
TEST(ModelCheckRules, WhatTheFirstGenerationAndTheWarmTryLeadTo) {
    using Next = AfterGeneration::Next;
    struct Row {
        bool failed;
        long status;
        double elapsed;
        Next next;
        std::string text;  // the report (verdict or checking text)
        std::int64_t load;
    } rows[] = {
        {false, 200, 0.3, Next::work, "Responds in about 1s. Checking it can do the work...", 0},
        {false, 200, 2.5, Next::work, "Responds in about 3s. Checking it can do the work...", 0},
        {false, 200, 5.99, Next::work, "Responds in about 6s. Checking it can do the work...", 0},
        {false, 200, 6.0, Next::warm, "", 6},
        {false, 200, 7.4, Next::warm, "", 7},
        {false, 200, 7.5, Next::warm, "", 8},
        {false, 404, 0.3, Next::verdict, "The server returned 404. Check the model id, or pick another model.", 0},
        {true, 0, 20, Next::verdict, "Your model server answers, but generating is stuck. Restarting Ollama usually clears this.", 0},
    };
    // The limit is tested on the raw time: 5.99 still leads to work although its text says 6s, and
    // 6.0 leads to the warm try. The shown seconds are rounded but never below one, so 0.3 reads
    // "about 1s".
    for (const auto& r : rows) {
        const auto after = afterGeneration(r.failed, r.status, r.elapsed, false);
        EXPECT_EQ(after.next, r.next) << r.elapsed;
        EXPECT_EQ(after.report.text, r.text) << r.elapsed;
        // The load time is compared only where a warm try follows, with 7.4 kept as 7 and 7.5 as
        // 8. The zeros in the other rows are not checked.
        if (r.next == Next::warm) EXPECT_EQ(after.loadSeconds, r.load);
        if (r.next == Next::work) EXPECT_FALSE(after.report.settled);
    }
    // The last argument permits the offer of a restart. The table passes false throughout, so
    // these calls cover the true side, along with the kinds that the table leaves out.
    EXPECT_TRUE(afterGeneration(true, 0, 20, true).report.offerRestart);
    EXPECT_EQ(afterGeneration(true, 0, 20, true).report.kind, std::optional<std::string>("stuck"));
    EXPECT_EQ(afterGeneration(false, 500, 1, true).report.kind, std::optional<std::string>("refused"));

    // A warm try counts only if it succeeded and took less than 3 seconds. Otherwise the text goes
    // back to the 7 seconds of the first answer and calls the model slow.
    struct Warm {
        bool good;
        double warm;
        std::string text;
        std::string latency;
    } warms[] = {
        {true, 1.2, "Loads in about 7s, then answers in about 1s. Checking it can do the work...", "Loads in about 7s, then answers in about 1s"},
        {true, 0.2, "Loads in about 7s, then answers in about 1s. Checking it can do the work...", "Loads in about 7s, then answers in about 1s"},
        {true, 2.5, "Loads in about 7s, then answers in about 3s. Checking it can do the work...", "Loads in about 7s, then answers in about 3s"},
        {true, 3.0, "Responds in about 7s, that is slow. Checking it can do the work at all...", "Responds in about 7s, that is slow"},
        {false, 0.5, "Responds in about 7s, that is slow. Checking it can do the work at all...", "Responds in about 7s, that is slow"},
    };
    // The 3 second limit is also tested before rounding: 2.5 is shown as "about 3s" and still
    // counts as quick, while 3.0 does not. Each outcome goes on to the work probe, so a slow model
    // is not turned away here.
    for (const auto& w : warms) {
        const auto after = afterWarm(7, w.good, w.warm);
        EXPECT_EQ(after.next, Next::work);
        EXPECT_EQ(after.report.text, w.text) << w.warm;
        // The latency is the opening of the report without the part about checking. It is kept
        // apart because workPassed puts it at the front of the final sentence.
        EXPECT_EQ(after.latency, w.latency) << w.warm;
        EXPECT_FALSE(after.report.settled);
    }
}

TEST(ModelCheckRules, TheWorkProbesRequestAndVerdicts) {
    const std::string& prompt = extractionPrompt();
    // The prompt is pinned by its length, both ends and one piece from the middle, so an edit that
    // changes its size fails here even where the text is not compared.
    EXPECT_EQ(prompt.size(), 306u);
    EXPECT_EQ(prompt.substr(0, 62), "Extract durable memories from this conversation. Return JSON: ");
    EXPECT_EQ(prompt.substr(prompt.size() - 51), "User: Reading the history. Everything else is fast.");
    EXPECT_NE(prompt.find("}]}\n\nUser: I've moved"), std::string::npos);
    EXPECT_EQ(extractionRequest("m", 2000),
              (Json{{"model", "m"}, {"messages", {{{"role", "user"}, {"content", prompt}}}}, {"max_tokens", 2000}, {"stream", false}}));

    using Next = WorkVerdict::Next;
    // Builds a chat reply with one choice. A null finish leaves "finish_reason" out altogether,
    // which is a different case from a reason that is present but of the wrong type.
    const auto reply = [](const char* content, const char* finish) {
        Json choice = {{"message", {{"content", content}}}};
        if (finish) choice["finish_reason"] = finish;
        return Json{{"choices", {choice}}}.dump();
    };
    struct Row {
        bool failed;
        long status;
        std::optional<std::string> body;
        int budget;
        Next next;
        std::string kind;  // of a verdict; "" for a pass or a retry
    } rows[] = {
        {false, 200, reply("{\"memories\":[]}", "stop"), 2000, Next::pass, ""},
        {false, 200, reply("real", "length"), 2000, Next::pass, ""},
        {false, 200, reply(" \n", "stop"), 2000, Next::verdict, "empty-answer"},
        {false, 200, reply("", "length"), 2000, Next::retry, ""},
        {false, 200, reply("", "length"), 4000, Next::verdict, "thinking-only"},
        {false, 200, reply("", nullptr), 2000, Next::verdict, "empty-answer"},
        {false, 200, std::string("not json"), 2000, Next::verdict, "empty-answer"},
        {false, 200, std::string(R"({"choices":[]})"), 2000, Next::verdict, "empty-answer"},
        {false, 200, std::string(R"({"choices":[{"finish_reason":"length","message":{"content":7}}]})"), 2000, Next::retry, ""},
        {false, 200, std::string(R"({"choices":[{"finish_reason":5,"message":{"content":""}}]})"), 2000, Next::verdict, "empty-answer"},
        {false, 200, std::nullopt, 2000, Next::verdict, "empty-answer"},
        {false, 500, reply("real", "stop"), 2000, Next::verdict, "refused"},
        {true, 0, std::nullopt, 2000, Next::verdict, "too-slow"},
    };
    // A failed request is judged first, then the status, then the content, and the finish reason
    // last. Content other than white space passes even when cut off by "length", and it need not
    // be JSON: "real" is enough. Empty content with "length" earns a retry at 2000 tokens but ends
    // as "thinking-only" at 4000. A number as content counts as empty, and a number as finish
    // reason counts as no reason.
    for (const auto& r : rows) {
        const auto v = judgeWork(r.failed, r.status, r.body, r.budget, "qwen3:8b");
        EXPECT_EQ(v.next, r.next) << r.body.value_or("<none>") << " " << r.budget;
        // Only a verdict ends the check, so the kind and the settled flag are compared for those
        // rows alone.
        if (r.next == Next::verdict) {
            EXPECT_EQ(v.report.kind.value_or(""), r.kind) << r.body.value_or("<none>");
            EXPECT_TRUE(v.report.settled);
        }
    }
    EXPECT_EQ(judgeWork(true, 0, std::nullopt, 2000, "Qwen3 8B").report.text,
              "Qwen3 8B could not finish one short answer in two and a half minutes. Jev reads through dozens of "
              "conversations on its first night, so this would take many hours. A smaller local model, or a cloud "
              "model, will be much faster.");
    EXPECT_EQ(judgeWork(false, 200, reply("", "length"), 4000, "r1").report.text,
              "r1 used its whole answer on thinking and returned nothing. It is a reasoning model, and it will not finish "
              "an answer at the size Jev asks for on this machine. Pick a different model \xE2\x80\x94 a non-reasoning "
              "local model, or a cloud model.");
    // The same empty, cut-off reply as above, but at the smaller budget: the text now announces
    // another try in place of a verdict.
    EXPECT_EQ(judgeWork(false, 200, reply("", "length"), 2000, "r1").report.text, "r1 is still thinking. Giving it more room...");
    EXPECT_EQ(judgeWork(false, 200, reply("", "stop"), 2000, "m").report.text, "m answered with nothing at all. Pick a different model.");
    EXPECT_EQ(workPassed("Responds in about 2s"), (ModelHealthReport{"Responds in about 2s, and it does the work. Good to go.", false, true, true, std::nullopt}));
}

// The report's fields are the text, the restart offer, pass, settled and the kind. An unsettled
// report records "checking" and a pass records "passed", even when a kind is set. Only a settled
// failure uses its kind, and a missing or unknown one becomes "other".
TEST(ModelCheckRules, WhatEachReportRecords) {
    struct Row {
        ModelHealthReport report;
        const char* kind;
    } rows[] = {
        {{"t", false, false, false, std::string("stuck")}, "checking"},
        {{"t", false, true, true, std::string("stuck")}, "passed"},
        {{"t", false, false, true, std::string("no-server")}, "no-server"},
        {{"t", false, false, true, std::nullopt}, "other"},
        {{"t", false, false, true, std::string("made-up")}, "other"},
    };
    for (const auto& r : rows) EXPECT_EQ(recordedKind(r.report), r.kind);
    for (const char* kind : {"unchecked", "incomplete", "local-only", "too-slow", "thinking-only", "empty-answer", "silent", "other"})
        EXPECT_TRUE(isKnownKind(kind)) << kind;
    // Kinds are matched with their exact case.
    EXPECT_FALSE(isKnownKind("Stuck"));
    // A half rounds up, so 2.5 gives 3 where rounding to the nearest even number would give 2.
    EXPECT_EQ(roundedSeconds(2.5), 3);
    EXPECT_EQ(roundedSeconds(2.49), 2);
}

}  // namespace
}  // namespace jev
