/*
 * Checks what the setup pages send and moves the wizard from step to step. The pure functions in
 * setup_entries return a refusal sentence or a decision; the rows added further down store the
 * page's fields first, then judge the stored values and either load the same page with the
 * sentence or go on. The state they share is the setup session and the model choice, so storing
 * must come before checking. A pending restore changes the path of several steps, and the draft
 * rows store without loading a page, apart from "draftImports", which also leads on to the tools
 * page.
 */
#include "shell/setup_entries.h"

#include <algorithm>

#include "app/text.h"

namespace jev::setup_entries {

namespace {

// The byte length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    if (lead >= 0xe0) return 3;
    // 0xc0 and 0xc1 never begin valid UTF-8, so they count as single bytes, as continuation bytes
    // do.
    if (lead >= 0xc2 && lead < 0xe0) return 2;
    return 1;
}

// True when every code point is neither "@" nor white space, and there is at least one.
bool plainRun(const std::string& s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size();) {
        // The length is cut to what remains, so a sequence broken off at the end of the text
        // cannot make the view read past it. Stepping by whole sequences lets isBlank judge a
        // complete character instead of one of its bytes.
        const std::size_t n = std::min(sequenceLength(static_cast<unsigned char>(s[i])), s.size() - i);
        const std::string_view cp(s.data() + i, n);
        if (cp == "@" || isBlank(cp)) return false;
        i += n;
    }
    return true;
}

}  // namespace

bool looksLikeEmail(const std::string& email) {
    const auto at = email.find('@');
    if (at == std::string::npos) return false;
    const std::string local = email.substr(0, at);
    const std::string domain = email.substr(at + 1);
    if (!plainRun(local) || !plainRun(domain)) return false;
    // Some dot with text on both sides (the runs around it hold no "@" or space, as checked above).
    for (std::size_t i = 1; i + 1 < domain.size(); ++i)
        if (domain[i] == '.') return true;
    return false;
}

std::optional<std::string> accountRefusal(bool termsAccepted, const std::string& email, const std::string& password,
                                          const std::string& displayName) {
    // The checks run in this order and the first failure is the one shown. The 8 in the password
    // sentence is plain text, so a change of kPasswordMinimum needs the sentence changed too.
    if (!termsAccepted) return "Please agree to the Jev terms to continue.";
    if (!looksLikeEmail(email)) return "Add the email address you want to use when signing into " + displayName + ".";
    if (characterCount(password) < kPasswordMinimum) return "Choose a Jev password with at least 8 characters.";
    return std::nullopt;
}

std::optional<std::string> identityRefusal(const std::string& operatorName, const std::string& jevName,
                                           const std::string& displayName) {
    // Each name is tested for being empty before its length, and the length comparisons are
    // strict: a name of exactly the limit is accepted.
    if (operatorName.empty()) return "Add your name so " + displayName + " knows who it's talking to.";
    if (characterCount(operatorName) > kOperatorNameLimit) return "That name's a little long. Keep it under 80 characters.";
    if (jevName.empty()) return "Give your Jev a name. 'Jev' works well if you like it.";
    if (characterCount(jevName) > kJevNameLimit)
        return "Keep the Jev name to " + std::to_string(kJevNameLimit) + " characters or fewer.";
    return std::nullopt;
}

