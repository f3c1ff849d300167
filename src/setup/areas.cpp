// The areas page and the creation of the knowledge areas in the runtime.
#include "setup/areas.h"

#include <array>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/escape.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/resident_session.h"
#include "app/support_files.h"
#include "setup/page_resources.h"
#include "setup/runtime_calls.h"
#include "setup/setup_wizard.h"

namespace jev {

namespace areas {

namespace {
constexpr std::array<const char*, 5> kPlaceholders = {"e.g. Work", "e.g. Writing", "e.g. People", "e.g. Health",
                                                      "e.g. Ideas"};
}  // namespace

std::string areaInputsHTML(const std::vector<std::string>& entered) {
    std::string html;
    for (std::size_t i = 0; i < kPlaceholders.size(); ++i) {
        if (i > 0) html += "\n";
        const std::string value = i < entered.size() ? escapeHTML(entered[i]) : std::string();
        html += "<input name=\"area" + std::to_string(i) + "\" value=\"" + value + "\" placeholder=\"" +
                kPlaceholders[i] + "\">";
    }
    return html;
}

std::string areasLead(const std::string& escapedName) {
    return "Name up to five areas " + escapedName +
           " should sort knowledge into. Leave them blank and everything goes to one default area, you can split it "
           "later.";
}

}  // namespace areas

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
    const std::string name = escapeHTML(app_.displayName());
    SetupShellPage page;
    page.page = SetupPage::areas;
    page.title = "Organise your memory.";
    page.eyebrow = "Areas";
    page.lead = areas::areasLead(name);
    page.body = setup_pages::resource("areas-body");
    setup_pages::fill(page.body, {{"__JEV_NAME__", name},
                                  {"__JEV_AREA_INPUTS__", areas::areaInputsHTML(session().enteredAreas)}});
    page.script = setup_pages::resource("areas-script");
    page.primaryTitle = "Continue";
    page.primaryURL = "jevdomo://sources";
    loadOnboardingHTML(page);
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
