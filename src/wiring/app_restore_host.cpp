/*
 * Carries out what the restore service asks for by translating it into calls on the application's
 * services. Restore pages are rendered from their view structs and loaded through the set-up
 * shell, while identity, account, tool and model choices are read from and written back to the
 * live set-up session and models service. Results of the session, API and runtime calls are
 * brought back through the application's onMainWhileAlive before the restore service hears of
 * them. The host holds only a reference to the application, and a few values that must outlast the
 * session go to the defaults or the state file.
 */
#include "wiring/app_restore_host.h"

#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/support_files.h"
#include "app/terms_gate.h"
#include "app/iso_time.h"
#include "pages/restore/restore_pages.h"
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/file_panels.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "restore/restore_service.h"
#include "shell/jev_stamps.h"
#include "surfaces/surfaces_apply.h"
#include "surfaces/tool_names.h"

namespace fs = std::filesystem;

namespace jev {

namespace {
// A base class rather than a member of WiredRestore: bases are built in listed order, so the host
// already exists when the RestoreService constructor receives it, and it is destroyed after the
// service that uses it.
struct RestoreHostHolder {
    explicit RestoreHostHolder(JevDomoApp& app) : host(app) {}
    AppRestoreHost host;
};
// The service together with its host, made first and gone last.
class WiredRestore final : private RestoreHostHolder, public RestoreService {
public:
    explicit WiredRestore(JevDomoApp& app) : RestoreHostHolder(app), RestoreService(host) {}
};
}  // namespace

std::unique_ptr<RestoreApi> makeWiredRestore(JevDomoApp& app) { return std::make_unique<WiredRestore>(app); }

fs::path AppRestoreHost::applicationSupportURL() { return app_.supportFiles().applicationSupportURL(); }
fs::path AppRestoreHost::operatorHome() { return app_.supportFiles().operatorHomeURL(); }
std::optional<std::string> AppRestoreHost::envValue(const std::string& key) { return app_.supportFiles().envValue(key); }
std::optional<fs::path> AppRestoreHost::deployDir() { return app_.supportFiles().deployDir(); }
std::string AppRestoreHost::jevName() { return app_.setup().session().jevName; }
ProcessRunner& AppRestoreHost::processRunner() { return systemProcessRunner(); }
void AppRestoreHost::runOffMain(std::function<void()> work) { runOnOwnThread(std::move(work)); }
void AppRestoreHost::onMainWhileAlive(std::function<void()> fn) { app_.onMainWhileAlive(std::move(fn)); }

void AppRestoreHost::showAlert(const std::string& title, const std::string& text) {
    AlertSpec spec;
    spec.title = title;
    spec.text = text;
    spec.style = AlertStyle::warning;
    // Nothing waits on the answer: the call only shows the warning, and the restore flow goes on
    // without it.
    app_.platform().alerts->show(spec, [](const AlertAnswer&) {});
}

void AppRestoreHost::chooseBackupFile(const std::string& title, const std::string& message,
                                      std::function<void(const std::vector<fs::path>&)> chosen) {
    FilePanelSpec spec;
    spec.title = title;
    spec.message = message;
    // The same choice is given twice, as name patterns and as MIME types. A name such as
    // backup.tar.gz matches through its last extension. Nothing here looks inside the chosen file.
    spec.filters = {{"Backups (.zip, .gz)", {"*.zip", "*.gz"}, {"application/zip", "application/gzip"}}};
    app_.platform().filePanels->openFiles(spec, std::move(chosen));
}

void AppRestoreHost::setStatus(const std::string& text) { app_.shell().setStatus(text); }
void AppRestoreHost::setCurrentSetupPage(const std::string& page) { app_.setup().setCurrentSetupPage(page); }
void AppRestoreHost::showPreviewPage(const RestorePreviewView& view) {
    app_.setup().loadOnboardingHTML(Pages::restorePreviewPage(view));
}
void AppRestoreHost::showBackupPage(const RestoreBackupView& view) {
    app_.setup().loadOnboardingHTML(Pages::restoreBackupPage(view));
}
void AppRestoreHost::showPasswordPage(const RestorePasswordView& view) {
    app_.setup().loadOnboardingHTML(Pages::restorePasswordPage(view));
}
void AppRestoreHost::loadWelcomePage() { app_.setup().loadWelcomePage(""); }
void AppRestoreHost::loadJevWelcomePage() { app_.setup().loadJevWelcomePage(); }
void AppRestoreHost::showSettingsBackups() { app_.shell().showCompactWindow("backups", std::nullopt); }
std::optional<std::string> AppRestoreHost::friendlyStamp(const std::string& isoText) {
    return JevStamps::friendly(isoText, std::chrono::system_clock::now());
}
// restoredMemoryCount() reads this same key back, so the two spellings must stay equal. Being in
// the defaults, the count does not depend on the set-up session.
void AppRestoreHost::setRestoredMemoryCount(std::int64_t count) { app_.defaults().setInteger("jevRestoredMemoryCount", count); }
// The provider key is left out on purpose of this struct's shape: ModelSettings has provider,
// address and model only, in that order, and setModelSettings() supplies the key again from the
// current choice.
RestoreHost::ModelSettings AppRestoreHost::modelSettings() {
    const auto& c = app_.models().choice();
    return {c.provider, c.providerBaseURL, c.chosenModel};
}
void AppRestoreHost::setModelSettings(const ModelSettings& settings) {
    // chooseProvider() takes the whole choice at once, so the key now held is passed along with
    // the new values. Passing an empty one here would act as clearProviderKey() does.
    app_.models().chooseProvider(settings.provider, app_.models().choice().providerKey, settings.baseURL, settings.model);
}

// The values are matched to the Identity fields by position, so a change in the order of that
// struct has to be followed here. An unset persona becomes an empty string, which setIdentity()
// turns back into an unset one.
RestoreHost::Identity AppRestoreHost::identity() {
    const auto& s = app_.setup().session();
    return {s.jevName,          s.operatorName,      s.operatorAbout, s.operatorPersona.value_or(""),
            s.operatorPersonaAlso, s.adminAccountEmail, app_.models().choice().provider};
}
// Writes an identity back in three parts: the names and persona, the account email, and the
// provider. The last two are touched only when they differ from what is held, so writing back what
// identity() returned leaves the account and the model choice alone.
void AppRestoreHost::setIdentity(const Identity& id) {
    SetupIdentity next;
    next.jevName = id.jevName;
    next.operatorName = id.operatorName;
    next.operatorAbout = id.operatorAbout;
    // An empty persona leaves the optional unset, so the session does not end up holding an empty
    // string as if it were an answer.
    if (!id.operatorPersona.empty()) next.operatorPersona = id.operatorPersona;
    next.operatorPersonaAlso = id.operatorPersonaAlso;
    app_.setup().setIdentity(next);
    const auto& session = app_.setup().session();
    // setAccount() takes email and password together, so the password already typed is passed
    // along with the new email.
    if (session.adminAccountEmail != id.adminEmail) app_.setup().setAccount(id.adminEmail, session.adminAccountPassword);
    const auto& choice = app_.models().choice();
    // Only the provider changes. The key, address and model are those of the present choice,
    // carried over as they stand.
    if (choice.provider != id.provider)
        app_.models().chooseProvider(id.provider, choice.providerKey, choice.providerBaseURL, choice.chosenModel);
}
void AppRestoreHost::setAccount(const std::string& email, const std::string& password) { app_.setup().setAccount(email, password); }
bool AppRestoreHost::termsCurrentAccepted() { return app_.terms().termsCurrentAccepted(); }
bool AppRestoreHost::termsBoxChecked() { return app_.setup().introduceTermsChecked() == "checked"; }
// The acceptance goes to the terms gate first, and the state file is then filled from what the
// gate reports. In the other order the file would get the previous version and time.
void AppRestoreHost::recordTermsAccepted() {
    TermsGate& terms = app_.terms();
    terms.recordAcceptance(terms.version(), iso8601Now());
    app_.updateStateFile(nlohmann::json{{"terms_accepted_version", terms.acceptedVersion()}, {"terms_accepted_at", terms.acceptedAt()}});
}
void AppRestoreHost::showAccountPage(const RestoreAccountView& view) {
    app_.setup().loadOnboardingHTML(Pages::restoreAccountPage(view));
}
void AppRestoreHost::loadApiKeyPage() { app_.setup().loadApiKeyPage("", false); }

void AppRestoreHost::setBusy(bool busy) { app_.shell().setBusy(busy); }
void AppRestoreHost::loadInstallingPage() { app_.setup().loadInstallingPage(); }
// The caller's report is run through onMainWhileAlive, not directly from the session's callback.
// The callback captures the application, not this host, so it does not depend on the host's
// address.
void AppRestoreHost::ensureResidentSession(std::function<void(bool)> report) {
    JevDomoApp& app = app_;
    app_.session().ensureResidentSession(true, [&app, report = std::move(report)](bool ok) {
        app.onMainWhileAlive([report, ok] { report(ok); });
    });
}
std::optional<std::string> AppRestoreHost::lastAuthFailureReason() { return app_.session().lastAuthFailureReason(); }
// Turns a Result into the two-part reply the restore service expects: a value with an empty
// message on success, or no value with the error's message on failure. The receiver should test
// the value, since an error's message might itself be empty.
void AppRestoreHost::requestJSON(const std::string& path, const std::string& method, const nlohmann::json& body,
                                 double timeout, JsonReply completion) {
    JevDomoApp& app = app_;
    app_.api().requestJSON(path, method, body, std::nullopt, timeout, false,
                           [&app, completion = std::move(completion)](Result<nlohmann::json> r) {
                               // The result is moved into the inner callback, because r belongs to
                               // the outer one and is gone by the time a queued call runs.
                               app.onMainWhileAlive([completion, r = std::move(r)] {
                                   if (r.ok())
                                       completion(r.value(), "");
                                   else
                                       completion(std::nullopt, r.error().message);
                               });
                           });
}
nlohmann::json AppRestoreHost::chosenConnectorPayload() { return app_.models().chosenConnectorPayload(); }
void AppRestoreHost::clearProviderKey() {
    // Taken by value, so the arguments below come from a copy and not from the choice that the
    // call replaces.
    const auto c = app_.models().choice();
    app_.models().chooseProvider(c.provider, "", c.providerBaseURL, c.chosenModel);
}
void AppRestoreHost::saveMcpToken(const std::string& token) {
    // Held as well as written: the key minted against the restored runtime replaces the one the install minted
    // before the restore, which the restored database does not know.
    app_.supportFiles().setMcpToken(token);
    app_.runtime().saveMcpToken(token);
}
void AppRestoreHost::storeDefault(const std::string& key, const nlohmann::json& value) { app_.defaults().set(key, value); }
void AppRestoreHost::answerOpenAtLogin(bool open) { app_.shell().answerOpenAtLogin(open); }
// The same set goes in twice, as the draft selection and as the settled one, so the wizard's two
// records agree after a restore.
void AppRestoreHost::selectRestoredSurfaces(const std::set<std::string>& surfaces) {
    app_.setup().draftSurfaceSelection(surfaces);
    app_.setup().selectSurfaces(surfaces);
}
void AppRestoreHost::detectToolsForRestore() {
    // A scan that already found something is kept; otherwise the tools are looked for again, protected places
    // included.
    if (app_.setup().detectedSources().empty() && app_.setup().detectedSurfaces().empty())
        app_.setup().detectSetupEnvironment(true, false);
}
void AppRestoreHost::showUseWithRestoredPage(const UseWithRestoredView& view) {
    app_.setup().loadOnboardingHTML(Pages::useWithRestoredPage(view));
}
void AppRestoreHost::loadTelegramPage() { app_.setup().loadTelegramPage(false); }
std::int64_t AppRestoreHost::restoredMemoryCount() { return app_.defaults().integer("jevRestoredMemoryCount").value_or(0); }
std::string AppRestoreHost::operatorName() { return app_.setup().session().operatorName; }
std::set<std::string> AppRestoreHost::selectedSurfaceIDs() { return app_.setup().session().selectedSurfaceIDs; }
std::string AppRestoreHost::toolName(const std::string& surface) { return setupToolName(surface); }
void AppRestoreHost::ensureStatusItem() { app_.shell().ensureStatusItem(); }
// Settling clears two separate records: the entry pending in the runtime service and the set-up
// card flag in the defaults. Clearing one alone would leave the other behind.
void AppRestoreHost::settleHelloAgain() {
    app_.runtime().clearPendingEntry();
    app_.defaults().remove("jevSetUpCardOwed");
}
void AppRestoreHost::showRestoredPage(const RestoredPageView& view) {
    app_.setup().loadOnboardingHTML(Pages::restoredPage(view));
}
// Tells only that a token is held, not that the runtime accepts it.
bool AppRestoreHost::holdsMcpToken() { return app_.supportFiles().mcpToken().has_value(); }
// A tool can be detected and still not be available. With a available and b not, the answer is
// {a}. Nothing detected gives an empty set.
std::set<std::string> AppRestoreHost::availableToolIds() {
    std::set<std::string> ids;
    for (const auto& option : app_.setup().detectedSurfaces())
        if (option.available) ids.insert(option.id);
    return ids;
}
void AppRestoreHost::selectSurfaces(const std::set<std::string>& surfaces) { app_.setup().selectSurfaces(surfaces); }
void AppRestoreHost::setSetupSummary(const std::string& summary) { app_.setup().noteSetupSummary(summary); }
void AppRestoreHost::loadApiKeyPage(const std::string& message) { app_.setup().loadApiKeyPage(message, false); }
void AppRestoreHost::loadApplyingSelectionPage(const std::set<std::string>& surfaces) {
    app_.setup().loadApplyingSelectionPage(surfaces);
}
// The surfaces are copied into the worker, so the caller's set may go away while the connects run.
// Only the failed names are passed to done, and the worker's first result is ignored. No hop to
// the main thread is added here, so done runs on whichever thread the worker reports from.
void AppRestoreHost::reconnectTools(const std::set<std::string>& surfaces,
                                    std::function<void(const std::vector<std::string>& failed)> done) {
    // The blocking connects wait on the main thread for each connect: they run on a thread of their own.
    JevDomoApp& app = app_;
    runOnOwnThread([&app, surfaces, done = std::move(done)] {
        SurfaceApply::runRestoreWorker(app.surfaces(), surfaces,
                                       [done](const std::set<std::string>&, const std::vector<std::string>& failed) {
                                           done(failed);
                                       });
    });
}
void AppRestoreHost::showHelloAgainPage(const HelloAgainView& view) {
    app_.setup().loadOnboardingHTML(Pages::helloAgainPage(view));
}

// Follows the pattern of ensureResidentSession(): the outcome reaches the caller through
// onMainWhileAlive, and the callback keeps hold of the application instead of this host.
void AppRestoreHost::ensureRuntimeForSetup(std::function<void(bool)> report) {
    JevDomoApp& app = app_;
    app_.setup().ensureRuntimeForSetup([&app, report = std::move(report)](bool ok) {
        app.onMainWhileAlive([report, ok] { report(ok); });
    });
}
void AppRestoreHost::showRecoveryKeyPage(const RecoveryKeyView& view) {
    app_.setup().loadOnboardingHTML(Pages::recoveryKeyPage(view));
}

}  // namespace jev
