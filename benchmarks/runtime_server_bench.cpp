// The runtime server (jev-runtime) against a minimal cpp-httplib server with the same thread pool, both
// started here as processes of their own on free loopback ports, and the runtime server under abuse:
//
//   bench_runtime_server [--runtime <jev-runtime>] [--only burst|throughput|memory|abuse]
//                        [--seconds N] [--requests N] [--rounds N]
//
//   burst       bursts of 8 and 64 concurrent GET /jev-config, on new and on kept-alive connections: the
//               worst, p99 and p50 wait, and how often the kernel's listen queue overflowed meanwhile
//   throughput  8 kept-alive clients for N seconds (default 5): requests/s, p50, p99, server CPU per request
//   memory      the server's resident memory before and after N requests (default 1,000,000) from 8 clients
//   abuse       "/health" while 16 and 32 connections send a byte a second, while one request sends 2 M
//               header lines, and while 32 loops sign in with a wrong password (with the right password's
//               wait from the same and from another loopback address); the server's memory and CPU
//
// Built on request only: ninja bench_runtime_server; run it from <build>/bin. Every client here is a plain
// socket (tests/support/raw_http.h), so that the figures are the servers' and not a client library's.
#include <httplib.h>

#include "support/process_figures.h"
#include "support/raw_http.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs two servers as child processes and drives them with raw-socket clients from threads of this
// process, printing one table per measurement. The main path writes a throwaway deploy folder,
// spawns the runtime and then this same binary as the baseline, reads each one's port from its
// first marked line, and signs in to the runtime for a cookie. Each Server record carries the pid,
// port and cookie that the measurements need: requests go to the port, memory and CPU are read by
// pid. The burst, throughput and memory runs visit both servers in turn, the abuse run only the
// runtime. Both processes must be up and the cookie set before the first measurement.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using jev::test::cpuSeconds;
using jev::test::residentMB;

// These two go into the runtime's .env and, unescaped, into the JSON of the sign-in body, so
// neither may hold a quote or a backslash.
constexpr const char* kEmail = "admin@bench.test";
constexpr const char* kPassword = "bench password, long enough";
// The runtime's worker pool, which the baseline copies.
constexpr int kWorkerThreads = 16;

// Waits are kept as fractional microseconds throughout; the burst table divides them by 1000 for
// milliseconds.
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Reads to the end of the stream rather than by file size, which matters for /proc files, whose
// size is given as 0. A file that cannot be opened gives an empty string.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ---- Processes ------------------------------------------------------------------------------------------

struct Server {
    std::string name;
    pid_t pid = -1;
    int port = 0;
    std::string cookie;  // empty for the baseline, which checks none
};

// Runs argv with stdout on a pipe and waits for a line beginning with `marker`; answers the line.
std::optional<std::string> spawnAndWait(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                        const fs::path& logFile, const std::string& marker, pid_t& pid) {
    // Both ends are close-on-exec, so the child keeps only the copy that the dup2 action puts on
    // descriptor 1, and a server spawned later does not inherit the pipe of an earlier one.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawn wants pointers to mutable characters, hence the copies. The pointers are taken
    // only once both vectors are complete: adding a string afterwards could move the others and
    // leave the pointers dangling.
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    // The program is named by path and not looked up in PATH, so args must hold at least the path
    // of the executable.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string seen;
    auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        // The poll waits 200 ms at a time, so the 20 s deadline is still checked while the child
        // prints nothing.
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        // A read of 0 means that nobody holds the write end any more, usually because the child
        // has ended. It can be seen only because the parent closed its own copy of that end above;
        // otherwise a failed start would take the full 20 s.
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        auto at = seen.find(marker);
        // The marker alone is not enough: a read may end in the middle of the line, and "api=81"
        // could be the beginning of "api=8123". The line is taken once its newline has arrived
        // too.
        if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
            ::close(out[0]);
            return seen.substr(at, seen.find('\n', at) - at);
        }
    }
    ::close(out[0]);
    return std::nullopt;
}

