// The launch sequence's guard and three-way decision, the reopen rules, the menu and the small helpers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <thread>
#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/features/page_models.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/log.h"
#include "app/persona.h"
#include "platform/app_host.h"
#include "platform/main_loop.h"
#include "platform/headless/headless.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using jev::Json;
using jev::JevDomoApp;
using jev::test::AppFixture;
using jev::test::ScopedEnv;

// The guard concerns the identifier com.jev.domo.birthrig itself and identifiers that continue it
// after a dot; "birthrigger" merely shares the letters and passes. For a rig identifier the launch
// is refused unless the rig variable is exactly "1" and both directories are non-empty. So "true"
// with both directories set is refused, while "1" with two single spaces passes.
TEST(RigGuard, RefusesRigBuildsWithoutIsolation) {
    struct Case {
        const char* bundle;
        std::optional<std::string> rig, support, home;
        bool refuses;
    } cases[] = {
        {"com.jev.domo", std::nullopt, std::nullopt, std::nullopt, false},
        {"", std::nullopt, std::nullopt, std::nullopt, false},
        {"com.jev.domo.birthrigger", std::nullopt, std::nullopt, std::nullopt, false},
        {"com.jev.domo.birthrig", std::nullopt, std::string("/s"), std::string("/h"), true},
        {"com.jev.domo.birthrig", std::string("true"), std::string("/s"), std::string("/h"), true},
        {"com.jev.domo.birthrig.two", std::string("1"), std::string("/s"), std::string(""), true},
        {"com.jev.domo.birthrig", std::string("1"), std::string(""), std::string("/h"), true},
        {"com.jev.domo.birthrig", std::string("1"), std::string(" "), std::string(" "), false},  // not trimmed
        {"com.jev.domo.birthrig.two", std::string("1"), std::string("/s"), std::string("/h"), false},
    };
    for (const auto& c : cases) {
        ScopedEnv rig("JEV_DOMO_BIRTH_RIG", c.rig);
        ScopedEnv support("JEV_DOMO_SUPPORT_DIR", c.support);
        ScopedEnv home("JEV_DOMO_HOME_DIR", c.home);
        EXPECT_EQ(jev::Launch::rigGuardRefuses(c.bundle), c.refuses) << c.bundle << " rig=" << c.rig.value_or("-");
    }
}

TEST(Launch, NoTokenWithLeftoverEnvShowsUnfinishedSetupWithoutHealthCheck) {
    AppFixture f;
    // No token, but an env file already in the deploy folder: this pair is what sends the launch
    // down the unfinished road.
    f.stageDeploy("JEV_DOMO_API_PORT=1\n");
    f.make();
    jev::LogCapture log;
    f.app->launch().applicationDidFinishLaunching();
    ASSERT_TRUE(jev::pumpMainUntil([&] { return log.contains("[status] Setup unfinished"); }));
    EXPECT_TRUE(log.contains("[setup] page: unfinished"));
    EXPECT_FALSE(f.app->supportFiles().onboardingComplete());
    EXPECT_TRUE(f.app->launch().hasUnfinishedInstall());
    // The unfinished road never asks for health, so the status stays.
    jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(log.contains("[status] Not installed"));
    // The support folder was there before the launch: it is not claimed as ours.
    EXPECT_FALSE(fs::exists(f.support() / ".jev-domo-owned"));
}

