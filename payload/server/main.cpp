// jev-runtime: the local runtime server. Started by the runtime scripts as
//   jev-runtime --env <deploy>/.env --data <support>/native/data [--api-port N] [--mcp-port N] [--pidfile F]
//               [--version-file F] [--run DIR] [--logs DIR] [--ui DIR]
// It reads its ports, administrator account, UI token and session limits (JEV_SESSION_IDLE_SECONDS,
// JEV_SESSION_MAX_SECONDS) from the .env, keeps its store in the data folder and listens on 127.0.0.1 only.
// It serves the web UI from the folder "ui" beside the program (or --ui DIR; see ui_routes.h).
// With port 0 it takes a free port. Once both listeners are bound it prints
//   JEV_RUNTIME_LISTENING api=<port> mcp=<port>
// on stdout. SIGTERM or SIGINT stop it cleanly. Log lines go to stderr.
// It then starts its helper processes (see supervisor.h) with their pidfiles in the run folder and their logs in
// the logs folder (by default "run" and "logs" beside the data folder). A helper is this program run as
//   jev-runtime --child <name> --run <folder> --parent <pid> [--fail-at-start]
// The deploy folder's restore.sh describes and restores backups with
//   jev-runtime restore <archive> (--describe | --yes --into <folder>)
// (backup_archive.h).
// The tools that start their MCP server as a program run it as
//   jev-runtime --mcp-stdio
// which relays standard input and output to the MCP endpoint (see mcp_stdio.h).
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth.h"
#include "backup_archive.h"
#include "capture_routes.h"
#include "env_file.h"
#include "http_listener.h"
#include "mcp.h"
#include "mcp_stdio.h"
#include "mcp_tools.h"
#include "setup_finish_routes.h"
#include "routes.h"
#include "secrets.h"
#include "store.h"
#include "supervisor.h"
#include "test_control.h"
#include "util.h"

#ifndef JEV_RUNTIME_VERSION
#define JEV_RUNTIME_VERSION "0.0.0"
#endif

namespace fs = std::filesystem;
using namespace jev::runtime;

namespace {

constexpr int kDefaultApiPort = 8111;
constexpr int kDefaultMcpPort = 8211;
// How long a session lasts unused, and at most (.env JEV_SESSION_IDLE_SECONDS, JEV_SESSION_MAX_SECONDS). The
// application's resident sign-in makes a new one whenever a session has ended.
constexpr std::int64_t kDefaultSessionIdleSeconds = 7 * 24 * 3600;
constexpr std::int64_t kDefaultSessionMaxSeconds = 30 * 24 * 3600;
// The test switch stays off with a shorter secret.
constexpr std::size_t kMinTestControlSecret = 16;

struct Options {
    fs::path envFile;
    fs::path dataDir;
    std::optional<int> apiPort;
    std::optional<int> mcpPort;
    std::optional<fs::path> pidFile;
    std::optional<fs::path> versionFile;
    std::optional<fs::path> runDir;
    std::optional<fs::path> logDir;
    std::optional<fs::path> uiDir;
};

// The helper processes the server supervises.
const std::vector<std::string> kHelperNames = {"worker", "scheduler"};
constexpr int kDefaultMaxRestarts = 5;

void usage() {
    std::fprintf(stderr,
                 "usage: jev-runtime --env <deploy>/.env --data <folder> [--api-port N] [--mcp-port N] "
                 "[--pidfile FILE] [--version-file FILE] [--run DIR] [--logs DIR] [--ui DIR]\n");
}

std::optional<int> parsePort(const std::string& text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > 65535) return std::nullopt;
    return v;
}

std::optional<Options> parseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> value;
        if (arg == "--env" && (value = next())) {
            o.envFile = *value;
        } else if (arg == "--data" && (value = next())) {
            o.dataDir = *value;
        } else if ((arg == "--api-port" || arg == "--mcp-port") && (value = next())) {
            auto port = parsePort(*value);
            if (!port) {
                std::fprintf(stderr, "jev-runtime: %s needs a port number from 0 to 65535\n", arg.c_str());
                return std::nullopt;
            }
            (arg == "--api-port" ? o.apiPort : o.mcpPort) = port;
        } else if (arg == "--pidfile" && (value = next())) {
            o.pidFile = fs::path(*value);
        } else if (arg == "--version-file" && (value = next())) {
            o.versionFile = fs::path(*value);
        } else if (arg == "--run" && (value = next())) {
            o.runDir = fs::path(*value);
        } else if (arg == "--logs" && (value = next())) {
            o.logDir = fs::path(*value);
        } else if (arg == "--ui" && (value = next())) {
            o.uiDir = fs::path(*value);
        } else {
            std::fprintf(stderr, "jev-runtime: unknown or incomplete argument: %s\n", arg.c_str());
            return std::nullopt;
        }
    }
    if (o.envFile.empty() || o.dataDir.empty()) return std::nullopt;
    return o;
}

// The VERSION file holds one short line.
constexpr std::size_t kMaxVersionFileBytes = 4096;

