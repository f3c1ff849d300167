#pragma once
// The one client of the runtime's HTTP API on loopback: addresses, the JSON request with its reply rules and
// one-shot recovery, and the plain health probe. requestJSON and checkHealth may be called from any thread;
// their completions run on the client's own thread. The rest is for the main thread.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/http_engine.h"
#include "app/result.h"
#include "platform/life_token.h"

namespace jev {

using Json = nlohmann::json;

class HttpEngine;
class SupportFiles;

// The two paths that mint a session: requests to them never carry the session cookie, and their answers are
// where the cookie is taken from.
inline constexpr std::array<std::string_view, 2> sessionMintPaths = {"/auth/login", "/auth/session-from-key"};
bool isSessionMintPath(std::string_view path);

// What the client asks of its surroundings.
class ApiClientHost {
public:
    virtual ~ApiClientHost() = default;
    // The session cookie header ("jev_session=..."), none without a session. Any thread.
    virtual std::optional<std::string> sessionCookieHeader() const = 0;
    // A sign-in answer carried this session cookie. The client's thread.
    virtual void setSessionCookieHeader(std::optional<std::string> header) = 0;
    // The recoveries of a failed request, on the main thread: start the runtime (set-up), or sign in again.
    // Each calls `then` once, when it is done, whatever its outcome.
    virtual void startRuntimeForSetup(std::function<void()> then) = 0;
    virtual void signInAgain(std::function<void()> then) = 0;
};

class ApiClient {
public:
    // `files` gives the port (.env), the saved token and whether set-up finished.
    ApiClient(const SupportFiles& files, ApiClientHost& host);
    // Stops the client's threads; requests still unfinished are dropped without a completion.
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    // "http://127.0.0.1:" + the .env JEV_DOMO_API_PORT ("8111" when absent or blank) + path ("/...", query allowed).
    std::string apiURL(const std::string& path) const;
    // apiURL("/health").
    std::string healthURL() const;
    // The runtime's web UI: ".../ui/?uit=<JEV_UI_TOKEN percent-encoded>", or ".../ui/" without a token.
    // None (and one log line) when the .env port cannot form an address.
    std::optional<std::string> uiURL() const;

    // Sends one JSON request to the runtime. `payload` (an object; null counts as empty) is the body of every
    // method but GET and HEAD; `bearer`, when present and not empty, is sent as "Authorization: Bearer ...";
    // `timeout` (seconds) bounds the whole request; `retried` is false from every caller. The completion gets
    // exactly one result: a JSON object, or a SetupRequestError. It runs on the client's thread (an encoding
    // failure or an address that cannot be formed completes at once on the calling thread). A 401 or 403, and
    // an unreachable runtime during set-up, may be recovered once (sign in again / start the runtime, retry).
    // Nothing of the request (not its cookie, bearer or body) goes out before the socket at the other end of its
    // connection is found to be the operator's own: while the runtime is down, another user's program may hold
    // its port. Such a request fails having sent nothing ("The runtime's port N is held by another user's program.").
    void requestJSON(const std::string& path, const std::string& method, const Json& payload,
                     const std::optional<std::string>& bearer, double timeout, bool retried,
                     std::function<void(Result<Json>)> completion);
    // The same for a body already encoded as JSON text (a whole transcript can be hundreds of megabytes): sent as
    // it is and held once, also across the one retry. No bearer; the same check of the other end.
    void requestEncodedJSON(const std::string& path, const std::string& method,
                            std::shared_ptr<const std::string> body, double timeout,
                            std::function<void(Result<Json>)> completion);
    // One health probe of the runtime; the completion runs off the main thread with whether it answered.
    void checkHealth(std::function<void(bool)> completion);

    // ---- Requests made with the application's key alone (folder connections, the export upload) ----
    // Sends `request` to the runtime at `path` on the shared session: no session cookie, no recovery and no
    // retry; "Authorization: Bearer <saved token>" only when that token is not empty (a header of that name in
    // `request` is dropped). The completion gets the answer as it came, on the client's thread; a path or port
    // that cannot form an address completes at once, on the calling thread, with no answer. As requestJSON,
    // nothing goes to another user's program: such a request completes unanswered with `peerRefused`.
    void sendWithAppKey(const std::string& path, HttpRequest request, std::function<void(HttpResponse)> completion);
    // The same on the shared session with the session cookie in place of the key: the cookie header held at this
    // moment (read under its lock), none without a session; no recovery, no retry and no sign-in. A header named
    // Authorization or Cookie in `request` is dropped.
    void sendWithSession(const std::string& path, HttpRequest request, std::function<void(HttpResponse)> completion);

private:
    void send(const std::string& path, const std::string& method, std::shared_ptr<const std::string> body,
              const std::optional<std::string>& bearer, double timeout, bool retried,
              std::function<void(Result<Json>)> completion);
    // A request refused because of who holds the port: logged once while the same program holds it; answers the
    // sentence for the caller.
    void sendOnSharedSession(const std::string& path, HttpRequest request, std::function<void(HttpResponse)> completion);
    std::string notePeerRefused(const std::string& path, const std::string& port, const HttpResponse& reply);
    void noteAnswered();
    HttpEngine& apiSession();
    HttpEngine& sharedSession();
    // Offered a failed answer (`status` none: no HTTP answer); true when a recovery took over and its retry
    // will complete the request.
    bool recover(const std::string& path, bool eligible, bool mayStart, std::optional<int> status,
                 std::function<void()> retry);

    const SupportFiles& files_;
    ApiClientHost& host_;
    LifeToken life_;
    std::mutex refusalLock_;
    std::string loggedRefusal_;  // "<port> <holder>" of the refusal last logged; empty after an answer
    std::mutex sessionsLock_;
    // Declared last so that they stop (and join their threads) before anything they call into goes away.
    std::shared_ptr<HttpEngine> apiSession_;
    std::shared_ptr<HttpEngine> sharedSession_;
};

}  // namespace jev
