// Web-chat export uploads: the application's key alone hands over one multipart part "file"; the runtime answers
// with a run at once and reports the run's progress; one run at a time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

const std::string kBoundary = "jev-export-test-boundary";

std::string multipart(const std::string& content, const std::string& name = "file",
                      const std::string& filename = "conversations.json") {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}

HeaderList uploadHeaders(const std::string& token) {
    return {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}, {"Authorization", "Bearer " + token}};
}

const std::string kChatGpt = R"([{"title":"A","mapping":{"x":{}}},{"title":"B","mapping":{}}])";
const std::string kClaude = R"([{"name":"A","chat_messages":[{"text":"hi"}]},{"name":"B","chat_messages":[]},{"name":"C","chat_messages":[]}])";

class ExportEndpoints : public ::testing::Test {
protected:
    void SetUp() override {
        cookie_ = server_.login();
        key_ = server_.issueOwnerKey(cookie_);
    }
    HttpReply upload(const std::string& content, const std::string& name = "file") {
        return server_.request("POST", "/chat/import-export", multipart(content, name), uploadHeaders(key_));
    }
    HttpReply progress(const std::string& id) {
        return server_.request("GET", "/chat/import-export/" + id, "", jsonHeaders(cookie_));
    }
    std::size_t storedUploads() {
        const auto folder = server_.dataDir() / "exports";
        if (!std::filesystem::exists(folder)) return 0;
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
    }

    RuntimeServer server_;
    std::string cookie_, key_;
};

TEST_F(ExportEndpoints, AnUploadIsAnsweredWithARunItsProviderAndCount) {
    struct Case {
        std::string content, provider;
        int conversations;
    } cases[] = {{kChatGpt, "chatgpt", 2}, {kClaude, "claude-web", 3}};
    for (const auto& c : cases) {
        auto reply = upload(c.content);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const Json answer = reply.json();
        ASSERT_TRUE(answer["run_id"].is_string());
        EXPECT_FALSE(answer["run_id"].get<std::string>().empty());
        EXPECT_EQ(answer["provider"], c.provider);
        EXPECT_EQ(answer["conversations"], c.conversations);
        auto run = progress(answer["run_id"]);
        ASSERT_EQ(run.status, 200) << run.body;
        EXPECT_EQ(run.json()["status"], "done");
        EXPECT_EQ(run.json()["done"], c.conversations);
        EXPECT_EQ(run.json()["total"], c.conversations);
    }
    // The runtime keeps each export as a file of its own, named by the run and not by the upload.
    EXPECT_EQ(storedUploads(), 2u);
    EXPECT_EQ(progress("no-such-run").status, 404);
    EXPECT_EQ(progress("a/b").status, 404);
}

TEST_F(ExportEndpoints, OnlyTheApplicationsKeyMayUpload) {
    auto noKey = server_.request("POST", "/chat/import-export", multipart(kChatGpt),
                                 {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}, {"Cookie", cookie_}});
    EXPECT_EQ(noKey.status, 401);
    auto toolKey = server_.request("POST", "/users/me/mcp-key", R"({"surface":"claude-code"})", jsonHeaders(cookie_));
    ASSERT_LT(toolKey.status, 300) << toolKey.body;
    auto reply = server_.request("POST", "/chat/import-export", multipart(kChatGpt),
                                 uploadHeaders(toolKey.json()["api_key"].get<std::string>()));
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(storedUploads(), 0u);
}

TEST_F(ExportEndpoints, AFileItCannotReadIsRefusedWithADetail) {
    struct Case {
        std::string content, part;
    } cases[] = {{"not json at all", "file"}, {R"({"conversations":[]})", "file"}, {"[1,2", "file"}, {kChatGpt, "other"}};
    for (const auto& c : cases) {
        auto reply = upload(c.content, c.part);
        EXPECT_GE(reply.status, 400) << c.content;
        EXPECT_LT(reply.status, 500) << c.content;
        EXPECT_TRUE(reply.json()["detail"].is_string()) << reply.body;
    }
    EXPECT_EQ(storedUploads(), 0u);
}

TEST_F(ExportEndpoints, AScriptedRunRunsForItsPollsAndBlocksOthersUntilItEnds) {
    server_.control({{"export_run", {{"polls", 2}, {"status", "failed"}, {"done", 1}, {"failed", 1}, {"first_error", "bad"}}}});
    auto reply = upload(kChatGpt);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string id = reply.json()["run_id"];
    auto busy = upload(kClaude);
    EXPECT_EQ(busy.status, 429);
    EXPECT_EQ(busy.json()["detail"], "An export is already importing.");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(progress(id).json()["status"], "running");
    const Json ended = progress(id).json();
    EXPECT_EQ(ended["status"], "failed");
    EXPECT_EQ(ended["done"], 1);
    EXPECT_EQ(ended["total"], 2);
    EXPECT_EQ(ended["first_error"], "bad");
    server_.control({{"export_run", nullptr}});
    EXPECT_EQ(upload(kClaude).status, 200);
    // The busy switch refuses every upload.
    server_.control({{"export_busy", true}});
    EXPECT_EQ(upload(kClaude).status, 429);
}

TEST_F(ExportEndpoints, AnUploadAboveTheCeilingIsRefusedBeforeItsBodyIsRead) {
    // 256 MiB and its framing are taken; one byte more is refused from the announced length alone.
    const std::size_t ceiling = (std::size_t{256} << 20) + (std::size_t{64} << 10);
    auto reply = server_.rawRequest("POST /chat/import-export HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.apiPort()) + "\r\nAuthorization: Bearer " + key_ +
                                    "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                                    "\r\nContent-Length: " + std::to_string(ceiling + 1) + "\r\n\r\n");
    EXPECT_EQ(reply.status, 413) << reply.body;
    EXPECT_EQ(storedUploads(), 0u);
}

}  // namespace
}  // namespace jev::test
