// The calendar: the runtime's own yes to reading the operator's calendar, and the windows of events the
// application sends.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "http_common.h"
#include "routes.h"
#include "store.h"

namespace jev::runtime {
namespace {

using Json = nlohmann::json;

constexpr const char* kOptedInKey = "calendar_opted_in";
constexpr const char* kUnreadableKey = "calendar_unreadable";

bool optedIn(Store& store) {
    auto config = store.config();
    auto it = config.find(kOptedInKey);
    return it != config.end() && it->second == "true";
}

bool isText(const Json& object, const char* key) { return object.contains(key) && object[key].is_string(); }

}  // namespace

// GET /calendar/reader: {opted_in}.
void Api::calendarReader(const httplib::Request&, httplib::Response& res, const Caller&) {
    sendJson(res, 200, Json{{"opted_in", optedIn(store_)}});
}

// POST /calendar/reader {via?}: the runtime says yes to reading the calendar.
void Api::calendarOptIn(const httplib::Request& req, httplib::Response& res, const Caller&) {
    Json body;
    if (!readObject(req, res, body)) return;
    if (body.contains("via") && !body["via"].is_string()) return sendError(res, 422, "via must be a text.");
    store_.setConfig({{kOptedInKey, "true"}});
    sendJson(res, 200, Json{{"opted_in", true}});
}

// POST /calendar/ingest: a window {window_start, window_end, calendars, events} whose events are kept by
// calendar, uid and occurrence (windows overlap and repeat), or {unreadable: sentence} while the application may
// not read the calendar.
void Api::calendarIngest(const httplib::Request& req, httplib::Response& res, const Caller&) {
    Json body;
    if (!readObject(req, res, body)) return;
    if (body.contains("unreadable")) {
        if (!body["unreadable"].is_string()) return sendError(res, 422, "unreadable must be a text.");
        store_.setConfig({{kUnreadableKey, dumpJson(body["unreadable"])}});
        return sendJson(res, 200, Json{{"ok", true}, {"stored", 0}});
    }
    if (!isText(body, "window_start") || !isText(body, "window_end"))
        return sendError(res, 422, "window_start and window_end must be texts.");
    if (!body.contains("calendars") || !body["calendars"].is_array() || !body.contains("events") ||
        !body["events"].is_array())
        return sendError(res, 422, "calendars and events must be lists.");
    std::vector<Store::CalendarEventRow> rows;
    for (const Json& event : body["events"]) {
        if (!event.is_object() || !isText(event, "calendar_uid") || !isText(event, "uid"))
            return sendError(res, 422, "Every event needs a calendar_uid and a uid.");
        if (event.contains("occurrence") && !event["occurrence"].is_string())
            return sendError(res, 422, "occurrence must be a text.");
        rows.push_back({event["calendar_uid"].get<std::string>(), event["uid"].get<std::string>(),
                        event.value("occurrence", std::string()), dumpJson(event)});
    }
    store_.upsertCalendarEvents(rows);
    store_.setConfig({{kUnreadableKey, "null"}});
    sendJson(res, 200, Json{{"ok", true}, {"stored", rows.size()}, {"held", store_.calendarEventCount()}});
}

}  // namespace jev::runtime
