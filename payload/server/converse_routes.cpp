/*
 * Answers questions from what the memory store holds, as a stream of events or as one JSON reply,
 * and renders a single memory as an HTML card. The streaming handler writes nothing itself: it
 * does its look-ups first, then leaves in the request's scratch a function that is given a writer
 * and sends the events. A test switch can replace that stream with a script; the script is copied
 * for each request, so a change affects later requests and not a stream already prepared. The
 * function returns true for a complete answer and false when a write fails or the connection is to
 * be cut.
 */
#include "converse_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string_view>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "http_common.h"
#include "memory_search.h"
#include "store.h"

namespace jev::runtime {

namespace {

using Json = nlohmann::json;

// Ten minutes, the bound for one pause and for the silence at the end, not for a whole script: ten
// lines at the full delay take a hundred minutes.
constexpr int kMaxScriptDelayMs = 600000;
constexpr std::size_t kMaxLongLine = 64u << 20;
constexpr int kMemoriesInReply = 5;

// The defaults describe an answer that sends nothing and ends normally. Lines go out as given,
// each followed by lineEnd, so the "data: " prefix and the empty line that closes an event must be
// in the script: "data: {}" and then "" make one event.
struct ConverseScript {
    std::vector<std::string> lines;
    int delayMs = 0;
    std::string lineEnd = "\n";
    std::size_t longLine = 0;
    std::string end = "close";
    int silentMs = kMaxScriptDelayMs;
};

// A missing member and one of another type both read as the empty string, so a wrong user_message
// is not refused but answered as an empty question.
std::string textOf(const Json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The reply the memory gives: what it holds that matches the question's words.
std::string replyFrom(Store& store, const std::string& question) {
    const auto terms = searchTerms(question);
    // Without search terms the store is not asked at all, and the reply is the sentence for no
    // hits.
    const auto hits = terms.empty() ? std::vector<MemoryHit>{} : store.searchMemories(terms, kMemoriesInReply);
    if (hits.empty()) return "I have nothing in memory about that yet.";
    std::string reply = "From what I remember:";
    for (const auto& hit : hits) {
        reply += "\n- " + hit.title;
        // A hit titled Tea with the snippet "green, no sugar" becomes "- Tea: green, no sugar";
        // without a snippet the line ends after the title.
        if (!hit.snippet.empty()) reply += ": " + hit.snippet;
    }
    return reply;
}

// Uses the same terms and limit as replyFrom, so that the count matches the lines of the reply;
// change them together.
std::size_t countHits(Store& store, const std::string& question) {
    const auto terms = searchTerms(question);
    return terms.empty() ? 0 : store.searchMemories(terms, kMemoriesInReply).size();
}

// Invalid UTF-8 is replaced, because dump would otherwise throw in the middle of a stream. Line
// breaks inside a text are escaped by the dump, so a reply of several lines still fits on one data
// line, and the empty line closes the event.
std::string event(const Json& value) { return "data: " + value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n"; }

using Writer = std::function<bool(std::string_view)>;

}  // namespace

// Shared between the streaming route and the code that sets the script, possibly on different
// threads, so both ways in take the mutex and the script is passed by value.
class ConverseSwitch {
public:
    std::optional<ConverseScript> script() {
        std::lock_guard lock(mutex_);
        return script_;
    }
    void set(std::optional<ConverseScript> script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }

private:
    std::mutex mutex_;
    std::optional<ConverseScript> script_;
};

std::shared_ptr<ConverseSwitch> makeConverseSwitch() { return std::make_shared<ConverseSwitch>(); }

// The new script is built on the side and put in place only after every field has passed, so a
// throw leaves the earlier one in force. A missing or null script goes back to answers from
// memory.
Json applyConverseTestSwitch(ConverseSwitch& testSwitch, const Json& body) {
    const auto it = body.find("script");
    if (it == body.end() || it->is_null()) {
        testSwitch.set(std::nullopt);
        return Json{{"script", nullptr}};
    }
    if (!it->is_object()) throw std::invalid_argument("script must be an object or null");
    ConverseScript script;
    for (auto f = it->begin(); f != it->end(); ++f) {
        const std::string& k = f.key();
        const Json& v = f.value();
        if (k == "lines") {
            if (!v.is_array()) throw std::invalid_argument("lines must be a list of texts");
            for (const auto& line : v) {
                if (!line.is_string()) throw std::invalid_argument("lines must be a list of texts");
                script.lines.push_back(line.get<std::string>());
            }
        } else if (k == "delay_ms") {
            if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > kMaxScriptDelayMs)
                throw std::invalid_argument("delay_ms must be a whole number from 0 to 600000");
            script.delayMs = v.get<int>();
        } else if (k == "line_end") {
            if (!v.is_string() || (v != "\n" && v != "\r\n" && v != "\r"))
                throw std::invalid_argument("line_end must be LF, CRLF or CR");
            script.lineEnd = v.get<std::string>();
        } else if (k == "long_line") {
            // The signed test turns negatives away before the unsigned comparison, where they
            // would look huge. 67108864 is still accepted, 67108865 is not.
            if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<unsigned long long>() > kMaxLongLine)
                throw std::invalid_argument("long_line must be a whole number of bytes up to 64 MiB");
            script.longLine = v.get<std::size_t>();
        } else if (k == "silent_ms") {
            if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > kMaxScriptDelayMs)
                throw std::invalid_argument("silent_ms must be a whole number from 0 to 600000");
            script.silentMs = v.get<int>();
        } else if (k == "end") {
            if (!v.is_string() || (v != "close" && v != "drop" && v != "silent"))
                throw std::invalid_argument("end must be close, drop or silent");
            script.end = v.get<std::string>();
        } else {
            throw std::invalid_argument("unknown script field " + k);
        }
    }
    testSwitch.set(script);
    // Gives back the script as it was sent, without the defaults filled in.
    return Json{{"script", *it}};
}