namespace {

// The runtime's default port held by the test. Listening, the launch's health check connects and waits in the
// backlog, unanswered, until the test takes its connection; bound only, nothing answers there at all, whatever
// else this machine runs.
// Other test processes hold this port too, and applications they start probe it: the holders take turns through
// a lock file, and a connection from another process is closed at once (it reads as nothing there), so the test
// only ever answers its own application.
class HeldDefaultPort {
public:
    // Takes the lock first and the port second, so holders in different processes queue up instead
    // of failing to bind. If the port cannot be had, nothing is thrown: fd_ goes back to -1 and
    // held() tells the test to skip. When the lock file cannot be opened the port is tried without
    // taking turns.
    explicit HeldDefaultPort(bool listening)
        : lock_(::open("/tmp/jev-tests-default-port.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)),
          fd_(-1) {
        // Blocks until the current holder closes its descriptor. The lock belongs to the open
        // file, so O_CLOEXEC above matters: a program started by the test would otherwise inherit
        // the descriptor and keep the lock after this object is gone.
        if (lock_ >= 0) ::flock(lock_, LOCK_EX);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets the bind succeed while connections of an earlier holder still linger in TIME_WAIT.
        // It does not get past a socket that is listening on the port.
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(8111);
        // Bound without listen(), the port is occupied and a connect to it is refused at once.
        // With listen(), the kernel completes the connection by itself, so a client sees it as
        // open although nobody has accepted it.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (listening && ::listen(fd_, 16) != 0))
            release();
    }
    // The lock is closed last: the next holder wakes up as soon as it goes, and by then the port
    // must already be free.
    ~HeldDefaultPort() {
        release();
        if (own_ >= 0) ::close(own_);
        if (lock_ >= 0) ::close(lock_);
    }
    // The object owns raw descriptors; a copy would close them a second time, possibly after the
    // numbers had been given to something else.
    HeldDefaultPort(const HeldDefaultPort&) = delete;
    HeldDefaultPort& operator=(const HeldDefaultPort&) = delete;

    // Also false after release(), not just after a failed bind.
    bool held() const { return fd_ >= 0; }
    // Whether a connection of this process waits to be taken; others' are closed on the way.
    bool asked() {
        // The zero timeout keeps this from blocking, so it can serve as the condition of a main
        // loop pump. Once an own connection is kept the loop stops and later calls just report it.
        // After release() the descriptor is -1, which poll ignores, so nothing more is accepted.
        pollfd waiting{fd_, POLLIN, 0};
        while (own_ < 0 && ::poll(&waiting, 1, 0) == 1) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int client = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (client < 0) break;
            // The peer's port as seen from here is the client's own local port, and that is the
            // number the process lookup searches for. A matching connection is kept in own_ for
            // take(); nothing is read from it or written to it here.
            if (fromThisProcess(ntohs(peer.sin_port))) own_ = client;
            else ::close(client);
        }
        return own_ >= 0;
    }
    // Hands the connection over to the caller, who must close it. Waits by pumping the main loop,
    // because the application under test needs that loop to run before it can connect; returns -1
    // if none arrives in time. Clearing own_ keeps the destructor from closing the same descriptor
    // again.
    int take() {
        if (own_ < 0 && !jev::pumpMainUntil([this] { return asked(); })) return -1;
        return std::exchange(own_, -1);
    }
    // May be called repeatedly. It gives up the port but keeps the lock and a connection already
    // accepted, so a test can make the port go dead halfway without letting another process's test
    // in.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    // Whether the loopback connection from this local port is a socket this process holds: its inode among the
    // process's descriptors.
    static bool fromThisProcess(int localPort) {
        // The lookup has two halves: the inodes of the sockets this process has open, then the
        // kernel's table of TCP sockets, which lists an inode next to a local port. The connection
        // is ours if a row with the right port carries one of our inodes.
        std::set<std::string> inodes;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
            const std::string target = fs::read_symlink(entry.path(), ec).string();
            // The link of a socket reads "socket:[12345]". Cutting 8 characters from the front and
            // the bracket from the end leaves "12345": 14 characters, less 9, is 5. A descriptor
            // that was closed between the listing and this read sets ec and is passed over.
            if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
        }
        std::ifstream table("/proc/net/tcp");
        std::string line;
        // The first row holds the column titles, whose text would not parse as a port.
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The columns before the inode are read to step over them; apart from the local
            // address and the inode, none is used.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.find(':');
            // The local column is address and port in hexadecimal: "0100007F:C350" gives C350,
            // which is port 50000. The port from accept was converted with ntohs, so both sides
            // are plain numbers.
            if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != localPort) continue;
            // A miss does not end the search, since several rows can have the same local port,
            // with a different peer or address.
            if (inodes.contains(inode)) return true;
        }
        return false;
    }

    // Held from construction to destruction, so longer than the port itself when release() is
    // called early.
    int lock_;
    int fd_;
    // A connection of this process that asked() accepted and take() has not handed out yet; -1
    // when there is none.
    int own_ = -1;
};

}  // namespace

TEST(Launch, NoTokenAndNoRuntimeShowsWelcomeAsNotInstalled) {
    // Without a deploy folder the health probe goes to the default port 8111, held here so nothing answers.
    HeldDefaultPort port(false);
    // The lock orders just the holders that know about it. Some other program may still own the
    // port, which says nothing about the application, so the test is skipped and not failed.
    if (!port.held()) GTEST_SKIP() << "port 8111 is in use on this machine";
    AppFixture f;
    f.make();
    jev::LogCapture log;
    f.app->launch().applicationDidFinishLaunching();
    // The page and the status come from separate steps, the second one after the probe has been
    // refused, so the wait covers both before anything else is checked.
    ASSERT_TRUE(jev::pumpMainUntil(
        [&] { return log.contains("[setup] page: welcome") && log.contains("[status] Not installed"); }));
    // The bundled runtime was staged into the support folder, ready for set-up to install it.
    EXPECT_EQ(f.app->supportFiles().deployDir(), f.deploy());
    EXPECT_TRUE(fs::exists(f.deploy() / "install.sh"));
    // The application created the support folder, so it carries the ownership marker.
    EXPECT_TRUE(fs::exists(f.support() / ".jev-domo-owned"));
    // Staging the runtime also fills the deploy folder, yet that alone must not count as an
    // install somebody left half done.
    EXPECT_FALSE(f.app->launch().hasUnfinishedInstall());
}

