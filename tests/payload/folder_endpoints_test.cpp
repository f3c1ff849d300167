// Folders handed to the runtime for reading: registered with the application's key ("pending"), then confirmed
// ("active"); the path must name a folder that exists and can be read; ids are whole numbers in the path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "server/route_paths.h"
#include "payload_helpers.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// Registers and confirms folders through the runtime's HTTP endpoints and checks each step against
// the folder_connection table. SetUp logs in and obtains the three credentials that the tests tell
// apart: the session cookie, the application's key, which is the one accepted here, and a tool's
// key, which is refused. A registration yields the id that the confirmation carries in its path,
// so the two have to come in that order. The last test needs no server and checks only how route
// patterns match paths.
class FolderEndpoints : public ::testing::Test {
protected:
    void SetUp() override {
        cookie_ = server_.login();
        ownerKey_ = server_.issueOwnerKey(cookie_);
        // This key is valid but belongs to a tool, so it can show that being known is not enough
        // to register a folder.
        auto reply = server_.request("POST", "/users/me/mcp-key", Json{{"surface", "codex"}}.dump(), jsonHeaders(cookie_));
        toolKey_ = reply.json().value("api_key", "");
        // The folder must exist before any test registers it, since a missing one is refused.
        std::filesystem::create_directories(dir_ / "Notes");
    }
    // The headers are always passed in, because which credential goes with a request is what these
    // tests vary.
    HttpReply post(const std::string& path, const Json& body, const HeaderList& headers) {
        return server_.request("POST", path, body.dump(), headers);
    }
    // The tests pick columns by position: 1 is the path, 3 the vault, 4 the status. A column
    // without a value reads as an empty text, and the order by id puts the latest registration
    // last.
    std::vector<std::vector<std::string>> rows() {
        return queryRuntimeDb(server_.dataDir(),
                              "SELECT id, path, label, vault, status, area, sensitivity, skip_low_signal "
                              "FROM folder_connection ORDER BY id");
    }

    RuntimeServer server_;
    TempDir dir_{"folders"};
    std::string cookie_, ownerKey_, toolKey_;
};

TEST_F(FolderEndpoints, ARegisteredFolderIsPendingUntilConfirmed) {
    auto reply = post("/ingest/folder/register",
                      {{"path", (dir_ / "Notes").string()}, {"label", "Notes"}, {"vault", "obsidian"}},
                      bearerHeaders(ownerKey_));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json registered = reply.json();
    // Checked before the conversion below, which would throw on a value that is not a number.
    ASSERT_TRUE(registered["connection_id"].is_number_integer());
    const std::int64_t id = registered["connection_id"];
    EXPECT_EQ(registered["status"], "pending");
    // The temporary folder may itself be reached through a symbolic link, so the expected path is
    // resolved the same way as the stored one.
    const std::string canonical = std::filesystem::canonical(dir_ / "Notes").string();
    // Area, sensitivity and the skip flag are still empty: they are given with the confirmation,
    // not with the registration.
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{
                          {std::to_string(id), canonical, "Notes", "obsidian", "pending", "", "", ""}}));

    reply = post("/ingest/folder/" + std::to_string(id) + "/confirm",
                 {{"area", nullptr}, {"sensitivity", "green"}, {"skip_low_signal", true}}, bearerHeaders(ownerKey_));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json(), (Json{{"connection_id", id}, {"status", "active"}}));
    // The null area leaves its column empty, and the true flag is stored as 1.
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{
                          {std::to_string(id), canonical, "Notes", "obsidian", "active", "", "green", "1"}}));

    // A second folder gets its own id; a plain folder has no vault.
    reply = post("/ingest/folder/register", {{"path", (dir_ / "Notes" / "..").string()}, {"label", "All"}},
                 bearerHeaders(ownerKey_));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.json()["connection_id"], id);
    // The path sent ends in "Notes/..", which is the temporary folder itself; the row holds that
    // resolved path and not the text that was sent.
    EXPECT_EQ(rows().back()[1], std::filesystem::canonical(dir_.path()).string());  // kept as the folder checked
    EXPECT_EQ(rows().back()[3], "");
}

