/*
 * Keeps what tests have asked the server to do differently, together with a record of the requests
 * it has handled. apply() checks a whole control object first and then changes the faults and
 * overrides in one locked step; the getters, takeFault() and record() share that state under the
 * same mutex. takeFault() uses a fault up, while hasFault() only looks. applyState() works on the
 * Store instead and leaves the members alone. Malformed input to either ends in
 * std::invalid_argument.
 */
#include "test_control.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "auth.h"
#include "routes.h"
#include "store.h"

namespace jev::runtime {

using Json = nlohmann::json;

namespace {

constexpr std::size_t kMaxRecords = 500;
constexpr std::size_t kMaxRecordedBody = 64 * 1024;
// The error text for delay_ms spells this limit out as 600000, so the two have to change together.
constexpr int kMaxDelayMs = 10 * 60 * 1000;

// Keys whose values are secrets; a recorded request body shows them as "<redacted>".
bool isSecretKey(const std::string& key) {
    // Whole key names, compared exactly. A new request field that carries a secret has to be added
    // here to be redacted in recorded bodies.
    static const char* names[] = {"password", "api_key", "bot_token", "current_token", "raw_token",
                                  "recovery_key", "token", "secret"};
    for (const char* n : names) {
        if (key == n) return true;
    }
    return false;
}

// Walks objects and arrays to any depth and says whether it replaced something, which record()
// uses to decide whether the body must be written anew.
bool redact(Json& value) {
    bool changed = false;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretKey(it.key()) && it.value().is_string()) {
                it.value() = "<redacted>";
                changed = true;
            } else {
                // The call stands before `||` on purpose: the other way round, the first
                // replacement would stop all later values from being visited. An object under a
                // secret key is walked like any other.
                changed = redact(it.value()) || changed;
            }
        }
    } else if (value.is_array()) {
        for (auto& v : value) changed = redact(v) || changed;
    }
    return changed;
}

// Changes A to Z only and does not depend on the locale, which is enough for header names.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Throws and so never returns; the checks that use it need no return or else after it.
[[noreturn]] void invalid(const std::string& why) { throw std::invalid_argument(why); }

// Checks each field as it comes, and the rules between fields only after the loop. An unknown
// field is refused, so a misspelt name cannot pass unnoticed.
TestControl::Fault parseFault(const Json& j) {
    if (!j.is_object()) invalid("a fault must be an object");
    TestControl::Fault f;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& k = it.key();
        const Json& v = it.value();
        if (k == "path") {
            // The test for an empty text has to come before the look at its first character.
            if (!v.is_string() || v.get<std::string>().empty() || v.get<std::string>()[0] != '/') {
                invalid("fault path must be a text beginning with /");
            }
            f.path = v.get<std::string>();
        } else if (k == "method") {
            if (!v.is_string()) invalid("fault method must be a text");
            f.method = v.get<std::string>();
        } else if (k == "status") {
            if (!v.is_number_integer() || v.get<int>() < 100 || v.get<int>() > 599) {
                invalid("fault status must be an integer from 100 to 599");
            }
            f.status = v.get<int>();
        } else if (k == "times") {
            // Compared as long long, before narrowing to int: 4294967297 would otherwise turn into
            // 1 and pass.
            if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > 1000000) {
                invalid("fault times must be a positive integer");
            }
            f.remaining = v.get<int>();
        } else if (k == "delay_ms") {
            if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > kMaxDelayMs) {
                invalid("fault delay_ms must be an integer from 0 to 600000");
            }
            f.delayMs = v.get<int>();
        } else if (k == "body") {
            if (!v.is_string()) invalid("fault body must be a text");
            f.body = v.get<std::string>();
        } else if (k == "content_type") {
            if (!v.is_string()) invalid("fault content_type must be a text");
            f.contentType = v.get<std::string>();
        } else if (k == "headers") {
            if (!v.is_array()) invalid("fault headers must be a list of [name, value] pairs");
            for (const auto& h : v) {
                if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string()) {
                    invalid("fault headers must be a list of [name, value] pairs");
                }
                f.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
            }
        } else {
            invalid("unknown fault field " + k);
        }
    }
    // These wait until all fields are read, because the object gives its keys in sorted order and
    // "body" comes before "status". A path with delay_ms 200 is enough; adding a body to it
    // without a status is refused.
    if (f.path.empty()) invalid("a fault needs a path");
    if (!f.status && f.delayMs == 0) invalid("a fault needs a status or a delay_ms");
    if (!f.status && (f.body || !f.headers.empty())) invalid("a fault's body and headers need a status");
    return f;
}