TEST(Launch, TheWelcomePageIsDrawnWhileTheHealthCheckStillWaitsAndARunningRuntimeStillMakesItHealthy) {
    // A runtime on the default port that has taken the connection but not answered yet: the welcome page must
    // already be there, and the answer, once given, still sets the status.
    HeldDefaultPort port(true);
    if (!port.held()) GTEST_SKIP() << "port 8111 is in use on this machine";
    AppFixture f;
    f.make();
    jev::LogCapture log;
    f.app->launch().applicationDidFinishLaunching();
    // The check's connection waits in the backlog, unanswered.
    ASSERT_TRUE(jev::pumpMainUntil([&] { return port.asked(); }));
    // Up to this point the connection has been accepted but not a byte has been sent on it, so
    // whatever the log holds was done without an answer.
    EXPECT_TRUE(log.contains("[setup] page: welcome"));
    EXPECT_EQ(f.app->setup().session().currentSetupPage, "intro");
    EXPECT_TRUE(log.contains("[headless] webview.loadHTML")) << "the page is not loading yet";
    EXPECT_FALSE(log.contains("[status] Healthy"));
    // The runtime answers.
    const int client = port.take();
    ASSERT_GE(client, 0);
    // The request is read before replying because closing a socket with unread data resets the
    // connection, and the client could then lose the reply.
    char request[2048];
    (void)::recv(client, request, sizeof request, 0);
    // Content-Length must match the body exactly: {"status":"ok"} is 15 characters. A larger
    // number would make the client wait for more and then see the connection end early.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\nConnection: close\r\n\r\n{\"status\":\"ok\"}";
    (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(client);
    ASSERT_TRUE(jev::pumpMainUntil([&] { return log.contains("[status] Healthy"); }));
    // It still lands where it did: the welcome page, once.
    EXPECT_EQ(f.app->setup().session().currentSetupPage, "intro");
    const auto lines = log.lines();
    // A count and not a plain search: the late answer must change the status without drawing the
    // page a second time.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("[setup] page: welcome")), 1);
}

TEST(Launch, AHealthAnswerArrivingAfterTheOperatorMovedOnLeavesTheirStatus) {
    HeldDefaultPort port(true);
    if (!port.held()) GTEST_SKIP() << "port 8111 is in use on this machine";
    AppFixture f;
    f.make();
    jev::LogCapture log;
    f.app->launch().applicationDidFinishLaunching();
    // The probe has to be under way before the status is changed; otherwise the test would not
    // cover an answer that comes late.
    ASSERT_TRUE(jev::pumpMainUntil([&] { return port.asked(); }));
    // The operator's first step on the welcome page sets a status of its own before the runtime answers.
    f.app->shell().setStatus("Setting up");
    // setStatus takes effect on the main loop, so the new text is awaited before the probe is
    // allowed to fail.
    ASSERT_TRUE(jev::pumpMainUntil([&] { return f.app->shell().statusText() == "Setting up"; }));
    // The runtime answers that nothing is there; the answer no longer speaks for the window.
    const int client = port.take();
    ASSERT_GE(client, 0);
    ::close(client);
    // The taken connection was closed without a reply. Giving up the port too means a further
    // attempt is refused instead of sitting in the backlog unanswered.
    port.release();
    // The condition is never true, so this simply runs the loop for half a second, giving a wrong
    // status the chance to appear before the checks below.
    jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(f.app->shell().statusText(), "Setting up");
    EXPECT_FALSE(log.contains("[status] Not installed"));
}

TEST(Launch, FinishedInstallWithOldTermsIsHeld) {
    AppFixture f;
    // Token, finished set-up and a version that no longer counts: together these cause the hold.
    // The state is written before make() so that it is on disk when the application is built.
    f.writeState(R"({"mcp_token":"tok","onboarding_complete":true,"terms_accepted_version":"2026-12-03"})");
    f.make();
    jev::LogCapture log;
    f.app->launch().applicationDidFinishLaunching();
    ASSERT_TRUE(jev::pumpMainUntil([&] { return log.contains("[status] Waiting for the terms"); }));
    EXPECT_TRUE(log.contains("[terms] accepted 2026-12-03, this build ships 2026-12-06; holding Jev stopped"));
    // The hold is recorded as a stop the operator asked for, and the saved token survives it.
    EXPECT_TRUE(f.app->runtime().status().userInitiatedStop);
    EXPECT_EQ(f.app->supportFiles().mcpToken(), "tok");
}

TEST(Launch, SavedTokenWithUnfinishedSetupNeverHoldsForTerms) {
    AppFixture f;
    // No accepted version is stored, which would cause a hold in a finished install. With
    // onboarding_complete false the terms are left out of the decision.
    f.writeState(R"({"mcp_token":"tok","onboarding_complete":false})");
    f.make();
    jev::LogCapture log;
    f.app->launch().applicationDidFinishLaunching();
    jev::pumpMainPending();
    EXPECT_FALSE(log.contains("[terms]"));
    // The resident start ran instead: its polling started.
    EXPECT_TRUE(f.app->launch().jevStatePolling());
}

TEST(Launch, RigRefusalStopsBeforeAnythingIsStaged) {
    AppFixture f;
    f.make();
    // The refusal is decided on the bundle identifier; a normal build passes whatever the environment says.
    ScopedEnv rig("JEV_DOMO_BIRTH_RIG", std::string("true"));
    jev::LogCapture log;
    f.app->launch().applicationDidFinishLaunching();
    // The variable is "true", which would be refused for a rig identifier, so passing here shows
    // that the identifier is looked at first.
    EXPECT_EQ(jev::Launch::rigGuardRefuses("com.jev.domo"), false);
    EXPECT_FALSE(log.contains("[birth-rig]"));
}

TEST(Launch, RigBuildWithoutIsolationQuitsBeforeAnyOtherStep) {
    AppFixture f;
    f.make();
    // Replaces the identifier the launch sees; it has to be set before the launch, which consults
    // it at the start. The ".ci" ending is covered by the dotted form of the rig identifier.
    f.app->launch().setBundleIdentifierForTesting([] { return std::string("com.jev.domo.birthrig.ci"); });
    ScopedEnv rig("JEV_DOMO_BIRTH_RIG", std::string("true"));
    jev::LogCapture log;
    f.app->launch().applicationDidFinishLaunching();
    // Quitting is a request that the main loop carries out, so the loop must run before hasQuit()
    // can be true. The result is checked on the next line.
    jev::pumpMainUntil([&] { return f.platform->host->hasQuit(); }, std::chrono::seconds(5));
    EXPECT_TRUE(f.platform->host->hasQuit());
    // The refusal line, then an ordinary quit request; nothing else was asked of the platform.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[birth-rig] refusing launch without an isolated support directory and home",
                               "[headless] app.requestQuit programmatic",
                               "[headless] app.shouldTerminate programmatic -> now", "[headless] app.quit 0"}));
    // The launch time is noted ahead of the guard, so even a refused launch has one.
    EXPECT_TRUE(f.app->launch().appLaunchedAt().has_value());
    // No menu, no staging, no support folder, no window.
    EXPECT_TRUE(dynamic_cast<jev::HeadlessAppHost&>(*f.platform->host).mainMenu().items.empty());
    EXPECT_FALSE(f.app->supportFiles().deployDir().has_value());
    EXPECT_FALSE(fs::exists(f.support()));
    EXPECT_FALSE(f.app->shell().mainWindowExists());
}

