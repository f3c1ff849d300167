/*
 * Takes in chat transcripts, pause events and requests to start a reading over HTTP, checks them
 * field by field and hands them to the store. The checking helpers throw BadField at the first
 * field they cannot take, and the wrapper around the handlers turns that into a 422, so the store
 * calls come only after the checks that guard them. For transcripts the routes fit together: a
 * client can ask which chats are held, ask for a chat's cursor, and then send only the tail on
 * that base, falling back to the whole transcript on a 409.
 */
#include "capture_routes.h"
#include "document_routes.h"
#include "export_routes.h"

#include <httplib.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

#include "first_reading.h"
#include "http_common.h"
#include "import_body.h"
#include "secrets.h"
#include "store.h"
#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;

namespace {

// Both paths are used twice, for the route and for its body limit; sharing the constant keeps the
// two in step.
constexpr const char* kImportPath = "/chat/sessions/import";
constexpr const char* kTailPath = "/chat/sessions/import/tail";
// These limits are compared with the string's size, so they count bytes: a letter that takes two
// bytes in UTF-8 counts twice.
constexpr std::size_t kMaxIdBytes = 1024;
constexpr std::size_t kMaxFieldBytes = 4096;
constexpr std::size_t kMaxEventTextBytes = 64;

// A field that cannot be taken: answered 422 with its sentence.
struct BadField : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The body as a JSON object; throws BadField for anything else.
Json objectBody(const Request& req) {
    // No body at all counts as an empty object, so a route whose fields are optional can be posted
    // bare; required fields are then missed by their own checks.
    if (req.body.empty()) return Json::object();
    // With exceptions turned off, malformed JSON yields a discarded value, which is not an object,
    // so it gets the same 422 as a list or a bare number.
    Json parsed = Json::parse(req.body, nullptr, false);
    if (!parsed.is_object()) throw BadField("The request body must be a JSON object.");
    return parsed;
}

// The body as objectBody reads it, with its text member `name` taken out whole (a transcript or a tail can be
// tens of megabytes: it is decoded on its own, not token by token); `text` is none when that member is missing
// or not a text.
TextMemberBody objectBodyWithText(const Request& req, std::string_view name) {
    if (req.body.empty()) return {Json::object(), std::nullopt};
    TextMemberBody read = readTextMemberBody(req.body, name);
    if (!read.rest.is_object()) throw BadField("The request body must be a JSON object.");
    return read;
}

// A missing member and an explicit null both come back as none, while an empty text comes back as
// a value; callers that cannot take an empty one go through text() instead.
std::optional<std::string> optText(const Json& body, const char* key, std::size_t maxBytes) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw BadField(std::string(key) + " must be a text.");
    // Size is checked before the UTF-8 scan, so an overlong value is refused without being
    // scanned.
    if (it->get_ref<const std::string&>().size() > maxBytes) throw BadField(std::string(key) + " is too long.");
    if (!isUtf8(it->get_ref<const std::string&>())) throw BadField(std::string(key) + " must be UTF-8.");
    return it->get<std::string>();
}

// An empty text is treated like a missing one, so what is returned has at least one byte and is
// within maxBytes.
std::string text(const Json& body, const char* key, std::size_t maxBytes) {
    auto value = optText(body, key, maxBytes);
    if (!value || value->empty()) throw BadField(std::string(key) + " is required.");
    return *value;
}

// Zero is allowed and differs from none. A fraction such as 1.0 is refused because it is not
// stored as an integer, and 9223372036854775808, one past the signed range, turns negative in the
// conversion and is refused by the same test as -1.
std::optional<std::int64_t> optCount(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0)
        throw BadField(std::string(key) + " must be a whole number of bytes.");
    return it->get<std::int64_t>();
}

// An optional digest that is not given comes back as the empty string, which the import route
// reads as no digest. One longer than 64 bytes is already refused in optText, as too long.
std::string digest(const Json& body, const char* key, bool required) {
    auto value = optText(body, key, 64);
    if (!value) {
        if (required) throw BadField(std::string(key) + " is required.");
        return "";
    }
    if (!isLowerHex(*value, 64)) throw BadField(std::string(key) + " must be 64 lower-case hex digits.");
    return *value;
}

// The menu's words for the start of a pause: "HH:MM" on this machine's today, else "D Month, HH:MM".
std::string sinceWords(const std::string& at) {
    // Indexed directly by tm_mon, which counts from 0 for January, so the order and the twelve
    // entries matter.
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    auto seconds = parseIsoTime(at);
    // A time that cannot be parsed is shown as it was given rather than failing the whole answer.
    if (!seconds) return at;
    time_t when = static_cast<time_t>(*seconds), now = static_cast<time_t>(epochNow());
    struct tm local {}, today {};
    // localtime_r fills the caller's own struct; localtime would share one static buffer between
    // threads.
    localtime_r(&when, &local);
    localtime_r(&now, &today);
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", local.tm_hour, local.tm_min);
    // The year is compared too, since the day of the year alone would take the same day last year
    // for today. A pause begun at 09:05 reads "09:05" today and "3 March, 09:05" if that was
    // another day.
    if (local.tm_year == today.tm_year && local.tm_yday == today.tm_yday) return clock;
    return std::to_string(local.tm_mday) + " " + kMonths[local.tm_mon] + ", " + clock;
}

