/*
 * Runs the model step between the setup page, the runtime and the providers. A submitted choice
 * may first have its key checked, then goes to installation or to a save, and runtime replies come
 * back to change the choice, the waitlist records or the page. The object also acts as host for
 * the model check and the hosted-key link, passing most of their questions on to its own host.
 * Replies that touch this object are posted to the main thread and test the life token there
 * first, since they can arrive after the object is gone. That order must be kept in new callbacks.
 */
#include "models/models.h"

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/local_only.h"
#include "app/log.h"
#include "app/page_answer.h"
#include "app/setup_facts.h"
#include "app/text.h"
#include "app/uuid.h"
#include "models/price_estimate.h"
#include "models/jev_key_bridge.h"
#include "models/jev_key_flow.h"
#include "models/hosted_key_host.h"
#include "models/jev_key_state.h"
#include "models/model_step_rules.h"
#include "models/model_trouble.h"
#include "models/models_host.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"

namespace jev {

namespace {

// These keys name stored user defaults, so a changed spelling would orphan what an earlier run
// saved. The first holds an object while the operator is on the waitlist, the second a flag that a
// reading is owed once a model connects.
constexpr const char* kFreeWaitlistKey = "jevFreeWaitlist";
constexpr const char* kReadingWaitsKey = "jevReadingWaitsForModel";
constexpr const char* kConsentSentence =
    "Tick the box to agree to where sponsored credit sends your text, or choose one of the other two.";

}  // namespace

// Members are initialized in the order the class declares them, and several depend on it. host_
// refers into ownHost_, addresses_ is copied before the check takes the settings' addresses by
// move, and the resolver is copied for http_ before listsHttp_ takes it. Reordering the
// declarations could leave a part with a moved-from value or an unset reference.
Models::Models(std::unique_ptr<ModelsHost> host, std::unique_ptr<PriceEstimateHost> estimateHost,
               std::unique_ptr<HostedKeyHost> keyHost, ModelsSettings settings)
    : ownHost_(std::move(host)),
      ownEstimateHost_(std::move(estimateHost)),
      host_(*ownHost_),
      keyHost_(std::move(keyHost)),
      addresses_(settings.addresses),
      keyCheckTimeout_(settings.keyCheckTimeout),
      http_(std::move(settings.clock), settings.resolver),
      listsHttp_(steadyClock(), std::move(settings.resolver)),
      check_(*this, http_, std::move(settings.addresses), settings.timeouts),
      estimate_(std::make_unique<PriceEstimate>(*ownEstimateHost_, host_.api(), [this] { return modelStepInstalls(); })),
      localServers_(std::move(settings.localServers)),
      keySiteBase_(std::move(settings.keySiteBase)),
      link_(*this, listsHttp_, keySiteBase_) {}

// Defined here because the header only forward-declares the price estimate and the host types, and
// a unique_ptr needs the complete type to delete what it holds.
Models::~Models() = default;

// The runtime's model-connector state, read on every healthy tick. The menu hears of it only through the choice's
// observers, which an unchanged state does not wake; the waitlist's steps and the free-place check run on every
// read. Replies are applied in the order they arrive.
void Models::refreshModelState() {
    host_.api().requestJSON("/llm-connectors/state", "GET", nlohmann::json::object(), std::nullopt, 20.0, false,
                            [this, life = life_.weak()](Result<nlohmann::json> reply) {
                                // A failed or oddly shaped reply ends here, so the last known
                                // state stands until a later read succeeds.
                                if (!reply.ok() || !reply.value().is_object()) return;
                                const auto state = reply.value().find("state");
                                if (state == reply.value().end() || !state->is_string()) return;
                                onMain([this, life, text = state->get<std::string>()] {
                                    if (!life.alive()) return;
                                    // The waitlist is settled before the new state is noted, so
                                    // observers of that change find the waitlist records already
                                    // cleared.
                                    modelStateChangedForWaitlist(text);
                                    if (text == "none") host_.checkWaitlistPlace(false);
                                    noteModelState(text);
                                });
                            });
}

void Models::modelStateChangedForWaitlist(const std::string& state) {
    // Both words mean that a connector is in place. Other states leave the waitlist and the owed
    // reading untouched.
    if (state != "ok" && state != "allowance") return;
    const auto place = host_.defaults().value(kFreeWaitlistKey);
    if (place && place->is_object()) {
        logLine("[waitlist] a model is connected: off the waitlist");
        host_.defaults().remove(kFreeWaitlistKey);
        // Only a remembered "waitlist" is cleared. With nothing remembered, modelChoiceOnPage
        // falls back to the provider; any other remembered choice belongs to the operator and
        // stays.
        if (host_.rememberedModelChoice() == "waitlist") host_.noteModelChoice("");
        host_.rebuildMenu();
    }
    if (host_.defaults().boolValue(kReadingWaitsKey).value_or(false)) {
        // The flag is removed before the request goes out, so the next healthy tick finds it gone
        // and does not ask for the same reading again.
        host_.defaults().remove(kReadingWaitsKey);
        logLine("[waitlist] a model is connected: reading what setup stored");
        sendExtractNow();
    }
}

// The model page was submitted to replace a model that failed the first reading: the ready page comes back at
// once, and the runtime reads again only once the new connector is saved. A save that fails sends the operator
// back to the step, still in recovery, with the reason; reading again would only retry the model that failed.
void Models::applyModelRecovery() {
    changeChoice([](ModelChoice& c) { c.modelRecoveryMode = false; });
    const nlohmann::json payload = connectorPayload(choice(), true);
    host_.loadReadyPage(true);
    host_.api().requestJSON("/llm-connectors/default", "PUT", payload, std::nullopt, 20.0, false,
                            [this, life = life_.weak()](Result<nlohmann::json> reply) {
                                // The outcome is copied into plain values before the hop to the
                                // main thread, and the error is read only when there is one.
                                onMain([this, life, ok = reply.ok(),
                                        message = reply.ok() ? std::string() : reply.error().message] {
                                    if (!life.alive()) return;
                                    if (ok) {
                                        sendExtractNow();
                                        return;
                                    }
                                    logLine("[model-step] could not save the chosen model: " + message);
                                    host_.setStatus("Needs attention");
                                    // Recovery mode was switched off when the save began. It goes
                                    // back on before the page loads, so that the next submission
                                    // is again handled as a recovery.
                                    changeChoice([](ModelChoice& c) { c.modelRecoveryMode = true; });
                                    host_.loadApiKeyPage(host_.assistantName() +
                                                             " could not save this model, so nothing has started. "
                                                             "Try again in a moment.",
                                                         false);
                                });
                            });
}

// The continuation runs after success and failure alike, and even when this object has gone by
// then, so it must not count on this object being alive or on the model having been saved.
void Models::reapplyChosenModel(std::function<void()> then) {
    host_.api().requestJSON("/llm-connectors/default", "PUT", chosenConnectorPayload(), std::nullopt, 20.0, false,
                            [this, life = life_.weak(), then = std::move(then)](Result<nlohmann::json> reply) {
                                if (!reply.ok())
                                    logLine("[restore] could not re-apply the chosen model: " + reply.error().message);
                                onMain([this, life, ok = reply.ok(), then] {
                                    // The key is wiped from the choice only once the runtime has
                                    // accepted it. After a failed save it stays, so the same
                                    // choice can be sent again.
                                    if (life.alive() && ok) changeChoice([](ModelChoice& c) { c.providerKey.clear(); });
                                    if (then) then();
                                });
                            });
}

void Models::sendExtractNow() {
    host_.api().requestJSON("/ingest/extract-now", "POST", nlohmann::json::object(), std::nullopt, 20.0, false,
                            [](Result<nlohmann::json>) {});
}

void Models::pushJevKeyState(const std::string& state, const std::string& message, const std::string& email,
                             const std::string& reason) {
    // Posted even on the main thread: a push asked for in the middle of some work reaches the page after it.
    onMain([this, life = life_.weak(), state, message, email, reason] {
        if (!life.alive()) return;
        // The route is chosen at delivery, not when the push was asked for, so a state goes to the
        // page that is open at that moment and is dropped when no page wants it.
        switch (JevKeyState::route(host_.currentSetupPage(), jevKeyWait().fromSettings, host_.mainWindowExists())) {
            case JevKeyState::Route::useWith:
                host_.pushUseWithState();
                return;
            case JevKeyState::Route::keyState:
                host_.page().answer("jevKeyState", JevKeyState::payload(jevKeyWait(), state, message, email, reason));
                return;
            case JevKeyState::Route::none:
                return;
        }
    });
}

HostedModelView Models::jevsModelView() {
    const ModelChoice& c = choice();
    const JevKeyWait& wait = jevKeyWait();
    HostedModelView view;
    view.selected = c.provider == "jev";
    // A key made only of white space does not count as held, and a key for another provider is not
    // shown as the hosted one.
    view.keyHeld = c.provider == "jev" && !isBlank(c.providerKey);
    view.consented = consented();
    view.adminEmail = host_.accountEmail();
    if (wait.runtimeStarting) view.runtimeStarting = "Starting " + host_.assistantName() + "\xE2\x80\xA6";
    // The nonce marks a link that is out. Without one, neither the waiting address nor the code is
    // filled in, so leftovers of an earlier link do not show.
    if (wait.nonce) view.keyWaiting = wait.email;
    view.modelState = JevKeyBridgeRules::modelStateWord(c, wait);
    view.boundEmail = wait.boundEmail;
    view.keyReason = wait.lastReason;
    view.keyError = wait.lastMessage;
    view.sendTo = JevKeyBridgeRules::sendTo(wait, view.adminEmail);
    if (wait.nonce) view.code = wait.code;
    // The free offer is filled in only when an install token is held, since the claim rests on
    // that token.
    if (installToken(host_.defaults())) view.freeOffer = freeCreditOffer();
    // Every drawing of the hosted choice asks once more whether this computer is linked, until it is known.
    askWhetherThisMacIsLinked();
    return view;
}

std::string Models::modelChoiceOnPage() {
    return model_step_rules::modelChoiceOnPage(host_.rememberedModelChoice(), choice().provider);
}

// True only while a restore is pending and no runtime token is saved yet. The step's exit and the
// price estimate both ask this, so they agree on whether submitting installs or only saves.
bool Models::modelStepInstalls() { return host_.restorePending() && !host_.tokenSaved(); }

std::string Models::firstLightPhrase(double checkSeconds) {
    return model_step_rules::firstLightPhrase(checkSeconds, host_.envValue("JEV_FIRST_LIGHT_TARGET_SECONDS"));
}

void Models::modelStepSubmitted() {
    // Consent is tested at the exit itself, so each path that ends here, including the one after a
    // key check, stops before anything is installed or saved with the hosted model.
    if (choice().provider == "jev" && !consented()) {
        host_.loadApiKeyPage(kConsentSentence, false);
        return;
    }
    if (modelStepInstalls())
        host_.startJev();
    else
        host_.submitChosenModel();
}

// An own key is checked with its provider before the step saves it; a provider without such a check (the hosted
// model, the local servers) goes on as the step's exit does. The reply acts on the page of its moment.
void Models::verifyKeyThenProceed(const std::string& provider, const std::string& key, const std::string&,
                                  const std::string&) {
    // The base address and the model go unnamed in the signature because this check depends on the
    // provider and key alone.
    auto request = ProviderKeyCheck::request(addresses_, provider, key);
    if (request) request->timeoutSeconds = keyCheckTimeout_;
    if (!request) {
        modelStepSubmitted();
        return;
    }
    // Read once and used for both the test below and the send, so a switch flipped in between
    // cannot make the two disagree.
    const bool localOnly = host_.localOnlyIsOn();
    // Refusing here keeps the request from starting and the status line from saying that a key is
    // being checked. A local address goes on even with Local only turned on.
    if (localOnly && !JevLocalOnly::isLocal(urlHost(request->url))) {
        host_.loadApiKeyPage(model_step_rules::keyCheckLocalOnlySentence(), false);
        return;
    }
    host_.setStatus(model_step_rules::keyCheckingStatus());
    http_.send(*request, localOnly, [this, life = life_.weak()](ProviderReply reply) {
        onMain([this, life, reply = std::move(reply)] {
            if (!life.alive()) return;
            // The send can refuse on Local only as well. This is tested before the status because
            // such a reply carries no provider's answer and would otherwise be worded as a
            // connection problem.
            if (reply.refusedLocalOnly) {
                host_.loadApiKeyPage(model_step_rules::keyCheckLocalOnlySentence(), false);
                return;
            }
            // For example, a 401 reloads the page with the status in the sentence and the step
            // stays open, while a 200 gives no refusal and goes on.
            if (auto refusal = model_step_rules::keyCheckRefusal(reply.response.answered, reply.response.status)) {
                host_.loadApiKeyPage(*refusal, false);
                return;
            }
            // Set only after a real pass. Providers that skipped the check above go on without
            // this mark.
            changeChoice([](ModelChoice& c) { c.providerKeyVerified = true; });
            modelStepSubmitted();
        });
    });
}

void Models::priceImportForModelStep(const nlohmann::json& body) { estimate_->priceImportForModelStep(body); }

// Returns at once. Progress comes back through checkStarted, checkPassed and pushModelHealth,
// which this object implements as the check's host.
void Models::probeModelHealth(const std::string& provider, const std::string& key, const std::string& baseUrl,
                              const std::string& model) {
    check_.probeModelHealth(provider, key, baseUrl, model);
}

std::string Models::changeModelAdvice() {
    return ModelAdvice::afterReading(host_.readingFailureCause(), choice().provider == "jev", host_.assistantName());
}

void Models::pushModelHealth(const ModelHealthReport& report) {
    onMain([this, life = life_.weak(), report] {
        if (!life.alive()) return;
        // The set-up fact is noted before the page is looked at, so a result that arrives after
        // the operator moved on is still recorded, though not shown.
        noteModelCheck(ModelCheckRules::recordedKind(report));
        // Model-step results reach only the model step.
        if (host_.currentSetupPage() != "api-key") return;
        host_.page().answer("jevSetModelHealth", nlohmann::json{{"text", report.text},
                                                                {"offerRestart", report.offerRestart},
                                                                {"pass", report.pass},
                                                                {"settled", report.settled}});
    });
}

void Models::noteModelCheck(const std::string& kind) {
    // Nothing is recorded once onboarding is complete, and an unknown word is ignored so that it
    // cannot enter the facts.
    if (host_.onboardingComplete() || !ModelCheckRules::isKnownKind(kind)) return;
    const bool firstOfItsKind = setupFacts().change([&kind](SetupFactsHeld& held) {
        held.modelCheck = kind;
        // "checking" and "passed" update the latest kind but do not ask for a report. A trouble
        // kind does so only on its first insertion into the set; seen a second time, it still
        // becomes the latest kind but returns false.
        if (kind == "checking" || kind == "passed") return false;
        return held.checksReported.insert(kind).second;
    });
    if (firstOfItsKind) host_.reportSetupFact();
}

std::string Models::currentSetupPage() { return host_.currentSetupPage(); }
std::string Models::assistantName() { return host_.assistantName(); }
bool Models::localOnlyIsOn() { return host_.localOnlyIsOn(); }

void Models::checkStarted(const LastModelProbe& probe, const std::string& probeID) {
    lastModelProbe_ = probe;
    // Starting a check withdraws the earlier pass along with the old probe id, so a model verified
    // before cannot stand in for the one now being asked.
    changeChoice([&probeID](ModelChoice& c) {
        c.verifiedModelProbe.reset();
        c.activeModelProbeID = probeID;
    });
}

std::string Models::activeModelProbeID() { return choice().activeModelProbeID; }

// Without a measured time, the earlier seconds stay in both the choice and the state file. With
// one, both get the same number, which keeps the time phrase consistent after a restart.
void Models::checkPassed(const ModelProbeIdentity& identity, std::optional<double> workSeconds) {
    changeChoice([&](ModelChoice& c) {
        c.verifiedModelProbe = identity;
        if (workSeconds) c.modelCheckSeconds = *workSeconds;
    });
    if (workSeconds) host_.updateStateFile(nlohmann::json{{"model_check_seconds", *workSeconds}});
}

// Read from the stored defaults at each call and not cached, so consent that is withdrawn counts
// from the next question on.
bool Models::consented() { return jevModelConsentAccepted(host_.defaults()); }

// A saved token is what counts as an installed runtime here. This and the methods below answer the
// hosted-key link, which therefore reaches pages, state and timers only through this object.
bool Models::runtimeInstalled() { return host_.tokenSaved(); }
bool Models::restorePending() { return host_.restorePending(); }
std::optional<std::filesystem::path> Models::stateFilePath() { return host_.stateFilePath(); }
void Models::updateStateFile(const nlohmann::json& updates) { host_.updateStateFile(updates); }
void Models::loadApiKeyPage(const std::string& message, bool welcomeBack) { host_.loadApiKeyPage(message, welcomeBack); }
void Models::adoptAccountEmail(const std::string& email) { host_.adoptAccountEmail(email); }
SetupChoices Models::setupChoices() { return host_.setupChoices(); }
void Models::keepSetupChoices(SetupChoices choices) { host_.keepSetupChoices(std::move(choices)); }
void Models::after(double seconds, std::function<void()> fn) { host_.after(seconds, std::move(fn)); }
// Wall-clock time from the host, separate from the monotonic clock that times the model check; the
// two must not be compared.
std::chrono::system_clock::time_point Models::now() { return host_.now(); }

}  // namespace jev