TEST(Launch, StepsRunInTheirOrder) {
    AppFixture f;
    f.stageDeploy("JEV_DOMO_API_PORT=1\n");
    f.make();
    jev::LogCapture log;
    f.app->launch().applicationDidFinishLaunching();
    ASSERT_TRUE(jev::pumpMainUntil([&] { return log.contains("[status] Setup unfinished") && log.contains("[headless] window.show"); }));
    // Menu, login item, icon, then the decision's window and page; the window shows once its page is loading, so
    // that its first frame is not an empty window.
    const std::vector<std::string> steps = {"[headless] app.setMainMenu", "[launch-at-login] launch ",
                                            "[headless] app.setAppIcon", "[headless] window.create",
                                            "[setup] page: unfinished", "[headless] webview.loadHTML",
                                            "[headless] window.show"};
    const auto lines = log.lines();
    std::size_t at = 0;
    // The steps are looked for as line beginnings, and each search resumes after the previous
    // match. Unrelated lines may stand in between, but a step logged too early is not found again
    // and the assertion names it.
    for (const auto& step : steps) {
        while (at < lines.size() && lines[at].rfind(step, 0) != 0) ++at;
        ASSERT_LT(at, lines.size()) << "missing or out of order: " << step;
        ++at;
    }
    auto first = [&](const std::string& head) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
    };
    // The search above would step over a window shown too early if it was shown again later.
    // Comparing the first occurrences catches that case.
    EXPECT_LT(first("[headless] webview.loadHTML"), first("[headless] window.show")) << "shown before its page loaded";
}

