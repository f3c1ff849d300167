/*
 * Serves the model step of setup: it reports the choice and consent, checks a chosen model, leaves
 * the step and prices the import of ticked sources. Requests go out through the application's API
 * client or this class's own HTTP engine, and their replies return to the main thread through
 * onMain before they touch the page or the model state. Each such reply first asks the life token
 * whether this object still exists. A newer model check supersedes an older one by its probe id,
 * while a price estimate carries the page's own `ask` number back with it.
 */
#include "wiring/model_step_models.h"

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/features/restore_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/http_engine.h"
#include "app/jev_domo_app.h"
#include "app/page_answer.h"
#include "app/log.h"
#include "app/text.h"
#include "app/uuid.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/life_token.h"
#include "models/jev_key_state.h"
#include "setup/model_step.h"

namespace jev {

namespace {

constexpr const char* kConsentVersionKey = "jevModelConsentVersion";
// Consent counts only while the stored string equals this one, so changing the value makes every
// user consent again.
constexpr const char* kConsentVersion = "2026-10-19";
constexpr const char* kConsentSentence =
    "Tick the box to agree to where sponsored credit sends your text, or choose one of the other two.";
// The time limit of the request in probeModelHealth, in seconds.
constexpr double kCheckSeconds = 5.0;
// The hosted model's key flow (consent, e-mail link, sponsored credit) is not built yet: the model step must not
// open on it, since its Next would only ask for a consent that the page cannot give.
constexpr bool kHostedModelReady = false;

class ModelStepModels final : public ModelsApi {
public:
    explicit ModelStepModels(JevDomoApp& app) : app_(app), engine_(std::make_shared<HttpEngine>(2)) {}

    // Made on the first call and kept in memory only: the id stays the same for the life of this
    // object, and a new object makes another.
    std::string jevDeviceID() override {
        if (deviceID_.empty()) deviceID_ = uuidV4Lower();
        return deviceID_;
    }
    // The runtime's model-connector state, read on every healthy tick; an unchanged state changes nothing.
    void refreshModelState() override {
        app_.api().requestJSON("/llm-connectors/state", "GET", nlohmann::json::object(), std::nullopt, 20.0, false,
                               [this, life = life_.weak()](Result<nlohmann::json> reply) {
                                   // A failed reply, or one without a string under "state", leaves
                                   // the known model state as it was.
                                   if (!reply.ok()) return;
                                   const auto state = reply.value().find("state");
                                   if (state == reply.value().end() || !state->is_string()) return;
                                   // The text is copied into the posted work because `reply` is
                                   // gone by the time that runs. The life check belongs inside, as
                                   // this object may end between the posting and the run.
                                   onMain([this, life, text = state->get<std::string>()] {
                                       if (life.alive()) noteModelState(text);
                                   });
                               });
    }
    void pushJevKeyState(const std::string& state, const std::string& message, const std::string& email,
                         const std::string& reason) override {
        // Posted even on the main thread: a push asked for in the middle of some work reaches the page after it.
        onMain([this, life = life_.weak(), state, message, email, reason] {
            if (!life.alive()) return;
            // The route is chosen when the posted work runs, not when the push was asked for, so a
            // page change in between is taken into account.
            switch (JevKeyState::route(app_.setup().currentSetupPage(), jevKeyWait().fromSettings,
                                       app_.shell().mainWindowExists())) {
                case JevKeyState::Route::useWith:
                    app_.setup().pushUseWithState();
                    return;
                case JevKeyState::Route::keyState:
                    ShellPageAnswer(app_.shell()).answer("jevKeyState", JevKeyState::payload(jevKeyWait(), state, message, email, reason));
                    return;
                case JevKeyState::Route::none:
                    return;
            }
        });
    }

    HostedModelView jevsModelView() override {
        const ModelChoice& c = choice();
        const JevKeyWait& wait = jevKeyWait();
        // The address typed in this session wins; a blank one falls back to the saved environment
        // value, and without that the view gets an empty string.
        std::string email = trimWhitespaceAndNewlines(app_.setup().session().adminAccountEmail);
        if (email.empty()) email = app_.supportFiles().envValue("JEV_ADMIN_EMAIL").value_or("");
        HostedModelView view;
        view.selected = c.provider == "jev";
        // A key counts as held only while "jev" is the chosen provider; a key entered for another
        // provider does not show here.
        view.keyHeld = c.provider == "jev" && !isBlank(c.providerKey);
        view.consented = consented();
        view.adminEmail = email;
        // The escaped bytes are the UTF-8 form of the ellipsis character.
        if (wait.runtimeStarting) view.runtimeStarting = "Starting " + app_.displayName() + "\xE2\x80\xA6";
        if (wait.nonce) view.keyWaiting = wait.email;
        return view;
    }