// Turns the model step's state into either a refusal with finish none, or no refusal and the way
// to finish. The order matters: recovery mode skips the key verification below it, but not the
// credential, model and answer checks above it.
ModelStepDecision modelStepDecision(const ModelProbeIdentity& entered, bool checkRequired,
                                    const std::optional<ModelProbeIdentity>& verified, bool recoveryMode,
                                    bool keyVerified) {
    if (!ProviderPolicy::credentialSatisfied(entered.provider, entered.key, entered.baseURL))
        return {ProviderPolicy::missingCredentialMessage(entered.provider), ModelStepFinish::none};
    if (entered.model.empty()) return {"Choose a model to finish setup.", ModelStepFinish::none};
    // An empty `verified` differs from every entry, so a model that was never checked is refused
    // here. A result recorded for another entry does not count either: changing the entry after a
    // successful check requires a new one.
    if (checkRequired && verified != entered)
        return {"Wait for this model to return a successful answer before continuing.", ModelStepFinish::none};
    if (recoveryMode) return {std::nullopt, ModelStepFinish::recovery};
    // A provider without keys has nothing to verify, so it is submitted directly, as is a key
    // already verified; otherwise the key is verified before the step goes on.
    if (ProviderPolicy::isKeyless(entered.provider) || keyVerified) return {std::nullopt, ModelStepFinish::submit};
    return {std::nullopt, ModelStepFinish::verifyKey};
}

// An unset value means enabled; a set one must be exactly "1", so "0" and "true" both disable it.
bool telegramFeatureEnabled(const std::optional<std::string>& envValue) { return !envValue || *envValue == "1"; }

}  // namespace jev::setup_entries

// ---- Rows ----------------------------------------------------------------------------------------------------

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/features/restore_api.h"
#include "app/features/setup_api.h"
#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "platform/main_loop.h"
#include "app/page_values.h"
#include "shell/setup_field_writes.h"
#include "shell/shell.h"

