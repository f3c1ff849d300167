/*
 * Answers JSON-RPC 2.0 messages posted to /mcp, one message per request. install routes the
 * server's requests through a single handler that settles path and method, and handle then checks
 * the key, parses the body, validates the envelope and dispatches on the method name. admit makes
 * the same path, method and key tests on the head alone, ahead of the body. The tools' work is
 * done by McpTools; initialize and ping are answered here. No state is kept per client, so each
 * message must bring its own key.
 */
#include "mcp.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "auth.h"
#include "http_common.h"
#include "http_listener.h"
#include "mcp_protocol.h"
#include "mcp_tools.h"
#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;

namespace {

// Used by both 401 refusals, admit's and handle's, so the two stay alike.
constexpr const char* kChallenge = "Bearer";
// What an assistant is told once, when it connects.
constexpr const char* kInstructions =
    "This server is the user's own memory, kept on their computer and shared by all their AI tools. Search it "
    "(search_memories) before answering questions about the user, their projects or their preferences; read a "
    "memory whole with get_memory; keep what the user asks you to remember, or durable facts and decisions, with "
    "remember. Cite a memory by its jevdomo://memory/<id> link.";

// Tells a request that brought no bearer from one whose bearer was not accepted.
std::string noKeyDetail(bool bearerGiven) {
    return bearerGiven ? "The key is not valid." : "A bearer key is required.";
}

// The id is echoed as Json, so a client's number stays a number and its string a string; it is
// null when no id could be read.
Json rpcError(const Json& id, int code, const std::string& message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", message}}}};
}

Json rpcResult(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

}  // namespace

// Auth and McpTools are held by reference and must outlive this object.
Mcp::Mcp(Auth& auth, McpTools& tools, std::string version)
    : auth_(auth), tools_(tools), version_(std::move(version)) {}

// The handler captures this, so the Mcp must live as long as the server can call it.
void Mcp::install(httplib::Server& server) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        // Reset first, so that the raw flag set for a notification does not carry over to a later
        // request.
        requestScratch() = RequestScratch{};
        res.set_header("Cache-Control", "no-store");
        // Path comes before method: GET /other is a 404, GET /mcp a 405.
        if (req.path != "/mcp") {
            sendError(res, 404, "Not found.");
            return;
        }
        if (req.method != "POST") {
            res.set_header("Allow", "POST");
            sendError(res, 405, "Method not allowed; use POST.");
            return;
        }
        handle(req, res);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    configureServer(server, "mcp", nullptr);
}

Admission Mcp::admit(const RequestHead& head) {
    // Must match the handler's own tests. What fails here is let in with the small body limit, so
    // that the handler can answer it 404 or 405.
    if (head.method != "POST" || head.path != "/mcp") {
        Admission open;
        open.maxBodyBytes = kOpenBodyBytes;
        return open;
    }
    auto bearer = Auth::bearerOf(head.header("Authorization"));
    if (!bearer || !auth_.isLiveKey(*bearer)) return Admission{401, noKeyDetail(bearer.has_value()), kChallenge, {}};
    return Admission{};
}

void Mcp::handle(const httplib::Request& req, httplib::Response& res) {
    auto bearer = Auth::bearerOf(req.get_header_value("Authorization"));
    // Verified again although admit has looked at the key already; this call also yields the row
    // whose surface names the calling tool below.
    auto key = bearer ? auth_.verifyKey(*bearer) : std::nullopt;
    if (!key) {
        res.set_header("WWW-Authenticate", kChallenge);
        sendError(res, 401, noKeyDetail(bearer.has_value()));
        return;
    }
    // Runs before the body is parsed, so a malformed message with a good key is reported too.
    if (callObserver_) callObserver_(*key);
    // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
    Json msg = Json::parse(req.body, nullptr, false);
    if (msg.is_discarded()) {
        sendJson(res, 400, rpcError(nullptr, -32700, "Parse error"));
        return;
    }
    // is_object must come first, since value() throws on anything else. A batch (an array)
    // therefore ends here as an Invalid Request.
    if (!msg.is_object() || msg.value("jsonrpc", Json()) != "2.0" || !msg.contains("method") ||
        !msg["method"].is_string()) {
        sendJson(res, 400, rpcError(msg.is_object() && msg.contains("id") ? msg["id"] : Json(nullptr), -32600,
                                    "Invalid Request"));
        return;
    }
    const std::string method = msg["method"].get<std::string>();
    // After initialize a client names the revision agreed; one this endpoint does not speak is refused.
    const std::string named = req.get_header_value(kProtocolVersionHeader);
    // A missing header is accepted; initialize is exempt because nothing has been agreed yet.
    if (method != "initialize" && req.has_header(kProtocolVersionHeader) && !isSpokenVersion(named)) {
        sendJson(res, 400, rpcError(msg.contains("id") ? msg["id"] : Json(nullptr), -32600,
                                    "Unsupported MCP-Protocol-Version: " + named.substr(0, 40)));
        return;
    }
    // Only the member's presence counts: an id of null is still a request, while a tools/call
    // without an id gets 202 and is not run.
    if (!msg.contains("id")) {
        // A notification: accepted, nothing to answer.
        res.status = 202;
        requestScratch().raw = true;
        return;
    }
    const Json id = msg["id"];
    // Missing params become an empty object, but a client may still send an array or a text, hence
    // the is_object tests below.
    const Json params = msg.value("params", Json::object());
    if (method == "initialize") {
        // An absent or non-text version becomes an empty string, which is not a spoken revision,
        // so the newest one is answered.
        const std::string offered =
            params.is_object() && params.contains("protocolVersion") && params["protocolVersion"].is_string()
                ? params["protocolVersion"].get<std::string>()
                : std::string();
        logLine("mcp: " + key->surface + " connected");
        sendJson(res, 200,
                 rpcResult(id, Json{{"protocolVersion", negotiatedVersion(offered)},
                                    {"capabilities", Json{{"tools", Json{{"listChanged", false}}}}},
                                    {"serverInfo", Json{{"name", "jev-runtime"}, {"title", "Jev"}, {"version", version_}}},
                                    {"instructions", kInstructions}}));
    } else if (method == "tools/list") {
        sendJson(res, 200, rpcResult(id, tools_.list()));
    } else if (method == "tools/call") {
        const Json name = params.is_object() ? params.value("name", Json()) : Json();
        if (!name.is_string()) {
            sendJson(res, 200, rpcError(id, -32602, "Invalid params: name must be the tool's name."));
            return;
        }
        // params is known to be an object here, because a string name was found in it. An empty
        // result means an unknown tool; a tool's own failure comes back as a result with isError
        // set.
        auto result = tools_.call(name.get<std::string>(), params.value("arguments", Json()), key->surface);
        if (!result) {
            sendJson(res, 200, rpcError(id, -32602, "Unknown tool: " + name.get<std::string>().substr(0, 80)));
            return;
        }
        sendJson(res, 200, rpcResult(id, std::move(*result)));
    } else if (method == "ping") {
        sendJson(res, 200, rpcResult(id, Json::object()));
    } else {
        sendJson(res, 200, rpcError(id, -32601, "Method not found"));
    }
}

}  // namespace jev::runtime
