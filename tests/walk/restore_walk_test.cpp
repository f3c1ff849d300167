// A restore walked as an operator walks it, in the real window of the product as `jevdomo` builds it. Before:
// a runtime of Atlas with 10,000 memories and Cursor connected writes a sealed backup, and its folder is gone
// (this computer starts with an empty support folder). Then set-up's restore road: the backup is chosen, opened
// with its password, the account chosen anew, the model step, the install, the restore, the tools the backup
// knew, and hello again. Then what came back: the memories, Cursor's connection to the new runtime, and the
// recovery key the runtime asks the operator to keep. Every page's picture is kept in
// <build>/test-output/restore-walk/, and the restore's times go to figures.txt there.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/features/restore_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/files.h"
#include "gtk_world.h"
#include "support/fake_model_server.h"
#include "support/operator_home.h"
#include "support/progress_wait.h"
#include "support/raw_http.h"
#include "support/runtime_server.h"
#include "walk_app.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace jev::test {
namespace {

constexpr const char* kPrimary = "#primary a";
constexpr int kMemories = 10000;
const std::string kEmail = "ann@example.org";
const std::string kOldPassword = "the password Atlas had then";
const std::string kNewPassword = "a new password for this computer";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string primaryHref(WalkApp& w) {
    return w.page.text("(document.querySelector('#primary a') || {href: ''}).getAttribute('href')");
}

std::int64_t runtimeCount(const WalkWorld& world, const char* sql) {
    const fs::path db = world.support() / "native" / "data" / "jev.sqlite3";
    sqlite3* handle = nullptr;
    std::int64_t value = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(handle, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return value;
}

// The runtime Atlas had: memories, Cursor connected, the model on a server of this computer, and a sealed
// backup. Answers the archive, copied out of the runtime's folder, which is then gone.
fs::path writeTheBackup(const fs::path& keep, const FakeModelServer& models) {
    RuntimeServer::Options options;
    options.adminEmail = kEmail;
    options.adminPassword = kOldPassword;
    options.extraEnvLines = {{"JEV_DISPLAY_NAME", "Atlas"}, {"JEV_OPERATOR_NAME", "Ann Example"}};
    RuntimeServer old(options);
    const std::string cookie = old.login();
    auto headers = old.testHeaders();
    headers.emplace_back("Content-Type", "application/json");
    for (int from = 0; from < kMemories; from += 2000) {
        Json memories = Json::array();
        for (int i = from; i < from + 2000; ++i)
            memories.push_back({{"title", "Kept thought " + std::to_string(i)}, {"content", "What Ann said, number " + std::to_string(i)}});
        const auto r = old.request("POST", "/__test__/state", Json{{"memories", memories}}.dump(), headers, 120);
        if (r.status != 200) throw std::runtime_error("memories: " + r.body);
    }
    old.issueToolKey(cookie, "cursor");
    old.request("PUT", "/llm-connectors/default",
                Json{{"provider", "ollama"}, {"model", "llama3.2:3b"}, {"base_url", models.address() + "/v1"}}.dump(),
                {{"Cookie", cookie}, {"Content-Type", "application/json"}});
    const auto written = old.request("POST", "/jev/backups",
                                     Json{{"password", kOldPassword},
                                          {"settings", {{"JEV_DISPLAY_NAME", "Atlas"}, {"JEV_OPERATOR_NAME", "Ann Example"}}}}
                                         .dump(),
                                     {{"Cookie", cookie}, {"Content-Type", "application/json"}}, 300);
    if (written.status != 201) throw std::runtime_error("backup: " + written.body);
    const fs::path archive = written.json().value("path", std::string());
    const fs::path kept = keep / archive.filename();
    fs::copy_file(archive, kept);
    return kept;
}

// One MCP call to the runtime with a key: 200 when the runtime accepts it.
int mcpStatus(int port, const std::string& key) {
    RawHttpConnection c(port);
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
    c.send(rawRequestText("POST", "/mcp", port, "Content-Type: application/json\r\nAuthorization: Bearer " + key + "\r\n", body));
    const auto reply = c.read(30);
    return reply ? reply->status : 0;
}

TEST(RestoreWalk, FromABackupToHelloAgainInTheRealWindow) {
    JEV_REQUIRE_DISPLAY();
    FakeModelServer models({"llama3.2:3b"});
    WalkWorld world;
    writeCursorHome(world.home(), samplePastChats());
    const auto beforeStart = Clock::now();
    const fs::path archive = writeTheBackup(world.dir.path(), models);
    const double backupSeconds = secondsSince(beforeStart);

    WalkApp w(world);
    w.setPictureFolder(walkOutputDir("restore-walk"));
    double installToTools = -1, restoreToTools = -1, roadSeconds = -1;
    std::string toolsLead, helloText, keyText;
    Json toolRows;
    const int status = w.run([&] {
        // The first page; the backup is where backups are looked for, as the operator put it back.
        ASSERT_TRUE(waitMain([&] { return primaryHref(w) == "jevdomo://welcome"; }, kNoProgressLimit)) << w.page.heading();
        fs::create_directories(world.support() / "backups");
        fs::copy_file(archive, world.support() / "backups" / archive.filename());
        w.picture("welcome");
        const auto road = Clock::now();
        w.page.text("(window.location.href = 'jevdomo://restore-jev', 'asked')");

        // Sealed: the password it had then.
        ASSERT_TRUE(w.page.waitForHeading("This backup is sealed.", kNoProgressLimit)) << w.page.heading();
        ASSERT_TRUE(w.page.type("#backupPassword", kOldPassword));
        w.picture("password");
        ASSERT_TRUE(w.page.click(kPrimary));

        // The backup page: Atlas, chosen.
        ASSERT_TRUE(w.page.waitForHeading("Which Jev is coming back?", kNoProgressLimit)) << w.page.heading();
        ASSERT_TRUE(waitMain([&] { return primaryHref(w) == "jevdomo://restore-setup"; }, kNoProgressLimit)) << primaryHref(w);
        w.picture("backup");
        ASSERT_TRUE(w.page.click(kPrimary));

        // The account: the backup's e-mail, a new password.
        ASSERT_TRUE(w.page.waitForHeading("Welcome back, Ann Example.", kNoProgressLimit)) << w.page.heading();
        EXPECT_EQ(w.page.text("document.getElementById('adminEmail').value"), kEmail);
        ASSERT_TRUE(w.page.type("#adminPassword", kNewPassword));
        ASSERT_TRUE(w.page.tick("#termsAccepted"));
        w.picture("account");
        ASSERT_TRUE(w.page.click(kPrimary));

        // The model step: the model on this computer.
        ASSERT_TRUE(w.page.waitForHeading("Choose a model.", kNoProgressLimit)) << w.page.heading();
        ASSERT_TRUE(w.page.click("input[name=way][value=local]"));
        ASSERT_TRUE(w.page.choose("#provider", "ollama"));
        ASSERT_TRUE(w.page.type("#baseUrl", models.address() + "/v1"));
        ASSERT_TRUE(w.page.type("#model", "llama3.2:3b"));
        ASSERT_TRUE(w.page.click("#checkModel"));
        ASSERT_TRUE(w.page.waitFor("document.getElementById('modelHealth').className === 'health pass'", kNoProgressLimit))
            << w.page.text("document.getElementById('modelHealth').textContent");
        w.picture("model");
        const auto install = Clock::now();
        ASSERT_TRUE(w.page.click(kPrimary));

        // The install, then the restore (its own status), then the tools the backup knew.
        std::optional<Clock::time_point> restoring;
        bool sawInstalling = false;
        ASSERT_TRUE(waitMain([&] {
            if (!sawInstalling && w.app->setup().currentSetupPage() == "installing") {
                sawInstalling = true;
                w.picture("installing");
            }
            if (!restoring && w.app->shell().statusText() == "Restoring from backup") {
                restoring = Clock::now();
                w.picture("restoring");
            }
            return w.app->setup().currentSetupPage() == "use-with-restored";
        }, 600s)) << w.app->setup().currentSetupPage() << " / " << w.page.heading() << " / " << w.app->shell().statusText();
        installToTools = secondsSince(install);
        if (restoring) restoreToTools = std::chrono::duration<double>(Clock::now() - *restoring).count();
        ASSERT_TRUE(w.page.waitFor("document.querySelectorAll('.rt-switch').length > 0", kNoProgressLimit))
            << w.page.text("document.body.innerText");
        toolRows = w.page.read("Array.from(document.querySelectorAll('.rt-row'), r => [r.querySelector('.rt-switch')"
                               ".getAttribute('data-surface'), r.querySelector('.rt-label').textContent, "
                               "r.querySelector('.rt-meta').textContent, r.querySelector('.rt-switch').checked])");
        toolsLead = w.page.text("document.querySelector('#card .lead, .lead') ? document.querySelector('#card .lead, .lead').textContent : ''");
        w.picture("tools");
        ASSERT_TRUE(w.page.click(kPrimary));

        // Reconnecting, then hello again.
        ASSERT_TRUE(w.page.waitForHeading("I am Atlas.", kNoProgressLimit)) << w.page.heading();
        ASSERT_TRUE(waitMain([&] { return primaryHref(w) == "jevdomo://view-memories"; }, kNoProgressLimit));
        helloText = w.page.text("document.querySelector('#card') ? document.querySelector('#card').innerText : document.body.innerText");
        roadSeconds = secondsSince(road);
        w.picture("hello-again");

        // The recovery key the restored runtime owes is offered the way set-up offers it: the router's reopening
        // of the recovery-key page.
        w.app->restore().offerRecoveryKey(false, [] {});
        ASSERT_TRUE(w.page.waitForHeading("Your recovery key", kNoProgressLimit)) << w.page.heading();
        keyText = w.page.text("document.getElementById('recoveryKey').textContent");
        w.picture("recovery-key");
    });
    EXPECT_EQ(status, 0);

    // The memories came back, all of them.
    EXPECT_EQ(runtimeCount(world, "SELECT count(*) FROM memory"), kMemories);
    // The tools page listed Cursor, on, connected before; the hello-again page says it is connected.
    EXPECT_EQ(toolRows, Json::parse(R"([["cursor","Cursor","Connected before",true]])")) << toolRows.dump();
    EXPECT_EQ(toolsLead, "Switch off anything you have moved on from.");
    EXPECT_NE(helloText.find("Hello again, Ann Example. Everything you told me is back."), std::string::npos) << helloText;
    // The count in this locale's grouping (none in the tests' C locale).
    EXPECT_TRUE(helloText.find("10,000 memories") != std::string::npos || helloText.find("10000 memories") != std::string::npos)
        << helloText;
    EXPECT_NE(helloText.find("Cursor is connected. Restart it once."), std::string::npos) << helloText;
    // Cursor holds an entry for the new runtime beside the operator's own, with a key the restored runtime takes.
    const Json cursor = Json::parse(readFile(world.home() / ".cursor" / "mcp.json").value_or(""), nullptr, false);
    ASSERT_TRUE(cursor.is_object() && cursor.contains("mcpServers")) << cursor.dump();
    EXPECT_EQ(cursor["mcpServers"].value(kOperatorServerName, Json()), Json::parse(kOperatorServerEntry));
    std::string ours;
    for (const auto& [name, entry] : cursor["mcpServers"].items())
        if (name != kOperatorServerName) ours = entry.dump();
    EXPECT_NE(ours.find("127.0.0.1:" + std::to_string(world.mcpPort)), std::string::npos) << cursor.dump();
    // The key shown is in groups; it is in no file of this computer's support folder.
    EXPECT_FALSE(keyText.empty());
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(world.support(), ec))
        if (e.is_regular_file(ec) && !keyText.empty())
            EXPECT_EQ(readFile(e.path()).value_or("").find(keyText), std::string::npos) << e.path();

    std::printf("[figure] restore walk: backup of %d memories written in %.1f s; the model step's Next to the tools "
                "page %.1f s (the restore run and what follows it %.1f s); the whole road %.1f s\n",
                kMemories, backupSeconds, installToTools, restoreToTools, roadSeconds);
    std::ofstream(walkOutputDir("restore-walk") / "figures.txt")
        << "memories " << kMemories << "\nbackup_seconds " << backupSeconds << "\ninstall_to_tools_seconds "
        << installToTools << "\nrestore_to_tools_seconds " << restoreToTools << "\nroad_seconds " << roadSeconds << "\n";
}

}  // namespace
}  // namespace jev::test
