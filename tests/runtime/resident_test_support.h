#pragma once
// Shared by the engine-state poll, revival and start-up tests: an application with the real runtime services over
// the headless platform and a manual clock, a loopback port where nothing listens, and a driver that pumps the
// main loop and moves the clock past pauses until a condition holds.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "fake_runtime_host.h"
#include "platform/fake/fakes.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "runtime/runtime.h"
#include "support/app_fixture.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"
#include "updates/runtime_staging.h"
#include "support/test_paths.h"

namespace jev::test {

// A loopback port held by a listening socket while the object lives.
class HeldPort {
public:
    HeldPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
            throw std::runtime_error("cannot hold a port");
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The environment of a test that installs and runs the real runtime: no set-up pre-flight, this build's
// resources, free API and MCP ports, and no admin account from outside.
struct RealRuntimeEnv {
    ScopedEnv preflightOff{"JEV_DOMO_SETUP_PREFLIGHT", "0"};
    ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    ScopedEnv apiPort{"JEV_DOMO_API_PORT", std::to_string(unusedLoopbackPort())};
    ScopedEnv mcpPort{"JEV_DOMO_MCP_PORT", std::to_string(unusedLoopbackPort())};
    ScopedEnv noAdminEmail{"JEV_ADMIN_EMAIL", std::nullopt};
    ScopedEnv noAdminPassword{"JEV_ADMIN_PASSWORD", std::nullopt};
};

struct ResidentApp {
    // realUpdates: the update subsystem's own staging and installed version instead of the stand-in.
    explicit ResidentApp(bool realUpdates = false)
        : ResidentApp([realUpdates](JevDomoApp& app, Features& f) {
              if (realUpdates) f.updates = makeWiredUpdates(app, [](const std::string&) {});
          }) {}
    // `more` puts in other services besides the real runtime lifecycle.
    explicit ResidentApp(const std::function<void(JevDomoApp&, Features&)>& more) {
        fx.make([this, &more](JevDomoApp& app, Features& f) {
            auto r = test::runtimeOnFakeHost(app, host);
            rt = r.get();
            f.runtime = std::move(r);
            if (more) more(app, f);
        });
        app = fx.app.get();
    }

    // A deploy folder whose .env names a port where nothing answers, optionally with an install.sh.
    void deployWithDeadPort(const std::string& installScript = "") {
        fx.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(unusedLoopbackPort()) + "\n");
        if (!installScript.empty()) std::ofstream(fx.deploy() / "install.sh") << installScript;
        app->supportFiles().setDeployDir(fx.deploy());
    }

    FakeNotifier& notifier() { return dynamic_cast<FakeNotifier&>(*fx.platform->notifier); }
    std::size_t downNotices() {
        pumpMainPending();
        return notifier().count("jev-down-");
    }
    HeadlessWebView* page() {
        auto* window = headless<HeadlessWindowSystem>(fx.platform->windows).mainWindow();
        return window ? dynamic_cast<HeadlessWebView*>(window->webView()) : nullptr;
    }

    // Pumps the main loop and advances the clock `step` seconds at a time while timers wait, until pred holds.
    // Each step first gives real work (a script, a server, an HTTP answer) `quiet` of real time, so that a
    // repeating timer cannot race the manual clock ahead while a real process runs.
    bool drive(const std::function<bool()>& pred, double step = 2.0, int seconds = 120,
               std::chrono::milliseconds quiet = std::chrono::milliseconds(15)) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (pumpMainUntil(pred, quiet)) return true;
            if (fx.scheduler.pendingCount() > 0) fx.scheduler.advance(step);
        }
        return pred();
    }

    ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    AppFixture fx;
    JevDomoApp* app = nullptr;
    Runtime* rt = nullptr;
    test::FakeRuntimeHost* host = nullptr;
};

}  // namespace jev::test
