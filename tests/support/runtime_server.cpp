/*
 * Runs jev-runtime as a child process in a temporary directory and talks to it over HTTP on
 * loopback. The constructor lays out the directories and the .env; start() spawns the program,
 * learns its ports from the first line it prints, writes them back into the .env and waits until
 * /health answers. The helpers for test control, sign-in and keys all go through request() and
 * need a started server. pid_ is above zero only while there is a child to stop, and the ports
 * outlive stop(), so that a restart can use them again.
 */
#include "support/runtime_server.h"

#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/progress_wait.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

extern char** environ;

namespace fs = std::filesystem;

namespace jev::test {

namespace {

using Clock = std::chrono::steady_clock;

// An exchange that failed carries the library's wording in error and no status from a server, so
// callers that compare the status need no case of their own for it.
HttpReply fromResult(const httplib::Result& result) {
    HttpReply reply;
    if (!result) {
        reply.error = httplib::to_string(result.error());
        return reply;
    }
    reply.status = result->status;
    reply.body = result->body;
    for (const auto& [name, value] : result->headers) reply.headers.emplace_back(name, value);
    return reply;
}

// Each request makes its own client and connection, so nothing of one carries over to the next,
// not even across a restart of the server.
HttpReply send(int port, const std::string& method, const std::string& path, const std::string& body,
               const HeaderList& headers, double timeoutSeconds) {
    httplib::Client client("127.0.0.1", port);
    // The library takes seconds and microseconds apart: 2.5 becomes 2500000, then 2 and 500000.
    auto usec = static_cast<time_t>(timeoutSeconds * 1e6);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(usec / 1000000, usec % 1000000);
    client.set_write_timeout(30, 0);
    client.set_keep_alive(false);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    for (const auto& [name, value] : headers) req.headers.emplace(name, value);
    return fromResult(client.send(req));
}

}  // namespace

std::string HttpReply::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (lowerAscii(n) == lowerAscii(name)) return v;
    }
    return {};
}

// A name may come more than once, as Set-Cookie does, and each value is kept in the order of the
// list.
std::vector<std::string> HttpReply::headerValues(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
        if (lowerAscii(n) == lowerAscii(name)) out.push_back(v);
    }
    return out;
}

// With exceptions switched off, a body that is not JSON gives a discarded value, for which
// is_object() is false.
nlohmann::json HttpReply::json() const { return nlohmann::json::parse(body, nullptr, false); }

std::string HttpReply::sessionCookie() const {
    for (const auto& value : headerValues("Set-Cookie")) {
        // Only the name and value are kept, ready to be sent back as a Cookie header:
        // "jev_session=abc; Path=/" gives "jev_session=abc".
        std::string pair = value.substr(0, value.find(';'));
        if (pair.rfind("jev_session=", 0) == 0) return pair;
    }
    return {};
}

RuntimeServer::RuntimeServer() : RuntimeServer(Options{}) {}

RuntimeServer::RuntimeServer(Options options) : options_(std::move(options)), root_(std::make_unique<TempDir>("jevrt")) {
    fs::create_directories(deployDir());
    if (options_.version) root_->write("runtime/VERSION", *options_.version + "\n");
    // Port 0 stands for not known yet; tryStart() replaces it with the port the server reports.
    apiPort_ = options_.apiPort.value_or(0);
    mcpPort_ = options_.mcpPort.value_or(0);
    writeEnv();
    // If start() throws here the destructor does not run, so it matters that tryStart() has ended
    // the child before it returns false.
    if (options_.start) start();
}

// The members are destroyed after this body, so the child has ended before the owner of its
// directory goes.
RuntimeServer::~RuntimeServer() { stop(); }

fs::path RuntimeServer::rootDir() const { return root_->path(); }
fs::path RuntimeServer::deployDir() const { return rootDir() / "runtime" / "deploy" / "domo"; }
fs::path RuntimeServer::envFile() const { return deployDir() / ".env"; }
fs::path RuntimeServer::dataDir() const { return rootDir() / "native" / "data"; }
fs::path RuntimeServer::logFile() const { return rootDir() / "runtime-server.log"; }

