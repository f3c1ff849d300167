// Texts and files handed over to keep: POST /ingest/document takes {title, content, source_uri}, POST
// /ingest/document/upload one multipart part "file"; each keeps one document waiting to be read, behind a session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "payload_helpers.h"
#include "support/runtime_server.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

class DocumentEndpoints : public ::testing::Test {
protected:
    void SetUp() override { cookie_ = server_.login(); }
    // Rows come in the order of their ids, so a test can list its documents as it sent them. Every
    // value is compared as text, the byte count included.
    std::vector<std::vector<std::string>> documents() {
        return queryRuntimeDb(server_.dataDir(),
                              "SELECT title, content, source_uri, filename, bytes, origin, read_state FROM document ORDER BY id");
    }
    // The headers are made here because an upload is not JSON. The boundary named in the header
    // has to be the one that part() wrote into the body, or the part cannot be found.
    HttpReply upload(const std::string& body, const std::string& boundary, bool withCookie = true) {
        HeaderList h = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
        if (withCookie) h.emplace_back("Cookie", cookie_);
        return server_.request("POST", "/ingest/document/upload", body, h);
    }
    // Builds a complete body with one part and the closing delimiter. The line break before that
    // delimiter belongs to the delimiter, not to the file, so it does not count in the stored
    // size.
    static std::string part(const std::string& boundary, const std::string& name, const std::string& filename,
                            const std::string& bytes) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
               "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
    }

    RuntimeServer server_;
    std::string cookie_;
};

TEST_F(DocumentEndpoints, ATextIsKeptWithItsTitleAndSource) {
    const Json body{{"title", "From Gedit: Notes"}, {"content", "Notes\nabout the garden"}, {"source_uri", "app:Gedit"}};
    auto reply = server_.request("POST", "/ingest/document", body.dump(), jsonHeaders(cookie_));
    ASSERT_EQ(reply.status, 201) << reply.body;
    EXPECT_TRUE(reply.json()["id"].is_number_integer());
    // The size is that of the content alone: 5 letters, a line break and 16 more characters make
    // 22. A text has no filename, so that column is empty, and its origin is "text".
    EXPECT_EQ(documents(), (std::vector<std::vector<std::string>>{
                               {"From Gedit: Notes", "Notes\nabout the garden", "app:Gedit", "", "22", "text", "pending"}}));
}

TEST_F(DocumentEndpoints, TextsThatCannotBeKeptAreRefusedAndKeepNothing) {
    struct Case {
        const char* name;
        std::string body;
        bool cookie;
        int status;
    } cases[] = {
        {"no session", Json{{"content", "x"}}.dump(), false, 401},
        {"no content", Json{{"title", "t"}}.dump(), true, 422},
        {"empty content", Json{{"content", ""}}.dump(), true, 422},
        {"content of another type", Json{{"content", 5}}.dump(), true, 422},
        {"a title of another type", Json{{"content", "x"}, {"title", Json::array()}}.dump(), true, 422},
        {"not JSON", "content=x", true, 400},
    };
    // JSON that parses but has a missing, empty or wrongly typed field gets 422, and a body that
    // does not parse gets 400. The missing session is tried with a body that would otherwise be
    // accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = server_.request("POST", "/ingest/document", c.body, jsonHeaders(c.cookie ? cookie_ : ""));
        EXPECT_EQ(reply.status, c.status) << reply.body;
    }
    EXPECT_TRUE(documents().empty());
}

TEST_F(DocumentEndpoints, AnUploadedFileIsKeptWithItsNameAsData) {
    const std::string boundary = "jev-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    // The length is given because the bytes include a zero, where a plain C string would end. The
    // 25 are the 24 characters written here and the literal's own closing zero. The line that
    // begins with two dashes looks like a delimiter but is not the boundary, so it must stay in
    // the file.
    const std::string bytes("a\0b\r\n--jev-not-the-end\r\n", 25);
    auto reply = upload(part(boundary, "file", "../../etc/report 1.pdf", bytes), boundary);
    ASSERT_EQ(reply.status, 201) << reply.body;
    EXPECT_EQ(reply.json()["bytes"], 25);
    // A file with no name and no bytes is still a document. Its source is then plain "upload",
    // without the colon and name that the first one has.
    reply = upload(part(boundary, "file", "", ""), boundary);
    ASSERT_EQ(reply.status, 201) << reply.body;
    EXPECT_EQ(documents(), (std::vector<std::vector<std::string>>{
                               {"../../etc/report 1.pdf", bytes, "upload:../../etc/report 1.pdf", "../../etc/report 1.pdf",
                                "25", "upload", "pending"},
                               {"", "", "upload", "", "0", "upload", "pending"}}));
    // Nothing was written beside the database under the name it gave.
    EXPECT_FALSE(std::filesystem::exists(server_.dataDir() / "report 1.pdf"));
}

TEST_F(DocumentEndpoints, UploadsThatCannotBeKeptAreRefusedAndKeepNothing) {
    const std::string boundary = "jev-B";
    // The part is well formed here, so the missing cookie is the only ground for the refusal.
    EXPECT_EQ(upload(part(boundary, "file", "a.txt", "x"), boundary, false).status, 401);
    // The part must be called "file"; one under another name is not taken in its place.
    EXPECT_EQ(upload(part(boundary, "other", "a.txt", "x"), boundary).status, 422);
    EXPECT_EQ(server_.request("POST", "/ingest/document/upload", "x", jsonHeaders(cookie_)).status, 422);
    // A body past the ceiling is refused from its length alone, before it is read.
    const auto reply = server_.rawRequest("POST /ingest/document/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.apiPort()) + "\r\nCookie: " + cookie_ +
                                          "\r\nContent-Type: multipart/form-data; boundary=jev-B\r\nContent-Length: " +
                                          std::to_string((std::uint64_t{65} << 20) + 1) + "\r\n\r\n");
    // The announced length is 65 MiB and one byte, 68,157,441 in all, and not a byte of the body
    // is sent. A server that waited for the body would not answer at all.
    EXPECT_EQ(reply.status, 413) << reply.body;
    EXPECT_TRUE(documents().empty());
}

}  // namespace
}  // namespace jev::test