TEST(Launch, SeedProviderDefaultsToJev) {
    {
        AppFixture f;
        // An empty value counts the same as an unset one. In all three blocks make() runs while
        // the variable is in scope, so the seed is in place when the choice is set up.
        ScopedEnv p("JEV_DOMO_SEED_PROVIDER", std::string(""));
        EXPECT_EQ(f.make().models().choice().provider, "jev");
    }
    {
        AppFixture f;
        ScopedEnv p("JEV_DOMO_SEED_PROVIDER", std::nullopt);
        EXPECT_EQ(f.make().models().choice().provider, "jev");
    }
    {
        AppFixture f;
        ScopedEnv p("JEV_DOMO_SEED_PROVIDER", std::string("openai"));
        EXPECT_EQ(f.make().models().choice().provider, "openai");
    }
}

TEST(Launch, KnownSurfacesStartWithTheElevenIds) {
    AppFixture f;
    auto& app = f.make();
    std::vector<std::string> expected = {"codex", "claude-code", "cursor", "vscode", "gemini", "qwen",
                                         "anythingllm", "codewhale", "antigravity", "opencode", "dsh"};
    // Must hold before the comparison: std::equal walks the expected list's length and would run
    // past the end of a shorter one. More ids may follow the eleven.
    ASSERT_GE(app.knownSurfaceIDs().size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), app.knownSurfaceIDs().begin()));
}

namespace {

// The terms gate's surroundings: each step of a hold, recorded in order.
struct RecordingTermsHost final : jev::TermsGateHost {
    // One list for all the calls, so that the order between different methods can be compared and
    // not just whether they happened.
    std::vector<std::string> steps;
    void enterSetupMode() override { steps.push_back("setup mode"); }
    void noteOperatorStop() override { steps.push_back("operator stop"); }
    void setStatus(const std::string& text) override { steps.push_back("status " + text); }
    void showTermsPage(const jev::TermsGatePage& page) override {
        steps.push_back("page " + page.termsVersion + " for " + page.displayName);
    }
    void stopServicesForTerms() override { steps.push_back("stop services"); }
    // A question and not a step, so it is not recorded; the name turns up in the page step
    // instead.
    std::string displayName() override { return "Ada"; }
};

}  // namespace

// Acceptance is not a comparison of dates. The shipped version 2026-12-06 counts whether or not
// set-up is finished. 2026-12-05 and 2026-12-04 count for a finished set-up alone, while
// 2026-12-03, the later 2026-12-07 and an empty value do not count even then.
TEST(Terms, AcceptanceRule) {
    struct Case {
        const char* accepted;
        bool complete;
        bool current;
    } cases[] = {
        {"2026-12-06", false, true}, {"2026-12-06", true, true},  {"2026-12-05", true, true},
        {"2026-12-04", true, true},  {"2026-12-05", false, false}, {"2026-12-04", false, false},
        {"2026-12-03", true, false}, {"2026-12-07", true, false},  {"", true, false},
    };
    for (const auto& c : cases) {
        jev::SupportFiles files;
        RecordingTermsHost host;
        jev::TermsGate gate(files, host);
        gate.recordAcceptance(c.accepted);
        // Set after the gate was built and the acceptance recorded, so the gate has to read the
        // flag when asked and not keep an earlier copy.
        files.setOnboardingComplete(c.complete);
        EXPECT_EQ(gate.termsCurrentAccepted(), c.current) << c.accepted << " complete=" << c.complete;
    }
}

// The first row meets all three conditions and is held. The last three rows each lift one of them:
// accepted terms, unfinished set-up, no token.
TEST(Terms, TheHoldAppliesOnlyWithATokenAFinishedSetupAndTermsNotAccepted) {
    struct Case {
        std::optional<std::string> token;
        bool complete;
        const char* accepted;
        bool held;
    } cases[] = {
        {"t", true, "", true},
        {"t", true, "2026-12-03", true},
        {"t", true, "2026-12-04", false},
        {"t", false, "", false},
        {std::nullopt, true, "", false},
    };
    for (const auto& c : cases) {
        jev::SupportFiles files;
        RecordingTermsHost host;
        jev::TermsGate gate(files, host);
        files.setMcpToken(c.token);
        files.setOnboardingComplete(c.complete);
        gate.recordAcceptance(c.accepted);
        EXPECT_EQ(gate.heldForTerms(), c.held) << c.token.value_or("(none)") << " " << c.complete << " " << c.accepted;
        // Asking whether the hold applies must not start it; the host sees nothing until
        // holdForTerms() is called.
        EXPECT_TRUE(host.steps.empty());
    }
}

