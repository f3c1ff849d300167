// The runtime server under attack: pages of other sites (a rebound name, a foreign origin), old sessions, slow,
// idle and greedy clients, and sign-in guessing. Each refusal is a 4xx that changes nothing, and "/health" keeps
// answering within a second meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "payload_helpers.h"
#include "support/process_figures.h"
#include "support/raw_http.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// GET /health on a fresh connection: how long it took (10 when it did not answer 200 within 5 s).
double healthSeconds(const RuntimeServer& server) {
    auto t0 = Clock::now();
    auto reply = server.request("GET", "/health", "", {}, 5);
    return reply.status == 200 ? secondsSince(t0) : 10.0;
}

// A health answer slower than this was not served beside the abuse but after it (an unserved probe gives up at
// 5 s and counts 10); what a loaded machine adds to a served one stays well below it.
constexpr double kServedBesideTheAbuse = 3.0;

// The worst of a few health probes a quarter of a second apart.
double worstHealthSeconds(const RuntimeServer& server, int probes = 8) {
    double worst = 0;
    for (int i = 0; i < probes; ++i) {
        worst = std::max(worst, healthSeconds(server));
        std::this_thread::sleep_for(250ms);
    }
    return worst;
}

std::string loginBody(const std::string& email, const std::string& password) {
    return Json{{"email", email}, {"password", password}}.dump();
}

// One sign-in from a loopback address of the caller's choosing: the status and how long the answer took.
std::pair<int, double> signIn(const RuntimeServer& server, const std::string& from, const std::string& email,
                              const std::string& password, double timeoutSeconds = 60) {
    RawHttpConnection c(server.apiPort(), from);
    auto t0 = Clock::now();
    c.send(rawRequestText("POST", "/auth/login", server.apiPort(), "Content-Type: application/json\r\n",
                          loginBody(email, password)));
    auto reply = c.read(timeoutSeconds);
    return {reply ? reply->status : 0, secondsSince(t0)};
}

