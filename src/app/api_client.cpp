// The client of the runtime's HTTP API on loopback: addresses, the JSON request with its reply rules and
// one-shot recovery, and the plain health probe.
#include "app/api_client.h"

#include <nlohmann/json.hpp>

#include "app/http_engine.h"
#include "app/log.h"
#include "app/port_owner.h"
#include "app/settings.h"
#include "app/support_files.h"
#include "app/text.h"
#include "app/url_text.h"
#include "platform/main_loop.h"

namespace jev {
namespace {

constexpr const char* kLoopbackBase = "http://127.0.0.1:";
constexpr const char* kDefaultApiPort = "8111";
// At most this many connections to the runtime at once; further requests wait for one.
constexpr long kApiHostConnections = 8;
// The shared session (health probes) keeps its own connections, so that a probe never waits behind long
// API calls.
constexpr long kSharedHostConnections = 6;
constexpr double kHealthTimeout = 6;
// Counted in bytes, not characters, so the cut can fall inside a multi-byte UTF-8 character.
constexpr std::size_t kErrorBodyBytes = 500;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A path an address can hold as it stands: "/" first, then visible ASCII only.
bool isUsablePath(std::string_view path) {
    if (path.empty() || path[0] != '/') return false;
    for (unsigned char c : path) {
        // Space, CR and LF lie below 0x21, so a path cannot end the request line early; bytes of
        // non-ASCII characters lie above 0x7e and must arrive percent-encoded.
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

bool isBodyless(const std::string& method) { return method == "GET" || method == "HEAD"; }

// The .env port as written, or the default when it has none.
std::string apiPortText(const SupportFiles& files) {
    // The value is returned untrimmed and unchecked; callers that need a working address pass it
    // to isUsablePort first.
    auto port = files.envValue("JEV_DOMO_API_PORT");
    if (!port || isBlank(*port)) return kDefaultApiPort;
    return *port;
}

}  // namespace

// The match is exact, so a mint path with a query string after it does not count as one.
bool isSessionMintPath(std::string_view path) {
    for (auto p : sessionMintPaths) {
        if (p == path) return true;
    }
    return false;
}

ApiClient::ApiClient(const SupportFiles& files, ApiClientHost& host) : files_(files), host_(host) {}

ApiClient::~ApiClient() = default;

// Decides from the failure alone: no status leads to starting the runtime, 401 or 403 to a new
// sign-in, anything else to false. After true the caller must not complete the request, because
// the retry will. The retry goes through send with retried set, which makes it ineligible here, so
// a request is recovered at most once.
bool ApiClient::recover(const std::string& path, bool eligible, bool mayStart, std::optional<int> status,
                        std::function<void()> retry) {
    if (!eligible) return false;
    if (!status) {
        if (!mayStart) return false;
        logLine("[setup] " + path + " could not reach the services; starting them and retrying once");
        // Reply handlers run on the client's thread while the host's recoveries belong on the main
        // thread; the guard is there because the call captures this and runs later.
        onMain(life_.guard([this, retry = std::move(retry)] { host_.startRuntimeForSetup(retry); }));
        return true;
    }
    // mayStart plays no part here, so a rejected GET, or a request after set-up has finished, can
    // still be recovered by signing in.
    if (*status == 401 || *status == 403) {
        logLine("[setup] " + path + " answered " + std::to_string(*status) + "; signing in again and retrying once");
        onMain(life_.guard([this, retry = std::move(retry)] { host_.signInAgain(retry); }));
        return true;
    }
    return false;
}

// Joins the port as written without checking it, so a malformed port gives a malformed address.
std::string ApiClient::apiURL(const std::string& path) const { return kLoopbackBase + apiPortText(files_) + path; }

std::string ApiClient::healthURL() const { return apiURL("/health"); }

std::optional<std::string> ApiClient::uiURL() const {
    // Read once, so that the text checked is the same text that goes into the address.
    const std::string port = apiPortText(files_);
    if (!isUsablePort(port)) {
        logLine("[compact-auth] the web UI address cannot be formed: JEV_DOMO_API_PORT in .env is not a port number");
        return std::nullopt;
    }
    const std::string base = kLoopbackBase + port;
    // The token is encoded, so that no value can change the address's shape.
    auto token = files_.envValue("JEV_UI_TOKEN");
    if (token && !isBlank(*token)) return base + "/ui/?uit=" + percentEncode(*token);
    return base + "/ui/";
}

HttpEngine& ApiClient::apiSession() {
    // Callers come from several threads, and the lock keeps two first calls from each making an
    // engine. The returned reference outlives the lock because the pointer, once set, is not
    // replaced.
    std::lock_guard lock(sessionsLock_);
    if (!apiSession_) apiSession_ = std::make_shared<HttpEngine>(kApiHostConnections);
    return *apiSession_;
}

HttpEngine& ApiClient::sharedSession() {
    std::lock_guard lock(sessionsLock_);
    if (!sharedSession_) sharedSession_ = std::make_shared<HttpEngine>(kSharedHostConnections);
    return *sharedSession_;
}

void ApiClient::requestJSON(const std::string& path, const std::string& method, const Json& payload,
                             const std::optional<std::string>& bearer, double timeout, bool retried,
                             std::function<void(Result<Json>)> completion) {
    std::shared_ptr<const std::string> body;
    if (!isBodyless(method)) {
        try {
            // dump throws when a string in the payload is not valid UTF-8; this is reported at
            // once and nothing is sent.
            body = std::make_shared<const std::string>((payload.is_null() ? Json::object() : payload).dump());
        } catch (const Json::exception& e) {
            completion(SetupRequestError{std::string("Could not encode request: ") + e.what(), false});
            return;
        }
    }
    send(path, method, std::move(body), bearer, timeout, retried, std::move(completion));
}

void ApiClient::requestEncodedJSON(const std::string& path, const std::string& method,
                                   std::shared_ptr<const std::string> body, double timeout,
                                   std::function<void(Result<Json>)> completion) {
    // A null body becomes an empty object, as a null payload does in requestJSON, so a method with
    // a body does not go out without one.
    if (isBodyless(method)) body.reset();
    else if (!body) body = std::make_shared<const std::string>("{}");
    send(path, method, std::move(body), std::nullopt, timeout, false, std::move(completion));
}

// Both JSON entry points end here, and the one retry enters again with retried set to true. Port
// and session cookie are looked up anew on each pass, so a retry after signing in carries the
// cookie held by then.
void ApiClient::send(const std::string& path, const std::string& method, std::shared_ptr<const std::string> body,
                     const std::optional<std::string>& bearer, double timeout, bool retried,
                     std::function<void(Result<Json>)> completion) {
    const std::string port = apiPortText(files_);
    if (!isUsablePort(port) || !isUsablePath(path)) {
        completion(SetupRequestError{"Could not form the runtime's address for " + path +
                                         " (check JEV_DOMO_API_PORT in the runtime's .env).",
                                     false});
        return;
    }

    HttpRequest request;
    request.method = method;
    request.url = kLoopbackBase + port + path;
    request.timeoutSeconds = timeout;
    // Makes the engine check who owns the other end; a failed check comes back as peerRefused.
    request.ownPeerOnly = true;
    request.headers = {"Accept: application/json", "Content-Type: application/json"};
    if (bearer && !bearer->empty()) request.headers.push_back("Authorization: Bearer " + *bearer);
    if (!isSessionMintPath(path)) {
        if (auto cookie = host_.sessionCookieHeader()) request.headers.push_back("Cookie: " + *cookie);
    }
    // The encoded body is shared with the one retry, never copied: a whole transcript can be very large.
    request.sharedBody = body;

    // A request with a bearer is not recovered, even when that bearer is empty and no header was
    // sent for it. Mint paths are left out because signing in again over a failed sign-in would go
    // round in a circle. The last two tests are by prefix, so "/health?x=1" is excluded as well as
    // "/health".
    const bool eligible = !bearer.has_value() && !retried && !isSessionMintPath(path) && files_.mcpToken().has_value() &&
                          !startsWith(path, "/jev/state") && !startsWith(path, "/health");
    // While set-up is unfinished, an unreachable runtime is started for a POST but not for a GET,
    // which simply fails.
    const bool mayStart = !files_.onboardingComplete() && !isBodyless(method);
    // The body may be moved only now that the request holds its own reference to it. The
    // completion is copied, since the reply handler below takes the original; one of the two is
    // called, depending on whether a recovery takes over.
    auto retry = [this, path, method, body = std::move(body), bearer, timeout, completion] {
        send(path, method, body, bearer, timeout, true, completion);
    };

    apiSession().send(std::move(request), [this, eligible, mayStart, retry = std::move(retry), path, port,
                                           completion = std::move(completion)](HttpResponse reply) {
        if (reply.peerRefused) {
            // Neither starting the runtime nor signing in again would change who holds the port.
            completion(SetupRequestError{notePeerRefused(path, port, reply), false});
            return;
        }
        if (!reply.answered) {
            if (recover(path, eligible, mayStart, std::nullopt, retry)) return;
            completion(SetupRequestError{reply.error, reply.timedOut});
            return;
        }
        // Any HTTP answer counts, even a 500: the port's holder passed the check, so a later
        // refusal is news and is logged again.
        noteAnswered();
        const long status = reply.status;
        // Done before the completion runs, so that whatever the caller sends next already finds
        // the new cookie with the host.
        if (isSessionMintPath(path)) {
            for (const auto& [name, value] : reply.headers) {
                if (toLowerAscii(name) != "set-cookie") continue;
                // "jev_session=abc; Path=/; HttpOnly" is cut to "jev_session=abc"; without a
                // semicolon find gives npos and the whole value stays.
                std::string pair = value.substr(0, value.find(';'));
                if (pair.find("jev_session=") != std::string::npos) {
                    host_.setSessionCookieHeader(pair);
                    break;
                }
            }
        }
        // Redirects and 304 count as failures here too, since only 2xx answers are decoded.
        if (status < 200 || status > 299) {
            if (recover(path, eligible, mayStart, static_cast<int>(status), retry)) return;
            std::string text = reply.body.substr(0, kErrorBodyBytes);
            // Text that is not valid UTF-8 is left out entirely, and the message then ends after
            // the path and colon.
            if (!isValidUtf8(text)) text.clear();
            completion(SetupRequestError{"HTTP " + std::to_string(status) + " from " + path + ": " + text, false});
            return;
        }
        // A success without content, such as a 204, would fail to parse, so it is given as an
        // empty object.
        if (reply.body.empty()) {
            completion(Json::object());
            return;
        }
        Json parsed;
        std::string problem;
        try {
            parsed = Json::parse(reply.body);
        } catch (const Json::exception& e) {
            problem = e.what();
        }
        // Valid JSON that is a bare value, such as true or "ok", is refused here.
        if (problem.empty() && !parsed.is_object() && !parsed.is_array())
            problem = "the answer is neither a JSON object nor a JSON array";
        if (!problem.empty()) {
            completion(SetupRequestError{"Could not decode response from " + path + ": " + problem, false});
            return;
        }
        // Callers are promised an object, so an array answer only signals success and its elements
        // are not passed on.
        completion(parsed.is_object() ? std::move(parsed) : Json::object());
    });
}

void ApiClient::checkHealth(std::function<void(bool)> completion) {
    if (!isUsablePort(apiPortText(files_))) {
        // Completing through the background keeps the promise that the completion runs off the
        // main thread, even when no request is made.
        runInBackground([completion = std::move(completion)] { completion(false); });
        return;
    }
    HttpRequest request;
    request.method = "GET";
    request.url = healthURL();
    request.timeoutSeconds = kHealthTimeout;
    sharedSession().send(std::move(request), [completion = std::move(completion)](HttpResponse reply) {
        completion(reply.answered && reply.status >= 200 && reply.status <= 299);
    });
}

// ---- Requests made with the application's key alone ----
namespace {

// Header names are case-insensitive, so the part before the colon is compared in lower case.
void dropCredentialHeaders(HttpRequest& request) {
    std::erase_if(request.headers, [](const std::string& line) {
        return toLowerAscii(line.substr(0, line.find(':'))) == "authorization" ||
               toLowerAscii(line.substr(0, line.find(':'))) == "cookie";
    });
}

}  // namespace

void ApiClient::sendWithAppKey(const std::string& path, HttpRequest request,
                               std::function<void(HttpResponse)> completion) {
    // Dropping comes first, so the only credential that can go out is the one added below.
    dropCredentialHeaders(request);
    const std::string token = files_.mcpToken().value_or("");
    if (!token.empty()) request.headers.push_back("Authorization: Bearer " + token);
    sendOnSharedSession(path, std::move(request), std::move(completion));
}

void ApiClient::sendWithSession(const std::string& path, HttpRequest request,
                                std::function<void(HttpResponse)> completion) {
    dropCredentialHeaders(request);
    // An absent or empty cookie adds no header, and the request goes out without credentials.
    if (const auto cookie = host_.sessionCookieHeader(); cookie && !cookie->empty())
        request.headers.push_back("Cookie: " + *cookie);
    sendOnSharedSession(path, std::move(request), std::move(completion));
}

// Port, address and peer check are set here over whatever the caller's request held, so no caller
// can aim it elsewhere or switch the check off.
void ApiClient::sendOnSharedSession(const std::string& path, HttpRequest request,
                                    std::function<void(HttpResponse)> completion) {
    const std::string port = apiPortText(files_);
    if (!isUsablePort(port) || !isUsablePath(path)) {
        HttpResponse none;
        none.error = "Could not form the runtime's address for " + path + ".";
        completion(std::move(none));
        return;
    }
    request.ownPeerOnly = true;
    request.url = kLoopbackBase + port + path;
    sharedSession().send(std::move(request), [this, path, port, completion = std::move(completion)](HttpResponse reply) {
        if (reply.peerRefused)
            reply.error = notePeerRefused(path, port, reply);
        else if (reply.answered)
            noteAnswered();
        // The reply is handed on whole, error statuses included; only the error text of a refused
        // one is replaced.
        completion(std::move(reply));
    });
}

std::string ApiClient::notePeerRefused(const std::string& path, const std::string& port, const HttpResponse& reply) {
    const std::string holder = reply.peerOwner ? "uid " + std::to_string(*reply.peerOwner) : "unknown";
    bool first = false;
    {
        std::lock_guard lock(refusalLock_);
        // With port 8111 held by user 1001 the key is "8111 uid 1001"; a repeat of it stays
        // silent, while another port or holder is logged. The lock covers only this comparison and
        // update, not the log write.
        first = loggedRefusal_ != port + " " + holder;
        loggedRefusal_ = port + " " + holder;
    }
    // One line while the same program holds the port, however many requests are refused meanwhile.
    if (first) {
        if (reply.peerOwner)
            logLine("[api] sent nothing for " + path + ": port " + port + " is held by another user (" + holder + ")");
        else
            logLine("[api] sent nothing for " + path + ": the kernel could not tell whose program holds port " + port);
    }
    if (reply.peerOwner) return portHeldMessage(port);
    return "Could not tell whose program holds the runtime's port " + port + "; nothing was sent.";
}

void ApiClient::noteAnswered() {
    std::lock_guard lock(refusalLock_);
    loggedRefusal_.clear();
}

}  // namespace jev