TEST(Terms, TheHoldStopsEverythingInOrderAndLogsNothingAcceptedAsNone) {
    jev::SupportFiles files;
    RecordingTermsHost host;
    jev::TermsGate gate(files, host);
    jev::LogCapture log;
    // Called directly, with no token and no finished set-up: the conditions belong to
    // heldForTerms(), and this method carries out the hold regardless.
    gate.holdForTerms();
    EXPECT_TRUE(log.contains("[terms] accepted none, this build ships 2026-12-06; holding Jev stopped"));
    // The stop is noted as the operator's before the services go down, and the terms page is up
    // before that as well.
    EXPECT_EQ(host.steps, (std::vector<std::string>{"setup mode", "operator stop", "status Waiting for the terms",
                                                    "page 2026-12-06 for Ada", "stop services"}));
}

TEST(Persona, SanitisedAgainstTheFourSlugs) {
    // Surrounding white space and letter case are ignored, but the rest must equal a known slug:
    // "manager" is not taken for "product-manager". A number or null gives no persona instead of
    // an error.
    EXPECT_EQ(jev::sanitizedPersona(Json("Product-Manager ")), "product-manager");
    EXPECT_EQ(jev::sanitizedPersona(Json("\n FOUNDER\t")), "founder");
    EXPECT_EQ(jev::sanitizedPersona(Json("manager")), std::nullopt);
    EXPECT_EQ(jev::sanitizedPersona(Json("")), std::nullopt);
    EXPECT_EQ(jev::sanitizedPersona(Json(7)), std::nullopt);
    EXPECT_EQ(jev::sanitizedPersona(Json()), std::nullopt);

    // The second argument is left out of the list. From " Designer ,developer,designer,,founder"
    // the first entry becomes "designer", "developer" is the excluded one, the second "designer"
    // is a repeat, the empty entry is dropped, and "founder" stays. The order of first appearance
    // is kept.
    EXPECT_EQ(jev::sanitizedPersonaList(Json(" Designer ,developer,designer,,founder"), "developer"),
              "designer,founder");
    EXPECT_EQ(jev::sanitizedPersonaList(Json("founder, founder ,x"), ""), "founder");
    EXPECT_EQ(jev::sanitizedPersonaList(Json(3), ""), "");
    EXPECT_EQ(jev::sanitizedPersonaList(Json(",,,"), ""), "");
}

TEST(Status, ChangesFromAnyThreadLandOnTheMainThreadInOrder) {
    AppFixture f;
    auto& app = f.make();
    jev::LogCapture log;
    std::thread worker([&] {
        app.shell().setStatus("Starting");
        app.shell().setBusy(true);
        app.shell().setStatus("Starting");  // the same words again: no second line
        app.shell().setStatus("Healthy");
    });
    // After the join all four calls have returned, yet the main loop has not run. That makes the
    // next two checks certain: the old values must still be there.
    worker.join();
    // Nothing changed on the worker's thread.
    EXPECT_EQ(app.shell().statusText(), "Idle");
    EXPECT_FALSE(app.shell().busy());
    jev::pumpMainPending();
    EXPECT_EQ(app.shell().statusText(), "Healthy");
    EXPECT_TRUE(app.shell().busy());
    // The exact list shows that the repeated status adds no line and that the busy flag is not
    // logged at all.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[status] Starting", "[status] Healthy"}));
}

TEST(MainMenu, HoldsTheThreeSubmenusWithControlAccelerators) {
    auto menu = jev::Launch::mainMenu();
    // Stops the test here if the number differs, since the lines below index into the items.
    ASSERT_EQ(menu.items.size(), 3u);
    EXPECT_EQ(menu.items[0].submenuTitle, "Jev");
    ASSERT_EQ(menu.items[0].submenu.size(), 1u);
    EXPECT_EQ(menu.items[0].submenu[0].title, "Quit Jev");
    EXPECT_EQ(menu.items[0].submenu[0].accelerator, "<Ctrl>q");
    EXPECT_EQ(menu.items[1].submenu.size(), 4u);
    EXPECT_EQ(menu.items[2].submenu[0].title, "Bigger Text");
    EXPECT_EQ(menu.items[2].submenu[2].accelerator, "<Ctrl>0");
    // A top-level entry has its name in submenuTitle; the plain title belongs to items that can be
    // chosen.
    for (const auto& top : menu.items) EXPECT_EQ(top.title, "");
}