// The handlers hold the store by reference, so it must outlive the routes. testSwitch may be null,
// and then the stream is always answered from memory.
void addConverseRoutes(std::vector<Api::Route>& routes, Store& store, std::shared_ptr<ConverseSwitch> testSwitch) {
    routes.push_back({"POST", "/jev/converse/stream", Api::Access::Session,
                      [&store, testSwitch](const httplib::Request& req, httplib::Response& res, const Api::Caller&) {
        Json body;
        if (!readObject(req, res, body)) return;
        const std::string question = textOf(body, "user_message");
        std::optional<ConverseScript> script = testSwitch ? testSwitch->script() : std::nullopt;
        res.status = 200;
        requestScratch().raw = true;
        requestScratch().streamedHead = "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n";
        if (!script) {
            // Found first, then sent: the memory is read on this thread, the events go out as they are made.
            const std::size_t count = countHits(store, question);
            const std::string reply = replyFrom(store, question);
            // Count and reply are captured by value because this runs after the handler's own
            // variables are gone. The chain stops at the first write that fails.
            requestScratch().streamedBody = [count, reply](const Writer& write) {
                return write(event(Json{{"type", "grounded"}, {"count", count}})) && write(event(Json{{"type", "thinking"}})) &&
                       write(event(Json{{"type", "done"}, {"reply", reply}}));
            };
            return;
        }
        requestScratch().streamedBody = [script = *script](const Writer& write) {
            // Called before each line, the first included, and before the long line: three lines
            // at 200 ms take about 600 ms.
            auto pause = [&] {
                if (script.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(script.delayMs));
            };
            for (const auto& line : script.lines) {
                pause();
                // Stamped when sent, for the measures of how soon a line reaches the page.
                std::string text = line;
                // 11 is the length of the marker. The number put in holds only digits, so each
                // pass removes one marker and the loop ends. The stamp is from the steady clock,
                // so it compares with other readings of that clock and not with the time of day.
                for (std::size_t at = text.find("__SENT_US__"); at != std::string::npos; at = text.find("__SENT_US__"))
                    text.replace(at, 11, std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                                            std::chrono::steady_clock::now().time_since_epoch()).count()));
                if (!write(text + script.lineEnd)) return false;
            }
            if (script.longLine > 0) {
                pause();
                std::string line = "data: ";
                // The count covers the filler only: a long_line of 10 sends 16 bytes with the
                // prefix, and then the line end.
                line.append(script.longLine, 'x');
                if (!write(line + script.lineEnd)) return false;
            }
            if (script.end == "drop") return false;  // the connection is cut without the answer's end
            if (script.end == "silent") {
                // Nothing more, not even a comment (which would count as talking), for silent_ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(script.silentMs));
                return false;
            }
            return true;
        };
    }});
    // The same reply as the stream's last event, in one piece; the test script has no effect here.
    routes.push_back({"POST", "/jev/converse", Api::Access::Session,
                      [&store](const httplib::Request& req, httplib::Response& res, const Api::Caller&) {
        Json body;
        if (!readObject(req, res, body)) return;
        sendJson(res, 200, Json{{"reply", replyFrom(store, textOf(body, "user_message"))}});
    }});
    routes.push_back({"GET", "/jev/cards/widget", Api::Access::Session,
                      [&store](const httplib::Request& req, httplib::Response& res, const Api::Caller&) {
        const std::string uri = req.has_param("uri") ? req.get_param_value("uri") : std::string();
        constexpr std::string_view prefix = "memory/";
        std::optional<MemoryView> memory;
        if (uri.rfind(prefix, 0) == 0) {
            const std::string id = uri.substr(prefix.size());
            // Digits only, because stoll would also take a sign or leading spaces. Eighteen digits
            // reach at most 999999999999999999, which fits a signed 64-bit number, so stoll cannot
            // throw. "memory/42" looks up 42; "memory/-1" falls through to the 404.
            if (!id.empty() && id.size() <= 18 && id.find_first_not_of("0123456789") == std::string::npos)
                memory = store.memoryView(std::stoll(id));
        }
        if (!memory) return sendError(res, 404, "No such card.");
        // Goes over the source once, character by character, so the ampersands it writes itself
        // are not escaped a second time.
        auto escape = [](const std::string& text) {
            std::string out;
            for (char c : text) {
                if (c == '&') out += "&amp;";
                else if (c == '<') out += "&lt;";
                else if (c == '>') out += "&gt;";
                else if (c == '"') out += "&quot;";
                else out += c;
            }
            return out;
        };
        // Title and text are stored words, not markup, so both go through escape before they are
        // joined with the tags.
        const std::string html = "<article class=\"memory\"><h3>" + escape(memory->title) + "</h3><p>" +
                                 escape(memory->text) + "</p></article>";
        sendJson(res, 200, Json{{"html", html}, {"csp", Json::object()}});
    }});
}

}  // namespace jev::runtime
