// A stand-in for `ollama serve` in tests, built as a program named "ollama" so that it is found the way the real
// one is. It listens where OLLAMA_HOST says ("127.0.0.1:<port>"), lists the models named in FAKE_OLLAMA_MODELS
// (comma-separated) at GET /api/tags and GET /v1/models, answers chat completions with "ready", and ends on
// SIGTERM. Run as `ollama serve`; any other first argument ends it at once with status 2.
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

httplib::Server* server = nullptr;

std::vector<std::string> models() {
    std::vector<std::string> out;
    const char* named = std::getenv("FAKE_OLLAMA_MODELS");
    std::stringstream list(named ? named : "llama3.2:3b");
    for (std::string m; std::getline(list, m, ',');)
        if (!m.empty()) out.push_back(m);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "serve") return 2;
    const char* hostText = std::getenv("OLLAMA_HOST");
    const std::string where = hostText ? hostText : "127.0.0.1:11434";
    const auto colon = where.rfind(':');
    const std::string host = where.substr(0, colon);
    const int port = std::atoi(where.substr(colon + 1).c_str());

    httplib::Server s;
    server = &s;
    s.Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& m : models()) list.push_back({{"name", m}, {"model", m}});
        res.set_content(nlohmann::json{{"models", list}}.dump(), "application/json");
    });
    s.Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& m : models()) list.push_back({{"id", m}, {"object", "model"}, {"owned_by", "library"}});
        res.set_content(nlohmann::json{{"object", "list"}, {"data", list}}.dump(), "application/json");
    });
    s.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"choices":[{"message":{"role":"assistant","content":"ready"},"finish_reason":"stop"}]})",
                        "application/json");
    });
    // SIGTERM ends the server's loop from a thread of its own (stop() may not run inside a signal handler).
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread waiter([&set] {
        int sig = 0;
        sigwait(&set, &sig);
        server->stop();
    });
    waiter.detach();
    if (!s.bind_to_port(host, port)) {
        std::cerr << "fake ollama: cannot listen on " << where << "\n";
        return 1;
    }
    s.listen_after_bind();
    return 0;
}
