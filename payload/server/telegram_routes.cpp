/*
 * Keeps one Telegram connection in memory and answers the HTTP routes that set its bot token, list
 * it, settle its waiting senders and change its status. The handlers check the body and the path,
 * then call a single shared object whose public methods each take the same mutex, so requests and
 * the test switch can run side by side. Waiting senders come in only through the test switch. A
 * configure has to come first: until then no connection id is known, and the routes that name one
 * answer 404.
 */
#include "telegram_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "http_common.h"
#include "secrets.h"

namespace jev::runtime {

using Json = nlohmann::json;

namespace {

constexpr std::size_t kMaxTokenBytes = 256;
constexpr std::size_t kMaxPending = 64;
constexpr std::size_t kMaxTextBytes = 512;
constexpr const char* kSealContext = "telegram-bot-token";

// Splits at each slash and keeps empty pieces, so a leading slash gives an empty first segment:
// "/connections/7/pending" becomes "", "connections", "7", "pending", and the id stands at index
// 2. The views point into the given path, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    // `<=` rather than `<`, so that a path ending in a slash still gives its empty last segment.
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        out.push_back(path.substr(at, end - at));
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    return out;
}

// Accepts only a whole segment that is a positive decimal number. "7x" fails because parsing stops
// before the end, "0" and "-3" because ids begin at 1, and a number too large for 64 bits through
// `ec`.
std::optional<std::int64_t> idOf(std::string_view segment) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), value);
    if (ec != std::errc() || end != segment.data() + segment.size() || value <= 0) return std::nullopt;
    return value;
}

// A bot token as Telegram issues it: printable ASCII without blanks.
bool plausibleToken(const std::string& token) {
    if (token.empty() || token.size() > kMaxTokenBytes) return false;
    // Leaves 0x21 to 0x7e. As the byte is read unsigned, the bytes of a non-ASCII character count
    // as 0x80 or more and fall to the second test.
    for (unsigned char c : token)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

// A missing or non-text value becomes an empty text instead of an error. The limit counts bytes,
// not characters.
std::string clipped(const Json& value) {
    std::string text = value.is_string() ? value.get<std::string>() : std::string();
    if (text.size() > kMaxTextBytes) text.resize(kMaxTextBytes);
    return text;
}

}  // namespace

// Holds at most one connection. The waiting senders are kept beside it, not inside it, so they can
// be added before the first configure and stay when the token is replaced.
class TelegramConnections {
public:
    explicit TelegramConnections(const SecretBox& secrets) : secrets_(secrets) {}

    struct Pending {
        std::int64_t id = 0;
        std::string label;
        std::string preview;
    };

    // A second configure keeps the connection's id and `chatBound` and replaces only the sealed
    // token and the status. A status set earlier by PATCH, such as "paused", is therefore
    // overwritten here.
    Json configure(const std::string& token) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connection_) connection_ = Connection{nextConnection_++};
        connection_->sealedToken = secrets_.seal(token, kSealContext);
        std::string status = connection_->chatBound ? "active" : "waiting";
        // The test switch's status wins over the computed one and is stored as well as answered,
        // so list() shows the same value. It is not used up: each configure takes it until the
        // switch sets null.
        if (configureStatus_) status = *configureStatus_;
        connection_->status = status;
        return Json{{"id", connection_->id}, {"status", status}};
    }

    std::optional<Json> pending(std::int64_t connection) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!known(connection)) return std::nullopt;
        Json list = Json::array();
        for (const Pending& p : pending_)
            list.push_back({{"id", p.id}, {"principal_label", p.label}, {"first_message_preview", p.preview}});
        return Json{{"pending", list}};
    }

    // Answers false when the connection or the sender is unknown.
    bool resolve(std::int64_t connection, std::int64_t sender, bool confirm) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!known(connection)) return false;
        // Confirming and rejecting both remove the sender, so a second call for the same id
        // answers false. The erase invalidates `it`, which is why the loop returns at once.
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->id != sender) continue;
            pending_.erase(it);
            // Only the next configure reads this, and then answers "active" instead of "waiting";
            // the stored status stays as it is here.
            if (confirm) connection_->chatBound = true;
            return true;
        }
        return false;
    }

    bool setStatus(std::int64_t connection, const std::string& status) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!known(connection)) return false;
        connection_->status = status;
        return true;
    }

    Json list() {
        std::lock_guard<std::mutex> lock(mutex_);
        Json items = Json::array();
        if (connection_) items.push_back({{"id", connection_->id}, {"kind", "telegram"}, {"status", connection_->status}});
        return Json{{"connections", items}};
    }

    Json addPending(const std::string& label, const std::string& preview) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The 64th waiting sender still fits and the 65th throws. Room comes back only when a
        // sender is confirmed or rejected.
        if (pending_.size() >= kMaxPending) throw std::invalid_argument("Too many waiting senders.");
        pending_.push_back({nextPending_++, label, preview});
        return Json{{"id", pending_.back().id}};
    }

    void setConfigureStatus(std::optional<std::string> status) {
        std::lock_guard<std::mutex> lock(mutex_);
        configureStatus_ = std::move(status);
    }

