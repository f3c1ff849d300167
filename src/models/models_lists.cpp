// The model step's lists: the provider's models (with Ollama's capability question and the default pick) and the
// local model servers that answer. Requests go out through the providers' HTTP engine; every answer comes back
// to the main thread before it touches the service's fields.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/features/provider_policy.h"
#include "app/local_only.h"
#include "app/page_answer.h"
#include "app/text.h"
#include "models/model_discovery.h"
#include "models/models.h"
#include "models/models_host.h"
#include "platform/main_loop.h"

namespace jev {

using Json = nlohmann::json;

// Starts a listing for the provider, key and address given. Each outcome, from a missing
// credential to the finished list, reaches the page through pushOnboardingModels as a list with a
// status; leaving the model page beforehand ends the call silently.
void Models::discoverOnboardingModels(const std::string& provider, const std::string& key, const std::string& baseUrl) {
    if (host_.currentSetupPage() != "api-key") return;
    // Kept because pushOnboardingModels gets no address, yet needs one for the capability question
    // to Ollama.
    lastModelBaseUrl_ = baseUrl;
    if (auto missing = ModelDiscovery::missingCredential(provider, key, baseUrl))
        return pushOnboardingModels({}, *missing);
    // The list already known stays on the page while the new one loads.
    pushOnboardingModels(choice().availableModels, ModelDiscovery::kLoading);
    auto request = ModelDiscovery::listRequest(addresses_, provider, key, baseUrl);
    if (!request) return pushOnboardingModels({}, ModelDiscovery::kUnsupported);
    const bool localOnly = host_.localOnlyIsOn();
    // Judged on the built request, since its host is the one that would really be contacted.
    if (localOnly && !JevLocalOnly::isLocal(urlHost(request->url)))
        return pushOnboardingModels({}, ModelDiscovery::localOnlySentence());
    listsHttp_.send(std::move(*request), localOnly, [this, life = life_.weak(), provider, key](ProviderReply reply) {
        auto outcome = ModelDiscovery::readListReply(provider, reply);
        onMain([this, life, provider, key, outcome = std::move(outcome)]() mutable {
            if (!life.alive()) return;
            // A list counts as a check of the key only while the operator still has that provider and key: a
            // late answer must not mark a newer, unchecked key as checked.
            if (outcome.verifiesKey && choice().provider == provider && choice().providerKey == key)
                changeChoice([](ModelChoice& c) { c.providerKeyVerified = true; });
            // The operator may have switched provider while the request ran; a list for the former
            // one is dropped.
            if (choice().provider != provider) return;
            pushOnboardingModels(std::move(outcome.models), std::move(outcome.status));
        });
    });
}

// Filters the list, settles which model is selected and sends both to the page. For Ollama it can
// run twice: first with the plain list, then again once the capabilities are known.
void Models::pushOnboardingModels(std::vector<std::string> models, std::string status) {
    onMain([this, life = life_.weak(), models = std::move(models), status = std::move(status)]() mutable {
        if (!life.alive() || host_.currentSetupPage() != "api-key") return;
        // The unfiltered list is kept for the second pass, which filters it again with the newly
        // learned embedding-only set.
        const std::vector<std::string> delivered = models;
        std::erase_if(models, [this](const std::string& id) { return embeddingOnlyModels_.count(id) > 0; });
        noteAvailableModels(models);
        const std::string provider = choice().provider;
        // Both sets being empty means nothing is known yet. This also ends the repetition: the
        // second pass starts with at least one set filled, so it does not ask again.
        if (provider == "ollama" && !models.empty() && thinkingModels_.empty() && embeddingOnlyModels_.empty()) {
            loadThinkingCapabilities(lastModelBaseUrl_, models,
                                     [this, life, delivered, status](std::set<std::string> thinking,
                                                                     std::set<std::string> embeddingOnly) {
                                         // With nothing learned, the first push stands; pushing
                                         // again would ask the same question over and over.
                                         if (!life.alive() || (thinking.empty() && embeddingOnly.empty())) return;
                                         thinkingModels_ = std::move(thinking);
                                         embeddingOnlyModels_ = std::move(embeddingOnly);
                                         std::string again = status;
                                         // The count in the status must match the filtered list: 5
                                         // delivered with 2 embedding-only gives "3 models found."
                                         // The subtraction holds because the models asked about
                                         // were the delivered ones, no filter being known at that
                                         // point.
                                         if (!embeddingOnlyModels_.empty())
                                             again = std::to_string(static_cast<long long>(delivered.size()) -
                                                                    static_cast<long long>(embeddingOnlyModels_.size())) +
                                                     " models found.";
                                         pushOnboardingModels(delivered, again);
                                     });
        }
        const std::string suggested = ModelDiscovery::suggestOnboardingDefault(provider, models, thinkingModels_);
        const std::string chosen = trimWhitespaceAndNewlines(choice().chosenModel);
        // An earlier choice survives if the list still has it. For a custom provider it survives
        // regardless, since the name may be typed by hand and not listed. Otherwise the suggestion
        // takes its place.
        const bool keep = !chosen.empty() &&
                          (provider == "custom" || std::find(models.begin(), models.end(), chosen) != models.end());
        const std::string selected = keep ? chosen : suggested;
        // The selection is stored before the page hears of it, so a suggested default counts as
        // chosen without a click. An empty selection leaves the stored choice alone.
        if (!selected.empty()) changeChoice([&selected](ModelChoice& c) { c.chosenModel = selected; });
        host_.page().answer("jevSetModels", Json{{"models", models},
                                                 {"default", suggested},
                                                 {"selected", selected},
                                                 {"status", status},
                                                 {"thinking", thinkingModels_}});
    });
}

// Asks about each model in a request of its own and calls `done` once, with both sets. An unusable
// address or an empty list returns without calling `done`; a remote address under Local only calls
// it at once with empty sets.
void Models::loadThinkingCapabilities(const std::string& baseUrl, const std::vector<std::string>& models,
                                      std::function<void(std::set<std::string>, std::set<std::string>)> done) {
    const std::string url = ModelDiscovery::capabilityURL(baseUrl);
    if (!parseHttpURL(url) || models.empty()) return;
    const bool localOnly = host_.localOnlyIsOn();
    if (localOnly && !JevLocalOnly::isLocal(urlHost(url))) return done({}, {});
    // The answers gather here; the last one to finish hands the sets to the main thread.
    struct Gathered {
        std::mutex lock;
        std::map<std::string, std::vector<std::string>> capabilities;
        std::size_t waiting = 0;
        std::function<void(std::set<std::string>, std::set<std::string>)> done;
    };
    auto gathered = std::make_shared<Gathered>();
    gathered->done = std::move(done);
    // Set to the full number before the first send, so an early reply cannot bring it to zero
    // while others are still to go out.
    gathered->waiting = models.size();
    // Runs for failed requests too; a skipped one would leave the count above zero and `done`
    // would not be called. With 3 models, the third call finds zero and moves `done` out, which is
    // sound because just one call can get there.
    auto finishOne = [gathered] {
        std::lock_guard hold(gathered->lock);
        if (--gathered->waiting != 0) return;
        auto sets = ModelDiscovery::capabilitySets(gathered->capabilities);
        onMain([done = std::move(gathered->done), sets = std::move(sets)]() mutable {
            done(std::move(sets.thinking), std::move(sets.embeddingOnly));
        });
    };
    for (const std::string& id : models) {
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = {"Content-Type: application/json"};
        // A model id with invalid UTF-8 gets replacement characters here, where the default
        // handler would throw.
        request.body = Json{{"model", id}}.dump(-1, ' ', false, Json::error_handler_t::replace);
        request.timeoutSeconds = ModelDiscovery::kCapabilityTimeoutSeconds;
        listsHttp_.send(std::move(request), localOnly, [gathered, finishOne, id](ProviderReply reply) {
            if (reply.response.answered) {
                if (auto list = ModelDiscovery::capabilitiesOf(reply.response.body)) {
                    // This lock must be released before finishOne, which takes the same
                    // non-recursive mutex. Storing first also means that all the answers are in
                    // when the count reaches zero.
                    std::lock_guard hold(gathered->lock);
                    gathered->capabilities[id] = std::move(*list);
                }
            }
            finishOne();
        });
    }
}

// Asks the listed servers at the same time and answers the page once, after the last reply or
// time-out, with a model count for each name.
void Models::findLocalModelServers() {
    struct Tally {
        std::mutex lock;
        std::map<std::string, int> found;
        std::size_t waiting = 0;
    };
    auto tally = std::make_shared<Tally>();
    tally->waiting = localServers_.size();
    for (const auto& [name, url] : localServers_) {
        HttpRequest request;
        request.method = "GET";
        request.url = url;
        request.timeoutSeconds = 2;
        // Both servers are on this computer: Local only lets them through.
        listsHttp_.send(std::move(request), false, [this, life = life_.weak(), tally, name](ProviderReply reply) {
            // Zero stands for no answer, a status other than 200 and an unreadable body alike, so
            // a silent server still gets its entry. A data array of two objects counts 2; one
            // object and one string count 0, as all the elements must be objects.
            int count = 0;
            const HttpResponse& r = reply.response;
            if (r.answered && r.status == 200 && !r.body.empty()) {
                const Json body = Json::parse(r.body, nullptr, false);
                const auto data = body.is_object() ? body.find("data") : body.end();
                if (body.is_object() && data != body.end() && data->is_array() &&
                    std::all_of(data->begin(), data->end(), [](const Json& e) { return e.is_object(); }))
                    count = static_cast<int>(data->size());
            }
            std::lock_guard hold(tally->lock);
            tally->found[name] = count;
            if (--tally->waiting != 0) return;
            onMain([this, life, tally] {
                // The operator may have left the model page while the servers were being asked.
                if (!life.alive() || host_.currentSetupPage() != "api-key") return;
                Json found = Json::object();
                {
                    std::lock_guard hold(tally->lock);
                    for (const auto& [server, n] : tally->found) found[server] = n;
                }
                host_.page().answer("jevLocalFound", found);
            });
        });
    }
}

void Models::restartOllamaAndReprobe() {
    if (!lastModelProbe_ || lastModelProbe_->provider != "ollama") return;
    // A copy, because another check may replace the last probe during the restart and the wait.
    // The repeat then tests the same provider, key, address and model as before.
    const LastModelProbe kept = *lastModelProbe_;
    pushModelHealth({"Restarting your model server...", false, false, false, std::nullopt});
    host_.restartOllama([this, life = life_.weak(), kept] {
        if (!life.alive()) return;
        // The server takes a moment to listen again before the check is repeated.
        host_.after(4, [this, life, kept] {
            if (!life.alive()) return;
            pushModelHealth({"Checking the model again...", false, false, false, std::nullopt});
            probeModelHealth(kept.provider, kept.key, kept.baseUrl, kept.model);
        });
    });
}

}  // namespace jev