std::vector<std::string> cleanEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // The 24 characters are the length of the name without "=", so every variable that begins
        // with it is left out and the children start without it. All others are passed on.
        if (std::strncmp(*e, "JEV_RUNTIME_TEST_CONTROL", 24) != 0) env.emplace_back(*e);
    }
    return env;
}

void stopProcess(Server& s) {
    // A pid of -1 given to kill would signal every process this user may signal, and 0 the whole
    // process group, so a server that was never started must stop here. The pid is set back to -1
    // at the end, which makes a second call do nothing.
    if (s.pid <= 0) return;
    ::kill(s.pid, SIGTERM);
    int status = 0;
    // Asks up to 500 times, 10 ms apart, so a server has about 5 s to shut down by itself after
    // SIGTERM.
    for (int i = 0; i < 500 && ::waitpid(s.pid, &status, WNOHANG) != s.pid; ++i) std::this_thread::sleep_for(10ms);
    ::kill(s.pid, SIGKILL);
    ::waitpid(s.pid, &status, 0);
    s.pid = -1;
}

// ---- A client that keeps its connection, as HTTP clients do -------------------------------------------

class Conn {
public:
    explicit Conn(int port, std::string fromAddress = "") : port_(port), from_(std::move(fromAddress)) {}

    // One request; with keepAlive the connection stays open for the next one, and a kept-alive connection
    // that the server has closed meanwhile is opened again once. The status, or -1.
    int request(const std::string& method, const std::string& path, const std::string& extraHeaders = "",
                const std::string& body = "", bool keepAlive = true, std::string* head = nullptr,
                double timeoutSeconds = 30) {
        // extraHeaders must be whole header lines, each with its own CRLF, since further lines are
        // appended straight after them.
        std::string headers = "Accept: application/json\r\n" + extraHeaders;
        if (!keepAlive) headers += "Connection: close\r\n";
        if (!body.empty()) headers += "Content-Type: application/json\r\n";
        const std::string text = jev::test::rawRequestText(method, path, port_, headers, body);
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Noted before open(), which may make a new connection. Only a failure on a connection
            // left from an earlier request may be the harmless race with the server closing it
            // when idle; a failure on a new one counts as the server's and is answered with -1 at
            // once.
            const bool reused = connection_ != nullptr;
            if (!open()) return -1;
            if (connection_->send(text)) {
                // The timeout is given to each read, so a second attempt begins with the full time
                // again. The server may also have seen the first attempt, so this suits only
                // requests that may be repeated.
                if (auto reply = connection_->read(timeoutSeconds)) {
                    // Dropping the connection here makes the next request open a new one. That is
                    // how the bursts on new connections work: the cost of connecting falls within
                    // their timed request.
                    if (reply->closes || !keepAlive) connection_.reset();
                    if (head) *head = reply->head;
                    return reply->status;
                }
            }
            connection_.reset();
            if (!reused) return -1;
            ++reconnects;
        }
        return -1;
    }
    bool open() {
        // A connection that could not be made is thrown away at once, so connection_ is either
        // null or was connected when last looked at here.
        if (!connection_) connection_ = std::make_unique<jev::test::RawHttpConnection>(port_, from_);
        if (!connection_->connected()) connection_.reset();
        return connection_ != nullptr;
    }
    jev::test::RawHttpConnection& connection() { return *connection_; }
    int reconnects = 0;

private:
    int port_;
    std::string from_;
    std::unique_ptr<jev::test::RawHttpConnection> connection_;
};

// Gives a whole header line with its CRLF, or nothing at all when there is no cookie, so the
// result can be passed as extraHeaders as it is.
std::string cookieHeader(const Server& s) { return s.cookie.empty() ? "" : "Cookie: " + s.cookie + "\r\n"; }

std::string loginBody(const std::string& password) {
    // The text is put together without JSON escaping, so the password given must not need any.
    return std::string("{\"email\":\"") + kEmail + "\",\"password\":\"" + password + "\"}";
}

