// Sending a staged web-chat export: the runtime's answers read into outcomes, against the real runtime server on
// loopback, and the texts of the import.
#include "history/webchat_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "app/http_engine.h"
#include "app/uuid.h"
#include "history/webchat_export_tools.h"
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
