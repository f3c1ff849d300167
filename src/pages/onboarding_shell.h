#pragma once
// The one document every set-up page is drawn in. A page arrives as a small JSON payload of ready-made HTML
// fragments; a loaded shell redraws itself from it through window.jevRender, so the animated background keeps
// running from page to page; anything else (a runtime page, an error page, a fresh web view) gets the whole
// shell document with the payload baked in.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/features/page_models.h"

namespace jev::OnboardingShell {

// Asked of the page before each drawing; a loaded shell answers "function".
inline constexpr const char* kRenderProbeScript = "typeof window.jevRender";

// The payload as script text ("{}" when it cannot be serialised). Safe inside a <script> element.
std::string payloadText(const nlohmann::json& payload);

// The "onboarding-shell" resource with its four placeholders filled in this order: the "five-screens",
// "setup-fields" and "glimmer-sky" resources, then the payload text.
std::string document(const std::filesystem::path& resourcesDir, const std::string& payloadJSON);

// What to do with the web view for one drawing, given the page's answer to kRenderProbeScript (none when
// the evaluation failed or there was no answer).
struct RenderStep {
    bool rerender = false;  // true: evaluate `script`; false: load `document`
    std::string script;
    std::string document;
};
RenderStep renderStep(const std::filesystem::path& resourcesDir, const std::optional<std::string>& probeAnswer,
                      const std::string& payloadJSON, bool reveal);

// The first set-up page at its least: the product's name and a start button that leads on to
// jevdomo://welcome, on the first step of the set-up road.
nlohmann::json welcomePayload(const WelcomePage& page);

// The terms page. `bodyTemplate` is the "terms-change-body" resource (empty when unreadable). Every text of
// the description and the name are escaped; the blocks around them are our markup.
nlohmann::json termsGatePayload(const TermsGatePage& page, const std::string& bodyTemplate);

// The payload text of a set-up shell page (payloadText of the payloads above); the terms page reads its body
// template from `resourcesDir`.
std::string payloadFor(const std::filesystem::path& resourcesDir, const WelcomePage& page);
std::string payloadFor(const std::filesystem::path& resourcesDir, const TermsGatePage& page);

}  // namespace jev::OnboardingShell
