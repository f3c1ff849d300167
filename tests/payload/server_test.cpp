// The runtime server as a process: version and health, loopback-only listeners, private files, persistence
// across restarts, refusal of a taken port, and logs without secrets.
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "payload_helpers.h"
#include "support/odd_files.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// A file that can't be opened gives an empty string and no error. listenersOnPort relies on this
// where a /proc table is absent. Reading to the end of the stream, without asking for the size
// first, also suits /proc files, which report a size of 0.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A failed stat gives 0, which equals none of the modes expected below, so a missing file fails
// the comparison. Only the permission bits are kept.
unsigned modeOf(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Replaces the value of one .env line (the harness keeps ports in the same file).
void setEnvLine(const fs::path& envFile, const std::string& key, const std::string& value) {
    // The whole file is read into memory before it is opened for writing below, because that open
    // empties it.
    std::istringstream in(readFile(envFile));
    std::string out, line;
    while (std::getline(in, line)) {
        // The "=" is part of the match, so a key that is merely the beginning of a longer one is
        // left alone. Only lines that start with the key match, and a key that isn't there is not
        // added.
        if (line.rfind(key + "=", 0) == 0) line = key + "=" + value;
        out += line + "\n";
    }
    // The temporary stream is closed at the end of this statement, so the new text is in the file
    // before the caller starts the server again.
    std::ofstream(envFile, std::ios::trunc) << out;
}

// Local addresses of listening TCP sockets on a port, from /proc/net/tcp and tcp6 (hex address text).
std::vector<std::string> listenersOnPort(int port) {
    std::vector<std::string> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream in(readFile(table));
        std::string line;
        // The first line of each table holds column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            auto colon = local.rfind(':');
            // 0A is the kernel's code for a listening socket. Other states, such as established
            // connections on the same port, are skipped.
            if (state != "0A" || colon == std::string::npos) continue;
            // The port is hexadecimal, so 8111 would appear as 1FAF. The address before the colon
            // is returned as the table writes it, without decoding.
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) found.push_back(local.substr(0, colon));
        }
    }
    return found;
}

TEST(RuntimeServer, HealthReportsTheStagedVersionAndItsProcess) {
    RuntimeServer::Options options;
    options.version = "9.8.7";
    RuntimeServer server(options);

    auto reply = server.request("GET", "/health");
    ASSERT_EQ(reply.status, 200);
    Json body = reply.json();
    EXPECT_EQ(body["status"], "ok");
    EXPECT_EQ(body["app_version"], "9.8.7");
    EXPECT_EQ(body["version"], "9.8.7");
    ASSERT_TRUE(body["native_processes"].is_array());
    // The server lists itself first; its helpers follow (supervisor_test.cpp).
    ASSERT_GE(body["native_processes"].size(), 1u);
    const Json& process = body["native_processes"][0];
    EXPECT_EQ(process["name"], "api");
    EXPECT_EQ(process["alive"], true);
    // A matching pid shows that the answer comes from the process this test started and not from
    // some other server on the port.
    EXPECT_EQ(process["pid"], server.pid());
    EXPECT_EQ(process["restarts"], 0);
}

// No version is staged here, so the answer must equal the JEV_APP_VERSION this test was compiled
// with. Test and server therefore have to be built with the same value.
TEST(RuntimeServer, HealthFallsBackToTheBuiltVersion) {
    RuntimeServer server;
    EXPECT_EQ(server.request("GET", "/health").json()["app_version"], JEV_APP_VERSION);
}

TEST(RuntimeServer, ListensOnLoopbackOnly) {
    RuntimeServer server;
    for (int port : {server.apiPort(), server.mcpPort()}) {
        auto addresses = listenersOnPort(port);
        // Exactly one entry is allowed, so an additional listener on another address or on IPv6
        // fails the test as well.
        ASSERT_EQ(addresses.size(), 1u) << "port " << port;
        // The table prints the address as a 32-bit number in the machine's own byte order, which
        // puts 127 last on a little-endian machine. A listener on all IPv4 interfaces would show
        // 00000000.
        EXPECT_EQ(addresses[0], "0100007F") << "port " << port;  // 127.0.0.1
    }
}