namespace {

// A shell that records what the reopen rules ask of it, with the window's state and the window owner's answer
// set by the test.
class RecordingShell final : public jev::ShellApi {
public:
    std::vector<std::string> calls;
    // These three are the inputs of a case. The test sets them after the application is built and
    // before the reopen, and the overrides below merely report them.
    bool windowExists = false;
    bool pageShown = false;
    bool ownerTakes = false;

    void showWindow() override { calls.push_back("showWindow"); }
    void ensureStatusItem() override {}
    void removeStatusItem() override {}
    bool hasStatusItem() const override { return false; }
    void rebuildMenu() override {}
    std::string statusLineText(jev::JevState) override { return ""; }
    void refreshStatusIcon() override {}
    bool routeToWindowOwner(const std::string& requested) override {
        // The call is recorded even when the owner declines, so the expected lists show that the
        // question was asked and then what followed.
        calls.push_back("routeToWindowOwner " + requested);
        return ownerTakes;
    }
    void showCompactWindowNow(const std::string& view, const std::optional<std::string>& entry) override {
        calls.push_back("showCompactWindowNow " + view + (entry ? " " + *entry : ""));
    }
    void showCompactWindow(const std::string& view, const std::optional<std::string>& entry) override {
        calls.push_back("showCompactWindow " + view + (entry ? " " + *entry : ""));
    }
    void applyClassicChrome() override { calls.push_back("applyClassicChrome"); }
    void comeForward() override {}
    bool mainWindowExists() const override { return windowExists; }
    bool mainWebViewHasPage() const override { return pageShown; }
    std::optional<std::string> bundledText(const std::string&, const std::string&) override { return std::nullopt; }
    void drawPage(const jev::Page&) override {}
    std::string lanternLastViewToRestore(const std::optional<std::string>& remembered) override {
        // The prefix marks a view that went through this method; a caller that used the remembered
        // value directly would show up as plain "moments".
        return "restored:" + remembered.value_or("(none)");
    }
};

}  // namespace

// The rows follow the rules from first to last. A greeting on screen with a window just shows the
// window, and no owner is asked. Otherwise the owner of the view is asked, and a yes ends it.
// Next, a finished install opens the compact view, an unfinished one with a page shows its window,
// and what is left loads the current set-up page with the classic chrome.
TEST(Reopen, FirstRuleThatAppliesDecides) {
    struct Case {
        const char* name;
        bool token, complete, hello, windowExists, pageShown, ownerTakes;
        std::vector<std::string> calls;
        bool setupPage;  // the current set-up page was loaded
    } cases[] = {
        {"hello on screen", false, false, true, true, true, false, {"showWindow"}, false},
        {"hello without a window", false, false, true, false, false, false,
         {"routeToWindowOwner restored:moments", "showWindow", "applyClassicChrome"}, true},
        {"an owner takes the view", true, true, false, true, true, true, {"routeToWindowOwner restored:moments"}, false},
        {"finished install", true, true, false, true, true, false,
         {"routeToWindowOwner restored:moments", "showCompactWindow restored:moments"}, false},
        {"unfinished set-up with a page", true, false, false, true, true, false,
         {"routeToWindowOwner restored:moments", "showWindow"}, false},
        {"window without a page", false, false, false, true, false, false,
         {"routeToWindowOwner restored:moments", "showWindow", "applyClassicChrome"}, true},
    };
    for (const auto& c : cases) {
        AppFixture f;
        auto shellOwner = std::make_unique<RecordingShell>();
        // The raw pointer is kept because ownership moves into the features and on to the
        // application. It stays usable while the fixture and its application live, which is to the
        // end of this pass.
        RecordingShell* shell = shellOwner.get();
        jev::Features features;
        features.shell = std::move(shellOwner);
        auto& app = f.make(std::move(features));
        f.defaults->setString("jevLanternLastView", "moments");
        if (c.token) app.supportFiles().setMcpToken("tok");
        app.supportFiles().setOnboardingComplete(c.complete);
        // The shipped version is recorded in every case so that the terms hold cannot step in
        // ahead of the rules under test.
        app.terms().recordAcceptance(app.terms().version());
        shell->windowExists = c.windowExists;
        shell->pageShown = c.pageShown;
        shell->ownerTakes = c.ownerTakes;
        app.setup().noteHelloOnScreen(c.hello);
        jev::LogCapture log;
        EXPECT_TRUE(app.launch().applicationShouldHandleReopen()) << c.name;
        EXPECT_EQ(shell->calls, c.calls) << c.name;
        // The set-up page is recognised by its log line, as the recording shell ignores what it is
        // told to draw.
        EXPECT_EQ(log.contains("[setup] page:"), c.setupPage) << c.name;
    }
}

