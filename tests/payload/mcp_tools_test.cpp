// The memory tools on the MCP endpoint, used through a real MCP client over HTTP with the keys the tools are given:
// a memory kept is found, ranked and read back with its source; what the app captured is found by its words; the
// arguments an assistant may get wrong come back as tool results that say so; no text of a search breaks it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>
#include <variant>
#include <string>

#include "history/history_bookkeeping.h"
#include "history/whole_send.h"
#include "server/secrets.h"
#include "mcp_client.h"
#include "payload_helpers.h"
#include "support/operator_home.h"
#include "support/proc_stat.h"
#include "support/progress_wait.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// The tests act as both sides of the runtime: the application, which uses the session cookie to
// provision tools, import transcripts and start the reading, and the tools, which use McpClient
// with keys of their own. Memories and conversations enter on one side and are looked for through
// the tool calls on the other. SetUp must log in first, since toolKey and captureAsTheAppDoes send
// `cookie_`. Some tests also open the database directly, to count rows or to put the store into an
// earlier state.
class McpTools : public ::testing::Test {
protected:
    void SetUp() override { cookie_ = server_.login(); }

    // A tool's key, as connecting the tool provisions it.
    std::string toolKey(const std::string& surface) {
        const HttpReply reply = server_.request("POST", "/agents/" + surface + "/provision",
                                                Json{{"surface", surface}}.dump(), jsonHeaders(cookie_));
        EXPECT_EQ(reply.status, 200) << reply.body;
        // A reply without `raw_token` gives an empty key, which then shows up as a refused
        // initialize rather than an exception here.
        return reply.json().value("raw_token", "");
    }
    // The handshake is done before the client is handed out, because McpClient sends the agreed
    // revision with later messages only once initialize has stored it. The client keeps a
    // reference to `server_`, so it must not outlive the fixture.
    McpClient client(const std::string& surface) {
        McpClient c(server_, toolKey(surface));
        c.initialize();
        return c;
    }
    // operator[] on a const value does not add missing members, so this may only be used on an
    // answer that has both levels.
    static Json results(const Json& result) { return result["structuredContent"]["results"]; }
    // Sends the transcript as the application's capture sends it (the session sweep's whole send).
    void captureAsTheAppDoes(const std::filesystem::path& transcript) {
        // prepare answers a variant, and only the shared string is a body to send; another
        // alternative fails the assertion. ASSERT leaves just this helper, so the calling test
        // carries on and fails later at its own checks.
        const auto prepared = WholeSend::prepare({"cursor", "cursor-history", transcript}, WholeSend::Sender::sweep);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const std::string>>(prepared));
        const HttpReply sent = server_.request("POST", WholeSend::kImportPath,
                                               *std::get<std::shared_ptr<const std::string>>(prepared), jsonHeaders(cookie_));
        ASSERT_EQ(sent.status, 200) << sent.body;
    }

    RuntimeServer server_;
    std::string cookie_;
};

TEST_F(McpTools, ListsFourToolsEachWithADescriptionAndASchemaAModelCanFollow) {
    // Built by hand instead of through client(), because the initialize result itself is examined
    // here.
    McpClient cursor(server_, toolKey("cursor"));
    const Json init = cursor.initialize();
    EXPECT_EQ(init["protocolVersion"], "2025-06-18");
    EXPECT_TRUE(init["capabilities"].contains("tools"));
    EXPECT_FALSE(init.value("instructions", "").empty());

    const Json tools = cursor.request("tools/list")["tools"];
    std::vector<std::string> names;
    for (const auto& tool : tools) {
        names.push_back(tool["name"]);
        EXPECT_GT(tool.value("description", "").size(), 60u) << tool.dump();
        const Json& schema = tool["inputSchema"];
        EXPECT_EQ(schema["type"], "object") << tool.dump();
        EXPECT_EQ(schema["additionalProperties"], false) << tool.dump();
        // A name listed as required but not described under `properties` would ask a model for an
        // argument it knows nothing about, all the more as additional properties are forbidden.
        for (const auto& required : schema.value("required", Json::array()))
            EXPECT_TRUE(schema["properties"].contains(required)) << tool.dump();
        for (const auto& [name, property] : schema["properties"].items())
            EXPECT_TRUE(property.contains("type") && property.contains("description")) << name;
    }
    // The comparison covers the order too, so reordering the tools fails the test just as adding
    // or renaming one does.
    EXPECT_EQ(names, (std::vector<std::string>{"search_memories", "recent_memories", "get_memory", "remember"}));
}

