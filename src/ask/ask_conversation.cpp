/*
 * Sends questions and card requests over the host's session and turns each reply into a call of a
 * page function. A question waits for the session refresh, then streams; the end of the stream
 * decides whether the same body goes out once more to the one-shot endpoint. Replies come in off
 * the main thread, so they hop there with onMain and check the life token before they touch the
 * object. No running question is recorded, so the calls of two questions may reach the page
 * interleaved.
 */
#include "ask/ask_conversation.h"

#include "ask/ask_host.h"
#include "platform/main_loop.h"

namespace jev {

AskConversation::AskConversation(AskHost& host, std::function<void(const AskPageCall&)> toPage, AskLimits limits)
    : host_(host), toPage_(std::move(toPage)), limits_(limits) {}

void AskConversation::ask(const std::string& text, const std::optional<Json>& about) {
    const Json question = questionBody(text, about);
    host_.ensureFreshResidentSession(life_.guard([this, question] {
        std::shared_ptr<const std::string> body;
        try {
            // Serialized once into shared, constant bytes: the stream request and a later one-shot
            // request both point at them, so neither copies the body.
            body = std::make_shared<const std::string>(question.dump());
        } catch (const std::exception&) {
            return;  // a text that is not UTF-8 cannot be sent
        }
        stream(std::move(body));
    }));
}

void AskConversation::stream(std::shared_ptr<const std::string> body) {
    // The stream's one flag lives with its lines, which are read on the main thread in the order they came.
    auto reading = std::make_shared<AnswerStream>();
    const LifeToken::Weak life = life_.weak();
    HttpRequest request;
    request.method = "POST";
    request.headers = {"Content-Type: application/json", "Accept: text/event-stream"};
    request.sharedBody = body;
    request.timeoutSeconds = limits_.questionSeconds;
    request.maxLineBytes = limits_.maxLineBytes;
    request.onLine = [this, life, reading](std::string line) {
        // `reading` has no lock. It is touched only in main-thread tasks, here and at the end, so
        // a line must not be read directly in this callback.
        onMain([this, life, reading, line = std::move(line)] {
            if (!life.alive()) return;
            if (auto call = reading->line(line)) toPage_(*call);
        });
    };
    host_.sendWithSession("/jev/converse/stream", std::move(request),
                          [this, life, reading, body](HttpResponse reply) {
        // Only the facts that the ending is judged by are copied out, so the reply itself need not
        // travel to the main thread.
        AnswerStream::Ending ending{reply.answered, reply.timedOut, reply.lineTooLong, reply.status};
        onMain([this, life, reading, body, ending] {
            if (!life.alive()) return;
            const auto outcome = reading->end(ending);
            if (outcome.after == AnswerStream::After::askOnce) askOnce(body);
            else if (outcome.after == AnswerStream::After::fail) toPage_(AskPageCall{"fail", Json{{"text", outcome.text}}});
        });
    });
}

void AskConversation::askOnce(std::shared_ptr<const std::string> body) {
    HttpRequest request;
    request.method = "POST";
    request.headers = {"Content-Type: application/json", "Accept: application/json"};
    request.sharedBody = std::move(body);
    request.timeoutSeconds = limits_.questionSeconds;
    host_.sendWithSession("/jev/converse", std::move(request), [this, life = life_.weak()](HttpResponse reply) {
        // Built from the reply alone, so it can run off the main thread; only the call of toPage_
        // needs the object alive.
        AskPageCall call = oneShotAnswer(reply.answered, reply.timedOut, reply.status, reply.body);
        onMain([this, life, call = std::move(call)] {
            if (life.alive()) toPage_(call);
        });
    });
}

void AskConversation::cardWidget(const std::string& slot, const std::optional<std::string>& tool,
                                 const std::optional<std::string>& uri) {
    if (slot.empty()) return;
    HttpRequest request;
    request.method = "GET";
    request.headers = {"Accept: application/json"};
    request.timeoutSeconds = limits_.cardSeconds;
    host_.sendWithSession(cardPath(tool, uri), std::move(request), [this, life = life_.weak(), slot](HttpResponse reply) {
        AskPageCall call = cardAnswer(slot, reply.answered, reply.status, reply.body);
        onMain([this, life, call = std::move(call)] {
            if (life.alive()) toPage_(call);
        });
    });
}

}  // namespace jev
