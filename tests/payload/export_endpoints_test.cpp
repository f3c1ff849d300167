// Web-chat export uploads: the application's key alone hands over one multipart part "file"; the runtime answers
// with a run at once and reports the run's progress; one run at a time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "history/webchat_export_zips.h"
#include "payload_helpers.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// The body and the Content-Type header must name the same boundary, so both take it from here; it
// must not occur in the content sent.
const std::string kBoundary = "jev-export-test-boundary";

// Each delimiter is the boundary with two dashes in front, and the closing one has two more
// behind. The line break before the closing delimiter belongs to it and not to the content, so the
// bytes of a zip arrive unchanged.
std::string multipart(const std::string& content, const std::string& name = "file",
                      const std::string& filename = "conversations.json") {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}

// Carries the key alone and no cookie, so an upload that is taken owes nothing to a login.
HeaderList uploadHeaders(const std::string& token) {
    return {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}, {"Authorization", "Bearer " + token}};
}

// The field mapping marks a ChatGPT conversation and chat_messages a Claude one; the upload itself
// never names its provider. None of these conversations has an id.
const std::string kChatGpt = R"([{"title":"A","mapping":{"x":{}}},{"title":"B","mapping":{}}])";
const std::string kClaude = R"([{"name":"A","chat_messages":[{"text":"hi"}]},{"name":"B","chat_messages":[]},{"name":"C","chat_messages":[]}])";

class ExportEndpoints : public ::testing::Test {
protected:
    // The order matters: the key is issued to the session that the cookie stands for.
    void SetUp() override {
        cookie_ = server_.login();
        key_ = server_.issueOwnerKey(cookie_);
    }
    // Uploads go with the application's key, while progress below is asked with the login cookie.
    HttpReply upload(const std::string& content, const std::string& name = "file") {
        return server_.request("POST", "/chat/import-export", multipart(content, name), uploadHeaders(key_));
    }
    HttpReply progress(const std::string& id) {
        return server_.request("GET", "/chat/import-export/" + id, "", jsonHeaders(cookie_));
    }
    // The run's answer once it has ended (polled for at most a generous minute; a few conversations take
    // milliseconds).
    Json ended(const std::string& id) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        Json answer;
        do {
            // An answer without a status, such as an error, counts as ended, so a failed request
            // does not use up the minute. If the time runs out, the last answer still says
            // running, and the caller's own check then fails.
            answer = progress(id).json();
            if (answer.value("status", "") != "running") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return answer;
    }
    std::size_t storedUploads() {
        const auto folder = server_.dataDir() / "exports";
        // The folder may not exist while nothing has been stored, and a directory iterator would
        // throw on it.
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
    // Each run is awaited before the next upload, because a second one during a run is answered
    // with 429.
    for (const auto& c : cases) {
        auto reply = upload(c.content);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const Json answer = reply.json();
        ASSERT_TRUE(answer["run_id"].is_string());
        EXPECT_FALSE(answer["run_id"].get<std::string>().empty());
        EXPECT_EQ(answer["provider"], c.provider);
        EXPECT_EQ(answer["conversations"], c.conversations);
        const Json run = ended(answer["run_id"]);
        EXPECT_EQ(run["status"], "done") << run.dump();
        EXPECT_EQ(run["done"], c.conversations);
        EXPECT_EQ(run["total"], c.conversations);
    }
    // Each conversation is a session of its tool, titled as the export titles it.
    EXPECT_EQ(queryRuntimeDb(server_.dataDir(), "SELECT surface, coalesce(title, '') FROM chat_session ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{"chatgpt", "A"}, {"chatgpt", "B"}, {"claude-web", "A"},
                                                     {"claude-web", "B"}, {"claude-web", "C"}}));
    // The runtime keeps each export as a file of its own, named by the run and not by the upload.
    EXPECT_EQ(storedUploads(), 2u);
    // An unknown run and an id with a slash in it both end in 404.
    EXPECT_EQ(progress("no-such-run").status, 404);
    EXPECT_EQ(progress("a/b").status, 404);
}

TEST_F(ExportEndpoints, TheSameExportImportedAgainReplacesItsSessions) {
    const std::string withIds = R"([{"id":"c1","title":"First","mapping":{}},{"id":"c2","title":"Second","mapping":{}}])";
    for (const std::string& title : {"First", "First, renamed"}) {
        std::string content = withIds;
        // The 5 is the length of "First". The first round puts the same word back; the second
        // changes the title of c1 and leaves its id and the whole of c2 as they were.
        content.replace(content.find("First"), 5, title);
        auto reply = upload(content);
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(ended(reply.json()["run_id"])["done"], 2);
    }
    // Two rows after two imports of two conversations: the id finds the session again, c1 takes
    // the new title, and both wait to be read.
    EXPECT_EQ(queryRuntimeDb(server_.dataDir(), "SELECT external_id, title, read_state FROM chat_session ORDER BY external_id"),
              (std::vector<std::vector<std::string>>{{"c1", "First, renamed", "pending"}, {"c2", "Second", "pending"}}));
}