TEST_F(McpTools, ARememberedMemoryIsFoundRankedAndReadBackWithItsToolAsSource) {
    McpClient cursor = client("cursor");
    const Json kept = cursor.call("remember", {{"text", "Ann's cat is called Miso; she hides from thunder under the bed."}});
    ASSERT_EQ(kept["isError"], false) << kept.dump();
    const std::int64_t id = kept["structuredContent"]["id"];
    EXPECT_EQ(kept["structuredContent"]["link"], "jevdomo://memory/" + std::to_string(id));
    EXPECT_NE(McpClient::text(kept).find("jevdomo://memory/" + std::to_string(id)), std::string::npos);
    // This memory and the next also contain the word "cat", so finding Miso first below depends on
    // ranking and not merely on matching.
    cursor.call("remember", {{"text", "The neighbours' cat sits on the fence all morning, and in the afternoon it "
                                      "crosses into the garden, where the tomatoes are, to sleep in the shade."}});
    cursor.call("remember", {{"text", "The garden plan: tomatoes by the wall, a cat-proof fence around the beds, "
                                      "and water every second morning through July."},
                             {"title", "Garden plan"}});

    // A question in the operator's words finds it first, with what the protocol promises of each result.
    const Json found = cursor.call("search_memories", {{"query", "What is my cat called?"}});
    ASSERT_EQ(found["isError"], false) << found.dump();
    ASSERT_FALSE(results(found).empty()) << found.dump();
    const Json first = results(found)[0];
    EXPECT_EQ(first["id"], id);
    EXPECT_EQ(first["source"], "cursor");
    EXPECT_EQ(first["source_name"], "Cursor");
    EXPECT_EQ(first["link"], "jevdomo://memory/" + std::to_string(id));
    EXPECT_NE(first["snippet"].get<std::string>().find("Miso"), std::string::npos) << first.dump();
    // Twenty characters is the length of a UTC time to the second, such as 2026-01-01T00:00:00Z.
    EXPECT_EQ(first["date"].get<std::string>().size(), 20u) << first.dump();
    // No title was given to remember, so the title has to be taken from the start of the text.
    EXPECT_EQ(first["title"].get<std::string>().rfind("Ann's cat is called Miso", 0), 0u) << first.dump();
    EXPECT_NE(McpClient::text(found).find("Miso"), std::string::npos);

    // Words in a title weigh more than the same word once in a longer text.
    const Json garden = cursor.call("search_memories", {{"query", "garden"}});
    ASSERT_FALSE(results(garden).empty());
    EXPECT_EQ(results(garden)[0]["title"], "Garden plan");

    const Json read = cursor.call("get_memory", {{"id", id}});
    EXPECT_EQ(read["structuredContent"]["text"], "Ann's cat is called Miso; she hides from thunder under the bed.");
    EXPECT_EQ(read["structuredContent"]["source"], "cursor");
    // The id may also be given as the link that the other tools hand out, and leads to the same
    // memory as the bare number.
    EXPECT_EQ(cursor.call("get_memory", {{"id", "jevdomo://memory/" + std::to_string(id)}})["structuredContent"]["id"], id);

    // The garden plan was kept last, so a limit of one must leave exactly that memory. A `since`
    // in the far future below is a valid question with an empty answer, not an error.
    const Json recent = cursor.call("recent_memories", {{"limit", 1}});
    ASSERT_EQ(recent["structuredContent"]["memories"].size(), 1u);
    EXPECT_EQ(recent["structuredContent"]["memories"][0]["title"], "Garden plan");
    const Json none = cursor.call("recent_memories", {{"since", "2999-01-01"}});
    EXPECT_TRUE(none["structuredContent"]["memories"].empty());
}

