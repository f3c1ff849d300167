// The runtime's processes for real: the built payload's install.sh starts jev-runtime with its helper processes.
// A helper killed from outside is recorded as a died process and repaired through install.sh, no more often
// than once in 300 s of the manual clock. A port that another program holds makes the install fail into the
// trouble page that names it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_runtime_host.h"
#include "app/escape.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/files.h"
#include "app/http_engine.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "runtime/failure_records.h"
#include "runtime/native_watch.h"
#include "runtime/resident_test_support.h"
#include "runtime/runtime.h"
#include "runtime/script_runner.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using jev::Json;
using jev::test::AppFixture;
using jev::test::ScopedEnv;
using namespace std::chrono_literals;

namespace {

// A process that exists and has not ended (a zombie has ended).
bool runs(pid_t pid) {
    const std::string stat = jev::readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

class RuntimeProcessesForReal : public ::testing::Test {
protected:
    void SetUp() override {
        fx.make([this](jev::JevDomoApp& app, jev::Features& f) {
            auto r = jev::test::runtimeOnFakeHost(app, host);
            rt = r.get();
            f.runtime = std::move(r);
        });
        app = fx.app.get();
        fs::create_directories(fx.support() / "runtime");
        fs::copy(fs::path(JEV_TEST_RESOURCES_DIR) / "jev-template", fx.support() / "runtime",
                 fs::copy_options::recursive);
        app->supportFiles().setDeployDir(fx.deploy());
    }

    void TearDown() override {
        // The server runs detached from the scripts: end it by its pidfile (its helpers end with it). Kept-alive
        // connections of this test would hold a gentle stop for seconds, and its data is thrown away.
        if (auto pid = jev::readFile(fx.support() / "native" / "run" / "jev-runtime.pid")) {
            pid_t p = static_cast<pid_t>(std::atoi(pid->c_str()));
            if (p > 1 && runs(p)) ::kill(p, SIGKILL);
        }
    }

    // Runs install.sh through the application's script runner and waits for it.
    std::pair<int, std::string> install() {
        std::optional<std::pair<int, std::string>> result;
        rt->scripts().runScript("install.sh", {}, fx.deploy(), {{"JEV_APP_VERSION", app->supportFiles().bundledAppVersion()}},
                                nullptr, [&result](std::int32_t status, const std::string& output) {
                                    jev::onMain([&result, status, output] { result.emplace(status, output); });
                                });
        jev::pumpMainUntil([&] { return result.has_value(); }, 120s);
        return result.value_or(std::make_pair(-1, std::string("install.sh did not end")));
    }

    // The health answer's entry of one process (null when the runtime does not answer or lacks it).
    Json processEntry(const std::string& name) {
        std::promise<Json> answer;
        jev::HttpRequest request;
        request.url = app->api().healthURL();
        request.timeoutSeconds = 5;
        engine.send(std::move(request), [&answer](jev::HttpResponse reply) {
            answer.set_value(reply.answered ? Json::parse(reply.body, nullptr, false) : Json());
        });
        Json body = answer.get_future().get();
        if (!body.is_object() || !body["native_processes"].is_array()) return nullptr;
        for (const auto& p : body["native_processes"]) {
            if (p.value("name", "") == name) return p;
        }
        return nullptr;
    }

    // Pumps the main loop (the repair's script hands its end to it) until pred holds.
    bool waitFor(const std::function<bool()>& pred, std::chrono::seconds limit = 60s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred()) return true;
            jev::pumpMainUntil([] { return false; }, 100ms);
        }
        return pred();
    }

    std::optional<pid_t> upWithPid(const std::string& name) {
        Json e = processEntry(name);
        if (!e.is_object() || e["alive"] != true || !e.contains("pid")) return std::nullopt;
        return e["pid"].get<pid_t>();
    }

    // How often install.sh started the server: each start leaves one line in the server's log.
    std::size_t serverStarts() {
        const std::string log = jev::readFile(fx.support() / "native" / "logs" / "jev-runtime.log").value_or("");
        std::size_t n = 0;
        for (std::size_t at = 0; (at = log.find("JEV_RUNTIME_LISTENING ", at)) != std::string::npos; ++at) ++n;
        return n;
    }

    ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    ScopedEnv apiPort{"JEV_DOMO_API_PORT", std::to_string(jev::test::unusedLoopbackPort())};
    ScopedEnv mcpPort{"JEV_DOMO_MCP_PORT", std::to_string(jev::test::unusedLoopbackPort())};
    // A helper that dies stays down until it is repaired.
    ScopedEnv testControl{"JEV_RUNTIME_TEST_CONTROL", std::string("1")};
    ScopedEnv testControlSecret{"JEV_RUNTIME_TEST_CONTROL_SECRET", jev::test::RuntimeServer::testControlSecret()};
    ScopedEnv noRestarts{"JEV_RUNTIME_MAX_RESTARTS", std::string("0")};
    AppFixture fx;
    jev::JevDomoApp* app = nullptr;
    jev::Runtime* rt = nullptr;
    jev::test::FakeRuntimeHost* host = nullptr;
    jev::HttpEngine engine{2};
};