std::string RuntimeServer::logText() const {
    std::ifstream in(logFile(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::path RuntimeServer::binaryPath() { return fs::path(JEV_TEST_BIN_DIR) / "jev-runtime"; }

// Builds the whole text from the options and the current ports, so it has to be called again
// whenever a port changes.
void RuntimeServer::writeEnv() const {
    std::string text = "# written by the test harness\n";
    text += "JEV_DOMO_API_PORT=" + std::to_string(apiPort_) + "\n";
    text += "JEV_DOMO_MCP_PORT=" + std::to_string(mcpPort_) + "\n";
    if (options_.writeAdmin) {
        text += "JEV_ADMIN_EMAIL=" + options_.adminEmail + "\n";
        text += "JEV_ADMIN_PASSWORD=\"" + options_.adminPassword + "\"\n";
    }
    if (!options_.uiToken.empty()) text += "JEV_UI_TOKEN=" + options_.uiToken + "\n";
    for (const auto& [key, value] : options_.extraEnvLines) text += key + "=" + value + "\n";
    root_->write(fs::relative(envFile(), rootDir()), text, 0600);
}

void RuntimeServer::start() {
    if (!tryStart()) {
        throw std::runtime_error("jev-runtime did not start (exit " + std::to_string(lastExit_) + "):\n" + logText());
    }
}

bool RuntimeServer::tryStart() {
    // A server that is already running counts as started, and no second child is made.
    if (pid_ > 0) return true;
    // Ports not known yet are taken free by the server (port 0) and written back into the .env, which a
    // restart then reads.
    std::vector<std::string> args = {binaryPath().string(), "--env", envFile().string(), "--data", dataDir().string()};
    if (apiPort_ == 0) args.insert(args.end(), {"--api-port", "0"});
    if (mcpPort_ == 0) args.insert(args.end(), {"--mcp-port", "0"});
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        // The 24 characters are the whole of JEV_RUNTIME_TEST_CONTROL, so the variable ending in
        // _SECRET is left out as well. Whatever the test program itself was started with, the
        // child gets these two only from the options.
        if (std::strncmp(*e, "JEV_RUNTIME_TEST_CONTROL", 24) != 0) envStrings.emplace_back(*e);
    }
    if (options_.testControl) {
        envStrings.emplace_back("JEV_RUNTIME_TEST_CONTROL=1");
        // An empty testSecret starts the server with test control but no secret. testHeaders()
        // sends the shared secret whatever is set here.
        std::string secret = options_.testSecret.value_or(testControlSecret());
        if (!secret.empty()) envStrings.push_back("JEV_RUNTIME_TEST_CONTROL_SECRET=" + secret);
    }

    // These arrays point into args and envStrings, so neither may change until the child has been
    // spawned.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends close by themselves when the child runs the program; the copy made as its
    // standard output does not inherit that flag and stays open.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Opened for appending, so the log of an earlier run is still there after a restart.
    posix_spawn_file_actions_addopen(&actions, 2, logFile().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawn returns the error number itself, which is why rc and not errno goes into the
    // message.
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot run " + args[0] + ": " + std::strerror(rc));
    }
    // Set only once the spawn has worked, so stop() can never signal a process that was not
    // started here.
    pid_ = pid;

    // Wait for "JEV_RUNTIME_LISTENING api=<port> mcp=<port>".
    std::string seen;
    auto deadline = Clock::now() + kNoProgressLimit;  // a busy machine starts it late, never this late
    bool listening = false;
    while (Clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        // Kept at 1 or more because a negative time would make poll wait without end.
        if (::poll(&p, 1, std::max(left, 1)) <= 0) break;
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        // A read of 0 means the child has closed its output, usually by ending. It shows up here
        // because the parent's own write end was closed above; otherwise the loop would wait out
        // the whole deadline.
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        auto nl = seen.find('\n');
        // The line may come in pieces, so nothing is parsed before its end is there.
        if (nl == std::string::npos) continue;
        int api = 0, mcp = 0;
        // Only the first line is examined: if it does not yield both ports, the start has failed.
        if (std::sscanf(seen.c_str(), "JEV_RUNTIME_LISTENING api=%d mcp=%d", &api, &mcp) == 2) {
            apiPort_ = api;
            mcpPort_ = mcp;
            listening = true;
        }
        break;
    }
    ::close(out[0]);
    if (!listening) {
        // Also collects the exit status, which start() puts into its message.
        stop();
        return false;
    }
    writeEnv();
    auto healthDeadline = Clock::now() + kNoProgressLimit;
    while (Clock::now() < healthDeadline) {
        // Having ports is not enough: the start counts only when /health answers 200. Each try
        // waits at most 2 seconds for data, so one that hangs does not use up the deadline.
        if (request("GET", "/health", "", {}, 2).status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

// Asks with SIGTERM, allows five seconds, then kills. Both ways wait for the child, so no zombie
// is left and lastExit_ is set.
void RuntimeServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        // With WNOHANG the call returns 0 while the child still runs and its pid once it has ended
        // and been collected.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    // A child ended by a signal has no exit code and is recorded as -1.
    lastExit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Makes a further stop() do nothing and lets tryStart() spawn again.
    pid_ = -1;
}

void RuntimeServer::restart() {
    stop();
    start();
}

HttpReply RuntimeServer::request(const std::string& method, const std::string& path, const std::string& body,
                                 const HeaderList& headers, double timeoutSeconds) const {
    return send(apiPort_, method, path, body, headers, timeoutSeconds);
}

HttpReply RuntimeServer::mcpRequest(const std::string& method, const std::string& path, const std::string& body,
                                    const HeaderList& headers) const {
    return send(mcpPort_, method, path, body, headers, 30);
}

// Sends the bytes just as given, malformed or not, and turns the answer into the same HttpReply
// that request() returns.
HttpReply RuntimeServer::rawRequest(const std::string& bytes, double timeoutSeconds) const {
    HttpReply reply;
    RawHttpConnection connection(apiPort_);
    if (!connection.connected()) {
        reply.error = "cannot connect";
        return reply;
    }
    connection.send(bytes);  // the server may answer and close before reading everything
    auto answer = connection.read(timeoutSeconds);
    if (!answer) {
        reply.error = "no HTTP answer";
        return reply;
    }
    reply.status = answer->status;
    reply.body = answer->body;
    std::istringstream head(answer->head);
    std::string line;
    // Drops the status line, whose code has been taken over already.
    std::getline(head, line);
    while (std::getline(head, line)) {
        // getline splits at the line feed, so the carriage return is still at the end. The blank
        // line that closes the head is then empty, has no colon and is skipped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        reply.headers.emplace_back(line.substr(0, colon), value);
    }
    return reply;
}

// Made once, at the first call, and then the same for the whole test program, so each server
// started with the default can be reached with the same headers.
const std::string& RuntimeServer::testControlSecret() {
    static const std::string secret = [] {
        std::ifstream random("/dev/urandom", std::ios::binary);
        unsigned char bytes[16] = {};
        random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
        std::string hex;
        for (unsigned char b : bytes) {
            static const char* digits = "0123456789abcdef";
            // Two digits for each byte, high half first: 0xa7 gives "a7", and 16 bytes give 32
            // characters.
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return hex;
    }();
    return secret;
}

std::vector<std::pair<std::string, std::string>> RuntimeServer::testControlEnvironment() {
    // The same two variables that tryStart() sets for its own child by default under test control.
    return {{"JEV_RUNTIME_TEST_CONTROL", "1"}, {"JEV_RUNTIME_TEST_CONTROL_SECRET", testControlSecret()}};
}

HeaderList RuntimeServer::testHeaders() const {
    return {{"Content-Type", "application/json"}, {"X-Jev-Test-Control", testControlSecret()}};
}

nlohmann::json RuntimeServer::control(const nlohmann::json& control) const {
    auto reply = request("POST", "/__test__/control", control.dump(), testHeaders());
    // Throwing makes a test stop at the refused command and not later, at something that follows
    // from it.
    if (reply.status != 200) {
        throw std::runtime_error("test control refused (" + std::to_string(reply.status) + "): " + reply.body);
    }
    return reply.json();
}

nlohmann::json RuntimeServer::requests() const {
    auto reply = request("GET", "/__test__/requests", "", testHeaders());
    if (reply.status != 200) throw std::runtime_error("no request record (" + std::to_string(reply.status) + ")");
    return reply.json()["requests"];
}

std::string RuntimeServer::login() const {
    nlohmann::json body = {{"email", adminEmail()}, {"password", adminPassword()}};
    auto reply = request("POST", "/auth/login", body.dump(), {{"Content-Type", "application/json"}});
    std::string cookie = reply.sessionCookie();
    // A 200 without the session cookie counts as a failure too, so the returned string is never
    // empty.
    if (reply.status != 200 || cookie.empty()) {
        throw std::runtime_error("sign-in failed (" + std::to_string(reply.status) + "): " + reply.body);
    }
    return cookie;
}

void RuntimeServer::keepRecoveryKey() const {
    const HeaderList headers = {{"Cookie", login()}, {"Content-Type", "application/json"}};
    // The order counts: the key is requested first and reported as saved second, both in the same
    // session.
    for (const char* path : {"/jev/backups/recovery-key", "/jev/backups/recovery-key/saved"}) {
        const auto reply = request("POST", path, "{}", headers);
        // Integer division accepts the whole 2xx range: 204 gives 2, while 302 gives 3 and throws.
        if (reply.status / 100 != 2) throw std::runtime_error(std::string(path) + ": " + reply.body);
    }
}

std::string RuntimeServer::issueOwnerKey(const std::string& cookie) const { return issueToolKey(cookie, "domo-jev-app"); }

std::string RuntimeServer::issueToolKey(const std::string& cookie, const std::string& surface) const {
    nlohmann::json body = {{"mode", "full"}, {"label", "Jev MCP"}, {"surface", surface}};
    auto reply = request("POST", "/users/me/mcp-key", body.dump(),
                         {{"Content-Type", "application/json"}, {"Cookie", cookie}});
    auto json = reply.json();
    // The checks run from left to right, so a body that is not a JSON object is turned away before
    // api_key is looked up in it.
    if (reply.status / 100 != 2 || !json.is_object() || !json.contains("api_key") || !json["api_key"].is_string()) {
        throw std::runtime_error("no key (" + std::to_string(reply.status) + "): " + reply.body);
    }
    return json["api_key"].get<std::string>();
}

}  // namespace jev::test
