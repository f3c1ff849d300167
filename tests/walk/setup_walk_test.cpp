// The whole set-up road walked as an operator walks it, in the real window of the product as `jevdomo` builds it,
// against the real runtime that set-up installs from the bundle into a temporary support folder on free ports,
// with a home that holds Cursor (an MCP server of the operator's own and past chats) and a model server on
// loopback. The test only clicks and types in the pages; then it reads what set-up left behind. Every page's
// picture is kept, numbered by step, in <build>/test-output/setup-walk/. Then every view of the runtime's UI is
// opened in the same window as the application opens it, and pictured into <build>/test-output/runtime-ui/.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/files.h"
#include "app/launch.h"
#include "gtk_world.h"
#include "platform/main_loop.h"
#include "sni_host.h"
#include "support/app_process.h"
#include "support/fake_model_server.h"
#include "support/operator_home.h"
#include "runtime_ui_pictures.h"
#include "walk_app.h"
#include "support/progress_wait.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace jev::test {
namespace {

constexpr const char* kPrimary = "#primary a";
const std::string kJevName = "Atlas";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string primaryHref(WalkApp& w) { return w.page.text("(document.querySelector('#primary a') || {href: ''}).getAttribute('href')"); }

// Waits until the page's primary button leads to `href`.
bool waitForPrimary(WalkApp& w, const std::string& href, std::chrono::milliseconds limit = jev::test::kNoProgressLimit) {
    return waitMain([&] { return primaryHref(w) == href; }, limit);
}

Json readJsonFile(const fs::path& file) { return Json::parse(readFile(file).value_or(""), nullptr, false); }

// Runs `read` on a thread of its own while the main loop turns, and answers its value.
template <class Read>
auto offMain(Read read) -> decltype(read()) {
    auto answer = std::async(std::launch::async, read);
    waitMain([&] { return answer.wait_for(0ms) == std::future_status::ready; }, jev::test::kNoProgressLimit);
    return answer.get();
}

// One number from the runtime's database, read-only.
std::int64_t runtimeCount(const WalkWorld& world, const char* sql) {
    const fs::path db = world.support() / "native" / "data" / "jev.sqlite3";
    sqlite3* handle = nullptr;
    std::int64_t value = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return value;
}

TEST(SetupWalk, FromGetStartedToTheFirstViewInTheRealWindow) {
    JEV_REQUIRE_DISPLAY();
    const auto walkStart = Clock::now();
    FakeModelServer models({"llama3.2:3b"});
    WalkWorld world;
    writeCursorHome(world.home(), samplePastChats());
    auto tray = std::make_unique<SniHost>();
    // The program of the walk ends before the relaunch.
    auto program = std::make_unique<WalkApp>(world);
    WalkApp& w = *program;
    double toGettingReady = -1;
    double submitToGettingReady = -1;  // without the typing and the introduction's picture
    std::string firstView;
    bool polling = false;
    bool trayItem = false;
    std::string trayTitle, trayFirstRow;
    Json helloTitles, firstViewTitles;
    std::vector<ViewLook> looks;
    std::string woken, pwned;  // the woken home page's eyebrow, and what a title's script left behind
    std::string recoveryKey;
    const int status = w.run([&] {
        // 1. The first page: Get started.
        ASSERT_TRUE(waitForPrimary(w, "jevdomo://welcome")) << w.page.heading();
        w.picture("get-started");
        const auto getStarted = Clock::now();
        ASSERT_TRUE(w.page.click(kPrimary));

        // 2. The introduction, filled in with the terms ticked.
        ASSERT_TRUE(waitForPrimary(w, "jevdomo://introduce"));
        ASSERT_TRUE(w.page.type("#operatorName", "Ann Example"));
        ASSERT_TRUE(w.page.type("#jevName", kJevName));
        ASSERT_TRUE(w.page.type("#adminEmail", "ann@example.org"));
        ASSERT_TRUE(w.page.type("#adminPassword", "a long local password"));
        ASSERT_TRUE(w.page.tick("#termsAccepted"));
        w.picture("introduce");
        const auto setUp = Clock::now();
        ASSERT_TRUE(w.page.click(kPrimary));

        // 3. Getting ready: the bundled runtime installs; Continue once it is ready.
        ASSERT_TRUE(w.page.waitForHeading("Getting " + kJevName + " ready.", jev::test::kNoProgressLimit)) << w.page.heading();
        toGettingReady = secondsSince(getStarted);
        submitToGettingReady = secondsSince(setUp);
        w.picture("getting-ready");
        ASSERT_TRUE(w.page.waitFor("document.getElementById('grReady').classList.contains('on')", 120s))
            << w.page.heading() << " / " << w.app->setup().currentSetupPage();
        w.picture("getting-ready-ready");
        ASSERT_TRUE(w.page.click(kPrimary));

        // 4. Use with: Cursor and its past chats, nothing else.
        ASSERT_TRUE(w.page.waitFor("document.getElementById('use-cursor')", jev::test::kNoProgressLimit)) << w.page.heading();
        ASSERT_TRUE(w.page.read("document.querySelectorAll('#jevUseWithRows .row:not(.absent)').length") == 1)
            << "only Cursor is in this home";
        ASSERT_TRUE(w.page.tick("#use-cursor"));
        ASSERT_TRUE(w.page.tick("#past-cursor"));
        w.picture("use-with");
        ASSERT_TRUE(w.page.click(kPrimary));

        // 5. The model step: a model on this computer, checked, then Next.
        ASSERT_TRUE(w.page.waitForHeading("Choose a model.", jev::test::kNoProgressLimit)) << w.page.heading();
        ASSERT_TRUE(w.page.click("input[name=way][value=local]"));
        ASSERT_TRUE(w.page.choose("#provider", "ollama"));
        ASSERT_TRUE(w.page.type("#baseUrl", models.address() + "/v1"));
        ASSERT_TRUE(w.page.type("#model", "llama3.2:3b"));
        ASSERT_TRUE(w.page.click("#checkModel"));
        ASSERT_TRUE(w.page.waitFor("document.getElementById('modelHealth').className === 'health pass'", jev::test::kNoProgressLimit))
            << w.page.text("document.getElementById('modelHealth').textContent");
        w.picture("model-step");
        ASSERT_TRUE(w.page.click(kPrimary));

        // 6. The connecting page while Cursor connects; then the first reading's page.
        ASSERT_TRUE(w.page.waitForHeading("Connecting your tools.", jev::test::kNoProgressLimit)) << w.page.heading();
        w.picture("connecting");
        // The fresh runtime owes a recovery key: its page holds set-up until the operator has saved it.
        ASSERT_TRUE(w.page.waitForHeading("Your recovery key", jev::test::kNoProgressLimit))
            << w.app->setup().currentSetupPage() << " / " << w.page.heading();
        recoveryKey = w.page.text("document.getElementById('recoveryKey').textContent");
        w.picture("recovery-key");
        ASSERT_TRUE(w.page.click(kPrimary));
        ASSERT_TRUE(waitMain([&] { return w.app->setup().currentSetupPage() == "indexing"; }, jev::test::kNoProgressLimit))
            << w.app->setup().currentSetupPage() << " / " << w.page.heading();

        // 7. Meet, once the reading is ready.
        const std::string meet = "document.querySelector('#primary a.jev-btn.primary')";
        ASSERT_TRUE(w.page.waitFor(meet + " && " + meet + ".getAttribute('aria-disabled') === 'false'", 90s))
            << w.page.text("document.body.innerText");
        w.picture("indexing-ready");
        ASSERT_TRUE(w.page.click("#primary a.jev-btn.primary"));

        // 8. The hello page; Open lands in the first view.
        ASSERT_TRUE(w.page.waitForHeading("I am " + kJevName + ".", jev::test::kNoProgressLimit)) << w.page.heading();
        ASSERT_TRUE(waitForPrimary(w, "jevdomo://view-memories"));
        // What the reading found comes in from the page's listener.
        EXPECT_TRUE(w.page.waitFor("document.querySelectorAll('#helloLearnList li').length > 0", jev::test::kNoProgressLimit))
            << w.page.text("document.getElementById('hello').innerText");
        // Each is titled as the operator would know the chat (its first words), never by the session's file name.
        helloTitles = w.page.read("Array.from(document.querySelectorAll('#helloLearnList li b'), b => b.textContent)");
        w.picture("hello");
        ASSERT_TRUE(w.page.click(kPrimary));
        const std::string runtimeUI = "http://127.0.0.1:" + std::to_string(world.apiPort) + "/";
        ASSERT_TRUE(waitMain([&] { return w.shell->webView()->currentURI().rfind(runtimeUI, 0) == 0; }, jev::test::kNoProgressLimit))
            << w.shell->webView()->currentURI();
        ASSERT_TRUE(w.page.waitFor("document.readyState === 'complete' && document.body && document.body.innerText.length > 0", jev::test::kNoProgressLimit));
        // The first view lists the memories the reading found.
        EXPECT_TRUE(w.page.waitFor("(document.getElementById('memories') || {dataset: {}}).dataset.state === 'list'", jev::test::kNoProgressLimit))
            << w.page.text("document.body.innerText");
        firstViewTitles = w.page.read("Array.from(document.querySelectorAll('#memoryRows .jev-row-title'), t => t.textContent)");
        w.picture("first-view");
        firstView = w.shell->webView()->currentURI();
        polling = w.app->launch().jevStatePolling();
        // The tray host asks this process over the bus: its main loop answers while the host is read.
        trayItem = offMain([&] { return tray->waitForItem(jev::test::kNoProgressLimit); });
        if (trayItem) {
            waitMain([&] { return !(trayTitle = offMain([&] { return tray->itemText("Title"); })).empty(); }, jev::test::kNoProgressLimit);
            trayFirstRow = offMain([&] {
                const auto rows = tray->menu();
                return rows.empty() ? std::string() : rows.front().label;
            });
        }

        // 9. Every view of the runtime's UI in this window, with what set-up left in it.
        looks = pictureRuntimeViews(w);

        // 10. The ready landing, as a link of the runtime's page reaches it: with no way into the compact window,
        // the woken home page. Its sky is the runtime's newest memories; the first drawing loads the shell and
        // may come too late for them, the next one in the loaded shell takes them.
        const auto land = [&] { w.page.text("(window.location.href = 'jevdomo://ready', 'asked')"); };
        land();
        ASSERT_TRUE(w.page.waitForHeading("I am " + kJevName + ".", jev::test::kNoProgressLimit)) << w.page.heading();
        ASSERT_TRUE(w.page.waitFor("typeof window.jevUpdateGlimmers === 'function'", jev::test::kNoProgressLimit));
        land();
        EXPECT_TRUE(w.page.waitFor("document.querySelectorAll('.home-star').length > 0", jev::test::kNoProgressLimit))
            << w.page.text("document.body.innerText");
        woken = w.page.text("document.querySelector('#card .eyebrow').textContent");
        w.picture("woken");
        // With the sky an update saved, that sky, its titles drawn as text.
        Json nodes = Json::array();
        const char* skyTitles[] = {"</script><script>window.jevPwned=1</script>", "Trip to Lisbon", "Sourdough starter",
                                   "Quarterly plan", "Piano practice", "Garden beds", "Tax papers", "Book club"};
        int id = 0;
        for (const char* title : skyTitles) {
            nodes.push_back({{"id", ++id}, {"title", title}, {"importance", id == 1 ? 1.0 : 0.5}, {"x", (id * 37) % 100},
                             {"y", (id * 53) % 100}});
        }
        fs::create_directories(world.support() / "update-sky");
        std::ofstream(world.support() / "update-sky" / "snapshot-compact.json")
            << Json{{"nodes", nodes}, {"explicit_edges", {{{"from", 1}, {"to", 2}}, {{"from", 2}, {"to", 5}}}}}.dump();
        land();
        EXPECT_TRUE(w.page.waitFor("Array.from(document.querySelectorAll('.home-star-title')).some(function (e) { "
                                   "return e.textContent === '</script><script>window.jevPwned=1</script>'; })",
                                   jev::test::kNoProgressLimit))
            << w.page.text("document.body.innerText");
        pwned = w.page.text("typeof window.jevPwned");
        w.picture("woken-sky");
    });
    EXPECT_EQ(status, 0);
    program.reset();

    // After set-up the ready landing shows the woken home page; a memory title stays text there.
    EXPECT_EQ(woken, "Awake");
    EXPECT_EQ(pwned, "undefined");

    // Each view showed in the program's window, settled, and its own script raised no error.
    EXPECT_FALSE(looks.empty());
    for (const ViewLook& look : looks) {
        EXPECT_TRUE(look.settled) << look.picture;
        EXPECT_TRUE(look.errors.empty()) << look.picture << ": " << Json(look.errors).dump();
        EXPECT_TRUE(fs::exists(walkOutputDir("runtime-ui") / (look.picture + ".png"))) << look.picture;
    }

    // The recovery key was shown in groups and is kept in no file of the support folder.
    EXPECT_EQ(std::count(recoveryKey.begin(), recoveryKey.end(), '-'), 5) << recoveryKey;
    std::error_code walkError;
    for (const auto& e : fs::recursive_directory_iterator(world.support(), walkError))
        if (e.is_regular_file(walkError) && !recoveryKey.empty())
            EXPECT_EQ(readFile(e.path()).value_or("").find(recoveryKey), std::string::npos) << e.path();

    // What set-up left behind: the state file, private, with the key and the end of set-up.
    struct stat st {};
    ASSERT_EQ(::stat(world.stateFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Json state = readJsonFile(world.stateFile());
    EXPECT_TRUE(state.value("mcp_token", Json()).is_string() && !state["mcp_token"].get<std::string>().empty()) << state.dump();
    EXPECT_EQ(state.value("onboarding_complete", Json()), true) << state.dump();

    // Cursor's configuration: our entry beside the operator's own, which is as it was.
    const Json cursor = readJsonFile(world.home() / ".cursor" / "mcp.json");
    ASSERT_TRUE(cursor.is_object() && cursor.contains("mcpServers")) << cursor.dump();
    EXPECT_EQ(cursor["mcpServers"].value(kOperatorServerName, Json()), Json::parse(kOperatorServerEntry));
    EXPECT_EQ(cursor["mcpServers"].size(), 2u) << cursor.dump();
    bool ours = false;
    for (const auto& [name, entry] : cursor["mcpServers"].items())
        if (name != kOperatorServerName)
            ours = entry.dump().find("127.0.0.1:" + std::to_string(world.mcpPort)) != std::string::npos;
    EXPECT_TRUE(ours) << cursor.dump();

    // The selection manifest names the tool and the history chosen.
    std::vector<fs::path> manifests;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(world.support() / "imports", ec))
        if (entry.path().filename().string().ends_with("-selection.json")) manifests.push_back(entry.path());
    ASSERT_EQ(manifests.size(), 1u);
    const Json selection = readJsonFile(manifests.front());
    ASSERT_TRUE(selection.value("surfaces", Json()).is_array() && selection.value("imports", Json()).is_array()) << selection.dump();
    ASSERT_EQ(selection["surfaces"].size(), 1u) << selection.dump();
    EXPECT_EQ(selection["surfaces"][0].value("id", ""), "cursor");
    ASSERT_EQ(selection["imports"].size(), 1u) << selection.dump();
    EXPECT_EQ(selection["imports"][0].value("id", ""), "cursor-history");

    // The runtime holds the past chats and what it read of them.
    EXPECT_EQ(runtimeCount(world, "SELECT count(*) FROM chat_session WHERE surface = 'cursor'"),
              static_cast<std::int64_t>(samplePastChats().size()));
    EXPECT_GE(runtimeCount(world, "SELECT count(*) FROM memory"), 1);

    // The hello page and the first view name the memories by the chats' own first words.
    std::vector<std::string> asks;
    for (const PastChat& chat : samplePastChats()) asks.push_back(chat.ask);
    const auto humanTitles = [&](const Json& titles) {
        if (!titles.is_array() || titles.empty()) return false;
        for (const auto& title : titles)
            if (!title.is_string() || std::find(asks.begin(), asks.end(), title.get<std::string>()) == asks.end()) return false;
        return true;
    };
    EXPECT_TRUE(humanTitles(helloTitles)) << helloTitles.dump();
    EXPECT_TRUE(humanTitles(firstViewTitles)) << firstViewTitles.dump();
    EXPECT_EQ(static_cast<std::int64_t>(firstViewTitles.size()), runtimeCount(world, "SELECT count(*) FROM memory"))
        << firstViewTitles.dump();

    // The first view is the runtime's own, the status polling runs and the tray shows the item.
    EXPECT_NE(firstView.find("memories"), std::string::npos) << firstView;
    EXPECT_TRUE(polling);
    EXPECT_TRUE(trayItem) << "no tray item registered once set-up ended";
    EXPECT_EQ(trayTitle, kJevName);
    EXPECT_EQ(trayFirstRow, kJevName + " is healthy");

    // A relaunch of the program on the same home lands resident: its tray item comes, no set-up page is drawn.
    tray.reset();
    SniHost again;
    AppProcess relaunched = launchApp(world.dir, "relaunch", true, {}, world.environment());
    const bool resident = again.waitForItem(jev::test::kNoProgressLimit);
    const std::string relaunchLog = readFile(relaunched.log).value_or("");
    ::kill(relaunched.pid, SIGTERM);
    waitAppExit(relaunched.pid, jev::test::kNoProgressLimit);
    EXPECT_TRUE(resident) << relaunchLog;
    EXPECT_EQ(relaunchLog.find("[setup] page:"), std::string::npos) << relaunchLog;

    const double total = secondsSince(walkStart);
    std::printf("[figure] set-up walk: %.1f s in all; Get started to the getting-ready page %.2f s (from the "
                "introduction's submit %.2f s)\n",
                total, toGettingReady, submitToGettingReady);
    std::ofstream(walkOutputDir("setup-walk") / "figures.txt")
        << "walk_seconds " << total << "\nget_started_to_getting_ready_seconds " << toGettingReady
        << "\nsubmit_to_getting_ready_seconds " << submitToGettingReady << "\n";
}

}  // namespace
}  // namespace jev::test
