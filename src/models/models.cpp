#include "models/models.h"

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/page_answer.h"
#include "app/setup_facts.h"
#include "app/text.h"
#include "app/uuid.h"
#include "models/price_estimate.h"
#include "models/jev_key_flow.h"
#include "models/jev_key_state.h"
#include "models/model_step_rules.h"
#include "models/model_trouble.h"
#include "models/models_host.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"

namespace jev {

namespace {

constexpr const char* kConsentSentence =
    "Tick the box to agree to where sponsored credit sends your text, or choose one of the other two.";
// The hosted model's key flow (consent, e-mail link, sponsored credit) is not built yet: the model step must not
// open on it, since its Next would only ask for a consent that the page cannot give.
constexpr bool kHostedModelReady = false;

}  // namespace

Models::Models(std::unique_ptr<ModelsHost> host, std::unique_ptr<PriceEstimateHost> estimateHost,
               ModelsSettings settings)
    : ownHost_(std::move(host)),
      ownEstimateHost_(std::move(estimateHost)),
      host_(*ownHost_),
      http_(std::move(settings.clock), settings.resolver),
      listsHttp_(steadyClock(), std::move(settings.resolver)),
      check_(*this, http_, settings.addresses, settings.timeouts),
      estimate_(std::make_unique<PriceEstimate>(*ownEstimateHost_, host_.api(), [this] { return modelStepInstalls(); })),
      addresses_(std::move(settings.addresses)),
      localServers_(std::move(settings.localServers)),
      keySiteBase_(std::move(settings.keySiteBase)) {}

Models::~Models() = default;

// The runtime's model-connector state, read on every healthy tick; an unchanged state changes nothing.
void Models::refreshModelState() {
    host_.api().requestJSON("/llm-connectors/state", "GET", nlohmann::json::object(), std::nullopt, 20.0, false,
                            [this, life = life_.weak()](Result<nlohmann::json> reply) {
                                if (!reply.ok()) return;
                                const auto state = reply.value().find("state");
                                if (state == reply.value().end() || !state->is_string()) return;
                                onMain([this, life, text = state->get<std::string>()] {
                                    if (life.alive()) noteModelState(text);
                                });
                            });
}

void Models::pushJevKeyState(const std::string& state, const std::string& message, const std::string& email,
                             const std::string& reason) {
    // Posted even on the main thread: a push asked for in the middle of some work reaches the page after it.
    onMain([this, life = life_.weak(), state, message, email, reason] {
        if (!life.alive()) return;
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
    view.keyHeld = c.provider == "jev" && !isBlank(c.providerKey);
    view.consented = consented();
    view.adminEmail = host_.accountEmail();
    if (wait.runtimeStarting) view.runtimeStarting = "Starting " + host_.assistantName() + "\xE2\x80\xA6";
    if (wait.nonce) view.keyWaiting = wait.email;
    // Every drawing of the hosted choice asks once more whether this computer is linked, until it is known.
    askWhetherThisMacIsLinked();
    return view;
}

std::string Models::modelChoiceOnPage() {
    return model_step_rules::modelChoiceOnPage(host_.rememberedModelChoice(), choice().provider, kHostedModelReady);
}

bool Models::modelStepInstalls() { return host_.restorePending() && !host_.tokenSaved(); }

std::string Models::firstLightPhrase(double checkSeconds) {
    return model_step_rules::firstLightPhrase(checkSeconds, host_.envValue("JEV_FIRST_LIGHT_TARGET_SECONDS"));
}

void Models::modelStepSubmitted() {
    if (choice().provider == "jev" && !consented()) {
        host_.loadApiKeyPage(kConsentSentence, false);
        return;
    }
    if (modelStepInstalls())
        host_.startJev();
    else
        host_.submitChosenModel();
}

// The providers' own key check comes with the model list; until then the step goes on without a request.
void Models::verifyKeyThenProceed(const std::string&, const std::string&, const std::string&, const std::string&) {
    modelStepSubmitted();
}

void Models::priceImportForModelStep(const nlohmann::json& body) { estimate_->priceImportForModelStep(body); }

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
    if (host_.onboardingComplete() || !ModelCheckRules::isKnownKind(kind)) return;
    const bool firstOfItsKind = setupFacts().change([&kind](SetupFactsHeld& held) {
        held.modelCheck = kind;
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
    changeChoice([&probeID](ModelChoice& c) {
        c.verifiedModelProbe.reset();
        c.activeModelProbeID = probeID;
    });
}

std::string Models::activeModelProbeID() { return choice().activeModelProbeID; }

void Models::checkPassed(const ModelProbeIdentity& identity, std::optional<double> workSeconds) {
    changeChoice([&](ModelChoice& c) {
        c.verifiedModelProbe = identity;
        if (workSeconds) c.modelCheckSeconds = *workSeconds;
    });
    if (workSeconds) host_.updateStateFile(nlohmann::json{{"model_check_seconds", *workSeconds}});
}

bool Models::consented() { return jevModelConsentAccepted(host_.defaults()); }

}  // namespace jev
