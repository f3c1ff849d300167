/*
 * Turns what the runtime sends back into calls for the ask page, without doing any transfer
 * itself. For a streamed answer, AnswerStream::line is fed each line as it arrives and end is
 * asked once the transfer is over; the finished flag set by line decides whether a successful
 * transfer still needs a failure message. The one-shot and card functions take a whole answer at
 * once and share the same small JSON readers.
 */
#include "ask/ask_answers.h"

#include "app/url_text.h"

namespace jev {
namespace {

bool isProgress(const std::string& type) {
    return type == "grounded" || type == "thinking" || type == "tool_start" || type == "tool_end" || type == "retry";
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Text that is malformed or not an object becomes an empty object, so the callers' lookups simply
// find nothing.
Json objectOf(std::string_view text) {
    Json value = Json::parse(text, nullptr, false);
    return value.is_object() ? value : Json::object();
}

std::optional<std::string> textField(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A missing, non-text or empty reply all give the same sentence, so the page is never handed an
// empty answer.
AskPageCall replyCall(const Json& object) {
    const auto reply = textField(object, "reply");
    return {"answer", Json{{"text", reply && !reply->empty() ? *reply : std::string(kNothingToSay)}}};
}

AskPageCall fail(const std::string& text) { return {"fail", Json{{"text", text}}}; }

}  // namespace

Json questionBody(const std::string& text, const std::optional<Json>& about) {
    Json body{{"user_message", text}, {"thread", true}, {"scope", "all"}};
    if (about) body["about"] = *about;
    return body;
}

std::optional<AskPageCall> AnswerStream::line(std::string_view text) {
    constexpr std::string_view prefix = "data:";
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    // The space after the colon is optional: "data:{...}" and "data: {...}" read the same.
    const Json event = Json::parse(trimSpacesAndTabs(text.substr(prefix.size())), nullptr, false);
    if (!event.is_object()) return std::nullopt;
    const auto type = textField(event, "type");
    if (!type) return std::nullopt;
    if (isProgress(*type)) return AskPageCall{"step", event};
    if (*type == "done") {
        finished_ = true;
        return replyCall(event);
    }
    if (*type == "error") {
        // An error counts as finished too, so a successful end of the transfer adds no second
        // message.
        finished_ = true;
        const auto detail = event.find("detail");
        // The detail may be plain text or an object with a text "message"; any other shape falls
        // through to the general sentence.
        if (detail != event.end() && detail->is_string()) return fail(detail->get<std::string>());
        if (detail != event.end() && detail->is_object())
            if (const auto message = textField(*detail, "message")) return fail(*message);
        return fail(kCouldNotAnswer);
    }
    return std::nullopt;
}

// The order decides which sentence wins. A line that grew too long comes before the missing
// answer, and the status is looked at only when an answer came.
AnswerStream::Outcome AnswerStream::end(const Ending& ending) const {
    if (ending.lineTooLong) return {After::fail, kStoppedBeforeAnswer};
    if (!ending.answered) return {After::fail, ending.timedOut ? kTookTooLong : kCouldNotAnswer};
    // These statuses ask the caller to put the question again in its one-shot form, so no text
    // goes with them.
    if (ending.status == 404 || ending.status == 405) return {After::askOnce, {}};
    if (ending.status < 200 || ending.status > 299) return {After::fail, kCouldNotAnswer};
    if (!finished_) return {After::fail, kStoppedBeforeAnswer};
    return {};
}

AskPageCall oneShotAnswer(bool answered, bool timedOut, long status, const std::string& body) {
    if (!answered) return fail(timedOut ? kTookTooLong : kCouldNotAnswer);
    const Json object = objectOf(body);
    // A 2xx body that is not a JSON object still becomes an answer, with the nothing-to-say
    // sentence from replyCall.
    if (status >= 200 && status <= 299) return replyCall(object);
    const auto detail = textField(object, "detail");
    return fail(detail ? *detail : std::string(kCouldNotAnswer));
}

AskPageCall cardAnswer(const std::string& slot, bool answered, long status, const std::string& body) {
    if (answered && status >= 200 && status <= 299) {
        const Json object = objectOf(body);
        const auto html = textField(object, "html");
        if (html && !html->empty()) {
            const auto csp = object.find("csp");
            return {"widget", Json{{"slot", slot}, {"html", *html}, {"csp", csp != object.end() ? *csp : Json::object()}}};
        }
    }
    // Each kind of failure ends here, so the page still hears about the slot and is not left
    // waiting for it.
    return {"widget", Json{{"slot", slot}}};
}

std::string cardPath(const std::optional<std::string>& tool, const std::optional<std::string>& uri) {
    std::string path = "/jev/cards/widget";
    char joint = '?';
    if (tool) {
        // The std::string is needed: adding a char to a plain literal would move the pointer
        // instead of joining text. The joint then becomes "&", so a uri alone gives "?uri=..." and
        // both give "?tool=...&uri=...".
        path += joint + std::string("tool=") + percentEncode(*tool);
        joint = '&';
    }
    if (uri) path += joint + std::string("uri=") + percentEncode(*uri);
    return path;
}

}  // namespace jev