TEST(Reopen, ShowsTheSetUpPageWhenNothingElseApplies) {
    AppFixture f;
    auto& app = f.make();
    app.supportFiles().setOnboardingComplete(false);
    jev::LogCapture log;
    EXPECT_TRUE(app.launch().applicationShouldHandleReopen());
    EXPECT_TRUE(log.contains("[setup] page: welcome"));
}

TEST(Reopen, HeldInstallShowsTheTermsGate) {
    AppFixture f;
    auto& app = f.make();
    app.supportFiles().setMcpToken("tok");
    app.supportFiles().setOnboardingComplete(true);
    // A version that does not count, in an install with a token and a finished set-up: the
    // conditions of the hold are met on reopening too.
    app.terms().recordAcceptance("2026-01-01");
    jev::LogCapture log;
    EXPECT_TRUE(app.launch().applicationShouldHandleReopen());
    jev::pumpMainPending();
    // The terms page is not a set-up page and logs no such line, so its absence together with an
    // existing window tells the two roads apart.
    EXPECT_FALSE(log.contains("[setup] page:"));
    EXPECT_TRUE(app.shell().mainWindowExists());
}

// Set up and resident, a reopen always shows a page: the runtime's own view when it answers, else the start-up
// page that waits for it (never an empty window).
TEST(Reopen, AResidentReopenShowsTheRuntimesViewOrTheStartUpPage) {
    for (bool answering : {true, false}) {
        SCOPED_TRACE(answering ? "runtime answering" : "runtime down");
        ScopedEnv resources("JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR));
        jev::test::RuntimeServer server;
        AppFixture f;
        auto& app = f.make();
        // Points the application at the test server's own deploy folder. It is set in both passes,
        // so stopping the server below leaves a known runtime that does not answer.
        app.supportFiles().setDeployDir(server.deployDir());
        app.supportFiles().setMcpToken("tok");
        app.supportFiles().setOnboardingComplete(true);
        app.terms().recordAcceptance(app.terms().version());
        if (!answering) server.stop();
        EXPECT_TRUE(app.launch().applicationShouldHandleReopen());
        auto* window = dynamic_cast<jev::HeadlessWindowSystem&>(*f.platform->windows).mainWindow();
        auto page = [&]() -> jev::HeadlessWebView* {
            // The window is looked up afresh on each call because the first lookup may come before
            // it exists. The lambda updates the outer variable, so the visibility check at the end
            // uses the latest one.
            window = dynamic_cast<jev::HeadlessWindowSystem&>(*f.platform->windows).mainWindow();
            return window ? dynamic_cast<jev::HeadlessWebView*>(window->webView()) : nullptr;
        };
        if (answering) {
            // The compact page loads once the waiting page's hold ends (on the manual clock).
            ASSERT_TRUE(jev::pumpMainUntil([&] {
                // Each turn of the wait moves the clock on by a quarter of a second; without that
                // the hold would not end, however long the loop ran. The address is compared by
                // its beginning, so further query parameters are allowed.
                f.scheduler.advance(0.25);
                return page() && page()->currentURI().rfind(app.api().apiURL("/ui/?compact=memories"), 0) == 0;
            }))
                << (page() ? page()->currentURI() : "no window");
        } else {
            ASSERT_TRUE(jev::pumpMainUntil([&] {
                return app.shell().lastPage() && std::holds_alternative<jev::StartupPage>(*app.shell().lastPage());
            }));
            EXPECT_TRUE(app.runtime().status().startupPageShowing);
            // No last view was stored in this test, and the page waits to open "memories", the
            // same view that the answering case loads.
            EXPECT_EQ(app.shell().state().startupPendingView, "memories");
        }
        // Calling page() here also refreshes the window used on the next line.
        ASSERT_TRUE(page());
        EXPECT_TRUE(window->isVisibleOnScreen());
    }
}

TEST(AppIcon, FirstExistingCandidateWins) {
    AppFixture f;
    auto& app = f.make();
    jev::test::TempDir res;
    ScopedEnv resources("JEV_DOMO_RESOURCES_DIR", res.path().string());
    // An empty resources folder gives no icon and no error, so the launch can go on without one.
    EXPECT_EQ(app.launch().jevAppIconImage(), std::nullopt);
    res.write("jev-app-icon.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
    EXPECT_EQ(app.launch().jevAppIconImage(), res / "jev-app-icon.svg");
    // The file has a candidate's name but not its content, so being present is not enough to be
    // chosen.
    res.write("jev-app-icon.png", "not a png");
    // A candidate that does not load as an image is skipped.
    EXPECT_EQ(app.launch().jevAppIconImage(), res / "jev-app-icon.svg");
}