std::optional<std::string> signIn(int port) {
    Conn c(port);
    std::string head;
    if (c.request("POST", "/auth/login", "", loginBody(kPassword), false, &head) != 200) return std::nullopt;
    auto at = head.find("jev_session=");
    if (at == std::string::npos) return std::nullopt;
    // Takes the name and value without the attributes: from "Set-Cookie: jev_session=abc; Path=/"
    // it keeps "jev_session=abc", which is the form the Cookie header needs.
    return head.substr(at, head.find(';', at) - at);
}

// ---- Measurements ---------------------------------------------------------------------------------------

struct Spread {
    // In the unit of the values given, which is microseconds for all callers here. All stay 0 when
    // there were no values.
    double p50 = 0, p99 = 0, worst = 0;
    std::size_t count = 0;
};

Spread spreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    // Picks the value at the nearest rank, without interpolating. With 800 waits, p50 is index 0.5
    // * 799 + 0.5 = 400 and p99 is index 791 (from 791.51). With few values p99 is the worst: for
    // 5 it is index 4.
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.worst = v.back();
    s.count = v.size();
    return s;
}

// The kernel's count of connections dropped because a listen queue was full.
long listenOverflows() {
    std::istringstream in(readText("/proc/net/netstat"));
    std::string names, values;
    // The file comes in pairs of lines, the names and then their values, both beginning with the
    // same prefix. The two lines are therefore read word by word in step, and the prefix is simply
    // the first pair.
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value) {
            if (name == "ListenOverflows") return std::stol(value);
        }
    }
    // Without the counter both readings are -1 and their difference is 0. The count is the
    // kernel's and not one server's, so other busy listeners on the machine would show up in it
    // too.
    return -1;
}

// `clients` threads each make `rounds` requests in lock step (every round starts together).
std::vector<double> bursts(const Server& s, int clients, int rounds, bool keepAlive, int& failures,
                           int& reconnects) {
    std::vector<std::vector<double>> waits(static_cast<std::size_t>(clients));
    std::atomic<int> failed{0}, reopened{0};
    // The barrier waits for all clients in every round, so each thread must go through all its
    // rounds even when requests fail. A thread that left early would block the others for good.
    std::barrier start(clients);
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            Conn c(s.port);
            for (int r = 0; r < rounds; ++r) {
                start.arrive_and_wait();
                auto begin = Clock::now();
                int status = c.request("GET", "/jev-config", cookieHeader(s), "", keepAlive);
                // Each thread writes only to its own vector, so no lock is needed. Failed requests
                // are recorded with their wait as well.
                waits[static_cast<std::size_t>(t)].push_back(micros(Clock::now() - begin));
                if (status != 200) ++failed;
                // The others cannot pass the barrier until the first client arrives, so its sleep
                // alone puts a gap of at least 2 ms between rounds for everyone.
                if (t == 0) std::this_thread::sleep_for(2ms);
            }
            reopened += c.reconnects;
        });
    }
    for (auto& th : threads) th.join();
    failures = failed;
    reconnects = reopened;
    std::vector<double> all;
    for (auto& w : waits) all.insert(all.end(), w.begin(), w.end());
    return all;
}

void runBursts(std::vector<Server>& servers, int rounds) {
    std::printf("\n== Bursts of GET /jev-config (%d rounds each; waits in ms) ==\n", rounds);
    std::printf("%-10s %-5s %-11s %9s %9s %9s %9s %10s %9s\n", "server", "burst", "connections", "p50", "p99",
                "worst", ">=0.5 s", "overflows", "failed");
    for (auto& s : servers) {
        // With 16 workers in each server, 8 requests fit into the pool at once, while 64 are four
        // times its size and have to queue.
        for (int burst : {8, 64}) {
            for (bool keepAlive : {false, true}) {
                long before = listenOverflows();
                int failures = 0, reconnects = 0;
                auto waits = bursts(s, burst, rounds, keepAlive, failures, reconnects);
                long overflows = listenOverflows() - before;
                auto sp = spreadOf(waits);
                // Linux repeats an unanswered connection attempt after about 1 s, so a wait over
                // 0.5 s is the mark of a connection dropped from a full listen queue rather than
                // of slow work.
                auto slow = std::count_if(waits.begin(), waits.end(), [](double us) { return us >= 500000; });
                std::printf("%-10s %-5d %-11s %9.3f %9.3f %9.3f %9ld %10ld %9d\n", s.name.c_str(), burst,
                            keepAlive ? "kept-alive" : "new", sp.p50 / 1000, sp.p99 / 1000, sp.worst / 1000,
                            static_cast<long>(slow), overflows, failures);
            }
        }
    }
}

