// Round trips of JevDomoApp::requestJSON against the bundled runtime server on loopback: one request at a time
// (latency of the whole path: queue, libcurl thread, server, JSON decoding, completion), and bursts of eight
// concurrent requests (the client's connection limit). Beside them, the floor to measure them against: a plain
// libcurl loop (one easy handle reused, same address, same header lines) against the same server in the same run,
// and the HTTP engine alone (what the hand-over to its thread and back costs without the client's reply rules).
// Built on request only: ninja bench_api_client.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/http_engine.h"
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
        app->supportFiles().setDeployDir(server.deployDir());
        app->session().setSessionCookieHeader(server.login());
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
        gBench->app->api().requestJSON(path, "GET", jev::Json::object(), std::nullopt, 20, false,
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

// One easy handle reused for every request, performed on the calling thread: no queue, no second thread, no
// JSON. The header lines are those requestJSON sends for a GET with a session.
void plainCurl(benchmark::State& state, const std::string& path) {
    CURL* easy = curl_easy_init();
    std::string body;
    const std::string url = "http://127.0.0.1:" + std::to_string(gBench->server.apiPort()) + path;
    curl_slist* headers = nullptr;
    for (const std::string& line : {std::string("Accept: application/json"), std::string("Content-Type: application/json"),
                                    "Cookie: " + gBench->app->session().sessionCookieHeader().value_or(""), std::string("Expect:")})
        headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    });
    for (auto _ : state) {
        body.clear();
        long status = 0;
        if (curl_easy_perform(easy) != CURLE_OK || curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
            status != 200) {
            state.SkipWithError(("a request to " + path + " failed").c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
}


// The engine alone (queue, libcurl thread, completion), without the client's JSON and reply rules: what the
// hand-over between threads costs beside the plain loop.
void BM_Engine_Health(benchmark::State& state) {
    static jev::HttpEngine engine(8);
    const std::string url = "http://127.0.0.1:" + std::to_string(gBench->server.apiPort()) + "/health";
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false, ok = false;
        jev::HttpRequest request;
        request.url = url;
        request.headers = {"Accept: application/json", "Content-Type: application/json",
                           "Cookie: " + gBench->app->session().sessionCookieHeader().value_or("")};
        engine.send(std::move(request), [&](jev::HttpResponse r) {
            std::lock_guard lock(mutex);
            ok = r.answered && r.status == 200;
            finished = true;
            done.notify_one();
        });
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return finished; });
        if (!ok) {
            state.SkipWithError("a request to /health failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainCurl_Health(benchmark::State& state) { plainCurl(state, "/health"); }
void BM_PlainCurl_Config(benchmark::State& state) { plainCurl(state, "/jev-config"); }

BENCHMARK(BM_PlainCurl_Health)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainCurl_Config)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Engine_Health)->Unit(benchmark::kMicrosecond)->UseRealTime();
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
