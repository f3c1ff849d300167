#pragma once
// A model server for tests on 127.0.0.1 at a free port. It lists its models in Ollama's form (GET /api/tags) and
// in the OpenAI form (GET .../models); it answers chat completions (POST .../chat/completions), the Anthropic
// Messages API (POST /v1/messages), Ollama's model details (POST /api/show), Gemini's generateContent (POST
// /v1beta/models/<model>:generateContent) and OpenRouter's key check (GET .../key) from a script of replies (status,
// content, finish reason, a raw body, or a hold until the test lets go); it logs every request with its headers and
// body. Stopped when the object goes.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jev::test {

// One scripted answer of a generation request. By default a quick 200 whose answer is "ready".
struct FakeModelReply {
    long status = 200;
    std::string content = "ready";
    std::string finishReason = "stop";
    // Sent as it is in place of the reply shape of the route.
    std::optional<std::string> rawBody;
    // The answer waits until release() and then goes as scripted (503 when the server stops first): a reply
    // that never comes in time, or one that comes late.
    bool hold = false;
};

class FakeModelServer {
public:
    using Reply = FakeModelReply;
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // names lower-cased
        std::string body;
        std::string header(const std::string& lowerName) const;
    };

    explicit FakeModelServer(std::vector<std::string> models = {"llama3.2:3b"});
    ~FakeModelServer();
    FakeModelServer(const FakeModelServer&) = delete;
    FakeModelServer& operator=(const FakeModelServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>"
    std::string address() const;
    // The model lists answer 500.
    void setFailing(bool failing);
    // The model lists answer with this status and no list (0: their usual answer).
    void setListStatus(long status);
    // The next generation requests take these replies in order; after them, `then` answers every request.
    void script(std::vector<Reply> replies, Reply then = Reply{});
    // The model lists (GET .../models, /api/tags) wait until release().
    void holdLists();
    // GET .../models answers 200 with this body as it is (none: the usual list).
    void setListBody(std::optional<std::string> body);
    // POST /api/show answers {"capabilities": [...]} for these models, 404 for any other.
    void setCapabilities(std::map<std::string, std::vector<std::string>> capabilities);
    // Chat completions answer only "Authorization: Bearer <key>" (the fake hosted model behind its key): any other
    // gets 401 {"error": ...} and takes no scripted reply. Empty: every request is answered.
    void requireBearer(std::string key);
    // Lets every held reply go, now and from now on.
    void release();
    // "GET /api/tags" per request, in order.
    std::vector<std::string> requests() const;
    // The Authorization header of each request ("" when none).
    std::vector<std::string> authorizations() const;
    // Every request whole, in order.
    std::vector<Request> log() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace jev::test