struct Load {
    double seconds = 0;
    std::size_t requests = 0;
    int failures = 0;
    Spread spread;
    double cpuMicrosPerRequest = 0;
};

// `clients` kept-alive clients, each in a loop, until `requests` are made or `seconds` pass.
Load load(const Server& s, int clients, double seconds, std::size_t requests, bool keepWaits = true) {
    std::atomic<std::size_t> made{0};
    std::atomic<int> failed{0};
    std::vector<std::vector<double>> waits(static_cast<std::size_t>(clients));
    double cpuBefore = cpuSeconds(s.pid);
    auto begin = Clock::now();
    auto deadline = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            Conn c(s.port);
            auto& mine = waits[static_cast<std::size_t>(t)];
            // Room for about a million waits (8 MB a client), so that the vector is not moved
            // while requests are being timed.
            if (keepWaits) mine.reserve(1 << 20);
            while (true) {
                // Each client takes a number before it sends. For 1000 requests the numbers 0 to
                // 999 are sent, and each of the 8 clients then draws one more and stops, leaving
                // the counter at 1008. That is why the result reports `requests` and not the
                // counter in this mode.
                if (requests ? made.fetch_add(1) >= requests : Clock::now() >= deadline) break;
                auto t0 = Clock::now();
                if (c.request("GET", "/jev-config", cookieHeader(s)) != 200) ++failed;
                if (keepWaits) mine.push_back(micros(Clock::now() - t0));
                if (!requests) made.fetch_add(1);
            }
        });
    }
    for (auto& th : threads) th.join();
    Load l;
    // Taken after the joins, so requests that were under way at the deadline count in both the
    // time and the number, and the rate stays right.
    l.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    l.requests = requests ? requests : made.load();
    l.failures = failed;
    std::vector<double> all;
    for (auto& w : waits) all.insert(all.end(), w.begin(), w.end());
    l.spread = spreadOf(std::move(all));
    // Failed requests are in the divisor too, and the 1 guards against dividing by zero when none
    // was made.
    l.cpuMicrosPerRequest = (cpuSeconds(s.pid) - cpuBefore) * 1e6 / static_cast<double>(std::max<std::size_t>(1, l.requests));
    return l;
}

void runThroughput(std::vector<Server>& servers, double seconds) {
    std::printf("\n== Throughput: 8 kept-alive clients, GET /jev-config for %.0f s ==\n", seconds);
    std::printf("%-10s %12s %10s %10s %14s %8s\n", "server", "requests/s", "p50 us", "p99 us", "CPU us/request",
                "failed");
    for (auto& s : servers) {
        load(s, 8, 1.0, 0);  // warm up
        Load l = load(s, 8, seconds, 0);
        std::printf("%-10s %12.0f %10.0f %10.0f %14.1f %8d\n", s.name.c_str(), static_cast<double>(l.requests) / l.seconds,
                    l.spread.p50, l.spread.p99, l.cpuMicrosPerRequest, l.failures);
    }
}