TEST(RuntimeServer, KeepsItsFilesPrivate) {
    RuntimeServer server;
    EXPECT_EQ(modeOf(server.dataDir()), 0700u);
    EXPECT_EQ(modeOf(runtimeDatabase(server.dataDir())), 0600u);
    EXPECT_EQ(modeOf(server.dataDir() / "secret.key"), 0600u);
}

// The state is written before the restart and read back after it through a new session, because
// the old cookie no longer works. The owner key issued beforehand is what makes that new session
// possible.
TEST(RuntimeServer, StatePersistsAcrossARestartAndSessionsDoNot) {
    RuntimeServer server;
    std::string cookie = server.login();
    std::string key = server.issueOwnerKey(cookie);
    ASSERT_EQ(server.request("PATCH", "/jev-config", R"({"display_name":"Nova"})", jsonHeaders(cookie)).status, 200);
    ASSERT_EQ(server.request("PUT", "/llm-connectors/default",
                             R"({"provider":"jev","model":"jev-chat","api_key":"hosted-key-1"})", jsonHeaders(cookie))
                  .status,
              200);
    int apiPort = server.apiPort();

    server.restart();

    EXPECT_EQ(server.apiPort(), apiPort);
    EXPECT_EQ(server.request("GET", "/jev-config", "", jsonHeaders(cookie)).status, 401)
        << "a session ends with the server";
    // The key outlives the restart: it opens a new session, as the application does on a 401.
    cookie = server.request("POST", "/auth/session-from-key", "{}", bearerHeaders(key)).sessionCookie();
    ASSERT_FALSE(cookie.empty());
    auto config = server.request("GET", "/jev-config", "", jsonHeaders(cookie));
    ASSERT_EQ(config.status, 200);
    EXPECT_EQ(config.json()["display_name"], "Nova");
    // The sealed provider key still opens after the restart: the held-key form needs it.
    auto held = server.request("PUT", "/llm-connectors/default", R"({"provider":"jev","model":"jev-chat"})",
                               jsonHeaders(cookie));
    EXPECT_EQ(held.status, 200) << held.body;
    // The request just above left out api_key, so has_key can be true only if the key stored
    // before the restart was found again.
    EXPECT_EQ(held.json()["has_key"], true);
}

TEST(RuntimeServer, ExistingAccountIsNotReplacedByALaterEnv) {
    RuntimeServer server;
    // The server has already run once at this point, so the account exists with the first
    // password. It is stopped before the .env changes, so the new value is there when it starts
    // again.
    server.stop();
    setEnvLine(server.envFile(), "JEV_ADMIN_PASSWORD", "another password");
    server.start();

    auto login = [&](const std::string& password) {
        Json body = {{"email", server.adminEmail()}, {"password", password}};
        return server.request("POST", "/auth/login", body.dump(), jsonHeaders()).status;
    };
    EXPECT_EQ(login(server.adminPassword()), 200);
    EXPECT_EQ(login("another password"), 401);
}

TEST(RuntimeServer, RefusesAPortThatIsTaken) {
    RuntimeServer first;
    RuntimeServer::Options options;
    // With start off, the constructor doesn't launch the process, so the test can call tryStart
    // itself and look at the failure.
    options.start = false;
    options.apiPort = first.apiPort();
    RuntimeServer second(options);

    EXPECT_FALSE(second.tryStart());
    // A taken port has an exit status of its own; the other failed starts in these tests end with
    // 1.
    EXPECT_EQ(second.lastExitStatus(), 3);
    EXPECT_NE(second.logText().find("address already in use"), std::string::npos) << second.logText();
    // The failed second start must leave the first server working.
    EXPECT_EQ(first.request("GET", "/health").status, 200);
}

