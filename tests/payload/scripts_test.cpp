// The runtime's scripts run for real with /bin/bash on a staged copy of the built payload in a temporary
// support folder (the runtime folder a link into store.noindex, as staging leaves it), on free ports.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "payload_helpers.h"
#include "platform/process_runner.h"
#include "support/loopback_port.h"
#include "support/odd_files.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "updates/update_progress.h"
#include "support/test_paths.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs install.sh, uninstall.sh and restore.sh as child processes on a support folder made for
// each test, then judges them by exit code, printed lines, files left on disk and HTTP answers.
// The fixture stages the payload, picks two ports and passes settings through the environment.
// Servers outlive the script that started them, so tests find them again through /proc, and the
// teardown ends them before the folder goes. The free functions read files, markers and replies,
// mostly turning a failure into an empty or zero value that the checks compare.
unsigned modeOf(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0;
    // The mask drops the file type bits, so a regular file with mode 0100600 compares equal to
    // 0600.
    return st.st_mode & 0777;
}

// A final newline adds no empty line: "a\nb\n" gives two lines, so back() is the last printed
// line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The value of KEY in a .env (first line), or "".
std::string envLine(const fs::path& env, const std::string& key) {
    for (const auto& line : linesOf(readText(env))) {
        // Matching KEY= at position 0 skips comments and longer keys that merely begin with this
        // one. The rest is taken as written, so KEY=a=b gives "a=b".
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

// Holds a loopback port with a listening socket while it lives.
class PortHolder {
public:
    explicit PortHolder(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // SO_REUSEADDR lets the bind succeed while old connections of the port are still in
        // TIME_WAIT.
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // Binding alone is not enough: on Linux another socket with SO_REUSEADDR could still bind
        // the port until this one listens.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) {
            throw std::runtime_error("cannot hold the port");
        }
    }
    ~PortHolder() { ::close(fd_); }

private:
    int fd_ = -1;
};

// Returns 0 when no answer came at all, which tells a stopped server from one that refuses. Any
// method other than POST is sent as a GET, and its body is dropped.
int httpStatus(int port, const std::string& method, const std::string& path, const std::string& body = "",
               const std::string& cookie = "", std::string* setCookie = nullptr) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(5, 0);
    httplib::Headers headers;
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    httplib::Result result = method == "POST" ? client.Post(path, headers, body, "application/json")
                                              : client.Get(path, headers);
    if (!result) return 0;
    if (setCookie) {
        // Keeps only the name=value pair that a Cookie header takes: "sid=abc; HttpOnly" becomes
        // "sid=abc". Without the header the result is empty.
        std::string value = result->get_header_value("Set-Cookie");
        *setCookie = value.substr(0, value.find(';'));
    }
    return result->status;
}

// A cookie passed in is overwritten by any answer, even a refusal, and left alone only when there
// is none.
int signIn(int port, const std::string& email, const std::string& password, std::string* cookie = nullptr) {
    nlohmann::json body{{"email", email}, {"password", password}};
    return httpStatus(port, "POST", "/auth/login", body.dump(), "", cookie);
}

// A zombie counts as dead: it has ended and holds no port, though its /proc entry stays until its
// parent reaps it.
bool processAlive(pid_t pid) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    // The process name stands in parentheses and may itself hold spaces or parentheses, so the
    // last ") " is searched. In "12 (a) b) S 1" the state is the S after it.
    auto close = stat.rfind(") ");
    return close != std::string::npos && stat[close + 2] != 'Z';
}

// The paths are initialised in the order they are declared, each from an earlier one, so moving a
// member above the one it uses would read an unset path.
class Scripts : public ::testing::Test {
protected:
    TempDir root{"jevscripts"};
    fs::path support = root / "support";
    // The real place of the payload. The deploy path below reaches the same files through the
    // runtime link.
    fs::path realRuntime = support / "store.noindex" / "runtime";
    fs::path deploy = support / "runtime" / "deploy" / "domo";
    fs::path env = deploy / ".env";
    fs::path native = support / "native";
    fs::path pidfile = native / "run" / "jev-runtime.pid";
    int apiPort = unusedLoopbackPort();
    int mcpPort = unusedLoopbackPort();

