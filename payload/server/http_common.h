#pragma once
// What both listeners (API and MCP) share: limits, worker threads, JSON answers and error bodies.
#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace jev::runtime {

inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

// Per request, on the worker thread that serves it.
struct RequestScratch {
    bool raw = false;       // the body was set on purpose (even empty); the error handler leaves it alone
    bool recorded = false;  // the request went into the test record already
};
RequestScratch& requestScratch();

// Body limit, worker threads, JSON error bodies for every 4xx/5xx without one, no
// exception text on the wire. `onUnrouted` sees requests that the library refused before routing (for example
// a body over the limit).
void configureServer(httplib::Server& server, const char* listenerName,
                     std::function<void(const httplib::Request&, const httplib::Response&)> onUnrouted);

void sendJson(httplib::Response& res, int status, const nlohmann::json& body);
// {"detail": "<sentence>"}
void sendError(httplib::Response& res, int status, const std::string& detail);
std::string defaultDetail(int status);
std::string dumpJson(const nlohmann::json& value);

}  // namespace jev::runtime
