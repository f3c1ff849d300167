/*
 * Runs an HTTP server on its own thread, with handlers that share one State with the test. Each
 * request is logged first; list routes then follow the list settings, while generation routes and
 * the key check take the next scripted reply and wrap it in their own JSON shape. Held lists and
 * held replies sleep on the same condition variable until release() or the destructor wakes them.
 * The mutex guards the script, log and other settings changed while serving; the model names and
 * port are fixed before the thread starts.
 */
#include "support/fake_model_server.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace jev::test {

std::string FakeModelServer::Request::header(const std::string& lowerName) const {
    // The search is exact and the stored names are lower case, so "Authorization" would find
    // nothing. A missing header and an empty one look the same.
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

struct FakeModelServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::vector<std::string> models;
    // Atomic because handlers read it and listStatus without taking the mutex.
    std::atomic<bool> failing{false};
    std::atomic<long> listStatus{0};
    mutable std::mutex mutex;
    std::condition_variable released;
    // Goes from false to true once and is never reset, so a hold requested after release() does
    // not wait.
    bool releasing = false;
    bool stopping = false;
    std::deque<Reply> scripted;
    Reply then;
    std::vector<Request> log;
    bool holdingLists = false;
    std::optional<std::string> listBody;
    std::map<std::string, std::vector<std::string>> capabilities;
    std::string bearer;
    bool bearerRefused(const httplib::Request& req) {
        std::lock_guard<std::mutex> lock(mutex);
        // The whole header value must match. A missing header reads as an empty string and is
        // refused once a key is set.
        return !bearer.empty() && req.get_header_value("Authorization") != "Bearer " + bearer;
    }

    // A list answer goes now, or waits while lists are held; false when the server stops first.
    bool listTurn() {
        std::unique_lock<std::mutex> lock(mutex);
        if (!holdingLists) return true;
        // Waiting gives up the mutex, so other requests can still be logged and the test can still
        // change settings.
        released.wait(lock, [this] { return releasing; });
        return !stopping;
    }
    std::optional<std::string> rawList() {
        std::lock_guard<std::mutex> lock(mutex);
        return listBody;
    }

    void note(const httplib::Request& req) {
        Request r;
        r.method = req.method;
        r.path = req.path;
        for (const auto& [name, value] : req.headers) {
            std::string lower = name;
            // The unsigned char parameter matters: tolower is undefined for negative char values.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            // When a header is repeated, the last value visited replaces the earlier ones.
            r.headers[lower] = value;
        }
        r.body = req.body;
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(std::move(r));
    }

    // The next scripted reply; a held one waits here until released.
    std::optional<Reply> next() {
        std::unique_lock<std::mutex> lock(mutex);
        // The fallback applies once the script is empty: script({a, b}, c) answers a, b, c, c and
        // so on.
        Reply reply = then;
        if (!scripted.empty()) {
            reply = scripted.front();
            scripted.pop_front();
        }
        // The reply has already left the queue here, so a request arriving during the wait takes
        // the following one, not the same one again.
        if (reply.hold) released.wait(lock, [this] { return releasing; });
        // Only held replies are dropped on shutdown; the caller turns the empty result into 503.
        if (reply.hold && stopping) return std::nullopt;
        return reply;
    }

    // Answers a generation request in the route's own shape.
    void answer(httplib::Response& res, const std::function<nlohmann::json(const Reply&)>& shape) {
        const auto reply = next();
        if (!reply) return void(res.status = 503);
        res.status = static_cast<int>(reply->status);
        // A raw body replaces only the shaped JSON; the scripted status above still applies.
        res.set_content(reply->rawBody ? *reply->rawBody : shape(*reply).dump(), "application/json");
    }
};