    void SetUp() override {
        fs::path payload = fs::path(JEV_TEST_RESOURCES_DIR) / "jev-template";
        ASSERT_TRUE(fs::exists(payload / "deploy" / "domo" / "install.sh")) << "the payload is not built";
        // Only the parent is made here; the recursive copy creates the runtime folder itself.
        fs::create_directories(realRuntime.parent_path());
        fs::copy(payload, realRuntime, fs::copy_options::recursive);
        // The link's target is relative, so it is resolved from the support folder and leads to
        // realRuntime.
        fs::create_directory_symlink("store.noindex/runtime", support / "runtime");
    }

    // Every server still running on this support folder is ended: the pidfile's first, then any other found
    // by its data folder on the command line.
    void TearDown() override {
        for (pid_t pid : serverPids()) ::kill(pid, SIGTERM);
        // Servers get up to five seconds to end on SIGTERM. The list is then read again, so
        // SIGKILL goes only to those still alive.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!serverPids().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        for (pid_t pid : serverPids()) ::kill(pid, SIGKILL);
    }

    std::vector<pid_t> serverPids() const {
        std::vector<pid_t> pids;
        // Compared as plain text with the server's --data argument. Each test has its own
        // temporary folder, so servers of other tests do not match.
        std::string wanted = (native / "data").string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::string name = entry.path().filename();
            // Only process folders have names made of digits alone, which also keeps std::stoi
            // below from throwing.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string cmdline = readText(entry.path() / "cmdline");
            std::vector<std::string> args;
            // The kernel separates the arguments with NUL bytes, so "a\0--data\0/x\0" gives three.
            // A last argument without its NUL runs to the end of the text.
            for (std::size_t at = 0; at < cmdline.size();) {
                auto end = cmdline.find('\0', at);
                args.push_back(cmdline.substr(at, end - at));
                at = end == std::string::npos ? cmdline.size() : end + 1;
            }
            // Kernel threads and zombies have an empty command line, so args[0] may be read only
            // after this check.
            if (args.empty() || fs::path(args[0]).filename() != "jev-runtime") continue;
            // Stopping one short of the end means a --data without a value is never read past the
            // list.
            for (std::size_t i = 1; i + 1 < args.size(); ++i) {
                if (args[i] == "--data" && args[i + 1] == wanted && processAlive(std::stoi(name))) {
                    pids.push_back(std::stoi(name));
                }
            }
        }
        return pids;
    }

    // The variables a test steers; everything else is the test process's environment without the account
    // and the runtime's test switch.
    std::map<std::string, std::string> baseEnv() const {
        return {{"JEV_DOMO_API_PORT", std::to_string(apiPort)},
                {"JEV_DOMO_MCP_PORT", std::to_string(mcpPort)},
                {"JEV_ADMIN_EMAIL", "owner@jev.test"},
                {"JEV_ADMIN_PASSWORD", "first typed password"},
                {"JEV_APP_VERSION", "1.2.3"}};
    }

    // Runs one script with bash and waits for it. The env parameter hides the fixture's .env path
    // of the same name. An empty folder means the deploy folder reached through the link.
    ProcResult run(const std::string& script, std::vector<std::string> args = {},
                   std::map<std::string, std::string> env = {}, std::vector<std::string> unset = {},
                   const fs::path& folder = {}, bool killGroupAfterExit = false) {
        ProcSpec spec;
        spec.exe = "/bin/bash";
        fs::path dir = folder.empty() ? deploy : folder;
        spec.args = {(dir / script).string()};
        spec.args.insert(spec.args.end(), args.begin(), args.end());
        spec.cwd = dir;
        spec.env = std::move(env);
        // Settings inherited from the test process are removed, so a script sees only what the
        // test passes.
        spec.unsetEnv = {"JEV_ADMIN_EMAIL", "JEV_ADMIN_PASSWORD", "JEV_DOMO_API_PORT", "JEV_DOMO_MCP_PORT",
                         "JEV_APP_VERSION", "JEV_RUNTIME_TEST_CONTROL", "JEV_RUNTIME_TEST_CONTROL_SECRET",
                         "JEV_DOMO_SUPPORT_DIR"};
        for (auto& name : unset) spec.unsetEnv.push_back(name);
        // A name the caller sets is taken off the removal list, so that it is not both set and
        // unset.
        for (const auto& [name, value] : spec.env) std::erase(spec.unsetEnv, name);
        spec.timeoutSeconds = 120;
        spec.killGroupAfterExit = killGroupAfterExit;
        return systemProcessRunner().runSync(spec);
    }

    // Values in extra replace those of baseEnv under the same name; the others stay.
    ProcResult install(std::map<std::string, std::string> extra = {}) {
        auto env = baseEnv();
        for (auto& [k, v] : extra) env[k] = v;
        return run("install.sh", {}, env);
    }

    int health() const { return httpStatus(apiPort, "GET", "/health"); }
};