TEST(RuntimeAbuse, PagesOfOtherSitesAreRefusedAndChangeNothing) {
    RuntimeServer server;
    const std::string cookie = server.login();
    const std::string key = server.issueOwnerKey(cookie);
    const std::string port = std::to_string(server.apiPort());
    const long sessions = countRuntimeRows(server.dataDir(), "session");
    const Json config = server.request("GET", "/jev-config", "", jsonHeaders(cookie)).json();
    const std::string login = loginBody(server.adminEmail(), server.adminPassword());

    struct Case {
        const char* name;
        HeaderList headers;
        int status;
    } cases[] = {
        {"a rebound name", {{"Host", "evil.example:" + port}}, 421},
        {"a rebound name and its origin", {{"Host", "evil.example:" + port}, {"Origin", "http://evil.example:" + port}}, 421},
        {"our address on another port", {{"Host", "127.0.0.1:1"}}, 421},
        {"another site's page", {{"Origin", "http://evil.example"}}, 403},
        {"an opaque page", {{"Origin", "null"}}, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderList signIn = jsonHeaders();
        signIn.insert(signIn.end(), c.headers.begin(), c.headers.end());
        auto reply = server.request("POST", "/auth/login", login, signIn);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_TRUE(reply.sessionCookie().empty());

        HeaderList change = jsonHeaders(cookie);
        change.insert(change.end(), c.headers.begin(), c.headers.end());
        EXPECT_EQ(server.request("PATCH", "/jev-config", R"({"display_name":"Mallory"})", change).status, c.status);
    }
    EXPECT_EQ(countRuntimeRows(server.dataDir(), "session"), sessions);
    EXPECT_EQ(server.request("GET", "/jev-config", "", jsonHeaders(cookie)).json(), config);

    // Our own pages, and the name localhost, are served.
    for (const HeaderList& own : {HeaderList{{"Origin", "http://127.0.0.1:" + port}},
                                  HeaderList{{"Origin", "http://localhost:" + port}, {"Host", "localhost:" + port}},
                                  HeaderList{{"Origin", "jevdomo://page"}}}) {
        HeaderList headers = jsonHeaders();
        headers.insert(headers.end(), own.begin(), own.end());
        EXPECT_EQ(server.request("POST", "/auth/login", login, headers).status, 200) << own[0].second;
    }

    // The MCP port checks the same.
    const std::string mcpPort = std::to_string(server.mcpPort());
    const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
    auto mcp = [&](HeaderList extra) {
        HeaderList h = bearerHeaders(key);
        h.insert(h.end(), extra.begin(), extra.end());
        return server.mcpRequest("POST", "/mcp", init, h).status;
    };
    EXPECT_EQ(mcp({}), 200);
    EXPECT_EQ(mcp({{"Host", "evil.example:" + mcpPort}}), 421);
    EXPECT_EQ(mcp({{"Origin", "http://evil.example"}}), 403);
}

TEST(RuntimeAbuse, ASessionEndsWhenIdleOrOld) {
    struct Case {
        const char* name;
        int createdSecondsAgo;
        int seenSecondsAgo;
        bool valid;
    };
    struct Settings {
        const char* name;
        HeaderList envLines;
        std::vector<Case> cases;
    } settings[] = {
        {"the defaults (7 days idle, 30 days in all)",
         {},
         {{"fresh", 3600, 60, true},
          {"six days idle", 6 * 86400, 6 * 86400, true},
          {"eight days idle", 8 * 86400, 8 * 86400, false},
          {"29 days old, seen now", 29 * 86400, 0, true},
          {"31 days old, seen now", 31 * 86400, 0, false},
          {"seen ten years ago", 3650 * 86400, 3650 * 86400, false}}},
        {"one minute idle, one hour in all",
         {{"JEV_SESSION_IDLE_SECONDS", "60"}, {"JEV_SESSION_MAX_SECONDS", "3600"}},
         {{"seen 30 s ago", 600, 30, true},
          {"seen two minutes ago", 600, 120, false},
          {"two hours old, seen now", 7200, 0, false}}},
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(s.name);
        RuntimeServer::Options options;
        options.extraEnvLines = s.envLines;
        RuntimeServer server(options);
        for (const auto& c : s.cases) {
            SCOPED_TRACE(c.name);
            const std::string cookie = server.login();
            auto ago = [](int seconds) {
                return "strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-" + std::to_string(seconds) + " seconds')";
            };
            queryRuntimeDb(server.dataDir(),
                           "UPDATE session SET created_at = " + ago(c.createdSecondsAgo) +
                               ", last_seen_at = " + ago(c.seenSecondsAgo) +
                               " WHERE rowid = (SELECT max(rowid) FROM session)",
                           true);
            const long before = countRuntimeRows(server.dataDir(), "session");
            EXPECT_EQ(server.request("GET", "/jev-config", "", jsonHeaders(cookie)).status, c.valid ? 200 : 401);
            // An ended session is gone for good: refused again, and its row goes with the next sign-in.
            EXPECT_EQ(server.request("GET", "/jev-config", "", jsonHeaders(cookie)).status, c.valid ? 200 : 401);
            server.login();
            EXPECT_EQ(countRuntimeRows(server.dataDir(), "session"), before - (c.valid ? 0 : 1) + 1);
        }
    }
}

TEST(RuntimeAbuse, SlowAndIdleClientsHoldNoThread) {
    RuntimeServer server;
    std::atomic<bool> stop{false};
    std::vector<std::thread> slow;
    // 32 connections that send a request a byte at a time, two bytes a second.
    for (int i = 0; i < 32; ++i) {
        slow.emplace_back([&] {
            RawHttpConnection c(server.apiPort());
            const std::string request = rawRequestText("GET", "/health", server.apiPort());
            for (std::size_t at = 0; at < request.size() && !stop; ++at) {
                if (!c.send(request.substr(at, 1))) return;
                for (int t = 0; t < 5 && !stop; ++t) std::this_thread::sleep_for(100ms);
            }
        });
    }
    // 64 kept-alive connections that sit idle after one request.
    std::vector<std::unique_ptr<RawHttpConnection>> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<RawHttpConnection>(server.apiPort()));
        idle.back()->send(rawRequestText("GET", "/health", server.apiPort()));
        auto reply = idle.back()->read(5);
        ASSERT_TRUE(reply && reply->status == 200 && !reply->closes) << i;
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(worstHealthSeconds(server), kServedBesideTheAbuse);
    stop = true;
    for (auto& t : slow) t.join();
    // The idle connections are still open and served.
    for (auto& c : idle) {
        ASSERT_TRUE(c->send(rawRequestText("GET", "/health", server.apiPort())));
        auto reply = c->read(5);
        EXPECT_TRUE(reply && reply->status == 200);
    }
}

