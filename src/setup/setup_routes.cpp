// The set-up pages' messages: the account, identity and model steps, the history and tools steps, the names and
// persona, the Telegram step, first light, restore from the welcome page and the getting-ready page. Each row
// reads its values leniently (app/page_values.h) and calls the wizard or the service that owns the step.
#include "setup/setup_routes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/surfaces_api.h"
#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "app/page_answer.h"
#include "app/page_values.h"
#include "app/platform_words.h"
#include "app/route_table.h"
#include "app/text.h"
#include "platform/clipboard.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "setup/setup_entries.h"
#include "setup/setup_field_writes.h"

namespace jev {

namespace {

using setup_entries::ModelStepFinish;

constexpr const char* kFirstDreamStalled =
    "I stopped receiving progress before the first memory was ready. Nothing was deleted; try again, or check the "
    "model first.";
const std::string kNoVaultFound = "No Obsidian vault found on " + PlatformWords::kThisComputer + ".";

// A trimmed text that is not empty, or none.
std::optional<std::string> filled(const Json& body, const char* key) {
    std::string value = page::trimmedText(body, key);
    if (value.empty()) return std::nullopt;
    return value;
}

// A backup chosen on the welcome page: only an existing regular file is previewed (a folder, a device or a
// missing path is not a backup archive).
bool isRegularFile(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// "recheckAccess" and "rescanSources": a scan with protected folders, then the history page again.
void rescan(JevDomoApp& app) {
    app.setup().detectSetupEnvironment(true, false);
    app.capture().loadSelectionPage("");
}

void storeAccount(SetupApi& setup, const Json& body) {
    field_writes::accountEntries(setup, page::trimmedText(body, "adminEmail"), page::trimmedText(body, "adminPassword"));
}

void storeIdentity(SetupApi& setup, const Json& body) {
    const Json none;
    field_writes::IdentityEntries entries;
    entries.operatorName = page::trimmedText(body, "operatorName");
    entries.operatorAbout = page::trimmedText(body, "operatorAbout");
    entries.operatorPersona = JevDomoApp::sanitizedPersona(body.contains("operatorPersona") ? body["operatorPersona"] : none);
    entries.operatorPersonaAlso = JevDomoApp::sanitizedPersonaList(
        body.contains("operatorPersonaAlso") ? body["operatorPersonaAlso"] : none, entries.operatorPersona.value_or(""));
    entries.jevName = page::trimmedText(body, "jevName");
    field_writes::identityEntries(setup, entries);
}

// The model step's provider ("anthropic" when the page sent none), key and base address, trimmed.
void storeModelEntries(ModelsApi& models, const Json& body, const std::optional<std::string>& chosenModel) {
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
    return [&setup, next = std::move(next)](const std::optional<SetupRequestError>& error) {
        onMain([&setup, next, error] {
            if (error)
                setup.loadSurfacesPage(error->description());
            else
                next();
        });
    };
}

// The welcome, identity and model steps.
void addAccountAndModelRows(RouteTable& table, JevDomoApp& app) {
    const auto trusted = RouteTrust::trustedPage;

    table.add({"draftWelcome", trusted, [&app](const PageCall& call) { storeAccount(app.setup(), call.body); }});

    table.add({"welcomeAccount", trusted, [&app](const PageCall& call) {
                   SetupApi& setup = app.setup();
                   storeAccount(setup, call.body);
                   const bool accepted = page::flag(call.body, "termsAccepted");
                   const SetupSession& typed = setup.session();
                   if (auto refusal = setup_entries::accountRefusal(accepted, typed.adminAccountEmail,
                                                                    typed.adminAccountPassword, app.displayName())) {
                       setup.loadWelcomePage(*refusal);
                       return;
                   }
                   if (!app.terms().termsCurrentAccepted()) {
                       app.terms().recordAcceptance(app.terms().version(), iso8601Now());
                       app.updateStateFile(Json{{"terms_accepted_version", app.terms().acceptedVersion()},
                                                {"terms_accepted_at", app.terms().acceptedAt()}});
                   }
                   setup.loadSoulPage("");
               }});

    table.add({"draftSoul", trusted, [&app](const PageCall& call) { storeIdentity(app.setup(), call.body); }});

    table.add({"soul", trusted, [&app](const PageCall& call) {
                   SetupApi& setup = app.setup();
                   storeIdentity(setup, call.body);
                   const SetupSession& typed = setup.session();
                   if (auto refusal = setup_entries::identityRefusal(typed.operatorName, typed.jevName, app.displayName())) {
                       setup.loadSoulPage(*refusal);
                       return;
                   }
                   if (restorePending(app))
                       setup.loadApiKeyPage("", false);
                   else if (app.supportFiles().mcpToken())
                       setup.loadAreasPage();
                   else
                       setup.startJev();
               }});

    table.add({"discoverModels", trusted, [&app](const PageCall& call) {
                   ModelsApi& models = app.models();
                   const auto model = page::optionalText(call.body, "model");
                   storeModelEntries(models, call.body,
                                     model ? std::optional<std::string>(trimWhitespaceAndNewlines(*model)) : std::nullopt);
                   if (model) field_writes::availableModels(models, {});
                   field_writes::startModelListing(models);
                   models.discoverOnboardingModels(models.choice().provider, models.choice().providerKey,
                                                   models.choice().providerBaseURL);
               }});

    table.add({"apiKey", trusted, [&app](const PageCall& call) {
                   ModelsApi& models = app.models();
                   storeModelEntries(models, call.body, page::trimmedText(call.body, "model"));
                   const ModelProbeIdentity entered{models.choice().provider, models.choice().providerKey,
                                                    models.choice().providerBaseURL, models.choice().chosenModel};
                   const bool checkRequired = !app.supportFiles().onboardingComplete() && !restorePending(app);
                   const auto decision = setup_entries::modelStepDecision(
                       entered, checkRequired, models.choice().verifiedModelProbe, models.choice().modelRecoveryMode,
                       models.choice().providerKeyVerified);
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

    table.add({"modelChoice", trusted, [&app](const PageCall& call) {
                   if (auto choice = page::optionalText(call.body, "choice")) app.setup().noteModelChoice(*choice);
               }});
    table.add({"useJevsModel", trusted, [&app](const PageCall&) { app.setup().useJevsModelInstead(); }});
}

// The history, areas and tools steps, with the use-with page.
void addHistoryAndToolsRows(RouteTable& table, JevDomoApp& app, PageAnswer& toPage) {
    const auto trusted = RouteTrust::trustedPage;

    // The history page's ticks; a tick posted while another page shows changes nothing.
    table.add({"sourceToggles", "importExport"}, trusted, [&app](const PageCall& call) {
        SetupApi& setup = app.setup();
        if (setup.currentSetupPage() != "connect") return;
        field_writes::selectedImports(setup, page::textSet(call.body, "imports"));
        app.capture().refreshImportEstimate();
        if (call.action == "importExport") app.capture().importWebChatExport(CaptureApi::WebChatExportOrigin::setup);
    });

    table.add({"draftImports", trusted, [&app, &toPage](const PageCall& call) {
                   SetupApi& setup = app.setup();
                   field_writes::selectedImports(setup, page::textSet(call.body, "imports"));
                   app.defaults().setBool(SetupKeys::kWakesEmpty, false);
                   if (!app.supportFiles().onboardingComplete() && !setup.hasOnboardingSource(setup.session().selectedImportIDs)) {
                       if (page::flag(call.body, "empty")) {
                           app.defaults().setBool(SetupKeys::kWakesEmpty, true);
                       } else {
                           // The page confirms an empty start itself; without its confirmation the history page
                           // asks again.
                           toPage.offer("jevConfirmWakeEmpty", {}, [&app](bool confirmed) {
                               onMain([&app, confirmed] {
                                   if (confirmed) return;
                                   app.capture().loadSelectionPage(
                                       "Choose a readable history or import a chat export, or continue with nothing.");
                               });
                           });
                           return;
                       }
                   }
                   continueToTools(setup);
               }});

    table.add({"recheckAccess", trusted, [&app](const PageCall&) {
                   app.capture().forgetCachedSourceCounts();
                   rescan(app);
               }});
    table.add({"rescanSources", trusted, [&app](const PageCall&) { rescan(app); }});

    // A detected vault: the one at the path given, else the first found.
    table.add({"connectVault", trusted, [&app, &toPage](const PageCall& call) {
                   const std::string path = page::trimmedText(call.body, "path");
                   const auto& vaults = app.setup().session().detectedVaults;
                   auto vault = vaults.begin();
                   if (!path.empty())
                       vault = std::find_if(vaults.begin(), vaults.end(), [&](const ObsidianVault& v) { return v.path == path; });
                   if (vault == vaults.end()) {
                       toPage.answer("jevVaultConnected", Json{{"ok", false}, {"message", kNoVaultFound}});
                       return;
                   }
                   app.capture().connectVault(*vault);
               }});

    table.add({"draftAreas", trusted,
               [&app](const PageCall& call) { field_writes::enteredAreas(app.setup(), page::textList(call.body, "areas")); }});

    table.add({"areas", trusted, [&app](const PageCall& call) {
                   field_writes::enteredAreas(app.setup(), page::textList(call.body, "areas"));
                   app.setup().detectSetupEnvironment(true, true);
                   app.capture().loadSelectionPage("");
               }});

    table.add({"connectJev", trusted, [&app](const PageCall& call) {
                   SetupApi& setup = app.setup();
                   field_writes::selectedSurfaces(setup, page::textSet(call.body, "surfaces"));
                   const std::set<std::string> surfaces = setup.session().selectedSurfaceIDs;
                   const bool claudeCode = surfaces.count("claude-code") > 0;
                   const bool telepathy = page::flag(call.body, "telepathy");
                   if (restorePending(app)) {
                       app.surfaces().setTelepathy(claudeCode && telepathy, afterTelepathy(setup, [&app, surfaces] {
                                                       app.restore().applyRestoreSurfaces(surfaces);
                                                   }));
                       return;
                   }
                   app.defaults().setBool(SetupKeys::kSkipsTools, false);
                   app.defaults().remove(SetupKeys::kLandInChat);
                   const auto importsValue = call.body.find("imports");
                   const std::set<std::string> imports = importsValue != call.body.end() && importsValue->is_array()
                                                             ? page::textSet(call.body, "imports")
                                                             : setup.session().selectedImportIDs;
                   if (!setup.validateFirstRunChoices(imports, surfaces)) return;
                   const bool persona = setup.personaChoice().value_or(false);
                   app.surfaces().setTelepathy(claudeCode && telepathy && persona,
                                               afterTelepathy(setup, [&setup, imports, surfaces] {
                                                   setup.proceedToTelegramOrApply(imports, surfaces);
                                               }));
               }});

    table.add({"draftSurfaces", trusted, [&app](const PageCall& call) {
                   field_writes::surfaceDrafts(app.setup(), app.surfaces(), page::flag(call.body, "telepathy"),
                                               page::textSet(call.body, "surfaces"));
               }});

    table.add({"introduce", trusted, [&app](const PageCall& call) { app.setup().introduceSubmitted(call.body); }});
    table.add({"useWith", trusted, [&app](const PageCall& call) { app.setup().useWithSubmitted(call.body); }});
    table.add({"useWithDraft", trusted, [&app](const PageCall& call) { app.setup().useWithDrafted(call.body); }});
    table.add({"useWithState", trusted, [&app](const PageCall&) {
                   onMain([&app] { app.setup().pushUseWithState(); });
                   app.capture().refreshWebChatExportControl();
                   app.capture().followWebChatImportOnSourcesStep();
               }});
}

// The names, the persona and the Telegram step.
void addNameAndTelegramRows(RouteTable& table, JevDomoApp& app, PageAnswer& toPage) {
    const auto trusted = RouteTrust::trustedPage;

    table.add({"personaChanged", trusted, [&app](const PageCall& call) {
                   const auto value = call.body.find("enabled");
                   app.setup().adoptPersonaChoice(value == call.body.end() ? Json() : *value, true);
               }});
    table.add({"personaDraft", trusted, [&app](const PageCall& call) {
                   if (app.supportFiles().onboardingComplete()) return;
                   // Through the wizard's setter, which also retires the older per-name key.
                   app.setup().setPersonaChoice(page::flag(call.body, "enabled"));
               }});
    table.add({"jevRenamed", trusted, [&app](const PageCall& call) {
                   if (auto name = filled(call.body, "name")) app.setup().adoptRenamedJev(*name);
               }});
    table.add({"operatorRenamed", trusted, [&app](const PageCall& call) {
                   if (auto name = filled(call.body, "name")) app.setup().adoptRenamedOperator(*name);
               }});

    table.add({"telegramGate", trusted, [&app, &toPage](const PageCall&) {
                   const auto enabled = app.supportFiles().envValue("JEV_TELEGRAM_ENABLED");
                   toPage.answer("jevTelegramGate", setup_entries::telegramFeatureEnabled(enabled));
               }});
    table.add({"openTelegramSetup", trusted, [&app](const PageCall&) { app.setup().openTelegramSettings(); }});
    table.add({"saveTelegramToken", trusted, [&app](const PageCall& call) {
                   if (page::text(call.body, "from") == "settings") field_writes::telegramFromSettings(app.setup(), true);
                   app.setup().saveTelegramToken(page::trimmedText(call.body, "token"));
               }});
    table.add({"saveTelegramAvatar", trusted, [&app](const PageCall&) { app.setup().saveTelegramAvatar(); }});
    table.add({"confirmTelegramBinding", trusted, [&app](const PageCall& call) {
                   app.setup().resolveTelegramBinding(page::wholeNumber(call.body, "pendingId").value_or(0),
                                                      page::flag(call.body, "allow"));
               }});
    table.add({"telegramContinue", trusted, [&app](const PageCall&) { telegramContinue(app); }});
}

// Starting the runtime for set-up, first light and the first conversation.
void addStartAndFirstLightRows(RouteTable& table, JevDomoApp& app) {
    const auto trusted = RouteTrust::trustedPage;

    table.add({"startupRetry", trusted, [&app](const PageCall&) {
                   if (app.runtime().status().startupFailure) {
                       app.runtime().clearAutoReviveAttempt();
                       app.launch().attemptAutoRevive(true);
                   } else {
                       app.setup().startJev();
                   }
               }});
    table.add({"gettingReadyState", trusted, [&app](const PageCall&) { onMain([&app] { app.setup().pushGettingReadyState(); }); }});
    table.add({"gettingReadyRetry", trusted, [&app](const PageCall&) { app.setup().restartSetupDownload(); }});
    table.add({"setUpCardDismissed", trusted, [&app](const PageCall&) { app.defaults().remove("jevSetUpCardOwed"); }});

    table.add({"birthAnswer", trusted, [&app](const PageCall& call) {
                   if (auto answer = filled(call.body, "answerText")) app.setup().postBirthAnswer(*answer);
               }});
    table.add({"birthSkipOne", trusted, [&app](const PageCall&) { app.setup().postBirthSkipOne(); }});
    table.add({"birthSkipAll", trusted, [&app](const PageCall&) {
                   app.setup().enterBirthPause(std::nullopt);
                   app.setup().postBirthComplete(true);
               }});
    table.add({"firstDreamStalled", trusted, [&app](const PageCall&) { app.setup().showFirstDreamFailure(kFirstDreamStalled); }});
    table.add({"wakingMoment", trusted, [&app](const PageCall&) { onMain([&app] { app.setup().handleWakingMoment(); }); }});
    table.add({"helloBurst", trusted, [&app](const PageCall&) { app.setup().playJevWakingSound(); }});
    // The reading again, once the sign-in is known to work.
    table.add({"retryExtraction", trusted, [&app](const PageCall&) {
                   app.session().ensureFreshResidentSession([&app](bool) { onMain([&app] { app.setup().restartReading(); }); });
               }});
}

// A restore chosen on the welcome page, and the recovery key.
void addRestoreRows(RouteTable& table, JevDomoApp& app) {
    const auto trusted = RouteTrust::trustedPage;

    table.add({"restorePick", trusted, [&app](const PageCall& call) {
                   const std::string path = page::text(call.body, "path");
                   if (isRegularFile(path)) app.restore().beginRestorePreview(path, "welcome");
               }});
    table.add({"restorePickFile", trusted, [&app](const PageCall&) { app.restore().restoreFromBackup(); }});
    table.add({"restoreAccount", trusted, [&app](const PageCall& call) { app.restore().restoreAccountSubmitted(call.body); }});
    table.add({"restorePassword", trusted, [&app](const PageCall& call) { app.restore().restorePasswordSubmitted(call.body); }});
    // The key is a secret: it goes to the clipboard marked so, and never into a log line.
    table.add({"copyRecoveryKey", trusted,
               [&app](const PageCall& call) { app.platform().clipboard->setText(page::text(call.body, "key"), true); }});
    table.add({"recoveryKeySaved", trusted, [&app](const PageCall&) { app.restore().recoveryKeySaved(); }});
    table.add({"useWithRestored", trusted, [&app](const PageCall& call) {
                   const auto ids = page::textList(call.body, "surfaces");
                   app.restore().applyRestoreSurfaces(std::set<std::string>(ids.begin(), ids.end()));
               }});
}

}  // namespace

// Leaving the Telegram step (its page's message and its link): the poll stops; the restored page while
// restoring, the ready page when opened from Settings, else the model step with the kept choices.
void telegramContinue(JevDomoApp& app) {
    SetupApi& setup = app.setup();
    setup.stopTelegramPendingPoll();
    if (restorePending(app))
        app.restore().loadRestoredPage(app.restore().state().pendingRestoreSurfacesFailed, true);
    else if (setup.session().telegramFromSettings)
        setup.loadReadyPage(false);
    else
        setup.proceedToModelStep(setup.session().pendingSetupImports, setup.session().pendingSetupSurfaces);
}

void addSetupRoutes(RouteTable& table, JevDomoApp& app, PageAnswer& toPage) {
    addAccountAndModelRows(table, app);
    addHistoryAndToolsRows(table, app, toPage);
    addNameAndTelegramRows(table, app, toPage);
    addStartAndFirstLightRows(table, app);
    addRestoreRows(table, app);
}

}  // namespace jev