// The last line that names a failure marker ("JEV_NAME: ..."), or "".
std::string lastMarkerLine(const std::string& output) {
    std::string found;
    for (const auto& line : linesOf(output)) {
        auto colon = line.find(':');
        // Only capitals and underscores may stand before the first colon. "JEV_NOTE Ready: yes" is
        // therefore no failure marker, because its first other character is the space.
        if (line.rfind("JEV_", 0) == 0 && colon != std::string::npos &&
            line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == colon) {
            found = line;
        }
    }
    return found;
}

TEST_F(Scripts, FirstInstallWritesPrivateSettingsStartsTheServerAndAnUpdateKeepsDataAndAccount) {
    ProcResult first = install();
    ASSERT_EQ(first.exitCode, 0) << first.output;

    // Settings: private, the given ports, native mode, a UI token, the account as passed.
    EXPECT_EQ(modeOf(env), 0600u);
    EXPECT_EQ(envLine(env, "JEV_DOMO_API_PORT"), std::to_string(apiPort));
    EXPECT_EQ(envLine(env, "JEV_DOMO_MCP_PORT"), std::to_string(mcpPort));
    EXPECT_EQ(envLine(env, "JEV_DOMO_RUNTIME"), "native");
    std::string uiToken = envLine(env, "JEV_UI_TOKEN");
    EXPECT_GE(uiToken.size(), 32u);
    EXPECT_EQ(envLine(env, "JEV_ADMIN_EMAIL"), "owner@jev.test");
    EXPECT_EQ(envLine(env, "JEV_ADMIN_PASSWORD"), "first typed password");
    // The output is searched for both secrets, since whatever a script prints can end up in a log.
    EXPECT_EQ(first.output.find("first typed password"), std::string::npos) << "a secret was printed";
    EXPECT_EQ(first.output.find(uiToken), std::string::npos) << "a secret was printed";

    // Progress in the application's marker grammar: every marker line parses, the steps come in order.
    std::vector<int> stages;
    int markers = 0;
    for (const auto& line : linesOf(first.output)) {
        auto event = UpdateProgress::event(line);
        if (line.rfind("JEV_STAGE ", 0) == 0 || line.rfind("JEV_NOTE ", 0) == 0 ||
            line.rfind("JEV_PROGRESS ", 0) == 0) {
            ASSERT_TRUE(event.has_value()) << line;
            ++markers;
        }
        // Only stage events are collected; notes and progress lines may come between them without
        // disturbing the order checked below.
        if (event && event->kind == UpdateProgress::Event::Kind::stage) stages.push_back(event->stage);
    }
    EXPECT_EQ(stages, (std::vector<int>{0, 1, 2}));
    EXPECT_GT(markers, 3);
    EXPECT_EQ(lastMarkerLine(first.output), "");

    // The server answers, lives under <support>/native (not under store.noindex), and survives the script.
    EXPECT_EQ(health(), 200);
    EXPECT_TRUE(fs::exists(native / "data"));
    EXPECT_TRUE(fs::exists(native / "logs" / "jev-runtime.log"));
    // The script was reached through the link. Had it resolved the link first, its data would have
    // landed under store.noindex.
    EXPECT_FALSE(fs::exists(support / "store.noindex" / "native"));
    ASSERT_EQ(serverPids().size(), 1u);
    // std::stoi stops at the first character that is no digit, so a newline after the pid does no
    // harm.
    EXPECT_EQ(std::stoi(readText(pidfile)), serverPids()[0]);
    EXPECT_EQ(readText(support / ".installed-version"), "1.2.3\n");

    std::string cookie;
    ASSERT_EQ(signIn(apiPort, "owner@jev.test", "first typed password", &cookie), 200);
    ASSERT_FALSE(cookie.empty());
    // Kept to show below that the update replaced the process and did not leave the old one
    // serving.
    pid_t before = serverPids()[0];

    // The update: another typed password changes nothing of the account; the data survives the restart of the
    // server, its sessions do not (the application signs in again).
    ProcResult update = install({{"JEV_ADMIN_PASSWORD", "another password"}, {"JEV_APP_VERSION", "1.2.4"}});
    ASSERT_EQ(update.exitCode, 0) << update.output;
    ASSERT_EQ(serverPids().size(), 1u);
    EXPECT_NE(serverPids()[0], before);
    EXPECT_EQ(envLine(env, "JEV_ADMIN_PASSWORD"), "first typed password");
    EXPECT_EQ(envLine(env, "JEV_UI_TOKEN"), uiToken);
    EXPECT_EQ(modeOf(env), 0600u);
    // The cookie from before the update is refused, and the sign-in below overwrites it with a
    // fresh one for the same request.
    EXPECT_EQ(httpStatus(apiPort, "GET", "/jev/state?scope=all", "", cookie), 401);
    EXPECT_EQ(signIn(apiPort, "owner@jev.test", "another password"), 401);
    EXPECT_EQ(signIn(apiPort, "owner@jev.test", "first typed password", &cookie), 200);
    EXPECT_EQ(httpStatus(apiPort, "GET", "/jev/state?scope=all", "", cookie), 200);
    // The row is counted in the data folder itself: a second account would not show in the
    // sign-ins above.
    EXPECT_EQ(countRuntimeRows(native / "data", "account"), 1);
    EXPECT_EQ(readText(support / ".installed-version"), "1.2.4\n");
}

