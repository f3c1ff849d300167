// First set-up over the runtime's local API, once a fresh install answers its health check: sign in with the
// administrator account the install created, give the runtime its identity, store the model settings when a
// backup is about to be restored, and create the MCP key the AI tools will use. The key is the application's
// proof that set-up is done; it is written with the operator's identity into the state file, whole, at 0600.
#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/log.h"
#include "app/redact.h"
#include "app/text.h"
#include "platform/main_loop.h"
#include "runtime/install_run.h"
#include "runtime/runtime_core.h"
#include "runtime/runtime_host.h"
#include "runtime/script_runner.h"

namespace fs = std::filesystem;

namespace jev {

namespace {
constexpr double kSetupRequestTimeout = 20;
// One name for both the save and the read-back of the earlier state; they must refer to the same
// file in the deploy folder.
constexpr const char* kStateFileName = ".jev-domo-state.json";
}  // namespace

// What one attempt works with, taken once at its start.
struct InstallRun::FirstSetup {
    std::string name;
    std::string email;
    std::string password;
    std::string provider;
    std::string key;
    std::string baseURL;
    // Set when a restore archive is waiting. The steps then run 5, 6, 7; otherwise 5, 7.
    bool storeModel = false;
    // The installer's output, carried through the attempt so that a failure in a later step can
    // still show it.
    std::string output;
};

// What the user typed wins over the environment value. Blank text in either counts as missing, so
// the caller never gets an empty address.
std::optional<std::string> InstallRun::adminEmail() {
    std::string typed = trimWhitespaceAndNewlines(host_.typedAdminEmail());
    if (!typed.empty()) return typed;
    auto fromEnv = core_.envValue("JEV_ADMIN_EMAIL");
    if (fromEnv && !isBlank(*fromEnv)) return fromEnv;
    return std::nullopt;
}

void InstallRun::failSetupStep(const std::string& headline, const std::string& error, const std::string& output) {
    finishNativeSetupFailure(headline, error, output);
}

// Collects the inputs, refuses early when something needed is missing, then signs in. Nothing is
// sent before both checks pass. A successful sign-in starts the chain at step 5; each later step
// is started by the reply to the one before.
void InstallRun::completeNativeSetup(const std::string& installerOutput) {
    auto s = std::make_shared<FirstSetup>();
    s->name = core_.displayName();
    s->output = installerOutput;
    auto email = adminEmail();
    auto password = core_.adminPassword();
    const ModelChoiceValues choice = host_.modelChoice();
    std::string provider = trimWhitespaceAndNewlines(choice.provider);
    // The provider is never empty from here on: no choice means "jev".
    s->provider = provider.empty() ? "jev" : provider;
    s->key = trimWhitespaceAndNewlines(choice.key);
    s->baseURL = trimWhitespaceAndNewlines(choice.baseURL);
    s->storeModel = host_.pendingRestoreArchive().has_value();

    // Both credentials go into the sign-in request, so without either one the attempt ends here.
    if (!email || !password) {
        failSetupStep("Admin account missing", "the app could not read the local admin credentials from its runtime",
                      installerOutput);
        return;
    }
    s->email = *email;
    s->password = *password;
    // Checked only when step 6 will store the model settings. The attempt ends at the key page
    // instead of failing after sign-in, and busy is cleared because the app now waits for the
    // user.
    if (s->storeModel && !providerCredentialSatisfied(s->provider, s->key, s->baseURL)) {
        host_.setBusy(false);
        host_.showApiKeyPage(providerMissingCredentialMessage(s->provider), false);
        return;
    }

    host_.setStatus("Saving setup");
    setProgress(4, "Signing into local " + s->name + ".");
    // The reply may come after this object is gone. Callbacks take this weak token along and test
    // it before they touch any member.
    const LifeToken::Weak life = life_.weak();
    core_.requestJSON("/auth/login", "POST", Json{{"email", s->email}, {"password", s->password}}, std::nullopt,
                     kSetupRequestTimeout, false, [this, life, s](Result<Json> r) {
                         // The result is moved to the main thread first, so the life check and the
                         // use of this happen there together.
                         onMain([this, life, s, r = std::move(r)] {
                             if (!life.alive()) return;
                             if (r.ok()) {
                                 firstSetupStep(5, s);
                                 return;
                             }
                             const std::string& message = r.error().message;
                             // The status is recognised by its text in the error message, so this
                             // branch depends on the wording "HTTP 401".
                             if (message.find("HTTP 401") != std::string::npos) {
                                 // Another runtime's account is here: only a reset gets this computer a fresh one.
                                 host_.setBusy(false);
                                 host_.setStatus("Needs attention");
                                 host_.showRuntimePage(
                                     DifferentAccountView{redactSecrets(message), redactSecrets(s->output)});
                                 return;
                             }
                             failSetupStep("Could not sign in to local " + s->name + ".", message, s->output);
                         });
                     });
}

// Runs one numbered step and returns; the reply's callback calls this method again with the next
// number. The requests therefore go out one at a time and in order, and a failed one ends the
// chain without undoing what earlier steps stored. A number other than 5, 6 or 7 does nothing.
void InstallRun::firstSetupStep(int step, std::shared_ptr<FirstSetup> s) {
    const LifeToken::Weak life = life_.weak();
    // Sends one request and continues on the main thread with its result.
    auto send = [this, life](const std::string& path, const std::string& method, Json payload,
                              std::function<void(Result<Json>)> next) {
        core_.requestJSON(path, method, payload, std::nullopt, kSetupRequestTimeout, false,
                         [life, next = std::move(next)](Result<Json> r) {
                             // A lambda's captures are const unless it is mutable; without that
                             // word the result would be copied into next instead of moved.
                             onMain([life, next, r = std::move(r)]() mutable {
                                 if (life.alive()) next(std::move(r));
                             });
                         });
    };

    if (step == 5) {
        setProgress(4, "Saving this " + s->name + "'s local identity.");
        send("/jev-config", "PATCH",
             Json{{"display_name", s->name}, {"jev_type", "domo"}, {"dream_enabled", true}, {"dream_tier", "full"}},
             [this, s](Result<Json> r) {
                 if (!r.ok()) {
                     failSetupStep("Could not save " + s->name + " identity.", r.error().message, s->output);
                     return;
                 }
                 // Without a pending restore the model settings are left alone and the key comes
                 // next.
                 firstSetupStep(s->storeModel ? 6 : 7, s);
             });
        return;
    }
    if (step == 6) {
        setProgress(4, "Encrypting the model settings inside local " + s->name + ".");
        // Read from the host at this moment, unlike the provider, key and base URL, which were
        // fixed at the start. An empty choice falls back to the provider's bootstrap model.
        std::string model = trimWhitespaceAndNewlines(host_.modelChoice().chosenModel);
        if (model.empty()) model = bootstrapModel(s->provider);
        Json body{{"provider", s->provider}, {"model", model}};
        // Left out when empty, so a provider that needs no key is stored without a blank one.
        if (!s->key.empty()) body["api_key"] = s->key;
        const bool local = s->provider == "ollama" || s->provider == "lmstudio";
        // The address is sent only for the local providers and "custom". One typed for another
        // provider stays out of the request.
        if ((local || s->provider == "custom") && !s->baseURL.empty()) body["base_url"] = s->baseURL;
        send("/llm-connectors/default", "PUT", body, [this, s](Result<Json> r) {
            if (!r.ok()) {
                failSetupStep("Could not store the model settings.", r.error().message, s->output);
                return;
            }
            firstSetupStep(7, s);
        });
        return;
    }
    if (step == 7) {
        setProgress(4, "Creating the key your AI tools use.");
        send("/users/me/mcp-key", "POST",
             Json{{"mode", "full"}, {"label", s->name + " MCP"}, {"surface", "domo-jev-app"}},
             [this, s](Result<Json> r) {
                 if (!r.ok()) {
                     failSetupStep("Could not create an MCP key.", r.error().message, s->output);
                     return;
                 }
                 auto it = r.value().find("api_key");
                 // A successful reply can still lack a usable key. The order of the tests matters:
                 // the type is checked before get<std::string>(), which throws on anything but a
                 // string.
                 if (it == r.value().end() || !it->is_string() || it->get<std::string>().empty()) {
                     failSetupStep(s->name + " created an empty MCP key response.", "", s->output);
                     return;
                 }
                 const std::string key = it->get<std::string>();
                 core_.setMcpToken(key);
                 // Must come before clearSetupSelections, because saving reads the wizard's fields
                 // from the host. A failed write only changes the status; the steps below still
                 // run.
                 saveMcpToken(key);
                 host_.firstSetupSaved();
                 host_.clearSetupSelections();
                 host_.setBusy(false);
                 host_.startStatusPolling();
                 // Asks the host again instead of using storeModel, so an archive chosen or
                 // dropped during the requests is respected.
                 if (host_.pendingRestoreArchive()) {
                     host_.runPendingRestore();
                 } else {
                     host_.installFinishedDuringChoice();
                 }
             });
        return;
    }
}

// ---- The state file ------------------------------------------------------------------------------------------

void InstallRun::saveMcpToken(const std::string& token) {
    // Without a deploy folder nothing is written, and the token lives only in the core.
    const auto deploy = core_.deployDir();
    if (!deploy) return;
    const std::string name = core_.displayName();

    // The set-up wizard's and the model choice's fields first; the install's own ones after them.
    Json state = host_.setupStateFields();
    // Assigning by key throws on a JSON array, string or number, so anything but an object is
    // replaced with an empty one.
    if (!state.is_object()) state = Json::object();
    state["mcp_token"] = token;
    state["mcp_url"] = mcpURL();
    state["server_name"] = slugifyName(name);
    state["jev_name"] = name;
    state["admin_email"] = adminEmail().value_or("");
    state["onboarding_complete"] = core_.onboardingComplete();
    state["terms_accepted_version"] = core_.termsAcceptedVersion();
    state["terms_accepted_at"] = core_.termsAcceptedAt();
    // Has to run before the write below, which replaces the very file these values are read from.
    carryJevsModelState(state);
    if (!core_.writeStateFilePrivately(state, *deploy / kStateFileName)) host_.setStatus("State save failed");
}

// Copies three entries of the existing state file into the new state, so that rewriting the file
// does not lose them. A missing, unreadable or malformed file leaves the new state as it is.
void InstallRun::carryJevsModelState(Json& state) {
    const auto deploy = core_.deployDir();
    if (!deploy) return;
    auto text = readOwnFile(*deploy / kStateFileName);
    if (!text) return;
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
    // tests.
    Json previous = Json::parse(*text, nullptr, false);
    if (previous.is_discarded() || !previous.is_object()) return;
    for (const char* key : {"jev_key_pending", "jev_key_claimed", "use_with_draft"}) {
        auto it = previous.find(key);
        // Only objects are carried over, and they override a host field of the same name. If
        // "jev_key_pending" is an object and "use_with_draft" is null, only the first is copied.
        if (it != previous.end() && it->is_object()) state[key] = *it;
    }
}

}  // namespace jev