TEST(RuntimeServer, RefusesAStoreWrittenByANewerRuntime) {
    RuntimeServer server;
    server.stop();
    // user_version is an integer that SQLite keeps in the database file for the application's own
    // use. The first run has already created the database, and the server is stopped before the
    // number is changed.
    queryRuntimeDb(server.dataDir(), "PRAGMA user_version = 99", true);

    EXPECT_FALSE(server.tryStart());
    EXPECT_EQ(server.lastExitStatus(), 1);
    EXPECT_NE(server.logText().find("newer runtime"), std::string::npos) << server.logText();
}

TEST(RuntimeServer, FailsClearlyWithoutItsEnvFile) {
    RuntimeServer::Options options;
    options.start = false;
    RuntimeServer server(options);
    // The harness has already written the .env when the constructor returns, even with start off,
    // so it has to be removed to get the missing-file case.
    fs::remove(server.envFile());

    EXPECT_FALSE(server.tryStart());
    EXPECT_EQ(server.lastExitStatus(), 1);
    EXPECT_NE(server.logText().find("cannot read the .env file"), std::string::npos) << server.logText();
}

TEST(RuntimeServer, FilesThatAreNoRegularFilesAreRefusedAtOnce) {
    HangGuard guard(240);
    // The wait for a start that should fail at once: generous, so that only a reader that blocks (on a fifo) or
    // reads for ever (/dev/zero, a sparse giant) exceeds it.
    constexpr double kEndsWithin = 10;
    struct File {
        const char* name;
        // The path is computed by a function because each combination runs its own server with its
        // own folders. The lambdas capture nothing, which lets them convert to plain function
        // pointers.
        fs::path (*where)(const RuntimeServer&);
        const char* failure;  // the log's words for it; none: the server starts without it
    } files[] = {
        {".env", [](const RuntimeServer& s) { return s.envFile(); }, "cannot read the .env file "},
        {"secret key", [](const RuntimeServer& s) { return s.dataDir() / "secret.key"; },
         "cannot read the secret key file"},
        {"database", [](const RuntimeServer& s) { return runtimeDatabase(s.dataDir()); }, "cannot open the store in "},
        {"VERSION", [](const RuntimeServer& s) { return s.rootDir() / "runtime" / "VERSION"; }, nullptr},
    };
    // What the log says of each kind in place of the .env.
    const std::map<std::string, std::string> kEnvReasons = {
        {"fifo", "it is not a regular file"},
        {"link to /dev/zero", "it is not a regular file"},
        {"folder", "it is not a regular file"},
        {"sparse 64 GiB file", "it is larger than 1 MiB"},
        {"unix socket", "No such device or address"},
    };
    double slowest = 0;
    for (const auto& file : files) {
        for (const auto& kind : oddFileKinds()) {
            SCOPED_TRACE(std::string(file.name) + " as " + kind.name);
            RuntimeServer::Options options;
            // A version is staged so that the VERSION rows can tell the two sources apart: once
            // that file is replaced, health must report the built version and not 9.8.7.
            options.version = "9.8.7";
            RuntimeServer server(options);  // started once, so that its data exists
            server.stop();
            // The first start left a real file at this path, and it has to go before the odd one
            // can take its place.
            fs::remove_all(file.where(server));
            kind.make(file.where(server));

            const auto started = std::chrono::steady_clock::now();
            const bool up = server.tryStart();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const std::string log = server.logText();
            // VERSION is the one file the server can do without: it starts, logs that the file is
            // not used and reports the built version. These rows leave the loop early, so the
            // slowest time covers refusals only.
            if (!file.failure) {
                ASSERT_TRUE(up) << log;
                EXPECT_EQ(server.request("GET", "/health").json()["app_version"], JEV_APP_VERSION);
                EXPECT_NE(log.find("the version file " + file.where(server).string() + " is not used: "),
                          std::string::npos) << log;
                continue;
            }
            slowest = std::max(slowest, seconds);
            EXPECT_FALSE(up);
            EXPECT_EQ(server.lastExitStatus(), 1) << "it ends by itself, with an error";
            EXPECT_LT(seconds, kEndsWithin);
            EXPECT_NE(log.find(file.failure), std::string::npos) << log;
            // Only the .env rows have their reason checked word for word. The lookup uses at(),
            // which throws for a kind that is not in the map, so a new entry in oddFileKinds()
            // needs its reason added above.
            if (file.where(server) == server.envFile()) {
                EXPECT_NE(log.find("cannot read the .env file " + server.envFile().string() + ": " +
                                   kEnvReasons.at(kind.name)),
                          std::string::npos)
                    << log;
            }
        }
    }
    std::printf("[ figures  ] the slowest refusal took %.3f s\n", slowest);
}

