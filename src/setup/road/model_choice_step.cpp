/*
 * Lets the operator choose a model, and saves that choice in the runtime before set-up goes on. A
 * submit passes the checks for a token, a matching probe and a credential, then brings the runtime
 * up, sends the connector and, back on the main loop, releases the held Telegram confirmation and
 * applies the chosen imports and surfaces. A failed check or save leads back to a page with a
 * message. The in-flight flag spans the whole chain, so each way out of it while the step lives
 * has to clear the flag.
 */
#include "setup/road/model_choice_step.h"

#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/log.h"
#include "platform/main_loop.h"
#include "setup/model_step.h"
#include "setup/road/setup_road.h"
#include "setup/setup_host.h"

namespace jev {

namespace {

constexpr const char* kWaitForAnswer = "Choose a model and wait for a successful answer before continuing.";

}  // namespace

void ModelChoiceStep::loadApiKeyPage(const std::string& message, bool welcomeBack) {
    logLine("[setup] page: api-key");
    // pushModelEstimate compares against this same name, so the two have to change together.
    road_.setCurrentSetupPage("api-key");
    ModelsApi& models = host_.models();
    const ModelChoice& choice = models.choice();
    Pages::ModelStepView view;
    view.jev = host_.displayName();
    view.welcomeBack = welcomeBack;
    view.message = message;
    view.provider = choice.provider;
    view.modelChoice = models.modelChoiceOnPage();
    view.providerBaseURL = choice.providerBaseURL;
    // The hosted model's key comes from the product's web service and never reaches a page; an own key goes back
    // into its field.
    view.providerKey = choice.provider == "jev" ? "" : choice.providerKey;
    view.installs = models.modelStepInstalls();
    view.recoveryMode = choice.modelRecoveryMode;
    view.hosted = models.jevsModelView();
    view.firstLightPhrase = models.firstLightPhrase(0);
    view.localModelHost = model_step::localModelHost(host_.envValue("JEV_DOMO_RUNTIME"));
    wizard_.showSetupPage(view);
}

void ModelChoiceStep::pushModelEstimate(std::int64_t ask, const std::string& state, const std::string& line,
                                        const Json& facts) {
    // An estimate can arrive after the operator has moved on; it is dropped then, as no other page
    // expects it.
    if (road_.currentSetupPage() != "api-key") return;
    // A time of 0 sends an empty phrase, while 2.5 asks for the phrase that fits 2.5 seconds.
    const double seconds = host_.models().choice().modelCheckSeconds;
    const Json push = model_step::estimatePush(ask, state, line, facts,
                                               seconds > 0 ? host_.models().firstLightPhrase(seconds) : "");
    host_.answerPage("jevModelEstimate", push);
}

void ModelChoiceStep::submitChosenModel() {
    const std::string name = host_.displayName();
    if (!host_.tokenSaved()) {
        road_.loadSoulPage(name + " needs installing before it can be given a model.");
        return;
    }
    const ModelChoice& c = host_.models().choice();
    // All four values must equal those that were probed. If a probe passed with one key and the
    // operator then types another, the comparison fails and the page asks for a new answer.
    const ModelProbeIdentity current{c.provider, c.providerKey, c.providerBaseURL, c.chosenModel};
    if (!c.verifiedModelProbe || *c.verifiedModelProbe != current) {
        road_.loadApiKeyPage(kWaitForAnswer, false);
        return;
    }
    if (!ProviderPolicy::credentialSatisfied(c.provider, c.providerKey, c.providerBaseURL)) {
        road_.loadApiKeyPage(ProviderPolicy::missingCredentialMessage(c.provider), false);
        return;
    }
    // Tested after the checks, so a click during a save can still be told what is wrong with the
    // choice, but cannot start a second save.
    if (submitInFlight_) return;
    submitInFlight_ = true;
    host_.setStatus("Saving the model");
    const std::string couldNotSave = name + " could not save this model, so nothing has started. Try again in a moment.";
    // The reply may come after this step is gone, so each callback asks the weak life token before
    // it touches a member.
    road_.ensureRuntimeForSetup([this, life = life_.weak(), couldNotSave](bool up) {
        if (!life.alive()) return;
        if (!up) {
            // The runtime did not come up: the save never started, so the step is drawn again and the next
            // click may try once more.
            submitInFlight_ = false;
            host_.setStatus("Needs attention");
            road_.loadApiKeyPage(couldNotSave, false);
            return;
        }
        // The payload is built here, once the runtime is up, and so carries the choice as it
        // stands now and not as it stood at the click.
        host_.requestJSON(
            "/llm-connectors/default", "PUT", host_.models().chosenConnectorPayload(), 20.0,
            [this, life, couldNotSave](Result<Json> reply) {
                onMain([this, life, couldNotSave, reply = std::move(reply)] {
                    if (!life.alive()) return;
                    // Cleared before the reply is judged, so that success and failure both allow
                    // another submit.
                    submitInFlight_ = false;
                    if (!reply.ok()) {
                        logLine("[model-step] could not save the chosen model: " + reply.error().message);
                        host_.setStatus("Needs attention");
                        road_.loadApiKeyPage(couldNotSave, false);
                        return;
                    }
                    // Everything from here on needs the saved model: a failed save has returned
                    // above, with the Telegram confirmation still held and no import begun.
                    host_.models().keepKeyAfterSave();
                    // The menu says whether a model is connected: it learns of this one now, not at the next poll.
                    host_.models().refreshModelState();
                    host_.updateStateFile(Json{{"jev_key_claimed", nullptr}});
                    // The operator was told that Telegram answers once a model is chosen, so the
                    // confirmation goes out now, ahead of the imports and surfaces.
                    road_.releaseHeldTelegramBinding();
                    road_.applySelectedSetup(road_.session().pendingSetupImports, road_.session().pendingSetupSurfaces);
                });
            });
    });
}

}  // namespace jev
