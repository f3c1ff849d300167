#pragma once
// What both listeners (API and MCP) share: limits, worker threads, JSON answers and error bodies.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace jev::runtime {


// The body a request may bring that presents no credentials its route checks (sign-in, the open pages, an
// unknown path): enough for every open route, small enough that those who have not signed in cannot make the
// server take in much.
inline constexpr std::size_t kOpenBodyBytes = 64 * 1024;

// Per request, on the worker thread that serves it.
struct RequestScratch {
    bool raw = false;       // the body was set on purpose (even empty); the error handler leaves it alone
    bool recorded = false;  // the request went into the test record already
    // The answer goes out at this time and not before (the connection waits, no thread does).
    std::optional<std::chrono::steady_clock::time_point> answerAt;
    // The answer's body is made while it is sent (server-sent events): the handler leaves the body empty and sets
    // this; the listener sends the status line and these headers itself, then runs it with a writer that sends
    // each piece at once as a chunk (false once the client is gone), ends the chunks when it returns true, and
    // closes the connection (mid-answer when it returns false).
    std::function<bool(const std::function<bool(std::string_view)>& write)> streamedBody;
    std::string streamedHead;  // "Content-Type: text/event-stream\r\n..." lines
};
RequestScratch& requestScratch();

// The checks of request_guard.h before routing, JSON error bodies for every 4xx/5xx without one, no exception
// text on the wire. `onUnrouted` sees requests that were refused before routing (for example a body over the
// limit or a foreign Host). Connections, limits and threads are the listener's (http_listener.h).
// `bodyLimit`, when given, is the body limit of a method and path: a longer Content-Length is answered 413
// before the body is read (the listener's framing lets through what the largest route may take).
void configureServer(httplib::Server& server, const char* listenerName,
                     std::function<void(const httplib::Request&, const httplib::Response&)> onUnrouted,
                     std::function<std::size_t(const std::string& method, const std::string& path)> bodyLimit = {});

void sendJson(httplib::Response& res, int status, const nlohmann::json& body);
// {"detail": "<sentence>"}
void sendError(httplib::Response& res, int status, const std::string& detail);
std::string defaultDetail(int status);
std::string dumpJson(const nlohmann::json& value);
// The request body as a JSON object ({} when empty). Otherwise the answer (400 not JSON, 422 not an object) is
// sent and false returned.
bool readObject(const httplib::Request& req, httplib::Response& res, nlohmann::json& out);

}  // namespace jev::runtime