bool pathMatches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*') {
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    }
    return pattern == path;
}

}  // namespace

// Control object, every key optional, applied in this order:
//   "reset": true                 drops every fault and override
//   "clear_requests": true        empties the request record
//   "faults": [fault...]          appended; fault = {path, method?, status?, times? (1), delay_ms?, body?,
//                                 content_type? ("application/json"), headers? [[name, value]...]}
//   "login_without_cookie": bool  a correct sign-in answers 200 without a cookie (and makes no session)
//   "app_version": text | null    replaces (or restores) the version that /health reports
//   "export_run": object | null   every new web-chat export run answers "running" for `polls` progress reads,
//                                 then ends as {status ("done"), done, total, failed, first_error,
//                                 extraction_started (bool, or null: left out)}
//   "export_busy": bool           every web-chat export upload is answered 429
Json TestControl::apply(const Json& control) {
    if (!control.is_object()) invalid("the control must be a JSON object");
    // Everything is gathered in locals first and the members are touched only after the whole
    // object has passed, so a control that is refused halfway changes nothing.
    bool reset = false, clearRequests = false;
    std::vector<Fault> add;
    std::optional<bool> withoutCookie;
    // The outer optional tells whether the key was given, the inner one whether it holds a value
    // or null. Left out means no change; null means the override is taken away.
    std::optional<std::optional<std::string>> version;
    std::optional<std::optional<std::string>> exportRun;
    std::optional<bool> exportBusy;
    for (auto it = control.begin(); it != control.end(); ++it) {
        const std::string& k = it.key();
        const Json& v = it.value();
        if (k == "reset" || k == "clear_requests" || k == "login_without_cookie") {
            if (!v.is_boolean()) invalid(k + " must be true or false");
            if (k == "reset") reset = v.get<bool>();
            if (k == "clear_requests") clearRequests = v.get<bool>();
            if (k == "login_without_cookie") withoutCookie = v.get<bool>();
        } else if (k == "faults") {
            if (!v.is_array()) invalid("faults must be a list");
            for (const auto& f : v) add.push_back(parseFault(f));
        } else if (k == "export_busy") {
            if (!v.is_boolean()) invalid(k + " must be true or false");
            exportBusy = v.get<bool>();
        } else if (k == "export_run") {
            if (v.is_null()) {
                // An empty inner optional inside a filled outer one. Assigning std::nullopt would
                // empty the outer one, and the null would then look like a key that was not given.
                exportRun = std::optional<std::string>();
            } else {
                if (!v.is_object()) invalid("export_run must be an object or null");
                for (auto f = v.begin(); f != v.end(); ++f) {
                    const bool count = f.key() == "polls" || f.key() == "done" || f.key() == "total" || f.key() == "failed";
                    const bool text = f.key() == "status" || f.key() == "first_error";
                    // The first reading: extraction_started, a Boolean, or null to leave it out of the answer.
                    if (f.key() == "extraction_started") {
                        if (!f.value().is_boolean() && !f.value().is_null())
                            invalid("export_run extraction_started must be true, false or null");
                        continue;
                    }
                    if (!count && !text) invalid("unknown export_run field " + f.key());
                    // The type test comes first because get() throws nlohmann's own exception on a
                    // text, not the std::invalid_argument used for refusals here.
                    if (count && !(f.value().is_number_integer() && f.value().get<std::int64_t>() >= 0))
                        invalid("export_run " + f.key() + " must be a whole number");
                    if (text && !f.value().is_string()) invalid("export_run " + f.key() + " must be a text");
                }
                // Kept as text; exportRun() parses it anew on each call, so every caller gets an
                // object of its own.
                exportRun = v.dump();
            }
        } else if (k == "app_version") {
            if (v.is_null()) {
                version = std::optional<std::string>();
            } else if (v.is_string()) {
                version = v.get<std::string>();
            } else {
                invalid("app_version must be a text or null");
            }
        } else {
            invalid("unknown control field " + k);
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Goes before the other changes, so a control with both "reset" and "faults" ends with
        // just the new faults. The request record is not part of a reset; only clear_requests
        // empties it.
        if (reset) {
            faults_.clear();
            loginWithoutCookie_ = false;
            appVersion_.reset();
            exportRun_.reset();
            exportBusy_ = false;
        }
        if (clearRequests) records_.clear();
        for (auto& f : add) faults_.push_back(std::move(f));
        if (withoutCookie) loginWithoutCookie_ = *withoutCookie;
        if (version) appVersion_ = *version;
        if (exportRun) exportRun_ = *exportRun;
        if (exportBusy) exportBusy_ = *exportBusy;
    }
    // Called after the block above has released the lock, because state() takes `mutex_` itself.
    return state();
}

// State object, every key optional; each field given replaces the stored one:
//   "dream": {dreaming bool, phase text, last_completed_at text|null, consecutive_failures int,
//             last_failure object|null, dead_producers object|null}
//   "extraction": {phase text, running bool, catch_up bool, done int, total int, error text|null}
//   "material_read": true         every imported chat session and document counts as read ("pending" 0)
//   "memories": [{title text, content text}]   memories kept as given; answered with their ids
Json TestControl::applyState(Store& store, const Json& state) {
    if (!state.is_object()) invalid("the state must be a JSON object");
    auto boolean = [](const std::string& k, const Json& v) {
        if (!v.is_boolean()) invalid(k + " must be true or false");
        return v.get<bool>();
    };
    auto integer = [](const std::string& k, const Json& v) {
        if (!v.is_number_integer()) invalid(k + " must be a whole number");
        return v.get<std::int64_t>();
    };
    auto text = [](const std::string& k, const Json& v) {
        if (!v.is_string()) invalid(k + " must be a text");
        return v.get<std::string>();
    };
    // Null and a missing key differ here: null empties the stored value, while a key that is not
    // given never reaches this helper and the row keeps what it had.
    auto optText = [&](const std::string& k, const Json& v) -> std::optional<std::string> {
        if (v.is_null()) return std::nullopt;
        return text(k, v);
    };
    auto optObject = [](const std::string& k, const Json& v) -> std::optional<std::string> {
        if (v.is_null()) return std::nullopt;
        if (!v.is_object()) invalid(k + " must be an object or null");
        return v.dump();
    };
    auto section = [](const Json& v, const std::string& name) {
        if (!v.is_object()) invalid(name + " must be an object");
    };

    std::optional<DreamRow> dream;
    std::optional<ExtractionRow> extraction;
    std::optional<bool> calendarOptedIn;
    bool cursorSet = false;
    bool materialRead = false;
    std::vector<std::pair<std::string, std::string>> memories;
    for (auto it = state.begin(); it != state.end(); ++it) {
        if (it.key() == "dream") {
            section(it.value(), "dream");
            // Starts from the stored row, so fields that are not given are written back unchanged
            // by putDream() below. The extraction section works in the same way with its own row.
            DreamRow row = store.dream();
            for (auto f = it.value().begin(); f != it.value().end(); ++f) {
                const std::string& k = f.key();
                if (k == "dreaming") row.dreaming = boolean(k, f.value());
                else if (k == "phase") row.phase = text(k, f.value());
                else if (k == "last_completed_at") row.lastCompletedAt = optText(k, f.value());
                else if (k == "consecutive_failures") row.consecutiveFailures = integer(k, f.value());
                else if (k == "last_failure") row.lastFailureJson = optObject(k, f.value());
                else if (k == "dead_producers") row.deadProducersJson = optObject(k, f.value());
                else invalid("unknown dream field " + k);
            }
            dream = row;
        } else if (it.key() == "extraction") {
            section(it.value(), "extraction");
            ExtractionRow row = store.extraction();
            for (auto f = it.value().begin(); f != it.value().end(); ++f) {
                const std::string& k = f.key();
                if (k == "phase") row.phase = text(k, f.value());
                else if (k == "running") row.running = boolean(k, f.value());
                else if (k == "catch_up") row.catchUp = boolean(k, f.value());
                else if (k == "done") row.done = integer(k, f.value());
                else if (k == "total") row.total = integer(k, f.value());
                else if (k == "error") row.error = optText(k, f.value());
                else invalid("unknown extraction field " + k);
            }
            extraction = row;
        } else if (it.key() == "calendar") {
            section(it.value(), "calendar");
            // An empty calendar object leaves `calendarOptedIn` unset, so nothing is written and
            // the answer has no "calendar" key.
            for (auto f = it.value().begin(); f != it.value().end(); ++f) {
                if (f.key() != "opted_in") invalid("unknown calendar field " + f.key());
                calendarOptedIn = boolean(f.key(), f.value());
            }
        } else if (it.key() == "memories") {
            if (!it.value().is_array()) invalid("memories must be a list");
            for (const Json& m : it.value()) {
                section(m, "memory");
                // Both fields are required: a missing one is read as null, which text() refuses.
                memories.emplace_back(text("title", m.value("title", Json())), text("content", m.value("content", Json())));
            }
        } else if (it.key() == "material_read") {
            materialRead = boolean(it.key(), it.value());
        } else if (it.key() == "chat_session_cursor") {
            // A held cursor set to given values (a wrong or upper-case digest, a count past the content).
            section(it.value(), "chat_session_cursor");
            const Json& v = it.value();
            Store::HeldCursor cursor{integer("bytes", v.value("bytes", Json())), text("sha256", v.value("sha256", Json()))};
            // An answer of false is turned into the same kind of error as a malformed field, so
            // the test sees a refusal and not an answer without the cursor.
            if (!store.setChatSessionCursor(text("surface", v.value("surface", Json())),
                                            text("external_id", v.value("external_id", Json())), cursor))
                invalid("no such chat session");
            cursorSet = true;
        } else {
            invalid("unknown state field " + it.key());
        }
    }
    // Names only the sections that were written. An empty memories list or a material_read of
    // false therefore leaves no key in it.
    Json written = Json::object();
    if (cursorSet) written["chat_session_cursor"] = true;
    if (!memories.empty()) {
        written["memories"] = Json::array();
        // The answers of addMemory() are listed in the order the memories were given, so a test
        // can match them by position.
        for (const auto& [title, content] : memories) written["memories"].push_back(store.addMemory(title, content));
    }
    if (materialRead) {
        store.markMaterialRead();
        written["material_read"] = true;
    }
    if (dream) {
        store.putDream(*dream);
        written["dream"] = true;
    }
    if (extraction) {
        store.putExtractionProgress(*extraction);
        written["extraction"] = true;
    }
    if (calendarOptedIn) {
        store.setConfig({{"calendar_opted_in", *calendarOptedIn ? "true" : "false"}});
        written["calendar"] = true;
    }
    return written;
}

// "times" is what is left, not what was asked for: a fault given with 3 shows 2 after its first
// use.
Json TestControl::faultJson(const Fault& f) const {
    Json j = {{"path", f.path}, {"times", f.remaining}, {"delay_ms", f.delayMs}};
    if (!f.method.empty()) j["method"] = f.method;
    if (f.status) j["status"] = *f.status;
    return j;
}

Json TestControl::state() {
    std::lock_guard lock(mutex_);
    Json faults = Json::array();
    for (const auto& f : faults_) faults.push_back(faultJson(f));
    return {{"faults", faults},
            {"login_without_cookie", loginWithoutCookie_},
            {"app_version", appVersion_ ? Json(*appVersion_) : Json(nullptr)}};
}

// Gives the oldest fault that matches and counts it down. Only one is taken for each call, so of
// two faults on the same path the second waits until the first is used up.
std::optional<TestControl::Fault> TestControl::takeFault(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->method.empty() && it->method != method) continue;
        if (!pathMatches(it->path, path)) continue;
        // Copied before the countdown, because the erase on the last use destroys the stored
        // fault. With `remaining` at 1, this call still gets the fault and the next one does not.
        Fault f = *it;
        if (--it->remaining <= 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

// Uses nothing up. Since the lock ends with the call, another thread may take the fault before the
// caller does, so a true answer does not promise that takeFault() will find one.
bool TestControl::hasFault(std::string_view method, std::string_view path) {
    std::lock_guard lock(mutex_);
    return std::any_of(faults_.begin(), faults_.end(), [&](const Fault& f) {
        return (f.method.empty() || f.method == method) && pathMatches(f.path, std::string(path));
    });
}

bool TestControl::loginWithoutCookie() {
    std::lock_guard lock(mutex_);
    return loginWithoutCookie_;
}

std::optional<Json> TestControl::exportRun() {
    std::lock_guard lock(mutex_);
    if (!exportRun_) return std::nullopt;
    return Json::parse(*exportRun_);
}

bool TestControl::exportBusy() {
    std::lock_guard lock(mutex_);
    return exportBusy_;
}

std::optional<std::string> TestControl::appVersion() {
    std::lock_guard lock(mutex_);
    return appVersion_;
}

// One request as the tests see it: header values except Authorization and Cookie, of which only presence (and
// the cookie names) are kept; the query as sent and as read; the body with secret fields redacted; the final
// status.
void TestControl::record(const httplib::Request& req, const httplib::Response& res) {
    if (req.method.empty()) return;  // not a request line at all (for example the rest of a refused body)
    Json headers = Json::object();
    bool hasAuthorization = false, hasCookie = false;
    Json cookieNames = Json::array();
    std::string authorizationScheme;
    for (const auto& [name, value] : req.headers) {
        std::string key = lower(name);
        if (key == "authorization") {
            hasAuthorization = true;
            auto space = value.find(' ');
            authorizationScheme = value.substr(0, space);
            continue;
        }
        if (key == "cookie") {
            hasCookie = true;
            for (auto& n : Auth::cookieNames(value)) cookieNames.push_back(n);
            continue;
        }
        // cpp-httplib puts these among the headers itself; they describe the socket and were not
        // sent by the client.
        if (key == "remote_addr" || key == "local_addr" || key == "remote_port" || key == "local_port") continue;
        if (key == lower(kTestControlHeader)) continue;
        // The headers are a multimap, so a name can come up more than once. Its values are joined
        // with a comma and a blank, as HTTP allows for list headers: "a" and "b" become "a, b".
        if (headers.contains(key)) {
            headers[key] = headers[key].get<std::string>() + ", " + value;
        } else {
            headers[key] = value;
        }
    }
    std::string body = req.body.substr(0, kMaxRecordedBody);
    if (!body.empty()) {
        Json parsed = Json::parse(body, nullptr, false);
        // The body is written anew only when something was redacted; otherwise it keeps the
        // spacing and key order it was sent with.
        if (!parsed.is_discarded() && redact(parsed)) body = parsed.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    std::string query;
    if (auto q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q + 1);
    // The UI token travels in the query of UI addresses.
    for (std::size_t pos = 0; (pos = query.find("uit=", pos)) != std::string::npos;) {
        // A match counts only at the start of the query or right after "&", so that a longer name
        // such as "suit=" is left alone and the search goes on behind it.
        if (pos != 0 && query[pos - 1] != '&') {
            pos += 4;
            continue;
        }
        auto end = query.find('&', pos);
        // In "a=1&uit=abc&b=2" the match is at 4 and the next "&" at 11, so 11 - 4 - 4 = 3
        // characters are replaced. A value that ends the query runs to its end.
        query.replace(pos + 4, (end == std::string::npos ? query.size() : end) - pos - 4, "<redacted>");
        pos += 4;
    }
    // The query as the server read it: each name with its values, decoded.
    Json params = Json::object();
    // push_back turns the null of a new name into a list, so even a single value is a list:
    // "a=1&a=2" gives {"a": ["1", "2"]}.
    for (const auto& [name, value] : req.params) params[name].push_back(name == "uit" ? std::string("<redacted>") : value);
    Json rec = {{"method", req.method},
                {"path", req.path},
                {"query", query},
                {"params", params},
                {"headers", headers},
                {"has_authorization", hasAuthorization},
                {"authorization_scheme", authorizationScheme},
                {"has_cookie", hasCookie},
                {"cookie_names", cookieNames},
                {"body", body},
                {"status", res.status}};
    // A request may carry bytes that are not UTF-8, on which a plain dump() throws; `replace`
    // writes a substitute character for them. This is done before the lock is taken, so other
    // threads wait only for the append.
    std::string text = rec.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    // The oldest records go first once there are more than 500, so a long run keeps its latest
    // requests.
    records_.push_back(std::move(text));
    while (records_.size() > kMaxRecords) records_.pop_front();
}

// Oldest first. Reading does not empty the record, so a test that wants only its own requests
// sends clear_requests beforehand.
Json TestControl::requests() {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    for (const auto& r : records_) list.push_back(Json::parse(r));
    return {{"requests", list}};
}

}  // namespace jev::runtime