FakeModelServer::FakeModelServer(std::vector<std::string> models) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.models = std::move(models);
    s.server.Get("/api/tags", [&s](const httplib::Request& req, httplib::Response& res) {
        s.note(req);
        // Order matters: a failing server answers 500 at once even while lists are held, whereas
        // the list status is read after the wait and can still be changed during a hold.
        if (s.failing) return void(res.status = 500);
        if (!s.listTurn()) return void(res.status = 503);
        if (s.listStatus) return void(res.status = static_cast<int>(s.listStatus.load()));
        nlohmann::json list = nlohmann::json::array();
        for (const auto& m : s.models) list.push_back({{"name", m}, {"model", m}});
        res.set_content(nlohmann::json{{"models", list}}.dump(), "application/json");
    });
    // The pattern must match the whole path, so /v1/models and /api/v1/models both land here, but
    // /v1/models/x does not.
    s.server.Get(R"(.*/models)", [&s](const httplib::Request& req, httplib::Response& res) {
        s.note(req);
        if (s.failing) return void(res.status = 500);
        if (!s.listTurn()) return void(res.status = 503);
        if (s.listStatus) return void(res.status = static_cast<int>(s.listStatus.load()));
        if (auto raw = s.rawList()) return res.set_content(*raw, "application/json");
        nlohmann::json list = nlohmann::json::array();
        for (const auto& m : s.models) list.push_back({{"id", m}, {"object", "model"}});
        res.set_content(nlohmann::json{{"object", "list"}, {"data", list}}.dump(), "application/json");
    });
    s.server.Post("/api/show", [&s](const httplib::Request& req, httplib::Response& res) {
        s.note(req);
        // Parsing with exceptions off turns broken JSON into a value that is not an object, which
        // is then looked up as an empty model name.
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        const std::string model = body.is_object() ? body.value("model", "") : "";
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto it = s.capabilities.find(model);
        if (it == s.capabilities.end()) return void(res.status = 404);
        res.set_content(nlohmann::json{{"capabilities", it->second}}.dump(), "application/json");
    });
    // OpenRouter's key check: answered from the script like a generation (status, hold).
    s.server.Get(R"(.*/key)", [&s](const httplib::Request& req, httplib::Response& res) {
        s.note(req);
        s.answer(res, [](const Reply&) { return nlohmann::json{{"data", {{"label", "test key"}}}}; });
    });
    s.server.Post(R"(.*/chat/completions)", [&s](const httplib::Request& req, httplib::Response& res) {
        s.note(req);
        if (s.bearerRefused(req)) {
            res.status = 401;
            return res.set_content(R"({"error":{"message":"invalid key"}})", "application/json");
        }
        s.answer(res, [](const Reply& r) {
            // The extra brace level around the choice makes "choices" an array with one object;
            // with one level less it would become a plain object.
            return nlohmann::json{{"object", "chat.completion"},
                                  {"choices", {{{"index", 0},
                                                {"finish_reason", r.finishReason},
                                                {"message", {{"role", "assistant"}, {"content", r.content}}}}}}};
        });
    });
    s.server.Post("/v1/messages", [&s](const httplib::Request& req, httplib::Response& res) {
        s.note(req);
        s.answer(res, [](const Reply& r) {
            // Only "stop" is translated, to "end_turn". Other reasons pass through unchanged, so a
            // script for this route gives them in the route's own words, such as "max_tokens".
            return nlohmann::json{{"type", "message"},
                                  {"content", {{{"type", "text"}, {"text", r.content}}}},
                                  {"stop_reason", r.finishReason == "stop" ? "end_turn" : r.finishReason}};
        });
    });
    s.server.Post(R"(/v1beta/models/([^/]+):generateContent)", [&s](const httplib::Request& req, httplib::Response& res) {
        s.note(req);
        // The finish reason is fixed on this route, so the scripted finishReason has no effect
        // here; status, content, raw body and hold do.
        s.answer(res, [](const Reply& r) {
            return nlohmann::json{{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", r.content}}}}}},
                                                   {"finishReason", "STOP"}}}}};
        });
    });
    // Binding before the thread starts makes the port known to the constructor and lets a failure
    // be thrown to the test.
    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) throw std::runtime_error("the fake model server could not listen");
    // The thread and the handlers refer to State by reference, so the destructor has to join
    // before state_ is freed.
    s.thread = std::thread([&s] { s.server.listen_after_bind(); });
    // The socket is bound and listening already; the thread only starts taking connections.
    for (int i = 0; i < 500 && !s.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeModelServer::~FakeModelServer() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Set before release(): a handler woken in the other order could see releasing without
        // stopping and send its scripted reply.
        state_->stopping = true;
    }
    release();
    // Held handlers were woken first because the join waits for the server to finish, and a
    // sleeping handler would keep it from ending.
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int FakeModelServer::port() const { return state_->port; }
std::string FakeModelServer::address() const { return "http://127.0.0.1:" + std::to_string(state_->port); }
void FakeModelServer::setFailing(bool failing) { state_->failing = failing; }
void FakeModelServer::setListStatus(long status) { state_->listStatus = status; }

void FakeModelServer::requireBearer(std::string key) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->bearer = std::move(key);
}

void FakeModelServer::script(std::vector<Reply> replies, Reply then) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Replaces what is left of an earlier script. A request already holding keeps its own copy of
    // its reply.
    state_->scripted.assign(replies.begin(), replies.end());
    state_->then = std::move(then);
}

void FakeModelServer::holdLists() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->holdingLists = true;
}

void FakeModelServer::setListBody(std::optional<std::string> body) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->listBody = std::move(body);
}

void FakeModelServer::setCapabilities(std::map<std::string, std::vector<std::string>> capabilities) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->capabilities = std::move(capabilities);
}

void FakeModelServer::release() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Changed under the mutex so that a handler between testing the flag and falling asleep
        // cannot miss the wake-up.
        state_->releasing = true;
    }
    state_->released.notify_all();
}

std::vector<std::string> FakeModelServer::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& r : state_->log) out.push_back(r.method + " " + r.path);
    return out;
}

std::vector<std::string> FakeModelServer::authorizations() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::string> out;
    // Requests without the header add an empty string, so positions match those in requests().
    for (const auto& r : state_->log) out.push_back(r.header("authorization"));
    return out;
}

std::vector<FakeModelServer::Request> FakeModelServer::log() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Returns a copy made under the lock, so the test can read it while further requests are
    // logged.
    return state_->log;
}

}  // namespace jev::test
