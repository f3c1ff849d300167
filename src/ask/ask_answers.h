#pragma once
// What a question to the runtime makes the ask page do: the question's body, each line of a streamed answer, how
// a stream ends, the one-shot answer and a card's answer, as page calls. Pure decisions over values.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace jev {

using Json = nlohmann::json;

// The four sentences a question may end with (always "Jev": they speak of the runtime, not the assistant's name).
inline constexpr const char* kCouldNotAnswer = "Jev could not answer just now.";
inline constexpr const char* kTookTooLong = "Jev took too long to answer. Try again, or open it in chat.";
inline constexpr const char* kStoppedBeforeAnswer = "Jev stopped before it answered. Try again, or open it in chat.";
inline constexpr const char* kNothingToSay = "Jev had nothing to say to that.";

// One call of a page function of window.jevAsk.
struct AskPageCall {
    std::string name;
    Json argument;
    bool operator==(const AskPageCall&) const = default;
};

// {user_message, thread: true, scope: "all", about?}; `about` goes unchanged, left out when none.
Json questionBody(const std::string& text, const std::optional<Json>& about);

// The reading of one streamed answer: one flag, set once an answer or a failure went to the page.
class AnswerStream {
public:
    // A line of the stream (without its end). Only "data:" lines count: the rest after the colon, trimmed of
    // spaces and tabs, must be a JSON object with a text "type". Progress events go to the page unchanged as
    // `step`; "done" gives `answer`, "error" gives `fail`. Anything else: none.
    std::optional<AskPageCall> line(std::string_view text);

    // How the transfer ended: none when nothing more goes to the page, else the page call.
    struct Ending {
        bool answered = false;     // an HTTP answer came and was read to its end
        bool timedOut = false;     // no answer, or the stream fell silent, for the request's time-out
        bool lineTooLong = false;  // a line grew past the ceiling: the reading was given up
        long status = 0;
    };
    enum class After { nothing, fail, askOnce };
    struct Outcome {
        After after = After::nothing;
        std::string text;  // fail
        bool operator==(const Outcome&) const = default;
    };
    Outcome end(const Ending& ending) const;

    bool finished() const { return finished_; }

private:
    bool finished_ = false;
};

// The one-shot question's answer: `answer` with the reply, or `fail`.
AskPageCall oneShotAnswer(bool answered, bool timedOut, long status, const std::string& body);

// A card's answer for `slot`: `widget` {slot, html, csp} for a 2xx answer with a non-empty html text (csp as
// received, {} when absent), else `widget` {slot}.
AskPageCall cardAnswer(const std::string& slot, bool answered, long status, const std::string& body);

// "/jev/cards/widget" with the query items tool and then uri, each only when given, percent-encoded.
std::string cardPath(const std::optional<std::string>& tool, const std::optional<std::string>& uri);

}  // namespace jev