TEST_F(FolderEndpoints, WhatIsRefusedChangesNothing) {
    // Needed by the row that hands over a file: the path exists, so the refusal must come from its
    // not being a folder.
    dir_.write("file.txt", "not a folder");
    const std::string notes = (dir_ / "Notes").string();
    // In the bearer column "owner" and "tool" choose the keys made in SetUp, an empty text sends
    // no key, and other text is sent as the key itself. The statuses fall in groups: 401 for a
    // missing or unknown key, 403 for a known key of the wrong kind, 422 for a body that cannot be
    // accepted, and 404 for an id that names no registered folder.
    const struct {
        const char* what;
        std::string path;
        Json body;
        std::string bearer;
        int status;
    } rows_[] = {
        {"no key", "/ingest/folder/register", {{"path", notes}, {"label", "N"}}, "", 401},
        {"a wrong key", "/ingest/folder/register", {{"path", notes}, {"label", "N"}}, "not-a-key", 401},
        {"a tool's key", "/ingest/folder/register", {{"path", notes}, {"label", "N"}}, "tool", 403},
        {"a relative path", "/ingest/folder/register", {{"path", "Notes"}, {"label", "N"}}, "owner", 422},
        {"a missing folder", "/ingest/folder/register", {{"path", notes + "/gone"}, {"label", "N"}}, "owner", 422},
        {"a file", "/ingest/folder/register", {{"path", (dir_ / "file.txt").string()}, {"label", "N"}}, "owner", 422},
        {"no label", "/ingest/folder/register", {{"path", notes}}, "owner", 422},
        {"a path that is not text", "/ingest/folder/register", {{"path", 7}, {"label", "N"}}, "owner", 422},
        {"a label with a line break", "/ingest/folder/register", {{"path", notes}, {"label", "a\nb"}}, "owner", 422},
        {"another vault kind", "/ingest/folder/register", {{"path", notes}, {"label", "N"}, {"vault", "logseq"}}, "owner", 422},
        {"an unknown id", "/ingest/folder/99/confirm", Json::object(), "owner", 404},
        {"an id that is not a number", "/ingest/folder/abc/confirm", Json::object(), "owner", 404},
        {"a signed id", "/ingest/folder/+1/confirm", Json::object(), "owner", 404},
        {"no id", "/ingest/folder//confirm", Json::object(), "owner", 404},
    };
    for (const auto& row : rows_) {
        SCOPED_TRACE(row.what);
        // The content type stays even without a key, so that the key is the only thing this
        // request lacks.
        HeaderList headers = {{"Content-Type", "application/json"}};
        if (row.bearer == "owner") headers = bearerHeaders(ownerKey_);
        else if (row.bearer == "tool") headers = bearerHeaders(toolKey_);
        else if (!row.bearer.empty()) headers = bearerHeaders(row.bearer);
        auto reply = post(row.path, row.body, headers);
        EXPECT_EQ(reply.status, row.status) << reply.body;
        EXPECT_TRUE(reply.json().contains("detail")) << reply.body;
    }
    // Checked once after all rows: had one of the refused registrations been stored, it would show
    // here.
    EXPECT_TRUE(rows().empty());

    // A confirmation of a registered folder needs the key too, and a flag that is a flag.
    auto reply = post("/ingest/folder/register", {{"path", notes}, {"label", "N"}}, bearerHeaders(ownerKey_));
    const std::string confirm = "/ingest/folder/" + std::to_string(reply.json()["connection_id"].get<std::int64_t>()) + "/confirm";
    // A valid login session does not stand in for the key on this path.
    EXPECT_EQ(post(confirm, Json::object(), jsonHeaders(cookie_)).status, 401);
    EXPECT_EQ(post(confirm, {{"skip_low_signal", "yes"}}, bearerHeaders(ownerKey_)).status, 422);
    // Neither refused confirmation may have moved the folder on to "active".
    EXPECT_EQ(rows().back()[4], "pending");
}

TEST(FolderRoutePaths, AStarTakesOneSegmentAnywhere) {
    // A star stands for exactly one segment that is not empty: "7" matches, while nothing at all
    // and "7/8" do not. The rest must agree to the last character, so a trailing slash is a
    // different path.
    const struct {
        const char* pattern;
        const char* path;
        bool matches;
    } rows[] = {
        {"/ingest/folder/*/confirm", "/ingest/folder/7/confirm", true},
        {"/ingest/folder/*/confirm", "/ingest/folder//confirm", false},
        {"/ingest/folder/*/confirm", "/ingest/folder/7/8/confirm", false},
        {"/ingest/folder/*/confirm", "/ingest/folder/7/confirm/", false},
        {"/ingest/folder/*/confirm", "/ingest/folder/7", false},
        {"/chat/import-export/*", "/chat/import-export/run-1", true},
        {"/chat/import-export/*", "/chat/import-export/", false},
        {"/chat/import-export/*", "/chat/import-export/a/b", false},
        {"/health", "/health", true},
        {"/health", "/health/", false},
        {"/health", "/healthz", false},
    };
    for (const auto& row : rows) {
        // The first operand is made a std::string because two C strings cannot be joined with a
        // plus.
        SCOPED_TRACE(std::string(row.pattern) + " " + row.path);
        EXPECT_EQ(runtime::routePathMatches(row.pattern, row.path), row.matches);
    }
}

}  // namespace
}  // namespace jev::test