TEST(RuntimeAbuse, ARequestMustArriveWithinItsTime) {
    RuntimeServer server;
    // One connection that says nothing, one that sends a request a byte a second (never done in time).
    RawHttpConnection silent(server.apiPort());
    RawHttpConnection trickle(server.apiPort());
    const std::string request = rawRequestText("GET", "/health", server.apiPort());
    auto t0 = Clock::now();
    std::optional<RawReply> answer;
    for (std::size_t at = 0; at < request.size(); ++at) {
        if (!trickle.send(request.substr(at, 1))) break;
        if ((answer = trickle.read(1))) break;
    }
    const double waited = secondsSince(t0);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 408);
    EXPECT_TRUE(answer->closes);
    // The server's deadline is 10 s; without one the trickle would have taken a second for each of its bytes.
    EXPECT_GT(waited, 9.0);
    EXPECT_LT(waited, std::min(25.0, static_cast<double>(request.size()) - 5));
    EXPECT_TRUE(trickle.waitForEnd(5));
    EXPECT_TRUE(silent.waitForEnd(5));
}

TEST(RuntimeAbuse, TooManyOrTooLargeHeadersAreRefusedAndLeaveNoMemoryBehind) {
    RuntimeServer server;
    auto withHeaders = [&](int count, std::size_t valueBytes) {
        std::string extra;
        for (int i = 0; i < count; ++i) extra += "X-" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
        return server.rawRequest(rawRequestText("GET", "/health", server.apiPort(), extra)).status;
    };
    EXPECT_EQ(withHeaders(98, 10), 200);  // with Host: 99 lines
    EXPECT_EQ(withHeaders(100, 10), 431);
    EXPECT_EQ(withHeaders(3, 8000), 200);
    EXPECT_EQ(withHeaders(5, 8000), 431);  // 40 kB

    // A flood of 2,000,000 header lines (12 MB): refused early, the memory stays where it was.
    const double before = residentMB(server.pid());
    std::atomic<int> floodAnswer{0};
    std::thread flood([&] {
        RawHttpConnection c(server.apiPort());
        bool sent = c.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.apiPort()) + "\r\n");
        std::string block;
        for (int i = 0; i < 10000; ++i) block += "a: b\r\n";
        for (int i = 0; sent && i < 200; ++i) sent = c.send(block);
        if (auto reply = c.read(10)) floodAnswer = reply->status;
    });
    EXPECT_LT(worstHealthSeconds(server, 4), kServedBesideTheAbuse);
    flood.join();
    EXPECT_EQ(floodAnswer.load(), 431);
    EXPECT_LT(residentMB(server.pid()) - before, 16.0);
    EXPECT_LT(healthSeconds(server), kServedBesideTheAbuse);
}