// The file's text without surrounding white space; none when it is missing, empty or not usable (said in the log).
std::optional<std::string> readTrimmed(const fs::path& file) {
    FileText read = readRegularFile(file, kMaxVersionFileBytes);
    if (!read.text) {
        if (read.openErrno != ENOENT)
            logLine("the version file " + file.string() + " is not used: " + read.error);
        return std::nullopt;
    }
    const std::string& s = *read.text;
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return std::nullopt;
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The version the runtime reports: the staged VERSION file (<runtime>/VERSION beside deploy/, the .env's
// folder being <runtime>/deploy/domo), else the version this binary was built as.
std::string runtimeVersion(const Options& o) {
    fs::path file = o.versionFile ? *o.versionFile
                                  : fs::absolute(o.envFile).parent_path().parent_path().parent_path() / "VERSION";
    if (auto v = readTrimmed(file)) return *v;
    return JEV_RUNTIME_VERSION;
}

// A whole number of seconds from the .env, at least 1; the default (with a log line) for anything else.
std::int64_t envSeconds(const EnvFile& env, const char* key, std::int64_t fallback) {
    auto text = env.nonEmpty(key);
    if (!text) return fallback;
    if (text->size() <= 12 && std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t v = std::stoll(*text);
        if (v >= 1) return v;
    }
    logLine(std::string(key) + " in the .env is not a whole number of seconds; using " + std::to_string(fallback));
    return fallback;
}

// A helper process: "--child <name> --run <folder> --parent <pid> [--fail-at-start]".
int childMain(int argc, char** argv) {
    std::string name;
    fs::path runDir;
    long parent = 0;
    bool failAtStart = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--child" && hasValue) {
            name = argv[++i];
        } else if (arg == "--run" && hasValue) {
            runDir = argv[++i];
        } else if (arg == "--parent" && hasValue) {
            parent = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--fail-at-start") {
            failAtStart = true;
        } else {
            std::fprintf(stderr, "jev-runtime: unknown or incomplete argument: %s\n", arg.c_str());
            return 2;
        }
    }
    if (name.empty() || runDir.empty() || parent <= 0) return 2;
    return runChild(name, runDir, static_cast<pid_t>(parent), failAtStart);
}

