#include "support/fake_model_server.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace jev::test {

struct FakeModelServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::vector<std::string> models;
    std::atomic<bool> failing{false};
    mutable std::mutex mutex;
    std::vector<std::string> requests;
    std::vector<std::string> authorizations;
};

FakeModelServer::FakeModelServer(std::vector<std::string> models) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.models = std::move(models);
    auto note = [&s](const httplib::Request& req) {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.requests.push_back(req.method + " " + req.path);
        s.authorizations.push_back(req.get_header_value("Authorization"));
    };
    s.server.Get("/api/tags", [&s, note](const httplib::Request& req, httplib::Response& res) {
        note(req);
        if (s.failing) return void(res.status = 500);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& m : s.models) list.push_back({{"name", m}, {"model", m}});
        res.set_content(nlohmann::json{{"models", list}}.dump(), "application/json");
    });
    s.server.Get("/v1/models", [&s, note](const httplib::Request& req, httplib::Response& res) {
        note(req);
        if (s.failing) return void(res.status = 500);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& m : s.models) list.push_back({{"id", m}, {"object", "model"}});
        res.set_content(nlohmann::json{{"object", "list"}, {"data", list}}.dump(), "application/json");
    });
    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) throw std::runtime_error("the fake model server could not listen");
    s.thread = std::thread([&s] { s.server.listen_after_bind(); });
    // The socket is bound and listening already; the thread only starts taking connections.
    for (int i = 0; i < 500 && !s.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeModelServer::~FakeModelServer() {
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int FakeModelServer::port() const { return state_->port; }
std::string FakeModelServer::address() const { return "http://127.0.0.1:" + std::to_string(state_->port); }
void FakeModelServer::setFailing(bool failing) { state_->failing = failing; }

std::vector<std::string> FakeModelServer::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

std::vector<std::string> FakeModelServer::authorizations() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->authorizations;
}

}  // namespace jev::test