TEST(RuntimeAbuse, ABodyIsNotReadBeforeItsCredentialsAreChecked) {
    RuntimeServer server;
    const std::string cookie = "Cookie: " + server.login() + "\r\n";
    const std::string ownerKey = "Authorization: Bearer " + server.issueOwnerKey(server.login()) + "\r\n";
    const std::string toolKey = "Authorization: Bearer " + server.issueToolKey(server.login(), "claude-code") + "\r\n";
    const std::string forgedCookie = "Cookie: jev_session=" + std::string(64, 'a') + "\r\n";
    const std::string forgedKey = "Authorization: Bearer jev_" + std::string(16, '0') + "_" + std::string(64, '0') + "\r\n";
    constexpr std::size_t kGiB = std::size_t{1} << 30, kMiB = std::size_t{1} << 20;
    // The export route's limit: 256 MiB and 64 KiB of multipart framing.
    constexpr std::size_t kExportLimit = 256 * kMiB + 64 * 1024;
    const double peakBefore = peakResidentMB(server.pid());
    struct Case {
        const char* name;
        bool mcp;
        const char* path;
        std::size_t length;  // announced; a few KiB of it are sent
        std::string credentials;
        int status;
    } cases[] = {
        {"1 GiB import without a cookie", false, "/chat/sessions/import", kGiB, "", 401},
        // No "100 Continue" comes first: the refusal is the answer.
        {"1 GiB import asking to go on, without a cookie", false, "/chat/sessions/import", kGiB,
         "Expect: 100-continue\r\n", 401},
        {"1 GiB import with a forged cookie", false, "/chat/sessions/import", kGiB, forgedCookie, 401},
        {"1 GiB tail with a key but no cookie", false, "/chat/sessions/import/tail", kGiB, ownerKey, 401},
        {"256 MiB export without a key", false, "/chat/import-export", 256 * kMiB, "", 401},
        {"256 MiB export with a forged key", false, "/chat/import-export", 256 * kMiB, forgedKey, 401},
        {"256 MiB export with a cookie but no key", false, "/chat/import-export", 256 * kMiB, cookie, 401},
        // A tool's live key may not hand the runtime an export: that is known from the head as well.
        {"256 MiB export with a tool's key", false, "/chat/import-export", 256 * kMiB, toolKey, 403},
        {"a folder to read with a tool's key", false, "/ingest/folder/register", 32 * 1024, toolKey, 403},
        {"64 MiB calendar without a cookie", false, "/calendar/ingest", 64 * kMiB, "", 401},
        {"1 MiB MCP call without a key", true, "/mcp", kMiB, "", 401},
        // Open paths take a small body only; signed in, a route's own limit holds.
        {"a sign-in over 64 KiB", false, "/auth/login", 64 * 1024 + 1, "", 413},
        {"an unknown path over 64 KiB", false, "/no/such/path", 64 * 1024 + 1, cookie, 413},
        {"an import over 1 GiB, signed in", false, "/chat/sessions/import", kGiB + 1, cookie, 413},
        {"a calendar over 64 MiB, signed in", false, "/calendar/ingest", 64 * kMiB + 1, cookie, 413},
        {"an export over its limit, with the key", false, "/chat/import-export", kExportLimit + 1, ownerKey, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = c.mcp ? server.mcpPort() : server.apiPort();
        RawHttpConnection connection(port);
        connection.send("POST " + std::string(c.path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: application/json\r\n" + c.credentials +
                        "Content-Length: " + std::to_string(c.length) + "\r\n\r\n" +
                        // A client that asks to go on waits for the answer before it sends its body.
                        std::string(c.credentials.rfind("Expect:", 0) == 0 ? 0 : 4096, '{'));
        // Answered from the head, not after the body's read time (408) has run out waiting for the rest.
        auto reply = connection.read(30);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, c.status) << reply->body;
        EXPECT_TRUE(reply->closes) << reply->head;
        EXPECT_TRUE(connection.waitForEnd(30));
        EXPECT_TRUE(Json::parse(reply->body, nullptr, false).contains("detail")) << reply->body;
        if (c.mcp) EXPECT_EQ(reply->header("WWW-Authenticate"), "Bearer");
    }
    const double peak = peakResidentMB(server.pid());
    EXPECT_LT(peak, 50.0) << "peak resident memory before these requests: " << peakBefore << " MB";
    std::printf("[ figures  ] jev-runtime peak resident memory: %.1f MB before, %.1f MB after\n", peakBefore, peak);
    // A refusal goes into the request record like any other.
    const Json records = server.requests();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const Json& r) {
        return r["path"] == "/calendar/ingest" && r["status"] == 401;
    })) << records.dump();
}

TEST(RuntimeAbuse, ACompressedBodyIsRefusedBeforeItIsRead) {
    RuntimeServer server;
    const std::string cookie = server.login();
    const Json before = server.request("GET", "/jev-config", "", jsonHeaders(cookie)).json();
    for (const char* encoding : {"gzip", "deflate", "br"}) {
        HeaderList headers = jsonHeaders(cookie);
        headers.emplace_back("Content-Encoding", encoding);
        auto reply = server.request("PATCH", "/jev-config", std::string(1000, '\x1f'), headers);
        EXPECT_EQ(reply.status, 415) << encoding;
        EXPECT_TRUE(reply.json()["detail"].is_string());
    }
    EXPECT_EQ(server.request("GET", "/jev-config", "", jsonHeaders(cookie)).json(), before);
}

TEST(RuntimeAbuse, AKeptAliveConnectionServesManyRequests) {
    RuntimeServer server;
    RawHttpConnection c(server.apiPort());
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(c.send(rawRequestText("GET", "/health", server.apiPort()))) << i;
        auto reply = c.read(5);
        ASSERT_TRUE(reply.has_value()) << i;
        EXPECT_EQ(reply->status, 200);
        EXPECT_FALSE(reply->closes) << i;
    }
    // Two requests sent together are answered in order.
    ASSERT_TRUE(c.send(rawRequestText("GET", "/health", server.apiPort()) +
                       rawRequestText("GET", "/no/such/path", server.apiPort())));
    EXPECT_EQ(c.read(5).value_or(RawReply{}).status, 200);
    EXPECT_EQ(c.read(5).value_or(RawReply{}).status, 404);
}

