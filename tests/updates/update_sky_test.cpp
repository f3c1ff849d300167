// The update sky: compaction rules as tables, the capture's race with its deadline on a manual clock, and the
// snapshot and the tools' order fetched from the real runtime server.
#include "updates/update_sky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/api_test_util.h"
#include "app/log.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "support/progress_wait.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "updates/update_timing.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Compaction drops a node that lacks an id or a numeric x, so this helper supplies an id and all
// three coordinates.
Json node(Json id, const char* tier, Json x = 1.0) {
    return Json{{"id", std::move(id)}, {"tier", tier}, {"x", std::move(x)}, {"y", 2}, {"z", 3}};
}

// Core nodes come first, and ids carry their position, so an id in the output shows which input
// node was chosen.
Json galaxy(std::size_t core, std::size_t others) {
    Json nodes = Json::array();
    for (std::size_t i = 0; i < core; ++i) nodes.push_back(node("c" + std::to_string(i), "core"));
    for (std::size_t i = 0; i < others; ++i) nodes.push_back(node("o" + std::to_string(i), "recall"));
    return Json{{"nodes", std::move(nodes)}};
}

// Leaves out what most compaction tests do not look at: no surfaces, no release and a fixed
// capture time.
Json compact(const Json& reply) { return UpdateSky::compactUpdateSkyPayload(reply, Json::array(), std::nullopt, "now"); }

// The cap of 8000 limits only the nodes that are not core. With 100 core nodes there is room for
// 7900 of the 20000 others, and the spread takes both the first, o0, and the last, o19999.
TEST(UpdateSkyCompaction, CoreNodesAlwaysStayAndTheRestIsSpreadToTheCap) {
    {
        const Json out = compact(galaxy(100, 20000));
        const Json& nodes = out["nodes"];
        ASSERT_EQ(nodes.size(), 8000u);
        EXPECT_EQ(nodes[0]["id"], "c0");
        EXPECT_EQ(nodes[99]["id"], "c99");
        EXPECT_EQ(nodes[100]["id"], "o0");
        EXPECT_EQ(nodes[7999]["id"], "o19999");
        // Counts what the reply held, 100 + 20000, not the 8000 nodes written.
        EXPECT_EQ(out["counts"]["memories"], 20100);
    }
    struct Case {
        std::size_t core, others, written;
        const char* lastId;
    };
    // With 7999 core nodes one place is left, and it goes to o0. At 8000 there is no room for
    // others, and 9000 core nodes are all written although that passes the cap.
    const std::vector<Case> table = {
        {7999, 5, 8000, "o0"}, {8000, 5, 8000, "c7999"}, {9000, 5, 9000, "c8999"}, {0, 3, 3, "o2"}, {10, 0, 10, "c9"}};
    for (const auto& c : table) {
        const Json nodes = compact(galaxy(c.core, c.others))["nodes"];
        ASSERT_EQ(nodes.size(), c.written) << c.core << "+" << c.others;
        EXPECT_EQ(nodes.back()["id"], c.lastId) << c.core << "+" << c.others;
    }
    // The spread takes distinct indexes from the first to the last.
    const auto spread = UpdateSky::spreadSelection(10, 4);
    // Four picks from ten indexes lie (10 - 1) / (4 - 1) = 3 apart. A single pick has no such
    // distance and takes index 0.
    EXPECT_EQ(spread, (std::vector<std::size_t>{0, 3, 6, 9}));
    EXPECT_EQ(UpdateSky::spreadSelection(5, 1), (std::vector<std::size_t>{0}));
    EXPECT_TRUE(UpdateSky::spreadSelection(5, 0).empty());
}

