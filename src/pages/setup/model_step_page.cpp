/*
 * Builds the step where the operator picks an AI model. The bundled body is filled in two rounds,
 * the hosted model's panel first and the provider form second, and then the buttons and the script
 * are set. The installs and recoveryMode flags decide where the step submits, what its button
 * says, whether the price shows and where Back leads. The same submit address goes to the button
 * and the script, so the two cannot drift apart.
 */
#include "pages/setup/model_step_page.h"

#include <iterator>
#include <utility>
#include <vector>

#include "app/escape.h"
#include "pages/onboarding_shell.h"
#include "pages/setup/setup_page_text.h"

namespace jev::Pages {

namespace {

// The providers' placeholders, each with the provider id it selects.
constexpr std::pair<const char*, const char*> kProviderPlaceholders[] = {
    {"__JEV_SEL_ANTHROPIC__", "anthropic"}, {"__JEV_SEL_CUSTOM__", "custom"},   {"__JEV_SEL_GOOGLE__", "google"},
    {"__JEV_SEL_LMSTUDIO__", "lmstudio"},   {"__JEV_SEL_OLLAMA__", "ollama"},   {"__JEV_SEL_OPENAI__", "openai"},
    {"__JEV_SEL_OPENCODE__", "opencode"},   {"__JEV_SEL_OPENROUTER__", "openrouter"},
};

}  // namespace

std::string modelStepLead(const std::string& escapedName, bool welcomeBack) {
    if (welcomeBack) return "Welcome back. One step left: choose the AI model " + escapedName + " thinks with.";
    return escapedName + " needs an AI model to form memories and talk with you.";
}

SetupShellPage modelStepPage(const ModelStepView& view) {
    const std::string name = escapeHTML(view.jev);
    const HostedModelView& hosted = view.hosted;
    SetupShellPage page;
    page.page = SetupPage::model;
    page.title = "Choose a model.";
    page.lead = modelStepLead(name, view.welcomeBack);
    page.body = setupResource("api-key-body");
    // The hosted panel's own state first, then the model step's values.
    fill(page.body, {{"__JEV_MODEL_STATE__", hosted.modelState},
                     {"__JEV_KEY_BOUND__", escapeHTML(hosted.boundEmail)},
                     {"__JEV_NAME__", name},
                     {"__JEV_KEY_REASON__", escapeHTML(hosted.keyReason)},
                     {"__JEV_KEY_ERROR__", escapeHTML(hosted.keyError)},
                     {"__JEV_KEY_SEND_TO__", escapeHTML(hosted.sendTo)},
                     {"__JEV_KEY_CODE__", escapeHTML(hosted.code)},
                     {"__JEV_FREE_OFFER__", escapeHTML(hosted.freeOffer)}});
    std::vector<std::pair<std::string, std::string>> values = {
        {"__JEV_SEL_JEV__", hosted.selected ? "selected" : ""},
        {"__JEV_KEY_HELD__", hosted.keyHeld ? "1" : ""},
        {"__JEV_MODEL_CONSENTED__", hosted.consented ? "1" : ""},
        {"__JEV_ADMIN_EMAIL__", escapeHTML(hosted.adminEmail)},
        {"__JEV_RUNTIME_STARTING__", escapeHTML(hosted.runtimeStarting)},
        {"__JEV_KEY_WAITING__", escapeHTML(hosted.keyWaiting)},
        {"__JEV_MESSAGE_HTML__", OnboardingShell::onboardingMessageHTML(view.message)}};
    // The comparison is by text, so at most one of these options is marked selected, and an empty
    // or unknown provider marks none. The hosted choice has its own flag above and does not depend
    // on view.provider. A new provider needs a row in the table as well as a placeholder in the
    // body.
    for (const auto& [placeholder, provider] : kProviderPlaceholders)
        values.emplace_back(placeholder, view.provider == provider ? "selected" : "");
    // The price note is hidden when either flag is set, since the || is evaluated before the ?:
    // that picks the word.
    values.insert(values.end(), {{"__JEV_MODEL_CHOICE__", escapeHTML(view.modelChoice)},
                                 {"__JEV_PROVIDER_BASE_URL__", escapeHTML(view.providerBaseURL)},
                                 {"__JEV_PRICE_HIDDEN__", view.installs || view.recoveryMode ? "hidden" : ""},
                                 {"__JEV_PROVIDER_KEY__", escapeHTML(view.providerKey)}});
    fill(page.body, values);

    const std::string submitURL = view.installs ? "jevdomo://submit-api-key" : "jevdomo://submit-model";
    page.primaryTitle = view.installs ? "Install " + name : "Next";
    page.primaryURL = submitURL;
    // An installing step goes back to the restore page, even in recovery mode, because installs is
    // tested first. Recovery without an install leaves backURL unset, and an ordinary set-up
    // returns to the sources.
    if (view.installs)
        page.backURL = "jevdomo://restore-setup";
    else if (!view.recoveryMode)
        page.backURL = "jevdomo://sources";
    page.script = setupResource("api-key-script");
    // The phrase and the host enter the script unchanged, so the view must supply them in the form
    // the script expects there. The submit address is the one given to the button above.
    fill(page.script, {{"__JEV_MODEL_SUBMIT_URL__", submitURL},
                       {"__JEV_FIRST_LIGHT_PHRASE__", view.firstLightPhrase},
                       {"__JEV_LOCAL_MODEL_HOST__", view.localModelHost},
                       {OnboardingShell::kValidationPlaceholder, OnboardingShell::validationScript()}});
    return page;
}

}  // namespace jev::Pages