TEST_F(McpTools, WhatTheAppCapturedIsFoundByItsWordsAndThenAsTheMemoryReadFromIt) {
    TempDir home("mcphome");
    auto chats = samplePastChats();
    // The phrase searched for later stands at the very end of the answer, so indexing only the
    // opening of a conversation would miss it.
    chats[1].answer = "Run it online: CREATE INDEX orders_created_at ON orders(created_at), then vacuum the cellar.";
    const auto files = writeCursorHome(home.path(), chats);
    for (const auto& file : files) captureAsTheAppDoes(file);
    McpClient cursor = client("cursor");

    // A phrase from deep in a conversation that has not been read: found, titled by its first words, not its file.
    Json found = cursor.call("search_memories", {{"query", "vacuum the cellar"}});
    ASSERT_EQ(results(found).size(), 1u) << found.dump();
    // There is no memory to open yet, so the id is null and the result points to its conversation
    // instead.
    EXPECT_TRUE(results(found)[0]["id"].is_null());
    EXPECT_EQ(results(found)[0]["title"], chats[1].ask);
    EXPECT_EQ(results(found)[0]["source"], "cursor");
    EXPECT_EQ(results(found)[0]["conversation"]["session_id"].get<std::string>().find(chats[1].id) != std::string::npos, true)
        << found.dump();
    EXPECT_NE(results(found)[0]["snippet"].get<std::string>().find("vacuum the cellar"), std::string::npos) << found.dump();

    // What a tool's hook hands over, and a tail the sweep sends later, are found too.
    const HttpReply hooked = server_.request(
        "POST", "/hooks/capture",
        Json{{"session_id", "hook-1"}, {"transcript", "{\"role\":\"user\",\"content\":\"Book the ferry to Skye\"}\n"}}.dump(),
        bearerHeaders(toolKey("cursor")));
    ASSERT_EQ(hooked.status, 200) << hooked.body;
    // The hook was sent with a newly provisioned cursor key, while this client still uses its
    // earlier one; provisioning a tool again must not shut out the key it already has.
    EXPECT_EQ(results(cursor.call("search_memories", {{"query", "ferry Skye"}})).size(), 1u);
    // These are the bytes the server already holds for this conversation. The tail only fits if
    // their length and hash agree, so the file is read back rather than rebuilt from the chat.
    const std::string held = readText(files[0]);
    // The new message is a single JSON line with its own newline, so that it can follow the held
    // bytes directly. If 500 bytes were held and this line had 90, the request would state
    // `base_bytes` 500 and `file_bytes` 590, with a hash for each of the two states.
    const std::string added =
        Json{{"role", "user"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", "Also mulch the strawberries"}}})}}}}
            .dump() + "\n";
    const HttpReply tail = server_.request(
        "POST", "/chat/sessions/import/tail",
        Json{{"surface", "cursor"}, {"external_id", derivedExternalID("cursor", files[0].string())}, {"tail", added},
             {"base_bytes", held.size()}, {"base_sha256", runtime::sha256Hex(held)}, {"file_bytes", held.size() + added.size()},
             {"file_sha256", runtime::sha256Hex(held + added)}}.dump(),
        jsonHeaders(cookie_));
    ASSERT_EQ(tail.status, 200) << tail.body;
    found = cursor.call("search_memories", {{"query", "mulch strawberries"}});
    ASSERT_EQ(results(found).size(), 1u) << found.dump();
    EXPECT_EQ(results(found)[0]["title"], chats[0].ask) << "the tail's words belong to their conversation";

    // Read into memories, the same words find the memory of that conversation, with its human title and date.
    ASSERT_EQ(server_.request("PUT", "/llm-connectors/default", Json{{"provider", "openai"}, {"model", "m"}, {"api_key", "k"}}.dump(),
                              jsonHeaders(cookie_)).status, 200);
    // The model connector has been set just before, since the reading is what uses it. This
    // request only starts the work; its 200 does not mean that memories exist, which is why the
    // test waits for the phase "done".
    ASSERT_EQ(server_.request("POST", "/ingest/extract-now", "{}", jsonHeaders(cookie_)).status, 200);
    const ReadingWait reading = waitForReading(server_, cookie_, "done");
    ASSERT_EQ(reading.status["phase"], "done") << reading.wait.says();
    found = cursor.call("search_memories", {{"query", "vacuum the cellar"}});
    // Still exactly one result: the memory takes the place of its conversation, and the two must
    // not be listed side by side.
    ASSERT_EQ(results(found).size(), 1u) << found.dump();
    EXPECT_TRUE(results(found)[0]["id"].is_number()) << found.dump();
    EXPECT_EQ(results(found)[0]["title"], chats[1].ask);
    EXPECT_NE(results(found)[0]["snippet"].get<std::string>().find("vacuum the cellar"), std::string::npos);
    const Json read = cursor.call("get_memory", {{"id", results(found)[0]["id"]}});
    EXPECT_EQ(read["structuredContent"]["conversation"]["source"], "cursor") << read.dump();
    EXPECT_EQ(read["structuredContent"]["date"].get<std::string>().substr(0, 4).size(), 4u);
}

TEST_F(McpTools, AStoreFromBeforeTheIndexIsIndexedAfterStartWhileHealthAnswers) {
    McpClient app(server_, server_.issueOwnerKey(cookie_));
    app.initialize();
    // Of the 1200 notes only number 1100 mentions the lighthouse keeper, so that search has one
    // right answer, and it lies far into the set.
    for (int i = 0; i < 1200; ++i)
        app.call("remember", {{"text", "Note " + std::to_string(i) + (i == 1100 ? " about the lighthouse keeper" : " of the day")}});
    const std::string transcript = "{\"role\":\"user\",\"content\":\"The orchard's pear trees need pruning in February\"}\n";
    ASSERT_EQ(server_.request("POST", "/chat/sessions/import",
                              Json{{"surface", "codex"}, {"external_id", "old-1"}, {"transcript", transcript}}.dump(),
                              jsonHeaders(cookie_)).status, 200);
    // The server is stopped before its schema is changed, so that nothing else uses the database
    // meanwhile and the next start meets a store without the search index.
    server_.stop();
    undoSearchSchema(server_.dataDir());

    server_.start();
    // Asked right after the start and before any waiting, so a build that held up the server would
    // show here.
    EXPECT_EQ(server_.request("GET", "/health", "", {}, 5).status, 200);
    cookie_ = server_.login();
    McpClient again(server_, server_.issueOwnerKey(cookie_));
    again.initialize();
    // The index is built in the background: searched for as long as the build moves through the memories
    // owed (the back-fill's mark) and the conversations not yet indexed.
    Json lighthouse, orchard;
    // Both searches run on each look, because memories and conversations are owed separately and
    // one may be ready before the other.
    const ProgressWait built = waitOnProgress(
        [&] {
            lighthouse = again.call("search_memories", {{"query", "lighthouse keeper"}});
            orchard = again.call("search_memories", {{"query", "pear pruning"}});
            // The outer SELECT has no FROM and so gives exactly one row, which makes `owed[0]`
            // valid even when `search_backfill` is empty.
            const auto owed = queryRuntimeDb(server_.dataDir(),
                                             "SELECT (SELECT group_concat(after) FROM search_backfill), "
                                             "(SELECT count(*) FROM chat_session WHERE indexed = 0)");
            // The second value describes how far the build has come, for example "memories after
            // 400, conversations owed 1". The wait goes by changes in this text, so it must
            // contain something that moves while the work goes on.
            return ProgressLook{!results(lighthouse).empty() && !results(orchard).empty(),
                                "memories after " + owed[0][0] + ", conversations owed " + owed[0][1]};
        },
        std::chrono::milliseconds(50));
    ASSERT_TRUE(built.done) << built.says() << "\n" << server_.logText();
    // Exactly one hit also shows that the back-fill did not enter the same memory twice.
    ASSERT_EQ(results(lighthouse).size(), 1u) << server_.logText();
    EXPECT_EQ(results(lighthouse)[0]["title"], "Note 1100 about the lighthouse keeper");
    ASSERT_EQ(results(orchard).size(), 1u);
    EXPECT_EQ(results(orchard)[0]["source"], "codex");
    // The counts are those put in before the stop, 1200 notes and one imported transcript, so a
    // build that skipped or repeated some would log other numbers.
    EXPECT_NE(server_.logText().find("search index built for 1200 memories and 1 conversations"), std::string::npos)
        << server_.logText();
    EXPECT_TRUE(queryRuntimeDb(server_.dataDir(), "SELECT 1 FROM chat_session WHERE indexed = 0").empty());
}

TEST_F(McpTools, EachKeyKeepsItsOwnToolAsTheSourceAndARevokedKeyIsRefused) {
    McpClient codex = client("codex");
    McpClient cursor = client("cursor");
    McpClient app(server_, server_.issueOwnerKey(cookie_));
    app.initialize();
    // The rows point to the clients instead of copying them, so each keeps its own session and
    // running request id.
    const struct {
        McpClient* client;
        const char* text;
        const char* source;
    } rows[] = {
        {&codex, "Codex kept: the release branch is cut on Thursdays.", "codex"},
        {&cursor, "Cursor kept: the staging database is read-only after six.", "cursor"},
        {&app, "The application kept: Ann prefers short answers.", "domo-jev-app"},
    };
    for (const auto& row : rows) {
        const Json kept = row.client->call("remember", {{"text", row.text}});
        // Codex reads all three back, so the source must come from the key that wrote the memory
        // and not from the one that reads it.
        const Json read = codex.call("get_memory", {{"id", kept["structuredContent"]["id"]}});
        EXPECT_EQ(read["structuredContent"]["source"], row.source) << row.text;
    }

    const HttpReply revoked = server_.request("POST", "/agents/cursor/revoke-surface", Json{{"surface", "cursor"}}.dump(),
                                              jsonHeaders(cookie_));
    ASSERT_EQ(revoked.status, 200) << revoked.body;
    // Sent with post, because call goes through exchange, which expects status 200 and a JSON-RPC
    // body, and a refused key gives neither. post assigns no id, so one is written out here.
    const HttpReply refused = cursor.post({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"},
                                           {"params", {{"name", "search_memories"}, {"arguments", {{"query", "staging"}}}}}});
    EXPECT_EQ(refused.status, 401);
    // The memory found was written by cursor, so revoking a tool's key must leave what it kept in
    // place for the others.
    EXPECT_EQ(results(codex.call("search_memories", {{"query", "staging database"}})).size(), 1u)
        << "the other tools go on";
}

TEST_F(McpTools, ArgumentsThatDoNotFitAnswerAToolResultThatSaysWhy) {
    McpClient cursor = client("cursor");
    const std::string huge(40 * 1024, 'x');
    // `says` is a word the answer's text must contain, mostly the name of the argument at fault,
    // so that an assistant can correct its call. The rows cover missing, wrongly typed, blank,
    // out-of-range and oversized values. 2025-13-01 has the form of a date but no such month, and
    // 987654 is a well-formed id of no memory.
    const struct {
        const char* tool;
        Json arguments;
        const char* says;
    } rows[] = {
        {"search_memories", Json::object(), "query"},
        {"search_memories", {{"query", 5}}, "query"},
        {"search_memories", {{"query", " \n\t"}}, "query"},
        {"search_memories", {{"query", "x"}, {"limit", 0}}, "limit"},
        {"search_memories", {{"query", "x"}, {"limit", 51}}, "limit"},
        {"search_memories", {{"query", "x"}, {"limit", 2.5}}, "limit"},
        {"search_memories", {{"query", "x"}, {"limit", "5"}}, "limit"},
        {"search_memories", {{"query", "x"}, {"filter", "all"}}, "filter"},
        {"search_memories", Json::array({"x"}), "object"},
        {"recent_memories", {{"since", "yesterday"}}, "since"},
        {"recent_memories", {{"since", "2025-13-01"}}, "since"},
        {"get_memory", Json::object(), "id"},
        {"get_memory", {{"id", -3}}, "id"},
        {"get_memory", {{"id", "twelve"}}, "id"},
        {"get_memory", {{"id", 987654}}, "987654"},
        {"remember", Json::object(), "text"},
        {"remember", {{"text", ""}}, "empty"},
        {"remember", {{"text", " \n "}}, "empty"},
        {"remember", {{"text", huge}}, "too long"},
        {"remember", {{"text", "ok"}, {"title", std::string(500, 't')}}, "title"},
    };
    for (const auto& row : rows) {
        // exchange shows the whole answer, so the test can tell a tool result with `isError` from
        // a JSON-RPC error. Wrong arguments must give the former.
        const Json answer = cursor.exchange("tools/call", {{"name", row.tool}, {"arguments", row.arguments}});
        ASSERT_TRUE(answer.contains("result")) << row.tool << " " << row.arguments.dump() << ": " << answer.dump();
        const Json& result = answer["result"];
        EXPECT_EQ(result["isError"], true) << row.tool << " " << row.arguments.dump();
        EXPECT_NE(McpClient::text(result).find(row.says), std::string::npos)
            << row.tool << " " << row.arguments.dump() << ": " << McpClient::text(result);
    }
    // This covers the last row as well: a good text with an overlong title must be refused whole,
    // not kept without its title.
    EXPECT_EQ(countRuntimeRows(server_.dataDir(), "memory"), 0) << "nothing refused was kept";

    // A tool that does not exist is a fault of the call itself, so here the answer is a JSON-RPC
    // error, -32602, and not a tool result.
    const Json unknown = cursor.exchange("tools/call", {{"name", "delete_everything"}, {"arguments", Json::object()}});
    EXPECT_EQ(unknown["error"]["code"], -32602);
}

TEST_F(McpTools, NoSearchTextBreaksTheSearchOrHoldsItLong) {
    McpClient cursor = client("cursor");
    cursor.call("remember", {{"text", "The quarterly report uses the \"NEAR\" clause and col:value pairs."}});
    // The fixed seed gives the same noise on each run, so a failure can be repeated. 32 + random()
    // % 95 stays within 32 to 126, the printable ASCII characters, quotes and brackets included.
    std::mt19937 random(7);
    std::string noise;
    for (int i = 0; i < 1024 * 1024; ++i) noise += static_cast<char>(32 + random() % 95);
    std::string words;
    while (words.size() < 1024 * 1024) words += "report quarterly ";
    // The short entries are unbalanced quotes, operator words and signs with a meaning in
    // full-text query languages, then typographic quotes, an accented letter and control bytes.
    // The length 7 is needed for the entry with a NUL, as the string would otherwise end after
    // "rep".
    const std::string queries[] = {
        "\"", "\"\"", "NEAR(report", "report OR", "* report", "-report", "col:value", "^report", "report AND NOT",
        "(((", "report\" OR \"x", "\xE2\x80\x9Creport\xE2\x80\x9D", "r\xC3\xA9port", std::string("rep\0ort", 7),
        "\x01\x02\x7f", noise, words,
    };
    const int pid = server_.pid();
    for (const auto& query : queries) {
        // Processor time of the server is measured instead of elapsed time, so a busy machine does
        // not fail the test. The bound is the number of ticks in a second: at 100 ticks per
        // second, `used` may be 99 at most.
        const long before = cpuTicks(pid);
        const Json answer = cursor.exchange("tools/call", {{"name", "search_memories"}, {"arguments", {{"query", query}}}});
        const long used = cpuTicks(pid) - before;
        ASSERT_TRUE(answer.contains("result")) << query.substr(0, 40) << ": " << answer.dump().substr(0, 300);
        EXPECT_EQ(answer["result"]["isError"], false) << query.substr(0, 40);
        // A megabyte of text is parsed and cut to its first words: well under a second of the server's time.
        EXPECT_LT(used, sysconf(_SC_CLK_TCK)) << query.substr(0, 40);
    }
    // Not failing is not enough: a megabyte of repeated words must still find the report, and so
    // must "NEAR(report", whose operator and open bracket may not swallow the word that matters.
    EXPECT_FALSE(results(cursor.call("search_memories", {{"query", words}})).empty());
    EXPECT_FALSE(results(cursor.call("search_memories", {{"query", "NEAR(report"}})).empty());
}

}  // namespace
}  // namespace jev::test
