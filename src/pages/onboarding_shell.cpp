#include "pages/onboarding_shell.h"

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/text.h"
#include "app/terms.h"
#include "pages/page_assembly.h"
#include "pages/pages.h"

namespace jev::OnboardingShell {

std::string payloadText(const nlohmann::json& payload) {
    try {
        const std::string text = jsonForScript(payload);
        return isValidUtf8(text) ? text : "{}";
    } catch (const std::exception&) {
        return "{}";
    }
}

std::string document(const std::filesystem::path& resourcesDir, const std::string& payloadJSON) {
    std::string page = PageAssembly::bundledText(resourcesDir, "onboarding-shell", "html");
    PageAssembly::replaceAll(page, "__JEV_FIVE_SCREENS_CSS__",
                             PageAssembly::bundledText(resourcesDir, "five-screens", "html"));
    PageAssembly::replaceAll(page, "__JEV_SETUP_FIELDS__",
                             PageAssembly::bundledText(resourcesDir, "setup-fields", "html"));
    PageAssembly::replaceAll(page, "__JEV_GLIMMER_SKY__",
                             PageAssembly::bundledText(resourcesDir, "glimmer-sky", "html"));
    PageAssembly::replaceAll(page, "__JEV_BOOT_PAYLOAD__", payloadJSON);
    return page;
}

RenderStep renderStep(const std::filesystem::path& resourcesDir, const std::optional<std::string>& probeAnswer,
                      const std::string& payloadJSON, bool reveal) {
    RenderStep step;
    if (probeAnswer && *probeAnswer == "function") {
        step.rerender = true;
        if (reveal) step.script = "document.getElementById('card').removeAttribute('data-ready');";
        step.script += "window.jevRender(" + payloadJSON + ");";
        return step;
    }
    step.document = document(resourcesDir, payloadJSON);
    return step;
}

nlohmann::json welcomePayload(const WelcomePage& page) {
    const std::string name = escapeHTML(page.displayName);
    const char* const labels[] = {"Welcome", nullptr, "Getting ready", nullptr, "Your model",
                                  "Recovery key", "Getting to know you", "Hello"};
    std::string scene;
    for (int i = 0; i < 8; ++i) {
        std::string label = i == 1 ? "About you" : i == 3 ? "Use " + name + " with" : labels[i];
        if (i > 0) scene += "\n";
        scene += std::string("<span class=\"scene ") + (i == 0 ? "active" : "") + "\" data-step=\"" +
                 std::to_string(i) + "\">" + label + "</span>";
    }
    const std::string body =
        "<div class=\"welcome-hero\">"
        "<svg class=\"welcome-mark\" viewBox=\"0 0 100 100\" fill=\"currentColor\" aria-hidden=\"true\">"
        "<g stroke=\"currentColor\" stroke-width=\"3.4\" stroke-linecap=\"round\">"
        "<line x1=\"49\" y1=\"52\" x2=\"77\" y2=\"31\"/><line x1=\"49\" y1=\"52\" x2=\"22\" y2=\"62\"/>"
        "<line x1=\"49\" y1=\"52\" x2=\"62\" y2=\"80\"/></g><circle cx=\"49\" cy=\"52\" r=\"12\"/>"
        "<circle cx=\"77\" cy=\"31\" r=\"7.43\"/><circle cx=\"22\" cy=\"62\" r=\"6.08\"/>"
        "<circle cx=\"62\" cy=\"80\" r=\"5.4\"/></svg>"
        "<div class=\"wordmark\">" + name + "</div>"
        "</div>";
    nlohmann::json payload;
    payload["shellClass"] = "shell open-shell page-welcome ob5";
    payload["scene"] = scene;
    payload["card"] = "<div class=\"eyebrow\"></div><h1></h1><div class=\"body\">" + body + "</div>";
    payload["back"] = Pages::actionHTML({page.siteHost, "jevdomo://site", ActionStyle::siteLink});
    payload["primary"] = Pages::actionHTML({"Get started", "jevdomo://welcome", ActionStyle::primary});
    payload["wiring"] = "";
    payload["energy"] = 0.18;
    return payload;
}

nlohmann::json termsGatePayload(const TermsGatePage& page, const std::string& bodyTemplate) {
    const std::optional<TermsChange>& change = page.change;
    const std::string& termsVersion = page.termsVersion;
    const std::string version = change ? change->version : termsVersion;
    const std::string what = change ? change->what : TermsTexts::kFallbackWhat;
    const std::string decline = change ? change->ifYouDecline : TermsTexts::kFallbackDecline;
    const std::string whyBlock = change ? "<p><b>Why.</b> " + escapeHTML(change->why) + "</p>" : "";
    const std::string scopeBlock = change ? std::string("<section class=\"terms-part\"><h2>") +
                                                TermsTexts::kScopeHeading + "</h2><p>" + escapeHTML(change->scope) +
                                                "</p></section>"
                                          : "";

    std::string body = bodyTemplate;
    PageAssembly::replaceAll(body, "__JEV_TERMS_WHAT__", escapeHTML(what));
    PageAssembly::replaceAll(body, "__JEV_TERMS_WHY_BLOCK__", whyBlock);
    PageAssembly::replaceAll(body, "__JEV_TERMS_SCOPE_BLOCK__", scopeBlock);
    PageAssembly::replaceAll(body, "__JEV_TERMS_DECLINE__", escapeHTML(decline));
    PageAssembly::replaceAll(body, "__JEV_TERMS_VERSION__", escapeHTML(version));

    std::string card = std::string("<div class=\"eyebrow\">") + TermsTexts::kEyebrowPrefix + escapeHTML(version) +
                       "</div><h1>" + TermsTexts::kHeadline + "</h1><p class=\"lead\">" + escapeHTML(page.displayName) +
                       TermsTexts::kLeadTail + "</p>";
    if (!isBlank(body)) card += "<div class=\"body\">" + body + "</div>";

    const std::string back = Pages::actionHTML({TermsTexts::kQuitTitle, TermsTexts::kQuitLink, ActionStyle::secondary});
    const std::string primary =
        Pages::actionHTML({TermsTexts::kAcceptTitle, TermsTexts::kAcceptLink, ActionStyle::primary});
    return nlohmann::json{{"shellClass", "shell open-shell page-ready ob5"},
                {"scene", ""},
                {"card", card},
                {"back", back},
                {"primary", primary},
                {"wiring", ""},
                {"energy", 0.18}};
}

std::string payloadFor(const std::filesystem::path&, const WelcomePage& page) {
    return payloadText(welcomePayload(page));
}

std::string payloadFor(const std::filesystem::path& resourcesDir, const TermsGatePage& page) {
    return payloadText(termsGatePayload(page, PageAssembly::bundledText(resourcesDir, "terms-change-body", "html")));
}

}  // namespace jev::OnboardingShell
