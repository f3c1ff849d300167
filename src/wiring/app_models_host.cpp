/*
 * Builds the models service with the three hosts it works through: one for the model step as a
 * whole, one for the hosted key and one for the price estimate. Each forwards to the application's
 * set-up, shell, reports or platform and reads values when asked. Two things are kept between
 * calls: the page answerer, made on first use, and a fallback guard for a model save in flight.
 * Where a host needs something of a concrete class, it casts and falls back quietly if another
 * implementation is in place.
 */
#include "wiring/app_models_host.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/page_answer.h"
#include "app/text.h"
#include "models/hosted_key_host.h"
#include "models/models_host.h"
#include "platform/app_host.h"
#include "platform/notifier.h"
#include "platform/platform.h"
#include "platform/scheduler.h"
#include "setup/setup_wizard.h"

namespace jev {

namespace {

class AppModelsHost final : public ModelsHost {
public:
    explicit AppModelsHost(JevDomoApp& app) : app_(app) {}

    ApiClient& api() override { return app_.api(); }
    // The shell is handed to the application after every service is built: the page is reached on first use.
    PageAnswer& page() override {
        // Made once and then reused, so it stays bound to the shell found on the first call.
        // Nothing may ask for the page before the application has been given its shell.
        if (!page_) page_.emplace(app_.shell());
        return *page_;
    }
    Defaults& defaults() override { return app_.defaults(); }
    bool mainWindowExists() override { return app_.shell().mainWindowExists(); }
    std::string currentSetupPage() override { return app_.setup().currentSetupPage(); }
    void pushUseWithState() override { app_.setup().pushUseWithState(); }
    void loadApiKeyPage(const std::string& message, bool welcomeBack) override {
        app_.setup().loadApiKeyPage(message, welcomeBack);
    }
    void startJev() override { app_.setup().startJev(); }
    void submitChosenModel() override { app_.setup().submitChosenModel(); }
    std::string rememberedModelChoice() override { return app_.setup().session().modelChoice; }
    void noteModelChoice(const std::string& choice) override { app_.setup().noteModelChoice(choice); }
    void loadReadyPage(bool firstDream) override { app_.setup().loadReadyPage(firstDream); }
    void setStatus(const std::string& text) override { app_.shell().setStatus(text); }
    void rebuildMenu() override { app_.shell().rebuildMenu(); }
    void checkWaitlistPlace(bool force) override {
        // The cast reaches the concrete Models class behind the application's interface. With any
        // other implementation the request does nothing.
        if (auto* models = dynamic_cast<Models*>(&app_.models())) models->checkWaitlistPlace(force);
    }
    std::string readingFailureCause() override {
        // The first reading's watch keeps it; a set-up of a test's own has none.
        const auto* wizard = dynamic_cast<const SetupWizard*>(&app_.setup());
        // An empty string means there is no cause to show.
        return wizard ? wizard->firstLight().readingFailureCause : std::string();
    }
    std::string assistantName() override { return app_.displayName(); }
    std::string accountEmail() override {
        // The session's address wins once trimmed, and the saved setting is used only if nothing
        // is left. A session value of two spaces, for example, trims to empty and falls through to
        // JEV_ADMIN_EMAIL. If that is missing too the result is an empty string, so callers must
        // allow for no address.
        std::string email = trimWhitespaceAndNewlines(app_.setup().session().adminAccountEmail);
        if (email.empty()) email = app_.supportFiles().envValue("JEV_ADMIN_EMAIL").value_or("");
        return email;
    }
    std::optional<std::string> envValue(const std::string& key) override { return app_.supportFiles().envValue(key); }
    bool tokenSaved() override { return app_.supportFiles().tokenSaved(); }
    bool onboardingComplete() override { return app_.supportFiles().onboardingComplete(); }
    void updateStateFile(const nlohmann::json& updates) override { app_.updateStateFile(updates); }
    std::optional<std::filesystem::path> stateFilePath() override { return app_.supportFiles().stateFileURL(); }
    // A restore counts as pending for as long as an archive is recorded in the restore state.
    bool restorePending() override { return app_.restore().state().pendingRestoreArchive.has_value(); }
    bool localOnlyIsOn() override { return app_.reports().localOnlyIsOn(); }
    void reportSetupFact() override { app_.reports().reportSetupFact(); }
    void restartOllama(std::function<void()> done) override { app_.platform().workspace->restartOllama(std::move(done)); }
    // Delays and now() below both come from the application's scheduler, so times compared with
    // each other are on one clock.
    void after(double seconds, std::function<void()> fn) override { app_.scheduler().after(seconds, std::move(fn)); }
    std::chrono::system_clock::time_point now() override { return app_.scheduler().now(); }
    void adoptAccountEmail(const std::string& email) override { app_.setup().adoptAccountEmail(email); }
    SetupChoices setupChoices() override {
        // Filled by position, imports first and then surfaces, matching the two arguments
        // keepSetupChoices passes on.
        return {app_.setup().session().pendingSetupImports, app_.setup().session().pendingSetupSurfaces};
    }
    void keepSetupChoices(SetupChoices choices) override {
        // The choices arrive by value, so both parts can be moved on without touching the caller's
        // copy.
        app_.setup().keepChoicesForModelStep(std::move(choices.imports), std::move(choices.surfaces));
    }
    void ensureRuntimeForSetup(std::function<void(bool)> then) override {
        app_.setup().ensureRuntimeForSetup(std::move(then));
    }

private:
    JevDomoApp& app_;
    std::optional<ShellPageAnswer> page_;
};

// The hosted key's side of the application: window visibility, the reveal on the next step, the
// save guard, and what follows a successful join, such as applying the choices and posting
// notifications.
class AppHostedKeyHost final : public HostedKeyHost {
public:
    explicit AppHostedKeyHost(JevDomoApp& app) : app_(app) {}

