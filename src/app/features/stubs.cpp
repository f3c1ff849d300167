/*
 * Supplies plain versions of the application's feature services and puts them into the slots of
 * Features that are still empty. Where a service has nothing to offer it answers with an empty
 * list, no value, or false to a completion, so callers carry on. The longest path is a set-up
 * page: the set-up service builds a message page and passes it to the shell through the
 * application, and the shell turns such a page into HTML for the window's web view. Services that
 * need the application hold a plain reference, so it must outlive them.
 */
#include "app/features/stubs.h"

#include <nlohmann/json.hpp>

#include "app/features/ask_api.h"
#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/features/updates_api.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/text.h"
#include "platform/app_host.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/web_view.h"
#include "platform/windows.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

class StubShell final : public ShellApi {
public:
    explicit StubShell(JevDomoApp& app) : app_(app) {}
    void showWindow() override {
        // The window is made on first use and then kept, so the resign-key handler is registered
        // once however often the window is shown. The handler captures this shell, which owns the
        // window.
        if (!window_) {
            window_ = app_.platform().windows->createMainWindow(MainWindowSpec{"Jev"});
            window_->onDidResignKey([this] { app_.windowDidResignKey(); });
        }
        window_->present();
    }
    void ensureStatusItem() override {
        // Only a flag stands for the status item, so hasStatusItem reports what was last asked for
        // and not something on screen.
        statusItem_ = true;
        rebuildMenu();
    }
    void removeStatusItem() override { statusItem_ = false; }
    void hideMainWindow() override {
        if (window_) window_->hide();
    }
    bool hasStatusItem() const override { return statusItem_; }
    void rebuildMenu() override {}
    std::string statusLineText(JevState) override { return statusText(); }
    void refreshStatusIcon() override {}
    bool routeToWindowOwner(const std::string&) override { return false; }
    void showCompactWindow(const std::string&, const std::optional<std::string>&) override { showWindow(); }
    void applyClassicChrome() override {}
    void comeForward() override { showWindow(); }
    bool mainWindowExists() const override { return window_ != nullptr; }
    // True from the first load onwards. Hiding the window does not reset it.
    bool mainWebViewHasPage() const override { return pageLoaded_; }
    std::optional<std::string> bundledText(const std::string& name, const std::string& ext) override {
        fs::path p = resourcesDir() / (name + "." + ext);
        return readFile(p);
    }
    std::string lanternLastViewToRestore(const std::optional<std::string>& remembered) override {
        // A missing and an empty remembered view are treated alike: both give "memories", while
        // "settings" would come back unchanged.
        return (remembered && !remembered->empty()) ? *remembered : "memories";
    }
    void evaluateInPage(const std::string& script) override {
        // A script that arrives before the window or its web view exists is dropped, not queued
        // for a later page.
        if (!window_ || !window_->webView()) return;
        window_->webView()->evaluate(script);
    }

protected:
    // The least drawing: a message or set-up shell page as its title and body, the start-up page with its
    // state; the set-up shell's own pages only bring the window forward.
    void drawPage(const Page& page) override {
        if (const auto* message = std::get_if<MessagePage>(&page)) {
            // The title is HTML already (its callers escape what came from outside), as the real shell takes it.
            load("<!doctype html><meta charset=\"utf-8\"><title>" + message->title + "</title>" + message->body);
        } else if (const auto* setupPage = std::get_if<SetupShellPage>(&page)) {
            load("<!doctype html><meta charset=\"utf-8\"><title>" + setupPage->title + "</title>" + setupPage->body);
        } else if (const auto* startup = std::get_if<StartupPage>(&page)) {
            auto html = bundledText("starting-page", "html");
            // Without the bundled page nothing is loaded, and the window is neither created nor
            // brought forward.
            if (!html) return;
            // The false argument turns parse exceptions off: malformed text yields a discarded
            // value, which the next line replaces with an empty object so that the page still gets
            // valid JSON.
            Json state = Json::parse(startup->stateJSON, nullptr, false);
            if (state.is_discarded()) state = Json::object();
            const std::string text = jsonForScript(state);
            // The search resumes after the inserted text, not at its start. With a marker at 100
            // and 20 characters of state, it goes on from 120; otherwise a state that itself
            // contains the marker would be replaced over and over without end.
            for (auto at = html->find("__JEV_STARTUP__"); at != std::string::npos;
                 at = html->find("__JEV_STARTUP__", at + text.size()))
                html->replace(at, std::string("__JEV_STARTUP__").size(), text);
            load(*html);
        } else {
            showWindow();
        }
    }

private:
    void load(const std::string& html) {
        // Must come first: it guarantees that window_ is set before it is dereferenced below.
        showWindow();
        WebView* view = window_->webView();
        if (!view) view = &window_->createWebView(WebViewOptions{});
        // Set when the load is requested, before the web view has finished it.
        pageLoaded_ = true;
        // The trailing slash makes the resources folder itself the base, so relative links in the
        // page resolve inside it.
        view->loadHTML(html, "file://" + resourcesDir().string() + "/");
    }

