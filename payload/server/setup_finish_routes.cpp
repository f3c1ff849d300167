/*
 * Serves the knowledge-area and live-presence routes and records which sessions have been seen,
 * with all lasting state in the Store. Presence rows are written by noteMcpPresence and
 * applyPresenceTestSwitch and read back by liveFacets, which the GET route and the test switch
 * share, so both answer through the same time window. Bad input is refused in two ways: createArea
 * sends a 422 itself, while the test switch and its helper throw std::invalid_argument and leave
 * the answer to their caller.
 */
#include "setup_finish_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "http_common.h"
#include "store.h"
#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;

namespace {

constexpr std::size_t kMaxAreaLabelBytes = 200;
constexpr std::size_t kMaxPresenceNameBytes = 128;
constexpr std::int64_t kMaxPresenceAgeSeconds = 365LL * 24 * 3600;

bool hasControlCharacter(const std::string& text) {
    // Bytes are read as unsigned so that those of multi-byte UTF-8 characters (0x80 and up) do not
    // turn negative and pass for control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    // For "  Work \n" b is 2 and the last kept character is at 5, so 4 characters are taken. The
    // early return above guarantees that the second search finds something.
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

Json liveFacets(Store& store) {
    Json facets = Json::array();
    for (const auto& row : store.presenceSince(isoTime(epochNow() - kPresenceLiveSeconds)))
        facets.push_back({{"surface", row.surface}, {"callsign", row.callsign}, {"last_seen_at", row.lastSeenAt}});
    return facets;
}

// POST /knowledge-areas {label}: the label trimmed; the same label again keeps the area it named.
void createArea(Store& store, const Request& req, Response& res) {
    Json body;
    if (!readObject(req, res, body)) return;
    for (auto it = body.begin(); it != body.end(); ++it)
        if (it.key() != "label") return sendError(res, 422, "Unknown field: " + it.key() + ".");
    const auto field = body.find("label");
    if (field == body.end() || !field->is_string()) return sendError(res, 422, "label must be a text.");
    const std::string label = trimmed(field->get<std::string>());
    if (label.empty()) return sendError(res, 422, "label must not be empty.");
    // The limit counts bytes after trimming, so 100 two-byte characters just fit. A tab or newline
    // at the ends is already gone; one inside the label is refused.
    if (label.size() > kMaxAreaLabelBytes || !isUtf8(label) || hasControlCharacter(label))
        return sendError(res, 422, "label is not a usable text.");
    const auto [id, created] = store.createKnowledgeArea(label);
    sendJson(res, 200, Json{{"id", id}, {"label", label}, {"created", created}});
}

std::string presenceName(const Json& facet, const char* key) {
    const auto it = facet.find(key);
    if (it == facet.end() || !it->is_string()) throw std::invalid_argument(std::string("facet ") + key + " must be a text");
    const std::string& value = it->get_ref<const std::string&>();
    if (value.size() > kMaxPresenceNameBytes || !isUtf8(value))
        throw std::invalid_argument(std::string("facet ") + key + " is not a usable text");
    return value;
}

}  // namespace

void addSetupFinishRoutes(std::vector<Api::Route>& routes, Store& store) {
    // The handlers keep a reference to the store, so it must outlive the routes.
    routes.push_back({"POST", "/knowledge-areas", Api::Access::Session,
                      [&store](const Request& req, Response& res, const Api::Caller&) { createArea(store, req, res); }});
    routes.push_back({"GET", "/presence/live", Api::Access::Session,
                      [&store](const Request&, Response& res, const Api::Caller&) {
                          sendJson(res, 200, Json{{"facets", liveFacets(store)}});
                      }});
}

void noteMcpPresence(Store& store, const ApiKeyRow& key) {
    const std::string surface = key.kind == "owner" ? kAppPresenceSurface : key.surface;
    // A key without a label shows under its public id, which keeps unlabelled keys of one surface
    // apart.
    const std::string callsign = key.label.empty() ? key.keyId : key.label;
    try {
        store.touchPresence(surface, callsign, isoNow());
    } catch (const std::exception& e) {
        // Presence is a hint: a call is answered even when it cannot be recorded.
        logLine(std::string("presence not recorded: ") + e.what());
    }
}

Json applyPresenceTestSwitch(Store& store, const Json& body) {
    if (!body.is_object()) throw std::invalid_argument("the presence switch must be a JSON object");
    bool clear = false;
    struct Seen {
        std::string surface, callsign;
        std::int64_t age = 0;
    };
    // Facets are collected here and written only after the whole body has passed, so a bad last
    // facet leaves the store untouched.
    std::vector<Seen> seen;
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (it.key() == "clear") {
            if (!it->is_boolean()) throw std::invalid_argument("clear must be true or false");
            clear = it->get<bool>();
        } else if (it.key() == "facets") {
            if (!it->is_array()) throw std::invalid_argument("facets must be a list");
            for (const Json& facet : *it) {
                if (!facet.is_object()) throw std::invalid_argument("a facet must be an object");
                for (auto f = facet.begin(); f != facet.end(); ++f)
                    if (f.key() != "surface" && f.key() != "callsign" && f.key() != "age_seconds")
                        throw std::invalid_argument("unknown facet field " + f.key());
                Seen s{presenceName(facet, "surface"), presenceName(facet, "callsign"), 0};
                if (const auto age = facet.find("age_seconds"); age != facet.end()) {
                    // 60.0 is refused because it is a floating-point number. An unsigned value too
                    // large for int64 turns negative in the conversion and fails the first bound.
                    if (!age->is_number_integer() || age->get<std::int64_t>() < 0 ||
                        age->get<std::int64_t>() > kMaxPresenceAgeSeconds)
                        throw std::invalid_argument("age_seconds must be a whole number of seconds up to a year");
                    s.age = age->get<std::int64_t>();
                }
                seen.push_back(std::move(s));
            }
        } else {
            throw std::invalid_argument("unknown presence switch field " + it.key());
        }
    }
    // Clearing comes before recording whatever the order of the keys in the body, so one request
    // can replace all the sessions seen.
    if (clear) store.clearPresence();
    const std::int64_t now = epochNow();
    // All ages count back from the same moment. A facet with age_seconds 3600 is recorded but
    // missing from the answer, since the live window is 600 seconds.
    for (const Seen& s : seen) store.touchPresence(s.surface, s.callsign, isoTime(now - s.age));
    return Json{{"facets", liveFacets(store)}};
}

}  // namespace jev::runtime
