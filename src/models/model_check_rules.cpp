/*
 * Turns what each step of a local model check brought back (a failed transfer, an HTTP status,
 * elapsed seconds, a body) into the next step and the report to show. localAddress forms the URLs
 * first. afterGeneration judges the first timed answer and ends the check, moves on to the work
 * probe or asks for a warm repeat, which afterWarm leads on to the work probe. judgeWork then
 * passes, asks for a retry or ends with a verdict. Nothing is remembered between calls, so the
 * caller has to carry the latency phrase, the load seconds and the token budget from one step to
 * the next.
 */
#include "models/model_check_rules.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/platform_words.h"
#include "app/text.h"

namespace jev::ModelCheckRules {

namespace {

// The size is written out, so change it together with the list: too many entries do not compile,
// but a size too large fills the rest with null pointers, which isKnownKind would then compare
// with a string.
constexpr std::array<const char*, 19> kKnownKinds = {
    "unchecked", "checking",     "passed",       "incomplete",  "local-only",      "no-server", "refused",
    "stuck",     "too-slow",     "thinking-only", "empty-answer", "key-refused",    "no-credit", "wrong-model",
    "unreachable", "request-refused", "unclear",  "silent",       "other"};

// A final report that did not pass. The fields are filled by position, so reordering the bools of
// ModelHealthReport would swap their meaning here without a compile error.
ModelHealthReport verdict(std::string text, std::string kind, bool offerRestart = false) {
    return {std::move(text), offerRestart, false, true, std::move(kind)};
}

// Progress, not an outcome: with settled false, recordedKind answers "checking" and does not look
// for a kind.
ModelHealthReport checking(std::string text) { return {std::move(text), false, false, false, std::nullopt}; }

// The search goes on behind the inserted text, so a replacement that itself contains `from` cannot
// loop. `from` must not be empty, since an empty string matches at every position and the loop
// would not end.
void replaceEvery(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool endsWith(const std::string& text, char c) { return !text.empty() && text.back() == c; }

}  // namespace

bool isKnownKind(const std::string& kind) {
    return std::find(kKnownKinds.begin(), kKnownKinds.end(), kind) != kKnownKinds.end();
}

std::string recordedKind(const ModelHealthReport& report) {
    // The order matters: an unsettled report records "checking" whatever its other fields hold,
    // and a pass wins over any kind.
    if (!report.settled) return "checking";
    if (report.pass) return "passed";
    if (report.kind && isKnownKind(*report.kind)) return *report.kind;
    return "other";
}

// 2.5 becomes 3 and 0.4 becomes 0; the texts about short answers therefore raise the result to at
// least 1.
std::int64_t roundedSeconds(double seconds) { return static_cast<std::int64_t>(std::llround(seconds)); }

std::string appendPath(const std::string& base, const std::string& path) {
    return base + (endsWith(base, '/') ? "" : "/") + path;
}

LocalAddress localAddress(const std::string& provider, const std::string& baseUrl) {
    LocalAddress a;
    a.base = !baseUrl.empty() ? baseUrl
             : provider == "lmstudio" ? "http://127.0.0.1:1234/v1"
                                      : "http://127.0.0.1:11434/v1";
    // Both names are rewritten before onLoopback is worked out, so a server typed as "localhost"
    // counts as loopback too.
    replaceEvery(a.base, "host.docker.internal", "127.0.0.1");
    replaceEvery(a.base, "localhost", "127.0.0.1");
    a.isOllama = provider == "ollama";
    a.onLoopback = a.base.find("127.0.0.1") != std::string::npos;
    // Ollama's own API sits at the server's root, beside "/v1". The cut is made on a copy because
    // the chat address still needs the "/v1" of the base.
    if (a.isOllama) {
        std::string root = a.base;
        replaceEvery(root, "/v1", "");
        a.reachabilityURL = root + "/api/tags";
    } else {
        a.reachabilityURL = appendPath(a.base, "models");
    }
    a.chatURL = appendPath(a.base, "chat/completions");
    return a;
}

ModelHealthReport hostedPassed() { return {"The model answered. Ready to continue.", false, true, true, std::nullopt}; }

ModelHealthReport incomplete() {
    return verdict("Enter a supported provider, key and model to run the check.", "incomplete");
}

ModelHealthReport localOnlyHosted() {
    return verdict("Local only is on, so the model was not checked. A hosted model is outside " +
                       PlatformWords::kThisComputer + ".",
                   "local-only");
}

ModelHealthReport localOnlyAddress() {
    return verdict("Local only is on, so the model on that address was not checked. Point Jev at a model on " +
                       PlatformWords::kThisComputer + " or your own network.",
                   "local-only");
}

ModelHealthReport noServer(bool isOllama) {
    return verdict(std::string("No model server answering at this address. Is ") +
                       (isOllama ? "Ollama" : "your model server") + " running?",
                   "no-server");
}

ModelHealthReport stuck(bool offerRestart) {
    return verdict("Your model server answers, but generating is stuck. Restarting Ollama usually clears this.", "stuck",
                   offerRestart);
}

ModelHealthReport refused(long status) {
    return verdict("The server returned " + std::to_string(status) + ". Check the model id, or pick another model.",
                   "refused");
}

// A report that ends the check leaves `next` at its default, verdict. An answer after 0.3 seconds
// reads "about 1s" and goes to the work probe; one after 5.9 seconds reads "about 6s" and does
// too; one after exactly 6 seconds goes to the warm repeat.
AfterGeneration afterGeneration(bool transferFailed, long status, double elapsed, bool offerRestart) {
    AfterGeneration out;
    // Tested before the status, which means nothing when the transfer failed.
    if (transferFailed) {
        out.report = stuck(offerRestart);
        return out;
    }
    if (status >= 400) {
        out.report = refused(status);
        return out;
    }
    if (elapsed < 6) {
        const auto n = std::max<std::int64_t>(1, roundedSeconds(elapsed));
        out.next = AfterGeneration::Next::work;
        out.latency = "Responds in about " + std::to_string(n) + "s";
        out.report = checking(out.latency + ". Checking it can do the work...");
        return out;
    }
    // No report or latency phrase is set here: afterWarm writes both once the repeat has been
    // timed, and needs loadSeconds for it.
    out.next = AfterGeneration::Next::warm;
    out.loadSeconds = roundedSeconds(elapsed);
    return out;
}

// A quick repeat shows that the first wait was mostly loading: 14 and 1.2 seconds give "Loads in
// about 14s, then answers in about 1s". A repeat that failed or took 3 seconds or more does not
// end the check; the text calls the model slow and the work probe decides.
AfterGeneration afterWarm(std::int64_t loadSeconds, bool good, double warm) {
    AfterGeneration out;
    out.next = AfterGeneration::Next::work;
    if (good && warm < 3) {
        const auto w = std::max<std::int64_t>(1, roundedSeconds(warm));
        out.latency = "Loads in about " + std::to_string(loadSeconds) + "s, then answers in about " + std::to_string(w) + "s";
        out.report = checking(out.latency + ". Checking it can do the work...");
    } else {
        out.latency = "Responds in about " + std::to_string(loadSeconds) + "s, that is slow";
        out.report = checking(out.latency + ". Checking it can do the work at all...");
    }
    return out;
}

const std::string& extractionPrompt() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::string prompt =
        "Extract durable memories from this conversation. Return JSON: "
        "{\"memories\":[{\"title\":\"...\",\"content\":\"...\"}]}\n"
        "\n"
        "User: I've moved the beta rollout to next Thursday because onboarding still takes too long on a local model.\n"
        "Assistant: What's the slowest part?\n"
        "User: Reading the history. Everything else is fast.";
    return prompt;
}

nlohmann::json extractionRequest(const std::string& model, int budget) {
    // Streaming is off because judgeWork parses the body as one JSON document. array() states
    // outright that the messages form a list, where bare braces leave nlohmann to choose between
    // array and object.
    return {{"model", model},
            {"messages", nlohmann::json::array({{{"role", "user"}, {"content", extractionPrompt()}}})},
            {"max_tokens", budget},
            {"stream", false}};
}

// Text in the answer is looked at first; the finish reason counts just for an empty one. A missing
// or unreadable body leaves both strings empty and so ends as "empty-answer".
WorkVerdict judgeWork(bool transferFailed, long status, const std::optional<std::string>& body, int budget,
                      const std::string& model) {
    WorkVerdict out;
    if (transferFailed) {
        out.report = verdict(model + " could not finish one short answer in two and a half minutes. " +
                                 "Jev reads through dozens of conversations on its first night, so this " +
                                 "would take many hours. A smaller local model, or a cloud model, " +
                                 "will be much faster.",
                             "too-slow");
        return out;
    }
    if (status >= 400) {
        out.report = refused(status);
        return out;
    }
    std::string finish, content;
    if (body) {
        // With exceptions off, bad JSON gives a discarded value that is not an object, so the
        // tests below turn it away.
        const auto reply = nlohmann::json::parse(*body, nullptr, false);
        const auto choices = reply.is_object() ? reply.find("choices") : reply.end();
        // The empty test has to come before front(). A single choice that is not an object makes
        // the whole reply count as empty, although just the first is read.
        if (reply.is_object() && choices != reply.end() && choices->is_array() && !choices->empty() &&
            std::all_of(choices->begin(), choices->end(), [](const nlohmann::json& c) { return c.is_object(); })) {
            const auto& first = choices->front();
            const auto reason = first.find("finish_reason");
            if (reason != first.end() && reason->is_string()) finish = reason->get<std::string>();
            const auto message = first.find("message");
            if (message != first.end() && message->is_object()) {
                const auto text = message->find("content");
                if (text != message->end() && text->is_string()) content = trimWhitespaceAndNewlines(text->get<std::string>());
            }
        }
    }
    // Any text that is not blank passes, even one cut off at the token limit; it is not compared
    // with the JSON the prompt asks for.
    if (!content.empty()) {
        out.next = WorkVerdict::Next::pass;
        return out;
    }
    // The first budget of 2000 leads here when the tokens ran out before any text came. The retry
    // must bring 4000 or more, or the same outcome would ask for yet another retry.
    if (finish == "length" && budget < 4000) {
        out.next = WorkVerdict::Next::retry;
        out.report = checking(model + " is still thinking. Giving it more room...");
        return out;
    }
    if (finish == "length") {
        out.report = verdict(model + " used its whole answer on thinking and returned nothing. It is a " +
                                 "reasoning model, and it will not finish an answer at the size Jev asks " +
                                 "for on this machine. Pick a different model \xE2\x80\x94 a non-reasoning " +
                                 "local model, or a cloud model.",
                             "thinking-only");
        return out;
    }
    out.report = verdict(model + " answered with nothing at all. Pick a different model.", "empty-answer");
    return out;
}

// The latency phrase comes without a full stop because the sentence goes on after it: "Responds in
// about 2s, and it does the work. Good to go."
ModelHealthReport workPassed(const std::string& latency) {
    return {latency + ", and it does the work. Good to go.", false, true, true, std::nullopt};
}

}  // namespace jev::ModelCheckRules
