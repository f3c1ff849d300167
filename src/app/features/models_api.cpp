// The model choice: the one place it changes and tells its observers.
#include "app/features/models_api.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "app/text.h"

namespace jev {

// The four fields change in one step, so the new provider is not paired with the previous one's
// key or address in between. Earlier check results stay as they are; startModelListing is what
// clears them.
void ModelsApi::chooseProvider(const std::string& provider, const std::string& key, const std::string& baseURL,
                               const std::string& model) {
    changeChoice([&](ModelChoice& c) {
        c.provider = provider;
        c.providerKey = key;
        c.providerBaseURL = baseURL;
        c.chosenModel = model;
    });
}

void ModelsApi::restoreSavedValues(const std::optional<std::string>& provider,
                                   std::optional<double> modelCheckSeconds) {
    changeChoice([&](ModelChoice& c) {
        if (provider) c.provider = *provider;
        // Zero, a negative number and NaN all fail the comparison, and the duration already held
        // then stays.
        if (modelCheckSeconds && *modelCheckSeconds > 0) c.modelCheckSeconds = *modelCheckSeconds;
    });
}

void ModelsApi::noteActiveModelProbe(const std::string& probeID) {
    changeChoice([&](ModelChoice& c) { c.activeModelProbeID = probeID; });
}

void ModelsApi::noteAvailableModels(std::vector<std::string> models) {
    changeChoice([&](ModelChoice& c) { c.availableModels = std::move(models); });
}

// The old results go in the same change that sets the new probe id, so the new id is not seen
// together with a check that passed under an older one.
void ModelsApi::startModelListing(const std::string& probeID) {
    changeChoice([&](ModelChoice& c) {
        c.providerKeyVerified = false;
        c.verifiedModelProbe.reset();
        c.activeModelProbeID = probeID;
    });
}

// Both keys are emptied, the entered one and the one kept for a repair, so a key meant for another
// provider does not go out with the hosted model.
void ModelsApi::useHostedModel() {
    changeChoice([](ModelChoice& c) {
        c.provider = "jev";
        c.chosenModel = "jev-chat";
        c.providerKey.clear();
        c.keyForModelRecovery.clear();
        c.providerBaseURL.clear();
        c.verifiedModelProbe.reset();
    });
}

void ModelsApi::keepKeyAfterSave() {
    changeChoice([](ModelChoice& c) {
        // The copy must come before the clear below, or the key would be lost. Calling this again
        // with no key entered in between empties the kept key too, because the empty providerKey
        // is then copied over it.
        c.keyForModelRecovery = c.provider == "jev" ? std::string() : c.providerKey;
        c.providerKey.clear();
    });
}

void ModelsApi::forgetKeyForModelRecovery() {
    changeChoice([](ModelChoice& c) { c.keyForModelRecovery.clear(); });
}

void ModelsApi::enterModelRecovery() {
    changeChoice([](ModelChoice& c) {
        c.modelRecoveryMode = true;
        // A key already entered wins over the kept one. The kept key is copied, not moved, so it
        // stays held until another method replaces or clears it.
        if (c.providerKey.empty()) c.providerKey = c.keyForModelRecovery;
    });
}

void ModelsApi::noteModelState(const std::string& state) {
    changeChoice([&state](ModelChoice& c) { c.modelState = state; });
}

// The identity is replaced even when the duration is not positive; in that case the previous
// duration remains.
void ModelsApi::noteModelProbePassed(const ModelProbeIdentity& identity, double seconds) {
    changeChoice([&](ModelChoice& c) {
        c.verifiedModelProbe = identity;
        if (seconds > 0) c.modelCheckSeconds = seconds;
    });
}

// Blank fields fall back or are left out. With provider " ", an empty model, key " k " and no
// address, the body has provider "jev", the model bootstrapModel gives for "jev", and api_key "k",
// with no base_url.
nlohmann::json connectorPayload(const ModelChoice& c, bool recoverySave) {
    // A provider stored with blanks around it is sent as stored: the runtime, not this side, judges the id.
    const std::string provider = isBlank(c.provider) ? std::string("jev") : c.provider;
    std::string model = trimWhitespaceAndNewlines(c.chosenModel);
    if (model.empty()) model = bootstrapModel(provider);
    nlohmann::json body = {{"provider", provider}, {"model", model}};
    const std::string key = trimWhitespaceAndNewlines(c.providerKey);
    if (!key.empty()) body["api_key"] = key;
    const std::string base = trimWhitespaceAndNewlines(c.providerBaseURL);
    // The comparison is exact, so a provider stored as " ollama " does not count as reached at an
    // address, and its base address is left out.
    const bool reachedAtAnAddress = provider == "custom" || provider == "ollama" || provider == "lmstudio" ||
                                    (provider == "jev" && !recoverySave);
    if (!base.empty() && reachedAtAnAddress) body["base_url"] = base;
    return body;
}

// Passing false means that an address held for "jev" is included, unlike in a recovery save.
nlohmann::json ModelsApi::chosenConnectorPayload() { return connectorPayload(choice(), false); }

// Changes nothing in the choice, so providerKeyVerified keeps its value.
void ModelsApi::checkSponsoredKey() {
    logLine("[jevs-model] the sponsored key check is not built yet: the collected key stays chosen, unchecked");
}

void ModelsApi::askFreeCreditOffer() { logLine("[jevs-model] free credit is not built yet: the offer was not asked for"); }

void ModelsApi::joinFreeWaitlist() { logLine("[waitlist] free credit is not built yet: the waitlist was not joined"); }

void ModelsApi::takeFreeCredit() { logLine("[jevs-model] free credit is not built yet: no credit was claimed"); }

// Neither key's text may reach the stream. verifiedModelProbe holds a key as well, so it is shown
// only as set or none, and keyForModelRecovery is not printed at all. The listed models appear as
// a count, and a state that was not read yet prints as "unread".
std::ostream& operator<<(std::ostream& out, const ModelChoice& c) {
    return out << "ModelChoice{provider=\"" << c.provider << "\" providerKey="
               << (c.providerKey.empty() ? "empty" : "set") << " providerBaseURL=\"" << c.providerBaseURL
               << "\" chosenModel=\"" << c.chosenModel << "\" modelCheckSeconds=" << c.modelCheckSeconds
               << " activeModelProbeID=\"" << c.activeModelProbeID << "\" availableModels="
               << c.availableModels.size() << " providerKeyVerified=" << c.providerKeyVerified
               << " verifiedModelProbe=" << (c.verifiedModelProbe ? "set" : "none")
               << " modelRecoveryMode=" << c.modelRecoveryMode << " modelState=" << c.modelState.value_or("unread")
               << "}";
}

}  // namespace jev