    std::string modelChoiceOnPage() override {
        return model_step::modelChoiceOnPage(app_.setup().session().modelChoice, choice().provider, kHostedModelReady);
    }

    // True when a restore archive is waiting and no token is saved yet; modelStepSubmitted then
    // starts the installation instead of submitting the model.
    bool modelStepInstalls() override {
        return app_.restore().state().pendingRestoreArchive.has_value() && !app_.supportFiles().tokenSaved();
    }

    std::string firstLightPhrase(double checkSeconds) override {
        return model_step::firstLightPhrase(checkSeconds, app_.supportFiles().envValue("JEV_FIRST_LIGHT_TARGET_SECONDS"));
    }

    void modelStepSubmitted() override {
        // Checked before either exit, so "jev" without the current consent goes back to the key
        // page with the sentence that asks for it.
        if (choice().provider == "jev" && !consented()) {
            app_.setup().loadApiKeyPage(kConsentSentence, false);
            return;
        }
        if (modelStepInstalls())
            app_.setup().startJev();
        else
            app_.setup().submitChosenModel();
    }

    // The providers' own key check comes with their work; until then the step goes on without a request.
    void verifyKeyThenProceed(const std::string&, const std::string&, const std::string&, const std::string&) override {
        modelStepSubmitted();
    }

    // Reports at least one health line to the page for each call. Blank models, the "jev" provider
    // and missing credentials settle at once as failed, and a provider that needs a key passes as
    // soon as one is given. Only a keyless provider with a usable address is asked over HTTP: the
    // page first gets an unsettled "Checking" line, then the result, unless a newer check has
    // taken over by then.
    void probeModelHealth(const std::string& provider, const std::string& key, const std::string& baseUrl,
                          const std::string& model) override {
        const std::string probeID = uuidV4();
        // Called before the early returns below, so a check that ends at once still announces its
        // new id, and the answer to an earlier request can be told apart as old.
        startModelListing(probeID);
        const ModelProbeIdentity identity{provider, key, baseUrl, model};
        if (isBlank(model)) return pushHealth("Choose a model first.", false, true);
        if (provider == "jev") return pushHealth("The hosted model is checked once it is ready.", false, true);
        const auto url = model_step::modelListURL(provider, baseUrl);
        if (!ProviderPolicy::isKeyless(provider)) {
            if (isBlank(key)) return pushHealth(ProviderPolicy::missingCredentialMessage(provider), false, true);
            // Zero seconds, because no request was made that could be timed.
            noteModelProbePassed(identity, 0);
            return pushHealth("Your key is ready; " + model + " is used as you chose it.", true, true);
        }
        // Tested only here, since a provider that needs a key has already returned and makes no
        // use of the address.
        if (!url) return pushHealth(ProviderPolicy::missingCredentialMessage(provider), false, true);
        pushHealth("Checking " + model + "\xE2\x80\xA6", false, false);
        HttpRequest request;
        request.url = *url;
        request.timeoutSeconds = kCheckSeconds;
        // 4 shifted left by 20 bits is 4,194,304 bytes, or 4 MiB.
        request.maxBodyBytes = 4u << 20;
        request.headers.push_back("Accept: application/json");
        // A key given for a local server goes only to that server.
        if (!isBlank(key)) request.headers.push_back("Authorization: Bearer " + trimWhitespaceAndNewlines(key));
        // A steady clock, so that a change of the system time during the request cannot distort
        // the measured seconds.
        const auto started = std::chrono::steady_clock::now();
        engine_->send(std::move(request), [this, life = life_.weak(), probeID, identity, started](HttpResponse response) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            onMain([this, life, probeID, identity, seconds, response = std::move(response)] {
                if (!life.alive() || choice().activeModelProbeID != probeID) return;  // an older check's answer
                // Passing takes an answer, a status from 200 to 299 and a body that is a JSON
                // object. The `false` makes parse return a discarded value instead of throwing, so
                // a 200 with an HTML or empty body fails here like a server that is down.
                const bool listed = response.answered && response.status >= 200 && response.status < 300 &&
                                    nlohmann::json::parse(response.body, nullptr, false).is_object();
                if (!listed) {
                    pushHealth("The model server did not answer. Start it, or check the address.", false, true);
                    return;
                }
                noteModelProbePassed(identity, seconds);
                pushHealth("The model server answered.", true, true);
            });
        });
    }