TEST_F(Scripts, AnExistingEnvKeepsItsAccountAndGainsOnlyWhatItLacks) {
    fs::create_directories(deploy);
    {
        std::ofstream out(env);
        out << "# written by hand\nJEV_DOMO_API_PORT=" << apiPort << "\nJEV_DOMO_MCP_PORT=" << mcpPort
            << "\nJEV_ADMIN_EMAIL=kept@jev.test\nCUSTOM_KEY=stays\n";
    }
    // Called without baseEnv, so the ports can come only from the file, and neither a password nor
    // a version is passed.
    ProcResult result = run("install.sh", {}, {{"JEV_ADMIN_EMAIL", "other@jev.test"}});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::string text = readText(env);
    EXPECT_EQ(text.rfind("# written by hand\n", 0), 0u) << text;
    EXPECT_NE(text.find("CUSTOM_KEY=stays\n"), std::string::npos);
    EXPECT_EQ(envLine(env, "JEV_ADMIN_EMAIL"), "kept@jev.test");
    EXPECT_EQ(text.find("other@jev.test"), std::string::npos);
    // No password was given: one is generated, kept private, and signs in.
    std::string generated = envLine(env, "JEV_ADMIN_PASSWORD");
    EXPECT_GE(generated.size(), 24u);
    EXPECT_EQ(result.output.find(generated), std::string::npos);
    // The test created this file with the default mode, so the install must have narrowed it.
    EXPECT_EQ(modeOf(env), 0600u);
    EXPECT_EQ(signIn(apiPort, "kept@jev.test", generated), 200);
    // Without a version from the application nothing claims an installed version.
    EXPECT_FALSE(fs::exists(support / ".installed-version"));
}