void runMemory(std::vector<Server>& servers, std::size_t requests) {
    std::printf("\n== Resident memory over %zu requests from 8 kept-alive clients (MB) ==\n", requests);
    std::printf("%-10s %10s %10s %10s %10s\n", "server", "start", "after 10%", "end", "requests/s");
    for (auto& s : servers) {
        // The state at the start of this section: unless only the memory run was asked for, the
        // servers have already been through the bursts and the throughput run.
        double start = residentMB(s.pid);
        // The first tenth shows growth from warming up, the rest whether memory goes on rising.
        // With 1,000,000 requests that is 100,000 and then 900,000, and the printed rate covers
        // the second part alone. Below 10 requests the tenth is 0, which selects the timed mode
        // with 0 seconds and sends nothing.
        load(s, 8, 0, requests / 10, false);
        double tenth = residentMB(s.pid);
        Load l = load(s, 8, 0, requests - requests / 10, false);
        std::printf("%-10s %10.1f %10.1f %10.1f %10.0f\n", s.name.c_str(), start, tenth, residentMB(s.pid),
                    static_cast<double>(l.requests) / l.seconds);
    }
}

// ---- Abuse ----------------------------------------------------------------------------------------------

// Probes GET /health every 200 ms on a fresh connection while `attack` runs; answers the worst wait in
// seconds (10 when a probe got no answer within 10 s).
struct Probe {
    double worst = 0;
    int unanswered = 0;
};
Probe probeHealth(int port, std::chrono::milliseconds length) {
    Probe p;
    auto end = Clock::now() + length;
    // The length decides only when the last probe may start, so the call can last longer by one
    // probe's wait and pause.
    while (Clock::now() < end) {
        Conn c(port);
        auto t0 = Clock::now();
        int status = c.request("GET", "/health", "", "", false, nullptr, 10);
        double waited = std::chrono::duration<double>(Clock::now() - t0).count();
        if (status != 200) {
            ++p.unanswered;
            // Any status but 200 counts as 10 s, even a connection refused at once; otherwise a
            // server that fails fast would look like a quick one.
            waited = std::max(waited, 10.0);
        }
        p.worst = std::max(p.worst, waited);
        std::this_thread::sleep_for(200ms);
    }
    return p;
}

void slowClients(const Server& s, int count) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::atomic<int> cut{0};
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&] {
            jev::test::RawHttpConnection c(s.port);
            // The last header line is left open and every later byte only lengthens its value, so
            // the request is never complete and the server has to go on waiting or give up.
            std::string start = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) + "\r\nX-Slow: ";
            if (!c.send(start)) return;
            while (!stop) {
                // The second between bytes is slept in tenths, so the threads notice the stop
                // within about 100 ms.
                for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
                // A send to a connection that the server has closed may still succeed once, so a
                // cut is noticed a byte or so later, and one made just before the stop may be
                // missed.
                if (!c.send("a")) {
                    ++cut;
                    return;
                }
            }
        });
    }
    // By now each connection has sent its opening and, after its first second, one more byte, so
    // the probes meet slow clients already in place.
    std::this_thread::sleep_for(1500ms);
    Probe p = probeHealth(s.port, 6s);
    stop = true;
    for (auto& t : threads) t.join();
    std::printf("%-10s %-34s worst /health %.3f s, unanswered %d (slow connections cut by the server: %d)\n",
                s.name.c_str(), (std::to_string(count) + " connections, a byte a second").c_str(), p.worst,
                p.unanswered, cut.load());
}

void headerFlood(const Server& s) {
    double before = residentMB(s.pid);
    std::string answer = "none";
    std::thread flood([&] {
        jev::test::RawHttpConnection c(s.port);
        std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
        bool sent = c.send(head);
        std::string block;
        for (int i = 0; i < 10000; ++i) block += "a: b\r\n";
        // A block is 10,000 lines of 6 bytes, or 60,000 bytes; 200 of them make the 12,000,000
        // bytes.
        for (int i = 0; sent && i < 200; ++i) sent = c.send(block);  // 2,000,000 header lines, 12 MB
        if (sent) sent = c.send("\r\n");
        // Read even when a send failed, since a server may refuse the headers with an answer
        // before all of them have arrived.
        if (auto reply = c.read(60)) {
            answer = reply->head.substr(0, reply->head.find("\r\n"));
        } else {
            answer = sent ? "closed without an answer" : "cut off while sending";
        }
    });
    Probe p = probeHealth(s.port, 3s);
    // The answer is written by the flood thread without a lock, so it may be read only after this
    // join.
    flood.join();
    std::this_thread::sleep_for(1s);
    std::printf("%-10s %-34s worst /health %.3f s, unanswered %d; memory %.1f -> %.1f MB; answer: %s\n",
                s.name.c_str(), "2,000,000 header lines (12 MB)", p.worst, p.unanswered, before, residentMB(s.pid),
                answer.c_str());
}

