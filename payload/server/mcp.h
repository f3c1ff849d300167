#pragma once
// The MCP endpoint on the MCP port: POST /mcp, JSON-RPC 2.0 over HTTP, every call with a live key as bearer.
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace jev::runtime {

class Auth;

class Mcp {
public:
    Mcp(Auth& auth, std::string version);
    void install(httplib::Server& server);

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    Auth& auth_;
    std::string version_;
};

}  // namespace jev::runtime
