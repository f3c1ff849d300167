// Round trips of JevDomoApp::requestJSON against the bundled runtime server on loopback: one request at a time
// (latency of the whole path: queue, libcurl thread, server, JSON decoding, completion), and bursts of eight
// concurrent requests (the client's connection limit). Built on request only: ninja bench_api_client.
#include <benchmark/benchmark.h>

#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/jev_domo_app.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"

namespace {

struct Bench {
    jev::test::RuntimeServer server{[] {
        jev::test::RuntimeServer::Options o;
        o.testControl = false;
        return o;
    }()};
    jev::test::AppFixture fixture;
    jev::JevDomoApp* app = nullptr;
    Bench() {
        app = &fixture.make();
        app->deployDir = server.deployDir();
        app->setSessionCookieHeader(server.login());
    }
};
Bench* gBench = nullptr;

// Sends `count` requests at once and waits for every completion; false when any failed.
bool roundTrips(const std::string& path, int count) {
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        int left;
        bool ok = true;
    };
    auto wait = std::make_shared<Wait>();
    wait->left = count;
    for (int i = 0; i < count; ++i) {
        gBench->app->requestJSON(path, "GET", jev::Json::object(), std::nullopt, 20, false,
                                 [wait](jev::Result<jev::Json> r) {
                                     std::lock_guard lock(wait->mutex);
                                     wait->ok = wait->ok && r.ok();
                                     if (--wait->left == 0) wait->done.notify_one();
                                 });
    }
    std::unique_lock lock(wait->mutex);
    wait->done.wait(lock, [&] { return wait->left == 0; });
    return wait->ok;
}

void run(benchmark::State& state, const std::string& path, int burst) {
    for (auto _ : state) {
        if (!roundTrips(path, burst)) {
            state.SkipWithError(("a request to " + path + " failed").c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * burst);
}

// Open path: no session check on the server.
void BM_RequestJSON_Health(benchmark::State& state) { run(state, "/health", 1); }
// A protected path: the cookie is checked and the answer read from the server's store.
void BM_RequestJSON_Config(benchmark::State& state) { run(state, "/jev-config", 1); }
void BM_RequestJSON_Config_Burst8(benchmark::State& state) { run(state, "/jev-config", 8); }

BENCHMARK(BM_RequestJSON_Health)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RequestJSON_Config)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RequestJSON_Config_Burst8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "");
    std::signal(SIGPIPE, SIG_IGN);
    jev::markMainThread();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        Bench bench;
        gBench = &bench;
        benchmark::RunSpecifiedBenchmarks();
        gBench = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
