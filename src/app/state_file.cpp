// The application's state file: what it restores into the services at launch and the merge of updates into it
// (its place and private writing belong to SupportFiles).
#include <sys/stat.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/setup_api.h"
#include "app/files.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/persona.h"
#include "app/pretty_json.h"
#include "app/text.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

// A member of another type counts as absent. The type is checked first because get<std::string>()
// throws on a number or a null.
std::optional<std::string> stringMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> nonEmptyString(const Json& object, const char* key) {
    auto v = stringMember(object, key);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

}  // namespace

// An unset variable and one set to nothing both come back as "", so callers cannot tell them
// apart.
std::string seededEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Reads the file, sets each top-level key of `updates` over what it holds and hands the whole
// object to the writer, so keys not named in `updates` are kept. The merge is one level deep:
// {"a":{"x":1}} updated with {"a":{"y":2}} ends as {"a":{"y":2}}.
void JevDomoApp::updateStateFile(const Json& updates) {
    auto url = supportFiles().stateFileURL();
    if (!url) return;
    std::string error;
    bool missing = false;
    auto text = readOwnFile(*url, &error, &missing);
    // Stays empty when the file is missing or its text is not a JSON object; the file then ends up
    // holding the updates alone.
    Json object = Json::object();
    if (text) {
        // With the last argument false, bad text gives a discarded value instead of an exception.
        Json parsed = Json::parse(*text, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) object = std::move(parsed);
    } else if (!missing) {
        // The file is there but cannot be read: replacing it would throw away the saved token and everything
        // else it holds, so the merge is refused.
        logLine("[state] could not read " + url->string() + " (" + error + "); the merge was not written");
        return;
    }
    for (auto it = updates.begin(); it != updates.end(); ++it) object[it.key()] = it.value();
    supportFiles().writeStateFilePrivately(object, *url);
}

// Returns the token and, on the way, hands the other saved values to their owners. Every early
// return comes before the first hand-over, so a file without a usable token restores nothing at
// all. The token itself is only returned here; keeping it is left to the caller.
std::optional<std::string> JevDomoApp::readSavedMcpToken() {
    auto url = supportFiles().stateFileURL();
    if (!url) return std::nullopt;
    auto text = readOwnFile(*url);
    if (!text) return std::nullopt;
    Json state = Json::parse(*text, nullptr, false);
    if (state.is_discarded() || !state.is_object()) return std::nullopt;
    auto token = stringMember(state, "mcp_token");
    if (!token || isBlank(*token)) return std::nullopt;

    // The values the state file brings back go to their owners.
    SavedSetupValues saved;
    saved.jevName = nonEmptyString(state, "jev_name");
    saved.operatorName = nonEmptyString(state, "operator_name");
    // On a non-const object operator[] inserts a null member for an absent key, so contains is
    // asked first and `state` stays as it was read.
    Json personaValue = state.contains("operator_persona") ? state["operator_persona"] : Json();
    saved.operatorPersona = sanitizedPersona(personaValue);
    Json alsoValue = state.contains("operator_persona_also") ? state["operator_persona_also"] : Json();
    // Takes the main persona restored just above, or "" when there is none, so the two must be
    // read in this order.
    saved.operatorPersonaAlso = sanitizedPersonaList(alsoValue, saved.operatorPersona.value_or(""));
    saved.adminAccountEmail = nonEmptyString(state, "admin_email");
    // The run id decides whether there is an import to restore; without one the provider and total
    // are ignored. A total that is absent or not an integer becomes 0: 12 is kept, while 12.0 and
    // "12" give 0.
    if (auto run = stringMember(state, "pending_web_import_run_id"); run && !isBlank(*run)) {
        auto total = state.find("pending_web_import_total");
        saved.pendingWebChatImport = SavedSetupValues::PendingImport{
            *run, stringMember(state, "pending_web_import_provider").value_or(""),
            (total != state.end() && total->is_number_integer()) ? total->get<std::int64_t>() : 0};
    }
    // Ids below 1 and values that are not integers leave the field at its default.
    if (auto sid = state.find("birth_session_id"); sid != state.end() && sid->is_number_integer() &&
                                                   sid->get<std::int64_t>() >= 1)
        saved.birthSessionID = sid->get<std::int64_t>();
    saved.birthQuestionID = nonEmptyString(state, "birth_question_id");
    saved.birthQuestionText = stringMember(state, "birth_question_text").value_or("");
    auto awaiting = state.find("birth_awaiting_soul");
    saved.birthAwaitingSoul = awaiting != state.end() && awaiting->is_boolean() && awaiting->get<bool>();
    setup().restoreSavedValues(saved);

    std::optional<double> modelCheckSeconds;
    if (auto secs = state.find("model_check_seconds"); secs != state.end() && secs->is_number())
        modelCheckSeconds = secs->get<double>();
    models().restoreSavedValues(nonEmptyString(state, "provider"), modelCheckSeconds);

    terms().recordAcceptance(stringMember(state, "terms_accepted_version").value_or(""),
                             stringMember(state, "terms_accepted_at").value_or(""));

    auto complete = state.find("onboarding_complete");
    // Only a real false marks set-up as unfinished; an absent key or the text "false" counts as
    // finished. The value must be set before the check below, which reads it back.
    supportFiles().setOnboardingComplete(complete == state.end() || !complete->is_boolean() || complete->get<bool>());
    if (!supportFiles().onboardingComplete()) {
        // The drafts are restored only along with a saved stage; an unfinished set-up without one
        // gets neither.
        if (auto stage = nonEmptyString(state, "onboarding_stage")) {
            setup().setCurrentSetupPage(*stage);
            setup().restoreUseWithDraft(state);
            setup().restoreHeldTelegramBinding(state);
        }
    }
    return token;
}

void JevDomoApp::clearOnboardingIdentity() {
    reports().forgetHealthReportInstallID();
    std::string seededProvider = seededEnv("JEV_DOMO_SEED_PROVIDER");
    models().chooseProvider(seededProvider.empty() ? "jev" : seededProvider, seededEnv("JEV_DOMO_SEED_API_KEY"),
                            seededEnv("JEV_DOMO_SEED_BASE_URL"), seededEnv("JEV_DOMO_SEED_MODEL"));
    session().setSessionCookieHeader(std::nullopt);
    // With the identity forgotten the assistant is "Jev" again, and the summary says so.
    setup().forgetOnboarding(seededEnv("JEV_DOMO_SEED_ACCOUNT_EMAIL"), seededEnv("JEV_DOMO_SEED_ACCOUNT_PASSWORD"),
                             "Jev is running locally.");
}

// The name is trimmed before the test, so a name of spaces alone also gives "Jev".
std::string JevDomoApp::displayName() {
    std::string name = trimWhitespaceAndNewlines(setup().session().jevName);
    return name.empty() ? "Jev" : name;
}

}  // namespace jev