TEST(RuntimeServer, WritesAndRemovesItsPidfile) {
    // The folder is declared before the server and so is destroyed after it, which keeps it in
    // place while the server removes its pidfile.
    TempDir scratch("jevrt-pid");
    RuntimeServer::Options options;
    options.extraArgs = {"--pidfile", (scratch.path() / "api.pid").string()};
    RuntimeServer server(options);

    EXPECT_EQ(readFile(scratch.path() / "api.pid"), std::to_string(server.pid()) + "\n");
    server.stop();
    EXPECT_EQ(server.lastExitStatus(), 0) << "SIGTERM is a clean stop";
    EXPECT_FALSE(fs::exists(scratch.path() / "api.pid"));
}

// Each request below puts at least one secret through the server: passwords, the owner key, a
// provider key, the session cookie and the UI token, both on the API and on the MCP port. The log
// is read only after the stop, so lines written during shutdown are searched too.
TEST(RuntimeServer, LogsNoSecret) {
    RuntimeServer server;
    std::string cookie = server.login();
    std::string key = server.issueOwnerKey(cookie);
    server.request("PUT", "/llm-connectors/default", R"({"provider":"openai","model":"gpt-4o","api_key":"sk-abc-123"})",
                   jsonHeaders(cookie));
    server.request("POST", "/auth/session-from-key", "{}", bearerHeaders(key));
    server.request("POST", "/auth/session-from-key", "{}", bearerHeaders(server.uiToken()));
    server.request("POST", "/auth/login", R"({"email":"admin@jev.test","password":"wrong-guess-77"})", jsonHeaders());
    server.mcpRequest("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", bearerHeaders(key));
    server.stop();

    std::string log = server.logText();
    // An empty log would pass all the searches below without proving anything.
    ASSERT_FALSE(log.empty());
    std::string cookieValue = cookie.substr(cookie.find('=') + 1);
    // The part of the key after its last underscore is searched for separately, to catch a line
    // that shows the key without its beginning. An empty entry in this list would be found at
    // position 0 and fail the test, so a blank value can't slip through.
    for (const std::string& secret : {server.adminPassword(), key, key.substr(key.rfind('_') + 1), cookieValue,
                                      std::string("sk-abc-123"), server.uiToken(), std::string("wrong-guess-77")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a secret: " << secret;
    }
}

TEST(RuntimeServer, LogsOutsideTextWithItsControlCharactersEscaped) {
    RuntimeServer server;
    // A path that decodes to terminal escapes, a tab and a NUL; and one of invalid UTF-8. (A path with a line
    // break matches no route and is not logged at all.)
    EXPECT_EQ(server.request("GET", "/%1b%5b31mred%1b%5d0;title%07%09[runtime] forged%00end").status, 404);
    EXPECT_EQ(server.request("DELETE", "/bad%ff%c2%9bbyte").status, 404);
    // A right-to-left override and an isolate would make the line read in another order than it was written.
    EXPECT_EQ(server.request("GET", "/files/%E2%80%AEfdp.exe%E2%81%A6").status, 404);
    server.stop();
    const std::string log = server.logText();
    // The path is logged decoded and then escaped: %1b%5b becomes \x1b[, %09 becomes \t and %00
    // becomes \x00. The text after the NUL must still be there, so the path is not cut short at
    // it.
    EXPECT_NE(log.find("GET /\\x1b[31mred\\x1b]0;title\\x07\\t[runtime] forged\\x00end 404"), std::string::npos) << log;
    EXPECT_NE(log.find("DELETE /bad\\xff\\xc2\\x9bbyte 404"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /files/\\u202efdp.exe\\u2066 404"), std::string::npos) << log;
    EXPECT_EQ(log.find("\u202E"), std::string::npos) << log;
    for (char c : log) {
        // char may be signed, in which case bytes from 0x80 up would be negative and the valid
        // UTF-8 in the log would fail the comparison with 0x20.
        const auto b = static_cast<unsigned char>(c);
        EXPECT_TRUE(b >= 0x20 || b == '\n') << "a control byte in the log: " << static_cast<int>(b);
        // One stray byte is enough to fail the test, so the loop ends there and doesn't report
        // every further one.
        if (b < 0x20 && b != '\n') break;
    }
}

TEST(RuntimeServer, ReadsTheEnvLikeTheApplication) {
    // Comments are skipped, a key without a value does not count, the first line with a value wins, and quote
    // characters around a value are trimmed.
    RuntimeServer::Options options;
    options.writeAdmin = false;
    // The first password line is empty and doesn't count. The next one is indented yet accepted;
    // its value is split off at the first "=", so "pass=word two" keeps its own equals sign and
    // loses only the outer quotes. "third" comes too late.
    options.extraEnvLines = {{"#JEV_ADMIN_EMAIL", "commented@jev.test"},
                             {"JEV_ADMIN_EMAIL", "'owner@jev.test'"},
                             {"JEV_ADMIN_PASSWORD", ""},
                             {"  JEV_ADMIN_PASSWORD", "\"pass=word two\""},
                             {"JEV_ADMIN_PASSWORD", "third"}};
    RuntimeServer server(options);
    auto login = [&](const std::string& email, const std::string& password) {
        Json body = {{"email", email}, {"password", password}};
        return server.request("POST", "/auth/login", body.dump(), jsonHeaders()).status;
    };
    EXPECT_EQ(login("owner@jev.test", "pass=word two"), 200);
    EXPECT_EQ(login("owner@jev.test", "third"), 401);
    EXPECT_EQ(login("commented@jev.test", "pass=word two"), 401);
}

TEST(RuntimeServer, HealthAnswersWhileOtherRequestsAreSlow) {
    RuntimeServer server;
    // Twelve requests held for 6 s each; the health answer must come while all of them are still held, whatever
    // the machine's load makes of the times.
    server.control({{"faults", {{{"path", "/jev/health"}, {"delay_ms", 6000}, {"times", 12}}}}});
    // Twelve threads increase this counter while the test reads it, so it has to be atomic.
    std::atomic<int> finished{0};
    std::vector<std::thread> slow;
    for (int i = 0; i < 12; ++i) {
        slow.emplace_back([&] {
            // The client waits up to 30 s, well beyond the 6 s hold, so these requests end with
            // the server's answer and not with a timeout.
            server.request("GET", "/jev/health", "", {}, 30);
            ++finished;
        });
    }
    // This gives the twelve requests time to reach the server. Without it, the health request
    // could arrive first and the test would show nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The 5 s limit is shorter than the hold. The check is not a fatal one because leaving the
    // test here would destroy threads that are still running, and that ends the whole program.
    EXPECT_EQ(server.request("GET", "/health", "", {}, 5).status, 200);
    EXPECT_EQ(finished.load(), 0) << "the health answer waited for a held request";
    for (auto& t : slow) t.join();
}

}  // namespace
}  // namespace jev::test
