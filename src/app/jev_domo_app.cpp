// The composition root: the core's parts built in order, their hosts implemented over the services, and the
// forwarders that keep older callers working until they move to the parts.
#include "app/jev_domo_app.h"

#include <nlohmann/json.hpp>

#include "app/features/ask_api.h"
#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/page_models.h"
#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/features/updates_api.h"
#include "app/terms.h"
#include "app/uuid.h"
#include "platform/app_host.h"
#include "platform/main_loop.h"

namespace fs = std::filesystem;

namespace jev {

Features::Features() = default;
Features::Features(Features&&) noexcept = default;
Features& Features::operator=(Features&&) noexcept = default;
Features::~Features() = default;

// The hosts of the core's parts, each a few lines over the services and the other parts.
struct JevDomoApp::Hosts final : ApiClientHost, ResidentSessionHost, TermsGateHost, DesktopPresenceHost {
    explicit Hosts(JevDomoApp& app) : app(app) {}
    JevDomoApp& app;

    // ApiClientHost
    std::optional<std::string> sessionCookieHeader() const override { return app.session().sessionCookieHeader(); }
    void setSessionCookieHeader(std::optional<std::string> header) override {
        app.session().setSessionCookieHeader(std::move(header));
    }
    void startRuntimeForSetup(std::function<void()> then) override {
        app.setup().ensureRuntimeForSetup([then = std::move(then)](bool) { then(); });
    }
    void signInAgain(std::function<void()> then) override {
        app.session().ensureFreshResidentSession([then = std::move(then)](bool) { then(); });
    }
    // ResidentSessionHost
    std::string typedAdminEmail() const override { return app.setup().session().adminAccountEmail; }
    std::string typedAdminPassword() const override { return app.setup().session().adminAccountPassword; }
    // TermsGateHost
    void enterSetupMode() override { app.launch().enterSetupMode(); }
    void noteOperatorStop() override { app.runtime().noteOperatorStop(); }
    void setStatus(const std::string& text) override { app.shell().setStatus(text); }
    void showTermsPage(const TermsGatePage& page) override {
        app.setup().setCurrentSetupPage(TermsTexts::kPage);
        app.setup().renderOnboarding(page);
    }
    void stopServicesForTerms() override { app.runtime().stopServicesForTerms(); }
    std::string displayName() override { return app.displayName(); }
    // DesktopPresenceHost (displayName above)
    void notifyLoginItemNeedsApproval() override { app.runtime().notifyLoginItemNeedsApproval(); }
    bool resident() override { return app.shell().hasStatusItem(); }
    void comeForward() override { app.shell().comeForward(); }
    void evaluateInPage(const std::string& script) override { app.shell().evaluateInPage(script); }
};

JevDomoApp::JevDomoApp(Platform& platform, Scheduler& scheduler, Defaults& defaults)
    : platform_(platform), scheduler_(scheduler), defaults_(defaults) {
    hosts_ = std::make_unique<Hosts>(*this);
    supportFiles_ = std::make_unique<SupportFiles>();
    api_ = std::make_unique<ApiClient>(*supportFiles_, *hosts_);
    session_ = std::make_unique<ResidentSession>(*api_, *supportFiles_, scheduler_, *hosts_);
    terms_ = std::make_unique<TermsGate>(*supportFiles_, *hosts_);
    desktop_ = std::make_unique<DesktopPresence>(platform_, defaults_, scheduler_, *supportFiles_, *hosts_);
    launch_ = std::make_unique<Launch>(*this);
}

JevDomoApp::~JevDomoApp() = default;

void JevDomoApp::wire(Features features) {
    features_ = std::move(features);

    knownSurfaceIDs_ = {"codex", "claude-code", "cursor", "vscode", "gemini", "qwen",
                        "anythingllm", "codewhale", "antigravity", "opencode", "dsh"};
    for (const auto& id : features_.surfaces->registrySurfacesWithMcp()) knownSurfaceIDs_.push_back(id);

    // Initial values of the other groups that the launch and the set-up road rely on.
    SetupApi& s = *features_.setup;
    s.setAccount(seededEnv("JEV_DOMO_SEED_ACCOUNT_EMAIL"), seededEnv("JEV_DOMO_SEED_ACCOUNT_PASSWORD"));
    s.assignCurrentSetupPageQuietly("welcome");
    ModelsApi& m = *features_.models;
    std::string seededProvider = seededEnv("JEV_DOMO_SEED_PROVIDER");
    m.chooseProvider(seededProvider.empty() ? "jev" : seededProvider, seededEnv("JEV_DOMO_SEED_API_KEY"),
                     seededEnv("JEV_DOMO_SEED_BASE_URL"), seededEnv("JEV_DOMO_SEED_MODEL"));
    m.noteActiveModelProbe(uuidV4());
}

ShellApi& JevDomoApp::shell() { return *features_.shell; }
RuntimeApi& JevDomoApp::runtime() { return *features_.runtime; }
SurfacesApi& JevDomoApp::surfaces() { return *features_.surfaces; }
CaptureApi& JevDomoApp::capture() { return *features_.capture; }
SetupApi& JevDomoApp::setup() { return *features_.setup; }
ModelsApi& JevDomoApp::models() { return *features_.models; }
AskApi& JevDomoApp::ask() { return *features_.ask; }
UpdatesApi& JevDomoApp::updates() { return *features_.updates; }
ReportsApi& JevDomoApp::reports() { return *features_.reports; }
RestoreApi& JevDomoApp::restore() { return *features_.restore; }

void JevDomoApp::onMainWhileAlive(std::function<void()> fn) const { onMain(life_.guard(std::move(fn))); }

ProcessOutcome JevDomoApp::runProcessSync(const fs::path& executable, const std::vector<std::string>& arguments,
                                          double timeout) {
    return jev::runProcessSync(executable, arguments, timeout);
}

// ---- Forwarders -------------------------------------------------------------------------------------------------

fs::path JevDomoApp::applicationSupportURL() const { return supportFiles().applicationSupportURL(); }
fs::path JevDomoApp::operatorHomeURL() const { return supportFiles().operatorHomeURL(); }
std::optional<std::string> JevDomoApp::envValue(const std::string& key) const { return supportFiles().envValue(key); }
std::string JevDomoApp::domoRuntimeMode() const { return supportFiles().domoRuntimeMode(); }
std::string JevDomoApp::bundledAppVersion() const { return supportFiles().bundledAppVersion(); }
std::optional<fs::path> JevDomoApp::stateFileURL() const { return supportFiles().stateFileURL(); }
bool JevDomoApp::writeStateFilePrivately(const Json& object, const fs::path& to) {
    return supportFiles().writeStateFilePrivately(object, to);
}

std::string JevDomoApp::apiURL(const std::string& path) const { return api_->apiURL(path); }
std::string JevDomoApp::healthURL() const { return api_->healthURL(); }
std::optional<std::string> JevDomoApp::uiURL() const { return api_->uiURL(); }
void JevDomoApp::requestJSON(const std::string& path, const std::string& method, const Json& payload,
                             const std::optional<std::string>& bearer, double timeout, bool retried,
                             std::function<void(Result<Json>)> completion) {
    api().requestJSON(path, method, payload, bearer, timeout, retried, std::move(completion));
}
void JevDomoApp::checkHealth(std::function<void(bool)> completion) { api().checkHealth(std::move(completion)); }

std::optional<std::string> JevDomoApp::sessionCookieHeader() const { return session().sessionCookieHeader(); }
void JevDomoApp::setSessionCookieHeader(std::optional<std::string> header) {
    session().setSessionCookieHeader(std::move(header));
}
void JevDomoApp::ensureFreshResidentSession(std::function<void(bool)> report) {
    session().ensureFreshResidentSession(std::move(report));
}
void JevDomoApp::ensureFreshResidentSession(std::function<void()> completion) {
    session().ensureFreshResidentSession(std::move(completion));
}
void JevDomoApp::ensureResidentSession(bool force, std::function<void(bool)> report) {
    session().ensureResidentSession(force, std::move(report));
}
void JevDomoApp::ensureResidentSession(bool force, std::function<void()> completion) {
    session().ensureResidentSession(force, std::move(completion));
}
void JevDomoApp::attemptSessionExchange(const std::string& token, int attempt, std::function<void(bool)> report) {
    session().attemptSessionExchange(token, attempt, std::move(report));
}
void JevDomoApp::startPasswordLogin(std::function<void(bool)> report) { session().startPasswordLogin(std::move(report)); }
void JevDomoApp::attemptResidentLogin(const std::string& email, const std::string& password, int attempt,
                                      std::function<void(bool)> report) {
    session().attemptResidentLogin(email, password, attempt, std::move(report));
}
std::optional<std::string> JevDomoApp::adminPassword() { return session().adminPassword(); }
void JevDomoApp::installSessionAuthScript(WebView* webView) { session().installSessionAuthScript(webView); }
void JevDomoApp::injectSessionCookieIntoWebView(WebView* webView, std::function<void()> continuation) {
    session().injectSessionCookieIntoWebView(webView, std::move(continuation));
}

bool JevDomoApp::termsCurrentAccepted() const { return terms().termsCurrentAccepted(); }
bool JevDomoApp::heldForTerms() const { return terms().heldForTerms(); }
void JevDomoApp::holdForTerms() { terms().holdForTerms(); }
void JevDomoApp::showTermsGate() { terms().showTermsGate(); }

void JevDomoApp::applicationDidFinishLaunching() { launch().applicationDidFinishLaunching(); }
bool JevDomoApp::applicationShouldHandleReopen() { return launch().applicationShouldHandleReopen(); }
void JevDomoApp::enterSetupMode() { launch().enterSetupMode(); }
bool JevDomoApp::hasUnfinishedInstall() const { return launch().hasUnfinishedInstall(); }
std::optional<fs::path> JevDomoApp::jevAppIconImage() { return launch().jevAppIconImage(); }
MenuModel JevDomoApp::mainMenu() { return Launch::mainMenu(); }
bool JevDomoApp::rigGuardRefuses(const std::string& bundleIdentifier) { return Launch::rigGuardRefuses(bundleIdentifier); }
void JevDomoApp::continueLaunch() { launch().continueLaunch(); }
void JevDomoApp::enterResidentMode() { launch().enterResidentMode(); }
void JevDomoApp::startStatusPolling() { launch().startStatusPolling(); }
void JevDomoApp::attemptAutoRevive(bool canStartDocker) { launch().attemptAutoRevive(canStartDocker); }
void JevDomoApp::maybeOfferMigration() { launch().maybeOfferMigration(); }
fs::path JevDomoApp::migrationOfferedMarkerURL() const { return launch().migrationOfferedMarkerURL(); }
void JevDomoApp::landAfterStartup() { launch().landAfterStartup(); }
void JevDomoApp::scanEnvironmentAfterLaunchHealth() { launch().scanEnvironmentAfterLaunchHealth(); }
bool JevDomoApp::operatorStopMarkerPresent() const { return launch().operatorStopMarkerPresent(); }

void JevDomoApp::registerForLaunchAtLoginIfPossible() { desktop().registerForLaunchAtLoginIfPossible(); }
void JevDomoApp::startMirroringCarriedPreferences() { desktop().startMirroringCarriedPreferences(); }
void JevDomoApp::loginItemLog(const std::string& message) { desktop().loginItemLog(message); }
std::string JevDomoApp::statusName(const LoginItemState& state) { return DesktopPresence::statusName(state); }
void JevDomoApp::writeCarriedPreferences() { desktop().writeCarriedPreferences(); }
void JevDomoApp::applyDockIconPreference() { desktop().applyDockIconPreference(); }
void JevDomoApp::windowDidResignKey() { desktop().windowDidResignKey(); }
void JevDomoApp::holdAwakeForWork(JevState jevState) { desktop().holdAwakeForWork(jevState); }

}  // namespace jev
