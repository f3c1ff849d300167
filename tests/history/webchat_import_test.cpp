// Sending a staged web-chat export: the runtime's answers read into outcomes, against the real runtime server on
// loopback, and the texts of the import.
#include "history/webchat_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/http_engine.h"
#include "app/uuid.h"
#include "history/webchat_export_tools.h"
#include "history/webchat_export_zips.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Kind = WebChatImport::Outcome::Kind;
using WebChatImport::Outcome;

const std::string kUnreadable = "That file could not be read as a ChatGPT or Claude export.";

class WebChatUpload : public ::testing::Test {
protected:
    void SetUp() override {
        cookie_ = server_.login();
        key_ = server_.issueOwnerKey(cookie_);
        picked_ = dir_.write("conversations.json",
                             R"([{"title":"one","mapping":{}},{"title":"two","mapping":{}},{"title":"three","mapping":{}}])");
    }
    // Stages the picked file in a fresh work folder and sends it; answers the outcome and the work folder.
    std::pair<Outcome, fs::path> sendOnce(const std::optional<std::set<std::string>>& keeping) {
        const fs::path work = dir_ / ("jev-export-" + uuidV4());
        fs::create_directory(work);
        const auto staged = WebChatExportSelection::unpack(picked_, work);
        std::promise<Outcome> done;
        WebChatImport::send(engine_, staged, keeping, server_.running() ? url() : stoppedUrl_, key_, "Jev",
                            [&done](Outcome o) { done.set_value(std::move(o)); });
        return {done.get_future().get(), work};
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.apiPort()) + "/chat/import-export"; }
    test::HttpReply call(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return server_.request(method, path, body.is_null() ? "" : body.dump(),
                               {{"Content-Type", "application/json"}, {"Cookie", cookie_}});
    }
    // Polls until `done` holds of the answer to GET `path`, for at most kWaitLimit; answers the last answer.
    template <class Done>
    Json waitFor(const std::string& path, Done done) {
        const auto until = std::chrono::steady_clock::now() + kWaitLimit;
        Json answer;
        do {
            answer = call("GET", path).json();
            if (done(answer)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return answer;
    }
    // The ids of the runtime's sessions of that tool, among the ones asked.
    Json held(const std::string& surface, const Json& ids) {
        return call("POST", "/chat/sessions/import/held", {{"surface", surface}, {"external_ids", ids}}).json()["held"];
    }
    // Generous: the runtime imports a few conversations and reads them in well under a second.
    static constexpr std::chrono::seconds kWaitLimit{60};

    test::TempDir dir_{"jevwebchat"};
    test::RuntimeServer server_;
    HttpEngine engine_{4};
    std::string cookie_, key_, stoppedUrl_;
    fs::path picked_;
};

TEST_F(WebChatUpload, TheRuntimesAnswersBecomeOutcomes) {
    struct Case {
        const char* what;
        Json fault;  // none: the runtime answers itself
        Outcome expected;
    } cases[] = {
        {"a run without provider", {{"status", 200}, {"body", R"({"run_id":"r-1"})"}}, {Kind::accepted, "r-1", "chatgpt", 0, ""}},
        {"an empty run id", {{"status", 200}, {"body", R"({"run_id":"","provider":"claude-web"})"}},
         {Kind::refused, "", "", 0, "The export was accepted but its progress receipt was missing. Re-uploading it is safe."}},
        {"not JSON", {{"status", 200}, {"body", "<html>ok</html>"}, {"content_type", "text/html"}}, {Kind::refused, "", "", 0, kUnreadable}},
        {"201 with a detail", {{"status", 201}, {"body", R"({"run_id":"r-2","detail":"Stored elsewhere."})"}},
         {Kind::refused, "", "", 0, "Stored elsewhere."}},
        {"500 without a detail", {{"status", 500}, {"body", "oops"}, {"content_type", "text/plain"}}, {Kind::refused, "", "", 0, kUnreadable}},
        {"429 with a detail", {{"status", 429}, {"body", R"({"detail":"Busy reading your last one."})"}},
         {Kind::alreadyImporting, "", "", 0, "Busy reading your last one."}},
        {"429 without a body", {{"status", 429}, {"body", ""}}, {Kind::alreadyImporting, "", "", 0, "An export is already importing."}},
    };
    for (const auto& c : cases) {
        Json fault = c.fault;
        fault["path"] = "/chat/import-export";
        server_.control({{"reset", true}, {"faults", Json::array({fault})}});
        const auto [outcome, work] = sendOnce(std::nullopt);
        EXPECT_EQ(outcome, c.expected) << c.what;
        EXPECT_FALSE(fs::exists(work)) << c.what;
    }
}

TEST_F(WebChatUpload, TheRealRuntimeAcceptsTheChosenConversations) {
    server_.control({{"reset", true}, {"clear_requests", true}});
    auto [outcome, work] = sendOnce(std::set<std::string>{"0:0", "0:2"});
    ASSERT_EQ(outcome.kind, Kind::accepted) << outcome.sentence;
    EXPECT_FALSE(outcome.runID.empty());
    EXPECT_EQ(outcome.provider, "chatgpt");
    EXPECT_EQ(outcome.conversations, 2);
    EXPECT_FALSE(fs::exists(work));
    // The key alone identifies the caller: no session cookie goes with the upload.
    const Json requests = server_.requests();
    ASSERT_FALSE(requests.empty());
    const std::string seen = requests.back().dump();
    EXPECT_EQ(seen.find("jev_session"), std::string::npos) << seen;

    // Nothing chosen: nothing is sent, and the sentence says so.
    server_.control({{"clear_requests", true}});
    std::tie(outcome, work) = sendOnce(std::set<std::string>{});
    EXPECT_EQ(outcome.kind, Kind::refused);
    EXPECT_EQ(outcome.sentence, WebChatExportSelection::Refusal::nothingChosen().message("Jev"));
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(fs::exists(work));
}

// A ChatGPT conversation as the export writes it: a tree of message nodes, its custom instructions hidden.
Json chatGptConversation(const std::string& id, const std::string& title, const std::string& question,
                         const std::string& answer) {
    auto node = [](const std::string& role, const std::string& text, const char* parent, bool hidden = false) {
        Json message = {{"author", {{"role", role}}}, {"content", {{"content_type", "text"}, {"parts", {text}}}}};
        if (hidden) message["metadata"] = {{"is_visually_hidden_from_conversation", true}};
        return Json{{"message", message}, {"parent", parent ? Json(parent) : Json(nullptr)}};
    };
    return {{"id", id}, {"conversation_id", id}, {"title", title}, {"create_time", 1714550400.25},
            {"current_node", "a"},
            {"mapping", {{"root", {{"message", nullptr}, {"parent", nullptr}}},
                         {"ctx", node("user", "Always answer briefly.", "root", true)},
                         {"q", node("user", question, "ctx")},
                         {"a", node("assistant", answer, "q")}}}};
}

TEST_F(WebChatUpload, TheChosenConversationsBecomeSessionsAndMemoriesOfTheRuntime) {
    // The reading makes memories only with a model to read with.
    ASSERT_EQ(call("PUT", "/llm-connectors/default", {{"provider", "openai"}, {"model", "gpt-4o"}, {"api_key", "sk-1"}}).status, 200);
    picked_ = dir_.write("conversations.json",
                         Json::array({chatGptConversation("c-garden", "Garden plans", "Which tomatoes grow in shade?", "Cherry ones."),
                                      chatGptConversation("c-tax", "Taxes", "When is the deadline?", "In May."),
                                      chatGptConversation("c-trip", "Lisbon trip", "Where should we stay?", "Alfama.")})
                             .dump());
    const auto [outcome, work] = sendOnce(std::set<std::string>{"0:0", "0:2"});
    ASSERT_EQ(outcome.kind, Kind::accepted) << outcome.sentence;

    const Json run = waitFor("/chat/import-export/" + outcome.runID, [](const Json& r) { return r.value("status", "") != "running"; });
    EXPECT_EQ(run["status"], "done") << run.dump();
    EXPECT_EQ(run["done"], 2);
    EXPECT_EQ(run["total"], 2);
    EXPECT_EQ(run["extraction_started"], true);
    // Each chosen conversation is a session of the runtime's, known by its own id; the unchosen one is not.
    EXPECT_EQ(held("chatgpt", {"c-garden", "c-tax", "c-trip"}), Json::array({"c-garden", "c-trip"}));
    // The reading made one memory of each, titled by the conversation and holding what was asked (not the hidden
    // instructions).
    const Json reading = waitFor("/ingest/extraction-status", [](const Json& r) { return r.value("phase", "") == "done"; });
    EXPECT_EQ(reading["written"], 2) << reading.dump();
    EXPECT_EQ(reading["recent"], Json::parse(R"([{"title":"Lisbon trip","snippet":"Where should we stay?"},
        {"title":"Garden plans","snippet":"Which tomatoes grow in shade?"}])"));
}

TEST_F(WebChatUpload, AZipOfSeveralConversationsFilesBecomesSessionsFromEachFile) {
    picked_ = test::makeZip(dir_ / "export.zip",
                            {{"conversations-1.json", Json::array({chatGptConversation("z-1", "One", "q1", "a1"),
                                                                   chatGptConversation("z-2", "Two", "q2", "a2")}).dump()},
                             {"conversations-2.json", Json::array({chatGptConversation("z-3", "Three", "q3", "a3")}).dump()},
                             {"images/photo.png", "not read"}});
    // One conversation of each file: the two files are joined into one zip again for the runtime.
    const auto [outcome, work] = sendOnce(std::set<std::string>{"0:1", "1:0"});
    ASSERT_EQ(outcome.kind, Kind::accepted) << outcome.sentence;
    const Json run = waitFor("/chat/import-export/" + outcome.runID, [](const Json& r) { return r.value("status", "") != "running"; });
    EXPECT_EQ(run["status"], "done") << run.dump();
    EXPECT_EQ(run["done"], 2);
    EXPECT_EQ(held("chatgpt", {"z-1", "z-2", "z-3"}), Json::array({"z-2", "z-3"}));
}

TEST_F(WebChatUpload, AStoppedRuntimeIsUnreachable) {
    stoppedUrl_ = url();
    server_.stop();
    const auto [outcome, work] = sendOnce(std::nullopt);
    EXPECT_EQ(outcome.kind, Kind::unreachable);
    EXPECT_FALSE(fs::exists(work));
}

// The peak resident size of this process in KiB (VmHWM), after resetting it with clear_refs.
long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(WebChatUpload, A256MiBExportLeavesTheSendersMemoryFlat) {
    // One valid conversations file of 256 MiB, sent whole.
    const std::size_t size = std::size_t{256} << 20;
    {
        std::ofstream out(picked_, std::ios::binary | std::ios::trunc);
        const std::string spaces(1 << 20, ' ');
        const std::string head = R"([{"title":"big","mapping":{}})";
        out << head;
        std::size_t written = head.size();
        while (written + spaces.size() < size) {
            out << spaces;
            written += spaces.size();
        }
        out << std::string(size - written - 1, ' ') << "]";
    }
    ASSERT_EQ(fs::file_size(picked_), size);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = peakKiB();
    const auto start = std::chrono::steady_clock::now();
    const auto [outcome, work] = sendOnce(std::nullopt);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(outcome.kind, Kind::accepted) << outcome.sentence;
    EXPECT_EQ(outcome.conversations, 1);
    const long grown = peakKiB() - before;
    // The body is read from its file as it goes: far less than the body itself is ever resident.
    EXPECT_LT(grown, 32 * 1024) << grown << " KiB";
    std::printf("256 MiB export: peak resident growth %ld KiB, %.0f MB/s\n", grown, 256.0 * 1.048576 / seconds);
    EXPECT_FALSE(fs::exists(work));
}

TEST(WebChatImportTexts, NumbersAndRows) {
    struct Case {
        std::int64_t n;
        const char *grouped, *count;
    } cases[] = {{0, "0", "0 conversations"}, {1, "1", "1 conversation"}, {999, "999", "999 conversations"},
                 {1234, "1,234", "1,234 conversations"}, {2400, "2,400", "2,400 conversations"},
                 {1234567, "1,234,567", "1,234,567 conversations"}};
    for (const auto& c : cases) {
        EXPECT_EQ(WebChatImport::grouped(c.n), c.grouped);
        EXPECT_EQ(WebChatImport::conversationCount(c.n), c.count);
    }
    const std::string rows = WebChatImport::conversationRowsJSON(
        {{"0:0", "</script><script>alert(1)</script>", "2024-05-01", 3}, {"0:1", "line\xE2\x80\xA8sep", "", 0}});
    EXPECT_EQ(rows.find("</"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("\xE2\x80\xA8"), std::string::npos) << rows;
    EXPECT_EQ(Json::parse(rows), Json::parse(R"([["0:0","</script><script>alert(1)</script>","2024-05-01",3],["0:1","line\u2028sep","",0]])"));
    EXPECT_EQ(WebChatImport::conversationRowsJSON({{"0:0", "bad \xFF utf-8", "", 1}}), "[]");
}

}  // namespace
}  // namespace jev
