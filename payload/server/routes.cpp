/*
 * Serves the HTTP API from one table of routes: the constructor fills it, and each request is
 * looked up in it, checked for the session or key its route asks for, and handed to the route's
 * handler. admit() applies the same table and access rules to a request's head alone, so it and
 * route() have to change together. The handlers here check their JSON body before they write to
 * the shared store, and leave notes about the answer in the request scratch. When a TestControl is
 * present, its paths and injected faults come before the table.
 */
#include "health_routes.h"
#include "routes.h"
#include "backup_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <chrono>
#include <cmath>
#include <thread>

#include "agent_routes.h"
#include "auth.h"
#include "capture_routes.h"
#include "export_routes.h"
#include "document_routes.h"
#include "folder_routes.h"
#include "http_listener.h"
#include "route_paths.h"
#include "estimate_routes.h"
#include "postbox_routes.h"
#include "glimmer_routes.h"
#include "galaxy_routes.h"
#include "telegram_routes.h"
#include "http_common.h"
#include "key_routes.h"
#include "secrets.h"
#include "birth_routes.h"
#include "converse_routes.h"
#include "setup_finish_routes.h"
#include "store.h"
#include "test_control.h"
#include "ui_routes.h"
#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;

namespace {

// admit() and dispatch() both test for this prefix before the route table is looked at, so a route
// placed under it would not be reached while a TestControl is present.
constexpr const char* kTestPrefix = "/__test__/";
// Shared by admit() and route(), so that a refusal reads the same whether it is made from the head
// or from the full request.
constexpr const char* kNoSessionDetail = "Sign-in required.";
constexpr const char* kNoKeyDetail = "A valid key is required.";
// The connector name these handlers work with: putConnector() writes it, connectorState() and
// extractionStatus() look it up.
constexpr const char* kDefaultConnector = "default";
constexpr std::size_t kMaxDisplayNameChars = 80;

// Counts characters as the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9,
// and C3 alone counts, giving 1.
std::size_t utf8Length(const std::string& s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Changes A to Z whatever the locale; the bytes of non-ASCII letters pass through, so "É" and "é"
// stay different.
std::string lowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Text of nothing but white space gives "", which patchConfig() and patchMe() then refuse.
// Otherwise e is the last byte kept, hence the + 1: for "  hi\n" b is 2 and e is 3, so two bytes
// are kept.
std::string trimWhite(const std::string& s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Also the rule for provider names in putConnector().
bool isSurfaceId(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) return false;
    }
    // A letter, a digit or '_' may lead: "a.b-2" passes, while "..", ".x" and "-x" do not. front()
    // relies on the empty text having been refused above.
    return s.front() != '.' && s.front() != '-';
}

// A refused request: the body names what is wrong; nothing has been changed.
struct Refusal {
    int status;
    std::string detail;
};

// Gives a 422 for the first field outside `allowed`, or nothing when all are known. The body must
// be a JSON object, because key() throws for any other kind of value; the handlers call
// readObject() first.
std::optional<Refusal> checkOnlyKeys(const Json& body, std::initializer_list<const char*> allowed) {
    for (auto it = body.begin(); it != body.end(); ++it) {
        bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char* k) { return it.key() == k; });
        if (!known) return Refusal{422, "Unknown field: " + it.key() + "."};
    }
    return std::nullopt;
}

// An optional text field; a refusal when present with another type or too long.
std::optional<Refusal> optionalText(const Json& body, const char* key, std::size_t maxBytes,
                                    std::optional<std::string>& out) {
    auto it = body.find(key);
    // A missing field and a null one are treated alike: no refusal, and `out` is left as it was. A
    // caller that needs the field must therefore test `out` as well as the returned refusal.
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return Refusal{422, std::string(key) + " must be a text."};
    // The limit is in bytes and inclusive. The size is read through a reference, so an oversized
    // text is refused without being copied.
    if (it->get_ref<const std::string&>().size() > maxBytes) {
        return Refusal{422, std::string(key) + " is too long."};
    }
    out = it->get<std::string>();
    return std::nullopt;
}

void refuse(Response& res, const Refusal& r) { sendError(res, r.status, r.detail); }

// Hook capture: a transcript's text that the body limit lets through whole.
constexpr std::size_t kMaxCapturedTranscriptBytes = 1024 * 1024;
// The number of memories hookRecall() asks the store for, each of which becomes one line of the
// context.
constexpr int kRecallLimit = 5;
constexpr std::size_t kRecallLineBytes = 300;
// Counts distinct words, so what follows the eighth one in a long prompt has no effect on the
// search.
constexpr std::size_t kRecallWords = 8;
// Measured in bytes, so a non-ASCII letter weighs more than one: "été" is 5 bytes and is kept,
// "the" is 3 and is not.
constexpr std::size_t kRecallWordMinBytes = 4;

