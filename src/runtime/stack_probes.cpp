/*
 * Asks the running stack for its version and whether its memory engine is at work. The version
 * questions share one plain request to the health address, made by fetchHealth() on a separate
 * HTTP client, and differ only in what they take from the body. The memory question goes through
 * the core instead and chains up to three requests, stopping at the first that settles it.
 */
#include "runtime/stack_probes.h"

#include <nlohmann/json.hpp>

#include "app/http_engine.h"
#include "runtime/runtime_core.h"

namespace jev {

namespace {

constexpr double kHealthTimeout = 5;
constexpr double kEngineTimeout = 20;

// Returns none for a value that is not an object, and for a missing, non-text or empty
// "app_version". A body that failed to parse is no object either, so it ends here too.
std::optional<std::string> appVersionOf(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find("app_version");
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

StackProbes::StackProbes(RuntimeCore& core) : core_(core), session_(std::make_shared<HttpEngine>(4)) {}
StackProbes::~StackProbes() = default;

void StackProbes::fetchHealth(std::function<void(std::optional<Json>)> completion) {
    HttpRequest request;
    request.method = "GET";
    request.url = core_.healthURL();
    request.headers = {"Accept: application/json"};
    request.timeoutSeconds = kHealthTimeout;
    session_->send(std::move(request), [completion = std::move(completion)](HttpResponse reply) {
        if (!reply.answered) return completion(std::nullopt);
        // With exceptions turned off, bad JSON gives a discarded value, which appVersionOf() then
        // rejects.
        Json body = Json::parse(reply.body, nullptr, false);
        if (!appVersionOf(body)) return completion(std::nullopt);
        completion(std::move(body));
    });
}

void StackProbes::stackVersion(std::function<void(std::optional<std::string>)> completion) {
    fetchHealth([completion = std::move(completion)](std::optional<Json> body) {
        completion(body ? appVersionOf(*body) : std::nullopt);
    });
}

void StackProbes::stackHealthSnapshot(std::function<void(std::optional<Json>)> completion) {
    fetchHealth(std::move(completion));
}

void StackProbes::checkStackSkew(std::function<void(std::optional<std::string>)> completion) {
    // Copied before the request, so the answer is compared without touching this object. With
    // "1.2" running and "1.3" bundled the completion gets "1.2"; with equal versions, or no usable
    // answer, it gets none.
    const std::string bundled = core_.bundledAppVersion();
    stackVersion([bundled, completion = std::move(completion)](std::optional<std::string> version) {
        if (version && !version->empty() && *version != bundled) return completion(version);
        completion(std::nullopt);
    });
}

void StackProbes::memoryWorkActive(std::function<void(bool)> completion) {
    // The callbacks hold the core by pointer and not this object, so the core must outlive the
    // pending answers.
    RuntimeCore* core = &core_;
    core_.checkHealth([core, completion = std::move(completion)](bool healthy) mutable {
        if (!healthy) return completion(false);
        // Kept as a separate step that copies the completion, because either this step or the
        // extraction answer may end up calling it.
        auto dreaming = [core, completion] {
            core->requestJSON("/jev/state?scope=all", "GET", Json(), std::nullopt, kEngineTimeout, false,
                             [completion](Result<Json> state) {
                                 if (!state.ok()) return completion(false);
                                 auto it = state.value().find("dreaming");
                                 completion(it != state.value().end() && it->is_boolean() && it->get<bool>());
                             });
        };
        core->requestJSON("/ingest/extraction-status", "GET", Json(), std::nullopt, kEngineTimeout, false,
                         [completion, dreaming](Result<Json> status) {
                             // A failed status request does not settle the question; it falls
                             // through to the dreaming check.
                             if (status.ok()) {
                                 const Json& body = status.value();
                                 // A missing or non-text phase counts as idle, and a "running"
                                 // that is not a boolean counts as false.
                                 std::string phase = "idle";
                                 auto p = body.find("phase");
                                 if (p != body.end() && p->is_string()) phase = p->get<std::string>();
                                 auto r = body.find("running");
                                 const bool running = r != body.end() && r->is_boolean() && r->get<bool>();
                                 if (running || phase == "extracting" || phase == "linking") return completion(true);
                             }
                             dreaming();
                         });
    });
}

}  // namespace jev
