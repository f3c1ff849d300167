// The web UI's memory data and page: the newest memories a page at a time with their source and date, the same
// search as the tools', one memory with the conversation it came from, forget, and the sign-in each needs; the
// compact page carries the application's design tokens and the memories view.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "mcp_client.h"
#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// Each test gets its own server and two ways in: `codex_` writes memories as an agent tool would,
// while `get()` reads them back as the signed-in page does. The tests compare what one side wrote
// with what the other shows.
class UiMemories : public ::testing::Test {
protected:
    // The order matters: provisioning is itself a signed-in request and needs the cookie from
    // `login()`, and the raw token it returns is what the MCP client is built with.
    void SetUp() override {
        cookie_ = server_.login();
        const HttpReply provisioned = server_.request("POST", "/agents/codex/provision", Json{{"surface", "codex"}}.dump(),
                                                      jsonHeaders(cookie_));
        codex_ = std::make_unique<McpClient>(server_, provisioned.json().value("raw_token", ""));
        codex_->initialize();
    }
    // Writes through the agent's tool, not the page's routes, and returns the id the tool reports.
    // An empty title is left out of the call altogether rather than sent as an empty string.
    std::int64_t remember(const std::string& text, const std::string& title = "") {
        Json arguments = {{"text", text}};
        if (!title.empty()) arguments["title"] = title;
        return codex_->call("remember", arguments)["structuredContent"]["id"];
    }
    HttpReply get(const std::string& path) { return server_.request("GET", path, "", {{"Cookie", cookie_}}); }
    // Keeps the order of the reply, so comparing the result checks the sorting as well as the
    // content. The body is const, so `operator[]` needs the keys to be there: use it only on a
    // reply that lists memories.
    static std::vector<std::string> titles(const HttpReply& reply) {
        std::vector<std::string> out;
        const Json body = reply.json();
        for (const auto& m : body["memories"]) out.push_back(m["title"]);
        return out;
    }

    // Declared first so that it is destroyed last: the client below is built on this server and
    // must not outlive it.
    RuntimeServer server_;
    std::string cookie_;
    std::unique_ptr<McpClient> codex_;
};

TEST_F(UiMemories, TheNewestComeFirstAPageAtATimeWithTheirSourceAndDate) {
    // Written one after another, so a higher number is a newer memory.
    for (int i = 1; i <= 5; ++i) remember("Fact number " + std::to_string(i), "Fact " + std::to_string(i));
    const HttpReply first = get("/ui/api/memories?limit=2");
    ASSERT_EQ(first.status, 200) << first.body;
    // Two of the five fit the page, which leaves three and makes `more` true.
    EXPECT_EQ(titles(first), (std::vector<std::string>{"Fact 5", "Fact 4"}));
    EXPECT_EQ(first.json()["more"], true);
    const Json row = first.json()["memories"][0];
    EXPECT_EQ(row["source"], "codex");
    EXPECT_EQ(row["source_name"], "Codex");
    EXPECT_EQ(row["snippet"], "Fact number 5");
    EXPECT_EQ(row["date"].get<std::string>().back(), 'Z');
    // The cursor is the id of the last row shown, here that of Fact 4. It is exclusive: the next
    // page starts with Fact 3, so no row is shown twice.
    const std::string before = std::to_string(first.json()["memories"][1]["id"].get<std::int64_t>());
    const HttpReply rest = get("/ui/api/memories?limit=5&before=" + before);
    EXPECT_EQ(titles(rest), (std::vector<std::string>{"Fact 3", "Fact 2", "Fact 1"}));
    // A limit of 5 is more than the three rows left, so nothing follows.
    EXPECT_EQ(rest.json()["more"], false);

    // The search is the tools' search, over any text.
    const HttpReply found = get("/ui/api/memories?q=" + std::string("number%204%22%20OR%20*"));
    // The query decodes to: number 4" OR *. The unpaired quote, the OR and the star would be
    // operators or a syntax error in a full-text query; here they must count as plain words,
    // giving a 200 with Fact 4 first.
    ASSERT_EQ(found.status, 200) << found.body;
    ASSERT_FALSE(found.json()["memories"].empty());
    EXPECT_EQ(found.json()["memories"][0]["title"], "Fact 4");
    // No match is an empty array, not null and not a missing key.
    EXPECT_EQ(get("/ui/api/memories?q=nothing-like-this").json()["memories"], Json::array());
}