void loginLoops(const Server& s, int loops) {
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < loops; ++i) {
        threads.emplace_back([&, i] {
            Conn c(s.port, "127.0.0.2");
            while (!stop) {
                int status = c.request("POST", "/auth/login", "", loginBody("wrong guess " + std::to_string(i)), true,
                                       nullptr, 60);
                if (status > 0) ++answered;
                // A failed request may return at once, and without this pause the loop would spin
                // and take processor time from the server being measured.
                if (status < 0) std::this_thread::sleep_for(10ms);
            }
        });
    }
    std::this_thread::sleep_for(1s);
    double cpu0 = cpuSeconds(s.pid);
    long answered0 = answered;
    auto t0 = Clock::now();
    Probe p = probeHealth(s.port, 4s);
    auto rightPassword = [&](const char* from) {
        Conn c(s.port, from);
        auto begin = Clock::now();
        int status = c.request("POST", "/auth/login", "", loginBody(kPassword), false, nullptr, 60);
        return std::make_pair(status, std::chrono::duration<double>(Clock::now() - begin).count());
    };
    // Both sign-ins happen while the guessing still goes on, so the stop must come after them.
    // They also fall within the elapsed time used for the CPU and the rate.
    auto same = rightPassword("127.0.0.2");
    auto other = rightPassword("127.0.0.1");
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    // 100 % is one core kept busy: 8 s of processor time within 4 s gives 200 %.
    double cpu = (cpuSeconds(s.pid) - cpu0) / elapsed * 100;
    double rate = static_cast<double>(answered - answered0) / elapsed;
    stop = true;
    for (auto& t : threads) t.join();
    std::printf("%-10s %-34s worst /health %.3f s, unanswered %d; server CPU %.0f%%; wrong guesses answered %.1f/s\n",
                s.name.c_str(), (std::to_string(loops) + " wrong-password sign-in loops").c_str(), p.worst,
                p.unanswered, cpu, rate);
    std::printf("%-10s %-34s right password from the guessers' address: %d in %.3f s; from another: %d in %.3f s\n",
                "", "", same.first, same.second, other.first, other.second);
}

void runAbuse(Server& s) {
    std::printf("\n== Abuse of %s ==\n", s.name.c_str());
    // One connection fewer than the 16 workers, exactly as many, and twice as many: if a slow
    // connection held a worker, 15 would leave one for the probes and 16 none.
    for (int count : {15, 16, 32}) slowClients(s, count);
    headerFlood(s);
    loginLoops(s, 32);
}

// ---- The baseline: a minimal cpp-httplib server with the runtime's thread pool --------------------------