// The bytes of `s` up to `limit`, not cutting a UTF-8 sequence.
std::string utf8Prefix(const std::string& s, std::size_t limit) {
    // end is the first byte left out. If it is a continuation byte, the cut would split a
    // character, so end moves back to that character's start: "aé" (61 C3 A9) with a limit of 2
    // gives "a". Text within the limit comes back whole, since end then equals size().
    std::size_t end = std::min(limit, s.size());
    while (end > 0 && end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

// The prompt's distinct words of letters and digits (any non-ASCII byte counts as a letter), at least
// kRecallWordMinBytes long, lower-cased, the first kRecallWords of them.
std::vector<std::string> recallWords(const std::string& prompt) {
    std::vector<std::string> words;
    std::string word;
    // Ends the current word: keeps it if it is long enough, new and within the count, and clears
    // it either way so that the next one starts empty. "Fix the login, LOGIN page" gives "login"
    // and "page".
    auto flush = [&] {
        if (word.size() >= kRecallWordMinBytes && words.size() < kRecallWords &&
            std::find(words.begin(), words.end(), word) == words.end())
            words.push_back(word);
        word.clear();
    };
    for (char c : prompt) {
        const auto u = static_cast<unsigned char>(c);
        // isalnum() and tolower() are undefined for most negative values, which a plain char above
        // 0x7F can be, hence the unsigned copy. Bytes from 0x80 up join the word unchanged, so "É"
        // is not lower-cased.
        if (u >= 0x80 || std::isalnum(u))
            word += static_cast<char>(u < 0x80 ? std::tolower(u) : u);
        else
            flush();
    }
    // The prompt may end inside a word, with no separator after it to close it.
    flush();
    return words;
}

}  // namespace

// `settings` has been moved from by the time the body runs, so the body reads settings_ instead.
Api::Api(Store& store, Auth& auth, const SecretBox& secrets, TestControl* control, ApiSettings settings)
    : store_(store), auth_(auth), secrets_(secrets), control_(control), settings_(std::move(settings)) {
    // Wraps a member function as the plain handler a route holds. The wrapper keeps `this`, so the
    // object must stay alive and in place for as long as its routes are used.
    auto bind = [this](void (Api::*fn)(const Request&, Response&, const Caller&)) {
        return [this, fn](const Request& req, Response& res, const Caller& caller) { (this->*fn)(req, res, caller); };
    };
    // Each row gives a method, a path pattern, an access and a handler. The access decides what
    // route() checks before the handler runs: nothing for Open, the session cookie for Session, a
    // bearer key for Key.
    routes_ = {
        {"GET", "/health", Access::Open, bind(&Api::health)},
        {kSignInMethod, kSignInPath, Access::Open, bind(&Api::login)},
        {"POST", "/auth/session-from-key", Access::Open, bind(&Api::sessionFromKey)},
        {"GET", "/jev/state", Access::Session, bind(&Api::engineState)},
        {"POST", "/users/me/mcp-key", Access::Session, bind(&Api::mintMcpKey)},
        {"GET", "/jev-config", Access::Session, bind(&Api::getConfig)},
        {"PATCH", "/jev-config", Access::Session, bind(&Api::patchConfig)},
        {"GET", "/jev-config/persona", Access::Session, bind(&Api::getPersona)},
        {"PUT", "/jev-config/persona", Access::Session, bind(&Api::putPersona)},
        {"PATCH", "/auth/me", Access::Session, bind(&Api::patchMe)},
        {"PUT", "/llm-connectors/default", Access::Session, bind(&Api::putConnector)},
        {"GET", "/llm-connectors/state", Access::Session, bind(&Api::connectorState)},
        {"GET", "/ingest/extraction-status", Access::Session, bind(&Api::extractionStatus)},
        {"GET", "/jev/health", Access::Session, bind(&Api::engineHealth)},
        {"GET", "/jev/health/report-models", Access::Session, bind(&Api::engineHealthReportModels)},
        {"GET", "/timeline/unread", Access::Session, bind(&Api::timelineUnread)},
        {"GET", "/presence/telepathy/preferences/surfaces", Access::Session, bind(&Api::telepathySurfaces)},
        // Telepathy preference writes
        {"PUT", "/presence/telepathy/preferences/surfaces/*", Access::Session, bind(&Api::putTelepathySurface)},
        {"POST", "/hooks/capture", Access::Key, bind(&Api::hookCapture)},
        {"POST", "/hooks/recall", Access::Key, bind(&Api::hookRecall)},
        {"GET", "/calendar/reader", Access::Session, bind(&Api::calendarReader)},
        {"POST", "/calendar/reader", Access::Session, bind(&Api::calendarOptIn)},
        {"POST", "/calendar/ingest", Access::Session, bind(&Api::calendarIngest)},
    };
    // Each of these functions gets routes_ by reference to add its own rows. findRoute() keeps the
    // last match, so a row added later with the same method and path would take the place of one
    // above.
    addUiRoutes(routes_, auth_, store_, settings_.uiDir);
    addCaptureRoutes(routes_, store_);
    addExportRoutes(routes_, store_, control_);
    addBackupRoutes(routes_, store_, settings_.envFile);
    addEstimateRoutes(routes_);
    addGlimmerRoutes(routes_, store_);
    addGalaxyRoutes(routes_, store_);
    // The key routes: read-only answers about tools' keys.
    addKeyRoutes(routes_, store_, auth_);
    // The tools' keys: provision and revoke.
    addAgentRoutes(routes_, store_, auth_);
    // Folders handed over for reading.
    addFolderRoutes(routes_, store_);
    // Texts and files handed over to keep.
    addDocumentRoutes(routes_, store_);
    // The Telegram connection and its waiting senders.
    telegram_ = makeTelegramConnections(secrets_);
    // telegram_ has to be made before this call, which hands it to the routes; the same order
    // holds for birth_ and converse_ below. serveTestControl() acts on these same objects, so a
    // test changes what the routes see.
    addTelegramRoutes(routes_, telegram_);
    // Knowledge areas and the tools' live sessions, for the end of set-up.
    addSetupFinishRoutes(routes_, store_);
    // The first conversation when set-up has nothing to read.
    birth_ = makeBirthSwitch();
    // engineHealth(), engineHealthReportModels() and /__test__/health all use this switch without
    // a null test, so it has to exist before the first request.
    healthSwitch_ = std::make_shared<HealthSwitch>();
    addBirthRoutes(routes_, store_, birth_);
    // Questions to the memory and the cards of its answers.
    converse_ = makeConverseSwitch();
    addConverseRoutes(routes_, store_, converse_);
    // The postbox's mark of a letter the product site stored.
    addPostboxRoutes(routes_, store_);
}

// The server's handlers keep `this`, so the Api must outlive the server's use of them.
void Api::install(httplib::Server& server) {
    auto handler = [this](const Request& req, Response& res) { dispatch(req, res); };
    // Every method reaches one dispatcher, which tells an unknown path (404) from a wrong method (405).
    server.Get(".*", handler);
    // HEAD needs no line of its own: cpp-httplib hands it to the Get handlers, and findRoute()
    // treats it as GET.
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // Copied into the lambda below, because this local is gone by the time a request arrives.
    ListenerLimits limits;
    limits.largeBodies = apiLargeBodies();
    configureServer(
        server, "api",
        [this](const Request& req, const Response& res) {
            if (control_) control_->record(req, res);
        },
        [limits](const std::string& method, const std::string& path) { return bodyLimitOf(limits, method, path); });
}

// Reads the same throttle that login() feeds, as of this moment.
int Api::signInFailures(const std::string& address) {
    return signInThrottle_.failuresOf(address, SignInThrottle::Clock::now());
}

// Serves one request in a fixed order: fresh scratch, test control, routing, a body for bare
// errors, the record, the log. Test-control requests leave early and reach none of the later
// steps.
void Api::dispatch(const Request& req, Response& res) {
    // Notes such as raw, recorded and answerAt must not carry over from a request served earlier,
    // so the scratch is reset before anything can set them.
    requestScratch() = RequestScratch{};
    // Set before any branch, so that refusals too tell browsers and caches not to keep the answer.
    res.set_header("Cache-Control", "no-store");
    if (control_ && req.path.rfind(kTestPrefix, 0) == 0) {
        if (!constantTimeEqual(req.get_header_value(kTestControlHeader), settings_.testControlSecret)) {
            sendError(res, 403, "Test control needs its secret.");
            logLine(req.method + " " + req.path + " 403 (no test-control secret)");
        } else {
            // serveTestControl() uses control_ without a null test and relies on the check made
            // above.
            serveTestControl(req, res);
        }
        requestScratch().recorded = true;  // test-control traffic stays out of the record
        return;
    }
    route(req, res);
    // Gives a body to an error that was set as a bare status. raw exempts injected answers, which
    // have to go out just as the test gave them.
    if (res.status >= 400 && res.body.empty() && !requestScratch().raw) {
        sendError(res, res.status, defaultDetail(res.status));
    }
    // Comes after the default body is filled in, so the record is made from the finished answer.
    if (control_) control_->record(req, res);
    requestScratch().recorded = true;
    // Refusals and changes are logged; the application's steady polling (reads) is not.
    if (res.status >= 400 || (req.method != "GET" && req.method != "HEAD")) {
        logLine(req.method + " " + req.path + " " + std::to_string(res.status));
    }
}

// Finds the route for a method and path and, when `allowed` is given, gathers the methods of the
// routes whose path matches. That lets route() tell its cases apart: the two /jev-config rows add
// "GET, PATCH", so a DELETE there finds no match but a non-empty list.
const Api::Route* Api::findRoute(std::string_view method, std::string_view path, std::string* allowed) const {
    // HEAD takes GET's route and with it the same access check.
    if (method == "HEAD") method = "GET";
    const Route* match = nullptr;
    for (const auto& r : routes_) {
        // A "*" segment of a route path takes any one non-empty segment (an id).
        if (!routePathMatches(r.path, path)) continue;
        // Added before the method is compared, and the loop goes on after a match, so that the
        // list is complete.
        if (allowed) *allowed += (allowed->empty() ? "" : ", ") + r.method;
        if (r.method == method) match = &r;
    }
    return match;
}

// Decides from the head whether a request may go on and how large a body it may bring. The order
// is route()'s own: faults, the table, then access. Nothing found here is kept for route(), which
// checks again and fills the Caller for the handler.
Admission Api::admit(const RequestHead& head) {
    Admission open;
    // This limit is for requests that need no credentials and for those that will be refused
    // anyway.
    open.maxBodyBytes = kOpenBodyBytes;
    if (control_ && head.path.rfind(kTestPrefix, 0) == 0) {
        // Without its secret, dispatch refuses it (403) from the head alone.
        if (constantTimeEqual(head.header(kTestControlHeader), settings_.testControlSecret)) return Admission{};
        return open;
    }
    // An injected fault answers before any check, as route() serves it.
    if (control_ && control_->hasFault(head.method, head.path)) return Admission{};
    const Route* match = findRoute(head.method, head.path);
    // No match covers an unknown path as well as a wrong method. Neither is refused here, so that
    // route() can give the 404, or the 405 with its Allow header.
    if (!match || match->access == Access::Open) return open;
    if (match->access == Access::Session && !auth_.hasLiveSession(head.header("Cookie")))
        return Admission{401, kNoSessionDetail, {}, {}};
    if (match->access == Access::Key || match->access == Access::OwnerKey) {
        auto bearer = Auth::bearerOf(head.header("Authorization"));
        // A missing bearer and a key that is not live both leave kind empty, and both get the same
        // 401.
        auto kind = bearer ? auth_.liveKeyKind(*bearer) : std::nullopt;
        if (!kind) return Admission{401, kNoKeyDetail, {}, {}};
        // A tool's key is turned away before it can make the runtime read a large body it may not send.
        if (match->access == Access::OwnerKey && *kind != kOwnerKeyKind)
            return Admission{403, match->ownerOnlyDetail, {}, {}};
    }
    // A default Admission lets the request in, with maxBodyBytes left at its default instead of
    // kOpenBodyBytes.
    return Admission{};
}

// Takes an injected fault, finds the route, checks its access and calls the handler with the
// Caller filled in. Each early return has put its answer into `res` first.
void Api::route(const Request& req, Response& res) {
    if (control_) {
        // Comes before the 404, 405 and access checks, so a test can make any path fail, even one
        // that has no route or needs a session.
        if (auto fault = control_->takeFault(req.method, req.path)) {
            // Sleeps on the serving thread. A fault with a delay and no status then falls through,
            // and the request is served as usual, just later.
            if (fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
            if (fault->status) {
                res.status = *fault->status;
                for (const auto& [name, value] : fault->headers) res.headers.emplace(name, value);
                if (fault->body) {
                    res.set_content(*fault->body, fault->contentType.c_str());
                    // An injected body may be the empty text; raw stops dispatch() from replacing
                    // it with a default error.
                    requestScratch().raw = true;
                } else if (res.status < 400) {
                    requestScratch().raw = true;  // an empty success answer
                } else {
                    sendError(res, res.status, "Injected failure.");
                }
                return;
            }
        }
    }

    std::string allowed;
    const Route* match = findRoute(req.method, req.path, &allowed);
    // An empty list means that no route of any method has this path. A path that exists for other
    // methods goes on to the 405 below, which HTTP requires to name them in Allow.
    if (allowed.empty()) {
        sendError(res, 404, "Not found.");
        return;
    }
    if (!match) {
        res.set_header("Allow", allowed);
        sendError(res, 405, "Method not allowed; use " + allowed + ".");
        return;
    }
    // A handler of an Open route gets this Caller as it stands, so it must not rely on accountId.
    Caller caller;
    if (match->access == Access::Session) {
        auto account = req.has_header("Cookie") ? auth_.sessionFromCookieHeader(req.get_header_value("Cookie"))
                                                : std::nullopt;
        if (!account) {
            sendError(res, 401, kNoSessionDetail);
            return;
        }
        // keySurface and keyKind keep their defaults here, because a session speaks for no tool.
        caller.accountId = *account;
    }
    if (match->access == Access::Key || match->access == Access::OwnerKey) {
        auto bearer = Auth::bearerOf(req.get_header_value("Authorization"));
        auto key = bearer ? auth_.verifyKey(*bearer) : std::nullopt;
        if (!key) {
            sendError(res, 401, kNoKeyDetail);
            return;
        }
        // The key itself is valid, so the answer is a 403 in the route's own words and not a 401.
        if (match->access == Access::OwnerKey && key->kind != kOwnerKeyKind) {
            sendError(res, 403, match->ownerOnlyDetail);
            return;
        }
        // hookSurface() later decides from the key's surface and kind which tool the request may
        // speak for, and mintMcpKey() issues its key to the account.
        caller.accountId = key->accountId;
        caller.keySurface = key->surface;
        caller.keyKind = key->kind;
    }
    match->handler(req, res, caller);
}

// Compares whole paths one after another, outside the route table. All but /__test__/requests take
// a POST of a JSON object, and a path that fits none of them ends in the 404 at the bottom.
bool Api::serveTestControl(const Request& req, Response& res) {
    std::string path = req.path;
    // A POST of one JSON object; a value the switch refuses answers 422.
    auto postObject = [&](auto apply) {
        if (req.method != "POST") {
            res.set_header("Allow", "POST");
            sendError(res, 405, "Method not allowed; use POST.");
            return true;
        }
        Json body;
        if (!readObject(req, res, body)) return true;
        try {
            // A std::invalid_argument thrown by `apply` becomes a 422 with its text; any other
            // exception leaves this function.
            sendJson(res, 200, apply(body));
        } catch (const std::invalid_argument& e) {
            sendError(res, 422, e.what());
        }
        return true;
    };
    if (path == "/__test__/control") return postObject([&](const Json& body) { return control_->apply(body); });
    if (path == "/__test__/telegram") return postObject([&](const Json& body) { return applyTelegramTestSwitch(*telegram_, body); });
    if (path == "/__test__/birth") return postObject([&](const Json& body) { return applyBirthTestSwitch(*birth_, body); });
    if (path == "/__test__/health") return postObject([&](const Json& body) { return healthSwitch_->apply(body); });
    if (path == "/__test__/converse")
        return postObject([&](const Json& body) { return applyConverseTestSwitch(*converse_, body); });
    if (path == "/__test__/presence") return postObject([&](const Json& body) { return applyPresenceTestSwitch(store_, body); });
    if (path == "/__test__/state")
        return postObject([&](const Json& body) { return TestControl::applyState(store_, body); });
    if (path == "/__test__/requests") {
        if (req.method != "GET") {
            res.set_header("Allow", "GET");
            sendError(res, 405, "Method not allowed; use GET.");
            return true;
        }
        sendJson(res, 200, control_->requests());
        return true;
    }
    sendError(res, 404, "Not found.");
    return true;
}

// HttpOnly keeps page scripts from reading the token, and SameSite=Strict keeps the browser from
// sending it with requests started by other sites. Without Expires or Max-Age the cookie lasts as
// long as the browser's own session.
void Api::setSessionCookie(Response& res, const std::string& token) {
    res.set_header("Set-Cookie",
                   std::string(kSessionCookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
}

// The tool a hook request speaks for: a tool's key speaks for its own tool only; the application's key names it.
static std::optional<std::string> hookSurface(const Json& body, const Api::Caller& caller, Refusal& refusal) {
    // Whenever the function returns nothing, `refusal` has been filled for the caller to send; on
    // success it is left untouched.
    std::optional<std::string> named;
    if (auto r = optionalText(body, "surface", 64, named)) {
        refusal = *r;
        return std::nullopt;
    }
    // A tool's key may leave surface out and then gets its own tool. Naming another one is
    // refused, so that a tool cannot file a transcript under a name that is not its own.
    if (caller.keyKind != "owner") {
        if (named && *named != caller.keySurface) {
            refusal = {403, "This key belongs to another tool."};
            return std::nullopt;
        }
        return caller.keySurface;
    }
    // The application's key is tied to no single tool here, so the field is required: leaving it
    // out gives the same 422 as a malformed id.
    if (!named || !isSurfaceId(*named)) {
        refusal = {422, "surface must be letters, digits, '.', '-' or '_'."};
        return std::nullopt;
    }
    return named;
}

// POST /hooks/capture {surface?, session_id, transcript, transcript_path?, cwd?, event?}: a tool's hook hands over
// the session's transcript; it replaces what the session held and waits to be read.
void Api::hookCapture(const Request& req, Response& res, const Caller& caller) {
    Json body;
    if (!readObject(req, res, body)) return;
    if (auto r = checkOnlyKeys(body, {"surface", "session_id", "transcript", "transcript_path", "cwd", "event"}))
        return refuse(res, *r);
    Refusal refusal{};
    auto surface = hookSurface(body, caller, refusal);
    if (!surface) return refuse(res, refusal);
    std::optional<std::string> sessionId, transcript, transcriptPath, cwd, event;
    if (auto r = optionalText(body, "session_id", 256, sessionId)) return refuse(res, *r);
    if (auto r = optionalText(body, "transcript", kMaxCapturedTranscriptBytes, transcript)) return refuse(res, *r);
    if (auto r = optionalText(body, "transcript_path", 4096, transcriptPath)) return refuse(res, *r);
    if (auto r = optionalText(body, "cwd", 4096, cwd)) return refuse(res, *r);
    if (auto r = optionalText(body, "event", 64, event)) return refuse(res, *r);
    // optionalText() lets a missing field through, so the two required ones are tested here. The
    // empty text is refused as if it were missing.
    if (!sessionId || sessionId->empty()) return refuse(res, {422, "session_id must be a text."});
    if (!transcript || transcript->empty()) return refuse(res, {422, "transcript must be a text."});
    // transcript is moved from here and must not be read afterwards. surface and sessionId are
    // copied, because the answer below still needs them.
    const bool isNew = store_.captureChatSession(
        {*surface, *sessionId, transcriptPath, cwd, std::move(*transcript)});
    sendJson(res, 200, Json{{"captured", true}, {"surface", *surface}, {"session_id", *sessionId}, {"new", isNew}});
}

// POST /hooks/recall {prompt}: what the memory holds about the prompt's words, as lines for the tool's context.
void Api::hookRecall(const Request& req, Response& res, const Caller& caller) {
    Json body;
    if (!readObject(req, res, body)) return;
    if (auto r = checkOnlyKeys(body, {"prompt", "surface"})) return refuse(res, *r);
    Refusal refusal{};
    // Called for its checks alone: the surface does not narrow the search below. A request with
    // the application's key must still name one, or it is refused.
    if (!hookSurface(body, caller, refusal)) return refuse(res, refusal);
    std::optional<std::string> prompt;
    if (auto r = optionalText(body, "prompt", 64 * 1024, prompt)) return refuse(res, *r);
    // A missing prompt is not refused; it is searched as an empty list of words.
    std::vector<std::string> words = recallWords(prompt.value_or(""));
    std::string context;
    std::size_t found = 0;
    for (const auto& memory : store_.memoriesMatching(words, kRecallLimit)) {
        std::string line = memory.title.empty() ? memory.content : memory.title + ": " + memory.content;
        // The title counts towards the 300 bytes. The dots are added after the cut, so a shortened
        // line can reach 303.
        if (line.size() > kRecallLineBytes) line = utf8Prefix(line, kRecallLineBytes) + "...";
        // The heading goes in with the first memory, so that finding nothing gives an empty
        // context and not a heading with no lines under it.
        context += (context.empty() ? std::string("What Jev remembers about this:\n") : std::string()) + "- " +
                   line + "\n";
        ++found;
    }
    sendJson(res, 200, Json{{"context", context}, {"memories", found}});
}

// GET /health: open. Answers as soon as the API can serve sign-in.
void Api::health(const Request&, Response& res, const Caller&) {
    std::string version = settings_.version;
    if (control_) {
        // Lets a test make the runtime report another version; both version fields below then show
        // it.
        if (auto v = control_->appVersion()) version = *v;
    }
    // Without a `processes` callback the answer describes a single "api" process, so the list is
    // still there for the reader.
    Json processes = settings_.processes ? settings_.processes()
                                         : Json::array({Json{{"name", "api"},
                                                             {"alive", true},
                                                             {"pid", settings_.pid},
                                                             {"restarts", 0}}});
    sendJson(res, 200,
             Json{{"status", "ok"},
                  {"app_version", version},
                  {"version", version},
                  {"started_at", isoTime(settings_.startedAt)},
                  {"native_processes", processes}});
}

// POST /auth/login {email, password}: 401 for a wrong pair; otherwise a new session in the cookie.
void Api::login(const Request& req, Response& res, const Caller&) {
    Json body;
    if (!readObject(req, res, body)) return;
    auto email = body.find("email");
    auto password = body.find("password");
    if (email == body.end() || !email->is_string() || password == body.end() || !password->is_string()) {
        sendError(res, 422, "Send email and password as texts.");
        return;
    }
    auto account = auth_.checkPassword(email->get<std::string>(), password->get<std::string>());
    if (!account) {
        const auto now = SignInThrottle::Clock::now();
        auto wait = signInThrottle_.failed(req.remote_addr, lowerAscii(trimWhite(email->get<std::string>())), now);
        // The wait is not slept here. The answer is written at once and its due time is left in
        // the scratch, counted from the same `now` that failed() was given.
        if (wait.count() > 0) requestScratch().answerAt = now + wait;
        // checkPassword() gives an account or nothing, so an unknown address and a wrong password
        // get the same words.
        sendError(res, 401, "Wrong e-mail or password.");
        return;
    }
    // A test switch: the answer reports success, but no session is minted and no cookie is set.
    if (control_ && control_->loginWithoutCookie()) {
        sendJson(res, 200, Json{{"ok", true}});
        return;
    }
    setSessionCookie(res, auth_.mintSession(*account, "password"));
    sendJson(res, 200, Json{{"ok", true}});
}

// POST /auth/session-from-key, Authorization: Bearer <the application's key or the UI token>.
void Api::sessionFromKey(const Request& req, Response& res, const Caller&) {
    auto bearer = Auth::bearerOf(req.get_header_value("Authorization"));
    if (!bearer) {
        sendError(res, 401, "A bearer key is required.");
        return;
    }
    std::optional<std::int64_t> account;
    std::string kind;
    // The UI token names no account, so it stands for the first one in the store. While the store
    // has none, `account` stays empty and the request ends in the last 401, as an unknown key
    // does.
    if (auth_.isUiToken(*bearer)) {
        account = store_.firstAccountId();
        kind = "ui-token";
    } else if (auto key = auth_.verifyKey(*bearer)) {
        // A tool's key reaches only what tools may do; a browser session stays with the application's key.
        if (key->kind != "owner") {
            sendError(res, 403, "This key cannot open a session.");
            return;
        }
        account = key->accountId;
        kind = "key";
    }
    if (!account) {
        sendError(res, 401, "The key is not valid.");
        return;
    }
    setSessionCookie(res, auth_.mintSession(*account, kind));
    sendJson(res, 200, Json{{"ok", true}});
}

// GET /jev/state?scope=all: dreaming and the health of dreaming.
void Api::engineState(const Request&, Response& res, const Caller&) {
    DreamRow dream = store_.dream();
    ExtractionRow extraction = store_.extraction();
    // Both times stay null until a dream has completed. If the stored time cannot be parsed,
    // last_completed_at is still shown as stored and the age stays null.
    Json health = {{"consecutive_failures", dream.consecutiveFailures},
                   {"last_completed_age_days", nullptr},
                   {"last_completed_at", nullptr}};
    if (dream.lastCompletedAt) {
        health["last_completed_at"] = *dream.lastCompletedAt;
        if (auto at = parseIsoTime(*dream.lastCompletedAt)) {
            // A completion time ahead of the clock counts as age 0, not as a negative one.
            double days = static_cast<double>(std::max<std::int64_t>(0, epochNow() - *at)) / 86400.0;
            // Keeps three decimals: 100000 seconds are 1.157407... days, which times 1000 rounds
            // to 1157 and gives 1.157.
            health["last_completed_age_days"] = std::round(days * 1000.0) / 1000.0;
        }
    }
    // Text that is missing, malformed or JSON of another kind than an object comes out as null.
    // parse() is called with its exceptions off, so one bad stored value cannot fail the whole
    // answer.
    auto parsedObject = [](const std::optional<std::string>& text) -> Json {
        if (!text) return nullptr;
        Json j = Json::parse(*text, nullptr, false);
        return j.is_object() ? j : Json(nullptr);
    };
    Json dead = parsedObject(dream.deadProducersJson);
    // Unlike last_dream_failure, this field is not null when nothing is stored: the reader gets an
    // object with an empty list of producers.
    if (dead.is_null()) dead = Json{{"producers", Json::array()}, {"at", nullptr}};
    sendJson(res, 200,
             Json{{"dreaming", dream.dreaming},
                  {"dream_phase", dream.phase},
                  {"catch_up", extraction.catchUp},
                  {"dream_health", health},
                  {"dead_producers", dead},
                  {"last_dream_failure", parsedObject(dream.lastFailureJson)}});
}

// POST /users/me/mcp-key {mode, label, surface}: a new full key on every call.
void Api::mintMcpKey(const Request& req, Response& res, const Caller& caller) {
    Json body;
    if (!readObject(req, res, body)) return;
    if (auto r = checkOnlyKeys(body, {"mode", "label", "surface"})) return refuse(res, *r);
    std::optional<std::string> mode, label, surface;
    if (auto r = optionalText(body, "mode", 16, mode)) return refuse(res, *r);
    if (auto r = optionalText(body, "label", 200, label)) return refuse(res, *r);
    if (auto r = optionalText(body, "surface", 64, surface)) return refuse(res, *r);
    // A missing mode means "full". Any other value is refused, so that nobody is handed a key with
    // wider rights than the one asked for.
    if (mode.value_or("full") != "full") return refuse(res, {422, "Only full keys can be made."});
    std::string surfaceId = surface.value_or(std::string(kOwnerSurface));
    if (!isSurfaceId(surfaceId)) return refuse(res, {422, "surface must be letters, digits, '.', '-' or '_'."});
    // Leaving surface out, or naming the owner's surface, makes an "owner" key, the kind that
    // sessionFromKey() accepts. Any other surface makes an "api" key for that tool.
    std::string kind = surfaceId == kOwnerSurface ? "owner" : "api";
    IssuedKey issued = auth_.issueKey(caller.accountId, surfaceId, kind, "full", "all", label.value_or("MCP"));
    // Names the kind and the surface; issued.raw belongs in the answer and must stay out of the
    // log.
    logLine("issued a key (" + kind + ") for " + surfaceId);
    sendJson(res, 201,
             Json{{"api_key", issued.raw},
                  {"key_id", issued.row.keyId},
                  {"surface", issued.row.surface},
                  {"label", issued.row.label},
                  {"mode", issued.row.mode},
                  {"created_at", issued.row.createdAt}});
}

Json Api::configJson() {
    // These defaults double as the list of known fields: the loop below takes a stored value over
    // when its key appears here. persona_enabled is kept in the same stored config and stays out
    // of this answer that way, so a new setting needs a default here to be shown.
    Json config = {{"display_name", settings_.defaultDisplayName},
                   {"jev_type", "domo"},
                   {"dream_enabled", true},
                   {"dream_tier", "full"},
                   {"playbooks_enabled", false}};
    for (const auto& [key, text] : store_.config()) {
        if (!config.contains(key)) continue;
        Json value = Json::parse(text, nullptr, false);
        // A stored text that does not parse leaves the default in place.
        if (!value.is_discarded()) config[key] = value;
    }
    return config;
}

void Api::getConfig(const Request&, Response& res, const Caller&) { sendJson(res, 200, configJson()); }

// PATCH /jev-config: a partial update; every field is checked before anything is written.
void Api::patchConfig(const Request& req, Response& res, const Caller&) {
    Json body;
    if (!readObject(req, res, body)) return;
    if (auto r = checkOnlyKeys(body, {"display_name", "jev_type", "dream_enabled", "dream_tier", "playbooks_enabled"})) {
        return refuse(res, *r);
    }
    std::map<std::string, std::string> updates;
    for (auto it = body.begin(); it != body.end(); ++it) {
        const std::string& key = it.key();
        const Json& v = it.value();
        if (key == "dream_enabled" || key == "playbooks_enabled") {
            if (!v.is_boolean()) return refuse(res, {422, key + " must be true or false."});
            // Values are stored as JSON text, because configJson() parses them back: a boolean as
            // true or false, a text with its quotes and escapes.
            updates[key] = v.dump();
            continue;
        }
        if (!v.is_string()) return refuse(res, {422, key + " must be a text."});
        std::string text = trimWhite(v.get<std::string>());
        if (text.empty()) return refuse(res, {422, key + " must not be empty."});
        // Counts characters after trimming: up to 80 for display_name, up to 40 for jev_type and
        // dream_tier. A name of 80 "é" takes 160 bytes and still passes.
        if (utf8Length(text) > (key == "display_name" ? kMaxDisplayNameChars : 40)) {
            return refuse(res, {422, key + " is too long."});
        }
        updates[key] = dumpJson(Json(text));
    }
    // An empty object is a valid request: nothing is written, and the current config is the
    // answer.
    if (!updates.empty()) store_.setConfig(updates);
    sendJson(res, 200, configJson());
}

// GET /jev-config/persona: null until the operator has chosen.
void Api::getPersona(const Request&, Response& res, const Caller&) {
    Json enabled = nullptr;
    auto config = store_.config();
    if (auto it = config.find("persona_enabled"); it != config.end()) {
        Json v = Json::parse(it->second, nullptr, false);
        // A stored value that is malformed or not a boolean also reads as null, as if no choice
        // had been made.
        if (v.is_boolean()) enabled = v;
    }
    sendJson(res, 200, Json{{"enabled", enabled}});
}

// PUT /jev-config/persona {enabled}: the operator's choice, answered as GET answers it.
void Api::putPersona(const Request& req, Response& res, const Caller& caller) {
    Json body;
    if (!readObject(req, res, body)) return;
    if (auto r = checkOnlyKeys(body, {"enabled"})) return refuse(res, *r);
    auto it = body.find("enabled");
    if (it == body.end() || !it->is_boolean()) return refuse(res, {422, "enabled must be true or false."});
    // dump() writes the boolean as JSON text, the form getPersona() parses when it reads the
    // choice back for the answer.
    store_.setConfig({{"persona_enabled", it->dump()}});
    getPersona(req, res, caller);
}

// PATCH /auth/me {email}: the signed-in account's login e-mail; the old one stops signing in.
void Api::patchMe(const Request& req, Response& res, const Caller& caller) {
    Json body;
    if (!readObject(req, res, body)) return;
    if (auto r = checkOnlyKeys(body, {"email"})) return refuse(res, *r);
    std::optional<std::string> email;
    if (auto r = optionalText(body, "email", 254, email)) return refuse(res, *r);
    static const std::regex addressRule(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
    // A missing email becomes "" and fails the rule below, so it gets the same 422 as a malformed
    // one.
    const std::string address = email ? trimWhite(*email) : std::string();
    if (!std::regex_match(address, addressRule)) return refuse(res, {422, "email must be an e-mail address."});
    // A false return is answered as a conflict with another account, and the success answer is not
    // reached.
    if (!store_.setAccountEmail(caller.accountId, address))
        return refuse(res, {409, "Another account already uses that e-mail address."});
    sendJson(res, 200, Json{{"email", address}});
}

// PUT /llm-connectors/default {provider, model, api_key?, base_url?}. Without api_key the key already held for
// that provider is kept; the hosted provider "jev" cannot go without one. The key is never echoed.
void Api::putConnector(const Request& req, Response& res, const Caller&) {
    Json body;
    if (!readObject(req, res, body)) return;
    if (auto r = checkOnlyKeys(body, {"provider", "model", "api_key", "base_url"})) return refuse(res, *r);
    std::optional<std::string> provider, model, apiKey, baseUrl;
    if (auto r = optionalText(body, "provider", 64, provider)) return refuse(res, *r);
    if (auto r = optionalText(body, "model", 200, model)) return refuse(res, *r);
    if (auto r = optionalText(body, "api_key", 4096, apiKey)) return refuse(res, *r);
    if (auto r = optionalText(body, "base_url", 2048, baseUrl)) return refuse(res, *r);
    if (!provider || !isSurfaceId(*provider)) return refuse(res, {422, "provider must be a provider name."});
    if (!model) return refuse(res, {422, "model must be a text."});
    // An empty api_key or base_url counts as not sent, so a form with a blank key field keeps the
    // held key and does not store an empty one.
    if (apiKey && apiKey->empty()) apiKey.reset();
    if (baseUrl && baseUrl->empty()) baseUrl.reset();
    // rfind() from position 0 can match at the start alone, so the scheme has to lead the text, in
    // lower case.
    if (baseUrl && baseUrl->rfind("http://", 0) != 0 && baseUrl->rfind("https://", 0) != 0) {
        return refuse(res, {422, "base_url must be an http or https address."});
    }
    // Looked up before anything is written. has_key below joins it with a key sent now, so it is
    // true for a held key even when this request brings none.
    bool holdsKey = store_.sealedProviderKey(*provider).has_value();
    // Any other provider is stored without a key, and has_key then answers false.
    if (!apiKey && *provider == "jev" && !holdsKey) {
        return refuse(res, {422, "No key is held for the hosted model; send api_key."});
    }
    ConnectorRow row{*provider, *model, baseUrl, "ok", isoNow()};
    std::optional<std::string> sealed;
    // The key is sealed before it goes to the store, with the provider's name as the second input.
    // Without a new key `sealed` stays empty.
    if (apiKey) sealed = secrets_.seal(*apiKey, *provider);
    store_.putConnector(kDefaultConnector, row, sealed);
    logLine("stored the model connector (" + *provider + ")");
    Json out = {{"name", kDefaultConnector},
                {"provider", row.provider},
                {"model", row.model},
                {"base_url", row.baseUrl ? Json(*row.baseUrl) : Json(nullptr)},
                {"has_key", holdsKey || apiKey.has_value()},
                {"state", row.state},
                {"updated_at", row.updatedAt}};
    sendJson(res, 200, out);
}

// GET /llm-connectors/state: "none" until a connector is stored.
void Api::connectorState(const Request&, Response& res, const Caller&) {
    auto row = store_.connector(kDefaultConnector);
    if (!row) {
        sendJson(res, 200, Json{{"state", "none"}});
        return;
    }
    // has_key is looked up by the row's provider, because keys are held for a provider and not for
    // a connector.
    sendJson(res, 200,
             Json{{"state", row->state},
                  {"provider", row->provider},
                  {"model", row->model},
                  {"base_url", row->baseUrl ? Json(*row->baseUrl) : Json(nullptr)},
                  {"has_key", store_.sealedProviderKey(row->provider).has_value()},
                  {"updated_at", row->updatedAt}});
}

// GET /ingest/extraction-status: how far the reading of imported material has come.
void Api::extractionStatus(const Request&, Response& res, const Caller&) {
    ExtractionRow x = store_.extraction();
    auto counts = store_.materialCounts();
    auto connector = store_.connector(kDefaultConnector);
    auto recent = store_.recentMemories(5);
    auto top = store_.topMemory();
    auto text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };

    Json recentTitles = Json::array();
    Json recentRows = Json::array();
    for (const auto& m : recent) {
        // A memory without a title is left out of recent_titles but kept in recent, so the two
        // lists can differ in length and must not be paired by index.
        if (!m.title.empty()) recentTitles.push_back(m.title);
        recentRows.push_back(Json{{"title", m.title}, {"snippet", m.content.substr(0, 240)}});
    }
    // One sign of a written memory is enough: the counter, a recent memory or a top memory.
    bool recognisable = x.written >= 1 || !recentRows.empty() || top.has_value();
    std::string modelState = connector ? connector->state : "none";
    // A connector in any other state is named in model_state but is not ready. waiting_for_model
    // asks just whether a connector exists, so both can be false at once: one is stored, but its
    // state is neither of these two.
    bool modelReady = connector && (connector->state == "ok" || connector->state == "allowance");
    std::string modelSentence = connector ? "Reading with " + connector->provider +
                                                (connector->model.empty() ? "" : " " + connector->model) + "."
                                          : "No model is connected yet.";
    Json firstLightLeft = nullptr;
    // Null means that there is no deadline, 0 that it has been reached: one that passed 30 seconds
    // ago gives max(0, -30) = 0.
    if (x.firstLightDeadline) firstLightLeft = std::max<std::int64_t>(0, *x.firstLightDeadline - epochNow());

    Json out = {{"phase", x.phase},
                {"running", x.running},
                {"catch_up", x.catchUp},
                {"done", x.done},
                {"total", x.total},
                {"written", x.written},
                {"failed", x.failed},
                {"pending", counts.pending},
                {"read", counts.read},
                {"ready", recognisable},
                {"ready_at", x.readyAt ? Json(*x.readyAt) : Json(nullptr)},
                {"seconds_per_session", nullptr},
                {"reading_pace_seconds", nullptr},
                {"waking_line", nullptr},
                {"error", text(x.error)},
                {"error_recovery", text(x.errorRecovery)},
                {"error_action", text(x.errorAction)},
                {"error_cause", text(x.errorCause)},
                {"activity", text(x.activity)},
                {"model_sentence", modelSentence},
                {"model_state", modelState},
                {"recent_titles", recentTitles},
                {"recent", recentRows},
                {"waiting_for_model", !connector.has_value()},
                {"model_ready", modelReady},
                {"first_light_seconds_left", firstLightLeft}};
    // top_memory is left out when there is none, and its title when that is empty, so a reader has
    // to test for the field and not for null.
    if (top) {
        out["top_memory"] = top->title.empty() ? Json{{"content", top->content}}
                                               : Json{{"title", top->title}, {"content", top->content}};
    }
    sendJson(res, 200, out);
}

// GET /jev/health: the runtime's own checks; "degraded" and "down" are failing.
void Api::engineHealth(const Request&, Response& res, const Caller&) {
    // The store is pinged anew for each request and the result handed to the switch, which forms
    // the answer.
    sendJson(res, 200, healthSwitch_->health(store_.ping()));
}

// GET /jev/health/report-models: the model jobs and providers behind failing model checks.
void Api::engineHealthReportModels(const Request&, Response& res, const Caller&) {
    sendJson(res, 200, healthSwitch_->reportModels());
}

// GET /timeline/unread: {"count"} of the timeline entries not read yet.
void Api::timelineUnread(const Request&, Response& res, const Caller&) {
    sendJson(res, 200, Json{{"count", store_.unreadTimelineCount()}});
}

// Telepathy preference writes
// PUT /presence/telepathy/preferences/surfaces/<surface> {"enabled": bool}: kept for the list below.
void Api::putTelepathySurface(const Request& req, Response& res, const Caller&) {
    static const std::string prefix = "/presence/telepathy/preferences/surfaces/";
    // The route's path is this prefix and one "*" segment, so a request that gets here has exactly
    // one non-empty segment after the prefix, and substr() stays within the path. The prefix and
    // the route have to change together.
    const std::string surface = req.path.substr(prefix.size());
    // The route takes any non-empty segment as an id; this check narrows it before the body is
    // parsed or the store is written.
    if (!isSurfaceId(surface)) {
        sendError(res, 422, "Unknown surface id.");
        return;
    }
    Json body;
    if (!readObject(req, res, body)) return;
    auto enabled = body.find("enabled");
    if (enabled == body.end() || !enabled->is_boolean()) {
        sendError(res, 422, "\"enabled\" must be true or false.");
        return;
    }
    store_.setTelepathyPreference(surface, enabled->get<bool>());
    sendJson(res, 200, {{"surface", surface}, {"enabled", enabled->get<bool>()}});
}

// GET /presence/telepathy/preferences/surfaces: {surfaces: {id: bool}}; a missing id means off.
void Api::telepathySurfaces(const Request&, Response& res, const Caller&) {
    // Starts as an object, so that a store without preferences answers {} and not null.
    Json surfaces = Json::object();
    for (const auto& [surface, enabled] : store_.telepathyPreferences()) surfaces[surface] = enabled;
    sendJson(res, 200, Json{{"surfaces", surfaces}});
}

}  // namespace jev::runtime
