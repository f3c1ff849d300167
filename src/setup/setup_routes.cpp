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
#include "app/features/setup_api.h"
#include "app/page_answer.h"
#include "app/page_values.h"
#include "app/persona.h"
#include "app/platform_words.h"
#include "app/route_table.h"
#include "app/text.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/setup_entries.h"
#include "setup/setup_field_writes.h"

namespace jev {

namespace {

using setup_entries::ModelStepFinish;
using Host = std::shared_ptr<SetupRoutesHost>;

// The sentence the failure page shows when the page itself reports, through "firstDreamStalled",
// that progress has stopped.
constexpr const char* kFirstDreamStalled =
    "I stopped receiving progress before the first memory was ready. Nothing was deleted; try again, or check the "
    "model first.";
const std::string kNoVaultFound = "No Obsidian vault found on " + PlatformWords::kThisComputer + ".";

// A trimmed text that is not empty, or none.
std::optional<std::string> filled(const Json& body, const char* key) {
    // A text of spaces only counts as missing, so the rename and answer rows below do nothing for
    // it instead of storing or sending a blank.
    std::string value = page::trimmedText(body, key);
    if (value.empty()) return std::nullopt;
    return value;
}

// A backup chosen on the welcome page: only an existing regular file is previewed (a folder, a device or a
// missing path is not a backup archive).
bool isRegularFile(const std::string& path) {
    // An empty path is refused before the disk is asked. The error_code overload turns a failed
    // lookup, such as a folder that may not be read, into false instead of an exception in the
    // message handler.
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// "recheckAccess" and "rescanSources": a scan with protected folders, then the history page again.
void rescan(SetupRoutesHost& host) {
    host.setup().detectSetupEnvironment(true, false);
    host.capture().loadSelectionPage("");
}

// Shared by the draft and the submit row, so both store the same trimmed values. The password is
// trimmed as well, so spaces around it never become part of the account.
void storeAccount(SetupApi& setup, const Json& body) {
    field_writes::accountEntries(setup, page::trimmedText(body, "adminEmail"), page::trimmedText(body, "adminPassword"));
}

// Shared by "draftSoul" and "soul". The entries are gathered first and handed over in one
// setIdentity call, so the wizard takes the whole identity at once.
void storeIdentity(SetupApi& setup, const Json& body) {
    // A null value that stands in for a missing member. The contains() checks below are needed
    // because operator[] on a const Json must not be used with a key that is absent.
    const Json none;
    field_writes::IdentityEntries entries;
    entries.operatorName = page::trimmedText(body, "operatorName");
    entries.operatorAbout = page::trimmedText(body, "operatorAbout");
    entries.operatorPersona = sanitizedPersona(body.contains("operatorPersona") ? body["operatorPersona"] : none);
    // Must follow the line that sets operatorPersona: the list is cleaned against the main
    // persona, which would still be unset if the two were swapped.
    entries.operatorPersonaAlso = sanitizedPersonaList(
        body.contains("operatorPersonaAlso") ? body["operatorPersonaAlso"] : none, entries.operatorPersona.value_or(""));
    entries.jevName = page::trimmedText(body, "jevName");
    field_writes::identityEntries(setup, entries);
}

// The model step's provider ("anthropic" when the page sent none), key and base address, trimmed.
void storeModelEntries(ModelsApi& models, const Json& body, const std::optional<std::string>& chosenModel) {
    // The default applies only when optionalText gives no value; a provider that was sent is used
    // as trimmed. When chosenModel is none, modelEntries writes back the model already chosen, so
    // the selection survives.
    const auto provider = page::optionalText(body, "provider");
    field_writes::modelEntries(models, provider ? trimWhitespaceAndNewlines(*provider) : std::string("anthropic"),
                               page::trimmedText(body, "apiKey"), page::trimmedText(body, "baseUrl"), chosenModel);
}

// Asked afresh at each use and not remembered, because a restore can begin or be forgotten between
// two messages. The identity, model, tools and Telegram steps all branch on it.
bool restorePending(SetupRoutesHost& host) { return host.restore().state().pendingRestoreArchive.has_value(); }

// Step 3 of "draftImports" onwards: a scan when the last one was not full, then the tools page.
void continueToTools(SetupApi& setup) {
    // The scan comes before the page so that the tools page is opened on its results. A scan that
    // was already full is not repeated.
    if (setup.needsFullEnvironmentScan()) setup.detectSetupEnvironment(true, false);
    setup.loadSurfacesPage("");
}

// The tools page again with the error's sentence when the Telepathy save failed, else `next`.
std::function<void(const std::optional<SetupRequestError>&)> afterTelepathy(SetupApi& setup, std::function<void()> next) {
    // Wraps what follows a Telepathy save as its completion. It holds the wizard by reference, so
    // the wizard must outlive a save still under way, while `next` is owned by the closure and may
    // run long after the message handler has returned.
    return [&setup, next = std::move(next)](const std::optional<SetupRequestError>& error) {
        // Both outcomes load pages or move the wizard on, so they go through the main loop
        // whichever thread reports the save. The inner closure takes its own copies of `next` and
        // `error`, since the outer one may be gone by then.
        onMain([&setup, next, error] {
            if (error)
                setup.loadSurfacesPage(error->description());
            else
                next();
        });
    };
}

// The welcome, identity and model steps.
void addAccountAndModelRows(RouteTable& table, const Host& host) {
    const auto trusted = RouteTrust::trustedPage;

    // Drafts are stored without any check, so half-typed entries are kept; the refusals belong to
    // "welcomeAccount".
    table.add({"draftWelcome", trusted, [host](const PageCall& call) { storeAccount(host->setup(), call.body); }});

    table.add({"welcomeAccount", trusted, [host](const PageCall& call) {
                   SetupApi& setup = host->setup();
                   // The entries are stored before they are judged. `typed` refers to the session,
                   // so the check sees the trimmed values, and a refusal reopens the welcome page
                   // with what was entered still held by the wizard.
                   storeAccount(setup, call.body);
                   const bool accepted = page::flag(call.body, "termsAccepted");
                   const SetupSession& typed = setup.session();
                   if (auto refusal = setup_entries::accountRefusal(accepted, typed.adminAccountEmail,
                                                                    typed.adminAccountPassword, host->displayName())) {
                       setup.loadWelcomePage(*refusal);
                       return;
                   }
                   // Reached only when accountRefusal raised no objection. An acceptance already
                   // on record is left alone, so submitting the page again does not write a new
                   // one.
                   if (!host->termsAccepted()) host->recordTermsAccepted();
                   setup.loadSoulPage("");
               }});

    table.add({"draftSoul", trusted, [host](const PageCall& call) { storeIdentity(host->setup(), call.body); }});

    table.add({"soul", trusted, [host](const PageCall& call) {
                   SetupApi& setup = host->setup();
                   // Stored first, as in the account step, so that the names are checked in their
                   // trimmed form and survive a refusal.
                   storeIdentity(setup, call.body);
                   const SetupSession& typed = setup.session();
                   if (auto refusal = setup_entries::identityRefusal(typed.operatorName, typed.jevName, host->displayName())) {
                       setup.loadSoulPage(*refusal);
                       return;
                   }
                   // The order of the tests matters. A waiting restore goes to the model step even
                   // when a token exists; otherwise a token leads straight to the areas page, and
                   // only without one is the runtime started.
                   if (restorePending(*host))
                       setup.loadApiKeyPage("", false);
                   else if (host->mcpToken())
                       setup.loadAreasPage();
                   else
                       setup.startJev();
               }});

    table.add({"discoverModels", trusted, [host](const PageCall& call) {
                   ModelsApi& models = host->models();
                   // Whether the page sent a model matters here, not just its text: without the
                   // field the chosen model is kept, while a sent one replaces it and also empties
                   // the list of available models below.
                   const auto model = page::optionalText(call.body, "model");
                   storeModelEntries(models, call.body,
                                     model ? std::optional<std::string>(trimWhitespaceAndNewlines(*model)) : std::nullopt);
                   if (model) field_writes::availableModels(models, {});
                   // Has to come before the discovery request. It sets a new probe id, by which
                   // late answers to earlier checks are told apart from those to this listing.
                   field_writes::startModelListing(models);
                   // The request uses the stored choice and not the message body, so the provider
                   // default and the trimming done by storeModelEntries apply to it as well.
                   models.discoverOnboardingModels(models.choice().provider, models.choice().providerKey,
                                                   models.choice().providerBaseURL);
               }});

    table.add({"apiKey", trusted, [host](const PageCall& call) {
                   ModelsApi& models = host->models();
                   // Unlike "discoverModels", this passes a model in every case, so an empty model
                   // field replaces the earlier choice and does not keep it.
                   storeModelEntries(models, call.body, page::trimmedText(call.body, "model"));
                   // Read back after the write, so the decision compares the trimmed entries with
                   // the probe verified earlier. Changing the key, for example, makes this
                   // identity differ from the one that was checked.
                   const ModelProbeIdentity entered{models.choice().provider, models.choice().providerKey,
                                                    models.choice().providerBaseURL, models.choice().chosenModel};
                   // Only a first set-up without a waiting restore requires the check. Once set-up
                   // is complete, or while a backup waits, modelStepDecision is told that none is
                   // required.
                   const bool checkRequired = !host->onboardingComplete() && !restorePending(*host);
                   const auto decision = setup_entries::modelStepDecision(
                       entered, checkRequired, models.choice().verifiedModelProbe, models.choice().modelRecoveryMode,
                       models.choice().providerKeyVerified);
                   // Exactly one way on is taken, and each case returns. A new ModelStepFinish
                   // value needs its own case here, or the page's submit would end without any
                   // effect.
                   switch (decision.finish) {
                       case ModelStepFinish::none:
                           // Without a refusal sentence the model page is reopened with an empty
                           // message.
                           host->setup().loadApiKeyPage(decision.refusal.value_or(""), false);
                           return;
                       case ModelStepFinish::recovery:
                           models.applyModelRecovery();
                           return;
                       case ModelStepFinish::submit:
                           models.modelStepSubmitted();
                           return;
                       case ModelStepFinish::verifyKey:
                           // Passes on the identity captured above instead of reading the choice
                           // again, so the key check concerns the same four values the decision
                           // was made on.
                           models.verifyKeyThenProceed(entered.provider, entered.key, entered.baseURL, entered.model);
                           return;
                   }
               }});

    table.add({"modelChoice", trusted, [host](const PageCall& call) {
                   // A message without a text choice is ignored, leaving the noted choice as it
                   // was.
                   if (auto choice = page::optionalText(call.body, "choice")) host->setup().noteModelChoice(*choice);
               }});
    table.add({"useJevsModel", trusted, [host](const PageCall&) { host->setup().useJevsModelInstead(); }});
}

// The history, areas and tools steps, with the use-with page.
void addHistoryAndToolsRows(RouteTable& table, const Host& host, PageAnswer& toPage) {
    const auto trusted = RouteTrust::trustedPage;

    // The history page's ticks; a tick posted while another page shows changes nothing.
    table.add({"sourceToggles", "importExport"}, trusted, [host](const PageCall& call) {
        SetupApi& setup = host->setup();
        if (setup.currentSetupPage() != "connect") return;
        // The posted set replaces the whole selection, so the page must send every ticked id and
        // not just the one that changed. The estimate is refreshed afterwards because it has to
        // follow the new ticks.
        field_writes::selectedImports(setup, page::textSet(call.body, "imports"));
        host->capture().refreshImportEstimate();
        // Both actions share this handler so that an export import started from the page first
        // saves the current ticks.
        if (call.action == "importExport") host->capture().importWebChatExport(CaptureApi::WebChatExportOrigin::setup);
    });

    table.add({"draftImports", trusted, [host, &toPage](const PageCall& call) {
                   SetupApi& setup = host->setup();
                   field_writes::selectedImports(setup, page::textSet(call.body, "imports"));
                   // Cleared before the choice is looked at, so an empty start confirmed earlier
                   // does not linger after the operator comes back and picks a source.
                   host->defaults().setBool(SetupKeys::kWakesEmpty, false);
                   // Applies only to a first set-up whose selection holds no onboarding source.
                   // With a source, or once set-up is complete, the row goes straight on to the
                   // tools.
                   if (!host->onboardingComplete() && !setup.hasOnboardingSource(setup.session().selectedImportIDs)) {
                       if (page::flag(call.body, "empty")) {
                           host->defaults().setBool(SetupKeys::kWakesEmpty, true);
                       } else {
                           // The page confirms an empty start itself; without its confirmation the history page
                           // asks again.
                           toPage.offer("jevConfirmWakeEmpty", {}, [host](bool confirmed) {
                               onMain([host, confirmed] {
                                   // A confirmation changes nothing here: the flag for an empty
                                   // start is set only by a "draftImports" message that carries
                                   // "empty". Declining brings back the history page with its
                                   // hint.
                                   if (confirmed) return;
                                   host->capture().loadSelectionPage(
                                       "Choose a readable history or import a chat export, or continue with nothing.");
                               });
                           });
                           // Stops before the tools page. The question is answered later through
                           // the callback, so continuing here would move on without waiting for
                           // it.
                           return;
                       }
                   }
                   continueToTools(setup);
               }});

    table.add({"recheckAccess", trusted, [host](const PageCall&) {
                   // The counts are dropped before the rescan, so that the history page does not
                   // show figures read before access changed. "rescanSources" keeps them.
                   host->capture().forgetCachedSourceCounts();
                   rescan(*host);
               }});
    table.add({"rescanSources", trusted, [host](const PageCall&) { rescan(*host); }});

    // A detected vault: the one at the path given, else the first found.
    table.add({"connectVault", trusted, [host, &toPage](const PageCall& call) {
                   const std::string path = page::trimmedText(call.body, "path");
                   const auto& vaults = host->setup().session().detectedVaults;
                   // Starting at begin() makes the first vault the default. With no vaults begin()
                   // equals end(), so an empty list and a path that matches none end in the same
                   // answer; an unmatched path never falls back to the first vault.
                   auto vault = vaults.begin();
                   if (!path.empty())
                       vault = std::find_if(vaults.begin(), vaults.end(), [&](const ObsidianVault& v) { return v.path == path; });
                   if (vault == vaults.end()) {
                       toPage.answer("jevVaultConnected", Json{{"ok", false}, {"message", kNoVaultFound}});
                       return;
                   }
                   host->capture().connectVault(*vault);
               }});

    table.add({"draftAreas", trusted,
               [host](const PageCall& call) { field_writes::enteredAreas(host->setup(), page::textList(call.body, "areas")); }});

    table.add({"areas", trusted, [host](const PageCall& call) {
                   field_writes::enteredAreas(host->setup(), page::textList(call.body, "areas"));
                   // Here the second flag is true as well, which forces a new scan, whereas
                   // rescan() and continueToTools() leave it unforced.
                   host->setup().detectSetupEnvironment(true, true);
                   host->capture().loadSelectionPage("");
               }});

    table.add({"connectJev", trusted, [host](const PageCall& call) {
                   SetupApi& setup = host->setup();
                   field_writes::selectedSurfaces(setup, page::textSet(call.body, "surfaces"));
                   // A copy, not a reference, because the continuations below run after the save
                   // has been answered, when the session's selection may have changed.
                   const std::set<std::string> surfaces = setup.session().selectedSurfaceIDs;
                   const bool claudeCode = surfaces.count("claude-code") > 0;
                   const bool telepathy = page::flag(call.body, "telepathy");
                   // A restore takes its own road: the imports and the first-run checks are
                   // skipped, and the tools are applied to the restore once the Telepathy save
                   // succeeds. The persona choice plays no part here.
                   if (restorePending(*host)) {
                       host->setTelepathy(claudeCode && telepathy, afterTelepathy(setup, [host, surfaces] {
                                                       host->restore().applyRestoreSurfaces(surfaces);
                                                   }));
                       return;
                   }
                   // Submitting tools undoes an earlier choice to skip them. Both settings are
                   // reset before validation, so they stay reset even when the choices are then
                   // refused.
                   host->defaults().setBool(SetupKeys::kSkipsTools, false);
                   host->defaults().remove(SetupKeys::kLandInChat);
                   // Only an array counts as a new import choice. When the field is missing or of
                   // another type, the ticks held by the wizard are used; an empty array, by
                   // contrast, means no imports.
                   const auto importsValue = call.body.find("imports");
                   const std::set<std::string> imports = importsValue != call.body.end() && importsValue->is_array()
                                                             ? page::textSet(call.body, "imports")
                                                             : setup.session().selectedImportIDs;
                   if (!setup.validateFirstRunChoices(imports, surfaces)) return;
                   // A persona choice not made yet counts as no.
                   const bool persona = setup.personaChoice().value_or(false);
                   // Called even when the result is false, so a Telepathy setting that no longer
                   // applies is switched off. With claude-code ticked and telepathy true but no
                   // persona, it saves false. Set-up continues only from the completion, after a
                   // successful save.
                   host->setTelepathy(claudeCode && telepathy && persona,
                                               afterTelepathy(setup, [&setup, imports, surfaces] {
                                                   setup.proceedToTelegramOrApply(imports, surfaces);
                                               }));
               }});

    table.add({"draftSurfaces", trusted, [host](const PageCall& call) {
                   host->draftTelepathySelection(page::flag(call.body, "telepathy"));
                   host->setup().draftSurfaceSelection(page::textSet(call.body, "surfaces"));
               }});

    table.add({"introduce", trusted, [host](const PageCall& call) { host->setup().introduceSubmitted(call.body); }});
    table.add({"useWith", trusted, [host](const PageCall& call) { host->setup().useWithSubmitted(call.body); }});
    table.add({"useWithDraft", trusted, [host](const PageCall& call) { host->setup().useWithDrafted(call.body); }});
    table.add({"useWithState", trusted, [host](const PageCall&) {
                   // The push goes through the main loop while the next two calls run within the
                   // handler, so neither may count on the state having been sent already.
                   onMain([host] { host->setup().pushUseWithState(); });
                   host->capture().refreshWebChatExportControl();
                   host->capture().followWebChatImportOnSourcesStep();
               }});
}

// The names, the persona and the Telegram step.
void addNameAndTelegramRows(RouteTable& table, const Host& host, PageAnswer& toPage) {
    const auto trusted = RouteTrust::trustedPage;

    table.add({"personaChanged", trusted, [host](const PageCall& call) {
                   // A missing "enabled" is passed on as null and not as false, so
                   // adoptPersonaChoice can tell an absent value from a refusal.
                   const auto value = call.body.find("enabled");
                   host->setup().adoptPersonaChoice(value == call.body.end() ? Json() : *value, true);
               }});
    table.add({"personaDraft", trusted, [host](const PageCall& call) {
                   // Drafts count during set-up only. Afterwards a stray draft message must not
                   // change the persona; "personaChanged" has no such limit.
                   if (host->onboardingComplete()) return;
                   // Through the wizard's setter, which also retires the older per-name key.
                   host->setup().setPersonaChoice(page::flag(call.body, "enabled"));
               }});
    table.add({"jevRenamed", trusted, [host](const PageCall& call) {
                   if (auto name = filled(call.body, "name")) host->setup().adoptRenamedJev(*name);
               }});
    table.add({"operatorRenamed", trusted, [host](const PageCall& call) {
                   if (auto name = filled(call.body, "name")) host->setup().adoptRenamedOperator(*name);
               }});

    table.add({"telegramGate", trusted, [host, &toPage](const PageCall&) {
                   // Read on each request, so the answer follows the deploy settings as they are
                   // when the page asks.
                   const auto enabled = host->envValue("JEV_TELEGRAM_ENABLED");
                   toPage.answer("jevTelegramGate", setup_entries::telegramFeatureEnabled(enabled));
               }});
    table.add({"openTelegramSetup", trusted, [host](const PageCall&) { host->setup().openTelegramSettings(); }});
    table.add({"saveTelegramToken", trusted, [host](const PageCall& call) {
                   // Noted before the token is saved, because telegramContinue later uses it to
                   // return to the ready page and not the model step. This row only sets the mark;
                   // a message from elsewhere leaves it as it is.
                   if (page::text(call.body, "from") == "settings") field_writes::telegramFromSettings(host->setup(), true);
                   host->setup().saveTelegramToken(page::trimmedText(call.body, "token"));
               }});
    table.add({"saveTelegramAvatar", trusted, [host](const PageCall&) { host->setup().saveTelegramAvatar(); }});
    table.add({"confirmTelegramBinding", trusted, [host](const PageCall& call) {
                   // A missing or unusable id is sent as 0, so the call is made in either case and
                   // resolveTelegramBinding has to cope with an id that matches no request.
                   host->setup().resolveTelegramBinding(page::wholeNumber(call.body, "pendingId").value_or(0),
                                                      page::flag(call.body, "allow"));
               }});
    table.add({"telegramContinue", trusted, [host](const PageCall&) { telegramContinue(*host); }});
}

// Starting the runtime for set-up, first light and the first conversation.
void addStartAndFirstLightRows(RouteTable& table, const Host& host) {
    const auto trusted = RouteTrust::trustedPage;

    table.add({"startupRetry", trusted, [host](const PageCall&) {
                   // A runtime whose start failed is revived; in any other state the retry goes
                   // through the wizard's normal start.
                   if (host->runtimeStartFailed()) {
                       host->reviveRuntime();
                   } else {
                       host->setup().startJev();
                   }
               }});
    table.add({"gettingReadyState", trusted, [host](const PageCall&) { onMain([host] { host->setup().pushGettingReadyState(); }); }});
    table.add({"gettingReadyRetry", trusted, [host](const PageCall&) { host->setup().restartSetupDownload(); }});
    table.add({"setUpCardDismissed", trusted, [host](const PageCall&) { host->defaults().remove("jevSetUpCardOwed"); }});

    table.add({"birthAnswer", trusted, [host](const PageCall& call) {
                   if (auto answer = filled(call.body, "answerText")) host->setup().postBirthAnswer(*answer);
               }});
    table.add({"birthSkipOne", trusted, [host](const PageCall&) { host->setup().postBirthSkipOne(); }});
    table.add({"birthSkipAll", trusted, [host](const PageCall&) {
                   host->setup().enterBirthPause(std::nullopt);
                   host->setup().postBirthComplete(true);
               }});
    table.add({"firstDreamStalled", trusted, [host](const PageCall&) { host->setup().showFirstDreamFailure(kFirstDreamStalled); }});
    table.add({"wakingMoment", trusted, [host](const PageCall&) { onMain([host] { host->setup().handleWakingMoment(); }); }});
    table.add({"helloBurst", trusted, [host](const PageCall&) { host->setup().playJevWakingSound(); }});
    // The reading again, once the sign-in is known to work.
    table.add({"retryExtraction", trusted, [host](const PageCall&) {
                   // Both closures hold the host by shared pointer, which keeps it alive until the
                   // session answer has come and the restart has run on the main loop.
                   host->ensureFreshResidentSession([host](bool) { onMain([host] { host->setup().restartReading(); }); });
               }});
}

// A restore chosen on the welcome page, and the recovery key.
void addRestoreRows(RouteTable& table, const Host& host) {
    const auto trusted = RouteTrust::trustedPage;

    table.add({"restorePick", trusted, [host](const PageCall& call) {
                   // Read without trimming, unlike most fields here, because spaces at either end
                   // can belong to a file name. The origin "welcome" matters later: cancelling the
                   // preview returns to the backups view only for the origin "settings".
                   const std::string path = page::text(call.body, "path");
                   if (isRegularFile(path)) host->restore().beginRestorePreview(path, "welcome");
               }});
    table.add({"restorePickFile", trusted, [host](const PageCall&) { host->restore().restoreFromBackup(); }});
    table.add({"restoreAccount", trusted, [host](const PageCall& call) { host->restore().restoreAccountSubmitted(call.body); }});
    table.add({"restorePassword", trusted, [host](const PageCall& call) { host->restore().restorePasswordSubmitted(call.body); }});
    // The key is a secret: it goes to the clipboard marked so, and never into a log line.
    table.add({"copyRecoveryKey", trusted,
               [host](const PageCall& call) { host->copySecretToClipboard(page::text(call.body, "key")); }});
    table.add({"recoveryKeySaved", trusted, [host](const PageCall&) { host->restore().recoveryKeySaved(); }});
    table.add({"useWithRestored", trusted, [host](const PageCall& call) {
                   // Turning the list into a set drops repeats and sorts the ids: ["b", "a", "b"]
                   // becomes {a, b}.
                   const auto ids = page::textList(call.body, "surfaces");
                   host->restore().applyRestoreSurfaces(std::set<std::string>(ids.begin(), ids.end()));
               }});
}

}  // namespace

// Leaving the Telegram step (its page's message and its link): the poll stops; the restored page while
// restoring, the ready page when opened from Settings, else the model step with the kept choices.
void telegramContinue(SetupRoutesHost& host) {
    // The order of the branches decides: a waiting restore wins even when the step was opened from
    // Settings. The poll is stopped first, so that no branch leaves it running behind the next
    // page.
    SetupApi& setup = host.setup();
    setup.stopTelegramPendingPoll();
    if (restorePending(host))
        host.restore().loadRestoredPage(host.restore().state().pendingRestoreSurfacesFailed, true);
    else if (setup.session().telegramFromSettings)
        setup.loadReadyPage(false);
    else
        setup.proceedToModelStep(setup.session().pendingSetupImports, setup.session().pendingSetupSurfaces);
}

// Every handler keeps its own shared reference to the host, but `toPage` is captured by reference
// in the history, tools and Telegram rows. It must therefore outlive the table and any message
// still being handled.
void addSetupRoutes(RouteTable& table, std::shared_ptr<SetupRoutesHost> host, PageAnswer& toPage) {
    addAccountAndModelRows(table, host);
    addHistoryAndToolsRows(table, host, toPage);
    addNameAndTelegramRows(table, host, toPage);
    addStartAndFirstLightRows(table, host);
    addRestoreRows(table, host);
}

}  // namespace jev