TEST_F(ExportEndpoints, AZipItCannotReadEndsTheRunFailedWithItsReason) {
    test::TempDir dir("jevzip");
    const std::string good = R"([{"id":"z","title":"Zipped","mapping":{}}])";
    const std::string bytes = readBytes(makeZip(dir / "c.zip", {{"conversations.json", good}}));
    const ZipEntry entry = zipEntries(bytes).front();
    // Works on a copy, so that each broken archive has a single fault and the good bytes remain
    // for the last upload of the test.
    auto edited = [&](std::size_t at, std::uint32_t value) {
        std::string b = bytes;
        putLe32(b, at, value);
        return b;
    };
    // The first two cases change the entry's record in the central directory: offset 16 holds the
    // checksum, where one flipped bit is enough, and offset 24 the unpacked size, set one byte too
    // high. The third is a sound zip whose member has the wrong name. The last loses its final 30
    // bytes, and with them the end record, which takes 22 bytes in a zip without a comment.
    struct Case {
        const char* what;
        std::string archive;
        const char* firstError;
    } cases[] = {
        {"a checksum that does not match", edited(entry.central + 16, le(bytes, entry.central + 16, 4) ^ 1),
         "The export's conversations could not be read."},
        {"more bytes declared than it holds", edited(entry.central + 24, static_cast<std::uint32_t>(good.size() + 1)),
         "The export's conversations could not be read."},
        {"no conversations file", readBytes(makeZip(dir / "other.zip", {{"notes.json", good}})),
         "That zip holds no conversations file the runtime reads."},
        {"a cut-off archive", bytes.substr(0, bytes.size() - 30), "That zip could not be read."},
    };
    for (const auto& c : cases) {
        auto reply = upload(c.archive);
        // The upload itself is accepted, because the conversations are read within the run; the
        // reason therefore appears in the run's answer and not in this reply.
        ASSERT_EQ(reply.status, 200) << c.what << ": " << reply.body;
        const Json run = ended(reply.json()["run_id"]);
        EXPECT_EQ(run["status"], "failed") << c.what << ": " << run.dump();
        EXPECT_EQ(run["done"], 0) << c.what;
        EXPECT_EQ(run["first_error"], c.firstError) << c.what;
    }
    // None of the four failed runs may leave a session behind.
    EXPECT_TRUE(queryRuntimeDb(server_.dataDir(), "SELECT 1 FROM chat_session").empty());
    // The zip as made is read.
    auto reply = upload(bytes);
    // This also shows that the failed runs no longer block a new one.
    EXPECT_EQ(ended(reply.json()["run_id"])["done"], 1);
}

TEST_F(ExportEndpoints, OnlyTheApplicationsKeyMayUpload) {
    // A valid login cookie without a key counts as not authorized at all, hence 401 and not 403.
    auto noKey = server_.request("POST", "/chat/import-export", multipart(kChatGpt),
                                 {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}, {"Cookie", cookie_}});
    EXPECT_EQ(noKey.status, 401);
    // A key issued for a tool is a real key of the same user, but it is not the application's, so
    // the answer is 403.
    auto toolKey = server_.request("POST", "/users/me/mcp-key", R"({"surface":"claude-code"})", jsonHeaders(cookie_));
    ASSERT_LT(toolKey.status, 300) << toolKey.body;
    auto reply = server_.request("POST", "/chat/import-export", multipart(kChatGpt),
                                 uploadHeaders(toolKey.json()["api_key"].get<std::string>()));
    EXPECT_EQ(reply.status, 403);
    // Neither refused upload may leave its file in the exports folder.
    EXPECT_EQ(storedUploads(), 0u);
}

TEST_F(ExportEndpoints, AFileItCannotReadIsRefusedWithADetail) {
    struct Case {
        // Text that is no JSON, an object where a list is expected, a list that is cut off, and
        // good content under another part name. Unlike a broken zip, these are refused at once and
        // no run begins.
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
    // Scripts the next run: it answers running for two polls and then ends with the values given
    // here, so the test depends on no real timing.
    server_.control({{"export_run", {{"polls", 2}, {"status", "failed"}, {"done", 1}, {"failed", 1}, {"first_error", "bad"}}}});
    auto reply = upload(kChatGpt);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string id = reply.json()["run_id"];
    auto busy = upload(kClaude);
    EXPECT_EQ(busy.status, 429);
    EXPECT_EQ(busy.json()["detail"], "An export is already importing.");
    // These two requests use up the scripted polls, so the loop's count must match polls above;
    // the next request gets the end.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(progress(id).json()["status"], "running");
    const Json ended = progress(id).json();
    EXPECT_EQ(ended["status"], "failed");
    EXPECT_EQ(ended["done"], 1);
    // The total still comes from the upload, which holds two conversations: one done and one
    // failed by the script.
    EXPECT_EQ(ended["total"], 2);
    EXPECT_EQ(ended["first_error"], "bad");
    // Takes the script away, so the next upload starts an ordinary run; that it is accepted shows
    // that the ended run blocks nothing.
    server_.control({{"export_run", nullptr}});
    EXPECT_EQ(upload(kClaude).status, 200);
    // The busy switch refuses every upload.
    server_.control({{"export_busy", true}});
    EXPECT_EQ(upload(kClaude).status, 429);
}

TEST_F(ExportEndpoints, AnUploadAboveTheCeilingIsRefusedBeforeItsBodyIsRead) {
    // 256 MiB and its framing are taken; one byte more is refused from the announced length alone.
    const std::size_t ceiling = (std::size_t{256} << 20) + (std::size_t{64} << 10);
    // Just the headers are sent and no byte of the body follows, so a server that waited for the
    // body could not give this answer.
    auto reply = server_.rawRequest("POST /chat/import-export HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.apiPort()) + "\r\nAuthorization: Bearer " + key_ +
                                    "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                                    "\r\nContent-Length: " + std::to_string(ceiling + 1) + "\r\n\r\n");
    EXPECT_EQ(reply.status, 413) << reply.body;
    EXPECT_EQ(storedUploads(), 0u);
}

}  // namespace
}  // namespace jev::test