namespace jev {

namespace {

using setup_entries::ModelStepFinish;

// Shared by the draft and the submit rows, so both store the fields the same way; the password
// goes through trimmedText like the address.
void storeAccount(SetupApi& setup, const Json& body) {
    field_writes::accountEntries(setup, page::trimmedText(body, "adminEmail"), page::trimmedText(body, "adminPassword"));
}

void storeIdentity(SetupApi& setup, const Json& body) {
    // Stands in for an absent key, because operator[] on a const Json must not be used with a key
    // the object lacks.
    const Json none;
    field_writes::IdentityEntries entries;
    entries.operatorName = page::trimmedText(body, "operatorName");
    entries.operatorAbout = page::trimmedText(body, "operatorAbout");
    entries.operatorPersona = JevDomoApp::sanitizedPersona(body.contains("operatorPersona") ? body["operatorPersona"] : none);
    // The main persona is passed along to the list's sanitizer, so it has to be set before this
    // line.
    entries.operatorPersonaAlso = JevDomoApp::sanitizedPersonaList(
        body.contains("operatorPersonaAlso") ? body["operatorPersonaAlso"] : none, entries.operatorPersona.value_or(""));
    entries.jevName = page::trimmedText(body, "jevName");
    field_writes::identityEntries(setup, entries);
}

// The model step's provider ("anthropic" when the page sent none), key and base address, trimmed.
void storeModelEntries(ModelsApi& models, const Json& body, const std::optional<std::string>& chosenModel) {
    // The default applies when optionalText finds no provider; one that was sent is trimmed and
    // used as it is. `chosenModel` may be none, which lets a caller pass on that the page named no
    // model.
    const auto provider = page::optionalText(body, "provider");
    field_writes::modelEntries(models, provider ? trimWhitespaceAndNewlines(*provider) : std::string("anthropic"),
                               page::trimmedText(body, "apiKey"), page::trimmedText(body, "baseUrl"), chosenModel);
}

bool restorePending(JevDomoApp& app) { return app.restore().state().pendingRestoreArchive.has_value(); }

// Step 3 of "draftImports" onwards: a scan when the last one was not full, then the tools page.
void continueToTools(SetupApi& setup) {
    if (setup.needsFullEnvironmentScan()) setup.detectSetupEnvironment(true, false);
    setup.loadSurfacesPage("");
}

// The tools page again with the error's sentence when the Telepathy save failed, else `next`.
std::function<void(const std::optional<SetupRequestError>&)> afterTelepathy(SetupApi& setup, std::function<void()> next) {
    // The save answers later, so `next` is moved into the callback while `setup` is held by
    // reference and must outlive the save. Both outcomes go through onMain, which puts the page
    // load and `next` on the main loop whatever thread the answer arrives on.
    return [&setup, next = std::move(next)](const std::optional<SetupRequestError>& error) {
        onMain([&setup, next, error] {
            if (error)
                setup.loadSurfacesPage(error->description());
            else
                next();
        });
    };
}

}  // namespace

// Leaving the Telegram step (its page's message and its link): the poll stops; the restored page while
// restoring, the ready page when opened from Settings, else the model step with the kept choices.
void telegramContinue(JevDomoApp& app) {
    SetupApi& setup = app.setup();
    // The poll is stopped before any branch, so none of the three ways out leaves it running. The
    // restore is tested before telegramFromSettings and wins when both hold.
    setup.stopTelegramPendingPoll();
    if (restorePending(app))
        app.restore().loadRestoredPage(app.restore().state().pendingRestoreSurfacesFailed, true);
    else if (setup.session().telegramFromSettings)
        setup.loadReadyPage(false);
    else
        setup.proceedToModelStep(setup.session().pendingSetupImports, setup.session().pendingSetupSurfaces);
}

// The handlers keep references to `app`, and one to `shell`, so both must outlive the route table.
// Handlers store through field_writes and read back through session() or choice(), so what they
// check is the stored form and not the raw message.
void addSetupEntryRoutes(JevDomoApp& app, Shell& shell) {
    RouteTable& routes = shell.bridge().routes();
    const auto trusted = RouteTrust::trustedPage;

    routes.add({"draftWelcome", trusted, [&app](const PageCall& call) { storeAccount(app.setup(), call.body); }});

    routes.add({"welcomeAccount", trusted, [&app](const PageCall& call) {
                    SetupApi& setup = app.setup();
                    storeAccount(setup, call.body);
                    const bool accepted = page::flag(call.body, "termsAccepted");
                    const SetupSession& typed = setup.session();
                    // The address and password are read from the session that storeAccount has
                    // just filled, while the tick for the terms comes straight from the message.
                    if (auto refusal = setup_entries::accountRefusal(accepted, typed.adminAccountEmail,
                                                                     typed.adminAccountPassword, app.displayName())) {
                        setup.loadWelcomePage(*refusal);
                        return;
                    }
                    // Skipped when the current terms are already accepted, so submitting this page
                    // again does not replace the recorded time. The state file is written from the
                    // values read back after recordAcceptance.
                    if (!app.terms().termsCurrentAccepted()) {
                        app.terms().recordAcceptance(app.terms().version(), iso8601Now());
                        app.updateStateFile(Json{{"terms_accepted_version", app.terms().acceptedVersion()},
                                                 {"terms_accepted_at", app.terms().acceptedAt()}});
                    }
                    setup.loadSoulPage("");
                }});

    routes.add({"draftSoul", trusted, [&app](const PageCall& call) { storeIdentity(app.setup(), call.body); }});

    routes.add({"soul", trusted, [&app](const PageCall& call) {
                    SetupApi& setup = app.setup();
                    storeIdentity(setup, call.body);
                    const SetupSession& typed = setup.session();
                    if (auto refusal = setup_entries::identityRefusal(typed.operatorName, typed.jevName, app.displayName())) {
                        setup.loadSoulPage(*refusal);
                        return;
                    }
                    // A pending restore goes straight to the model page, ahead of the token test.
                    // Otherwise an existing token leads to the areas page, and without one the
                    // start is requested.
                    if (restorePending(app))
                        setup.loadApiKeyPage("", false);
                    else if (app.supportFiles().mcpToken())
                        setup.loadAreasPage();
                    else
                        setup.startJev();
                }});

    routes.add({"discoverModels", trusted, [&app](const PageCall& call) {
                    ModelsApi& models = app.models();
                    // Kept optional because absence matters: without a "model" field the store
                    // receives none and the list of available models is left alone.
                    const auto model = page::optionalText(call.body, "model");
                    storeModelEntries(models, call.body,
                                      model ? std::optional<std::string>(trimWhitespaceAndNewlines(*model)) : std::nullopt);
                    if (model) field_writes::availableModels(models, {});
                    // The listing is marked as started before the request goes out, and the
                    // request uses the stored choice, so it carries the trimmed entries and the
                    // default provider.
                    field_writes::startModelListing(models);
                    models.discoverOnboardingModels(models.choice().provider, models.choice().providerKey, models.choice().providerBaseURL);
                }});

    routes.add({"apiKey", trusted, [&app](const PageCall& call) {
                    ModelsApi& models = app.models();
                    storeModelEntries(models, call.body, page::trimmedText(call.body, "model"));
                    const ModelProbeIdentity entered{models.choice().provider, models.choice().providerKey, models.choice().providerBaseURL,
                                                     models.choice().chosenModel};
                    // A successful answer is demanded in first-run setup only; once onboarding is
                    // complete, or while restoring, an unchecked model may pass.
                    const bool checkRequired = !app.supportFiles().onboardingComplete() && !restorePending(app);
                    const auto decision = setup_entries::modelStepDecision(
                        entered, checkRequired, models.choice().verifiedModelProbe, models.choice().modelRecoveryMode, models.choice().providerKeyVerified);
                    // For example, a first run with a key, a model and a matching successful
                    // answer, but providerKeyVerified false, reaches verifyKey; without that
                    // answer it ends at none and the page shows the sentence.
                    switch (decision.finish) {
                        case ModelStepFinish::none:
                            app.setup().loadApiKeyPage(decision.refusal.value_or(""), false);
                            return;
                        case ModelStepFinish::recovery:
                            models.applyModelRecovery();
                            return;
                        case ModelStepFinish::submit:
                            models.modelStepSubmitted();
                            return;
                        case ModelStepFinish::verifyKey:
                            models.verifyKeyThenProceed(entered.provider, entered.key, entered.baseURL, entered.model);
                            return;
                    }
                }});

    // The history page's ticks; a tick posted while another page shows changes nothing.
    routes.add({"sourceToggles", "importExport"}, trusted, [&app](const PageCall& call) {
        SetupApi& setup = app.setup();
        if (setup.currentSetupPage() != "connect") return;
        field_writes::selectedImports(setup, page::textSet(call.body, "imports"));
        app.capture().refreshImportEstimate();
        // Both actions store the ticks and refresh the estimate; "importExport" then also opens
        // the import, by which time the page's current ticks are already stored.
        if (call.action == "importExport") app.capture().importWebChatExport(CaptureApi::WebChatExportOrigin::setup);
    });

    routes.add({"draftImports", trusted, [&app, &shell](const PageCall& call) {
                    SetupApi& setup = app.setup();
                    field_writes::selectedImports(setup, page::textSet(call.body, "imports"));
                    // Cleared on every pass, so an earlier choice to start empty does not survive
                    // once a source is picked; it is set again below when the page sends "empty".
                    app.defaults().setBool(SetupKeys::kWakesEmpty, false);
                    if (!app.supportFiles().onboardingComplete() && !setup.hasOnboardingSource(setup.session().selectedImportIDs)) {
                        if (page::flag(call.body, "empty")) {
                            app.defaults().setBool(SetupKeys::kWakesEmpty, true);
                        } else {
                            // The page confirms an empty start itself; without its confirmation the history page
                            // asks again.
                            WebView* view = shell.webView();
                            if (!view) return;
                            // The script answers true when the page has the confirmation function
                            // and has called it, and false when it has not. True therefore means
                            // that the page is asking, not that the user agreed.
                            view->evaluate("window.jevConfirmWakeEmpty ? (window.jevConfirmWakeEmpty(), true) : false",
                                           [&app](const ScriptResult& result) {
                                               // The result arrives as JSON text, hence the
                                               // comparison with "true". A script that failed
                                               // counts as unconfirmed and leads to the selection
                                               // page.
                                               const bool confirmed = result.ok && result.json == "true";
                                               onMain([&app, confirmed] {
                                                   if (confirmed) return;
                                                   app.capture().loadSelectionPage(
                                                       "Choose a readable history or import a chat export, or continue "
                                                       "with nothing.");
                                               });
                                           });
                            // The tools page must not load while the question is open; going on
                            // takes another "draftImports" message, with "empty" set or a source
                            // ticked.
                            return;
                        }
                    }
                    continueToTools(setup);
                }});

    routes.add({"draftAreas", trusted,
                [&app](const PageCall& call) { field_writes::enteredAreas(app.setup(), page::textList(call.body, "areas")); }});

    routes.add({"areas", trusted, [&app](const PageCall& call) {
                    field_writes::enteredAreas(app.setup(), page::textList(call.body, "areas"));
                    // The scan is requested before the history page loads, and here without the
                    // needsFullEnvironmentScan test that continueToTools makes.
                    app.setup().detectSetupEnvironment(true, true);
                    app.capture().loadSelectionPage("");
                }});

    routes.add({"connectJev", trusted, [&app](const PageCall& call) {
                    SetupApi& setup = app.setup();
                    field_writes::selectedSurfaces(setup, page::textSet(call.body, "surfaces"));
                    // Copied out of the session, since the callbacks below use the set after the
                    // save has answered, when the session may have changed.
                    const std::set<std::string> surfaces = setup.session().selectedSurfaceIDs;
                    const bool claudeCode = surfaces.count("claude-code") > 0;
                    const bool telepathy = page::flag(call.body, "telepathy");
                    // A restore takes its own path: Telepathy depends on claude-code and the
                    // page's tick alone, the imports are not looked at, and the two defaults below
                    // stay untouched.
                    if (restorePending(app)) {
                        app.surfaces().setTelepathy(claudeCode && telepathy, afterTelepathy(setup, [&app, surfaces] {
                                                        app.restore().applyRestoreSurfaces(surfaces);
                                                    }));
                        return;
                    }
                    app.defaults().setBool(SetupKeys::kSkipsTools, false);
                    app.defaults().remove(SetupKeys::kLandInChat);
                    const auto importsValue = call.body.find("imports");
                    // An array from the page wins even when it is empty, which means no imports;
                    // with the field absent or of another type, the ticks stored earlier are used.
                    const std::set<std::string> imports = importsValue != call.body.end() && importsValue->is_array()
                                                              ? page::textSet(call.body, "imports")
                                                              : setup.session().selectedImportIDs;
                    // A rejected choice stops here, before the Telepathy save, so that setting is
                    // not changed for it.
                    if (!setup.validateFirstRunChoices(imports, surfaces)) return;
                    // An undecided persona counts as off. With claude-code chosen and Telepathy
                    // ticked but no persona choice made, setTelepathy therefore receives false.
                    const bool persona = setup.personaChoice().value_or(false);
                    app.surfaces().setTelepathy(claudeCode && telepathy && persona,
                                                afterTelepathy(setup, [&setup, imports, surfaces] {
                                                    setup.proceedToTelegramOrApply(imports, surfaces);
                                                }));
                }});

    routes.add({"personaDraft", trusted, [&app](const PageCall& call) {
                    // After onboarding the message is ignored, so a wizard page still open cannot
                    // change the persona choice.
                    if (app.supportFiles().onboardingComplete()) return;
                    // Through the wizard's setter, which also retires the older per-name key.
                    app.setup().setPersonaChoice(page::flag(call.body, "enabled"));
                }});

    routes.add({"draftSurfaces", trusted, [&app](const PageCall& call) {
                    field_writes::surfaceDrafts(app.setup(), app.surfaces(), page::flag(call.body, "telepathy"),
                                                page::textSet(call.body, "surfaces"));
                }});

    routes.add({"telegramContinue", trusted, [&app](const PageCall&) { telegramContinue(app); }});
}

}  // namespace jev
