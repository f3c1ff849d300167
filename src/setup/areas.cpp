// The areas page and the creation of the knowledge areas in the runtime.
#include <memory>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/resident_session.h"
#include "app/support_files.h"
#include "setup/runtime_calls.h"
#include "setup/setup_wizard.h"

namespace jev {

namespace {

constexpr double kCreateTimeoutSeconds = 20;

// Sends the labels from `index` on, one request after the other: each starts once the one before has answered,
// whatever it answered, so that the runtime receives them in field order. A refusal or an unreachable runtime
// only leaves a log line; a label that cannot be encoded as JSON is skipped.
void createFrom(ApiClient& api, std::shared_ptr<const std::vector<std::string>> labels, std::size_t index) {
    for (; index < labels->size(); ++index) {
        const std::string& label = (*labels)[index];
        Json body = {{"label", label}};
        try {
            (void)body.dump();
        } catch (const Json::exception&) {
            logLine("[setup] knowledge area skipped: its name is not valid text");
            continue;
        }
        ApiClient* client = &api;
        api.requestJSON(std::string(RuntimeCalls::kKnowledgeAreas.path), std::string(RuntimeCalls::kKnowledgeAreas.method),
                        body, std::nullopt, kCreateTimeoutSeconds, false,
                        [client, labels, index](const Result<Json>& result) {
                            if (!result.ok())
                                logLine("[setup] knowledge area \"" + (*labels)[index] +
                                        "\" was not created: " + result.error().message);
                            createFrom(*client, labels, index + 1);
                        });
        return;
    }
}

}  // namespace

void SetupWizard::loadAreasPage() {
    logLine("[setup] page: areas");
    setCurrentSetupPage("areas");
    showSetupPage(Pages::AreasView{app_.displayName(), session().enteredAreas});
}

void SetupWizard::createKnowledgeAreas(const std::vector<std::string>& labels) {
    if (labels.empty()) return;
    auto kept = std::make_shared<const std::vector<std::string>>(labels);
    ApiClient* api = &app_.api();
    auto send = life_.guard([api, kept] { createFrom(*api, kept, 0); });
    ResidentSession& session = app_.session();
    // A session is made first when none is held; whatever the sign-in answers, the requests go.
    if (session.sessionCookieHeader()) return send();
    const std::optional<std::string> token = app_.supportFiles().mcpToken();
    if (token && !token->empty()) return session.attemptSessionExchange(*token, 0, [send](bool) mutable { send(); });
    const std::optional<std::string> email = session.adminAccountEmailForSignIn();
    const std::optional<std::string> password = session.adminPassword();
    if (email && password) return session.attemptResidentLogin(*email, *password, 0, [send](bool) mutable { send(); });
    logLine("[compact-auth] no admin credentials stored; cannot log in");
    session.noteAuthFailure("the app has no stored account credentials");
    send();
}

}  // namespace jev
