#include "setup/road/introduce_step.h"

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "setup/introduce.h"
#include "setup/road/setup_road.h"
#include "setup/setup_host.h"

namespace jev {

void IntroduceStep::introduceSubmitted(const Json& body) {
    const introduce::Entries entries = introduce::entriesOf(body);
    const auto terms = body.is_object() ? body.find("termsAccepted") : body.end();
    const bool termsAccepted = body.is_object() && terms != body.end() && terms->is_boolean() && terms->get<bool>();
    // Once the runtime holds the account its password is the one it was set up with: the field shows as set,
    // its rule is passed over, and nothing typed there is kept.
    const bool installed = host_.tokenSaved();
    introduce::Entries checked = entries;
    if (installed) checked.adminPassword = std::string(8, '*');
    const auto problem = introduce::firstProblem(checked, termsAccepted, host_.displayName());
    if (!installed) {
        wizard_.changeSetupSession([&](SetupSession& s) {
            s.operatorName = entries.operatorName;
            s.jevName = entries.jevName;
            s.adminAccountEmail = entries.adminEmail;
            s.adminAccountPassword = entries.adminPassword;
        });
    } else if (!problem) {
        // The names and the address go through their owners, so that the runtime, .env and the state file
        // follow, and the next name of record does not undo them.
        if (entries.jevName != road_.session().jevName) {
            host_.requestJSON("/jev-config", "PATCH", Json{{"display_name", entries.jevName}}, 20.0, [](Result<Json> reply) {
                if (!reply.ok()) logLine("[rename] the runtime kept its name: " + reply.error().message);
            });
            road_.adoptRenamedJev(entries.jevName);
        }
        road_.adoptRenamedOperator(entries.operatorName);
        road_.adoptAccountEmail(entries.adminEmail);
    }
    if (problem) {
        road_.loadIntroducePage(*problem);
        return;
    }
    if (!road_.personaChoice()) road_.setPersonaChoice(false);
    if (!host_.termsAccepted()) host_.recordTermsAccepted();
    road_.continueFromIntroduce();
}

void IntroduceStep::continueFromIntroduce() {
    if (host_.tokenSaved()) {
        road_.loadUseWithPage("");
    } else if (host_.shellBusy()) {
        road_.loadGettingReadyPage();
    } else {
        host_.defaults().setBool("jevUseWithInstallReady", false);
        road_.startJev();
    }
}

}  // namespace jev