private:
    struct Connection {
        std::int64_t id = 0;
        std::string sealedToken;  // the bot token, sealed; never answered or logged
        std::string status = "waiting";
        bool chatBound = false;
    };
    // Call it with `mutex_` held. After it answers true, `connection_` may be dereferenced for as
    // long as the lock is kept.
    bool known(std::int64_t id) const { return connection_ && connection_->id == id; }

    // Held by reference, so the SecretBox must outlive this object and with it every route that
    // shares it.
    const SecretBox& secrets_;
    std::mutex mutex_;
    std::optional<Connection> connection_;
    std::vector<Pending> pending_;
    std::optional<std::string> configureStatus_;
    std::int64_t nextConnection_ = 1;
    // Counts on and never goes back, so the id of a settled sender is not given to a later one.
    std::int64_t nextPending_ = 1;
};

std::shared_ptr<TelegramConnections> makeTelegramConnections(const SecretBox& secrets) {
    return std::make_shared<TelegramConnections>(secrets);
}

// Each handler captures its own copy of the shared_ptr, so the connection state lives as long as
// any of the routes does.
void addTelegramRoutes(std::vector<Api::Route>& routes, std::shared_ptr<TelegramConnections> connections) {
    using Request = httplib::Request;
    using Response = httplib::Response;
    const auto session = Api::Access::Session;
    routes.push_back({"POST", "/connections/telegram/configure", session,
                      [connections](const Request& req, Response& res, const Api::Caller&) {
                          Json body;
                          if (!readObject(req, res, body)) return;
                          const auto token = body.find("bot_token");
                          if (token == body.end() || !token->is_string() || !plausibleToken(token->get<std::string>())) {
                              sendError(res, 422, "bot_token must be a Telegram bot token.");
                              return;
                          }
                          sendJson(res, 200, connections->configure(token->get<std::string>()));
                      }});
    routes.push_back({"GET", "/connections", session, [connections](const Request&, Response& res, const Api::Caller&) {
                          sendJson(res, 200, connections->list());
                      }});
    routes.push_back({"GET", "/connections/*/pending", session, [connections](const Request& req, Response& res, const Api::Caller&) {
                          const auto parts = segments(req.path);
                          // The route's pattern has put the id at index 2, counted with the empty
                          // segment before the first slash; a sender's id, where there is one, is
                          // at index 4.
                          const auto id = idOf(parts[2]);
                          const auto answer = id ? connections->pending(*id) : std::nullopt;
                          if (!answer) return sendError(res, 404, "No such connection.");
                          sendJson(res, 200, *answer);
                      }});
    for (const char* verb : {"confirm", "reject"}) {
        // Worked out once for each verb and captured by value, so the two routes share one handler
        // body without comparing the verb on each request.
        const bool confirm = std::string(verb) == "confirm";
        routes.push_back({"POST", std::string("/connections/*/pending/*/") + verb, session,
                          [connections, confirm](const Request& req, Response& res, const Api::Caller&) {
                              Json body;
                              if (!readObject(req, res, body)) return;
                              // Only a confirmation must bring permitted_actions; a rejection
                              // passes with any JSON object as its body.
                              if (confirm) {
                                  const auto actions = body.find("permitted_actions");
                                  if (actions == body.end() || !actions->is_array()) {
                                      sendError(res, 422, "permitted_actions must be a list.");
                                      return;
                                  }
                              }
                              const auto parts = segments(req.path);
                              const auto id = idOf(parts[2]);
                              const auto sender = idOf(parts[4]);
                              if (!id || !sender || !connections->resolve(*id, *sender, confirm))
                                  return sendError(res, 404, "No such sender.");
                              sendJson(res, 200, Json{{"ok", true}});
                          }});
    }
    routes.push_back({"PATCH", "/connections/*", session, [connections](const Request& req, Response& res, const Api::Caller&) {
                          Json body;
                          if (!readObject(req, res, body)) return;
                          const auto status = body.find("status");
                          if (status == body.end() || !status->is_string() ||
                              (*status != "active" && *status != "waiting" && *status != "paused")) {
                              sendError(res, 422, "status must be \"active\", \"waiting\" or \"paused\".");
                              return;
                          }
                          const auto id = idOf(segments(req.path)[2]);
                          if (!id || !connections->setStatus(*id, status->get<std::string>()))
                              return sendError(res, 404, "No such connection.");
                          sendJson(res, 200, Json{{"ok", true}});
                      }});
}

Json applyTelegramTestSwitch(TelegramConnections& connections, const Json& body) {
    Json answer = Json::object();
    bool known = false;
    if (const auto pending = body.find("pending"); pending != body.end()) {
        if (!pending->is_object()) throw std::invalid_argument("pending must be an object.");
        // A label or preview that is left out arrives as null and is stored as an empty text. The
        // new sender's id goes into the answer, so that a test can confirm or reject it.
        answer["pending"] = connections.addPending(clipped(pending->value("label", Json())), clipped(pending->value("preview", Json())));
        known = true;
    }
    if (const auto status = body.find("configure_status"); status != body.end()) {
        if (status->is_null()) {
            connections.setConfigureStatus(std::nullopt);
        } else if (status->is_string() && (*status == "active" || *status == "waiting")) {
            connections.setConfigureStatus(status->get<std::string>());
        } else {
            throw std::invalid_argument("configure_status must be \"active\", \"waiting\" or null.");
        }
        known = true;
    }
    // Other keys are ignored as long as one of the two known ones is there; an object with neither
    // is refused.
    if (!known) throw std::invalid_argument("Give pending or configure_status.");
    return answer;
}

}  // namespace jev::runtime