TEST_F(RuntimeProcessesForReal, ADeadProcessIsRecordedAndRepairedByInstallAtMostEvery300Seconds) {
    jev::LogCapture log;
    auto first = install();
    ASSERT_EQ(first.first, 0) << first.second;
    ASSERT_TRUE(waitFor([&] { return upWithPid("worker").has_value(); })) << processEntry("worker").dump();
    ASSERT_EQ(serverStarts(), 1u);

    // A native watch on the runtime's own core and host that hands on to the runtime's own failure records and
    // script runner, counting the assessments as it hands them on.
    struct CountingOutlet final : jev::NativeWatch::Outlet {
        explicit CountingOutlet(jev::Runtime& runtime) : rt(runtime) {}
        bool operatorStopped() override { return rt.status().userInitiatedStop; }
        void recordRuntimeFailure(const std::string& kind, const std::string& detail,
                                  const std::optional<std::string>& at, const std::optional<std::string>& tail,
                                  const std::string& marker, const Json& fields) override {
            ++assessed;
            rt.watch().records().recordRuntimeFailure(kind, detail, at, tail, marker, fields);
        }
        void runInstall(const fs::path& deploy, const std::map<std::string, std::string>& extraEnv) override {
            rt.scripts().runScript("install.sh", {}, deploy, extraEnv, nullptr, [](std::int32_t, const std::string&) {});
        }
        jev::Runtime& rt;
        int assessed = 0;
    } outlet(*rt);
    jev::NativeWatch watch(rt->core(), rt->hosts().watchHost(), rt->hosts().updateHandOver(), fx.scheduler, outlet);
    const int& assessed = outlet.assessed;
    auto killWorker = [&] {
        const pid_t pid = *upWithPid("worker");
        EXPECT_EQ(::kill(pid, SIGKILL), 0);
        EXPECT_TRUE(waitFor([&] { return processEntry("worker")["alive"] == false; }, 10s));
        return pid;
    };
    // What the engine-state poll's healthy tick asks of the watch.
    auto check = [&] {
        const int before = assessed;
        watch.checkNativeProcesses();
        return waitFor([&] { return assessed > before; }, 20s);
    };

    // A helper dies: recorded as died, with its log's summary, and repaired.
    const pid_t killed = killWorker();
    ASSERT_TRUE(check());
    Json stored = fx.defaults->value(jev::kLastRuntimeFailureKey).value_or(Json());
    EXPECT_EQ(stored["kind"], "native_process_died");
    EXPECT_EQ(stored["detail"], "native process down: worker restarts=0");
    EXPECT_EQ(stored["process"], "worker");
    EXPECT_EQ(stored["cause_types"], Json{"exited"});
    EXPECT_EQ(stored["log_tail"], "ProcessExit");
    EXPECT_EQ(fx.defaults->string(jev::kLastRuntimeFailureMarkerKey), "native:worker");
    EXPECT_EQ(log.count("[native] worker down; repairing via install.sh"), 1u);
    ASSERT_TRUE(waitFor([&] {
        auto pid = upWithPid("worker");
        return pid && *pid != killed && serverStarts() == 2;
    })) << processEntry("worker").dump();

    // It dies again 12 s later: the record is handed on again, but no second repair runs within 300 s.
    fx.scheduler.advance(12);
    killWorker();
    ASSERT_TRUE(check());
    fx.scheduler.advance(276);
    ASSERT_TRUE(check());
    for (int i = 0; i < 10; ++i) jev::pumpMainUntil([] { return false; }, 100ms);
    EXPECT_EQ(processEntry("worker")["alive"], false);
    EXPECT_EQ(serverStarts(), 2u);
    EXPECT_EQ(log.count("repairing via install.sh"), 1u);

    // 300 s after the first repair, the next one runs.
    fx.scheduler.advance(12);
    ASSERT_TRUE(check());
    EXPECT_EQ(log.count("repairing via install.sh"), 2u);
    EXPECT_TRUE(waitFor([&] { return upWithPid("worker").has_value() && serverStarts() == 3; }));
}

TEST_F(RuntimeProcessesForReal, ATakenPortMakesTheInstallFailIntoItsTroublePage) {
    jev::test::HeldPort held;
    ScopedEnv takenPort{"JEV_DOMO_API_PORT", std::to_string(held.port())};
    ScopedEnv preflightOff{"JEV_DOMO_SETUP_PREFLIGHT", "0"};
    std::vector<jev::SetupTroubleView> pages;
    host->runtimePage = [&](const jev::RuntimePage& page) {
        if (const auto* trouble = std::get_if<jev::SetupTroubleView>(&page)) pages.push_back(*trouble);
        host->AppRuntimeHost::showRuntimePage(page);
    };
    app->supportFiles().setOnboardingComplete(false);
    app->shell().setBusy(true);
    rt->stageAndRunInstall(fx.deploy(), false);
    ASSERT_TRUE(waitFor([&] { return !pages.empty(); }, 120s));
    ASSERT_EQ(pages.size(), 1u);
    const std::string name = app->displayName();
    EXPECT_EQ(pages[0].title, "Another app is in " + name + "'s way.");
    // The script's output is in the details for support.
    EXPECT_NE(pages[0].detail.find("JEV_NATIVE_PORT_TAKEN: Port " + std::to_string(held.port())), std::string::npos)
        << pages[0].detail;
    // Status and busy changes are queued on the main loop, so they may land just after the page.
    EXPECT_TRUE(waitFor([&] { return app->shell().statusText() == "Needs attention" && !app->shell().busy(); }));
    EXPECT_EQ(app->shell().statusText(), "Needs attention");
    EXPECT_FALSE(app->shell().busy());
    EXPECT_FALSE(fs::exists(fx.support() / ".installed-version"));
}

}  // namespace
