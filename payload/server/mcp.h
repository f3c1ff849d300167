#pragma once
// The MCP endpoint on the MCP port: POST /mcp, JSON-RPC 2.0 over HTTP, every call with a live key as bearer.
#include <cstddef>
#include <functional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace jev::runtime {

// The largest message a tool may send: a search's text or a memory to keep, with room for JSON's escapes.
inline constexpr std::size_t kMcpBodyBytes = 8 * 1024 * 1024;

class Auth;
class McpTools;
struct ApiKeyRow;
struct RequestHead;
struct Admission;

class Mcp {
public:
    Mcp(Auth& auth, McpTools& tools, std::string version);
    void install(httplib::Server& server);
    // The admission of a request from its head alone: POST /mcp without a live key is refused (401) before its
    // body is read, and with one may bring kMcpBodyBytes; anything else may bring kOpenBodyBytes (it is answered
    // 404 or 405). Reads only.
    Admission admit(const RequestHead& head);
    // Told of every call that presented a live key (the tools' live sessions), on the serving thread.
    void observeCalls(std::function<void(const ApiKeyRow&)> observer) { callObserver_ = std::move(observer); }

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    Auth& auth_;
    McpTools& tools_;
    std::string version_;
    std::function<void(const ApiKeyRow&)> callObserver_;
};

}  // namespace jev::runtime
