/*
 * Checks whether a chosen model can be used and reports each outcome to the host. A provider that
 * needs a key gets a single request through hosted; a keyless one goes through reachability,
 * generation and probeModelDoesTheWork, each started from the reply to the one before. A context
 * copied at the start travels through the callbacks, so later edits on the page do not change a
 * running check. Requests pass the local-only gate first, and a pass is recorded while the check's
 * id is still the active one.
 */
#include "models/model_check.h"

#include <nlohmann/json.hpp>

#include "app/features/provider_policy.h"
#include "app/local_only.h"
#include "app/log.h"
#include "app/uuid.h"
#include "models/model_trouble.h"
#include "platform/main_loop.h"

namespace jev {

using namespace ModelCheckRules;

ModelCheck::ModelCheck(ModelCheckHost& host, ProviderHttp& http, ProviderAddresses addresses,
                       ModelCheckTimeouts timeouts)
    : host_(host), http_(http), addresses_(std::move(addresses)), timeouts_(timeouts) {}

// Starts a check, which needs the api-key page to be showing and a model to be named; otherwise
// nothing is sent or reported.
void ModelCheck::probeModelHealth(const std::string& provider, const std::string& key, const std::string& baseUrl,
                                  const std::string& model) {
    if (host_.currentSetupPage() != "api-key" || model.empty()) return;
    Context c{provider, key, baseUrl, model, ModelProbeIdentity{provider, key, baseUrl, model}, uuidV4(), {}};
    // The new id is handed over before the first request, because the replies compare it with the
    // host's active id to find out whether a newer check has taken over.
    host_.checkStarted(LastModelProbe{provider, key, baseUrl, model}, c.probeID);
    if (!ProviderPolicy::isKeyless(provider)) return hosted(c);
    c.local = localAddress(provider, baseUrl);
    reachability(c);
}

// Lets a request go when local only is off or its host is local. Otherwise it pushes the given
// report itself, so a caller that gets refused just returns.
ModelCheck::Gate ModelCheck::gate(const std::string& url, const ModelHealthReport& refusal) {
    if (!host_.localOnlyIsOn() || JevLocalOnly::isLocal(urlHost(url))) return Gate::send;
    host_.pushModelHealth(refusal);
    return Gate::refused;
}

// Hands the reply to the continuation on the main thread, and not at all once this object is gone,
// which is why the continuations can use this without a test of their own. The setting goes along
// to the sender, which can refuse as well, so the continuations look at refusedLocalOnly first.
void ModelCheck::send(HttpRequest request, std::function<void(ProviderReply)> then) {
    http_.send(std::move(request), host_.localOnlyIsOn(),
               [life = life_.weak(), then = std::move(then)](ProviderReply reply) mutable {
                   onMain([life, then = std::move(then), reply = std::move(reply)]() mutable {
                       if (life.alive()) then(std::move(reply));
                   });
               });
}

void ModelCheck::hosted(const Context& c) {
    // The hosted check never takes the page's base address: a provider that needs one (the hosted model's
    // own) cannot be checked here.
    auto request = HostedModelProbe::request(addresses_, c.provider, c.key, c.model, "");
    // No request can be formed, for instance for a provider whose address the empty last argument
    // leaves unknown; the page is told so.
    if (!request) return host_.pushModelHealth(incomplete());
    if (gate(request->url, localOnlyHosted()) == Gate::refused) return;
    send(std::move(*request), [this, c](ProviderReply reply) {
        if (reply.refusedLocalOnly) return host_.pushModelHealth(localOnlyHosted());
        const HttpResponse& r = reply.response;
        const long status = r.answered ? r.status : 0;
        const std::optional<std::string> body = r.answered ? std::optional<std::string>(r.body) : std::nullopt;
        const bool answered = r.answered && HostedModelProbe::hasAnswer(body, status);
        const ModelTrouble trouble = ModelTroubles::cause(status, body, !r.answered);
        if (host_.activeModelProbeID() != c.probeID) return;  // a newer check started
        if (answered) {
            // No time is passed here, whereas the check of a local model passes the seconds its
            // work request took.
            host_.checkPassed(c.identity, std::nullopt);
            return host_.pushModelHealth(hostedPassed());
        }
        logLine("[model-step] the hosted model check did not pass (" + std::to_string(status) + ", " +
                ModelTroubles::caseName(trouble) + ")");
        ModelHealthReport report;
        report.text = ModelTroubles::sentence(trouble, c.provider, c.model, host_.assistantName());
        report.settled = true;
        const std::string kind = ModelTroubles::kindWord(trouble);
        // A word outside the known kinds becomes "other", so the report carries a kind the rules
        // know.
        report.kind = isKnownKind(kind) ? kind : "other";
        host_.pushModelHealth(report);
    });
}

void ModelCheck::reachability(const Context& c) {
    // An address that forms no URL ends the check with a word on the page, not in silence.
    if (!parseHttpURL(c.local.reachabilityURL)) return host_.pushModelHealth(incomplete());
    HttpRequest request;
    request.method = "GET";
    request.url = c.local.reachabilityURL;
    request.timeoutSeconds = timeouts_.reachability;
    request.maxBodyBytes = 4u << 20;
    if (!c.key.empty() && !c.local.isOllama) request.headers.push_back("Authorization: Bearer " + c.key);
    if (gate(request.url, localOnlyAddress()) == Gate::refused) return;
    send(std::move(request), [this, c](ProviderReply reply) {
        if (reply.refusedLocalOnly) return host_.pushModelHealth(localOnlyAddress());
        // A status of 400 or above is reported in the same way as no answer; below that the server
        // counts as reachable and the model itself is tried next.
        if (!reply.response.answered || reply.response.status >= 400) return host_.pushModelHealth(noServer(c.local.isOllama));
        generation(c, false, 0);
    });
}

// Builds the POST shared by the generation and work steps. It gives none when the address forms no
// URL or the body cannot be written, and both callers report that as an incomplete check.
std::optional<HttpRequest> ModelCheck::chatRequest(const Context& c, const nlohmann::json& body, double timeout) {
    if (!parseHttpURL(c.local.chatURL)) return std::nullopt;
    HttpRequest request;
    request.method = "POST";
    request.url = c.local.chatURL;
    request.timeoutSeconds = timeout;
    request.maxBodyBytes = 4u << 20;
    request.headers.push_back("Content-Type: application/json");
    if (!c.key.empty()) request.headers.push_back("Authorization: Bearer " + c.key);
    // Writing JSON throws on text that is not valid UTF-8, which a model name could contain;
    // caught here, it ends the check with a report and not with an exception.
    try {
        request.body = body.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return request;
}

// Asks for a very short reply and judges the model by its answer and its time. It runs twice at
// most: the first run can ask for a warm one, and the warm branch does not start another.
void ModelCheck::generation(const Context& c, bool warm, std::int64_t loadSeconds) {
    const nlohmann::json body = {{"model", c.model},
                                 {"messages", nlohmann::json::array({{{"role", "user"}, {"content", "Reply with the single word: ok"}}})},
                                 {"max_tokens", 5},
                                 {"stream", false}};
    auto request = chatRequest(c, body, timeouts_.generation);
    if (!request) return host_.pushModelHealth(incomplete());
    if (gate(request->url, localOnlyAddress()) == Gate::refused) return;
    send(std::move(*request), [this, c, warm, loadSeconds](ProviderReply reply) {
        if (reply.refusedLocalOnly) return host_.pushModelHealth(localOnlyAddress());
        const HttpResponse& r = reply.response;
        AfterGeneration next;
        if (warm) {
            // The warm run supplies its own time, while loadSeconds is carried over from the first
            // run, so loading and answering are judged apart.
            next = afterWarm(loadSeconds, r.answered && r.status < 400, reply.seconds);
        } else {
            // The last argument is true for an Ollama server on this computer's loopback address
            // and for no other.
            next = afterGeneration(!r.answered, r.status, reply.seconds, c.local.isOllama && c.local.onLoopback);
            if (next.next == AfterGeneration::Next::warm) return generation(c, true, next.loadSeconds);
        }
        // The report goes out before the work request starts, so the page has a result to show
        // while that longer step runs.
        host_.pushModelHealth(next.report);
        if (next.next == AfterGeneration::Next::work) probeModelDoesTheWork(c, next.latency, kFirstBudget);
    });
}

// Gives the model a real extraction task. On a retry the token budget doubles, so 500 would be
// followed by 1000 and then 2000; judgeWork is given the budget and decides when to stop. The
// latency text from the generation step is passed on unchanged for the closing report.
void ModelCheck::probeModelDoesTheWork(const Context& c, const std::string& latency, int budget) {
    auto request = chatRequest(c, extractionRequest(c.model, budget), timeouts_.work);
    if (!request) return host_.pushModelHealth(incomplete());
    if (gate(request->url, localOnlyAddress()) == Gate::refused) return;
    send(std::move(*request), [this, c, latency, budget](ProviderReply reply) {
        if (reply.refusedLocalOnly) return host_.pushModelHealth(localOnlyAddress());
        const HttpResponse& r = reply.response;
        const WorkVerdict verdict =
            judgeWork(!r.answered, r.status, r.answered ? std::optional<std::string>(r.body) : std::nullopt, budget, c.model);
        switch (verdict.next) {
            case WorkVerdict::Next::retry:
                host_.pushModelHealth(verdict.report);
                return probeModelDoesTheWork(c, latency, budget * 2);
            case WorkVerdict::Next::verdict:
                return host_.pushModelHealth(verdict.report);
            case WorkVerdict::Next::pass:
                if (host_.activeModelProbeID() != c.probeID) return;  // a newer check started
                // What is recorded as passed is the provider, key, address and model taken at the
                // start, not what the page holds by now.
                host_.checkPassed(c.identity, reply.seconds);
                return host_.pushModelHealth(workPassed(latency));
        }
    });
}

}  // namespace jev