// Both pause routes answer through here, so they have one shape; since and since_words appear
// together or not at all.
Json pauseAnswer(const Store::PauseState& state) {
    Json answer = {{"paused", state.paused}};
    if (state.since) {
        answer["since"] = *state.since;
        answer["since_words"] = sinceWords(*state.since);
    }
    return answer;
}

// Only BadField becomes a 422; any other exception passes through to whatever called the handler.
// The handler holds its own copy of fn, so what fn captures by pointer must outlive the route.
template <class Fn>
Api::Handler guarded(Fn fn) {
    return [fn](const Request& req, Response& res, const Api::Caller&) {
        try {
            fn(req, res);
        } catch (const BadField& e) {
            sendError(res, 422, e.what());
        }
    };
}

}  // namespace

std::vector<ListenerLimits::LargeBody> captureLargeBodies() {
    return {{"POST", kImportPath, kMaxImportBodyBytes}, {"POST", kTailPath, kMaxImportBodyBytes}};
}

// The calendar path is written out here and has to stay equal to the path its route is registered
// under, or the larger limit will not apply to it.
std::vector<ListenerLimits::LargeBody> apiLargeBodies() {
    auto bodies = captureLargeBodies();
    bodies.push_back({"POST", "/calendar/ingest", kMaxCalendarBodyBytes});
    bodies.push_back(exportLargeBody());
    for (const auto& body : documentLargeBodies()) bodies.push_back(body);
    return bodies;
}

