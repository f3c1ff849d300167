#pragma once
// A model server for tests on 127.0.0.1 at a free port: it lists its models in Ollama's form (GET /api/tags)
// and in the OpenAI form (GET /v1/models), records the paths and Authorization headers it was asked with, and
// can be told to answer 500 instead. Stopped when the object goes.
#include <memory>
#include <string>
#include <vector>

namespace jev::test {

class FakeModelServer {
public:
    explicit FakeModelServer(std::vector<std::string> models = {"llama3.2:3b"});
    ~FakeModelServer();
    FakeModelServer(const FakeModelServer&) = delete;
    FakeModelServer& operator=(const FakeModelServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>"
    std::string address() const;
    void setFailing(bool failing);
    // "GET /api/tags" per request, in order.
    std::vector<std::string> requests() const;
    // The Authorization header of each request ("" when none).
    std::vector<std::string> authorizations() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace jev::test
