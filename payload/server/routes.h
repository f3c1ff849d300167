#pragma once
// The HTTP API on the API port: the route table, access rules and the handlers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "signin_throttle.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace jev::runtime {

class Store;
class Auth;
struct RequestHead;
struct Admission;
class SecretBox;
class TestControl;
class TelegramConnections;
class BirthSwitch;
class HealthSwitch;
class ConverseSwitch;

struct ApiSettings {
    std::string version;             // reported as app_version
    std::string defaultDisplayName;  // until the application sets one
    int pid = 0;
    std::int64_t startedAt = 0;
    // The supervised processes for the health answer; unset: this process alone.
    std::function<nlohmann::json()> processes;
    // What every test-control request presents (kTestControlHeader); the test switch is on only with one.
    std::string testControlSecret;
    // The web UI's folder (ui_routes.h).
    std::filesystem::path uiDir;
    // The deploy folder's .env (the backups folder is read from it afresh at every call).
    std::filesystem::path envFile;
};

// The header that carries the test-control secret.
inline constexpr const char* kTestControlHeader = "X-Jev-Test-Control";
// The request that checks a password: served on a lane of its own threads (http_listener.h).
inline constexpr const char* kSignInMethod = "POST";
inline constexpr const char* kSignInPath = "/auth/login";

class Api {
public:
    // `control` is null unless the test switch is on (and then settings.testControlSecret is set).
    Api(Store& store, Auth& auth, const SecretBox& secrets, TestControl* control, ApiSettings settings);
    void install(httplib::Server& server);
    // The admission of a request from its head alone (the listener's check, before any body is read): a
    // request to a route that needs a session or a key is refused (401) unless it presents a live one; a
    // request to an open route or an unknown path may bring kOpenBodyBytes; test-control requests with their
    // secret take the default limit. Reads only.
    Admission admit(const RequestHead& head);
    // The failed sign-ins that count for a client address now (the sign-in lane serves fewer first).
    int signInFailures(const std::string& address);

    struct Caller {
        std::int64_t accountId = 0;
        // Key access only: the key's tool and kind ("owner" or "api").
        std::string keySurface;
        std::string keyKind;
    };
    // Key: a live key of the application or of a tool as "Authorization: Bearer" (the tools' hook scripts).
    // OwnerKey: the application's own key only; a tool's live key is answered 403 with the route's
    // `ownerOnlyDetail`. Both are decided from the request's head, before its body is read.
    enum class Access { Open, Session, Key, OwnerKey };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&, const Caller&)>;
    struct Route {
        std::string method;
        std::string path;
        Access access;
        Handler handler;
        std::string ownerOnlyDetail = {};
    };

private:
    // The route of a method (HEAD as GET) and path; `allowed` collects the methods the path takes.
    const Route* findRoute(std::string_view method, std::string_view path, std::string* allowed = nullptr) const;
    void dispatch(const httplib::Request& req, httplib::Response& res);
    void route(const httplib::Request& req, httplib::Response& res);
    bool serveTestControl(const httplib::Request& req, httplib::Response& res);

    void health(const httplib::Request&, httplib::Response&, const Caller&);
    void login(const httplib::Request&, httplib::Response&, const Caller&);
    void sessionFromKey(const httplib::Request&, httplib::Response&, const Caller&);
    void engineState(const httplib::Request&, httplib::Response&, const Caller&);
    void mintMcpKey(const httplib::Request&, httplib::Response&, const Caller&);
    void getConfig(const httplib::Request&, httplib::Response&, const Caller&);
    void patchConfig(const httplib::Request&, httplib::Response&, const Caller&);
    void getPersona(const httplib::Request&, httplib::Response&, const Caller&);
    void putPersona(const httplib::Request&, httplib::Response&, const Caller&);
    void patchMe(const httplib::Request&, httplib::Response&, const Caller&);
    void putConnector(const httplib::Request&, httplib::Response&, const Caller&);
    void connectorState(const httplib::Request&, httplib::Response&, const Caller&);
    void extractionStatus(const httplib::Request&, httplib::Response&, const Caller&);
    void engineHealth(const httplib::Request&, httplib::Response&, const Caller&);
    void engineHealthReportModels(const httplib::Request&, httplib::Response&, const Caller&);
    void timelineUnread(const httplib::Request&, httplib::Response&, const Caller&);
    void telepathySurfaces(const httplib::Request&, httplib::Response&, const Caller&);
    void putTelepathySurface(const httplib::Request&, httplib::Response&, const Caller&);  // Telepathy writes
    void hookCapture(const httplib::Request&, httplib::Response&, const Caller&);
    void hookRecall(const httplib::Request&, httplib::Response&, const Caller&);
    // calendar_routes.cpp
    void calendarReader(const httplib::Request&, httplib::Response&, const Caller&);
    void calendarOptIn(const httplib::Request&, httplib::Response&, const Caller&);
    void calendarIngest(const httplib::Request&, httplib::Response&, const Caller&);

    nlohmann::json configJson();
    void setSessionCookie(httplib::Response& res, const std::string& token);

    Store& store_;
    Auth& auth_;
    const SecretBox& secrets_;
    TestControl* control_;
    ApiSettings settings_;
    std::vector<Route> routes_;
    SignInThrottle signInThrottle_;
    // The Telegram connection (telegram_routes.cpp).
    std::shared_ptr<TelegramConnections> telegram_;
    // The first conversation's test switch (birth_routes.cpp).
    std::shared_ptr<BirthSwitch> birth_;
    // The health answer's test switch (health_routes.cpp).
    std::shared_ptr<HealthSwitch> healthSwitch_;
    // The streamed answers' test switch (converse_routes.cpp).
    std::shared_ptr<ConverseSwitch> converse_;
    // The connector state's test switch: a state named by a test replaces the stored one until it is cleared.
    struct ConnectorStateSwitch {
        std::mutex mutex;
        std::optional<std::string> state;
    };
    std::shared_ptr<ConnectorStateSwitch> connectorSwitch_ = std::make_shared<ConnectorStateSwitch>();
};

}  // namespace jev::runtime
