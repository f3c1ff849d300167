#include "setup/introduce.h"

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/features/shell_api.h"
#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/text.h"
#include "pages/onboarding_shell.h"
#include "pages/page_assembly.h"
#include "platform/defaults.h"
#include "setup/names_of_record.h"
#include "setup/setup_wizard.h"

namespace jev {

namespace introduce {
namespace {

std::string clean(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return "";
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? trimWhitespaceAndNewlines(it->get<std::string>()) : "";
}

}  // namespace

Entries entriesOf(const nlohmann::json& body) {
    Entries e{clean(body, "operatorName"), clean(body, "jevName"), clean(body, "adminEmail"), clean(body, "adminPassword")};
    if (e.jevName.empty()) e.jevName = "Jev";
    return e;
}

std::optional<std::string> firstProblem(const Entries& e, bool termsAccepted, const std::string& displayName) {
    if (e.operatorName.empty()) return "Add your name so " + displayName + " knows who it's talking to.";
    if (characterCount(e.operatorName) > 80) return std::string("That name's a little long. Keep it under 80 characters.");
    if (characterCount(e.jevName) > 10) return std::string("Keep the Jev name to 10 characters or fewer.");
    if (!names_of_record::looksLikeEmail(e.adminEmail))
        return "Add the email address you want to use when signing into " + displayName + ".";
    if (characterCount(e.adminPassword) < 8) return std::string("Choose a Jev password with at least 8 characters.");
    if (!termsAccepted) return std::string("Please agree to the Jev terms to continue.");
    return std::nullopt;
}

}  // namespace introduce

void SetupWizard::introduceSubmitted(const Json& body) {
    const introduce::Entries entries = introduce::entriesOf(body);
    const auto terms = body.is_object() ? body.find("termsAccepted") : body.end();
    const bool termsAccepted = body.is_object() && terms != body.end() && terms->is_boolean() && terms->get<bool>();
    // Once the runtime holds the account its password is the one it was set up with: the field shows as set,
    // its rule is passed over, and nothing typed there is kept.
    const bool installed = app_.supportFiles().tokenSaved();
    introduce::Entries checked = entries;
    if (installed) checked.adminPassword = std::string(8, '*');
    const auto problem = introduce::firstProblem(checked, termsAccepted, app_.displayName());
    if (!installed) {
        changeSession([&](SetupSession& s) {
            s.operatorName = entries.operatorName;
            s.jevName = entries.jevName;
            s.adminAccountEmail = entries.adminEmail;
            s.adminAccountPassword = entries.adminPassword;
        });
    } else if (!problem) {
        // The names and the address go through their owners, so that the runtime, .env and the state file
        // follow, and the next name of record does not undo them.
        if (entries.jevName != session().jevName) {
            app_.api().requestJSON("/jev-config", "PATCH", Json{{"display_name", entries.jevName}}, std::nullopt, 20.0,
                                   false, [](Result<Json> reply) {
                                       if (!reply.ok()) logLine("[rename] the runtime kept its name: " + reply.error().message);
                                   });
            adoptRenamedJev(entries.jevName);
        }
        adoptRenamedOperator(entries.operatorName);
        adoptAccountEmail(entries.adminEmail);
    }
    if (problem) {
        loadIntroducePage(*problem);
        return;
    }
    if (!personaChoice()) setPersonaChoice(false);
    if (!app_.terms().termsCurrentAccepted()) {
        app_.terms().recordAcceptance(app_.terms().version(), iso8601(app_.scheduler().now()));
        app_.updateStateFile(Json{{"terms_accepted_version", app_.terms().acceptedVersion()},
                                  {"terms_accepted_at", app_.terms().acceptedAt()}});
    }
    continueFromIntroduce();
}

void SetupWizard::continueFromIntroduce() {
    if (app_.supportFiles().tokenSaved()) {
        loadUseWithPage("");
    } else if (app_.shell().busy()) {
        loadGettingReadyPage();
    } else {
        app_.defaults().setBool("jevUseWithInstallReady", false);
        startJev();
    }
}

}  // namespace jev
