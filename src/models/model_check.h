#pragma once
// The model check of the model step: a hosted model is asked its one question; a model server on this computer
// or the local network must answer at its address, is timed on a short generation (a slow one gets one warm
// try), and then must do one real memory extraction (the work probe). Every step reports through the host; only
// the newest check may pass. Runs on the main thread; replies come back to it.
#include <optional>
#include <string>

#include "app/features/provider_policy.h"
#include "models/model_check_rules.h"
#include "models/provider_endpoints.h"
#include "models/provider_http.h"
#include "platform/life_token.h"

namespace jev {

// The arguments of the most recent check, exactly as received.
struct LastModelProbe {
    std::string provider, key, baseUrl, model;
    bool operator==(const LastModelProbe&) const = default;
};

// What the check asks of its surroundings (main thread).
class ModelCheckHost {
public:
    virtual ~ModelCheckHost() = default;
    virtual std::string currentSetupPage() = 0;
    // The assistant's name as texts use it.
    virtual std::string assistantName() = 0;
    virtual bool localOnlyIsOn() = 0;
    // A report for the page (and the set-up facts).
    virtual void pushModelHealth(const ModelHealthReport& report) = 0;
    // A check starts: it becomes the last probe and the only one whose pass counts, and no check is verified.
    virtual void checkStarted(const LastModelProbe& probe, const std::string& probeID) = 0;
    virtual std::string activeModelProbeID() = 0;
    // The check passed: the identity is verified; a local pass also keeps the work probe's seconds.
    virtual void checkPassed(const ModelProbeIdentity& identity, std::optional<double> workSeconds) = 0;
};

// How long each request may take.
struct ModelCheckTimeouts {
    double reachability = 4;
    double generation = 20;
    double work = 180;
    bool operator==(const ModelCheckTimeouts&) const = default;
};

class ModelCheck {
public:
    ModelCheck(ModelCheckHost& host, ProviderHttp& http, ProviderAddresses addresses, ModelCheckTimeouts timeouts);

    // The check of the page message "probeModel" (the four strings trimmed by the bridge): nothing at all off the
    // model step or without a model.
    void probeModelHealth(const std::string& provider, const std::string& key, const std::string& baseUrl,
                          const std::string& model);

private:
    struct Context {
        std::string provider, key, baseUrl, model;
        ModelProbeIdentity identity;
        std::string probeID;
        ModelCheckRules::LocalAddress local;
    };
    enum class Gate { send, refused };

    void hosted(const Context& c);
    void reachability(const Context& c);
    void generation(const Context& c, bool warm, std::int64_t loadSeconds);
    void probeModelDoesTheWork(const Context& c, const std::string& latency, int budget);
    // The Local only name test for a URL; a refusal reports its verdict.
    Gate gate(const std::string& url, const ModelHealthReport& refusal);
    // Sends with the current Local only answer; the reply comes back on the main thread.
    void send(HttpRequest request, std::function<void(ProviderReply)> then);
    std::optional<HttpRequest> chatRequest(const Context& c, const nlohmann::json& body, double timeout);

    ModelCheckHost& host_;
    ProviderHttp& http_;
    ProviderAddresses addresses_;
    ModelCheckTimeouts timeouts_;
    LifeToken life_;
};

}  // namespace jev