// Numbers are rounded to two decimals, and text counts only if all of it is a finite number, so "
// 1" and "1x" fail. Booleans are not numbers here. 1e308 is finite, but a hundred times that is
// beyond the largest double, about 1.8e308, and it gives no result.
TEST(UpdateSkyCompaction, Numbers) {
    const std::vector<std::pair<Json, std::optional<double>>> table = {
        {12.345, 12.35}, {"12.345", 12.35}, {-12.345, -12.35}, {7, 7.0}, {"1e2", 100.0}, {"0.004", 0.0},
        {"abc", std::nullopt}, {" 1", std::nullopt}, {"1x", std::nullopt}, {true, std::nullopt},
        {nullptr, std::nullopt}, {Json::array(), std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
        {1e308, std::nullopt}};
    for (const auto& [value, expected] : table) EXPECT_EQ(UpdateSky::compactNumber(&value), expected) << value.dump();
    // A null pointer, as for a member that is not there, also gives no number.
    EXPECT_EQ(UpdateSky::compactNumber(nullptr), std::nullopt);
}

TEST(UpdateSkyCompaction, NodesAndEdgesWithMembersThatDoNotFitDropOnlyThemselves) {
    // Only the first and last nodes can stay: the others lack an x, have an x that is not a
    // number, lack an id, or are not objects.
    Json reply = Json::parse(R"({
      "nodes": [
        {"id": "42", "x": "12.345", "y": 0, "z": 0, "importance": "0.777", "content_length": "-17",
         "original_timestamp": "2026-01-01", "concept_id": 9},
        {"id": 7, "y": 0, "z": 0},
        {"id": 8, "x": "far", "y": 0, "z": 0},
        {"x": 1, "y": 0, "z": 0},
        "not a node",
        {"id": 9, "x": 1, "y": 2, "z": 3, "tier": 5, "importance": "high", "content_length": 12.9}
      ],
      "explicit_edges": [
        {"from_id": 9, "to_id": 42, "edge_type": "supports", "weight": "0.456"},
        {"from_id": 9, "to_id": 7, "edge_type": "x"},
        {"from_id": "9", "to_id": "42", "weight": "heavy"},
        {"from_id": 9},
        [1, 2]
      ]})");
    const Json out = compact(reply);
    ASSERT_EQ(out["nodes"].size(), 2u);
    // Numbers written as text are read as numbers, so "0.777" becomes 0.78 and "-17" becomes -17.
    // The id keeps the type it came with, here text.
    EXPECT_EQ(out["nodes"][0], Json::parse(R"({"id": "42", "tier": "recall", "importance": 0.78, "content_length": -17,
        "original_timestamp": "2026-01-01", "concept_id": 9, "title": "", "x": 12.35, "y": 0.0, "z": 0.0})"));
    // Members of the wrong kind fall back without costing the node its place: tier 5 becomes
    // "recall" and importance "high" becomes 0.5. The length 12.9 loses its fraction, and absent
    // members are written as null.
    EXPECT_EQ(out["nodes"][1], Json::parse(R"({"id": 9, "tier": "recall", "importance": 0.5, "content_length": 12,
        "original_timestamp": null, "concept_id": null, "title": "", "x": 1.0, "y": 2.0, "z": 3.0})"));
    // The number 42 meets the text "42"; the edge to the dropped node goes; a weight that is not a number and
    // a missing type leave only the ends.
    EXPECT_EQ(out["explicit_edges"], Json::parse(R"([
        {"from_id": 9, "to_id": 42, "edge_type": "supports", "weight": 0.46},
        {"from_id": "9", "to_id": "42"}])"));
    EXPECT_EQ(out["counts"]["memories"], 5);  // the reply's nodes (objects), before selection
}

TEST(UpdateSkyCompaction, EdgesStopAtTheCap) {
    Json reply = galaxy(0, 2);
    reply["explicit_edges"] = Json::array();
    // All 3100 edges are the same, so the 3000 that remain also show that duplicates are not
    // merged.
    for (int i = 0; i < 3100; ++i) reply["explicit_edges"].push_back(Json{{"from_id", "o0"}, {"to_id", "o1"}});
    EXPECT_EQ(compact(reply)["explicit_edges"].size(), 3000u);
}