TEST_F(UiMemories, AMemoryWithItsConversationAndForgetTakesItOutOfEverySearch) {
    // Each step rests on the one before: the connector is stored, the conversation imported, the
    // reading asked for, and the list read only once the reading has reached its end.
    ASSERT_EQ(server_.request("PUT", "/llm-connectors/default", Json{{"provider", "openai"}, {"model", "m"}, {"api_key", "k"}}.dump(),
                              jsonHeaders(cookie_)).status, 200);
    // The start and the last message lie on different days, so the date check further down can
    // tell which of the two the memory took.
    ASSERT_EQ(server_.request("POST", "/chat/sessions/import",
                              Json{{"surface", "cursor"}, {"external_id", "c-1"}, {"title", "Planning the trip"},
                                   {"started_at", "2025-04-30T08:00:00Z"}, {"last_message_at", "2025-05-01T09:30:00Z"},
                                   {"transcript", "{\"role\":\"user\",\"content\":\"Book the night train to Vienna\"}\n"}}.dump(),
                              jsonHeaders(cookie_)).status, 200);
    ASSERT_EQ(server_.request("POST", "/ingest/extract-now", "{}", jsonHeaders(cookie_)).status, 200);
    // The 200 from extract-now does not mean the reading has finished, so the test waits for the
    // phase before it looks at any memory.
    const ReadingWait reading = waitForReading(server_, cookie_, "done");
    ASSERT_EQ(reading.status["phase"], "done") << reading.wait.says();
    const Json listed = get("/ui/api/memories").json();
    ASSERT_EQ(listed["memories"].size(), 1u) << listed.dump();
    const std::string id = std::to_string(listed["memories"][0]["id"].get<std::int64_t>());

    const Json memory = get("/ui/api/memories/" + id).json();
    EXPECT_EQ(memory["title"], "Planning the trip");
    EXPECT_EQ(memory["text"], "Book the night train to Vienna");
    EXPECT_EQ(memory["source_name"], "Cursor");
    // The time of the last message, not the start on 30 April; the start is given separately
    // inside `conversation`.
    EXPECT_EQ(memory["date"], "2025-05-01T09:30:00Z") << "the conversation's time, not the reading's";
    // The `external_id` of the import comes back as the session id.
    EXPECT_EQ(memory["conversation"]["session_id"], "c-1");
    EXPECT_EQ(memory["conversation"]["started_at"], "2025-04-30T08:00:00Z");
    EXPECT_EQ(memory["link"], "jevdomo://memory/" + id);

    const HttpReply forgotten = server_.request("DELETE", "/ui/api/memories/" + id, "", {{"Cookie", cookie_}});
    ASSERT_EQ(forgotten.status, 200) << forgotten.body;
    EXPECT_EQ(get("/ui/api/memories/" + id).status, 404);
    // Forgetting twice is a 404, the same answer as reading a memory that is gone.
    EXPECT_EQ(server_.request("DELETE", "/ui/api/memories/" + id, "", {{"Cookie", cookie_}}).status, 404);
    EXPECT_EQ(get("/ui/api/memories").json()["memories"], Json::array());
    // The tool takes the id as a number, hence the conversion back from the text used in the
    // paths.
    EXPECT_EQ(codex_->call("get_memory", {{"id", std::stoll(id)}})["isError"], true);
    // Its conversation's words stay, as a conversation: forgetting the memory does not delete the history.
    const Json found = codex_->call("search_memories", {{"query", "night train Vienna"}});
    ASSERT_EQ(found["structuredContent"]["results"].size(), 1u) << found.dump();
    // A null id marks a hit that is the conversation itself and not a memory, so the single result
    // cannot be the forgotten one.
    EXPECT_TRUE(found["structuredContent"]["results"][0]["id"].is_null());
}

// Refused and accepted requests run against one kept memory. The UI token counts as a query
// parameter on reads, but the same token as a Bearer header does not let a DELETE through.
TEST_F(UiMemories, EachRouteNeedsThePagesSignIn) {
    const std::string id = std::to_string(remember("Something kept"));
    const std::string uit = "uit=" + server_.uiToken();
    const struct {
        std::string method, path;
        HeaderList headers;
        int status;
    } rows[] = {
        {"GET", "/ui/api/memories", {}, 401},
        {"GET", "/ui/api/memories?uit=wrong", {}, 401},
        {"GET", "/ui/api/memories?" + uit, {}, 200},
        {"GET", "/ui/api/memories/" + id, {}, 401},
        {"GET", "/ui/api/memories/" + id + "?" + uit, {}, 200},
        {"GET", "/ui/api/memories/0", {{"Cookie", cookie_}}, 404},
        {"GET", "/ui/api/memories/" + std::string(19, '9'), {{"Cookie", cookie_}}, 404},
        {"GET", "/ui/api/memories/x1", {{"Cookie", cookie_}}, 404},
        {"DELETE", "/ui/api/memories/" + id, {}, 401},
        {"DELETE", "/ui/api/memories/" + id, {{"Authorization", "Bearer " + server_.uiToken()}}, 401},
        {"POST", "/ui/api/memories", {{"Cookie", cookie_}}, 405},
    };
    // With a valid cookie, a bad id is a plain 404: zero, a name that is no number, and nineteen
    // nines, which is above the largest signed 64-bit value (9223372036854775807) and must not
    // wrap into some other id.
    for (const auto& r : rows) EXPECT_EQ(server_.request(r.method, r.path, "", r.headers).status, r.status) << r.method << " " << r.path;
    // Runs after the table on purpose: a DELETE that answered 401 but still removed the row would
    // show up only here.
    EXPECT_EQ(get("/ui/api/memories/" + id).status, 200) << "nothing refused was forgotten";
}

TEST_F(UiMemories, TheCompactPageCarriesTheApplicationsLookAndTheMemoriesView) {
    const HttpReply page = get("/ui/?compact=memories&chrome=jev");
    ASSERT_EQ(page.status, 200);
    // The tag is matched without its closing bracket, so further attributes may follow the class.
    EXPECT_NE(page.body.find("<body class=\"jev\""), std::string::npos);
    EXPECT_NE(page.body.find("/ui/static/view-memories.js"), std::string::npos) << "the memories view";
    // Ties the next request to the page: the sheet examined below is the one this page links to.
    ASSERT_NE(page.body.find("href=\"/ui/static/sheet.css\""), std::string::npos);
    const HttpReply sheet = get("/ui/static/sheet.css");
    EXPECT_NE(sheet.body.find("--jev-surface-page:"), std::string::npos) << "the design tokens";
    EXPECT_NE(sheet.body.find(".jev-row-title"), std::string::npos) << "the component sheet";
}

}  // namespace
}  // namespace jev::test
