/*
 * Gives a server its common behaviour around the routes: checks before routing, JSON bodies for
 * errors, and a log line for failures. A request first passes the pre-routing handler, which
 * refuses it or lets routing go on; the error handler then completes answers with an error status,
 * and the exception handler turns a throw into a plain 500. These steps share a per-thread
 * scratch, which must be reset for each request because worker threads are reused.
 */
#include "http_common.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "http_listener.h"
#include "request_guard.h"
#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;

RequestScratch& requestScratch() {
    thread_local RequestScratch scratch;
    return scratch;
}

// Invalid UTF-8 is replaced instead of throwing, so stored or echoed text with broken bytes cannot
// make an answer fail.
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
    case 415: return "Send the request body uncompressed.";
    case 421: return "This server answers only to its loopback address.";
    case 422: return "The request is not valid.";
    case 431: return "The request headers are too large.";
    case 500: return "Internal error.";
    case 503: return "Not available.";
    // Other statuses get a sentence by class: 409 reads as refused, 502 as a server failure.
    default: return status < 500 ? "The request was refused." : "The server failed.";
    }
}

void sendError(httplib::Response& res, int status, const std::string& detail) {
    sendJson(res, status, Json{{"detail", detail}});
}

void configureServer(httplib::Server& server, const char* listenerName,
                     std::function<void(const httplib::Request&, const httplib::Response&)> onUnrouted,
                     std::function<std::size_t(const std::string& method, const std::string& path)> bodyLimit) {
    std::string name = listenerName;
    server.set_pre_routing_handler([bodyLimit, name](const httplib::Request& req, httplib::Response& res) {
        requestScratch() = RequestScratch{};
        GuardInput in;
        in.method = req.method;
        in.port = req.local_port;
        // The counts go along with the values because get_header_value returns just one of several
        // equal headers, which would hide a duplicate.
        in.hostCount = req.get_header_value_count("Host");
        in.host = req.get_header_value("Host");
        in.originCount = req.get_header_value_count("Origin");
        in.origin = req.get_header_value("Origin");
        in.transferEncoding = req.has_header("Transfer-Encoding");
        if (req.has_header("Content-Encoding")) in.contentEncoding = req.get_header_value("Content-Encoding");
        auto refusal = guardRequest(in);
        // What the listener decided from the request's head: a refusal (its body was not read), or the body
        // the request may bring.
        const Admission* admission = admissionOfThisRequest();
        // A refusal by the guard comes first, so the listener's status and its challenge header
        // are used only when the guard had no objection.
        if (!refusal && admission && admission->refusal) {
            refusal = GuardRefusal{admission->refusal, admission->detail};
            if (!admission->challenge.empty()) res.set_header("WWW-Authenticate", admission->challenge);
        }
        std::optional<std::size_t> limit;
        // An admission settles the limit by itself; bodyLimit is asked only when there is none.
        if (admission) limit = admission->maxBodyBytes;
        else if (bodyLimit) limit = bodyLimit(req.method, req.path);
        // The listener checked that a Content-Length is digits only.
        if (!refusal && limit && req.has_header("Content-Length") &&
            std::stoull(req.get_header_value("Content-Length")) > *limit)
            refusal = GuardRefusal{413, "The request body is too large (the limit is " + sizeWords(*limit) + ")."};
        // Unhandled lets routing go on, while Handled below ends it with the refusal as the
        // answer.
        if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
        logLine(name + ": " + req.method + " " + req.path + " " + std::to_string(refusal->status) + " before routing");
        sendError(res, refusal->status, refusal->detail);
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse([onUnrouted](const httplib::Request& req,
                                                                              httplib::Response& res) {
        auto& scratch = requestScratch();
        if (!scratch.recorded && onUnrouted) {
            // The default body is filled in before onUnrouted runs, so the callback sees the error
            // text too. Setting recorded afterwards keeps the same request from being reported
            // twice.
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
        // Rethrowing is the way to reach the text of an exception_ptr. It goes to the log alone,
        // and something not derived from std::exception stays "unknown".
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        logLine(name + ": " + req.method + " " + req.path + " failed: " + what);
        // The handler may have set this flag and some headers before it threw; both are dropped so
        // that they do not shape the 500.
        requestScratch().raw = false;
        res.headers.clear();
        sendError(res, 500, defaultDetail(500));
    });
    // The logger runs after the answer was written, when the connection's stream has already taken
    // the send time and streamed body out of the scratch. Clearing it here frees what is left
    // before the thread's next request.
    server.set_logger([](const httplib::Request&, const httplib::Response&) { requestScratch() = RequestScratch{}; });
}

bool readObject(const httplib::Request& req, httplib::Response& res, Json& out) {
    if (req.body.empty()) {
        out = Json::object();
        return true;
    }
    // With exceptions turned off, a parse error comes back as a discarded value. Valid JSON of
    // another kind, such as [1], passes this test and gets the 422 below.
    Json parsed = Json::parse(req.body, nullptr, false);
    if (parsed.is_discarded()) {
        sendError(res, 400, "The request body is not valid JSON.");
        return false;
    }
    if (!parsed.is_object()) {
        sendError(res, 422, "The request body must be a JSON object.");
        return false;
    }
    out = std::move(parsed);
    return true;
}

}  // namespace jev::runtime