int baselineServer() {
    httplib::Server server;
    // httplib takes over the queue and deletes it when the server stops listening.
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_tcp_nodelay(true);
    // The handler holds this by reference, which works because the function does not return before
    // the server has stopped listening.
    const std::string config =
        R"({"display_name":"Jev","dream_enabled":true,"dream_tier":"full","jev_type":"domo","playbooks_enabled":false})";
    server.Get("/jev-config", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(config, "application/json");
    });
    server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":"ok"})", "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::printf("BASELINE_LISTENING %d\n", port);
    // Stdout is a pipe here and so fully buffered: without the flush the line would stay in this
    // process while the parent waits for it until its deadline.
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before everything else, because the child is this same program and must not go on to
    // start servers itself.
    if (argc > 1 && std::string(argv[1]) == "--baseline-server") return baselineServer();
    // Writing to a connection that the peer has closed can raise SIGPIPE, which would end the
    // whole benchmark; ignored, the write just fails. Children inherit an ignored signal, so this
    // must precede the spawns: their stdout pipe loses its reader once the marker line is read,
    // and a later write there then fails instead of killing them.
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The link names the running binary whatever the working directory or argv[0], so the runtime
    // beside it is found and the baseline can be started from the same file.
    fs::path self = fs::read_symlink("/proc/self/exe");
    fs::path runtime = self.parent_path() / "jev-runtime";
    std::string only;
    double seconds = 5;
    std::size_t requests = 1000000;
    int rounds = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--runtime") runtime = v;
        else if (a == "--only") only = v;
        else if (a == "--seconds") seconds = std::stod(v);
        else if (a == "--requests") requests = std::stoul(v);
        else if (a == "--rounds") rounds = std::stoi(v);
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }

    // mkdtemp writes the chosen name over the X's, so this has to be an array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/jev-bench.XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    const fs::path deploy = root / "runtime" / "deploy" / "domo";
    fs::create_directories(deploy);
    // The password is quoted in the file because it contains spaces.
    std::ofstream(deploy / ".env") << "JEV_ADMIN_EMAIL=" << kEmail << "\nJEV_ADMIN_PASSWORD=\"" << kPassword
                                   << "\"\nJEV_UI_TOKEN=bench-ui-token-0123456789\n";
    fs::permissions(deploy / ".env", fs::perms::owner_read | fs::perms::owner_write);

    std::vector<Server> servers(2);
    servers[0].name = "runtime";
    servers[1].name = "baseline";
    // Port 0 lets the system choose free ports, so the marker line is the only way to learn them,
    // and both numbers have to be read from it for the start to count.
    auto line = spawnAndWait({runtime.string(), "--env", (deploy / ".env").string(), "--data",
                              (root / "native" / "data").string(), "--api-port", "0", "--mcp-port", "0"},
                             cleanEnvironment(), root / "runtime.log", "JEV_RUNTIME_LISTENING", servers[0].pid);
    int mcp = 0;
    if (!line || std::sscanf(line->c_str(), "JEV_RUNTIME_LISTENING api=%d mcp=%d", &servers[0].port, &mcp) != 2) {
        std::fprintf(stderr, "jev-runtime did not start:\n%s\n", readText(root / "runtime.log").c_str());
        return 1;
    }
    line = spawnAndWait({self.string(), "--baseline-server"}, cleanEnvironment(), root / "baseline.log",
                        "BASELINE_LISTENING", servers[1].pid);
    if (!line || std::sscanf(line->c_str(), "BASELINE_LISTENING %d", &servers[1].port) != 1) {
        std::fprintf(stderr, "the baseline server did not start\n");
        return 1;
    }
    auto cookie = signIn(servers[0].port);
    if (!cookie) {
        std::fprintf(stderr, "cannot sign in to jev-runtime\n");
        return 1;
    }
    servers[0].cookie = *cookie;
    std::printf("jev-runtime %s (pid %d, port %d); baseline pid %d, port %d; %u cores\n", runtime.c_str(),
                servers[0].pid, servers[0].port, servers[1].pid, servers[1].port, std::thread::hardware_concurrency());

    if (only.empty() || only == "burst") runBursts(servers, rounds);
    if (only.empty() || only == "throughput") runThroughput(servers, seconds);
    if (only.empty() || only == "memory") runMemory(servers, requests);
    // Last, so that whatever the abuse leaves behind in the runtime does not weigh on the
    // comparisons with the baseline.
    if (only.empty() || only == "abuse") runAbuse(servers[0]);

    for (auto& s : servers) stopProcess(s);
    std::error_code ec;
    // Removed only after both servers have been stopped, since the runtime keeps its data in this
    // folder. The error code keeps a failed removal from throwing.
    fs::remove_all(root, ec);
    return 0;
}
