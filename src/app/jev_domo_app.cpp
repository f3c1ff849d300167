// The composition root: the core's parts built in order and their hosts implemented over the services.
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

std::string JevDomoApp::onboardingSurfaceOutcomeFallbackKey() { return SetupKeys::kSurfaceOutcomeFallback; }

// The special members are defined here because the header only forward-declares the feature
// interfaces, and unique_ptr needs their complete types to destroy them.
Features::Features() = default;
Features::Features(Features&&) noexcept = default;
Features& Features::operator=(Features&&) noexcept = default;
Features::~Features() = default;

// The hosts of the core's parts, each a few lines over the services and the other parts.
struct JevDomoApp::Hosts final : ApiClientHost, ResidentSessionHost, TermsGateHost, DesktopPresenceHost {
    // Keeps only a reference, so this object can be built before any part exists. Each callback
    // looks its target up when called; those that go to a feature need wire() to have run.
    explicit Hosts(JevDomoApp& app) : app(app) {}
    JevDomoApp& app;

    // ApiClientHost
    std::optional<std::string> sessionCookieHeader() const override { return app.session().sessionCookieHeader(); }
    void setSessionCookieHeader(std::optional<std::string> header) override {
        app.session().setSessionCookieHeader(std::move(header));
    }
    // The Boolean answer is dropped here and in signInAgain: then() runs for true and false alike,
    // so the continuation must not assume that the runtime started or the sign-in succeeded.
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
    // Makes the terms page the current set-up page first, so that the set-up state already names
    // it when the shell draws it.
    void showTermsPage(const TermsGatePage& page) override {
        app.setup().setCurrentSetupPage(TermsTexts::kPage);
        app.shell().showPage(page);
    }
    void stopServicesForTerms() override { app.runtime().stopServicesForTerms(); }
    // One override serves both host interfaces that ask for the name.
    std::string displayName() override { return app.displayName(); }
    // DesktopPresenceHost (displayName above)
    void notifyLoginItemNeedsApproval() override { app.runtime().notifyLoginItemNeedsApproval(); }
    // Residency is read off the status item, which Launch::enterSetupMode removes, so the answer
    // is false in set-up mode.
    bool resident() override { return app.shell().hasStatusItem(); }
    void comeForward() override { app.shell().comeForward(); }
    void evaluateInPage(const std::string& script) override { app.shell().evaluateInPage(script); }
};

// Stores references to the platform, scheduler and defaults, which must outlive this object.
// features_ stays empty until wire().
JevDomoApp::JevDomoApp(Platform& platform, Scheduler& scheduler, Defaults& defaults)
    : platform_(platform), scheduler_(scheduler), defaults_(defaults) {
    // Each line dereferences pointers filled by the lines above it, so moving a part above one of
    // its arguments would dereference null. Destruction does not mirror this order; it follows the
    // member declarations in the header.
    hosts_ = std::make_unique<Hosts>(*this);
    supportFiles_ = std::make_unique<SupportFiles>();
    api_ = std::make_unique<ApiClient>(*supportFiles_, *hosts_);
    session_ = std::make_unique<ResidentSession>(*api_, *supportFiles_, scheduler_, *hosts_);
    terms_ = std::make_unique<TermsGate>(*supportFiles_, *hosts_);
    desktop_ = std::make_unique<DesktopPresence>(platform_, defaults_, scheduler_, *supportFiles_, *hosts_);
    launch_ = std::make_unique<Launch>(*this);
}

// The pointer is tested because an object destroyed without wire() has no surfaces service.
JevDomoApp::~JevDomoApp() {
    // Surface work runs on a thread of its own and reads the other services: it stops before any of them goes.
    if (features_.surfaces) features_.surfaces->stopBackgroundWork();
}

void JevDomoApp::wire(Features features) {
    // Must come first: everything below reaches the services through features_.
    features_ = std::move(features);

    // Assigning replaces the earlier list, so the fixed identifiers come first and the registry's
    // follow in their own order. An identifier present in both is listed twice.
    knownSurfaceIDs_ = {"codex", "claude-code", "cursor", "vscode", "gemini", "qwen",
                        "anythingllm", "codewhale", "antigravity", "opencode", "dsh"};
    for (const auto& id : features_.surfaces->registrySurfacesWithMcp()) knownSurfaceIDs_.push_back(id);

    // Initial values of the other groups that the launch and the set-up road rely on.
    SetupApi& s = *features_.setup;
    // seededEnv gives empty text for an unset variable, so a start without seeds sets an empty
    // e-mail address and password.
    s.setAccount(seededEnv("JEV_DOMO_SEED_ACCOUNT_EMAIL"), seededEnv("JEV_DOMO_SEED_ACCOUNT_PASSWORD"));
    s.assignCurrentSetupPageQuietly("welcome");
    ModelsApi& m = *features_.models;
    std::string seededProvider = seededEnv("JEV_DOMO_SEED_PROVIDER");
    // Only the provider has a fallback. With no seeds the call is ("jev", "", "", ""); a seeded
    // model without a seeded provider is applied to "jev".
    m.chooseProvider(seededProvider.empty() ? "jev" : seededProvider, seededEnv("JEV_DOMO_SEED_API_KEY"),
                     seededEnv("JEV_DOMO_SEED_BASE_URL"), seededEnv("JEV_DOMO_SEED_MODEL"));
    m.noteActiveModelProbe(uuidV4());
}

// This accessor and the ones below dereference without a check, so they may be called only after
// wire() has handed over every service.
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

// The guard wraps fn before it is queued, so life is judged when the main thread reaches the task
// and not when it was posted.
void JevDomoApp::onMainWhileAlive(std::function<void()> fn) const { onMain(life_.guard(std::move(fn))); }

ProcessOutcome JevDomoApp::runProcessSync(const fs::path& executable, const std::vector<std::string>& arguments,
                                          double timeout) {
    // The jev:: prefix is needed: the bare name would find this member first and call itself
    // without end.
    return jev::runProcessSync(executable, arguments, timeout);
}

}  // namespace jev
