// The model step ("api-key"): its page, the price estimate it is told, and the save of the chosen model that
// hands over to applying the set-up choices.
#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/escape.h"
#include "app/features/models_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/main_loop.h"
#include "setup/model_step.h"
#include "setup/setup_wizard.h"

namespace jev {

namespace {

constexpr const char* kWaitForAnswer = "Choose a model and wait for a successful answer before continuing.";

}  // namespace

// Draws the page afresh from the stored model choice, so a redraw with a message keeps the
// provider, address and key chosen so far.
void SetupWizard::loadApiKeyPage(const std::string& message, bool welcomeBack) {
    logLine("[setup] page: api-key");
    setCurrentSetupPage("api-key");
    ModelsApi& models = app_.models();
    const ModelChoice& choice = models.choice();
    Pages::ModelStepView view;
    view.jev = app_.displayName();
    view.welcomeBack = welcomeBack;
    view.message = message;
    view.provider = choice.provider;
    view.modelChoice = models.modelChoiceOnPage();
    view.providerBaseURL = choice.providerBaseURL;
    view.providerKey = choice.providerKey;
    view.installs = models.modelStepInstalls();
    view.recoveryMode = choice.modelRecoveryMode;
    view.hosted = models.jevsModelView();
    view.firstLightPhrase = models.firstLightPhrase(0);
    // When the variable is absent, localModelHost falls back to the loopback address.
    view.localModelHost = model_step::localModelHost(app_.supportFiles().envValue("JEV_DOMO_RUNTIME"));
    showSetupPage(view);
}

void SetupWizard::pushModelEstimate(std::int64_t ask, const std::string& state, const std::string& line, const Json& facts) {
    // An estimate can arrive after the operator has moved on, so it is dropped unless the model
    // step is still the current page.
    if (currentSetupPage() != "api-key") return;
    const double seconds = app_.models().choice().modelCheckSeconds;
    // Without a measured check time the phrase is "", and estimatePush then leaves the "meeting"
    // key out altogether.
    const Json push = model_step::estimatePush(ask, state, line, facts, seconds > 0 ? app_.models().firstLightPhrase(seconds) : "");
    std::string text = "{}";
    try {
        // Writing JSON can throw, for instance on text that is not valid UTF-8. The page then
        // receives "{}" instead of the exception leaving this method.
        text = jsonForScript(push);
    } catch (const Json::exception&) {
    }
    app_.shell().evaluateInPage("window.jevModelEstimate ? window.jevModelEstimate(" + text + ") : false");
}

// Runs the gates in order (token saved, model verified, credential present, no save under way),
// then brings the runtime up, saves the model and goes on to the set-up choices. A refused gate
// draws a page with the reason and starts nothing.
void SetupWizard::submitChosenModel() {
    const std::string name = app_.displayName();
    if (!app_.supportFiles().tokenSaved()) {
        loadSoulPage(name + " needs installing before it can be given a model.");
        return;
    }
    const ModelChoice& c = app_.models().choice();
    const ModelProbeIdentity current{c.provider, c.providerKey, c.providerBaseURL, c.chosenModel};
    // The successful check must be for exactly these four values. Checking one model and then
    // picking another makes the identities differ, so a new check is asked for.
    if (!c.verifiedModelProbe || *c.verifiedModelProbe != current) {
        loadApiKeyPage(kWaitForAnswer, false);
        return;
    }
    if (!ProviderPolicy::credentialSatisfied(c.provider, c.providerKey, c.providerBaseURL)) {
        loadApiKeyPage(ProviderPolicy::missingCredentialMessage(c.provider), false);
        return;
    }
    if (modelSubmitInFlight_) return;
    // Set after the gates, so a refused click does not leave it on. Each failure path below clears
    // it, or later clicks would be ignored.
    modelSubmitInFlight_ = true;
    app_.shell().setStatus("Saving the model");
    const std::string couldNotSave = name + " could not save this model, so nothing has started. Try again in a moment.";
    ensureRuntimeForSetup([this, life = life_.weak(), couldNotSave](bool up) {
        // The callback may run after the wizard is gone, so `life` is tested before any member is
        // touched through `this`.
        if (!life.alive()) return;
        if (!up) {
            // The runtime did not come up: the save never started, so the step is drawn again and the next
            // click may try once more.
            modelSubmitInFlight_ = false;
            app_.shell().setStatus("Needs attention");
            loadApiKeyPage(couldNotSave, false);
            return;
        }
        app_.api().requestJSON(
            "/llm-connectors/default", "PUT", app_.models().chosenConnectorPayload(), std::nullopt, 20.0, false,
            [this, life, couldNotSave](Result<Json> reply) {
                // The reply is moved to the main loop before the wizard's state changes, and
                // `life` is tested again there because time has passed since the request.
                onMain([this, life, couldNotSave, reply = std::move(reply)] {
                    if (!life.alive()) return;
                    // Cleared before the result is looked at, so success and failure both allow
                    // another save.
                    modelSubmitInFlight_ = false;
                    if (!reply.ok()) {
                        logLine("[model-step] could not save the chosen model: " + reply.error().message);
                        app_.shell().setStatus("Needs attention");
                        loadApiKeyPage(couldNotSave, false);
                        return;
                    }
                    // Reached only once the runtime has accepted the model; after a failed save
                    // the key step is skipped.
                    app_.models().keepKeyAfterSave();
                    // The menu says whether a model is connected: it learns of this one now, not at the next poll.
                    app_.models().refreshModelState();
                    app_.updateStateFile(Json{{"jev_key_claimed", nullptr}});
                    releaseHeldTelegramBinding();
                    // Comes last and hands over the imports and surfaces the session has held
                    // since they were chosen.
                    applySelectedSetup(session().pendingSetupImports, session().pendingSetupSurfaces);
                });
            });
    });
}

}  // namespace jev