TEST(UpdateSkyCompaction, TitlesAndCounts) {
    // Longer than the limit of 90, which counts characters and not bytes: 89 letters followed by
    // "é✓" keep the "é", though that makes 91 bytes in UTF-8.
    const std::string long120(120, 'a');
    struct Case {
        Json node;
        std::string title;
    };
    const std::vector<Case> titles = {
        {{{"category", "decisions"}, {"tags", {"x", "MyDOMOnotes"}}, {"title", "secret"}}, ""},
        {{{"category", "ux"}, {"title", long120}}, std::string(90, 'a')},
        {{{"category", "ux"}, {"title", std::string(89, 'a') + "é✓"}}, std::string(89, 'a') + "é"},
        {{{"category", "people"}, {"title", "hidden"}}, ""},
        {{{"category", "research"}, {"tags", {1, "ok"}}, {"title", "shown"}}, "shown"},
        {{{"category", "patterns"}}, ""},
        {{{"title", "no category"}}, ""},
    };
    for (const auto& c : titles) EXPECT_EQ(UpdateSky::surfaceTitle(c.node), c.title) << c.node.dump();

    const std::vector<std::pair<Json, Json>> counts = {
        {Json::parse(R"({"counts": {"memories": "many"}, "stats": {"total_memories": 1}})"), "many"},
        {Json::parse(R"({"stats": {"total_memories": 5120}})"), 5120},
        {Json::parse(R"({"nodes": [{"id": 1}, {"id": 2}], "counts": {}})"), 2},
        {Json::parse(R"([])"), 0},
    };
    for (const auto& [reply, memories] : counts) EXPECT_EQ(compact(reply)["counts"]["memories"], memories) << reply.dump();

    const Json withRelease = UpdateSky::compactUpdateSkyPayload(Json::object(), Json::parse(R"([{"slug":"codex"}])"),
                                                                Json{{"target_version", "2.0"}}, "t");
    EXPECT_EQ(withRelease["release"]["target_version"], "2.0");
    EXPECT_EQ(withRelease["surfaces"][0]["slug"], "codex");
    EXPECT_EQ(withRelease["captured_at"], "t");
    // Without a release the key is left out entirely, not written as null.
    EXPECT_FALSE(compact(Json::object()).contains("release"));
}

// Names are trimmed, so " codex\n" becomes "codex". Entries with a null last use, a blank name or
// a name that is not text are skipped.
TEST(UpdateSkyCompaction, RecentOrderKeepsTheRuntimesOrder) {
    const Json reply = Json::parse(R"({"surfaces": [
        {"surface": " codex\n", "last_used_at": "2026-02-01"},
        {"surface": "cursor", "last_used_at": null},
        {"surface": "  ", "last_used_at": "x"},
        {"surface": "claude-code", "last_used_at": "2026-01-01"},
        {"surface": 3, "last_used_at": "x"}]})");
    EXPECT_EQ(UpdateSky::recentLaunchSurfaceOrder(reply), (std::vector<std::string>{"codex", "claude-code"}));
    // A "surfaces" member that is not an array gives an empty order, not an error.
    EXPECT_TRUE(UpdateSky::recentLaunchSurfaceOrder(Json::parse(R"({"surfaces": {}})")).empty());
}

// The keeper's surroundings: a temporary support folder, a manual clock, and requests either held until the test
// answers them (the race with the deadline) or sent to a real runtime server.
class SkyHost : public UpdateSkyHost {
public:
    test::TempDir support{"jevsky"};
    // Time moves only when a test calls advance, so deadlines fall at exact moments.
    ManualScheduler clock;
    bool complete = true;
    bool inFlight = false;
    // Starts filled, so a test can tell an order that was emptied from one that was never set.
    std::vector<std::string> order{"stale"};
    std::vector<std::pair<std::string, std::function<void(Result<Json>)>>> held;
    // Records the timeout the keeper asked for on each request, whichever way the request then
    // goes.
    std::vector<double> timeouts;
    // While this is null, requests are held for the test to answer; once it is set, they go to the
    // server.
    test::LoneClient* client = nullptr;

