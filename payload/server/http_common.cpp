#include "http_common.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;

namespace {
// Enough for the application's eight connections, the web view and the tools, with room for slow requests.
constexpr std::size_t kWorkerThreads = 16;
}  // namespace

RequestScratch& requestScratch() {
    thread_local RequestScratch scratch;
    return scratch;
}

std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void sendJson(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(dumpJson(body), "application/json");
}

std::string defaultDetail(int status) {
    switch (status) {
    case 400: return "The request is malformed.";
    case 401: return "Sign-in required.";
    case 403: return "Not allowed.";
    case 404: return "Not found.";
    case 405: return "Method not allowed.";
    case 408: return "The request took too long to arrive.";
    case 411: return "Send the request body with a Content-Length (at most 1 MiB).";
    case 413: return "The request body is too large (the limit is 1 MiB).";
    case 414: return "The address is too long.";
    case 422: return "The request is not valid.";
    case 431: return "The request headers are too large.";
    case 500: return "Internal error.";
    case 503: return "Not available.";
    default: return status < 500 ? "The request was refused." : "The server failed.";
    }
}

void sendError(httplib::Response& res, int status, const std::string& detail) {
    sendJson(res, status, Json{{"detail", detail}});
}

void configureServer(httplib::Server& server, const char* listenerName,
                     std::function<void(const httplib::Request&, const httplib::Response&)> onUnrouted) {
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // The library's default also sets SO_REUSEPORT, which would let a second runtime bind the same port and
    // share its connections; SO_REUSEADDR alone only allows a quick restart over connections in TIME_WAIT.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // Headers and body go out in separate writes; with Nagle's algorithm on, every answer on a kept-alive
    // connection would wait for the client's delayed acknowledgement (about 40 ms).
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_read_timeout(30, 0);
    server.set_write_timeout(30, 0);
    std::string name = listenerName;
    // The library enforces the body limit only for bodies with a Content-Length; a chunked body would be read
    // whole whatever its size. Request bodies must therefore come with their length.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        requestScratch() = RequestScratch{};
        if (!req.has_header("Transfer-Encoding")) return httplib::Server::HandlerResponse::Unhandled;
        res.set_header("Connection", "close");
        sendError(res, 411, "Send the request body with a Content-Length (at most 1 MiB).");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse([onUnrouted](const httplib::Request& req,
                                                                              httplib::Response& res) {
        auto& scratch = requestScratch();
        if (!scratch.recorded && onUnrouted) {
            if (res.body.empty() && !scratch.raw) sendError(res, res.status, defaultDetail(res.status));
            onUnrouted(req, res);
            scratch.recorded = true;
        }
        if (scratch.raw || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        sendError(res, res.status, defaultDetail(res.status));
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([name](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        logLine(name + ": " + req.method + " " + req.path + " failed: " + what);
        requestScratch().raw = false;
        res.headers.clear();
        sendError(res, 500, defaultDetail(500));
    });
    server.set_logger([](const httplib::Request&, const httplib::Response&) { requestScratch() = RequestScratch{}; });
}

}  // namespace jev::runtime