    JevDomoApp& app_;
    std::unique_ptr<MainWindow> window_;
    bool statusItem_ = false;
    bool pageLoaded_ = false;
};

class StubRuntime final : public RuntimeApi {
public:
    void stopServicesForTerms() override { logLine("[terms] the runtime stays stopped until the terms are accepted"); }
    void waitForHealth(int, std::function<void(int)>, std::function<void(bool)> completion) override {
        // The answer is "not healthy", given at once and inside this call, so a caller must be
        // ready for its completion to run before waitForHealth returns. The progress callback is
        // not used.
        if (completion) completion(false);
    }
};

class StubSurfaces final : public SurfacesApi {
public:
    // With no recorded tools, and the base class finding no configuration for known ones, the
    // inherited disconnectForUninstall has an empty list and goes straight to its completion.
    std::vector<std::string> registrySurfacesWithMcp() const override { return {}; }
    void verifyRecordedSurfaces() override { didVerifySurfaces = true; }
    void rewriteStaleHookEntries() override {}
    void repairLauncherForRuntime() override {}
    std::vector<std::string> recordedSurfaces() override { return {}; }
};

class StubCapture final : public CaptureApi {
public:
    void startLiveCapture() override {}
    void startSessionSweep() override {}
    void startCalendarReader() override {}
};

class StubSetup final : public SetupApi {
public:
    explicit StubSetup(JevDomoApp& app) : app_(app) {}
    void installNotificationClicks() override {}
    void loadUnfinishedSetupPage() override {
        show("Setup did not finish", "<p>" + escapeHTML(app_.displayName()) +
                                         " started setting up on this computer but did not finish.</p>");
    }
    void loadJevWelcomePage() override {
        show("Welcome", "<p>" + escapeHTML(app_.displayName()) + " keeps one shared memory for your AI tools.</p>");
    }
    void loadCurrentSetupPage() override { loadJevWelcomePage(); }
    void loadWelcomePage(const std::string&) override { loadJevWelcomePage(); }
    // Reports only whether the key is there; nothing is restored. A key with a null value counts
    // as present.
    bool restoreUseWithDraft(const Json& state) override { return state.contains("use_with_draft"); }
    void detectSetupEnvironment(bool, bool) override {}
    void ensureRuntimeForSetup(std::function<void(bool)> completion) override {
        // An empty completion has to be stopped here, because onMainLater calls what it is given
        // without checking, and calling an empty std::function throws.
        if (completion) onMainLater(std::move(completion));
    }
    void startJev() override { logLine("[setup] starting Jev is not available in this build yet"); }
    void acceptTermsAtGate() override {}
    void quitAtTermsGate() override {}
    void renderOnboarding(const Page& page) override { app_.shell().showPage(page); }
    void loadReadyPage(bool) override {}
    void loadUpdatingPage() override {}
    void landAfterUpdate() override {}

protected:
    void setupPageChanged(const std::string&, const std::string&) override {}

private:
    // The title is plain text and is escaped here for both the page title and the heading: "A & B"
    // becomes "A &amp; B". The body goes in as HTML, so callers escape whatever they insert, as
    // they do with the display name.
    void show(const std::string& title, const std::string& body) {
        logLine("[setup] page: " + title);
        app_.shell().showPage(MessagePage{escapeHTML(title), "<h1>" + escapeHTML(title) + "</h1>" + body});
    }
    static void onMainLater(std::function<void(bool)> completion);
    JevDomoApp& app_;
};

