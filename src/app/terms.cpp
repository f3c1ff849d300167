// The terms gate: the runtime runs only under terms that the operator has accepted.
#include "app/terms.h"

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/page_models.h"
#include "app/features/shell_api.h"
#include "app/files.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/text.h"
#include "platform/main_loop.h"

namespace fs = std::filesystem;

namespace jev {

bool JevDomoApp::termsCurrentAccepted() const {
    const std::string& accepted = termsAcceptedVersion;
    if (accepted == termsVersion) return true;
    // Versions are dates written YYYY-MM-DD, so text order is date order.
    if (onboardingComplete && !accepted.empty()) return termsSetUpJevsNeed <= accepted && accepted <= termsVersion;
    return false;
}

bool JevDomoApp::heldForTerms() const { return mcpToken.has_value() && onboardingComplete && !termsCurrentAccepted(); }

void JevDomoApp::holdForTerms() {
    logLine("[terms] accepted " + (termsAcceptedVersion.empty() ? std::string("none") : termsAcceptedVersion) +
            ", this build ships " + termsVersion + "; holding Jev stopped");
    enterSetupMode();
    runtime().noteOperatorStop();
    shell().setStatus("Waiting for the terms");
    showTermsGate();
    runtime().stopServicesForTerms();
}

std::optional<TermsChange> parseTermsChange(std::string_view text, const std::string& termsVersion) {
    Json object = Json::parse(text, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    std::string fields[5];
    const char* keys[5] = {"version", "what", "why", "scope", "if_you_decline"};
    for (int i = 0; i < 5; ++i) {
        auto it = object.find(keys[i]);
        if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
        fields[i] = it->get<std::string>();
    }
    // A description left over from another build is ignored.
    if (fields[0] != termsVersion) return std::nullopt;
    return TermsChange{fields[0], fields[1], fields[2], fields[3], fields[4]};
}

std::optional<TermsChange> termsChangeInfo(const fs::path& resourcesDir, const std::string& termsVersion) {
    auto text = readFile(resourcesDir / "TERMS-CHANGE.json");
    if (!text) return std::nullopt;
    return parseTermsChange(*text, termsVersion);
}

void JevDomoApp::showTermsGate() {
    if (!isMainThread()) {
        onMainWhileAlive([this] { showTermsGate(); });
        return;
    }
    setup().setCurrentSetupPage(TermsTexts::kPage);
    TermsGatePage page{termsChangeInfo(resourcesDir(), termsVersion), displayName(), termsVersion};
    setup().renderOnboarding(page);
}

}  // namespace jev
