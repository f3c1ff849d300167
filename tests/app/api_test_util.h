#pragma once
// Shared by the API client and sign-in tests: an application object whose deploy folder is the one of a real
// runtime server on a free loopback port, and a way to wait for one requestJSON result.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/jev_domo_app.h"
#include "app/support_files.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"

namespace jev::test {

// The API client's surroundings in a few lines: a cookie jar, and recoveries that only count their calls and
// go on at once.
class FakeApiHost final : public ApiClientHost {
public:
    std::optional<std::string> sessionCookieHeader() const override {
        std::lock_guard lock(mutex_);
        return cookie_;
    }
    void setSessionCookieHeader(std::optional<std::string> header) override {
        std::lock_guard lock(mutex_);
        cookie_ = std::move(header);
    }
    void startRuntimeForSetup(std::function<void()> then) override {
        ++starts;
        then();
    }
    void signInAgain(std::function<void()> then) override {
        ++signIns;
        then();
    }
    int starts = 0;
    int signIns = 0;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> cookie_;
};

// An API client on its own over a deploy folder, with a fake host.
struct LoneClient {
    explicit LoneClient(const std::filesystem::path& deploy) { files.setDeployDir(deploy); }
    SupportFiles files;
    FakeApiHost host;
    ApiClient api{files, host};
};

// One request's outcome, filled on the client's thread.
struct Pending {
    std::mutex mutex;
    std::optional<Result<Json>> result;
    bool completedOnMain = false;
    int completions = 0;

    bool done() {
        std::lock_guard lock(mutex);
        return result.has_value();
    }
};

inline std::shared_ptr<Pending> send(ApiClient& api, const std::string& path, const std::string& method,
                                     const Json& payload = Json::object(),
                                     const std::optional<std::string>& bearer = std::nullopt, double timeout = 20,
                                     bool retried = false) {
    auto pending = std::make_shared<Pending>();
    api.requestJSON(path, method, payload, bearer, timeout, retried, [pending](Result<Json> r) {
        std::lock_guard lock(pending->mutex);
        pending->completions++;
        pending->completedOnMain = isMainThread();
        pending->result.emplace(std::move(r));
    });
    return pending;
}

// Pumps the main loop (the recovery hops there) until the result is in.
inline Result<Json> await(const std::shared_ptr<Pending>& pending,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (!pumpMainUntil([&] { return pending->done(); }, limit))
        return SetupRequestError{"the test gave up waiting for the request", false};
    std::lock_guard lock(pending->mutex);
    return *pending->result;
}

inline Result<Json> call(ApiClient& api, const std::string& path, const std::string& method,
                         const Json& payload = Json::object(),
                         const std::optional<std::string>& bearer = std::nullopt, double timeout = 20,
                         bool retried = false) {
    return await(send(api, path, method, payload, bearer, timeout, retried));
}

// One checkHealth answer (none when it did not come within the limit). Its completion must run off the main
// thread; a completion on the main thread counts as a failure of the test.
inline std::optional<bool> health(JevDomoApp& app, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    struct State {
        std::mutex mutex;
        std::optional<bool> answer;
        bool onMain = false;
    };
    auto state = std::make_shared<State>();
    app.api().checkHealth([state](bool ok) {
        std::lock_guard lock(state->mutex);
        state->onMain = isMainThread();
        state->answer = ok;
    });
    pumpMainUntil(
        [&] {
            std::lock_guard lock(state->mutex);
            return state->answer.has_value();
        },
        limit);
    std::lock_guard lock(state->mutex);
    if (state->onMain) return std::nullopt;
    return state->answer;
}

// The requests the server saw for one path, oldest first.
inline std::vector<Json> requestsTo(const RuntimeServer& server, const std::string& path) {
    std::vector<Json> out;
    for (const auto& r : server.requests()) {
        if (r["path"] == path) out.push_back(r);
    }
    return out;
}

// An application over the headless platform whose deploy folder is the server's (its .env names the ports,
// the administrator account and the UI token).
struct ServerApp {
    explicit ServerApp(RuntimeServer::Options options = {}, Features features = Features{})
        : server(std::move(options)) {
        fixture.make(std::move(features));
        app().supportFiles().setDeployDir(server.deployDir());
    }
    JevDomoApp& app() { return *fixture.app; }

    // The server is declared first so that the application (and its idle keep-alive connections) goes first:
    // the server then stops at once instead of waiting out its keep-alive time.
    RuntimeServer server;
    AppFixture fixture;
};

}  // namespace jev::test