std::vector<std::string> commaList(const char* text) {
    std::vector<std::string> out;
    std::stringstream ss(text ? text : "");
    std::string item;
    while (std::getline(ss, item, ',')) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--child") return childMain(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "restore") return restoreCommandMain(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--mcp-stdio") return runMcpStdio(std::cin, std::cout, std::cerr);
    auto options = parseArgs(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    ::umask(077);
    std::signal(SIGPIPE, SIG_IGN);
    // Signals are taken by sigwait below; every thread started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigaddset(&stopSignals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string envError;
    auto env = EnvFile::load(options->envFile, &envError);
    if (!env) {
        logLine("cannot read the .env file " + options->envFile.string() + ": " + envError);
        return 1;
    }
    auto envPort = [&](const char* key, int fallback) -> std::optional<int> {
        auto v = env->nonEmpty(key);
        if (!v) return fallback;
        return parsePort(*v);
    };
    std::optional<int> apiPort = options->apiPort ? options->apiPort : envPort("JEV_DOMO_API_PORT", kDefaultApiPort);
    std::optional<int> mcpPort = options->mcpPort ? options->mcpPort : envPort("JEV_DOMO_MCP_PORT", kDefaultMcpPort);
    if (!apiPort || !mcpPort) {
        logLine("the .env holds a port that is not a number from 0 to 65535");
        return 1;
    }

    std::string error;
    auto store = Store::open(options->dataDir, &error);
    if (!store) {
        logLine("cannot open the store in " + options->dataDir.string() + ": " + error);
        return 1;
    }
    auto secrets = SecretBox::open(options->dataDir / "secret.key", &error);
    if (!secrets) {
        logLine(error);
        return 1;
    }
    Store::SessionLimits sessions{envSeconds(*env, "JEV_SESSION_IDLE_SECONDS", kDefaultSessionIdleSeconds),
                                  envSeconds(*env, "JEV_SESSION_MAX_SECONDS", kDefaultSessionMaxSeconds)};
    Auth auth(*store, env->nonEmpty("JEV_UI_TOKEN").value_or(""), sessions);
    auth.seedAccount(env->nonEmpty("JEV_ADMIN_EMAIL"), env->nonEmpty("JEV_ADMIN_PASSWORD"));

    // The tests' switch opens /__test__/ (and the switches below) only together with a secret that every
    // test-control request presents: anyone on this computer can reach the port.
    const char* testSwitch = std::getenv("JEV_RUNTIME_TEST_CONTROL");
    const char* testSecret = std::getenv("JEV_RUNTIME_TEST_CONTROL_SECRET");
    std::unique_ptr<TestControl> control;
    if (testSwitch && std::string(testSwitch) == "1") {
        if (testSecret && std::strlen(testSecret) >= kMinTestControlSecret) {
            control = std::make_unique<TestControl>();
            logLine("test control is on");
        } else {
            logLine("test control stays off: JEV_RUNTIME_TEST_CONTROL_SECRET must hold at least " +
                    std::to_string(kMinTestControlSecret) + " characters");
        }
    }

    Supervisor::Options helpers;
    std::error_code ec;
    helpers.program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) helpers.program = fs::absolute(argv[0]);
    const fs::path native = fs::absolute(options->dataDir).parent_path();
    helpers.runDir = options->runDir ? *options->runDir : native / "run";
    helpers.logDir = options->logDir ? *options->logDir : native / "logs";
    helpers.names = kHelperNames;
    helpers.maxRestarts = kDefaultMaxRestarts;
    if (control) {
        // Test switches: how often a helper is restarted, and helpers that fail before they are up.
        if (const char* max = std::getenv("JEV_RUNTIME_MAX_RESTARTS"); max && *max)
            helpers.maxRestarts = std::max(0, std::atoi(max));
        helpers.failAtStart = commaList(std::getenv("JEV_RUNTIME_CHILD_FAIL"));
    }
    Supervisor supervisor(helpers);

    std::string version = runtimeVersion(*options);
    ApiSettings settings;
    settings.version = version;
    settings.defaultDisplayName = env->nonEmpty("JEV_DISPLAY_NAME").value_or("Jev");
    settings.pid = static_cast<int>(::getpid());
    settings.startedAt = epochNow();
    settings.processes = [&supervisor] { return supervisor.processes(); };
    if (control) settings.testControlSecret = testSecret;
    // The web UI's files sit beside the program in ui/ (the build and the bundle put them there).
    settings.envFile = options->envFile;
    settings.uiDir = options->uiDir ? *options->uiDir : helpers.program.parent_path() / "ui";
    Api api(*store, auth, *secrets, control.get(), settings);
    McpTools tools(*store);
    Mcp mcp(auth, tools, version);
    // Every call with a live key marks its tool's session as live.
    mcp.observeCalls([&store](const ApiKeyRow& key) { noteMcpPresence(*store, key); });
    httplib::Server apiServer, mcpServer;
    api.install(apiServer);
    mcp.install(mcpServer);
    // Password checks run on two threads of their own: a flood of sign-ins takes at most two cores and
    // never the threads that answer everything else; addresses with fewer failed sign-ins go first.
    ListenerLane signInLane{kSignInMethod, kSignInPath, 2, 64,
                            [&api](const std::string& address) { return api.signInFailures(address); }};
    ListenerLimits apiLimits;
    apiLimits.largeBodies = apiLargeBodies();
    // Both listeners check a request's credentials from its head, before they read its body.
    HttpListener apiListener(apiServer, "api", apiLimits, {signInLane},
                             [&api](const RequestHead& head) { return api.admit(head); });
    ListenerLimits mcpLimits;
    mcpLimits.workers = 8;
    mcpLimits.maxConnections = 128;
    mcpLimits.largeBodies = {{"POST", "/mcp", kMcpBodyBytes}};
    HttpListener mcpListener(mcpServer, "mcp", mcpLimits, {}, [&mcp](const RequestHead& head) { return mcp.admit(head); });

    int boundApi = apiListener.bind(*apiPort);
    if (boundApi < 0) {
        int err = errno;
        logLine("cannot listen on 127.0.0.1:" + std::to_string(*apiPort) +
                (err == EADDRINUSE ? ": address already in use" : ""));
        return 3;
    }
    int boundMcp = mcpListener.bind(*mcpPort);
    if (boundMcp < 0) {
        int err = errno;
        logLine("cannot listen on 127.0.0.1:" + std::to_string(*mcpPort) +
                (err == EADDRINUSE ? ": address already in use" : ""));
        return 3;
    }
    if (options->pidFile && !writePidFile(*options->pidFile)) {
        logLine("cannot write the pidfile " + options->pidFile->string());
        return 1;
    }

    std::atomic<bool> stopping{false};
    auto serve = [&](HttpListener& listener, const char* name) {
        listener.run();
        if (!stopping.load()) {
            logLine(std::string(name) + " listener ended unexpectedly");
            ::kill(::getpid(), SIGUSR2);
        }
    };
    std::thread apiThread(serve, std::ref(apiListener), "api");
    std::thread mcpThread(serve, std::ref(mcpListener), "mcp");
    supervisor.start();

    std::printf("JEV_RUNTIME_LISTENING api=%d mcp=%d\n", boundApi, boundMcp);
    std::fflush(stdout);
    logLine("version " + version + " listening on 127.0.0.1:" + std::to_string(boundApi) + " (api) and 127.0.0.1:" +
            std::to_string(boundMcp) + " (mcp)");

    int signal = 0;
    sigwait(&stopSignals, &signal);
    stopping = true;
    logLine(signal == SIGUSR2 ? "stopping after a listener failed" : "stopping");
    supervisor.stop();
    apiListener.stop();
    mcpListener.stop();
    apiThread.join();
    mcpThread.join();
    if (options->pidFile) ::unlink(options->pidFile->c_str());
    logLine("stopped");
    return signal == SIGUSR2 ? 1 : 0;
}