void addCaptureRoutes(std::vector<Api::Route>& routes, Store& store) {
    // The handlers keep this bare pointer, so the store must live as long as the routes do.
    Store* s = &store;
    routes.push_back({"PUT", "/capture/pause/events", Api::Access::Session, guarded([s](const Request& req, Response& res) {
                          const Json body = objectBody(req);
                          auto events = body.find("events");
                          if (events == body.end() || !events->is_array()) throw BadField("events must be a list.");
                          // The events are gathered first and applied in one call, in the order
                          // sent. If the third of five is malformed, the exception leaves before
                          // the store is touched and none of them is applied.
                          std::vector<std::pair<std::string, bool>> applied;
                          for (const auto& e : *events) {
                              if (!e.is_object()) throw BadField("Each event must be an object.");
                              auto paused = e.find("paused");
                              if (paused == e.end() || !paused->is_boolean())
                                  throw BadField("An event's paused must be true or false.");
                              applied.emplace_back(text(e, "at", kMaxEventTextBytes), paused->get<bool>());
                          }
                          sendJson(res, 200, pauseAnswer(s->applyCaptureEvents(applied)));
                      })});
    routes.push_back({"GET", "/capture/pause", Api::Access::Session, guarded([s](const Request&, Response& res) {
                          sendJson(res, 200, pauseAnswer(s->capturePause()));
                      })});
    // Reading of pending material is asked for; idempotent: a reading under way goes on, else one starts on a
    // thread of its own. The body ({} or "older_history", "model_check_seconds") is taken as a hint; the answer
    // says how much was waiting and whether a reading runs.
    auto reading = FirstReading::of(store);
    routes.push_back({"POST", "/ingest/extract-now", Api::Access::Session, guarded([s, reading](const Request& req, Response& res) {
                          const Json body = objectBody(req);
                          // Unlike the optional texts, a null is refused here: only leaving the
                          // member out counts as not giving it.
                          if (auto older = body.find("older_history"); older != body.end() && !older->is_boolean())
                              throw BadField("older_history must be true or false.");
                          if (auto check = body.find("model_check_seconds"); check != body.end() && !check->is_number())
                              throw BadField("model_check_seconds must be a number.");
                          // Counted before the reading is started, so the answer tells what was
                          // waiting at the time of the request and not what is left once the
                          // reading has begun to work.
                          const std::int64_t pending = s->materialCounts().pending;
                          reading->start(true);
                          sendJson(res, 200, {{"ok", true}, {"pending", pending}, {"running", reading->running()}});
                      })});
    // Which of the asked chats of one tool are held already: {"held": [ids]}, in the asked order.
    routes.push_back({"POST", "/chat/sessions/import/held", Api::Access::Session, guarded([s](const Request& req, Response& res) {
                          const Json body = objectBody(req);
                          const std::string surface = text(body, "surface", 64);
                          auto ids = body.find("external_ids");
                          if (ids == body.end() || !ids->is_array()) throw BadField("external_ids must be a list.");
                          Json held = Json::array();
                          for (const auto& id : *ids) {
                              if (!id.is_string() || id.get_ref<const std::string&>().empty() ||
                                  id.get_ref<const std::string&>().size() > kMaxIdBytes)
                                  throw BadField("Each external id must be a non-empty text.");
                              // A chat counts as held when the store has a cursor for it.
                              // Duplicates are not removed, so a held id asked for twice is listed
                              // twice; one malformed id refuses the whole request.
                              if (s->chatSessionCursor(surface, id.get<std::string>())) held.push_back(id);
                          }
                          sendJson(res, 200, {{"held", held}});
                      })});
    routes.push_back({"GET", "/chat/sessions/import/cursor", Api::Access::Session,
                      guarded([s](const Request& req, Response& res) {
                          const std::string surface = req.get_param_value("surface");
                          const std::string id = req.get_param_value("external_id");
                          // A missing query parameter reads as the empty string, so this one test
                          // covers both absent and empty ones.
                          if (surface.empty() || id.empty()) throw BadField("surface and external_id are required.");
                          // A chat that is not held is no error: it gets a 200 with a default
                          // cursor, in the same shape as a held one.
                          const auto cursor = s->chatSessionCursor(surface, id).value_or(Store::HeldCursor{});
                          sendJson(res, 200, {{"bytes", cursor.bytes}, {"sha256", cursor.sha256}});
                      })});
    routes.push_back({"POST", kImportPath, Api::Access::Session, guarded([s](const Request& req, Response& res) {
                          TextMemberBody read = objectBodyWithText(req, "transcript");
                          // A reference into read, which therefore has to stay in scope until the
                          // last field has been taken.
                          const Json& body = read.rest;
                          Store::ImportedSession session;
                          session.surface = text(body, "surface", 64);
                          session.externalId = text(body, "external_id", kMaxIdBytes);
                          // Only a missing or non-text transcript is refused; an empty one goes
                          // through.
                          if (!read.text) throw BadField("transcript must be a text.");
                          // Taken, not copied: a transcript can be tens of megabytes.
                          session.content = std::move(*read.text);
                          session.transcriptPath = optText(body, "transcript_path", kMaxFieldBytes);
                          session.title = optText(body, "title", kMaxFieldBytes);
                          session.scope = optText(body, "scope", 64);
                          session.project = optText(body, "project", 256);
                          session.cwd = optText(body, "cwd", kMaxFieldBytes);
                          session.startedAt = optText(body, "started_at", 64);
                          session.lastMessageAt = optText(body, "last_message_at", 64);
                          const auto bytes = optCount(body, "file_bytes");
                          const std::string sha = digest(body, "file_sha256", false);
                          // The held cursor only when the import names both halves of it.
                          if (bytes && !sha.empty()) session.held = {*bytes, sha};
                          s->importChatSession(session);
                          sendJson(res, 200, {{"external_id", session.externalId}, {"held_bytes", session.held.bytes}});
                      })});
    routes.push_back({"POST", kTailPath, Api::Access::Session, guarded([s](const Request& req, Response& res) {
                          const TextMemberBody read = objectBodyWithText(req, "tail");
                          const Json& body = read.rest;
                          const std::string surface = text(body, "surface", 64);
                          const std::string id = text(body, "external_id", kMaxIdBytes);
                          if (!read.text) throw BadField("tail must be a text.");
                          const auto baseBytes = optCount(body, "base_bytes");
                          // A base of 0 bytes passes, since only the absence of the field is
                          // refused.
                          if (!baseBytes) throw BadField("base_bytes is required.");
                          const std::string baseSha = digest(body, "base_sha256", true);
                          const std::string fileSha = digest(body, "file_sha256", true);
                          const auto lastMessageAt = optText(body, "last_message_at", 64);
                          // The base length and digest say which held transcript the tail
                          // continues; fileSha is for that transcript with the tail added. Each
                          // refusal is a 409 with its own sentence, and the first two ask for the
                          // whole transcript. There is no default branch, so a new TailAppend
                          // value needs a case here, or the handler returns without setting an
                          // answer.
                          switch (s->appendChatSessionTail(surface, id, *read.text, *baseBytes, baseSha, fileSha,
                                                           lastMessageAt)) {
                          case Store::TailAppend::appended:
                              sendJson(res, 200, {{"external_id", id}});
                              return;
                          case Store::TailAppend::unknownSession:
                              sendError(res, 409, "That chat session is not held; send the whole transcript.");
                              return;
                          case Store::TailAppend::otherBase:
                              sendError(res, 409, "The held transcript differs from that base; send the whole transcript.");
                              return;
                          case Store::TailAppend::wrongDigest:
                              sendError(res, 409, "file_sha256 is not the digest of the held transcript and this tail.");
                              return;
                          }
                      })});
}

}  // namespace jev::runtime