    // Hidden means a window exists but is not visible. With no window at all this is false, so a
    // caller cannot read false as proof that the window is on screen.
    bool mainWindowHidden() override { return app_.shell().mainWindowExists() && !app_.shell().mainWindowVisible(); }
    void comeForwardOnceDrawn(std::function<void()> then) override { app_.shell().comeForwardOnceDrawn(std::move(then)); }
    void requestRevealOnNextStep() override { app_.setup().requestRevealOnNextStep(); }
    bool takeRevealOnNextStep() override { return app_.setup().takeRevealOnNextStep(); }
    void ensureRuntimeForSetup(std::function<void(bool)> then) override { app_.setup().ensureRuntimeForSetup(std::move(then)); }
    // The guard is the wizard's model save's (a set-up of a test's own has none, and the join keeps its own).
    bool modelSubmitInFlight() override {
        const auto* wizard = dynamic_cast<const SetupWizard*>(&app_.setup());
        return wizard ? wizard->modelSubmitInFlight() : ownGuard_;
    }
    void setModelSubmitInFlight(bool inFlight) override {
        // The same test as in modelSubmitInFlight, so that a flag is read from where it was
        // written. If only one of the two used the fallback, a guard set to true would not be seen
        // by the other.
        if (auto* wizard = dynamic_cast<SetupWizard*>(&app_.setup()))
            wizard->setModelSubmitInFlight(inFlight);
        else
            ownGuard_ = inFlight;
    }
    void applyPendingSetup() override {
        // Takes the pending choices as they stand at the time of the call, the same two session
        // values that setupChoices returns, so a change made while the key was being obtained is
        // included.
        const SetupSession& s = app_.setup().session();
        app_.setup().applySelectedSetup(s.pendingSetupImports, s.pendingSetupSurfaces);
    }
    void openWebSettings(const std::string& item) override {
        // The application is brought forward before the shell is asked to open the settings.
        app_.platform().host->activate(true);
        app_.shell().openWebSettings(item);
    }
    void requestNotificationPermission(std::function<void(bool)> answer) override {
        app_.platform().notifier->requestAuthorization(std::move(answer));
    }
    void postNotification(const NotificationRequest& request) override { app_.platform().notifier->post(request); }
    std::chrono::system_clock::time_point now() override { return app_.scheduler().now(); }

private:
    JevDomoApp& app_;
    // Used only when the set-up is not a SetupWizard; with a wizard it stays false and is not
    // consulted.
    bool ownGuard_ = false;
};

// The price estimate's view of set-up: it reads the ticked sources, any pending web-chat import
// and the size of each source, and pushes the resulting line back to the page through the set-up
// service.
class AppPriceEstimateHost final : public PriceEstimateHost {
public:
    explicit AppPriceEstimateHost(JevDomoApp& app) : app_(app) {}

    std::string currentSetupPage() override { return app_.setup().currentSetupPage(); }
    bool tokenSaved() override { return app_.supportFiles().tokenSaved(); }
    std::vector<EstimateRow> tickedSourcesForEstimate() override {
        // Passes the session's pending imports explicitly, where the capture service's host calls
        // the same method with no argument. The estimate is thus based on the choices held for the
        // model step.
        return app_.setup().tickedSourcesForEstimate(app_.setup().session().pendingSetupImports);
    }
    // No value means no web-chat import is pending, so check this before using the total below.
    std::optional<std::string> pendingWebChatImportRunID() override { return app_.setup().session().pendingWebChatImportRunID; }
    std::int64_t pendingWebChatImportTotal() override { return app_.setup().session().pendingWebChatImportTotal; }
    std::filesystem::path operatorHome() override { return app_.supportFiles().operatorHomeURL(); }
    std::int64_t importEstimateBytes(const std::string& id, const std::string& path,
                                     const std::filesystem::path& home) override {
        return app_.setup().importEstimateBytes(id, path, home);
    }
    void pushModelEstimate(std::int64_t ask, const std::string& state, const std::string& line,
                           const nlohmann::json& facts) override {
        app_.setup().pushModelEstimate(ask, state, line, facts);
    }

private:
    JevDomoApp& app_;
};

}  // namespace

// The class is private to this file, so this is how other code gets the application's own
// ModelsHost.
std::unique_ptr<ModelsHost> makeAppModelsHost(JevDomoApp& app) { return std::make_unique<AppModelsHost>(app); }

std::unique_ptr<ModelsApi> makeWiredModels(JevDomoApp& app, ModelsSettings settings,
                                           std::unique_ptr<ModelsHost> host) {
    // A null host asks for the application's own. Only this one can be replaced by the caller; the
    // price estimate and hosted key hosts are built over the application either way.
    if (!host) host = makeAppModelsHost(app);
    // The service takes ownership of all three hosts, and those built here refer to the
    // application, which must outlive the service. Their constructors only store that reference,
    // so making them does not need the shell, which arrives later.
    return std::make_unique<Models>(std::move(host), std::make_unique<AppPriceEstimateHost>(app),
                                    std::make_unique<AppHostedKeyHost>(app), std::move(settings));
}

}  // namespace jev
