#pragma once
// The one document every set-up page is drawn in. A page arrives as a small JSON payload of ready-made HTML
// fragments; a loaded shell redraws itself from it through window.jevRender, so the animated background keeps
// running from page to page; anything else (a runtime page, an error page, a fresh web view) gets the whole
// shell document with the payload baked in.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/features/page_models.h"
#include "app/features/setup_page.h"

namespace jev {
class Scheduler;
class WebView;
}  // namespace jev

namespace jev::OnboardingShell {

// Asked of the page before each drawing; a loaded shell answers "function".
inline constexpr const char* kRenderProbeScript = "typeof window.jevRender";

// What the shell reads of the application besides the page itself.
struct ShellContext {
    std::string currentSetupPage;  // the page id last assigned
    bool restorePending = false;   // a backup waits to be restored: the restore road is shown
    std::string displayName;       // the assistant's name as texts use it (plain)
    std::string siteHost;          // the product web site's host, shown under the welcome page
    std::filesystem::path resourcesDir;  // where the "home-orb" fragment is read from
};

// The payload of one page: shellClass, scene, card, back, primary, wiring, energy, then the home fields.
nlohmann::json onboardingPayload(const SetupShellPage& page, const ShellContext& context);

// The payload as script text ("{}" when it cannot be serialised). Safe inside a <script> element.
std::string payloadText(const nlohmann::json& payload);

// The message box of a page ("" for an empty message); the message is escaped here.
std::string onboardingMessageHTML(const std::string& message);

// The shared field-validation script that page scripts take in place of __JEV_ONBOARDING_VALIDATE_JS__.
const std::string& validationScript();
inline constexpr const char* kValidationPlaceholder = "__JEV_ONBOARDING_VALIDATE_JS__";

// The "onboarding-shell" resource with its five placeholders filled in this order: the "five-screens",
// "setup-fields", "ready-fragments" and "glimmer-sky" resources, then the payload, written by payloadText (the
// one way a payload enters the document, so that no text in it can leave its script).
std::string document(const std::filesystem::path& resourcesDir, const nlohmann::json& payload);

// What to do with the web view for one drawing, given the page's answer to kRenderProbeScript (none when
// the evaluation failed or there was no answer).
struct RenderStep {
    bool rerender = false;  // true: evaluate `script`; false: load `document`
    std::string script;
    std::string document;
};
// The payload enters the script and the document through payloadText.
RenderStep renderStep(const std::filesystem::path& resourcesDir, const std::optional<std::string>& probeAnswer,
                      const nlohmann::json& payload, bool reveal);

// ---- Films before a page change ----
// Holds one continuation and runs it at most once, however often run() is called.
class FilmAsideOnce {
public:
    explicit FilmAsideOnce(std::function<void()> then) : then_(std::move(then)) {}
    void run();

private:
    std::function<void()> then_;
};

// Asked of the page to close a film playing full screen (WebKitGTK has no call that closes media
// presentations, so the page leaves full screen itself); it resolves once nothing is full screen.
extern const char* const kLeaveFullScreenScript;
inline constexpr double kFilmAsideFallbackSeconds = 1.0;

// Runs `then` once any full-screen film is closed: at once without a web view; otherwise when the page has
// left full screen or after kFilmAsideFallbackSeconds, whichever comes first.
void stepFilmAside(WebView* view, Scheduler& scheduler, std::function<void()> then);

// ---- Pages drawn through the shell ----
// The first set-up page at its least: the product's name and a start button that leads on to jevdomo://welcome.
SetupShellPage welcomeShellPage(const WelcomePage& page);
// The terms page, off the set-up road. `bodyTemplate` is the "terms-change-body" resource.
SetupShellPage termsGateShellPage(const TermsGatePage& page, const std::string& bodyTemplate);
// Their payloads as the shell draws them on the set-up road's first step (the welcome page) or off the road.
nlohmann::json welcomePayload(const WelcomePage& page);
nlohmann::json termsGatePayload(const TermsGatePage& page, const std::string& bodyTemplate);
std::string payloadFor(const std::filesystem::path& resourcesDir, const WelcomePage& page);
std::string payloadFor(const std::filesystem::path& resourcesDir, const TermsGatePage& page);

}  // namespace jev::OnboardingShell