TEST(RuntimeAbuse, FailedSignInsSlowDownAndTheRightPasswordStillGetsInAtOnce) {
    RuntimeServer server;
    const std::string admin = server.adminEmail(), password = server.adminPassword();

    // One address guessing: five failures are answered as they come, then each waits longer.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(signIn(server, "127.0.0.2", admin, "guess").first, 401);
    auto sixth = signIn(server, "127.0.0.2", admin, "guess");
    EXPECT_EQ(sixth.first, 401);
    EXPECT_GE(sixth.second, 1.0);
    auto seventh = signIn(server, "127.0.0.2", admin, "guess");
    EXPECT_EQ(seventh.first, 401);
    EXPECT_GE(seventh.second, 2.0);

    // While a failure waits (4 s now), the server answers everyone else, and the right password gets in without
    // waiting behind it: from the guesser's own address as from another. "Without waiting" is judged by order, not
    // by the clock (hashing a password takes seconds on a loaded machine): every other answer arrives while the
    // held failure is still held.
    std::pair<int, double> eighth;
    std::atomic<bool> eighthAnswered{false};
    std::thread waiting([&] {
        eighth = signIn(server, "127.0.0.2", admin, "guess");
        eighthAnswered = true;
    });
    std::this_thread::sleep_for(300ms);  // lets the failure reach the server first; later only makes its wait end later
    std::vector<std::pair<int, bool>> others(3);  // status, answered while the failure was held
    std::vector<std::thread> askers;
    askers.emplace_back([&] {
        RawHttpConnection c(server.apiPort());
        c.send(rawRequestText("GET", "/health", server.apiPort()));
        const auto reply = c.read(60);
        others[0] = {reply ? reply->status : 0, !eighthAnswered};
    });
    const char* froms[] = {"127.0.0.2", "127.0.0.1"};
    for (int i = 0; i < 2; ++i)
        askers.emplace_back([&, i] {
            const auto right = signIn(server, froms[i], admin, password);
            others[i + 1] = {right.first, !eighthAnswered};
        });
    for (auto& t : askers) t.join();
    waiting.join();
    EXPECT_EQ(others[0], std::make_pair(200, true)) << "health";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(others[i + 1], std::make_pair(200, true)) << froms[i];
    EXPECT_EQ(eighth.first, 401);
    EXPECT_GE(eighth.second, 4.0);

    // One account guessed from many addresses slows down the same way.
    for (int i = 0; i < 5; ++i) signIn(server, "127.0.1." + std::to_string(i + 1), "Other@Jev.Test", "guess");
    EXPECT_GE(signIn(server, "127.0.1.9", "other@jev.test", "guess").second, 1.0);
    EXPECT_EQ(countRuntimeRows(server.dataDir(), "session"), 2);
}

TEST(RuntimeAbuse, ParallelSignInLoopsLeaveHealthAndTheOperatorServed) {
    RuntimeServer server;
    std::atomic<bool> stop{false};
    std::vector<std::thread> loops;
    for (int i = 0; i < 32; ++i) {
        loops.emplace_back([&, i] {
            while (!stop) signIn(server, "127.0.0.3", "guess" + std::to_string(i) + "@x", "guess", 1);
        });
    }
    std::this_thread::sleep_for(1s);
    EXPECT_LT(worstHealthSeconds(server), kServedBesideTheAbuse);
    // How long a password check takes is the machine's affair; how many checks of the guesses the operator's
    // sign-in waits for is the server's. Served ahead of the queue, it waits at most for the two under way, one
    // that the other check thread may finish beside its own, and one that may end between the marker below and
    // the sign-in's arrival; behind the queue, for the whole queue. The checks are counted in the order the
    // server finished them, from a marker request answered just before.
    constexpr int kGuessesCheckedBesideTheOperator = 4;
    EXPECT_EQ(server.request("GET", "/health?before=operator").status, 200);
    auto right = signIn(server, "127.0.0.1", server.adminEmail(), server.adminPassword());
    EXPECT_EQ(right.first, 200);
    const Json records = server.requests();
    stop = true;
    for (auto& t : loops) t.join();
    int guessesChecked = -1;
    for (const auto& r : records) {
        if (r.value("query", "") == "before=operator") guessesChecked = 0;
        if (guessesChecked < 0 || r.value("path", "") != "/auth/login") continue;
        const Json body = Json::parse(r.value("body", ""), nullptr, false);
        if (body.is_object() && body.value("email", "") == server.adminEmail()) break;
        ++guessesChecked;
    }
    EXPECT_GE(guessesChecked, 0) << "the marker is among the records";
    EXPECT_LE(guessesChecked, kGuessesCheckedBesideTheOperator) << "the operator's sign-in took " << right.second << " s";
}

}  // namespace
}  // namespace jev::test