    fs::path applicationSupportURL() override { return support.path(); }
    void requestJSON(const std::string& path, double timeout, std::function<void(Result<Json>)> done) override {
        timeouts.push_back(timeout);
        // The asked time is recorded above; the real server gets longer, for a loaded machine may take more than
        // 8 s to draw thousands of nodes, and what is tested there is what it sends, not how fast.
        if (client)
            client->api.requestJSON(path, "GET", Json(), std::nullopt, std::max(timeout, 120.0), false, std::move(done));
        else
            held.emplace_back(path, std::move(done));
    }
    Scheduler& scheduler() override { return clock; }
    bool onboardingComplete() override { return complete; }
    bool updatingInFlight() override { return inFlight; }
    Json launchSurfacesSnapshot() override { return Json::parse(R"([{"slug":"codex","label":"Codex","mark":"<svg/>"}])"); }
    std::optional<Json> releaseForSnapshot() override { return std::nullopt; }
    void setRecentLaunchSurfaceOrder(std::vector<std::string> o) override { order = std::move(o); }

    fs::path snapshot() const { return UpdateSky::snapshotFile(support.path()); }
    // Requests are answered by their position in the order they were made. Answered entries stay
    // in the list, so positions do not shift, and at() throws if that request was never made.
    void answer(std::size_t index, Result<Json> result) {
        held.at(index).second(std::move(result));
        pumpMainPending();
    }
};

class UpdateSkyCapture : public ::testing::Test {
protected:
    void SetUp() override { markMainThread(); }
    SkyHost host;
    // Declared after host because it refers to it: the host is built first and destroyed last.
    UpdateSkyKeeper keeper{host};
    int continued = 0;
};

TEST_F(UpdateSkyCapture, AReplyInTimeIsWrittenAndTheContinuationRunsOnce) {
    LogCapture log;
    keeper.captureUpdateSky([this] { ++continued; });
    ASSERT_EQ(host.held.size(), 1u);
    EXPECT_EQ(host.held[0].first, "/knowledge/chat-surfaces");
    // The order only helps the display, so its failure clears the stale list and the galaxy is
    // still requested.
    host.answer(0, SetupRequestError{"down", false});  // the order empties, the capture goes on
    EXPECT_TRUE(host.order.empty());
    ASSERT_EQ(host.held.size(), 2u);
    EXPECT_EQ(host.held[1].first, UpdateSky::kGalaxyPath);
    EXPECT_EQ(host.timeouts, (std::vector<double>{0.8, 8}));
    // Just short of the deadline at 11 seconds, so the capture must still be waiting.
    host.clock.advance(10.9);
    EXPECT_EQ(continued, 0);
    host.answer(1, galaxy(1, 1));
    EXPECT_EQ(continued, 1);
    EXPECT_TRUE(log.contains("[update-sky] wrote snapshot with 2 nodes"));
    // Passes the deadline after the work is done: it must neither continue a second time nor log a
    // timeout.
    host.clock.advance(5);
    EXPECT_EQ(continued, 1);
    EXPECT_FALSE(log.contains("timed out"));
    struct stat st{};
    ASSERT_EQ(::stat(host.snapshot().c_str(), &st), 0);
    // The mask removes the file type and leaves the permission bits, which must allow reading and
    // writing to the owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(UpdateSkyCapture, AReplyAfterTheDeadlineIsDroppedUnwritten) {
    LogCapture log;
    keeper.captureUpdateSky([this] { ++continued; });
    host.answer(0, Json::parse(R"({"surfaces": [{"surface": "codex", "last_used_at": "t"}]})"));
    EXPECT_EQ(host.order, std::vector<std::string>{"codex"});
    // The deadline alone lets the caller go on, although the galaxy request is still open.
    host.clock.advance(11);
    EXPECT_EQ(continued, 1);
    EXPECT_TRUE(log.contains("[update-sky] snapshot capture timed out"));
    // The held callback still runs after the deadline, and must then neither write the file nor
    // continue again.
    host.answer(1, galaxy(3, 3));
    EXPECT_EQ(continued, 1);
    EXPECT_FALSE(fs::exists(host.snapshot()));
}

TEST_F(UpdateSkyCapture, AFailedGalaxyLeavesTheEarlierFileAndStillGoesOn) {
    fs::create_directories(host.snapshot().parent_path());
    // The extra member marks this file, so the check at the end can tell that it was not replaced.
    std::ofstream(host.snapshot()) << R"({"nodes": [], "earlier": true})";
    LogCapture log;
    keeper.captureUpdateSky([this] { ++continued; });
    host.answer(0, Json::object());
    host.answer(1, SetupRequestError{"The request timed out.", true});
    EXPECT_EQ(continued, 1);
    EXPECT_TRUE(log.contains("[update-sky] snapshot capture failed: The request timed out."));
    // If the file were gone, the lookup would give null and the comparison would fail instead of
    // throwing.
    EXPECT_EQ(UpdateSky::readObject(host.snapshot()).value_or(Json())["earlier"], true);
}