class StubModels final : public ModelsApi {
public:
    std::string jevDeviceID() override {
        // Made on the first request and held in memory only, so the id is stable for the life of
        // this object and a new object gets another.
        if (deviceID_.empty()) deviceID_ = uuidV4Lower();
        return deviceID_;
    }
    void refreshModelState() override {}
    void pushJevKeyState(const std::string&, const std::string&, const std::string&, const std::string&) override {}

private:
    std::string deviceID_;
};

class StubAsk final : public AskApi {
public:
    void apply(bool) override {}
    void installSelectionActions() override {}
};

class StubUpdates final : public UpdatesApi {
public:
    explicit StubUpdates(JevDomoApp& app) : app_(app) {}
    // Until staging is built, the deploy folder is used where it stands, when the runtime has one.
    std::optional<fs::path> prepareRuntime(bool) override {
        fs::path deploy = app_.applicationSupportURL() / "runtime" / "deploy" / "domo";
        std::error_code ec;
        // The error_code overload does not throw: a folder that is missing or cannot be examined
        // simply leads to no value.
        if (fs::is_directory(deploy, ec)) return deploy;
        return std::nullopt;
    }
    std::optional<std::string> installedAppVersion() override {
        auto text = readFile(app_.applicationSupportURL() / ".installed-version");
        if (!text) return std::nullopt;
        // Trimming lets a file that ends in a newline compare cleanly: "1.4.0\n" gives "1.4.0". A
        // missing file and one holding only white space both mean that no version is recorded.
        std::string v = trimWhitespaceAndNewlines(*text);
        if (v.empty()) return std::nullopt;
        return v;
    }
    std::optional<fs::path> locateRepoDeployDir() override { return std::nullopt; }
    void startUpdateChecks(bool) override {}

private:
    JevDomoApp& app_;
};

class StubReports final : public ReportsApi {
public:
    explicit StubReports(JevDomoApp& app) : app_(app) {}
    void sendBetaHeartbeat() override {}
    void forgetHealthReportInstallID() override {
        std::error_code ec;
        // A file that is already gone is no error for remove, and other failures land in ec and
        // are ignored, so calling this repeatedly is harmless.
        fs::remove(app_.applicationSupportURL() / "install-id", ec);
    }
    void refreshHealthOverall() override {}

private:
    JevDomoApp& app_;
};

class StubRestore final : public RestoreApi {
public:
    void applyHeldRestorePreferences() override {}
    void runPendingRestore() override {}
    void loadRestoredPage(const std::vector<std::string>&, bool) override {}
};

}  // namespace

void StubSetup::onMainLater(std::function<void(bool)> completion) {
    // Moving the completion into the closure lets it outlive the caller's frame; it is answered
    // with false.
    onMain([completion = std::move(completion)] { completion(false); });
}

void fillWithStubs(Features& f, JevDomoApp& app) {
    // Each slot is filled only when empty, so services installed beforehand stay and a second call
    // changes nothing. The constructors merely store the application reference and call nothing on
    // it.
    if (!f.shell) f.shell = std::make_unique<StubShell>(app);
    if (!f.runtime) f.runtime = std::make_unique<StubRuntime>();
    if (!f.surfaces) f.surfaces = std::make_unique<StubSurfaces>();
    if (!f.capture) f.capture = std::make_unique<StubCapture>();
    if (!f.setup) f.setup = std::make_unique<StubSetup>(app);
    if (!f.models) f.models = std::make_unique<StubModels>();
    if (!f.ask) f.ask = std::make_unique<StubAsk>();
    if (!f.updates) f.updates = std::make_unique<StubUpdates>(app);
    if (!f.reports) f.reports = std::make_unique<StubReports>(app);
    if (!f.restore) f.restore = std::make_unique<StubRestore>();
}

}  // namespace jev
