/*
 * Gives the capture service and its parts what they need from the application, and builds the
 * hosts for a set-up import run and for the calendar reader. AppHistoryHost's own calls go
 * straight to the owner on the caller's thread. An import run's calls into the application are
 * instead queued to the main thread and dropped once the life token has ended. Messages for the
 * page go through CapturePageAnswer, which settles a question itself when no page is there to
 * reply. makeWiredCapture joins the pieces by handing a new host to the service it creates.
 */
#include "wiring/app_history_host.h"

#include "app/api_client.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/page_answer.h"
#include "app/support_files.h"
#include "history/calendar_reader.h"
#include "pages/conversation_chooser_page.h"
#include "pages/selection_page.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/scheduler.h"
#include "shell/jev_stamps.h"
#include "shell/shell.h"

namespace jev {

namespace {

// A set-up import run's surroundings.
class AppSetupImportsRunHost final : public SetupImports::Host {
public:
    AppSetupImportsRunHost(JevDomoApp& app, LifeToken::Weak alive) : app_(&app), alive_(std::move(alive)) {}

    // The body is copied and the callback moved into the queued work, because this call returns
    // before the request is made. If the life token ends first, `done` is dropped without being
    // called, so a run must not count on hearing back. The lambda is mutable so that `done` can be
    // moved on to the client.
    void importSession(const Json& body, std::function<void(Result<Json>)> done) override {
        onLiveMain([body, done = std::move(done)](JevDomoApp& app) mutable {
            app.api().requestJSON("/chat/sessions/import", "POST", body, std::nullopt,
                                  SetupImports::kImportTimeoutSeconds, false, std::move(done));
        });
    }
    // The reply is ignored, success or failure, so the run learns nothing about how the extraction
    // went.
    void extractNow() override {
        onLiveMain([](JevDomoApp& app) {
            app.api().requestJSON("/ingest/extract-now", "POST", Json::object(), std::nullopt,
                                  SetupImports::kExtractNowTimeoutSeconds, false, [](Result<Json>) {});
        });
    }
    // `then` runs on the main thread as soon as beginExtraction returns, without waiting for any
    // work it may have started. Like the other callbacks it is dropped if the token has ended.
    void beginExtraction(std::function<void()> then) override {
        onLiveMain([then = std::move(then)](JevDomoApp& app) {
            app.setup().beginExtraction();
            then();
        });
    }
    // The gate is copied into the queued work, so the set-up sees it as it was when the run
    // reported it, even if the run changes its own copy afterwards.
    void updateGate(const ImportGate& gate) override {
        onLiveMain([gate](JevDomoApp& app) { app.setup().updateImportGate(gate); });
    }
    // The receipt shares the main-thread queue with the requests. One asked for after an import is
    // written after that request was handed to the client, but not necessarily after its reply.
    void writeReceipt(const std::string& sourceID) override {
        onLiveMain([sourceID](JevDomoApp& app) { app.updateStateFile(Json{{"onboarding_source_receipt", sourceID}}); });
    }
    // No life check is made here, so work passed in should reach the application through the other
    // calls of this host and not directly.
    void inBackground(std::function<void()> fn) override { runInBackground(std::move(fn)); }

private:
    // Everything that touches the application runs on the main thread, in the order asked, and only while the
    // service that started the run lives: a run cut short by quitting is not resumed.
    template <class Fn>
    void onLiveMain(Fn fn) {
        // The closure takes its own copies of the pointer and the token and not `this`, so queued
        // work does not need this host to exist still. The token is tested when the closure runs,
        // not when it is queued, because the service may end in between.
        onMain([app = app_, alive = alive_, fn = std::move(fn)]() mutable {
            if (alive.alive()) fn(*app);
        });
    }