TEST_F(Scripts, AnEnvThatIsNoRegularFileStopsTheInstallAndIsLeftAsItIs) {
    // Opening some files that are not regular, such as a FIFO without a writer, can block forever,
    // so the whole test has a time limit.
    HangGuard guard(240);
    fs::create_directories(deploy);
    for (const auto& kind : oddFileKinds()) {
        SCOPED_TRACE(kind.name);
        // The previous round's entry may be of any kind, a folder included, so it is removed
        // recursively before the next is made.
        fs::remove_all(env);
        kind.make(env);
        // Taken after the odd entry is made, so the comparison below covers only what the install
        // did.
        const std::string before = diskState(deploy);
        ProcResult result = install();
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find("install.sh: " + env.string() + " is not a regular file of at most 1 MiB"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(diskState(deploy), before);
        EXPECT_TRUE(serverPids().empty());
    }
}

TEST_F(Scripts, UninstallStopsAndKeepsDataAndPurgeWipesIt) {
    const ProcResult installed = install();
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    ASSERT_EQ(health(), 200);

    ProcResult stop = run("uninstall.sh");
    EXPECT_EQ(stop.exitCode, 0) << stop.output;
    EXPECT_TRUE(serverPids().empty());
    // Zero means that nothing answered on the port, not that a server replied with an error.
    EXPECT_EQ(health(), 0);
    EXPECT_FALSE(fs::exists(pidfile));
    EXPECT_TRUE(fs::exists(native / "data" / "jev.sqlite3"));
    EXPECT_TRUE(fs::exists(support / ".installed-version"));

    // Already stopped: still a success. --purge alone is refused and wipes nothing.
    EXPECT_EQ(run("uninstall.sh").exitCode, 0);
    // Exit code 2 marks wrong usage, apart from the 1 of a failed run.
    EXPECT_EQ(run("uninstall.sh", {"--purge"}).exitCode, 2);
    EXPECT_TRUE(fs::exists(native / "data" / "jev.sqlite3"));

    // Purge with the server running: stopped, the runtime's data gone, the settings and the payload kept.
    ASSERT_EQ(install().exitCode, 0);
    ProcResult purge = run("uninstall.sh", {"--purge", "--yes"});
    EXPECT_EQ(purge.exitCode, 0) << purge.output;
    EXPECT_TRUE(serverPids().empty());
    EXPECT_FALSE(fs::exists(native / "data"));
    EXPECT_FALSE(fs::exists(native / "logs"));
    EXPECT_FALSE(fs::exists(support / ".installed-version"));
    EXPECT_TRUE(fs::exists(env));
    EXPECT_TRUE(fs::exists(deploy / "install.sh"));

    // A fresh install afterwards creates the account again from the kept settings.
    ASSERT_EQ(install({{"JEV_ADMIN_PASSWORD", "typed after the wipe"}}).exitCode, 0);
    // The typed password loses to the one in .env, which the purge kept, although the account
    // itself is new.
    EXPECT_EQ(signIn(apiPort, "owner@jev.test", "first typed password"), 200);
}

TEST_F(Scripts, ATakenPortFailsWithItsMarkerAndLeavesNothingRunning) {
    // Held until the test ends, so the port is taken before the install starts and throughout its
    // run.
    PortHolder holder(apiPort);
    ProcResult result = install();
    EXPECT_NE(result.exitCode, 0);
    std::string marker = lastMarkerLine(result.output);
    EXPECT_EQ(marker.rfind("JEV_NATIVE_PORT_TAKEN: ", 0), 0u) << result.output;
    EXPECT_NE(marker.find(std::to_string(apiPort)), std::string::npos) << marker;
    EXPECT_TRUE(serverPids().empty());
    EXPECT_FALSE(fs::exists(support / ".installed-version"));
}

TEST_F(Scripts, TheTestSwitchReachesTheServerOnlyWithItsSecret) {
    const std::string secret = RuntimeServer::testControlSecret();
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        int status;
    } cases[] = {
        {"the switch alone", {{"JEV_RUNTIME_TEST_CONTROL", "1"}}, 404},
        {"the switch and its secret", {{"JEV_RUNTIME_TEST_CONTROL", "1"}, {"JEV_RUNTIME_TEST_CONTROL_SECRET", secret}}, 200},
        {"neither", {}, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round updates the same support folder and restarts the server. "Neither" comes
        // after the round with the secret, so it also shows that the switch is not carried over.
        ProcResult r = install(c.env);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_EQ(serverPids().size(), 1u);
        // This is the environment the process was started with, so it shows what the script passed
        // on.
        const std::string environment = readText("/proc/" + std::to_string(serverPids()[0]) + "/environ");
        EXPECT_EQ(environment.find("JEV_RUNTIME_TEST_CONTROL=1") != std::string::npos, c.status == 200);
        EXPECT_EQ(environment.find(secret) != std::string::npos, c.status == 200);
        httplib::Client client("127.0.0.1", apiPort);
        // The header carries the right secret in every round, so a 404 means the server itself has
        // no switch.
        auto reply = client.Get("/__test__/requests", httplib::Headers{{"X-Jev-Test-Control", secret}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
    }
}

TEST_F(Scripts, DockerModeChecksTheEngineAndOtherwiseRunsNatively) {
    // A PATH of the tools the scripts use and nothing else, so that no real docker is found.
    const fs::path tools = jev::test::scriptToolsFolder(root.path());
    fs::path fake = root / "fakebin";
    fs::create_directories(fake);
    struct Case {
        const char* name;
        std::optional<int> dockerInfoStatus;  // none: no docker command at all
        int exit;
        const char* lastLine;
    };
    const Case cases[] = {
        {"missing", std::nullopt, 1, "JEV_DOCKER_MISSING: "},
        {"engine down", 1, 1, "JEV_DOCKER_NOT_RUNNING: "},
        {"engine up", 0, 0, "JEV_NOTE This Jev runs natively"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(fake / "docker");
        if (c.dockerInfoStatus) {
            std::ofstream(fake / "docker") << "#!/bin/sh\n[ \"$1\" = info ] && exit " << *c.dockerInfoStatus
                                           << "\nexit 0\n";
            fs::permissions(fake / "docker", fs::perms::owner_all);
        }
        fs::create_directories(deploy);
        // Opening the stream truncates the file, so each round starts in docker mode without the
        // settings an earlier install added.
        std::ofstream(env) << "JEV_DOMO_RUNTIME=docker\nJEV_DOMO_API_PORT=" << apiPort
                           << "\nJEV_DOMO_MCP_PORT=" << mcpPort << "\n";
        auto vars = baseEnv();
        // The folder with the fake command comes first. In the "missing" case it is empty, and the
        // tools folder offers no docker either.
        vars["PATH"] = fake.string() + ":" + tools.string();
        ProcResult result = run("install.sh", {}, vars);
        EXPECT_EQ(result.exitCode, c.exit) << result.output;
        auto lines = linesOf(result.output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(c.lastLine, 0), 0u) << result.output;
        // The setting stays docker even where the server was started natively.
        EXPECT_EQ(envLine(env, "JEV_DOMO_RUNTIME"), "docker");
        EXPECT_EQ(health(), c.exit == 0 ? 200 : 0);
        // Stops the server of the "engine up" round and must succeed as well where none was
        // started.
        EXPECT_EQ(run("uninstall.sh").exitCode, 0);
    }
}

TEST_F(Scripts, ConcurrentRunsWaitForTheLock) {
    // The install comes first because it creates the run folder that holds the lock file, and the
    // server that must stay up.
    ASSERT_EQ(install().exitCode, 0);
    int fd = ::open((native / "run" / "scripts.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file, so a script that opens the same path itself has to wait
    // until this descriptor lets go.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto pending = std::async(std::launch::async, [&] { return run("uninstall.sh"); });
    // A timeout is the wanted result: after 1.5 seconds the script is still waiting, and the
    // health check below shows it has stopped nothing yet.
    EXPECT_EQ(pending.wait_for(1500ms), std::future_status::timeout);
    EXPECT_EQ(health(), 200);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(pending.get().exitCode, 0);
    EXPECT_TRUE(serverPids().empty());
}

TEST_F(Scripts, ReachedThroughTheRealFolderTheScriptsFindTheSameSupportFolder) {
    fs::path real = realRuntime / "deploy" / "domo";
    // Started by the path under store.noindex, the script has to climb past that folder to find
    // the support folder.
    ProcResult result = run("install.sh", {}, baseEnv(), {}, real);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(fs::exists(native / "data"));
    EXPECT_FALSE(fs::exists(support / "store.noindex" / "native"));
    EXPECT_EQ(run("uninstall.sh").exitCode, 0);
    EXPECT_TRUE(serverPids().empty());
}

TEST_F(Scripts, TheServerOutlivesTheScriptsProcessGroup) {
    // The script's whole process group is ended once it exits; the server runs in a session of its own.
    ProcResult result = run("install.sh", {}, baseEnv(), {}, {}, true);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Gives a signal sent to the process group time to take effect; an immediate check could still
    // reach a dying server.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(health(), 200);
    ASSERT_EQ(serverPids().size(), 1u);
    // A process whose session id equals its own pid leads that session, so it is outside the
    // script's session and process group.
    EXPECT_EQ(::getsid(serverPids()[0]), serverPids()[0]);
}

// restore.sh hands the work to the runtime's restore command (its backups are tested in tests/restore): a file it
// cannot read is no describe answer, and a call without its mode is a usage error.
TEST_F(Scripts, RestoreRefusesWhatItCannotReadAndCallsWithoutAMode) {
    ProcResult result = run("restore.sh", {"backup.zip", "--describe"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("cannot read backup.zip"), std::string::npos) << result.output;
    // No brace in the output means that no JSON object was printed beside the error, which a
    // caller could take for an answer.
    EXPECT_EQ(result.output.find('{'), std::string::npos) << result.output;
    result = run("restore.sh", {"backup.zip"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.output.find("usage: restore.sh <archive> (--describe | --yes)"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace jev::test