    void priceImportForModelStep(const nlohmann::json& body) override {
        const auto askValue = body.is_object() ? body.find("ask") : body.end();
        // A missing or non-integer `ask` becomes 0. The number is sent back with the estimate so
        // that the page can match the answer to its question.
        const std::int64_t ask = askValue != body.end() && askValue->is_number_integer() ? askValue->get<std::int64_t>() : 0;
        SetupApi& setup = app_.setup();
        // Returns without any answer when the page has moved on from "api-key" or no token is
        // saved yet.
        if (setup.currentSetupPage() != "api-key" || !app_.supportFiles().tokenSaved() || modelStepInstalls()) return;
        const auto field = [&body](const char* key) {
            const auto it = body.is_object() ? body.find(key) : body.end();
            return it != body.end() && it->is_string() ? trimWhitespaceAndNewlines(it->get<std::string>()) : std::string();
        };
        // Sources are split in two: those in `counted` get a conversation count and a size, while
        // `uncounted` only names the kinds that come without figures.
        nlohmann::json uncounted = nlohmann::json::array();
        std::vector<EstimateRow> counted;
        for (const EstimateRow& row : setup.tickedSourcesForEstimate(setup.session().pendingSetupImports)) {
            if (row.id == "obsidian-vault")
                uncounted.push_back("notes");
            else
                counted.push_back(row);
        }
        const auto& run = setup.session().pendingWebChatImportRunID;
        if (run) uncounted.push_back("export");
        // With nothing to measure and no export run, the estimate is done at once with an empty
        // line. If only the vault is ticked, `uncounted` holds "notes" but no request is sent;
        // with an export run the request goes out even though its sources are empty.
        if (counted.empty() && !run) {
            setup.pushModelEstimate(ask, "done", "", nlohmann::json::object());
            return;
        }
        nlohmann::json request = {{"uncounted", uncounted},
                                  {"export_expected", setup.session().pendingWebChatImportTotal},
                                  {"provider", field("provider")},
                                  {"model", field("model")},
                                  {"base_url", field("baseUrl")}};
        // The history files are measured off the main thread; the request goes from the main thread.
        const auto home = app_.supportFiles().operatorHomeURL();
        // The rows, home folder and request are captured by copy, so later changes to the session
        // do not reach this work. `mutable` is needed because the captured request is completed
        // below.
        runInBackground([this, life = life_.weak(), ask, counted, home, request]() mutable {
            nlohmann::json sources = nlohmann::json::array();
            for (const EstimateRow& row : counted) {
                // Asked before each row, so that measuring stops early once this object is gone.
                if (!life.alive()) return;
                sources.push_back(
                    {{"id", row.id}, {"conversations", row.count}, {"bytes", app_.setup().importEstimateBytes(row.id, row.path, home)}});
            }
            request["sources"] = std::move(sources);
            onMain([this, life, ask, request] {
                if (life.alive()) sendEstimate(ask, request);
            });
        });
    }

private:
    void sendEstimate(std::int64_t ask, const nlohmann::json& request) {
        app_.api().requestJSON("/sources/import-estimate", "POST", request, std::nullopt, 20.0, false,
                               [this, life = life_.weak(), ask](Result<nlohmann::json> reply) {
                                   onMain([this, life, ask, reply = std::move(reply)] {
                                       if (!life.alive()) return;
                                       // A failed request still answers the page, with "failed"
                                       // and an empty object, so its question does not stay open.
                                       if (!reply.ok())
                                           return app_.setup().pushModelEstimate(ask, "failed", "", nlohmann::json::object());
                                       // The line is optional: if it is absent or not a string,
                                       // the page gets an empty line along with the full reply.
                                       const auto line = reply.value().find("line");
                                       app_.setup().pushModelEstimate(
                                           ask, "done", line != reply.value().end() && line->is_string() ? line->get<std::string>() : "",
                                           reply.value());
                                   });
                               });
    }

    // An unset key gives an empty optional, which never equals a filled one, so it reads as no
    // consent.
    bool consented() const { return app_.defaults().string(kConsentVersionKey) == std::optional<std::string>(kConsentVersion); }

    // `settled` is false only for the line shown while a request is still running; `pass` has
    // meaning once it is true.
    void pushHealth(const std::string& text, bool pass, bool settled) {
        const nlohmann::json report = {{"text", text}, {"offerRestart", false}, {"pass", pass}, {"settled", settled}};
        ShellPageAnswer(app_.shell()).answer("jevSetModelHealth", report);
    }

    JevDomoApp& app_;
    std::string deviceID_;
    std::shared_ptr<HttpEngine> engine_;
    // Declared last and therefore destroyed first, before the engine and the other members that
    // pending replies would use.
    LifeToken life_;
};

}  // namespace

std::unique_ptr<ModelsApi> makeModelStepModels(JevDomoApp& app) { return std::make_unique<ModelStepModels>(app); }

}  // namespace jev