TEST_F(UpdateSkyCapture, OnePrefetchPerLaunchAndOnlyWhenItMayRun) {
    keeper.keepUpdateSkyOncePerLaunch();
    keeper.keepUpdateSkyOncePerLaunch();
    // The prefetch is due 120 seconds after the first call. One second earlier nothing has been
    // asked, and the second call has not added a request of its own.
    host.clock.advance(119);
    EXPECT_TRUE(host.held.empty());
    host.clock.advance(1);
    ASSERT_EQ(host.held.size(), 1u);
    EXPECT_EQ(host.timeouts, std::vector<double>{60});
    // Asking again after the prefetch has run must not schedule another, even 600 seconds later.
    keeper.keepUpdateSkyOncePerLaunch();
    host.clock.advance(600);
    EXPECT_EQ(host.held.size(), 1u);

    // Each refusal is tested by itself: first onboarding is not complete, then, with that put
    // right, an update is in flight.
    host.complete = false;
    keeper.prefetchUpdateSky();
    host.complete = true;
    host.inFlight = true;
    keeper.prefetchUpdateSky();
    EXPECT_EQ(host.held.size(), 1u);
}

TEST_F(UpdateSkyCapture, AFolderInPlaceOfTheSnapshotIsLoggedAndKept) {
    // A folder with something in it stands where the file should go, so the write cannot succeed,
    // and the content shows afterwards that nothing was cleared away.
    fs::create_directories(host.snapshot() / "inside");
    LogCapture log;
    keeper.writeUpdateSkySnapshot(Result<Json>(galaxy(1, 0)));
    EXPECT_TRUE(log.contains("[update-sky] snapshot write failed: "));
    EXPECT_TRUE(fs::is_directory(host.snapshot() / "inside"));
    // No result at all is not the same as a failed request and has its own log line.
    keeper.writeUpdateSkySnapshot(std::nullopt);
    EXPECT_TRUE(log.contains("[update-sky] snapshot capture produced no result"));
}

// Against the real runtime server, whose test switch generates a galaxy of a given size.
TEST_F(UpdateSkyCapture, TheRuntimesGalaxyAndToolOrderReachTheSnapshot) {
    ::setenv("JEV_RUNTIME_TEST_GALAXY", "9000", 1);
    // The variable is set only around this construction, so the server starts with it and later
    // tests do not inherit it.
    test::RuntimeServer server;
    ::unsetenv("JEV_RUNTIME_TEST_GALAXY");
    test::LoneClient client(server.deployDir());
    // The client carries the session from a login on this server with its requests.
    client.host.setSessionCookieHeader(server.login());
    host.client = &client;

    // The manual clock is not advanced in this test, so the 11-second deadline cannot cut the
    // capture short on a slow machine.
    keeper.captureUpdateSky([this] { ++continued; });
    // Real replies need the main loop, so each look pumps it first. The number of requests made so
    // far serves as the sign of progress.
    const auto wait = test::waitOnProgress([&] {
        pumpMainPending();
        return test::ProgressLook{continued == 1, std::to_string(host.timeouts.size())};
    });
    ASSERT_TRUE(wait.done) << wait.says();
    const Json written = UpdateSky::readObject(host.snapshot()).value_or(Json());
    // The server's 9000 nodes are cut to the cap of 8000, while the count below still gives the
    // full 9000.
    ASSERT_EQ(written["nodes"].size(), 8000u);
    EXPECT_EQ(written["nodes"][0]["tier"], "core");
    EXPECT_EQ(written["counts"]["memories"], 9000);
    EXPECT_EQ(written["explicit_edges"].size(), 3000u);
    EXPECT_EQ(written["surfaces"][0]["slug"], "codex");
    EXPECT_TRUE(host.order.empty());  // no tool has been seen yet
}

}  // namespace
}  // namespace jev