    // Not owned, and followed only inside onLiveMain once the token has been found alive.
    JevDomoApp* app_;
    LifeToken::Weak alive_;
};

// The calendar reader's surroundings: the runtime's API through the application's client, the page through the
// shell.
class AppCalendarReaderHost final : public CalendarReaderHost {
public:
    explicit AppCalendarReaderHost(JevDomoApp& app) : app_(app) {}
    void requestJSON(const std::string& path, const std::string& method, const Json& payload, double timeout,
                     std::function<void(Result<Json>)> completion) override {
        app_.api().requestJSON(path, method, payload, std::nullopt, timeout, false, std::move(completion));
    }
    // The answerer is made anew for each message, so the shell is looked up at sending time and
    // need not exist when this host is built.
    void tellPageCalendarAccess(const Json& access) override { ShellPageAnswer(app_.shell()).answer("jevCalendarAccess", access); }
    std::string displayName() override { return app_.displayName(); }

private:
    JevDomoApp& app_;
};

// The pending run lives in the set-up session, whose owner takes it through the same call that brings it back from
// the state file at launch; every other value of that call is the session's own, so nothing else changes.
void recordPendingRun(SetupApi& setup, const std::string& runID, const std::string& provider, std::int64_t total) {
    const SetupSession& s = setup.session();
    // Any member of this struct not set below goes into restoreSavedValues at its default. A value
    // newly added to the saved set therefore needs a line here too, or recording a run would pass
    // that default in place of the session's value.
    SavedSetupValues values;
    values.operatorPersona = s.operatorPersona;
    values.operatorPersonaAlso = s.operatorPersonaAlso;
    values.birthSessionID = s.birthState.sessionID;
    values.birthQuestionID = s.birthState.currentQuestionID;
    values.birthAwaitingSoul = s.birthState.awaitingSoul;
    values.birthQuestionText = s.birthQuestionText;
    values.pendingWebChatImport = SavedSetupValues::PendingImport{runID, provider, total};
    setup.restoreSavedValues(values);
}

}  // namespace

std::shared_ptr<SetupImports::Host> appSetupImportsHost(JevDomoApp& app, LifeToken::Weak alive) {
    return std::make_shared<AppSetupImportsRunHost>(app, std::move(alive));
}

// The shell's answers, except that a question asked while no page is shown hears false.
class AppHistoryHost::CapturePageAnswer final : public PageAnswer {
public:
    // `shell` may be null and serves only to tell whether a page is shown. The messages themselves
    // go through the application's shell.
    CapturePageAnswer(JevDomoApp& app, Shell* shell) : app_(app), shell_(shell) {}
    // Sent without the page check, as there is no callback left waiting for a reply.
    void answerWith(std::string_view function, const std::vector<Json>& arguments) override {
        ShellPageAnswer(app_.shell()).answerWith(function, arguments);
    }
    void offer(std::string_view function, const std::vector<Json>& arguments, std::function<void(bool)> taken) override {
        // `taken` is called before offer returns in this case, so the caller must be ready for its
        // callback to run at once.
        if (!pageShown()) return taken(false);
        ShellPageAnswer(app_.shell()).offer(function, arguments, std::move(taken));
    }
    void ask(std::string_view function, const std::vector<Json>& arguments, std::function<void(bool)> yes) override {
        // Without this the caller's `yes` would depend on a page that is not there; false lets the
        // caller go on as if the answer were no.
        if (!pageShown()) return yes(false);
        ShellPageAnswer(app_.shell()).ask(function, arguments, std::move(yes));
    }

private:
    // Both the shell and its web view must exist; a null shell counts as no page.
    bool pageShown() { return shell_ && shell_->webView(); }
    JevDomoApp& app_;
    Shell* shell_;
};

AppHistoryHost::AppHistoryHost(JevDomoApp& app, Shell* shell)
    : app_(app), shell_(shell), toPage_(std::make_unique<CapturePageAnswer>(app, shell)) {}
// Defaulted here and not in the header because destroying the unique_ptr needs the full definition
// of CapturePageAnswer, which only this file has.
AppHistoryHost::~AppHistoryHost() = default;

// ---- The parts ----

std::unique_ptr<CalendarReader> AppHistoryHost::makeCalendarReader() {
    // The platform must have a calendar service by the time this is called, since its pointer is
    // dereferenced here. The reader owns its host, and the host refers to the application, which
    // must outlive both.
    return std::make_unique<CalendarReader>(std::make_unique<AppCalendarReaderHost>(app_), *app_.platform().calendar,
                                            app_.scheduler(), app_.defaults());
}

// ---- The application core ----

ApiClient& AppHistoryHost::api() { return app_.api(); }
Scheduler& AppHistoryHost::scheduler() { return app_.scheduler(); }
Defaults& AppHistoryHost::defaults() { return app_.defaults(); }
// Tests only that a token is present, not what it contains.
bool AppHistoryHost::hasMcpToken() { return app_.supportFiles().mcpToken().has_value(); }
std::optional<std::string> AppHistoryHost::mcpToken() { return app_.supportFiles().mcpToken(); }
bool AppHistoryHost::onboardingComplete() { return app_.supportFiles().onboardingComplete(); }
std::filesystem::path AppHistoryHost::applicationSupportURL() { return app_.supportFiles().applicationSupportURL(); }
std::filesystem::path AppHistoryHost::operatorHomeURL() { return app_.supportFiles().operatorHomeURL(); }
std::string AppHistoryHost::displayName() { return app_.displayName(); }
void AppHistoryHost::updateStateFile(const nlohmann::json& updates) { app_.updateStateFile(updates); }
void AppHistoryHost::onMainWhileAlive(std::function<void()> fn) { app_.onMainWhileAlive(std::move(fn)); }
LifeToken::Weak AppHistoryHost::lifeWeak() { return app_.lifeWeak(); }
std::vector<std::string> AppHistoryHost::knownSurfaceIDs() { return app_.knownSurfaceIDs(); }
// As with the calendar, the platform's file panels and window system must be in place before these
// two are called.
FilePanels& AppHistoryHost::filePanels() { return *app_.platform().filePanels; }
WindowSystem& AppHistoryHost::windows() { return *app_.platform().windows; }

// ---- The shell, the runtime, the tools and the capture service ----

std::optional<std::string> AppHistoryHost::sinceWords(const std::optional<std::string>& iso) {
    // The jev:: prefix is needed: inside this class the plain name finds this one-argument member
    // and hides the free function. The current time comes from the scheduler, so the words follow
    // the same clock as the application's timers.
    return jev::sinceWords(iso, app_.scheduler().now());
}
// The pause shows in both the status icon and the menu, so the two are refreshed together.
void AppHistoryHost::showPauseState() {
    app_.shell().refreshStatusIcon();
    app_.shell().rebuildMenu();
}
PageAnswer& AppHistoryHost::toPage() { return *toPage_; }
// Null when no shell was given, so callers need a path for having no window to attach a sheet to.
MainWindow* AppHistoryHost::sheetHost() { return shell_ ? shell_->window() : nullptr; }
// Asks the application's shell and not shell_, so it gives a real answer even when shell_ is null.
bool AppHistoryHost::mainWindowExists() { return app_.shell().mainWindowExists(); }
std::string AppHistoryHost::conversationChooserPage(const ConversationChooserView& view) {
    return Pages::conversationChooserPage(view);
}
// Only the stopped state gives true; every other state the runtime can be in gives false.
bool AppHistoryHost::runtimeStopped() { return app_.runtime().status().jevState == JevState::stopped; }
bool AppHistoryHost::surfaceConfigPresent(const std::string& surface) {
    return app_.surfaces().surfaceConfigPresent(surface, std::nullopt);
}
bool AppHistoryHost::isHookCapableSurface(const std::string& surface) {
    return app_.surfaces().isHookCapableSurface(surface);
}
std::optional<std::filesystem::path> AppHistoryHost::surfaceHooksFile(const std::string& surface) {
    return app_.surfaces().surfaceHooksFile(surface);
}
// This and the next two calls go back through the application to its capture service, the kind of
// service this host is built for. They are meant for use once the application holds that service,
// not while it is being constructed.
bool AppHistoryHost::capturePaused() { return app_.capture().capturePaused(); }
void AppHistoryHost::syncCapturePauses(std::function<void(bool)> completion) {
    app_.capture().syncHostCapturePauses(std::move(completion));
}
void AppHistoryHost::handleImportMore(const std::optional<std::string>& surface) {
    app_.capture().handleImportMore(surface);
}

// ---- Set-up ----

void AppHistoryHost::showSelectionPage(const SelectionPageView& view) {
    app_.setup().loadOnboardingHTML(Pages::selectionPage(view, Pages::bundledSelectionTemplates()));
}
// A reference to the live session, so what it shows changes as set-up moves on. selectedImportIDs
// and jevName below return copies, which stay as they were when asked.
const SetupSession& AppHistoryHost::setupSession() { return app_.setup().session(); }
bool AppHistoryHost::firstDreamRunning() { return app_.setup().session().firstDreamRunning; }
std::set<std::string> AppHistoryHost::selectedImportIDs() { return app_.setup().session().selectedImportIDs; }
std::string AppHistoryHost::jevName() { return app_.setup().session().jevName; }
std::string AppHistoryHost::currentSetupPage() { return app_.setup().currentSetupPage(); }
void AppHistoryHost::setCurrentSetupPage(const std::string& page) { app_.setup().setCurrentSetupPage(page); }
void AppHistoryHost::setSetupBusyText(const std::string& text) { app_.setup().setSetupBusyText(text); }
void AppHistoryHost::detectSetupEnvironment(bool includeProtected, bool force) {
    app_.setup().detectSetupEnvironment(includeProtected, force);
}
std::vector<SourceOption> AppHistoryHost::detectedSources() { return app_.setup().detectedSources(); }
void AppHistoryHost::whenSourcesCounted(std::function<void()> then) { app_.setup().whenSourcesCounted(std::move(then)); }
void AppHistoryHost::forgetSetupSourceCounts() { app_.setup().forgetCachedSourceCounts(); }
std::vector<EstimateRow> AppHistoryHost::tickedSourcesForEstimate() { return app_.setup().tickedSourcesForEstimate(); }
std::int64_t AppHistoryHost::importEstimateBytes(const std::string& id, const std::string& path,
                                                 const std::filesystem::path& home) {
    return app_.setup().importEstimateBytes(id, path, home);
}
void AppHistoryHost::noteDetectedVaults(std::vector<ObsidianVault> vaults) {
    app_.setup().noteDetectedVaults(std::move(vaults));
}
void AppHistoryHost::updateImportGate(const ImportGate& gate) { app_.setup().updateImportGate(gate); }
void AppHistoryHost::beginExtraction() { app_.setup().beginExtraction(); }
// The caller passes the token, so the run ends with the service that started it and not with
// whatever lifeWeak would name.
std::shared_ptr<SetupImports::Host> AppHistoryHost::runHost(LifeToken::Weak alive) {
    return appSetupImportsHost(app_, std::move(alive));
}
void AppHistoryHost::recordPendingWebChatImport(const std::string& runID, const std::string& provider,
                                                std::int64_t total) {
    recordPendingRun(app_.setup(), runID, provider, total);
}

// The service takes ownership of the host, which keeps only a reference to the application, so the
// application must outlive the service.
std::unique_ptr<CaptureApi> makeWiredCapture(JevDomoApp& app, Shell* shell) {
    return makeCapture(std::make_unique<AppHistoryHost>(app, shell));
}

}  // namespace jev
