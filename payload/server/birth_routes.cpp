/*
 * Runs the onboarding conversation: three fixed questions, answers kept per session in the store,
 * a completion that fixes the waking line, and a status that says whether the runtime is ready. A
 * client calls start for a session id, sends answers to message, which returns the next question,
 * then calls complete and reads status. The order of questions lives in one table that message and
 * next share. A switch for tests, shared by the handlers, can delay answers and override
 * readiness.
 */
#include "birth_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>

#include "http_common.h"
#include "store.h"
#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;

// Settings go in and out as whole copies under the mutex, so a handler reading them while a test
// changes them sees the old pair or the new pair, not a mix.
class BirthSwitch {
public:
    // `automatic` follows the session's stored completion; `always` and `never` overrule it in
    // status, and change nothing in the store.
    enum class Ready { automatic, always, never };
    struct Settings {
        int delayMs = 0;
        Ready ready = Ready::automatic;
    };
    Settings get() {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    void set(const Settings& s) {
        std::lock_guard lock(mutex_);
        settings_ = s;
    }

private:
    std::mutex mutex_;
    Settings settings_;
};

// The object given to addBirthRoutes must be the one passed to applyBirthTestSwitch, or a change
// does not reach the handlers.
std::shared_ptr<BirthSwitch> makeBirthSwitch() { return std::make_shared<BirthSwitch>(); }

namespace {

struct Question {
    const char* id;
    const char* text;
};

// The questions, in the order they are asked.
constexpr std::array<Question, 3> kQuestions{{
    {"who-you-are", "What should I know about you, and about the work you do?"},
    {"what-now", "What are you working on these days?"},
    {"where-to-help", "Where would a memory of your work help you most?"},
}};
constexpr const char* kAcknowledgement = "Thank you. I will keep that.";
constexpr const char* kLastAcknowledgement = "Thank you. That is enough for me to begin.";
constexpr const char* kWakingLineAnswered = "I am awake, and I remember what you told me.";
constexpr const char* kWakingLineEmpty = "I am awake. I will learn as we talk.";
constexpr std::size_t kMaxAnswerBytes = 8000;
constexpr std::size_t kMaxQuestionIdBytes = 200;

// The index of a question id; none for an id the runtime did not ask.
std::optional<std::size_t> questionIndex(const std::string& id) {
    for (std::size_t i = 0; i < kQuestions.size(); ++i)
        if (id == kQuestions[i].id) return i;
    return std::nullopt;
}

// The question after `index`, as the reply members that carry it; done when none follows.
Json nextAfter(std::size_t index) {
    // Depends on the index alone, not on what a session holds. Index 0 gives "what-now"; index 2,
    // the last of three, makes 3 >= 3 and answers done with no next question.
    if (index + 1 >= kQuestions.size()) return Json{{"done", true}};
    return Json{{"done", false},
                {"next_question_id", kQuestions[index + 1].id},
                {"next_question_text", kQuestions[index + 1].text}};
}

// Text may carry newlines and tabs, no other control characters.
bool usableText(const std::string& text) {
    if (!isUtf8(text)) return false;
    // The bytes are read as unsigned: as signed chars, the bytes of multi-byte UTF-8 letters would
    // be negative, fall below 0x20 and be refused.
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7f) return false;
    return true;
}

// Decimal digits alone, as a whole number that fits.
std::optional<std::int64_t> parseInt64(const std::string& text) {
    std::int64_t value = 0;
    // from_chars alone would take "-5" and would stop quietly after the 5 in "5x"; the digit test
    // refuses both. Leading zeros are fine ("007" is 7), and 9223372036854775808, one past the
    // largest value, fails below as out of range.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An empty text is blank too, since the search finds nothing. Just these four ASCII characters
// count as space.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// Answers of the routes go out no sooner than the switch's delay; no thread waits for it.
void holdAnswer(BirthSwitch& testSwitch) {
    const int delay = testSwitch.get().delayMs;
    // Sets a moment, not a pause. It is taken before the handler works, so the handler's own time
    // counts towards the delay; with a delay of 0 answerAt is left alone.
    if (delay > 0) requestScratch().answerAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
}

// A positive whole number (JSON integer), or a refusal sentence.
std::variant<std::int64_t, std::string> sessionIdOf(const Json& value) {
    // A missing field arrives here as null and gets the same sentence. 5.0 is refused because it
    // is a float, and an unsigned value above the int64 range turns negative in the conversion and
    // fails the test against 1.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 1) return std::string("session_id must be a positive whole number.");
    return value.get<std::int64_t>();
}

void start(Store& store, const Request& req, Response& res) {
    Json body;
    if (!readObject(req, res, body)) return;
    if (!body.empty()) return sendError(res, 422, "start takes no fields.");
    const std::int64_t id = store.startBirthSession();
    sendJson(res, 200, Json{{"session_id", id}, {"question_id", kQuestions[0].id}, {"question_text", kQuestions[0].text}});
}

// Checks run from the request's shape to the question id to the session, so a malformed request or
// an unknown question is answered before the store is touched.
void message(Store& store, const Request& req, Response& res) {
    Json body;
    if (!readObject(req, res, body)) return;
    for (auto it = body.begin(); it != body.end(); ++it)
        if (it.key() != "session_id" && it.key() != "question_id" && it.key() != "answer_text")
            return sendError(res, 422, "Unknown field: " + it.key() + ".");
    const auto session = sessionIdOf(body.value("session_id", Json()));
    if (const auto* refusal = std::get_if<std::string>(&session)) return sendError(res, 422, *refusal);
    const Json question = body.value("question_id", Json());
    if (!question.is_string()) return sendError(res, 422, "question_id must be a text.");
    const Json answer = body.value("answer_text", Json());
    if (!answer.is_string()) return sendError(res, 422, "answer_text must be a text.");
    // A reference into `answer`, which is a local of this function and so outlives its use.
    const std::string& text = answer.get_ref<const std::string&>();
    if (blank(text)) return sendError(res, 422, "answer_text must not be empty.");
    if (text.size() > kMaxAnswerBytes || !usableText(text)) return sendError(res, 422, "answer_text is not a usable text.");
    const auto index = questionIndex(question.get<std::string>());
    if (!index) return sendError(res, 404, "No such question.");
    const std::int64_t id = std::get<std::int64_t>(session);
    const auto row = store.birthSession(id);
    if (!row) return sendError(res, 404, "No such conversation.");
    // The row was read before the write, so the write's own result counts too: a false from
    // addBirthAnswer gives the same 409 as a finished session.
    if (row->done || !store.addBirthAnswer(id, question.get<std::string>(), text))
        return sendError(res, 409, "This conversation is over.");
    Json reply = nextAfter(*index);
    // `done` tells the client that no question follows. It does not finish the session here;
    // completeBirthSession is called from `complete`.
    reply["acknowledgement_text"] = reply["done"].get<bool>() ? kLastAcknowledgement : kAcknowledgement;
    sendJson(res, 200, reply);
}

// Needs no session and does not touch the store, so it can be repeated freely.
void next(const Request& req, Response& res) {
    if (!req.has_param("after")) return sendError(res, 422, "after must name a question.");
    const std::string after = req.get_param_value("after");
    if (after.size() > kMaxQuestionIdBytes || !isUtf8(after)) return sendError(res, 422, "after is not a usable text.");
    const auto index = questionIndex(after);
    if (!index) return sendError(res, 404, "No such question.");
    sendJson(res, 200, nextAfter(*index));
}

void complete(Store& store, const Request& req, Response& res) {
    Json body;
    if (!readObject(req, res, body)) return;
    for (auto it = body.begin(); it != body.end(); ++it)
        if (it.key() != "session_id" && it.key() != "skipped") return sendError(res, 422, "Unknown field: " + it.key() + ".");
    // `skipped` is required: when it is missing, the null default fails the boolean test.
    const Json skipped = body.value("skipped", Json());
    if (!skipped.is_boolean()) return sendError(res, 422, "skipped must be true or false.");
    std::int64_t id = 0;
    // Tests for presence, not for a value: an explicit null goes to sessionIdOf and is refused
    // instead of starting a new session.
    if (body.contains("session_id")) {
        const auto session = sessionIdOf(body["session_id"]);
        if (const auto* refusal = std::get_if<std::string>(&session)) return sendError(res, 422, *refusal);
        id = std::get<std::int64_t>(session);
        if (!store.birthSession(id)) return sendError(res, 404, "No such conversation.");
    } else {
        // Without a session (its start failed): one is kept for the completion alone.
        id = store.startBirthSession();
    }
    const auto row = store.birthSession(id);
    // Text that does not parse becomes a discarded value, which is no array, and so counts as no
    // answers.
    const Json answers = Json::parse(row ? row->answers : "[]", nullptr, false);
    const bool answered = answers.is_array() && !answers.empty();
    // A session already done is left as it is, so repeating the call still answers ok and keeps
    // the first waking line. The stored answers choose the line, not `skipped`: one answer
    // followed by skipped true still gives the answered line.
    if (!row || !row->done) store.completeBirthSession(id, skipped.get<bool>(), answered ? kWakingLineAnswered : kWakingLineEmpty);
    sendJson(res, 200, Json{{"ok", true}, {"session_id", id}});
}

void status(Store& store, BirthSwitch& testSwitch, const Request& req, Response& res) {
    std::optional<std::int64_t> id;
    if (req.has_param("session_id")) {
        const std::string text = req.get_param_value("session_id");
        const auto parsed = parseInt64(text);
        if (!parsed || *parsed < 1) return sendError(res, 422, "session_id must be a positive whole number.");
        id = *parsed;
    }
    // Without a session_id the store gets an empty optional and picks the row itself. Finding none
    // is then no error; a 404 is for an id that was asked for.
    const auto row = store.birthSession(id);
    if (id && !row) return sendError(res, 404, "No such conversation.");
    const BirthSwitch::Ready rule = testSwitch.get().ready;
    const bool completed = row && row->done;
    // `always` is ready even with no row, and `never` is not ready even after completion.
    const bool ready = rule == BirthSwitch::Ready::always || (rule == BirthSwitch::Ready::automatic && completed);
    Json reply{{"ready", ready}};
    // Under `always` there may be no row or no stored line yet, so the empty-conversation line
    // stands in.
    if (ready) reply["waking_line"] = row && row->wakingLine ? *row->wakingLine : std::string(kWakingLineEmpty);
    sendJson(res, 200, reply);
}

}  // namespace

void addBirthRoutes(std::vector<Api::Route>& routes, Store& store, std::shared_ptr<BirthSwitch> testSwitch) {
    const std::string base = "/onboarding/birth-conversation/";
    // Wraps a handler so that the delay is set before it runs, which holds refusals as long as
    // good answers. The wrapper owns a share of the switch; `store` is held by reference and must
    // outlive the routes.
    auto held = [testSwitch](auto serve) {
        return [testSwitch, serve](const Request& req, Response& res, const Api::Caller&) {
            holdAnswer(*testSwitch);
            serve(req, res);
        };
    };
    routes.push_back({"POST", base + "start", Api::Access::Session,
                      held([&store](const Request& req, Response& res) { start(store, req, res); })});
    routes.push_back({"POST", base + "message", Api::Access::Session,
                      held([&store](const Request& req, Response& res) { message(store, req, res); })});
    routes.push_back({"GET", base + "next", Api::Access::Session, held([](const Request& req, Response& res) { next(req, res); })});
    routes.push_back({"POST", base + "complete", Api::Access::Session,
                      held([&store](const Request& req, Response& res) { complete(store, req, res); })});
    routes.push_back({"GET", base + "status", Api::Access::Session,
                      held([&store, testSwitch](const Request& req, Response& res) { status(store, *testSwitch, req, res); })});
}

Json applyBirthTestSwitch(BirthSwitch& testSwitch, const Json& body) {
    if (!body.is_object()) throw std::invalid_argument("the birth switch must be a JSON object");
    // Works on a copy of the current settings: fields the body leaves out keep their values, and a
    // throw on a bad field leaves the switch unchanged, even if an earlier field was good.
    BirthSwitch::Settings settings = testSwitch.get();
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (it.key() == "delay_ms") {
            // The range is tested as int64 before the value is narrowed to int, so a huge number
            // is refused rather than cut down to one that fits.
            if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 600000)
                throw std::invalid_argument("delay_ms must be a whole number from 0 to 600000");
            settings.delayMs = it->get<int>();
        } else if (it.key() == "ready") {
            if (it->is_boolean())
                settings.ready = it->get<bool>() ? BirthSwitch::Ready::always : BirthSwitch::Ready::never;
            else if (it->is_string() && it->get<std::string>() == "auto")
                settings.ready = BirthSwitch::Ready::automatic;
            else
                throw std::invalid_argument("ready must be \"auto\", true or false");
        } else {
            throw std::invalid_argument("unknown birth switch field " + it.key());
        }
    }
    testSwitch.set(settings);
    // Answers in the form the body takes: "auto" for automatic, true for always, false for never.
    // A null pointer here means one of the two booleans.
    const char* ready = settings.ready == BirthSwitch::Ready::automatic ? "auto" : nullptr;
    Json readyJson = ready ? Json(ready) : Json(settings.ready == BirthSwitch::Ready::always);
    return Json{{"delay_ms", settings.delayMs}, {"ready", readyJson}};
}

}  // namespace jev::runtime
