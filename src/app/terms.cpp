// The terms gate: the runtime runs only under terms that the operator has accepted.
#include "app/terms.h"

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/files.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/text.h"
#include "platform/main_loop.h"

namespace fs = std::filesystem;

namespace jev {

namespace {

void replaceEvery(std::string& text, const std::string& placeholder, const std::string& value) {
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        at += value.size();
    }
}

}  // namespace

bool JevDomoApp::termsCurrentAccepted() const {
    const std::string& accepted = termsAcceptedVersion;
    if (accepted == termsVersion) return true;
    // Versions are dates written YYYY-MM-DD, so text order is date order.
    if (onboardingComplete && !accepted.empty()) return termsSetUpJevsNeed <= accepted && accepted <= termsVersion;
    return false;
}

void JevDomoApp::holdForTerms() {
    logLine("[terms] accepted " + (termsAcceptedVersion.empty() ? std::string("none") : termsAcceptedVersion) +
            ", this build ships " + termsVersion + "; holding Jev stopped");
    enterSetupMode();
    runtime().userInitiatedStop = true;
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

Json termsGatePayload(const std::optional<TermsChange>& change, const std::string& bodyTemplate,
                      const std::string& displayName, const std::string& termsVersion) {
    const std::string version = change ? change->version : termsVersion;
    const std::string what = change ? change->what : TermsTexts::kFallbackWhat;
    const std::string decline = change ? change->ifYouDecline : TermsTexts::kFallbackDecline;
    const std::string whyBlock = change ? "<p><b>Why.</b> " + escapeHTML(change->why) + "</p>" : "";
    const std::string scopeBlock = change ? std::string("<section class=\"terms-part\"><h2>") +
                                                TermsTexts::kScopeHeading + "</h2><p>" + escapeHTML(change->scope) +
                                                "</p></section>"
                                          : "";

    std::string body = bodyTemplate;
    replaceEvery(body, "__JEV_TERMS_WHAT__", escapeHTML(what));
    replaceEvery(body, "__JEV_TERMS_WHY_BLOCK__", whyBlock);
    replaceEvery(body, "__JEV_TERMS_SCOPE_BLOCK__", scopeBlock);
    replaceEvery(body, "__JEV_TERMS_DECLINE__", escapeHTML(decline));
    replaceEvery(body, "__JEV_TERMS_VERSION__", escapeHTML(version));

    std::string card = std::string("<div class=\"eyebrow\">") + TermsTexts::kEyebrowPrefix + escapeHTML(version) +
                       "</div><h1>" + TermsTexts::kHeadline + "</h1><p class=\"lead\">" + escapeHTML(displayName) +
                       TermsTexts::kLeadTail + "</p>";
    if (!isBlank(body)) card += "<div class=\"body\">" + body + "</div>";

    const std::string back = std::string("<a class=\"jev-btn secondary\" href=\"") + TermsTexts::kQuitLink + "\">" +
                             TermsTexts::kQuitTitle + "</a>";
    const std::string primary = std::string("<a class=\"jev-btn primary\" href=\"") + TermsTexts::kAcceptLink +
                                "\">" + TermsTexts::kAcceptTitle + "</a>";
    return Json{{"shellClass", "shell open-shell page-ready ob5"},
                {"scene", ""},
                {"card", card},
                {"back", back},
                {"primary", primary},
                {"wiring", ""},
                {"energy", 0.18}};
}

void JevDomoApp::showTermsGate() {
    if (!isMainThread()) {
        onMainWhileAlive([this] { showTermsGate(); });
        return;
    }
    setup().setCurrentSetupPage(TermsTexts::kPage);
    const auto change = termsChangeInfo(resourcesDir(), termsVersion);
    const std::string bodyTemplate = shell().bundledText("terms-change-body", "html").value_or("");
    std::string payload;
    try {
        payload = termsGatePayload(change, bodyTemplate, displayName(), termsVersion).dump();
    } catch (const Json::exception&) {
        payload = "{}";  // text that is not valid UTF-8 cannot be serialised
    }
    // Already on the main thread; the shell queues its own drawing there.
    setup().renderOnboarding(payload);
}

}  // namespace jev
